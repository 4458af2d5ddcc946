/*
 * Checks the progress alert window behind CreateProgressAlert. Each test installs the window
 * factory and a fake bitmap finder, drives an alert through Display, AddPhase, NextPhase,
 * SetProgress, SetTitle and Dismiss, then inspects the top-level TProgressAlertWindow. Calls made
 * on other threads take effect only after the GUI thread processes its posted events, so the
 * checks run SettleEvents first. Dismissing, or dropping the last reference, removes the window
 * and re-enables a disabled parent. TearDown checks that no alert window outlives a test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "crashreport/ui/progress_alert_window.h"

namespace txdv::vel {
namespace {

// Builds a fake icon resource of the given size filled with 0x80 bytes; from 40 bytes on, the
// first 16 bytes are replaced by a fixed header.
std::vector<std::uint8_t> Icon(std::size_t size) {
    std::vector<std::uint8_t> blob(size, 0x80);
    if (size >= 40) {
        const std::uint8_t header[16] = {40, 0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0, 1, 0, 32, 0};
        std::copy(header, header + 16, blob.begin());
    }
    return blob;
}

// SHORT is four bytes smaller than ICON, and the checks expect only ICON to give the window an
// icon; any other name finds nothing.
std::vector<std::uint8_t> FindIcon(TModuleHandle, const WideString& name) {
    if (name == u"ICON") return Icon(4136);
    if (name == u"SHORT") return Icon(4132);
    return {};
}

// Collects every top-level alert window, shown or not, so the checks can count them.
std::vector<TProgressAlertWindow*> AlertWindows() {
    std::vector<TProgressAlertWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<TProgressAlertWindow*>(w)) found.push_back(a);
    return found;
}

// Runs the posted calls first, then the deferred deletions they caused, so a dismissed window is
// really gone before AlertWindows counts.
void SettleEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class ProgressAlertWindowTest : public testing::Test {
protected:
    void SetUp() override {
        InstallProgressAlertWindows();
        SetBitmapResourceFinder(&FindIcon);
    }
    void TearDown() override {
        SetBitmapResourceFinder(nullptr);
        SettleEvents();
        // No alert window may be left behind by any test.
        EXPECT_TRUE(AlertWindows().empty());
    }
};

TEST_F(ProgressAlertWindowTest, ShowsTheTextAndOnlyAFullSizeIcon) {
    const struct {
        const char16_t* Resource;
        int LabelX;
        bool Icon;
    } cases[] = {{u"ICON", 51, true}, {u"SHORT", 11, false}, {u"", 11, false}};
    for (const auto& c : cases) {
        ProgressAlertPtr alert = CreateProgressAlert(u"velExcept", 0, c.Resource);
        alert->AddPhase(u"Tracing the threads", 1);
        ASSERT_TRUE(alert->Display(0, true));
        ASSERT_EQ(AlertWindows().size(), 1u);
        TProgressAlertWindow* w = AlertWindows().front();
        EXPECT_EQ(w->windowTitle(), "velExcept");
        EXPECT_EQ(w->Label()->text(), "Tracing the threads");
        EXPECT_EQ(w->Label()->x(), c.LabelX);
        EXPECT_EQ(w->Icon() != nullptr, c.Icon);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        // The bar always has 1000 steps, whatever text the phases carry.
        EXPECT_EQ(w->Bar()->maximum(), 1000);
        EXPECT_EQ(w->width(), w->Layout().ClientWidth);
        EXPECT_GE(w->width(), 242);
        alert->Dismiss();
        // Settling after each dismiss keeps the next case's count at exactly one window.
        SettleEvents();
    }
}

// The label is sized for the longest text still to come.
TEST_F(ProgressAlertWindowTest, LabelFitsEveryRemainingPhase) {
    ProgressAlertPtr alert = CreateProgressAlert(u"t", 0, u"");
    alert->AddPhase(u"Short", 1);
    alert->AddPhase(u"A much longer text that has to wrap over several lines once it passes four hundred and twenty "
                    u"pixels of width, as a long description of the work would",
                    1);
    ASSERT_TRUE(alert->Display(0, true));
    TProgressAlertWindow* w = AlertWindows().front();
    // The label is sized for the long second phase while still showing the first: wider than 300
    // pixels, capped at 420, and at least two text lines high.
    EXPECT_LE(w->Label()->width(), 420);
    EXPECT_GT(w->Label()->width(), 300);
    EXPECT_GE(w->Label()->height(), 2 * w->Label()->fontMetrics().height());
    alert->Dismiss();
}

TEST_F(ProgressAlertWindowTest, DisplayTwiceAndAltF4ChangeNothing) {
    QWidget parent;
    parent.show();
    ProgressAlertPtr alert = CreateProgressAlert(u"t", 0, u"");
    ASSERT_TRUE(alert->Display(WindowHandleOf(&parent), true));
    // Displaying with a parent disables that parent until the alert goes away.
    EXPECT_FALSE(parent.isEnabled());
    TProgressAlertWindow* w = AlertWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 60000));  // at once; 60 s is a net
    EXPECT_EQ(w->Label()->text(), "Please wait...");
    const QRect before = w->geometry();
    // A second Display of a shown alert returns false and leaves its size and place alone.
    EXPECT_FALSE(alert->Display(0, false));
    EXPECT_EQ(AlertWindows().size(), 1u);
    EXPECT_EQ(w->geometry(), before);

    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    // Both Alt+F4 and a direct close are refused while the alert is up.
    EXPECT_FALSE(w->close());
    SettleEvents();
    ASSERT_EQ(AlertWindows().size(), 1u);
    EXPECT_TRUE(w->isVisible());

    alert->Dismiss();
    SettleEvents();
    EXPECT_TRUE(parent.isEnabled());
    EXPECT_TRUE(alert->Display(0, true));  // shown again after a dismiss
    alert.reset();                         // the last reference closes it
}

// Another thread drives the alert; the window follows once the GUI thread runs its events.
TEST_F(ProgressAlertWindowTest, OtherThreadsPostProgressAndDismiss) {
    QWidget parent;
    ProgressAlertPtr alert = CreateProgressAlert(u"t", 0, u"");
    alert->AddPhase(u"One", 10);
    alert->AddPhase(u"Two", 10);
    ASSERT_TRUE(alert->Display(WindowHandleOf(&parent), false));
    TProgressAlertWindow* w = AlertWindows().front();
    std::thread([&] {
        alert->NextPhase();
        alert->SetProgress(500);
        alert->SetTitle(u"Sending");
    }).join();
    EXPECT_EQ(w->Bar()->value(), 0);
    SettleEvents();
    // Each phase has weight 10 of 20, so phase two spans 500 to 1000. SetProgress(500) is half of
    // that phase: 500 + 250 = 750.
    EXPECT_EQ(w->Bar()->value(), 750);
    EXPECT_EQ(w->Label()->text(), "Two");
    EXPECT_EQ(w->windowTitle(), "Sending");

    std::thread([&] { alert->Dismiss(); }).join();
    // The dismiss is only posted, so the parent stays disabled until events run.
    EXPECT_FALSE(parent.isEnabled());
    SettleEvents();
    EXPECT_TRUE(AlertWindows().empty());
    EXPECT_TRUE(parent.isEnabled());
}

// A send in the background displays its alert from its own thread: the window comes up on the
// GUI thread with the texts and the progress the thread gave it meanwhile, in order.
TEST_F(ProgressAlertWindowTest, DisplayFromAnotherThreadShowsTheWindowOnTheGuiThread) {
    QWidget parent;
    ProgressAlertPtr alert = CreateProgressAlert(u"Sending bug report...", 0, u"ICON");
    alert->AddPhase(u"Preparing attachments", 10);
    alert->AddPhase(u"Connecting to server", 10);
    bool shown = false;
    std::thread([&] {
        shown = alert->Display(WindowHandleOf(&parent), false);
        alert->NextPhase();
        alert->SetProgress(200);
    }).join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(AlertWindows().empty());
    SettleEvents();
    ASSERT_EQ(AlertWindows().size(), 1u);
    TProgressAlertWindow* w = AlertWindows().front();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Sending bug report...");
    EXPECT_NE(w->Icon(), nullptr);
    EXPECT_EQ(w->Label()->text(), "Connecting to server");
    // Phase two starts at 500, and SetProgress(200) adds 200/1000 of its 500: 500 + 100 = 600.
    EXPECT_EQ(w->Bar()->value(), 600);
    EXPECT_FALSE(parent.isEnabled());
    bool again = true;
    std::thread([&] { again = alert->Display(0, true); }).join();
    // A repeat Display also fails from another thread once the first one has gone through.
    EXPECT_FALSE(again);

    // Dropping the last reference on a non-GUI thread still removes the window once events run.
    std::thread([&] { alert.reset(); }).join();
    SettleEvents();
    EXPECT_TRUE(AlertWindows().empty());
    EXPECT_TRUE(parent.isEnabled());

    // Displayed and gone again before the GUI thread got to it (that thread was held meanwhile):
    // no window ever comes up.
    struct ShowCounter : QObject {
        int Shows = 0;
        // Counts Show events that reach alert windows, without filtering anything out.
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && qobject_cast<TProgressAlertWindow*>(o) != nullptr) ++Shows;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    std::thread([&] {
        ProgressAlertPtr quick = CreateProgressAlert(u"t", 0, u"");
        // The alert is displayed and released on this thread before the GUI thread processes
        // anything.
        EXPECT_TRUE(quick->Display(WindowHandleOf(&parent), false));
    }).join();
    SettleEvents();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.Shows, 0);
    EXPECT_TRUE(parent.isEnabled());
}

} // namespace
} // namespace txdv::vel
