// Assistants found through the settings: the settings' loader builds the pages, the exception
// object's sender is set by the contact page, and what was typed is remembered and put back.
#include <gtest/gtest.h>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/capture/settings_test_support.h"
#include "crashreport/capture/report/exception.h"
#include "crashreport/delivery/assistant/nv_settings_assistant.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// A settings object standing for the exception object an assistant is made for.
class TExceptionSettings final : public TIVESettings {
public:
    explicit TExceptionSettings(std::uintptr_t module) : TIVESettings(module, true) {}

protected:
    // Returning itself makes this settings object the exception object that the assistant's pages
    // work with.
    IVESettings* AssistantException() override { return this; }
};

class SettingsAssistants : public SettingsFixture {
protected:
    // InstallSettingsAssistants runs after the base setup, so the settings loaded in each test can
    // find these assistants.
    void SetUp() override {
        SettingsFixture::SetUp();
        InstallSettingsAssistants();
    }
    PrivateKeyStore Store;
};

TEST_F(SettingsAssistants, TheSettingsFindOurAssistants) {
    ScriptedWindows windows;
    const std::uintptr_t m =
        Modules.Add(TStreamBuilder().Ansi("Assistant1", "SendAssistant|Send the report|ContactForm|MessageForm").End());
    Modules.Main = Modules.Own = m;
    const auto s = Load(m);
    // The name is matched regardless of case.
    TIntf<INVAssistant> found = s->FindAssistant(u"sendassistant");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found.As<INVAssistant>());
    NVAssistantPtr assistant = NVAssistantOf(found.get());
    ASSERT_TRUE(assistant);
    EXPECT_EQ(assistant->Title(), u"Send the report");
    EXPECT_EQ(found->PageCount(), 2);
    EXPECT_EQ(found->ItemCount(0), 3);  // a module of memory carries no pages: only the buttons
    EXPECT_EQ(found->ItemKind(0, 0), TAssistantItemKind::Other);
    EXPECT_EQ(found->ItemName(0, 2), u"CancelBtn");
    // An out-of-range page has no items, and an out-of-range item reads as Other.
    EXPECT_EQ(found->ItemCount(5), 0);
    EXPECT_EQ(found->ItemKind(0, 9), TAssistantItemKind::Other);
    EXPECT_EQ(NVAssistantOf(nullptr), nullptr);
}

TEST_F(SettingsAssistants, TheContactPageSetsTheExceptionsSenderAndInputIsRemembered) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().End());
    Modules.Main = Modules.Own = m;
    const auto exception = MakeIntf<TExceptionSettings>(m);
    // Pages from this program's own resources.
    TIntf<INVAssistant> first = LoadSettingsAssistant(0, u"Bug report", {u"ContactForm", u"MessageForm"}, exception.get());
    NVAssistantPtr a = NVAssistantOf(first.get());
    ASSERT_TRUE(a);
    // Before any run, Continue is already off on the contact page because its address is empty.
    EXPECT_FALSE(first->ContinueEnabled(0));  // no address yet
    {
        ScriptedWindows windows([](TNVForm& form, TNVWindowHandle) {
            return SimulatedRun(form, [](TNVForm& f) {
                // One callback serves both pages: a page with EmailEdit is the contact page, and
                // any other page is the message page. MemCheck is cleared, so nothing is
                // remembered through the key store.
                if (TNVEdit* e = f.EditByName(u"EmailEdit")) {
                    f.EditByName(u"NameEdit")->SetText(u"Jane Doe");
                    e->SetText(u"jane@example.org");
                    f.CheckBoxByName(u"MemCheck")->SetChecked(false);
                } else {
                    f.EditByName(u"StepsEdit")->SetText(u"Compress all, then it stopped.");
                }
                return ResultContinue;
            });
        });
        ASSERT_EQ(a->RunModal(0), ResultContinue);
    }
    EXPECT_EQ(exception->GetMailFrom(), u"Jane Doe <jane@example.org>");
    EXPECT_EQ(first->PageResult(0), ResultContinue);
    // Page 1's item 4 is its second item after the three buttons, StepsEdit.
    EXPECT_EQ(first->EditText(1, 4), u"Compress all, then it stopped.");

    // RememberFormInput copies what was typed from the first assistant. RestoreFormInput then
    // writes it into the second assistant, which must already be loaded, and this works even
    // though MemCheck was cleared.
    exception->RememberFormInput(first.get());
    TIntf<INVAssistant> second = LoadSettingsAssistant(0, u"Bug report", {u"ContactForm", u"MessageForm"}, exception.get());
    exception->RestoreFormInput(second.get());
    NVAssistantPtr b = NVAssistantOf(second.get());
    EXPECT_EQ(b->Page(0)->EditByName(u"NameEdit")->Text(), u"Jane Doe");
    EXPECT_TRUE(b->Page(0)->EditByName(u"EmailEdit")->Valid());
    // The cleared MemCheck is restored as it was left.
    EXPECT_FALSE(b->Page(0)->CheckBoxByName(u"MemCheck")->Checked());
    EXPECT_EQ(b->Page(0)->ActiveControl(), ContinueBtnName);  // everything was found and Continue works
    EXPECT_EQ(b->Page(1)->EditByName(u"StepsEdit")->Text(), u"Compress all, then it stopped.");
}

