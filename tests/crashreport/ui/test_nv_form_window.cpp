// Assistant pages as windows (offscreen): size, keys, the close box, skipping, the Continue rule,
// the timer and clicks, the painted colours, and the contact page typed into twice.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/contact_form.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"
#include "crashreport/foundation/text/registry.h"
#include "crashreport/ui/nv_form_window.h"
#include "nv_page_script.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// A page window becomes active at once; the wait for it has this net for a loaded machine.
constexpr int ActiveNetMs = 60000;

// Each test in this fixture gets assistant windows whose message-box hook only records text. The
// tests can then assert on messages without any box appearing. TearDown puts the default hooks
// back.
class FormWindow : public ::testing::Test {
protected:
    // The fixture installs the windows first and only then reads the hooks. That way it changes
    // only MessageBox and keeps every other hook that InstallAssistantWindows set.
    void SetUp() override {
        InstallAssistantWindows();
        TNVWindowHooks hooks = NVWindowHooks();
        // The hook captures this and writes into this fixture's Boxes. It must therefore be
        // removed before the fixture dies, which TearDown does.
        hooks.MessageBox = [this](const WideString&, const WideString& text) { Boxes.push_back(text); };
        SetNVWindowHooks(hooks);
    }
    // Resets all window hooks to their default value, so no later test can reach the recording
    // hook and its captured fixture.
    void TearDown() override { SetNVWindowHooks({}); }

    // Maps a page item to the Qt widget the dialog made for it and casts that widget to W.
    // dynamic_cast yields null when the widget is not a W.
    template <class W = QWidget>
    static W* Widget(TNVFormDialog& d, TNVItem* item) {
        return dynamic_cast<W*>(d.WidgetOf(item));
    }
    // Holds the texts given to the message-box hook, in call order.
    std::vector<WideString> Boxes;
};

// The width is read inside the script, while the dialog is shown. The Continue click then ends
// RunModal with ResultContinue.
TEST_F(FormWindow, APageWithOnlyItsButtonsIs315Wide) {
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, Tpf0("TForm", "P").Prop("Message", Tpf0Str("Hi")).Stream(), u"t");
    int width = 0;
    // Each function in the list is given the dialog of a page while that page is shown.
    PageScript script({[&](TNVFormDialog& d) {
        width = d.width();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("t"));
        QTest::mouseClick(Widget(d, page->ContinueButton()), Qt::LeftButton);
    }});
    EXPECT_EQ(page->RunModal(0), ResultContinue);
    EXPECT_EQ(width, 315);
}

TEST_F(FormWindow, EscapeAndTheCloseBox) {
    // Escape with Cancel disabled does nothing; the close box cancels all the same.
    NVAssistantPtr a = TNVAssistant::Create(u"t", {Tpf0("TForm", "P").Stream(), ""}, nullptr);
    // Only page 0's Cancel is disabled, so Escape has nothing to trigger on that page.
    a->Page(0)->CancelButton()->SetEnabled(false);
    bool stillShown = false;
    PageScript script({[&](TNVFormDialog& d) {
        // Escape is sent both to a focused button and to the dialog itself. Neither may close the
        // page.
        QTest::keyClick(Widget(d, a->Page(0)->ContinueButton()), Qt::Key_Escape);
        QTest::keyClick(&d, Qt::Key_Escape);
        // Delivers anything queued by the key presses before visibility is checked, so a late
        // close would still show up.
        QCoreApplication::processEvents();
        stillShown = d.isVisible();
        // close() takes the close-box path. It cancels even though Cancel is disabled, and the
        // assistant stops before page 1.
        d.close();
    }});
    EXPECT_EQ(a->RunModal(0), ResultCancel);  // the second page never comes
    EXPECT_TRUE(stillShown);
    // Only one page's script ran, which agrees with page 1 keeping ResultNone.
    EXPECT_EQ(script.Done, 1);
    EXPECT_EQ(a->Page(1)->Result(), ResultNone);

    // With Cancel enabled Escape leaves the page as Cancel, with action 2 and no click.
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    std::vector<int> actions;
    // The handler records only page-level actions, where item is null. Item actions such as a
    // button change are ignored, so the list shows Showing then Closing.
    page->SetHandler([&](TNVForm&, int action, TNVItem* item, IAssistantException*) {
        if (item == nullptr) actions.push_back(action);
    });
    PageScript escape({[&](TNVFormDialog& d) { QTest::keyClick(Widget(d, page->ContinueButton()), Qt::Key_Escape); }});
    EXPECT_EQ(page->RunModal(0), ResultCancel);
    EXPECT_EQ(actions, (std::vector<int>{ActionShowing, ActionClosing}));
}

