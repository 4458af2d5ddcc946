// The send driver against live local servers: the SMTP server of the mail tests, the HTTP upload
// stub and the Bugzilla stub, with fake xdg-email, xdg-open and xdg-mime first on PATH. Settings
// come from exception objects with settings of our choosing; mails are read by Python's email parser.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crashreport/delivery/bug_report_test_support.h"
#include "crashreport/capture/settings_test_support.h"
#include "crashreport/delivery/report_file/report_actions.h"
#include "crashreport/delivery/report_file/send_driver.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/delivery/http_test_support.h"
#include "crashreport/delivery/mail_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using testkit::MakeReport;
using testkit::ScopedEnv;
using testkit::TReportContent;

// Short converters between the driver's wide strings and the UTF-8 std::string that paths, files
// and the test tools use.
std::string U8(const WideString& w) { return WideToUtf8(w); }
WideString W(const std::string& s) { return Utf8ToWide(s); }

// Each pair is a colour depth and the PNG format expected for it; the other depths tried here (0,
// 8 and -1) all give format 0.
TEST(SendDriverPieces, ScreenshotDepthChoosesThePngFormat) {
    const std::pair<int, int> cases[] = {{4, 1},      {51200, 2}, {102400, 3}, {204800, 4},
                                         {307200, 5}, {0, 0},     {8, 0},      {-1, 0}};
    for (const auto& [depth, format] : cases) EXPECT_EQ(ScreenshotPngFormat(depth), format) << depth;
}

TEST(SendDriverPieces, TheSenderIsMailFromOrTheFirstRecipient) {
    EXPECT_EQ(BugReportSender(u"me@example.org", u"a@example.org"), u"me@example.org");
    EXPECT_EQ(BugReportSender(u"", u"Desk <a@example.org>; b@example.org"), u"velExcept <a@example.org>");
    EXPECT_EQ(BugReportSender(u"", u"a@example.org,b@example.org"), u"velExcept <a@example.org>");
    EXPECT_EQ(BugReportSender(u"", u""), u"");
}

// A global rather than a member, because the view factory below is a captureless lambda that makes
// a fresh view for every progress window; SetUp sets it back to 0 for each test.
int ProgressWindows = 0;
// A progress view that draws nothing and only counts how often it is shown; Show reports success
// so the driver carries on as with a real window.
class CountingView : public IProgressAlertView {
public:
    bool Show(const TProgressAlertShow&) override {
        ++ProgressWindows;
        return true;
    }
    void SetTitle(const WideString&) override {}
    void SetLabel(const WideString&) override {}
    void SetBarPosition(int) override {}
    void Pump() override {}
};

class SendDriverTest : public testkit::SettingsFixture {
protected:
    // One SMTP server set serves the whole suite, so mails of earlier tests stay on it; the tests
    // that count mails skip those first.
    static void SetUpTestSuite() { Smtp = new mailtest::SmtpServers({"plain"}); }
    static void TearDownTestSuite() {
        delete Smtp;
        Smtp = nullptr;
    }

