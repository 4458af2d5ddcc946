// Assistants without windows: pages in order, the results, skipping, names, handlers, and pages
// from the program's resources.
#include <gtest/gtest.h>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Each case lists what pages 1 to 3 return in turn. A Cancel ends the run with Cancel and no later
// page is shown. A Skip counts as done and the run goes on.
TEST(NVAssistant, PagesRunInOrderAndCancelEndsIt) {
    struct Case {
        std::vector<int> PageResults;
        int Result;
        int PagesRun;
    } cases[] = {
        {{ResultContinue, ResultContinue, ResultContinue}, ResultContinue, 3},
        {{ResultContinue, ResultSkip, ResultContinue}, ResultContinue, 3},  // a skipped page counts as done
        {{ResultContinue, ResultCancel, ResultContinue}, ResultCancel, 2},
        {{ResultCancel, ResultContinue, ResultContinue}, ResultCancel, 1},
    };
    for (const Case& c : cases) {
        std::vector<int> run;
        // PageNumber is 1-based, hence the minus one when picking the scripted result.
        ScriptedWindows windows([&](TNVForm& form, TNVWindowHandle) {
            run.push_back(form.PageNumber());
            return c.PageResults[static_cast<std::size_t>(form.PageNumber() - 1)];
        });
        // Three pages from empty streams and no exception object.
        NVAssistantPtr a = TNVAssistant::Create(u"Report", {"", "", ""}, nullptr);
        EXPECT_EQ(a->RunModal(0), c.Result);
        EXPECT_EQ(a->Result(), c.Result);
        EXPECT_EQ(static_cast<int>(run.size()), c.PagesRun);
        // Only the pages that ran are checked, each against the result its window returned.
        for (int i = 0; i < c.PagesRun; ++i) EXPECT_EQ(a->Page(i)->Result(), c.PageResults[static_cast<std::size_t>(i)]);
    }
    // Without windows nothing can be shown: cancelled.
    NVAssistantPtr a = TNVAssistant::Create(u"Report", {""}, nullptr);
    // No ScriptedWindows exists at this point, so the page cannot be shown and the run reports
    // Cancel.
    EXPECT_EQ(a->RunModal(0), ResultCancel);
}

// The handler is registered under a name that the first page's stream binds through OnAction. It
// marks the page skipped when told the page is showing, so only the second page reaches the
// window.
TEST(NVAssistant, ActionsReachPageThenAssistantAndSkipEndsTheRun) {
    std::vector<std::string> heard;
    RegisterAssistantHandler(u"", u"SkipOnShow", [&](TNVForm& form, int action, TNVItem*, IAssistantException*) {
        heard.push_back("page" + std::to_string(form.PageNumber()) + ":" + std::to_string(action));
        if (action == ActionShowing) form.SetSkip();
    });
    int windowRuns = 0;
    ScriptedWindows windows([&](TNVForm& form, TNVWindowHandle) {
        return SimulatedRun(form, [&](TNVForm&) {
            ++windowRuns;
            return ResultContinue;
        });
    });
    const std::string skipping = Tpf0("TForm", "First").Prop("OnAction", Tpf0Ident("SkipOnShow")).Stream();
    NVAssistantPtr a = TNVAssistant::Create(u"Report", {skipping, ""}, nullptr);
    a->SetHandler([&](TNVForm& form, int action, TNVItem*, IAssistantException*) {
        heard.push_back("assistant" + std::to_string(form.PageNumber()) + ":" + std::to_string(action));
    });
    EXPECT_EQ(a->RunModal(0), ResultContinue);
    EXPECT_EQ(a->Page(0)->Result(), ResultSkip);
    EXPECT_EQ(windowRuns, 1);  // only the second page was shown
    // For page 1, its own handler hears two actions before the assistant's handler hears the
    // second one. Page 2 has no OnAction and is heard only by the assistant's handler, once for
    // the same action and then once for the next.
    const std::vector<std::string> expected = {"page1:0", "page1:1", "assistant1:1", "assistant2:1", "assistant2:2"};
    EXPECT_EQ(heard, expected);
    // Once set, a page stays skipped and never reaches the window.
    EXPECT_EQ(a->Page(0)->RunModal(0), ResultSkip);
    // The registration outlives this test unless it is removed here.
    UnregisterAssistantHandler(u"", u"SkipOnShow");
}