// Calling SetSkip from the Showing action ends the page with ResultSkip before its window is made.
TEST_F(FormWindow, SkipAtActionOneShowsNothing) {
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    bool shown = false;
    page->SetHandler([&](TNVForm& f, int action, TNVItem*, IAssistantException*) {
        if (action == ActionShowing) f.SetSkip();
    });
    PageScript script({[&](TNVFormDialog& d) {
        shown = true;
        d.close();
    }});
    EXPECT_EQ(page->RunModal(0), ResultSkip);
    // Waits a little so that any window that did appear would have run the script and set shown.
    QTest::qWait(30);
    EXPECT_FALSE(shown);
    EXPECT_EQ(page->Result(), ResultSkip);
}

// The ring holds A, then Many, C and the buttons. Label L is not a tab stop, Off is disabled, and
// Skip is disabled below. Tab walks A → Many → C → ContinueBtn → CancelBtn, and Shift+Tab steps
// back to ContinueBtn.
TEST_F(FormWindow, TabWalksTheRingAndEnterMovesOn) {
    const std::string stream = Tpf0("TForm", "P")
                                   .Child(Tpf0("TNVEdit", "A").Prop("Optional", Tpf0Bool(true)))
                                   .Child(Tpf0("TNVLabel", "L").Prop("Caption", Tpf0Str("Not a stop")))
                                   .Child(Tpf0("TNVEdit", "Off").Prop("Enabled", Tpf0Bool(false)).Prop("Optional", Tpf0Bool(true)))
                                   .Child(Tpf0("TNVEdit", "Many").Prop("Lines", Tpf0Int(3)).Prop("Optional", Tpf0Bool(true)))
                                   .Child(Tpf0("TNVCheckBox", "C").Prop("Caption", Tpf0Str("Box")))
                                   .Stream();
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, stream, u"t");
    // Disabling Skip drops it from the tab ring, so CancelBtn follows ContinueBtn.
    page->SkipButton()->SetEnabled(false);
    std::vector<QString> seen;
    PageScript script({[&](TNVFormDialog& d) {
        // Focus lands only once the window is active. A failing ASSERT here leaves only the
        // lambda, not the test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d, ActiveNetMs));
        // Maps the focused widget back to the name of the item that owns it, giving "?" when no
        // page item has the focus.
        const auto focusName = [&] {
            for (const NVItemPtr& item : page->AllItems())
                if (d.WidgetOf(item.get()) == QApplication::focusWidget()) return QString::fromStdU16String(item->Name());
            return QStringLiteral("?");
        };
        seen.push_back(focusName());  // the first own item that takes the focus
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(focusName());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        seen.push_back(focusName());
        // Enter: on an edit of one line it moves on; on a multi-line edit it breaks the line.
        page->EditByName(u"A")->SetFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        seen.push_back(focusName());
        QTest::keyClicks(QApplication::focusWidget(), "x");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), "y");
        seen.push_back(focusName());
        // On the check box it moves on to Continue; on a button it presses it.
        page->CheckBoxByName(u"C")->SetFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        seen.push_back(focusName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }});
    // The last Return pressed ContinueBtn, which is the only thing that ends this page.
    EXPECT_EQ(page->RunModal(0), ResultContinue);
    const std::vector<QString> expected = {"A", "Many", "C", "ContinueBtn", "CancelBtn", "ContinueBtn", "Many", "Many",
                                           "ContinueBtn"};
    EXPECT_EQ(seen, expected);
    // The Return typed in Many inserted the line break between x and y, and the focus stayed
    // there.
    EXPECT_EQ(page->EditByName(u"Many")->Text(), u"x\ny");
}

