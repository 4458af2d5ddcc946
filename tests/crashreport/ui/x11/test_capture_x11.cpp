// Screen capture and the progress alerts on a real X server (an Xvfb of this test's own, without
// a window manager), checked against outside tools: xmessage as another program's window,
// xwininfo and xdotool for geometry and the pointer, ImageMagick's import for the root window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QTest>
#include <QWidget>

#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/ui/progress_alert_window.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {
namespace {

using testkit::Quote;
using testkit::TempDir;

// Waits for what must come; the limit is only a net, far above what the slowest build takes.
constexpr int NetMs = 60000;

bool WaitFor(const std::function<bool()>& done, int ms = NetMs) {
    return QTest::qWaitFor(done, ms);
}

// Whether the screen (the X server's root window) shows colour at the point.
bool ScreenShows(const QPoint& at, QColor colour) {
    const QImage pixel = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
    return !pixel.isNull() && (pixel.pixel(0, 0) | 0xFF000000) == (colour.rgb() | 0xFF000000);
}

// A window of another program: xmessage at a given geometry, ended with the test.
class ForeignWindow {
public:
    ForeignWindow(const QRect& r) {
        Pid = ::fork();
        if (Pid == 0) {
            const std::string geometry = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
                                         std::to_string(r.x()) + "+" + std::to_string(r.y());
            ::execlp("xmessage", "xmessage", "-name", "txdvcover", "-geometry", geometry.c_str(), "covering",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ForeignWindow() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    // Its outer rectangle (border included) as xwininfo reports it, once it is mapped.
    std::optional<QRect> Frame() const {
        std::optional<QRect> r;
        WaitFor([&] {
            const std::string info = testkit::Run("xwininfo -name txdvcover").Output;
            if (info.find("IsViewable") == std::string::npos) return false;
            r = WindowInfoRect(info);
            return true;
        });
        return r;
    }

    static QRect WindowInfoRect(const std::string& info) {
        auto field = [&](const char* name) {
            std::smatch m;
            const std::regex re(std::string(name) + ":\\s*(-?\\d+)");
            return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
        };
        const int border = field("Border width");
        return QRect(field("Absolute upper-left X") - border, field("Absolute upper-left Y") - border,
                     field("Width") + 2 * border, field("Height") + 2 * border);
    }

private:
    pid_t Pid = -1;
};

std::unique_ptr<QWidget> ColourWindow(const QRect& r, QColor colour) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setGeometry(r);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), NetMs));
    // Painted, as the screen shows it.
    EXPECT_TRUE(WaitFor([&] { return ScreenShows(r.center(), colour); }));
    return w;
}

void MoveMouse(int x, int y) {
    // --sync: back once the pointer stands there.
    ASSERT_EQ(testkit::Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y)).Status, 0);
}

QRgb PixelOf(const INVBitmap& b, int x, int y) {
    const std::uint8_t* p = b.TopDownRow(y) + x * 4;
    return qRgb(p[2], p[1], p[0]);
}

QImage ImportRoot() {
    TempDir dir;
    const std::string file = (dir / "root.png").string();
    const auto result = testkit::Run("import -window root " + Quote(file));
    EXPECT_EQ(result.Status, 0) << result.Output;
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

TEST(CaptureX11, OwnWindowsCoveredByAnotherProgramAreWhite) {
    MoveMouse(1200, 1000);
    const QRect redRect(100, 100, 400, 300);
    auto red = ColourWindow(redRect, Qt::red);
    ForeignWindow cover(QRect(300, 50, 300, 400));
    const auto frame = cover.Frame();
    ASSERT_TRUE(frame.has_value());
    QTest::qWait(200);

    NVBitmapPtr shot = CaptureScreen(true);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->Width(), redRect.width());
    ASSERT_EQ(shot->Height(), redRect.height());
    int white = 0, redCount = 0;
    for (int y = 0; y < shot->Height(); y += 3)
        for (int x = 0; x < shot->Width(); x += 3) {
            const QPoint screen = redRect.topLeft() + QPoint(x, y);
            const bool covered = frame->contains(screen);
            const QRgb want = covered ? qRgb(255, 255, 255) : qRgb(255, 0, 0);
            ASSERT_EQ(PixelOf(*shot, x, y), want) << "at " << screen.x() << "," << screen.y();
            (covered ? white : redCount)++;
        }
    EXPECT_GT(white, 1000);
    EXPECT_GT(redCount, 1000);
}

TEST(CaptureX11, WholeScreenMatchesImportOfTheRootWindow) {
    auto red = ColourWindow(QRect(50, 60, 300, 200), Qt::red);
    auto blue = ColourWindow(QRect(250, 160, 300, 200), QColor(20, 40, 200));
    MoveMouse(700, 500);
    NVBitmapPtr shot = CaptureScreen(false);
    const QImage root = ImportRoot();
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(QSize(shot->Width(), shot->Height()), root.size());
    ASSERT_EQ(root.size(), QSize(1280, 1024));
    // import shows no cursor: leave out the cursor's rectangle.
    QRect cursorRect;
    if (const auto cursor = ReadMouseCursor()) cursorRect = QRect(cursor->Position - cursor->HotSpot, cursor->Image.size());
    int differing = 0;
    for (int y = 0; y < root.height(); ++y)
        for (int x = 0; x < root.width(); ++x)
            if (!cursorRect.contains(x, y) && PixelOf(*shot, x, y) != (root.pixel(x, y) | 0xFF000000)) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST(CaptureX11, CursorIsDrawnAtThePointerLessItsHotSpot) {
    auto grey = ColourWindow(QRect(300, 200, 300, 200), QColor(128, 128, 128));
    MoveMouse(400, 300);
    const std::string location = testkit::Run("xdotool getmouselocation").Output;
    ASSERT_NE(location.find("x:400 y:300"), std::string::npos) << location;
    const auto cursor = ReadMouseCursor();
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->Position, QPoint(400, 300));

    NVBitmapPtr shot = CaptureScreen(false);
    const QImage root = ImportRoot();
    ASSERT_NE(shot, nullptr);
    QRect changed;
    for (int y = 150; y < 450; ++y)
        for (int x = 250; x < 650; ++x)
            if (PixelOf(*shot, x, y) != (root.pixel(x, y) | 0xFF000000)) changed |= QRect(x, y, 1, 1);
    QRect opaque;
    for (int y = 0; y < cursor->Image.height(); ++y)
        for (int x = 0; x < cursor->Image.width(); ++x)
            if (qAlpha(cursor->Image.pixel(x, y)) != 0) opaque |= QRect(x, y, 1, 1);
    ASSERT_FALSE(opaque.isEmpty());
    EXPECT_EQ(changed, opaque.translated(QPoint(400, 300) - cursor->HotSpot));
}