// The handler's exception is caught inside RaiseAction. Its message is reported exactly once
// through the windows' Errors.
TEST(NVAssistant, HandlerExceptionsAreToldNotPassedOn) {
    ScriptedWindows windows;
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, "", u"t");
    page->SetHandler([](TNVForm&, int, TNVItem*, IAssistantException*) { throw std::runtime_error("handler broke"); });
    EXPECT_NO_THROW(page->RaiseAction(ActionChanged, nullptr));
    ASSERT_EQ(windows.Errors.size(), 1u);
    EXPECT_EQ(windows.Errors[0], "handler broke");
}

// PageByName ignores case and returns the last page that matches. Page() takes a 0-based index and
// gives null outside 0..PageCount-1. PageNumber counts from 1, and SetTitle reaches every page.
TEST(NVAssistant, NamesTitlesAndLookups) {
    const std::string a = Tpf0("TForm", "Contact").Stream();
    const std::string b = Tpf0("TForm", "CONTACT").Prop("Message", Tpf0Str("second")).Stream();
    NVAssistantPtr assistant = TNVAssistant::Create(u"Title", {a, b, ""}, nullptr);
    EXPECT_EQ(assistant->PageCount(), 3);
    EXPECT_EQ(assistant->PageByName(u"contact"), assistant->Page(1));  // the last match
    EXPECT_EQ(assistant->PageByName(u"nothing"), nullptr);
    EXPECT_EQ(assistant->Page(3), nullptr);
    EXPECT_EQ(assistant->Page(-1), nullptr);
    EXPECT_EQ(assistant->Page(2)->PageNumber(), 3);
    EXPECT_EQ(assistant->Page(2)->PageCount(), 3);
    assistant->SetTitle(u"New");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(assistant->Page(i)->Title(), u"New");
    TNVForm& page = *assistant->Page(0);
    // Every page holds its three buttons as items 0 to 2, so on a page with no items of its own
    // index 3 is already out of range.
    EXPECT_EQ(page.Item(3), nullptr);
    EXPECT_EQ(page.ButtonByName(u"SkipBtn"), page.SkipButton());
    // The ByName lookups also check the kind: a button's name finds nothing among edits.
    EXPECT_EQ(page.EditByName(u"SkipBtn"), nullptr);  // the name, but not an edit
}

// A page's resource name is "TVE" followed by the page name in capitals. A missing resource still
// gives a page, holding only its three buttons and no message, and every page takes the
// assistant's title.
TEST(NVAssistant, PagesComeFromTheProgramsResources) {
    ScriptedWindows windows;
    EXPECT_EQ(AssistantResourceName(u"ContactForm"), u"TVECONTACTFORM");
    NVAssistantPtr a = LoadAssistantFromResources(0, u"Bug report", {u"ContactForm", u"scrShotForm", u"Missing", u"MessageForm"}, nullptr);
    ASSERT_EQ(a->PageCount(), 4);
    EXPECT_EQ(a->Page(0)->Name(), u"ContactForm");
    EXPECT_NE(a->Page(0)->EditByName(u"EmailEdit"), nullptr);
    EXPECT_NE(a->Page(1)->ImageByName(u"ScrShotImg"), nullptr);
    EXPECT_EQ(a->Page(2)->ItemCount(), 3);  // no resource: only the buttons
    EXPECT_EQ(a->Page(2)->Message(), u"");
    EXPECT_EQ(a->Page(3)->CancelButton()->Caption(), u"Don't send");
    EXPECT_EQ(a->Page(3)->Title(), u"Bug report");
    // Loading, even with one resource missing, put nothing into the windows' Boxes.
    EXPECT_TRUE(windows.Boxes.empty());
}

} // namespace
} // namespace txdv::vel
