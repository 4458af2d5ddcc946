// The exception box on the real widget (offscreen): placement from the font's metrics, the
// countdown on a fake clock, the close and key rules, the show button's reshow loop and the pages
// following a growing report.
#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "../delivery/present_fixtures.h"
#include "crashreport/ui/details_view.h"
#include "crashreport/ui/exception_box.h"

using namespace txdv::vel;
using present_fixtures::TFakeException;

namespace {

// Builds the QString from the explicit length, so the WideString need not be NUL-terminated.
QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The waits below end with what they wait for, at once on an idle machine; this is their net.
constexpr int NetMs = 60000;

// The exception object's answer to continue, restart and close: the box gets its close message.
void PostCloseOnEnd(TFakeException& e) {
    // Any other command posts nothing. Tests that do not install this handler therefore see the
    // box stay open after a command.
    e.OnCommand = [](TBoxCommand c, TBoxWindow w) {
        if (c == TBoxCommand::Continue || c == TBoxCommand::Restart || c == TBoxCommand::Close)
            PostExceptBoxMessage(w, ExceptBoxClose);
    };
}

// Clock() captures this, so the FakeClock must outlive the box using it. Tests move time by adding
// to Now by hand.
struct FakeClock {
    std::int64_t Now = 1000;
    TBoxClock Clock() {
        return [this] { return Now; };
    }
};

// Runs the loop and does step (then the next steps) inside it, each once the box is open.
void RunLoopWith(TFakeException& e, int mode, std::vector<std::function<void(TExceptionBox&)>> steps, TBoxClock clock = {}) {
    // Shared ownership keeps the list alive inside the timer's lambda, which is copied into the
    // connection.
    auto remaining = std::make_shared<std::vector<std::function<void(TExceptionBox&)>>>(std::move(steps));
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [remaining] {
        // Ticks with no box open do nothing, including the gap between the show button closing the
        // box and the loop reopening it. Each step runs once, on the box open at that tick.
        const TBoxWindow w = FindExceptBoxWindow();
        if (w == 0 || remaining->empty()) return;
        auto* box = reinterpret_cast<TExceptionBox*>(w);
        auto step = remaining->front();
        // The step is removed before it runs, so a step that re-enters the event loop cannot be
        // picked up again.
        remaining->erase(remaining->begin());
        step(*box);
    });
    driver.start();
    // Blocks until the box loop ends. The driver timer fires inside it.
    RunExceptionBoxLoop(e, mode, false, std::move(clock));
    driver.stop();
}

} // namespace

TEST(ExceptionBox, ButtonsStandWhereTheLayoutPutsThem) {
    TFakeException e;
    TExceptionBox box(e, false, true, false);
    const QFontMetrics fm(box.font());
    // Each button is its text's width + 39, less the 4 pixels between buttons.
    const int close = fm.horizontalAdvance(QStringLiteral("close application")) + 39;
    const int send = fm.horizontalAdvance(QStringLiteral("send bug report")) + 39;
    EXPECT_EQ(box.Layout().Widths[bbClose], close);
    EXPECT_EQ(box.Button(bbSend)->geometry(), QRect(6, box.Layout().Buttons[bbSend].Y, send - 4, 22));
    const int right = box.Layout().WidestRight;
    // The right column is sized by its widest button: its left edge sits WidestRight + 2 in from
    // the box's right, and its width is WidestRight − 4.
    EXPECT_EQ(box.Button(bbClose)->geometry().left(), box.width() - right - 2);
    EXPECT_EQ(box.Button(bbClose)->width(), right - 4);
    EXPECT_EQ(box.Button(bbSave), nullptr);
    EXPECT_EQ(box.size(), QSize(box.Layout().ClientWidth, box.Layout().ClientHeight));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("txdvostrane"));
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box.Details(), nullptr);
    // FocusedBtn 0: the send button has the focus and is the default.
    EXPECT_TRUE(box.Button(bbSend)->isDefault());
    // Polled, because the box reports itself shown only after events have run.
    QTRY_COMPARE_WITH_TIMEOUT(e.Shown.size(), std::size_t{1}, NetMs);
    EXPECT_EQ(e.Shown.front(), box.Window());
    EXPECT_EQ(FindExceptBoxWindow(), box.Window());
}