// The page has a 1 ms timer, an optional edit and a needed edit. Continue is enabled only while
// every needed edit has text and is valid.
TEST_F(FormWindow, ContinueFollowsTheEditsAndTheTimerTicks) {
    const std::string stream = Tpf0("TForm", "P")
                                   .Prop("Timer", Tpf0Int(1))
                                   .Child(Tpf0("TNVEdit", "Optional").Prop("Optional", Tpf0Bool(true)))
                                   .Child(Tpf0("TNVEdit", "Needed"))
                                   .Stream();
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, stream, u"t");
    int ticks = 0;
    std::vector<std::u16string> changed;
    page->SetHandler([&](TNVForm&, int action, TNVItem* item, IAssistantException*) {
        if (action == ActionChanged && item == nullptr) ++ticks;
        if (action == ActionChanged && item != nullptr) changed.push_back(item->Name());
    });
    PageScript script({[&](TNVFormDialog& d) {
        auto* next = Widget(d, page->ContinueButton());
        EXPECT_FALSE(next->isEnabled());  // the needed edit is empty; the optional one does not matter
        QTest::keyClicks(Widget(d, page->EditByName(u"Needed")), "abc");
        EXPECT_TRUE(next->isEnabled());
        // SetValid(false) disables Continue even though the edit has text. Setting it back to true
        // restores it.
        page->EditByName(u"Needed")->SetValid(false);
        EXPECT_FALSE(next->isEnabled());
        page->EditByName(u"Needed")->SetValid(true);
        // The page stays a while (a 1 ms timer would tick hundreds of times), then until it has
        // ticked twice at least (60 s at most, a net).
        QTest::qWait(300);
        (void)QTest::qWaitFor([&] { return ticks >= 2; }, 60000);
        // The click reports ContinueBtn as a changed item and ends the page.
        QTest::mouseClick(next, Qt::LeftButton);
    }});
    // The timer runs only while the page is shown, all of it inside this clock.
    QElapsedTimer clock;
    // The clock spans the whole of RunModal, so it bounds the time in which the timer could tick.
    clock.start();
    EXPECT_EQ(page->RunModal(0), ResultContinue);
    const qint64 shown = clock.elapsed();
    // A 1 ms timer ticks at its floor of 50 ms.
    EXPECT_GE(ticks, 2);
    // Each tick takes at least MinTimerInterval, which gives the bound. For example, 400 ms shown
    // with a 50 ms floor allows at most 400 / 50 + 1 = 9 ticks.
    EXPECT_LE(ticks, shown / MinTimerInterval + 1);
    // There is one Needed entry per typed character of "abc". The SetValid calls add none, and the
    // click adds ContinueBtn.
    EXPECT_EQ(changed, (std::vector<std::u16string>{u"Needed", u"Needed", u"Needed", u"ContinueBtn"}));
    EXPECT_EQ(page->EditByName(u"Needed")->Text(), u"abc");  // kept without the window
    // Once the window is gone the item has no widget, yet its text is kept on the item.
    EXPECT_EQ(page->EditByName(u"Needed")->Control(), nullptr);
}

