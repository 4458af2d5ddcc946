/*
 * Tests the fallbacks that hand a mail to a desktop program. It covers percent-encoding and safe
 * cutting of mailto URLs, SendMailViaMailto starting xdg-open with one URL, and SendMailViaMapi
 * starting xdg-email with subject, body, attachments and recipients. The MailPrograms fixture puts
 * fake programs first on PATH, so each run only records its arguments and no real mail program
 * opens. A Python URL decoder then confirms that every text survives the encoding unchanged.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "crashreport/delivery/mail/mail_fallbacks.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/mail_test_support.h"

namespace txdv::vel {
namespace {

using mailtest::TempDir;
namespace fs = std::filesystem;

// Fake xdg-open, xdg-email and xdg-mime first on PATH: the first two record their arguments
// (mailtest::RecordArgsLines). PATH is restored afterwards.
class MailPrograms : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // An unset PATH is saved as empty so TearDown always has a value to restore.
        oldPath_ = path != nullptr ? path : "";
        mailtest::WriteScript(bin_ / "xdg-open", mailtest::RecordArgsLines("xdg-open"));
        // FAKE_EXIT lets a test choose the exit status of the fake xdg-email, 0 by default.
        mailtest::WriteScript(bin_ / "xdg-email", mailtest::RecordArgsLines("xdg-email") + "exit ${FAKE_EXIT:-0}\n");
        // The fake xdg-mime prints FAKE_HANDLER, so a test can change which default mail handler
        // the code sees.
        mailtest::WriteScript(bin_ / "xdg-mime", "echo \"${FAKE_HANDLER:-thunderbird.desktop}\"\n");
        ::setenv("PATH", (bin_.Path.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("FAKE_HANDLER");
        ::unsetenv("FAKE_EXIT");
    }
    // The arguments a fake program was started with (waiting for a program started in the
    // background to write them).
    std::vector<std::string> Args(const std::string& program) const { return mailtest::RecordedArgs(bin_.Path, program); }
    // bin_ holds the fake programs and their .args records; work_ holds the files a test creates.
    TempDir bin_, work_;
    std::string oldPath_;
};

TEST(MailtoUrl, EncodingAndCutting) {
    VelCharSet set = VelCharSet::Of(" %&");
    // Only characters in the set are escaped, as the escape character and two hex digits. Bytes
    // outside the set, such as 0xFF, pass unchanged, and '=' can replace '%'.
    EXPECT_EQ(UrlEncodeText("a b%c&\xff", set, '%'), "a%20b%25c%26\xff");
    EXPECT_EQ(UrlEncodeText("a b", VelCharSet::Of(" "), '='), "a=20b");

    // Recipients are joined by an encoded comma, or by an encoded semicolon when the last argument
    // is true. Subject and body are UTF-8 percent-encoded, so 'ä' becomes %C3%A4, and empty values
    // still keep their keys.
    EXPECT_EQ(MakeMailtoUrl(u"a@x.de,b@y.de", u"Bug ä", u"x.y", false),
              "mailto:a@x.de%2Cb@y.de?subject=Bug%20%C3%A4&body=x.y");
    EXPECT_EQ(MakeMailtoUrl(u"a@x.de,b@y.de", u"", u"", true), "mailto:a@x.de%3Bb@y.de?subject=&body=");

    // A cut never leaves half an escape.
    const AnsiString url = "mailto:ab%20cd";
    EXPECT_EQ(CutMailtoUrl(url, 100), url);
    EXPECT_EQ(CutMailtoUrl(url, 11), "mailto:ab");
    EXPECT_EQ(CutMailtoUrl(url, 10), "mailto:ab");
    EXPECT_EQ(CutMailtoUrl(url, 9), "mailto:ab");
    EXPECT_EQ(CutMailtoUrl(url, 12), "mailto:ab%20");
}

TEST_F(MailPrograms, MailtoUrlReachesTheHandlerVerbatim) {
    // Subject and body carry shell syntax; if either reached a shell, the touch command would
    // create the file checked at the end.
    const WideString body = u"line one; $(touch " + Utf8ToWide((work_ / "pwned").string()) +
                            u")\n`touch x` & 'quoted' \"double\" 100% \u20ac";
    ASSERT_TRUE(SendMailViaMailto(u"a@x.de,b@y.de", u"Betreff \u00e4; $(id)", body));
    const std::vector<std::string> args = Args("xdg-open");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].find("mailto:a@x.de%2Cb@y.de?subject="), 0u) << args[0];
    // No shell-special character or line break may appear raw in the one argument.
    EXPECT_EQ(args[0].find_first_of(" ;$`'\"\n"), std::string::npos) << args[0];
    // Python's unquote gives every text back.
    const std::string check = "import sys, urllib.parse as u\n"
                              "url = sys.argv[1]\n"
                              "to, rest = url[len('mailto:'):].split('?', 1)\n"
                              "q = dict(p.split('=', 1) for p in rest.split('&'))\n"
                              "print(u.unquote(to)); print(u.unquote(q['subject'])); print(u.unquote(q['body']), end='')\n";
    const auto python = testkit::Run("/usr/bin/python3 -c " + testkit::Quote(check) + " " + testkit::Quote(args[0]));
    EXPECT_EQ(python.Output, "a@x.de,b@y.de\nBetreff \xc3\xa4; $(id)\n" + WideToUtf8(body));
    EXPECT_FALSE(fs::exists(work_ / "pwned"));

    // Outlook takes ";" between the recipients.
    ::setenv("FAKE_HANDLER", "microsoft-outlook.desktop", 1);
    // Removing the record makes Args read only the next run's arguments.
    fs::remove(bin_ / "xdg-open.args");
    ASSERT_TRUE(SendMailViaMailto(u"a@x.de,b@y.de", u"s", u"b"));
    EXPECT_EQ(Args("xdg-open").at(0).find("mailto:a@x.de%3Bb@y.de?"), 0u);

    // A body beyond what one argument holds is cut.
    fs::remove(bin_ / "xdg-open.args");
    // 50000 'ä' encode to 300000 bytes of escapes, far over the cap. The third-last byte being '%'
    // shows the cut ends on a whole escape.
    ASSERT_TRUE(SendMailViaMailto(u"a@x.de", u"s", WideString(50000, u'\u00e4')));
    const std::string cut = Args("xdg-open").at(0);
    EXPECT_LE(cut.size(), 131071u);
    EXPECT_GT(cut.size(), 131000u);
    EXPECT_EQ(cut[cut.size() - 3], '%');
}

TEST_F(MailPrograms, ComposerGetsSubjectBodyAttachmentsAndRecipients) {
    mailtest::WriteFile(work_ / "copy.mbr", "report");
    mailtest::WriteFile(work_ / "screenShot.png", "png");
    TMailProgramEnv env;
    env.TempFolder = work_.Path.string() + "/";
    const WideString body = u"a; $(id) `id`\nsecond line";
    // The list mixes a named address, one starting with '-' and a plain one, separated by both ';'
    // and ','.
    const int result = SendMailViaMapi(u"Dev Team <dev@x.de>; -o@x.de, ops@y.de", u"Bug \u00e4", body,
                                       {Utf8ToWide((work_ / "copy.mbr").string()),
                                        Utf8ToWide((work_ / "screenShot.png").string())},
                                       {u"bugreport.txt", u"screenShot.png"}, false, env);
    EXPECT_EQ(result, 1);
    const std::vector<std::string> args = Args("xdg-email");
    // The eleven arguments are --utf8, an option and value each for subject and body, two --attach
    // pairs, and the two kept recipients.
    ASSERT_EQ(args.size(), 11u) << testing::PrintToString(args);
    EXPECT_EQ(args[0], "--utf8");
    EXPECT_EQ(args[2], "Bug \xc3\xa4");
    // The body's newline arrives as backslash and 'n', and the shell syntax arrives as plain text.
    EXPECT_EQ(args[4], "a; $(id) `id`\\nsecond line");
    EXPECT_EQ(args[5], "--attach");
    // The report goes under its send-as name: a copy in the private folder.
    EXPECT_EQ(fs::path(args[6]).filename(), "bugreport.txt");
    EXPECT_EQ(mailtest::ReadFile(args[6]), "report");
    EXPECT_EQ(args[8], (work_ / "screenShot.png").string());
    // Recipients as bare addresses; one that would read as an option is left out.
    EXPECT_EQ(args[9], "dev@x.de");
    EXPECT_EQ(args[10], "ops@y.de");

    ::setenv("FAKE_EXIT", "3", 1);
    // A non-zero exit from xdg-email makes the call return 0.
    EXPECT_EQ(SendMailViaMapi(u"dev@x.de", u"s", u"b", {}, {}, false, env), 0);
    fs::remove(bin_ / "xdg-email.args");
    // With the last argument true, xdg-email is never started and the result is 0.
    EXPECT_EQ(SendMailViaMapi(u"dev@x.de", u"s", u"b", {}, {}, true, env), 0);
    EXPECT_FALSE(fs::exists(bin_ / "xdg-email.args"));
}

} // namespace
} // namespace txdv::vel