TEST(ExceptionBox, CountdownClicksItsButtonOnTheFakeClock) {
    TFakeException e;
    PostCloseOnEnd(e);
    e.Box.AutoCloseDue = true;
    e.Box.AutoDelay = 10;
    FakeClock clock;
    TExceptionBox box(e, false, true, false, clock.Clock());
    // AutoCloseDue makes close the countdown button. FocusedWritten shows the box wrote that
    // button back as the focused one.
    ASSERT_EQ(box.CountdownButton(), bbClose);
    EXPECT_EQ(e.FocusedWritten, bbClose);
    EXPECT_TRUE(box.Button(bbClose)->isDefault());
    auto* button = static_cast<TBoxCommandButton*>(box.Button(bbClose));
    const int w = button->width();
    clock.Now += 5000;
    box.CountdownTick();
    // Progress is the elapsed share of the 10000 ms delay, in button pixels, rounded to nearest.
    // With w = 100 this is (500000 + 5000) / 10000 = 50.
    EXPECT_EQ(button->Progress(), (5000 * w + 5000) / 10000);
    EXPECT_TRUE(e.Commands.empty());
    // This brings the elapsed time past 10000 by more than one pixel's worth of time. With w = 100
    // the total is 5000 + 5001 + 100 = 10101 ms.
    clock.Now += 5001 + 10000 / w;
    box.CountdownTick();
    EXPECT_FALSE(box.CountdownRunning());
    QSignalSpy finished(&box, &QDialog::finished);
    // The Close command posts the close message through PostCloseOnEnd, and that ends the dialog.
    ASSERT_TRUE(finished.wait(NetMs));
    EXPECT_EQ(e.CommandList(), std::vector<TBoxCommand>{TBoxCommand::Close});
}

TEST(ExceptionBox, FocusChangeStopsTheCountdownForGood) {
    TFakeException e;
    e.Box.AutoRestartDue = true;
    FakeClock clock;
    TExceptionBox box(e, false, true, false, clock.Clock());
    ASSERT_EQ(box.CountdownButton(), bbRestart);
    // Focus changes take effect only in an active window, offscreen too.
    box.activateWindow();
    QApplication::setActiveWindow(&box);
    box.Button(bbSend)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(box.CountdownRunning());
    // A million milliseconds later, the stopped countdown still issues no command.
    clock.Now += 1000000;
    box.CountdownTick();
    QApplication::processEvents();
    EXPECT_TRUE(e.Commands.empty());
}

TEST(ExceptionBox, KeysOfTheBox) {
    TFakeException e;
    PostCloseOnEnd(e);
    TExceptionBox box(e, false, true, false);
    QApplication::setActiveWindow(&box);
    // Keys go to the send button, which holds the focus.
    QTest::keyClick(box.Button(bbSend), Qt::Key_F1);
    EXPECT_EQ(e.Actions, std::vector<int>{BoxActionHelp});
    QTest::keyClick(box.Button(bbSend), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(e.Box.ExceptMessage));
    // Escape with FocusedBtn 0 and a continuable exception continues.
    QTest::keyClick(box.Button(bbSend), Qt::Key_Escape);
    EXPECT_EQ(e.CommandList(), std::vector<TBoxCommand>{TBoxCommand::Continue});
    QSignalSpy finished(&box, &QDialog::finished);
    EXPECT_TRUE(finished.wait(NetMs));
}

TEST(ExceptionBox, ClosingFollowsTheRules) {
    struct Case {
        std::array<bool, BoxButtonCount> visible;
        int focused;
        bool canContinue;
        TBoxCommand expected;
    } cases[] = {
        {{true, false, false, true, true, true, true}, 6, true, TBoxCommand::Close},
        {{true, false, false, true, true, true, true}, 0, false, TBoxCommand::Close},
        {{false, false, false, false, true, true, false}, 0, false, TBoxCommand::Restart},
        // Every button hidden: the box can still be left.
        {{}, 0, true, TBoxCommand::Continue},
        {{}, 0, false, TBoxCommand::Close},
    };
    // box.close() chooses a command from the visible buttons, the focused button and CanContinue.
    // With every button hidden it falls back to continue or close by CanContinue.
    for (const Case& c : cases) {
        TFakeException e;
        e.Box.Visible = c.visible;
        e.Box.FocusedBtn = c.focused;
        e.Box.CanContinue = c.canContinue;
        TExceptionBox box(e, false, true, false);
        box.close();
        EXPECT_EQ(e.CommandList(), std::vector<TBoxCommand>{c.expected}) << c.focused << c.canContinue;
        // Without the exception's close message the box stays.
        EXPECT_TRUE(box.isVisible());
    }
    // A continue button for an exception that cannot continue is disabled beside close.
    TFakeException e;
    e.Box.CanContinue = false;
    TExceptionBox box(e, false, true, false);
    EXPECT_FALSE(box.Button(bbContinue)->isEnabled());
    // The disabled continue button carries BoxDisabledContinueId instead of its usual id.
    EXPECT_EQ(box.Button(bbContinue)->property("boxId").toInt(), BoxDisabledContinueId);
}