    void SetUp() override {
        SettingsFixture::SetUp();
        // An ASSERT in SetUp ends the test here when the shared server did not come up.
        ASSERT_TRUE(Smtp->Ready);
        // Fake mail programs that record their arguments (mailtest::RecordArgsLines); xdg-email
        // then waits for a "go" file when FAKE_GATE is set.
        mailtest::WriteScript(Bin / "xdg-open", mailtest::RecordArgsLines("xdg-open"));
        // The gate loop polls every 0.02 s, so a send through the composer stays inside xdg-email
        // until the test creates the gate file.
        mailtest::WriteScript(Bin / "xdg-email", mailtest::RecordArgsLines("xdg-email") +
                                                     "if [ -n \"$FAKE_GATE\" ]; then while [ ! -e \"$FAKE_GATE\" ]; do sleep 0.02; done; fi\n");
        // Asking xdg-mime for the default handler gets this fixed desktop file name back.
        mailtest::WriteScript(Bin / "xdg-mime", "echo thunderbird.desktop\n");
        // Bin goes ahead of the inherited PATH, so the fake programs shadow any real ones the
        // driver would start.
        Path.emplace("PATH", Bin.Path.string() + ":" + std::getenv("PATH"));
        // Kept so TearDown can put the previous hooks back.
        oldFileHooks_ = ReportFileHooks();
        TReportFileHooks fileHooks;
        // Relative report paths resolve under Dir/reports, so "bugreport.mbr" becomes
        // Dir/reports/bugreport.mbr; paths starting with '/' pass unchanged.
        fileHooks.MakeAbsolutePath = [root = Dir / "reports"](const WideString& p) {
            return p.starts_with(u"/") ? p : W((root / U8(p)).string());
        };
        SetReportFileHooks(fileHooks);
        TSendDriverHooks hooks;
        // Failure boxes are recorded with their owner window and UTF-8 text instead of being
        // shown.
        hooks.FailureBox = [this](TWindowHandle owner, const WideString& text) { Boxes.emplace_back(owner, U8(text)); };
        hooks.MakeNotTopmost = [this](TWindowHandle owner) { NotTopmost.push_back(owner); };
        SetSendDriverHooks(hooks);
        oldNet_ = GetNetSetup();
        SetNetSetup(mailtest::TestSetup());
        ProgressWindows = 0;
        SetProgressAlertViewFactory([]() -> std::unique_ptr<IProgressAlertView> { return std::make_unique<CountingView>(); });
        fs::create_directories(Dir / "reports");
        // One report collected before: it goes along with the new one.
        TReportContent old;
        old.Crc = u"$0badf00d, $00000000, $00000000";
        // Each report in the collected file is followed by an empty line ("\r\n\r\n"); the
        // expected attachments below are built the same way.
        OldReport = U8(MakeReport(old)) + "\r\n\r\n";
        testkit::WriteFile(Dir / "reports" / "bugreport.mbr", OldReport);
        TReportContent content;
        content.Sections = {u"error details:\r\nRead of address 0000000000000010."};
        Report = MakeReport(content);
        // 40 by 30 pixels at 4 bytes each; filling them with i * 7, cut to a byte, gives a varied
        // image rather than a blank one.
        Shot = CreateNVBitmap(40, 30);
        for (int i = 0; i < 40 * 30 * 4; ++i) Shot->Pixels()[i] = static_cast<std::uint8_t>(i * 7);
    }
    void TearDown() override {
        // Cleared first, so nothing set by the test goes on using the seam while TearDown puts
        // things back.
        ExceptionSeam() = {};
        // Background sends may still be running; they get up to 60000 ms to end before the hooks
        // and net setup they use are taken away.
        EXPECT_TRUE(WaitForReportCompletions(true, 60000)) << "a completion thread did not end";
        SetProgressAlertViewFactory(nullptr);
        SetNetSetup(oldNet_);
        SetSendDriverHooks({});
        SetReportFileHooks(oldFileHooks_);
        SettingsFixture::TearDown();
    }

    // The settings: SMTP through the test server to two recipients, nothing else unless stream
    // says so (the built-in defaults would open the user's mail programs).
    TIntf<TIVEException> Settings(testkit::TStreamBuilder stream) {
        // Keys the caller has already written come first in the stream, so a case's own SmtpPort
        // comes ahead of the one appended here.
        stream.Bool("MailViaMapi", Flag("MailViaMapi"))
            .Bool("MailViaMailto", Flag("MailViaMailto"))
            .Wide("MailAddr", u"Crash Desk <crash@example.org>; second@example.org")
            .Wide("MailSubj", u"Crash: %exceptClass%")
            .Wide("MailBody", u"Details:%errorDetails%")
            .Wide("SmtpServer", u"127.0.0.1")
            .Int("SmtpPort", SmtpPort);
        // The stream becomes the main module, and the exception object reads its settings from
        // that module.
        const std::uintptr_t module = Modules.Add(stream.End());
        Modules.Main = module;
        return testkit::ExceptionSettings(module);
    }
    bool Flag(const std::string& name) const { return std::find(On.begin(), On.end(), name) != On.end(); }

