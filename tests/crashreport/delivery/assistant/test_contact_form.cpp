// The contact page's handler on the INI key store, and the e-mail address check.
#include <gtest/gtest.h>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/contact_form.h"
#include "crashreport/foundation/text/registry.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Each case pairs a text with whether IsValidEmailAddress must accept it. The rejected ones cover
// a second "@", a "." next to the "@" or at either end, blanks, tabs, line breaks, no "." after
// the "@", an empty local part or domain, and a non-ASCII letter.
TEST(ContactForm, EmailAddresses) {
    struct Case {
        const char16_t* Text;
        bool Valid;
    } cases[] = {
        {u"jane.doe@example.org", true},
        {u"j'o+e_1-2@mail.example.co.uk", true},
        {u"x@y.z", true},
        {u"Jane99@Example9.org", true},
        {u"", false},
        {u"a@b@example.org", false},       // two "@"
        {u"@example.org", false},          // begins with "@"
        {u"jane@.example.org", false},     // "." right after the "@"
        {u"jane@example.org.", false},     // ends in "."
        {u".jane@example.org", false},     // begins with "."
        {u"jane doe@example.org", false},  // a blank inside
        {u" jane@example.org", false},     // not trimmed
        {u"jane@example.org\r\n", false},
        {u"jane@example.org\r\nBcc: x@y.z", false},
        {u"jane@example", false},          // no "." after the "@"
        {u"jane.doe@", false},
        {u"j\u00fcrgen@example.org", false},  // only ASCII letters
        {u"jane@exa\tmple.org", false},
        {u"@", false},
        {u"a@.", false},
    };
    // The text is converted to UTF-8 so a failing case names its address in the gtest message.
    for (const Case& c : cases) EXPECT_EQ(IsValidEmailAddress(c.Text), c.Valid) << WideToUtf8(c.Text);
}

// Each test gets its own Store, whose file the tests read raw to see what the contact page wrote.
// It also gets a FakeException that records the sender the page sets and how often it was set.
class ContactPage : public ::testing::Test {
protected:
    // One run of the contact page: the user's input, then the way it was left.
    int RunOnce(const std::function<void(TNVForm&)>& user, int leave) {
        // The callback receives each page the assistant shows. SimulatedRun applies user's input,
        // if there is any, and leaves the page with the result leave, so one RunOnce scripts a
        // whole run.
        ScriptedWindows windows([&](TNVForm& form, TNVWindowHandle) {
            return SimulatedRun(form, [&](TNVForm& f) {
                if (user) user(f);
                return leave;
            });
        });
        // A new assistant with only the contact page, tied to Exception, which may be null. It is
        // kept in Assistant so Page() still reaches the page after RunModal has returned.
        Assistant = TNVAssistant::Create(u"Bug report", {ContactPageObject().Stream()}, Exception);
        return Assistant->RunModal(0);
    }
    // Only valid after RunOnce has created Assistant.
    TNVForm& Page() const { return *Assistant->Page(0); }
    // Reads back a value the page remembered under ContactFormKey for the current user. A
    // forgotten value reads as an empty string.
    WideString Remembered(const char16_t* value) const {
        return RegReadString(TRegRoot::CurrentUser, ContactFormKey, value);
    }
    // The text goes through the edit itself, so the page re-checks validity and Continue as it
    // would for typing. The name must exist, because EditByName's result is dereferenced.
    static void Type(TNVForm& form, const char16_t* name, const WideString& text) { form.EditByName(name)->SetText(text); }

    PrivateKeyStore Store;
    std::shared_ptr<FakeException> Exception = std::make_shared<FakeException>();
    NVAssistantPtr Assistant;
};

TEST_F(ContactPage, ValuesSurviveASecondRunAndTheAddressBecomesTheSender) {
    ASSERT_EQ(RunOnce(
                  [](TNVForm& f) {
                      // Continue starts disabled because the address edit is required and empty.
                      EXPECT_FALSE(f.ContinueButton()->ControlEnabled());  // the address is needed
                      Type(f, u"NameEdit", u"Jane Doe");
                      // "jane@example" has no "." after the "@", so the edit turns invalid and
                      // Continue stays off even though the edit has text.
                      Type(f, u"EmailEdit", u"jane@example");
                      EXPECT_FALSE(f.EditByName(u"EmailEdit")->Valid());
                      EXPECT_FALSE(f.ContinueButton()->ControlEnabled());
                      Type(f, u"EmailEdit", u"jane@example.org");
                      EXPECT_TRUE(f.ContinueButton()->ControlEnabled());
                  },
                  ResultContinue),
              ResultContinue);
    // MemCheck is left as the page starts it, so Continue both sets the sender as "Name <address>"
    // and remembers both values.
    EXPECT_EQ(Exception->Sender, u"Jane Doe <jane@example.org>");
    EXPECT_EQ(Remembered(u"RememberName"), u"Jane Doe");
    EXPECT_EQ(Remembered(u"RememberEmail"), u"jane@example.org");

    // The next run, in a new assistant, starts with them, ready to go on.
    *Exception = FakeException();
    // A fresh assistant on the same store starts with the remembered values. The address is
    // already valid, MemCheck is checked, and the active control is Continue because nothing is
    // missing.
    ASSERT_EQ(RunOnce(
                  [](TNVForm& f) {
                      EXPECT_EQ(f.EditByName(u"NameEdit")->Text(), u"Jane Doe");
                      EXPECT_EQ(f.EditByName(u"EmailEdit")->Text(), u"jane@example.org");
                      EXPECT_TRUE(f.EditByName(u"EmailEdit")->Valid());
                      EXPECT_TRUE(f.CheckBoxByName(u"MemCheck")->Checked());
                      EXPECT_EQ(f.ActiveControl(), ContinueBtnName);
                  },
                  ResultContinue),
              ResultContinue);
    EXPECT_EQ(Exception->Sender, u"Jane Doe <jane@example.org>");
}