TEST(ExceptionBox, ShowButtonBringsTheBoxBackWithTheReport) {
    TFakeException e;
    PostCloseOnEnd(e);
    e.Box.AutoCloseDue = true;
    bool sawReport = false;
    RunLoopWith(e, BoxModeFull,
                {[](TExceptionBox& box) { box.Button(bbShow)->click(); },
                 [&](TExceptionBox& box) {
                     sawReport = box.Details() != nullptr;
                     EXPECT_EQ(box.Button(bbShow), nullptr);
                     EXPECT_FALSE(box.CountdownRunning());
                     EXPECT_TRUE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
                     // An ASSERT inside the lambda leaves only the lambda, so sawReport is checked
                     // again after the loop.
                     ASSERT_TRUE(sawReport);
                     QTabBar* tabs = box.Details()->Tabs();
                     ASSERT_EQ(tabs->count(), 4);
                     EXPECT_EQ(tabs->tabText(1), QStringLiteral("call stack"));
                     EXPECT_EQ(tabs->tabText(2), QStringLiteral("cpu regs"));
                     // Ctrl+C: the whole report, or the selected line of the table.
                     QTest::keyClick(box.Button(bbClose), Qt::Key_C, Qt::ControlModifier);
                     EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(e.Report));
                     tabs->setCurrentIndex(1);
                     QTableView* table = box.Details()->Table();
                     table->setFocus();
                     // A selected row of the call stack table copies as its columns joined by
                     // tabs.
                     table->selectRow(4);
                     QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
                     EXPECT_EQ(QGuiApplication::clipboard()->text(),
                               QStringLiteral("0000555555556789\t+005\ttxdvostrane\tmain.cpp\t42\t+3\tmain"));
                     // Ends the loop through PostCloseOnEnd.
                     box.Button(bbClose)->click();
                 }});
    EXPECT_TRUE(sawReport);
    EXPECT_EQ(e.Actions, std::vector<int>{BoxActionShow});
    EXPECT_EQ(e.Reshows, 1);
    EXPECT_EQ(e.CommandList(), std::vector<TBoxCommand>{TBoxCommand::Close});
}

TEST(ExceptionBox, SmallBoxes) {
    TFakeException e;
    PostCloseOnEnd(e);
    bool full = false;
    // This mode shows OK in place of continue and has no close button. Its show button switches to
    // the box with details.
    RunLoopWith(e, BoxModeSmallWithDetails,
                {[](TExceptionBox& box) {
                     EXPECT_EQ(box.Button(bbContinue)->text(), QStringLiteral("&OK"));
                     EXPECT_EQ(box.windowTitle(), QStringLiteral("txdvostrane"));
                     EXPECT_EQ(box.Message(), u"Texture data runs past the end of the file.");
                     EXPECT_EQ(box.Button(bbClose), nullptr);
                     box.Button(bbShow)->click();
                 },
                 [&](TExceptionBox& box) {
                     full = box.Details() != nullptr;
                     box.Button(bbContinue)->click();
                 }});
    EXPECT_TRUE(full);
    EXPECT_EQ(e.CommandList(), std::vector<TBoxCommand>{TBoxCommand::Continue});

    TFakeException ok;
    PostCloseOnEnd(ok);
    // The plain small box has no show button and no link row, and Escape continues.
    RunLoopWith(ok, BoxModeSmall, {[](TExceptionBox& box) {
                    EXPECT_EQ(box.Button(bbShow), nullptr);
                    EXPECT_EQ(box.Layout().LinkTop, -1);
                    QTest::keyClick(box.Button(bbContinue), Qt::Key_Escape);
                }});
    EXPECT_EQ(ok.CommandList(), std::vector<TBoxCommand>{TBoxCommand::Continue});
}