// The dialog is built without running it, so its geometry comes from layout alone. SetHandler({})
// leaves no handler to react.
TEST_F(FormWindow, HeadLabelsSitCloseToTheirEdits) {
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, ContactPageObject().Stream(), u"t");
    page->SetHandler({});
    TNVFormDialog d(*page, nullptr);
    const QRect name = d.WidgetOf(page->LabelByName(u"NameLabel"))->geometry();
    const QRect nameEdit = d.WidgetOf(page->EditByName(u"NameEdit"))->geometry();
    const QRect email = d.WidgetOf(page->LabelByName(u"EmailLabel"))->geometry();
    const QRect emailEdit = d.WidgetOf(page->EditByName(u"EmailEdit"))->geometry();
    const QRect mem = d.WidgetOf(page->CheckBoxByName(u"MemCheck"))->geometry();
    EXPECT_EQ(name.top(), 38);
    // Gaps are measured from bottom() + 1 because QRect::bottom() is top + height - 1. For
    // example, a label spanning rows 38 to 51 ends at 52, so its edit's top must be 52 + 4 + 2 =
    // 58.
    EXPECT_EQ(nameEdit.top() - 2 - (name.bottom() + 1), 4);   // after a head label
    EXPECT_EQ(email.top() + 2 - (nameEdit.bottom() + 1 + 2), 8);  // the pair rule (the label moved up 2)
    EXPECT_EQ(emailEdit.top() - 2 - (email.bottom() + 1), 4);
    EXPECT_EQ(mem.top() - (emailEdit.bottom() + 1 + 2), 12);
    // The dialog's height is the last item's end, 32 above it and 33 below it.
    EXPECT_EQ(d.height(), 32 + mem.bottom() + 1 + 33);
    EXPECT_EQ(nameEdit.left(), 23);
    // The left of 23 and the width of d.width() - 46 leave a 23-pixel margin on each side.
    EXPECT_EQ(nameEdit.width(), d.width() - 46);
}

TEST_F(FormWindow, ColoursAsPainted) {
    const std::string stream = Tpf0("TForm", "P").Child(Tpf0("TNVEdit", "E").Prop("Text", Tpf0Str("x"))).Stream();
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, stream, u"t");
    PageScript script({[&](TNVFormDialog& d) {
        const TNVColors colors = NVColors();
        QWidget* next = Widget(d, page->ContinueButton());
        QWidget* cancel = Widget(d, page->CancelButton());
        QWidget* edit = Widget(d, page->EditByName(u"E"));
        // Focus moves to Cancel so that Continue paints in its unfocused state. processEvents lets
        // the focus change arrive first.
        cancel->setFocus();
        QCoreApplication::processEvents();
        QImage unfocused = next->grab().toImage();
        // Normal: white at the top, one step of (2, 1, 2) less every second row, a shadow border.
        EXPECT_EQ(unfocused.pixelColor(5, 1).rgb(), QColor(QColor(255, 255, 255)).rgb());
        // Row 20 is ten steps down. Ten steps of (2, 1, 2) take white to (235, 245, 235).
        EXPECT_EQ(unfocused.pixelColor(5, 20).rgb(), QColor(QColor(255 - 20, 255 - 10, 255 - 20)).rgb());
        EXPECT_EQ(unfocused.pixelColor(0, 10).rgb(), QColor(colors.Shadow).rgb());
        const QImage cancelFocused = cancel->grab().toImage();
        // Focused: the scheme's dotted frame inset by 3, the gradient rising from the bottom.
        EXPECT_EQ(cancelFocused.pixelColor(3, 10).rgb(), QColor(QColor(160, 128, 128)).rgb());
        EXPECT_EQ(cancelFocused.pixelColor(1, cancel->height() - 1).rgb(), QColor(QColor(160, 128, 128)).rgb());
        // Over the ten rows between these two readings the colour falls by (10, 20, 20).
        EXPECT_EQ(cancelFocused.pixelColor(1, cancel->height() - 11).rgb(), QColor(QColor(150, 108, 108)).rgb());
        // The edit's frame: a light tint while unfocused.
        const QImage page1 = d.grab().toImage();
        const TNVRect r = page->EditByName(u"E")->Rect;
        // The edit's item Rect is read in the page's coordinates. Its top-left pixel of the
        // grabbed dialog shows the frame.
        EXPECT_EQ(page1.pixelColor(r.Left, r.Top).rgb(), QColor(colors.Light).rgb());
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(0, 128, 0));
        page->EditByName(u"E")->SetValid(false);
        // Text is green while valid and turns red when invalid. SetColored(false) makes it black
        // whatever the validity.
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(128, 0, 0));
        page->EditByName(u"E")->SetColored(false);
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(0, 0, 0));
        // Disabled: the lighter inner rectangle.
        page->ContinueButton()->SetEnabled(false);
        // Only the control's enabled state changed, so the inner pixel now shows the lighter
        // disabled fill.
        EXPECT_EQ(next->grab().toImage().pixelColor(2, 2).rgb(), QColor(colors.Light).rgb());
        d.close();
    }});
    // The result is not checked here. The test only needs the script to have run once.
    page->RunModal(0);
    EXPECT_EQ(script.Done, 1);
}