// With MemCheck cleared, Continue forgets both values. The raw file check proves that the old name
// is gone from the store and does not merely read as empty.
TEST_F(ContactPage, MemCheckOffForgetsBoth) {
    RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberName", u"Old");
    RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberEmail", u"old@example.org");
    RunOnce([](TNVForm& f) { f.CheckBoxByName(u"MemCheck")->SetChecked(false); }, ResultContinue);
    EXPECT_EQ(Remembered(u"RememberName"), u"");
    EXPECT_EQ(Remembered(u"RememberEmail"), u"");
    EXPECT_EQ(ReadFile(Store.File()).find("Old"), std::string::npos);
    // The old values were put into the page at its start, so they still form the sender of this
    // report.
    EXPECT_EQ(Exception->Sender, u"Old <old@example.org>");  // the sender is still set for this report
}

// Leaving by Skip or by Cancel, even after typing and clearing MemCheck, must leave the store file
// byte for byte as before and set no sender. The same Exception object serves both runs, so
// SenderSets must stay 0 across both.
TEST_F(ContactPage, SkipAndCancelTouchNothing) {
    RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberName", u"Kept");
    RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberEmail", u"kept@example.org");
    const std::string before = ReadFile(Store.File());
    for (int leave : {ResultSkip, ResultCancel}) {
        RunOnce(
            [](TNVForm& f) {
                Type(f, u"NameEdit", u"Other");
                Type(f, u"EmailEdit", u"other@example.org");
                f.CheckBoxByName(u"MemCheck")->SetChecked(false);
            },
            leave);
        EXPECT_EQ(ReadFile(Store.File()), before) << leave;
        EXPECT_EQ(Exception->SenderSets, 0) << leave;
    }
}

// With the address edit made optional, Continue works with any text, but only a valid address
// becomes the sender. Line breaks are dropped from the name, as in the third case, and an empty
// name gives the bare address.
TEST_F(ContactPage, OnlyAValidAddressBecomesTheSender) {
    struct Case {
        const char16_t* Name;
        const char16_t* Email;
        const char16_t* Sender;  // null: none set
    } cases[] = {
        {u"Jane", u"", nullptr},                                            // a name without address
        {u"", u"jane@example.org", u"jane@example.org"},                   // an address alone
        {u"Jane\r\nBcc: all@example.org", u"jane@example.org", u"JaneBcc: all@example.org <jane@example.org>"},
        {u"Jane", u"jane@example.org\r\nRCPT TO:<x@y.z>", nullptr},         // lines in the address
        {u"Jane", u"not an address", nullptr},
    };
    // Each case starts from a fresh FakeException, so SenderSets counts only that case's run.
    for (const Case& c : cases) {
        *Exception = FakeException();
        RunOnce(
            [&](TNVForm& f) {
                f.EditByName(u"EmailEdit")->SetOptional(true);  // a page may let any text through
                Type(f, u"NameEdit", c.Name);
                Type(f, u"EmailEdit", c.Email);
                f.CheckBoxByName(u"MemCheck")->SetChecked(false);
            },
            ResultContinue);
        if (c.Sender == nullptr)
            EXPECT_EQ(Exception->SenderSets, 0) << WideToUtf8(c.Email);
        else
            EXPECT_EQ(Exception->Sender, c.Sender) << WideToUtf8(c.Email);
    }
}

// The name carries CR LF and an INI section line. It must be stored and read back whole, and its
// "RememberEmail=evil" line must not become a key that overrides the real address.
TEST_F(ContactPage, LinesInRememberedTextsStayInTheirValue) {
    RunOnce(
        [](TNVForm& f) {
            Type(f, u"NameEdit", u"Jane\r\n[HKEY_CURRENT_USER\\Software\\torvek\\ContactForm]\r\nRememberEmail=evil");
            Type(f, u"EmailEdit", u"jane@example.org");
        },
        ResultContinue);
    EXPECT_EQ(Remembered(u"RememberName"), u"Jane\r\n[HKEY_CURRENT_USER\\Software\\torvek\\ContactForm]\r\nRememberEmail=evil");
    EXPECT_EQ(Remembered(u"RememberEmail"), u"jane@example.org");
}

// With no exception object the page still runs and remembers its input; it just has no sender to
// set.
TEST_F(ContactPage, WithoutAnExceptionOnlyTheMemoryWorks) {
    Exception = nullptr;
    RunOnce(
        [](TNVForm& f) {
            Type(f, u"NameEdit", u"Jane");
            Type(f, u"EmailEdit", u"jane@example.org");
        },
        ResultContinue);
    EXPECT_EQ(Remembered(u"RememberEmail"), u"jane@example.org");
}

} // namespace
} // namespace txdv::vel