TEST(ExceptionBox, PagesFollowAGrowingReport) {
    TFakeException e;
    e.Box.AutoShowBugRep = true;
    // AutoShowBugRep opens the box with the report already shown.
    TExceptionBox box(e, false, true, false);
    ASSERT_NE(box.Details(), nullptr);
    // The box switched its show button off in the settings.
    EXPECT_FALSE(e.Box.Visible[bbShow]);
    QTabBar* tabs = box.Details()->Tabs();
    tabs->setCurrentIndex(2);
    // The completion thread adds a thread: "call stack" becomes "call stacks", cpu regs stays selected.
    using namespace details_fixtures;
    const WideString grown = AssembleReport(LinuxHeader(), {{u"main thread ($1a2b):", MainTrace()},
                                                            {u"worker ($1a2c):", u">> stack not accessible"},
                                                            {u"cpu registers", Registers()},
                                                            {u"stack dump", StackDump()}});
    // The report grows on another thread that is joined at once. The box picks up the change
    // through its event loop, hence the polled waits.
    std::thread([&] { e.Grow(grown); }).join();
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("call stacks"), NetMs);
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("cpu regs"));
    EXPECT_TRUE(box.Details()->ShowsTable());
    EXPECT_EQ(box.Details()->Page().Kind, TDetailsKind::Registers);
    // A plain-text page shows in the text view.
    e.Grow(AssembleReport(LinuxHeader(), {{u"main thread ($1a2b):", MainTrace()}, {u"error details", u"Only one line."}}));
    // The new report has three pages, so the tab bar shrinks to three.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 3, NetMs);
    tabs->setCurrentIndex(2);
    EXPECT_FALSE(box.Details()->ShowsTable());
    EXPECT_EQ(box.Details()->Text()->toPlainText(), QStringLiteral("Only one line."));
    // Posts after the box has gone reach nobody.
    const TBoxWindow w = box.Window();
    // Closes the box directly, without a command.
    box.HandleMessage(ExceptBoxClose);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(PostExceptBoxMessage(w, ExceptBoxDetails));
}

TEST(ExceptionBox, HostileTextsStayText) {
    TFakeException e;
    // 9980 characters of text, then markup and control characters. The box must still fit the
    // screen, and the title must appear verbatim.
    e.Box.FullMessage = WideString(9980, u'x') + u" & < </textarea>\x01\x07";
    e.Box.Title = u"</title>&";
    e.Box.Texts[bbSend] = u"&&send & <b>";
    TExceptionBox box(e, false, true, false);
    EXPECT_LE(box.height(), TQtBoxMetrics(box.font()).ScreenHeight());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("</title>&"));
    // A non-null grab shows the box still paints.
    EXPECT_FALSE(box.grab().isNull());
    // An empty message and every button hidden.
    TFakeException bare;
    bare.Box.FullMessage.clear();
    bare.Box.Visible = {};
    TExceptionBox empty(bare, false, true, false);
    EXPECT_GT(empty.height(), 0);
    EXPECT_FALSE(empty.grab().isNull());
}

TEST(ExceptionBox, LinkOpensTheHelpPage) {
    QString opened;
    // The opener captures a local by reference, so it is reset at the end of the test.
    SetExceptBoxLinkOpener([&](const QString& url) { opened = url; });
    TFakeException e;
    TExceptionBox box(e, false, true, false);
    const QRect link = box.LinkRect();
    ASSERT_FALSE(link.isEmpty());
    // The link ends 16 pixels in from the box's right edge.
    EXPECT_EQ(link.right(), box.width() - 16);
    QTest::mouseMove(&box, link.center());
    EXPECT_TRUE(box.LinkHovered());
    QTest::mouseClick(&box, Qt::LeftButton, {}, link.center());
    EXPECT_TRUE(opened.startsWith(QStringLiteral("file://")));
    EXPECT_TRUE(opened.endsWith(QStringLiteral(".html")));
    SetExceptBoxLinkOpener({});
}