TEST_F(SettingsAssistants, TheExceptionObjectCanBringItsScreenshot) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().End());
    Modules.Main = Modules.Own = m;
    const auto exception = MakeIntf<TExceptionSettings>(m);
    // Without the exception object's factory the pages see no screenshot and cannot send one.
    NVExceptionPtr plain = SettingsAssistantException(exception.get());
    EXPECT_EQ(plain->ScreenShot(), nullptr);
    plain->SetAppendScreenShot(true);
    EXPECT_FALSE(plain->AppendScreenShot());
    EXPECT_EQ(SettingsAssistantException(nullptr), nullptr);

    // made is static so the captureless factory lambda can return it. The factory and made are
    // reset at the end, so later tests start without them.
    static std::shared_ptr<FakeException> made;
    made = std::make_shared<FakeException>();
    made->Shot = CreateNVBitmap(8, 8);
    SetAssistantExceptionFactory([](IVESettings*) -> NVExceptionPtr { return made; });
    TIntf<INVAssistant> found = LoadSettingsAssistant(0, u"t", {u"ScrShotForm"}, exception.get());
    EXPECT_EQ(NVAssistantOf(found.get())->Page(0)->ImageByName(u"ScrShotImg")->Bitmap(), made->Shot);
    SetAssistantExceptionFactory(nullptr);
    made.reset();
}

TEST_F(SettingsAssistants, TheExceptionObjectItselfGivesSenderScreenshotAndAppendFlag) {
    // MailFrom in the module's settings is what the exception reports until the pages set a
    // sender.
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Ansi("MailFrom", "module@example.org").End());
    Modules.Main = Modules.Own = m;
    static NVBitmapPtr shot;
    shot = CreateNVBitmap(8, 8);
    // The screen capture is taken through ExceptionSeam; shot is static so the captureless lambda
    // can return it.
    ExceptionSeam().CaptureScreen = [](bool) { return shot; };
    const auto exception = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(Load(m)), TExceptionParams{});
    exception->SetCreateScreenshot(true);

    // The pages' view writes through to the exception itself: the sender, the screenshot it
    // captured and the append flag.
    NVExceptionPtr pages = SettingsAssistantException(static_cast<IVEException*>(exception.get()));
    EXPECT_EQ(pages->MailFrom(), u"module@example.org");
    pages->SetMailFrom(u"Jane <jane@example.org>");
    EXPECT_EQ(exception->GetMailFrom(), u"Jane <jane@example.org>") << "the exception's own value";
    EXPECT_EQ(pages->ScreenShot(), shot);
    pages->SetAppendScreenShot(true);
    EXPECT_TRUE(exception->AppendScreenshot());
    // The screenshot page of an assistant built for the exception shows the exception's picture.
    TIntf<INVAssistant> found = LoadSettingsAssistant(0, u"t", {u"ScrShotForm"}, static_cast<IVEException*>(exception.get()));
    EXPECT_EQ(NVAssistantOf(found.get())->Page(0)->ImageByName(u"ScrShotImg")->Bitmap(), shot);
    // Clearing the seam and shot keeps the fake capture out of later tests.
    ExceptionSeam() = {};
    shot.reset();
}

} // namespace
} // namespace txdv::vel