// Only an image marked Clickable gets a pointing cursor and reports a click as a changed item.
TEST_F(FormWindow, ClickingAnImageTellsTheHandler) {
    const std::string stream =
        Tpf0("TForm", "P").Child(Tpf0("TNVImage", "Img").Prop("Clickable", Tpf0Bool(true))).Child(Tpf0("TNVImage", "Still")).Stream();
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, stream, u"t");
    std::vector<std::u16string> clicked;
    page->SetHandler([&](TNVForm&, int action, TNVItem* item, IAssistantException*) {
        if (action == ActionChanged && item != nullptr) clicked.push_back(item->Name());
    });
    PageScript script({[&](TNVFormDialog& d) {
        QWidget* img = d.WidgetOf(page->ImageByName(u"Img"));
        EXPECT_EQ(img->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(d.WidgetOf(page->ImageByName(u"Still"))->cursor().shape(), Qt::ArrowCursor);
        // Clicks on Img and on Still, then a press on Img released far outside it. Only the first
        // one counts.
        QTest::mouseClick(img, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(d.WidgetOf(page->ImageByName(u"Still")), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mousePress(img, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(img, Qt::LeftButton, {}, QPoint(500, 500));  // let go elsewhere: no click
        // Skip ends the page and is itself reported, which gives the second entry.
        QTest::mouseClick(d.WidgetOf(page->SkipButton()), Qt::LeftButton);
    }});
    EXPECT_EQ(page->RunModal(0), ResultSkip);
    EXPECT_EQ(clicked, (std::vector<std::u16string>{u"Img", u"SkipBtn"}));
}

TEST_F(FormWindow, ContactValuesSurviveASecondRun) {
    PrivateKeyStore store;
    auto exception = std::make_shared<FakeException>();
    {
        PageScript first({[&](TNVFormDialog& d) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d, ActiveNetMs));
            // The name and address are typed into the two edits. Each Return then moves on, as in
            // the Tab test, until Continue is pressed.
            QTest::keyClicks(QApplication::focusWidget(), "Jane Doe");  // the active control: NameEdit
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClicks(QApplication::focusWidget(), "jane@example.org");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // on to the check box
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // on to Continue
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // pressed
        }});
        NVAssistantPtr a1 = TNVAssistant::Create(u"Bug report", {ContactPageObject().Stream()}, exception);
        ASSERT_EQ(a1->RunModal(0), ResultContinue);
        // The sender is the name followed by the address in angle brackets.
        EXPECT_EQ(exception->Sender, u"Jane Doe <jane@example.org>");
    }
    // The assistant is declared before the script so the lambda can reach it. It is assigned
    // before RunModal calls the script.
    NVAssistantPtr a;
    QString name, email;
    bool continueFocused = false;
    PageScript second({[&](TNVFormDialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d, ActiveNetMs));
        name = Widget<QLineEdit>(d, a->Page(0)->EditByName(u"NameEdit"))->text();
        email = Widget<QLineEdit>(d, a->Page(0)->EditByName(u"EmailEdit"))->text();
        // With both fields already filled, the first focus lands on Continue, and Space presses
        // it.
        continueFocused = QApplication::focusWidget() == d.WidgetOf(a->Page(0)->ContinueButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }});
    a = TNVAssistant::Create(u"Bug report", {ContactPageObject().Stream()}, exception);
    ASSERT_EQ(a->RunModal(0), ResultContinue);  // the second run, in a new assistant
    EXPECT_EQ(name, QStringLiteral("Jane Doe"));
    EXPECT_EQ(email, QStringLiteral("jane@example.org"));
    EXPECT_TRUE(continueFocused);
}

// Reports are kept in a global because RecordReport is given as a plain function pointer and
// cannot capture.
struct TSeenReports {
    int Count = 0;
    THookReport Last;
    std::string What;
} seenReports;

bool RecordReport(const THookReport& r) {
    ++seenReports.Count;
    seenReports.Last = r;
    // What stays empty when a report carries no object.
    seenReports.What = r.Object != nullptr ? static_cast<const std::exception*>(r.Object)->what() : "";
    return true;
}