    // The arguments a fake program was started with (waiting for one started in the background).
    std::vector<std::string> Args(const std::string& program) const { return mailtest::RecordedArgs(Bin.Path, program); }
    // The folders of sends still in the crash reporter's temporary folder.
    static std::vector<std::string> SendFolders() {
        std::vector<std::string> out;
        const std::string lib = U8(GetLibTempFolder());
        for (const auto& e : fs::directory_iterator(lib)) {
            if (e.path().filename().string().rfind("send-", 0) == 0) out.push_back(e.path().string());
        }
        return out;
    }
    // Returns only the messages past those already seen, then marks them seen; this assumes the
    // server's list only grows, with the oldest messages first.
    std::vector<fs::path> NewMessages() {
        std::vector<fs::path> all = Smtp->Messages();
        std::vector<fs::path> fresh(all.begin() + static_cast<std::ptrdiff_t>(seenMessages_), all.end());
        seenMessages_ = all.size();
        return fresh;
    }
    // Needed because the server is shared by the suite: mails of earlier tests would otherwise
    // count as new.
    void SkipOldMessages() { seenMessages_ = Smtp->Messages().size(); }

    static mailtest::SmtpServers* Smtp;
    testkit::TempDir Dir, Bin;
    std::optional<ScopedEnv> Path;
    // XDG_DATA_HOME points into the test's folder for as long as the fixture lives.
    ScopedEnv DataHome{"XDG_DATA_HOME", (Dir / "data").string()};
    std::vector<std::string> On;
    // Set when the fixture is built, which happens after SetUpTestSuite has started the server.
    int SmtpPort = Smtp != nullptr ? Smtp->Port("plain") : 0;
    std::vector<std::pair<TWindowHandle, std::string>> Boxes;
    std::vector<TWindowHandle> NotTopmost;
    std::string OldReport;
    WideString Report;
    NVBitmapPtr Shot;

private:
    TReportFileHooks oldFileHooks_;
    TNetSetup oldNet_;
    // How many of the server's messages NewMessages has already handed out.
    std::size_t seenMessages_ = 0;
};
mailtest::SmtpServers* SendDriverTest::Smtp = nullptr;