// The crash reporter asks for the picture on its handler thread. The GUI thread takes it when it
// answers; when it does not (held, frozen, or the thread that crashed), the handler thread reads
// the screen through a connection of its own. Either way the picture is the screen's.
TEST(CaptureX11, AnotherThreadGetsTheScreenWhetherTheGuiThreadAnswersOrNot) {
    const QRect redRect(100, 100, 400, 300);
    auto red = ColourWindow(redRect, Qt::red);
    ForeignWindow cover(QRect(300, 50, 300, 400));
    ASSERT_TRUE(cover.Frame().has_value());
    MoveMouse(1200, 1000);
    const QImage root = ImportRoot();
    QRect cursorRect;
    if (const auto cursor = ReadMouseCursor()) cursorRect = QRect(cursor->Position - cursor->HotSpot, cursor->Image.size());
    for (const bool guiAnswers : {true, false}) {
        for (const bool ownWindowsOnly : {false, true}) {
            SCOPED_TRACE(std::string(guiAnswers ? "answering" : "busy") + (ownWindowsOnly ? " own" : " whole"));
            NVBitmapPtr shot;
            std::atomic<bool> done{false};
            std::thread worker([&] {
                shot = CaptureScreen(ownWindowsOnly);
                done = true;
            });
            if (guiAnswers) WaitFor([&] { return done.load(); });
            worker.join();  // busy: the GUI thread runs no events until the picture is taken
            ASSERT_NE(shot, nullptr);
            const QRect area = ownWindowsOnly ? redRect : QRect(0, 0, 1280, 1024);
            ASSERT_EQ(QSize(shot->Width(), shot->Height()), area.size());
            int differing = 0, white = 0;
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x) {
                    const QPoint at = area.topLeft() + QPoint(x, y);
                    if (cursorRect.contains(at)) continue;
                    // Of the own window only what the screen shows of it; the rest is white.
                    QRgb want = root.pixel(at) | 0xFF000000;
                    if (ownWindowsOnly && want != qRgb(255, 0, 0)) {
                        want = qRgb(255, 255, 255);
                        ++white;
                    }
                    if (PixelOf(*shot, x, y) != want) ++differing;
                }
            EXPECT_EQ(differing, 0);
            if (ownWindowsOnly) {
                EXPECT_GT(white, 10000);
            }
        }
    }
}

TEST(CaptureX11, MinimisedOrNoWindowGivesNil) {
    EXPECT_EQ(CaptureScreen(true), nullptr);
    auto red = ColourWindow(QRect(100, 100, 200, 200), Qt::red);
    EXPECT_NE(CaptureScreen(true), nullptr);
    red->showMinimized();
    EXPECT_TRUE(WaitFor([] { return CaptureScreen(true) == nullptr; }));
}

// Nine alerts shown without activation: eight stack up from the bottom-right corner, the ninth
// lies on the first. Geometry as the X server has it.
TEST(ProgressAlertX11, NineAlertsStackUpwardsAndTheNinthOverlapsTheFirst) {
    InstallProgressAlertWindows();
    std::vector<ProgressAlertPtr> alerts;
    for (int i = 0; i < 9; ++i) {
        alerts.push_back(CreateProgressAlert(u"velExcept", 0, u""));
        alerts.back()->AddPhase(u"Sending the bug report...", 1);
        ASSERT_TRUE(alerts.back()->Display(0, false));
    }
    std::vector<TProgressAlertWindow*> windows;
    ASSERT_TRUE(WaitFor([&] {
        windows.clear();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<TProgressAlertWindow*>(w); a != nullptr && a->isVisible()) windows.push_back(a);
        return windows.size() == 9;
    }));
    std::sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->Slot() < b->Slot(); });
    std::vector<QRect> frames;
    for (TProgressAlertWindow* w : windows) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, NetMs));
        frames.push_back(ForeignWindow::WindowInfoRect(testkit::Run("xwininfo -id " + std::to_string(w->winId())).Output));
    }
    const int width = frames[0].width(), height = frames[0].height();
    // The ninth alert (slot 0 again, sorted second) lies exactly on the first.
    EXPECT_EQ(frames[1], frames[0]);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const int slot = static_cast<int>(i) - 1;
        EXPECT_EQ(frames[i], QRect(1280 - width - 2, 1024 - height - 2 - slot * height, width, height)) << "slot " << slot;
    }
    alerts.clear();
    EXPECT_TRUE(WaitFor([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TProgressAlertWindow*>(w) != nullptr) return false;
        return true;
    }));
}

} // namespace
} // namespace txdv::vel
