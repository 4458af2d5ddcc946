// Progress alerts under openbox: placed by the frames the window manager gives them, and shown
// when a send thread displays them. Geometry and names as the X server has them (xwininfo, xdotool).
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "crashreport/ui/progress_alert_window.h"
#include "support/x_session.h"

namespace txdv::vel {
namespace {

using txdv::test::RunOnDisplay;

std::string Display() { return ::getenv("DISPLAY"); }

int Field(const std::string& info, const char* name) {
    std::smatch m;
    const std::regex re(std::string(name) + ":\\s*(-?\\d+)");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
}

// The outer rectangle of the root's child that holds the window: the window manager's frame.
QRect FrameOf(WId window) {
    std::string id = std::to_string(window);
    for (int depth = 0; depth < 8; ++depth) {
        const std::string tree = RunOnDisplay({"xwininfo", "-tree", "-id", id}, Display());
        std::smatch m;
        if (!std::regex_search(tree, m, std::regex("Root window id: (0x[0-9a-f]+)"))) return {};
        const std::string rootId = m[1];
        if (!std::regex_search(tree, m, std::regex("Parent window id: (0x[0-9a-f]+)"))) return {};
        if (m[1] == rootId) break;
        id = m[1];
    }
    const std::string info = RunOnDisplay({"xwininfo", "-id", id}, Display());
    const int border = Field(info, "Border width");
    return QRect(Field(info, "Absolute upper-left X") - border, Field(info, "Absolute upper-left Y") - border,
                 Field(info, "Width") + 2 * border, Field(info, "Height") + 2 * border);
}

std::vector<TProgressAlertWindow*> ShownAlerts() {
    std::vector<TProgressAlertWindow*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TProgressAlertWindow*>(w); a != nullptr && a->isVisible()) shown.push_back(a);
    return shown;
}

bool NoAlertsLeft() {
    return QTest::qWaitFor(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<TProgressAlertWindow*>(w) != nullptr) return false;
            return true;
        },
        10000);
}

class ProgressAlertUnderWm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(txdv::test::WindowManagerRunning(Display()));
        InstallProgressAlertWindows();
    }
};

// Nine alerts without activation: the frames of the first eight stack up from the work area's
// bottom-right corner, 2 px inside it, each title bar free; the ninth lies on the first.
TEST_F(ProgressAlertUnderWm, NineAlertsStackByTheirFrames) {
    std::vector<ProgressAlertPtr> alerts;
    for (int i = 0; i < 9; ++i) {
        alerts.push_back(CreateProgressAlert(u"velExcept", 0, u""));
        alerts.back()->AddPhase(u"Sending the bug report...", 1);
        ASSERT_TRUE(alerts.back()->Display(0, false));
    }
    std::vector<TProgressAlertWindow*> windows;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (windows = ShownAlerts()).size() == 9; }, 10000));
    std::sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->Slot() < b->Slot(); });
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The frames as the server has them: openbox frames the alerts and carries out their moves
    // in its own time, so they are read until they stand as they should (or the time is up).
    std::vector<QRect> frames;
    auto stacked = [&] {
        frames.clear();
        for (TProgressAlertWindow* w : windows) frames.push_back(FrameOf(w->winId()));
        const QSize size = frames[0].size();
        if (size.width() <= windows[0]->width() || size.height() <= windows[0]->height()) return false;
        if (frames[1] != frames[0]) return false;  // the ninth lies on the first
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const int slot = static_cast<int>(i) - 1;
            if (frames[i].size() != size || frames[i].right() != work.right() - 2 ||
                frames[i].bottom() != work.bottom() - 2 - slot * size.height() ||
                (i > 1 && frames[i].intersects(frames[i - 1])))
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(stacked, 20000)) {
        for (const QRect& f : frames)
            ADD_FAILURE() << "frame " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
        FAIL() << "the frames do not stack up from " << work.right() - 2 << "," << work.bottom() - 2;
    }
    alerts.clear();
    EXPECT_TRUE(NoAlertsLeft());
}

// An activated alert: its frame stands centred on the screen (integer halves), framed by the
// window manager, and it is the active window.
TEST_F(ProgressAlertUnderWm, AnActivatedAlertIsCentredByItsFrame) {
    ProgressAlertPtr alert = CreateProgressAlert(u"velExcept", 0, u"");
    alert->AddPhase(u"Tracing the call stacks of 12 threads...", 1);
    ASSERT_TRUE(alert->Display(0, true));
    std::vector<TProgressAlertWindow*> windows;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (windows = ShownAlerts()).size() == 1; }, 10000));
    TProgressAlertWindow* window = windows[0];
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QRect frame;
    auto centred = [&] {
        frame = FrameOf(window->winId());
        return frame.width() > window->width() && frame.height() > window->height() &&
               frame.x() == screen.x() + screen.width() / 2 - frame.width() / 2 &&
               frame.y() == screen.y() + screen.height() / 2 - frame.height() / 2;
    };
    if (!QTest::qWaitFor(centred, 20000)) {
        FAIL() << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
               << " is not centred on " << screen.width() << "x" << screen.height();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, 10000));
    alert.reset();
    EXPECT_TRUE(NoAlertsLeft());
}

// A send in the background displays its alert from its own thread: it comes on screen, framed.
TEST_F(ProgressAlertUnderWm, AnAlertDisplayedByASendThreadComesOnScreen) {
    ProgressAlertPtr alert = CreateProgressAlert(u"Sending bug report in the background", 0, u"");
    alert->AddPhase(u"Connecting to server...", 1);
    std::thread([&] { EXPECT_TRUE(alert->Display(0, false)); }).join();
    auto found = std::async(std::launch::async, [] {
        return txdv::test::WaitForWindows(Display(), "^Sending bug report in the background$", 15000);
    });
    while (found.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) QTest::qWait(20);
    const std::vector<std::string> ids = found.get();
    ASSERT_EQ(ids.size(), 1u);
    const std::string extents = RunOnDisplay({"xprop", "-id", ids[0], "_NET_FRAME_EXTENTS"}, Display());
    EXPECT_NE(extents.find("_NET_FRAME_EXTENTS(CARDINAL) = "), std::string::npos) << extents;
    std::thread([&] { alert.reset(); }).join();
    EXPECT_TRUE(NoAlertsLeft());
}

} // namespace
} // namespace txdv::vel