// The handler throws on every Changed action, and the Continue click raises one.
TEST_F(FormWindow, HandlerExceptionsAreReportedElseBecomeAMessage) {
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    page->SetHandler([](TNVForm&, int action, TNVItem*, IAssistantException*) {
        if (action == ActionChanged) throw std::runtime_error("broken handler");
    });
    // Without the crash reporter's hooks: a message.
    {
        PageScript script({[&](TNVFormDialog& d) { QTest::mouseClick(d.WidgetOf(page->ContinueButton()), Qt::LeftButton); }});
        EXPECT_EQ(page->RunModal(0), ResultContinue);
        // Without interceptors the exception's text becomes one message, and the page still ends
        // with Continue.
        EXPECT_EQ(Boxes, (std::vector<WideString>{u"broken handler"}));
    }

    // With them: a report as from any event handler, the page going on; no message.
    Boxes.clear();
    // Reports go to RecordReport while the interceptors are installed.
    SetHookReportProc(&RecordReport);
    ASSERT_TRUE(InstallInterceptors());
    PageScript again({[&](TNVFormDialog& d) { QTest::mouseClick(d.WidgetOf(page->ContinueButton()), Qt::LeftButton); }});
    const int result = page->RunModal(0);
    // Both hooks are restored before any assertion, so a failing ASSERT cannot leave them
    // installed for later tests.
    RemoveInterceptors();
    SetHookReportProc(&PipelineHookReport);
    EXPECT_EQ(result, ResultContinue);
    EXPECT_TRUE(Boxes.empty());
    // One click gives exactly one report.
    ASSERT_EQ(seenReports.Count, 1);
    EXPECT_EQ(seenReports.Last.Source, srcAppHandleException);
    EXPECT_TRUE(seenReports.Last.CanContinue);
    EXPECT_EQ(seenReports.What, "broken handler");
    ASSERT_NE(seenReports.Last.Type, nullptr);
    EXPECT_EQ(*seenReports.Last.Type, typeid(std::runtime_error));
}

// While the pages run, their owner is disabled, and it is enabled again once RunModal returns.
TEST_F(FormWindow, TheOwnerIsDisabledWhileThePagesRun) {
    QWidget owner;
    owner.show();
    bool ownerEnabled = true;
    PageScript script({[&](TNVFormDialog& d) {
                           ownerEnabled = owner.isEnabled();
                           d.close();
                       }});
    // The assistant has one page with an empty stream. Closing it yields ResultCancel.
    NVAssistantPtr a = TNVAssistant::Create(u"t", {""}, nullptr);
    EXPECT_EQ(a->RunModal(reinterpret_cast<TNVWindowHandle>(&owner)), ResultCancel);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(FormWindow, PagesRunOffTheGuiThreadAreSkippedUnshown) {
    // An action of the crash UI helper's box comes back on another thread: no widget may be made
    // there, nor the owner touched.
    InstallAssistantWindows();  // the real message box, not the recording one
    QWidget owner;
    owner.show();
    int shown = 0;
    PageScript script({[&](TNVFormDialog& d) {
        ++shown;
        d.close();
    }});
    NVAssistantPtr a = TNVAssistant::Create(u"t", {"", ""}, nullptr);
    int result = -1;
    // RunModal and the message box are both called from a thread other than the GUI thread.
    std::thread([&] {
        result = a->RunModal(reinterpret_cast<TNVWindowHandle>(&owner));
        NVWindowHooks().MessageBox(u"velExcept", u"not shown");
    }).join();
    // Every page is skipped without being shown, yet the assistant as a whole returns
    // ResultContinue.
    EXPECT_EQ(result, ResultContinue);
    EXPECT_EQ(a->Page(0)->Result(), ResultSkip);
    EXPECT_EQ(a->Page(1)->Result(), ResultSkip);
    EXPECT_EQ(shown, 0);
    // The owner was never disabled, because no page ran on the GUI thread.
    EXPECT_TRUE(owner.isEnabled());
}

} // namespace
} // namespace txdv::vel
