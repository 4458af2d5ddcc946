// What the box, the console and the error page read of real settings objects: a module's settings
// stream, and an object that fills the exception's text variables as the exception object does.
#include <gtest/gtest.h>

#include "crashreport/capture/settings_test_support.h"
#include "crashreport/delivery/box/exception_box_settings.h"
#include "crashreport/foundation/process/except_history.h"
#include "crashreport/foundation/text/textvars.h"

using namespace txdv::vel;
using namespace txdv::vel::testkit;

namespace {

// A settings object that answers for its exception's texts, as the exception object does.
class TExceptionSettings final : public TIVESettings {
public:
    TExceptionSettings(std::uintptr_t module, WideString message) : TIVESettings(module, true), Message(std::move(message)) {}
    WideString Message;

protected:
    // Supplies the values for %exceptClass% and %exceptMsg% when a text is expanded: a fixed class
    // and fixed details, with the message taken from Message.
    void ExceptionTextVars(WideString& exceptClass, WideString& exceptMsg, WideString& errorDetails) override {
        exceptClass = u"std::runtime_error";
        exceptMsg = Message;
        errorDetails = u"details";
    }
};

// Each test's settings texts expand their %name% variables through the ExpandTextVars hook, which
// is set after the base fixture's SetUp has run.
class ExceptionBoxSettings : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        SettingsHooks().ExpandTextVars = &ExpandTextVars;
    }
};

// Three sentences, long enough that BreakMessageSentences puts each on its own line.
const WideString kMessage = u"Texture grass_01 is broken. Its data runs past the end. Nothing was saved.";

} // namespace

TEST_F(ExceptionBoxSettings, BoxSnapshotFromASettingsStream) {
    // A negative AutoDelay is read back unchanged, and an AutoClose of 1 makes the close countdown
    // due.
    const std::uintptr_t module = Modules.Add(TStreamBuilder()
                                                  .Bool("Enabled", true)
                                                  .Wide("ExceptMsg", u"Sorry: %exceptMsg%%LF%(%exceptClass%)")
                                                  .Wide("TitleBar", u"Vostrane crashed")
                                                  .Bool("SaveBtnVis", true)
                                                  .Bool("RestartBtnVis", false)
                                                  .Int("AutoDelay", -3)
                                                  .Int("AutoClose", 1)
                                                  .Bool("UglyBtns", true)
                                                  .End());
    Modules.Main = module;
    auto settings = MakeIntf<TExceptionSettings>(module, kMessage);
    // The first flag is IsFreeze, which is off here; the module is passed with the texts so their
    // variables expand against its settings.
    TBoxExceptionTexts texts{false, true, u"std::runtime_error", kMessage, u"details", module};
    const TBoxSettings b = ReadBoxSettings(*settings, texts);
    EXPECT_EQ(b.Title, u"Vostrane crashed");
    // The exception message's sentences break onto lines inside the full message too.
    EXPECT_EQ(b.FullMessage, u"Sorry: Texture grass_01 is broken.\r\nIts data runs past the end.\r\nNothing was saved.\r\n"
                             u"(std::runtime_error)");
    EXPECT_EQ(b.SmallMessage, u"Texture grass_01 is broken.\r\nIts data runs past the end.\r\nNothing was saved.");
    EXPECT_EQ(b.ExceptMessage, kMessage);
    // Button order is send, save, print, show, continue, restart, close. Print is hidden without
    // any setting, and restart is hidden by the stream.
    EXPECT_EQ(b.Visible, (std::array<bool, BoxButtonCount>{true, true, false, true, true, false, true}));
    EXPECT_EQ(b.Texts[bbShow], u"show bug report");
    EXPECT_EQ(b.OkText, u"&OK");
    EXPECT_EQ(b.AutoDelay, -3);
    EXPECT_TRUE(b.AutoCloseDue);
    EXPECT_FALSE(b.AutoRestartDue);
    EXPECT_TRUE(b.UglyBtns);
    // The stream names no picture, so none is read; the small box's caption still gets a text.
    EXPECT_TRUE(b.Picture.empty());
    EXPECT_FALSE(b.SmallCaption.empty());

    // The box's writes land in the settings.
    WriteFocusedBtn(*settings, bbClose);
    WriteShowButtonHidden(*settings);
    WriteReshowSettings(*settings);
    EXPECT_EQ(settings->GetFocusedBtn(), bbClose);
    EXPECT_FALSE(settings->GetShowBtnVis());
    EXPECT_TRUE(settings->GetAutoShowBugRep());
    EXPECT_EQ(settings->GetAutoClose(), 0);
    EXPECT_FALSE(AutoActionDue(settings->GetAutoClose()));
}

TEST_F(ExceptionBoxSettings, FreezeMessagesAndThePage) {
    // Only FrozenMsg is set, so a freeze uses it for both the full and the small message.
    const std::uintptr_t module = Modules.Add(TStreamBuilder().Bool("Enabled", true).Wide("FrozenMsg", u"Frozen in %exceptClass%.").End());
    Modules.Main = module;
    auto settings = MakeIntf<TExceptionSettings>(module, u"The application seems to be frozen.");
    TBoxExceptionTexts texts{true, true, u"EFrozen", u"The application seems to be frozen.", u"", module};
    const TBoxSettings b = ReadBoxSettings(*settings, texts);
    EXPECT_EQ(b.FullMessage, u"Frozen in EFrozen.");
    EXPECT_EQ(b.SmallMessage, u"Frozen in EFrozen.");
    EXPECT_TRUE(b.IsFreeze);
    // The console takes the frozen message only while IsFreeze is set. Otherwise ExceptMsg
    // applies, which this stream leaves at its default text.
    EXPECT_EQ(ReadConsoleMessage(*settings, texts), u"Frozen in EFrozen.");
    texts.IsFreeze = false;
    EXPECT_EQ(ReadConsoleMessage(*settings, texts), u"An error occurred in the application.");

    // The page settings come from the module alone: the default continue text, a visible show
    // button and no automatic report.
    const THtmlPageSettings page = ReadHtmlPageSettings(*settings, module);
    EXPECT_EQ(page.ContinueBtnTxt, u"continue application");
    EXPECT_TRUE(page.ShowBtnVis);
    EXPECT_FALSE(page.AutoShowBugRep);
    EXPECT_EQ(page.Module, module);
}