TEST_F(SendDriverTest, AMailCarriesTheCollectedReportsAndTheScreenshot) {
    SkipOldMessages();
    testkit::TStreamBuilder stream;
    stream.Bool("MailAsSmtpClient", true).Wide("ScrShotSendAs", u"shot.png");
    auto settings = Settings(stream);
    // 7 is the owner window. With no thread slot the call finishes the send before it returns, so
    // the mail is already at the server below.
    ASSERT_TRUE(SendBugReport(Report, Shot, 7, nullptr, false, settings.get(), false, false));
    EXPECT_TRUE(settings->ReportSent());
    // An SMTP send shows exactly one progress window.
    EXPECT_EQ(ProgressWindows, 1);
    const auto messages = NewMessages();
    ASSERT_EQ(messages.size(), 1u);
    // What must have gone along: the old report and the new one, and the screenshot's PNG.
    testkit::WriteFile(Dir / "expected.mbr", OldReport + U8(Report) + "\r\n\r\n");
    // The expected PNG encodes the same bitmap with PngColour.
    const auto png = Shot->ToPngBytes(PngColour);
    testkit::WriteFile(Dir / "expected.png", std::string(png.begin(), png.end()));
    // The Python checker gets the message file and a JSON description. Status 0 means they agree;
    // Output says why otherwise. From the settings: the sender is velExcept with the first
    // recipient, %exceptClass% gives EAccessViolation, "Details:%errorDetails%" gives "Details:"
    // and a line break ahead of the error text, and both addresses of MailAddr are recipients.
    const auto check = mailtest::CheckMail(
        messages[0], "{\"from_name\": \"velExcept\", \"from_addr\": \"crash@example.org\", \"subject\": "
                     "\"Crash: EAccessViolation\", \"text\": \"Details:\\nRead of address 0000000000000010.\", "
                     "\"rcpt_tos\": [\"crash@example.org\", \"second@example.org\"], \"attachments\": ["
                     "{\"name\": \"bugreport.mbr\", \"file\": " + mailtest::Json((Dir / "expected.mbr").string()) +
                         "}, {\"name\": \"shot.png\", \"file\": " + mailtest::Json((Dir / "expected.png").string()) +
                         ", \"type\": \"image/png\"}]}");
    EXPECT_EQ(check.Status, 0) << check.Output;
    // Sent: the collected reports went with it, so their file goes; no temporary file is left.
    EXPECT_FALSE(fs::exists(Dir / "reports" / "bugreport.mbr"));
    EXPECT_TRUE(SendFolders().empty());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(SendDriverTest, TransportsGoInTheirOrderUntilOneDelivers) {
    test::TTempFolder web;
    test::TChildServer upload, bugzilla;
    // Both stubs run as Python child processes and write a log line for each request they get,
    // which is how the cases below tell whether a stub was reached.
    ASSERT_TRUE(upload.Start({test::Python, (test::ServersDir / "http_stub.py").string(), "--log", web.File("upload.log")},
                             web.File("upload.out")));
    ASSERT_TRUE(bugzilla.Start({test::Python, (test::ServersDir / "bugzilla_stub.py").string(), "--log", web.File("bugzilla.log")},
                               web.File("bugzilla.out")));
    const std::string uploadUrl = "127.0.0.1:" + std::to_string(upload.Port()) + "/upload";
    const std::string bugzillaUrl = "http://127.0.0.1:" + std::to_string(bugzilla.Port()) + "/";
    // The port comes from FreePort, so nothing is expected to be listening on it and the upload
    // fails.
    const std::string deadUrl = "127.0.0.1:" + std::to_string(test::TChildServer::FreePort()) + "/upload";
    const int deadSmtp = test::TChildServer::FreePort();
    // In the order the cases show: the tracker goes before the upload, the upload before SMTP,
    // then the composer (MailViaMapi, through xdg-email), then mailto (xdg-open), and last the
    // failure box. A silent send skips both mailto and the box.
    const struct {
        const char* Name;
        std::function<void(testkit::TStreamBuilder&)> Arrange;
        std::vector<std::string> On;
        bool Silent;
        const char* Expect;  // where the report arrives: upload, bugzilla, smtp, composer, mailto, box, nothing
    } cases[] = {
        {"upload before mail",
         [&](auto& s) { s.Bool("UploadViaHttp", true).Bool("MailAsSmtpClient", true).Ansi("HttpServer", uploadUrl); },
         {}, false, "upload"},
        {"a bug tracker before the upload",
         [&](auto& s) {
             // With both BugZilla and UploadViaHttp on, the one HttpServer URL is the tracker's
             // address and the tracker gets the report.
             s.Bool("UploadViaHttp", true).Bool("BugZilla", true).Bool("MailAsSmtpClient", true).Ansi("HttpServer", bugzillaUrl)
                 .Wide("BugTrAccount", u"reporter@example.org")
                 .Wide("BugTrPassword", u"secret")
                 .Wide("BugTrProject", u"Tools");
         },
         {}, false, "bugzilla"},
        {"upload down: mail",
         [&](auto& s) { s.Bool("UploadViaHttp", true).Bool("MailAsSmtpClient", true).Ansi("HttpServer", deadUrl); },
         {}, false, "smtp"},
        {"a tracker without a server: mail",
         [&](auto& s) { s.Bool("FogBugz", true).Bool("MailAsSmtpClient", true); }, {}, false, "smtp"},
        {"all down: the composer",
         [&](auto& s) { s.Bool("MailAsSmtpClient", true).Int("SmtpPort", deadSmtp); }, {"MailViaMapi", "MailViaMailto"},
         false, "composer"},
        {"no composer: mailto with the report as text",
         [&](auto& s) { s.Bool("MailAsSmtpClient", true).Int("SmtpPort", deadSmtp); }, {"MailViaMailto"}, false, "mailto"},
        {"nothing left: the failure box",
         [&](auto& s) { s.Bool("MailAsSmtpClient", true).Int("SmtpPort", deadSmtp); }, {}, false, "box"},
        {"silent: neither mailto nor box",
         [&](auto& s) { s.Bool("MailAsSmtpClient", true).Int("SmtpPort", deadSmtp); }, {"MailViaMailto"}, true, "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SkipOldMessages();
        // The logs only grow across cases, so each case compares against the counts taken before
        // its own send.
        const std::size_t uploads = test::LogLines(web.File("upload.log")).size();
        const std::size_t bugs = test::LogLines(web.File("bugzilla.log")).size();
        for (const char* p : {"xdg-email.args", "xdg-open.args"}) fs::remove(Bin / p);
        Boxes.clear();
        // The case's flags turn MailViaMapi and MailViaMailto on through Settings.
        On = c.On;
        testkit::TStreamBuilder stream;
        c.Arrange(stream);
        // SendFailMsg is the text the failure box must carry.
        stream.Int("SmtpPort", SmtpPort).Wide("SendFailMsg", u"Could not send.");
        auto settings = Settings(stream);
        // 9 is the owner window, which the box and MakeNotTopmost records must name.
        const bool sent = SendBugReport(Report, Shot, 9, nullptr, false, settings.get(), false, c.Silent);
        const std::string expect = c.Expect;
        // Only the box and nothing-left cases count as not sent, and the exception's ReportSent
        // flag must agree.
        EXPECT_EQ(sent, expect != "box" && expect != "nothing");
        EXPECT_EQ(settings->ReportSent(), sent);

        const auto uploadLog = test::LogLines(web.File("upload.log"));
        EXPECT_EQ(uploadLog.size() - uploads, expect == "upload" ? 1u : 0u);
        if (expect == "upload") {
            // The upload names the sender as the first recipient's bare address in angle brackets.
            EXPECT_NE(uploadLog.back().find("\"from\": \"<crash@example.org>\""), std::string::npos);
        }
        const auto bugLog = testkit::ReadFile(web.File("bugzilla.log"));
        EXPECT_EQ(test::LogLines(web.File("bugzilla.log")).size() > bugs, expect == "bugzilla");
        if (expect == "bugzilla") {
            // The report's own header values reach the tracker: the call stack's second value.
            EXPECT_NE(bugLog.find("Bug.create"), std::string::npos);
            EXPECT_NE(bugLog.find("5678ef01"), std::string::npos);
        }
        EXPECT_EQ(NewMessages().size(), expect == "smtp" ? 1u : 0u);
        EXPECT_EQ(fs::exists(Bin / "xdg-email.args"), expect == "composer");
        if (expect == "composer") {
            const auto args = Args("xdg-email");
            const auto attach = std::find(args.begin(), args.end(), "--attach");
            ASSERT_NE(attach, args.end());
            // The composer is started in the background and reads the file later, so the driver
            // must leave that file and its send folder in place.
            EXPECT_TRUE(fs::exists(*(attach + 1))) << "the composer's file is gone: " << *(attach + 1);
            EXPECT_NE(std::find(args.begin(), args.end(), "Crash: EAccessViolation"), args.end());
        }
        if (expect == "mailto") {
            const auto args = Args("xdg-open");
            ASSERT_EQ(args.size(), 1u);
            // The report itself goes as the mail body, percent-encoded: "date%2Ftime" is
            // "date/time".
            EXPECT_NE(args[0].find("body=date%2Ftime"), std::string::npos) << args[0];
            // The owner window is made not topmost before the mail program opens; the record is
            // cleared for the next case.
            EXPECT_EQ(NotTopmost, (std::vector<TWindowHandle>{9}));
            NotTopmost.clear();
        } else {
            // A handler is started without waiting for it: give a wrong one time to show.
            if (expect == "nothing") std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(Bin / "xdg-open.args") || fs::exists(Bin / "xdg-open.tmp"));
        }
        EXPECT_EQ(Boxes, (expect == "box" ? std::vector<std::pair<TWindowHandle, std::string>>{{9, "Could not send."}}
                                          : std::vector<std::pair<TWindowHandle, std::string>>{}));
        // Every path but the composer must remove its send folder before returning.
        if (expect != "composer") {
            EXPECT_TRUE(SendFolders().empty());
        }
        // Clears the composer's folder and restores the collected reports, which a successful send
        // has removed, so the next case starts the same way.
        for (const std::string& folder : SendFolders()) fs::remove_all(folder);
        testkit::WriteFile(Dir / "reports" / "bugreport.mbr", OldReport);
    }
}

// Owner 0, and no progress window, because mailto carries only text and opens a handler.
TEST_F(SendDriverTest, OnlyMailtoTakesNoAttachmentsAndShowsNoProgress) {
    On = {"MailViaMailto"};
    auto settings = Settings(testkit::TStreamBuilder());
    ASSERT_TRUE(SendBugReport(Report, Shot, 0, nullptr, false, settings.get(), false, false));
    EXPECT_EQ(ProgressWindows, 0);
    const auto args = Args("xdg-open");
    ASSERT_EQ(args.size(), 1u);
    // Subject and body are percent-encoded: "Crash: EAccessViolation" gives
    // Crash%3A%20EAccessViolation, and each CRLF gives %0D%0A.
    EXPECT_NE(args[0].find("subject=Crash%3A%20EAccessViolation&body=Details%3A%0D%0ARead"), std::string::npos) << args[0];
    // Nothing went along, so the collected reports stay.
    EXPECT_TRUE(fs::exists(Dir / "reports" / "bugreport.mbr"));
}

// In the background: the call returns at once and the server gets the mail later. The send is
// held on the report file's lock (another process holds it) until the test lets it go on.
TEST_F(SendDriverTest, ABackgroundSendReturnsAtOnceAndDeliversLater) {
    SkipOldMessages();
    testkit::TStreamBuilder stream;
    stream.Bool("MailAsSmtpClient", true);
    auto settings = Settings(stream);
    TReportFileHooks hooks = ReportFileHooks();
    // Long enough that the send waits for the lock rather than timing out while the holder below
    // still has it.
    hooks.LockWaitMs = 60000;  // a net: the lock goes when the holder below is ended
    SetReportFileHooks(hooks);
    TSendThreadSlot slot;
    {
        testkit::TLockHolder holder(Dir / "reports" / "bugreport.mbr");
        // Given a slot, the call returns at once and leaves the running send thread in the slot.
        ASSERT_TRUE(SendBugReport(Report, Shot, 5, &slot, false, settings.get(), true, true));
        ASSERT_TRUE(slot.Holds());
        // 200 ms gives the thread time to get going; it must still be held on the lock, with
        // nothing sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(settings->ReportSent());
        EXPECT_TRUE(NewMessages().empty());
        // The owner is made not topmost while the send is still held, so that step happens before
        // the lock wait.
        EXPECT_EQ(NotTopmost, (std::vector<TWindowHandle>{5}));
    }
    // Leaving the block ends the lock holder; Wait then joins the send thread and gives its
    // result.
    ASSERT_TRUE(slot.Wait());
    EXPECT_TRUE(settings->ReportSent());
    EXPECT_EQ(NewMessages().size(), 1u);
    EXPECT_TRUE(SendFolders().empty());
}

// The collected reports go after a send that took them along, but not when a report was saved to
// them while the send was on its way.
TEST_F(SendDriverTest, TheCollectedReportsGoOnlyWhenNothingWasAddedMeanwhile) {
    // Only the composer is on, so the send stops in the fake xdg-email until the gate file
    // appears.
    On = {"MailViaMapi"};
    for (const bool addMeanwhile : {false, true}) {
        SCOPED_TRACE(addMeanwhile);
        // Each round resets the collected file, the composer's record and the gate.
        testkit::WriteFile(Dir / "reports" / "bugreport.mbr", OldReport);
        fs::remove(Bin / "xdg-email.args");
        fs::remove(Dir / "go");
        ScopedEnv gate("FAKE_GATE", (Dir / "go").string());
        auto settings = Settings(testkit::TStreamBuilder());
        TSendThreadSlot slot;
        // No screenshot this time; the send goes to the background slot.
        ASSERT_TRUE(SendBugReport(Report, nullptr, 0, &slot, false, settings.get(), true, false));
        // The send has reached the composer, which waits for the go.
        ASSERT_FALSE(Args("xdg-email").empty());
        TReportContent later;
        later.Crc = u"$00000001, $00000002, $00000003";
        if (addMeanwhile) {
            // Adds a report to the collected file while the composer still holds the send.
            ASSERT_TRUE(SaveBugReportFile({}, MakeReport(later), 0, settings.get(), true));
        }
        // Creating the gate file lets the fake xdg-email return, so the send can finish.
        testkit::WriteFile(Dir / "go", "");
        ASSERT_TRUE(slot.Wait());
        EXPECT_TRUE(settings->ReportSent());
        // The file is removed only when nothing was added during the send; otherwise it stays with
        // the later report.
        EXPECT_EQ(fs::exists(Dir / "reports" / "bugreport.mbr"), addMeanwhile);
        for (const std::string& folder : SendFolders()) fs::remove_all(folder);
    }
}

// The whole way from an exception object: its own report, saved where the user picks and to the
// collected reports, then sent in the background through the seam the program fills at start-up.
TEST_F(SendDriverTest, AnExceptionSavesAndSendsItsOwnReportThroughTheSeam) {
    SkipOldMessages();
    // Fills ExceptionSeam, which the exception's save and send use.
    InstallReportFileActions();
    const fs::path picked = Dir / "picked" / "crash.txt";
    TReportFileHooks hooks = ReportFileHooks();
    // The save dialog is answered with the chosen path instead of being shown.
    hooks.SaveDialog = [&](const TSaveDialogRequest&) { return W(picked.string()); };
    SetReportFileHooks(hooks);
    testkit::TStreamBuilder stream;
    stream.Bool("MailAsSmtpClient", true).Bool("SendInBackgr", true);
    auto exception = Settings(stream);
    exception->SetCreateBugReport(true);
    const WideString report = exception->CompleteReportText();
    ASSERT_NE(report.find(u"callstack crc"), WideString::npos);

    // Saving to the user's file writes the report and its empty line there, but does not count as
    // saving to the collected reports.
    exception->SaveReport(0);
    EXPECT_EQ(testkit::ReadFile(picked), U8(report) + "\r\n\r\n");
    EXPECT_FALSE(exception->ReportSaved()) << "the user's file is not the collected one";
    ASSERT_TRUE(ExceptionSeam().SaveBugReportFile({}, report, 0, exception.get(), true));
    EXPECT_TRUE(exception->ReportSaved());
    const auto reading = testkit::ReadReportFile(Dir / "reports" / "bugreport.mbr");
    ASSERT_TRUE(reading.Ok) << reading.Output;
    // The file now holds the old report and this one.
    EXPECT_EQ(reading.Reports.size(), 2u);

    // With SendInBackgr set, the send runs in the background and its thread waits in the
    // exception's own slot.
    exception->SendReport(0);
    ASSERT_TRUE(exception->SendThreadSlot()->Wait()) << "a background send waits in the exception's slot";
    EXPECT_TRUE(exception->ReportSent());
    const auto messages = NewMessages();
    ASSERT_EQ(messages.size(), 1u);
    // Saved already: the collected reports go along as they are, the new one not added twice.
    testkit::WriteFile(Dir / "expected.mbr", OldReport + U8(report) + "\r\n\r\n");
    const auto check = mailtest::CheckMail(
        messages[0], "{\"attachments\": [{\"name\": \"bugreport.mbr\", \"file\": " +
                         mailtest::Json((Dir / "expected.mbr").string()) + "}]}");
    EXPECT_EQ(check.Status, 0) << check.Output;
    EXPECT_FALSE(fs::exists(Dir / "reports" / "bugreport.mbr"));
    EXPECT_TRUE(Boxes.empty());
}

} // namespace
} // namespace txdv::vel
