// The presentation dispatch and the error page: which medium a show setting picks, what a console
// program writes, and the CGI page fetched from a real CGI server and read by an HTML parser.
#include <gtest/gtest.h>

#include "crashreport/delivery/box/present_exception.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/http_test_support.h"
#include "crashreport/delivery/present_fixtures.h"

using namespace txdv::vel;
using namespace txdv::vel::test;
using present_fixtures::TFakeException;

namespace {

// A window layer that records what it was asked to show.
std::vector<TPresentMedium> gPresented;
bool gWindows = true;

class PresentTest : public ::testing::Test {
protected:
    void SetUp() override {
        gPresented.clear();
        gWindows = true;
        SetBoxPresenter({[] { return gWindows; }, [](IPresentedException&, TPresentMedium m) { gPresented.push_back(m); }});
        WebOutputHook = false;
        ConsoleOutputAllowed = true;
    }
    void TearDown() override {
        SetBoxPresenter({});
        WebOutputHook = false;
        ConsoleOutputAllowed = true;
    }
};

// What the child writes on one of its streams (1 standard output, 2 standard error).
std::string Child(const std::string& mode, int stream) {
    TTempFolder dir;
    std::string out;
    const std::string only = stream == 1 ? "2>/dev/null" : "2>&1 >/dev/null";
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" " + only, TXDV_PRESENT_CHILD, mode}, out, dir.File("out.txt")), 0);
    return out;
}

} // namespace

TEST_F(PresentTest, ShowSettingPicksTheMedium) {
    TFakeException e;
    const std::pair<int, TPresentMedium> cases[] = {
        {0, TPresentMedium::FullBox},
        {1, TPresentMedium::Assistant},
        {2, TPresentMedium::SmallBoxWithDetails},
        {3, TPresentMedium::SmallBox},
        {4, TPresentMedium::FullBox},
        {-7, TPresentMedium::FullBox},
    };
    for (const auto& [show, medium] : cases) {
        e.Show = show;
        gPresented.clear();
        PresentException(e);
        EXPECT_EQ(gPresented, std::vector<TPresentMedium>{medium}) << show;
    }
    // Without windows the program is a console program; CGI only then.
    EXPECT_EQ(ChoosePresentMedium(true, true, false, 2), TPresentMedium::Console);
    EXPECT_EQ(ChoosePresentMedium(true, true, true, 2), TPresentMedium::CgiPage);
    EXPECT_EQ(ChoosePresentMedium(false, true, true, 2), TPresentMedium::SmallBoxWithDetails);
    // A console program that may not use its console shows nothing.
    gWindows = false;
    ConsoleOutputAllowed = false;
    gPresented.clear();
    PresentException(e);
    EXPECT_TRUE(gPresented.empty());
}

TEST_F(PresentTest, ConsoleText) {
    // The message, then what is known of the exception and the report's file, lined up.
    const struct {
        const char16_t *Class, *Message, *File, *Expected;
    } messages[] = {
        {u"EAccessViolation", u"Access violation", u"/r/bugreport.mbr",
         u"Boom.\nexception class  : EAccessViolation\nexception message: Access violation\nbug report file  : /r/bugreport.mbr"},
        {u"EDivByZero", u"Division by zero", u"", u"Boom.\nexception class  : EDivByZero\nexception message: Division by zero"},
        {u"", u"", u"/r/b.mbr", u"Boom.\nbug report file  : /r/b.mbr"},
        {u"", u"", u"", u"Boom."},
    };
    for (const auto& m : messages)
        EXPECT_EQ(ConsoleMessageText(u"Boom.", m.Class, m.Message, m.File), m.Expected) << WideToUtf8(m.Expected);
    EXPECT_EQ(ConsoleText(u"Boom.", false, u"ignored"), u"Boom.\n");
    EXPECT_EQ(ConsoleText(u"Boom.\r\nTwo.", true, u"a: 1\r\n\r\nsec:\r\nx"), u"Boom.\nTwo.\n\na: 1\n\nsec:\nx\n");
    EXPECT_EQ(CgiText(u"<html></html>"), u"Content-Type: text/html\r\n\r\n<html></html>\r\n");
}

TEST_F(PresentTest, ConsoleProgramWritesTheMessageAndAsSetTheReport) {
    // On standard error: standard output may be the data the program makes.
    for (const char* mode : {"noreport", "report"}) EXPECT_EQ(Child(mode, 1), "") << mode;
    const std::string onlyMessage = Child("noreport", 2);
    EXPECT_EQ(onlyMessage, "An error occurred: Bad name.\n");
    const std::string withReport = Child("report", 2);
    const std::string report = WideToUtf8(present_fixtures::NastyReport());
    std::string lf;
    for (std::size_t i = 0; i < report.size(); ++i)
        if (!(report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n')) lf += report[i];
    EXPECT_EQ(withReport, "An error occurred: Bad name.\n\n" + lf + "\n");
}

TEST_F(PresentTest, PageEdgeCases) {
    THtmlPageSettings s;
    s.TitleBar = u"t";
    s.ExceptMsg = u"m";
    s.ShowBtnTxt = u"show bug report";
    s.ContinueBtnTxt = u"go on";
    const WideString shown = BuildHtmlErrorPage(u"r", s);
    EXPECT_EQ(shown.rfind(u"<html><head><title>t</title></head><body>\r\n<table", 0), 0u);
    EXPECT_NE(shown.find(u"&nbsp;show bug report&nbsp;</button>"), WideString::npos);
    EXPECT_NE(shown.find(u"height:100%;visibility:hidden;\">\r\nr</textarea>"), WideString::npos);
    EXPECT_NE(shown.find(u"&nbsp;go on&nbsp;"), WideString::npos);
    // With the report shown at once: no show button and a visible text area.
    s.AutoShowBugRep = true;
    const WideString open = BuildHtmlErrorPage(u"r", s);
    EXPECT_EQ(open.find(u"show bug report"), WideString::npos);
    EXPECT_NE(open.find(u"<td>&nbsp;</td>"), WideString::npos);
    EXPECT_NE(open.find(u"height:100%;\">\r\nr</textarea>"), WideString::npos);
    // A hidden continue button's text is the fixed one.
    s.ContinueBtnVis = false;
    EXPECT_NE(BuildHtmlErrorPage(u"r", s).find(u"&nbsp;continue application&nbsp;"), WideString::npos);
    // The message's breaks, its variables from the report, everything escaped.
    s.ExceptMsg = u"A & B%LF%%exceptClass%: %ExceptMsg%";
    const WideString page = BuildHtmlErrorPage(u"exception class  : E<1>\r\nexception message: \"x\" & y", s);
    EXPECT_NE(page.find(u"A &amp; B<br>\r\nE&lt;1&gt;: &quot;x&quot; &amp; y</p>"), WideString::npos) << WideToUtf8(page);
    EXPECT_EQ(HtmlEscape(u"</textarea><script>\"&'"), u"&lt;/textarea&gt;&lt;script&gt;&quot;&amp;'");
}

TEST_F(PresentTest, CgiPageThroughARealCgiServer) {
    TTempFolder dir;
    std::filesystem::create_directory(dir.Path / "cgi-bin");
    // Run as root, the server runs its CGI programs as "nobody", who must reach them.
    for (const auto& folder : {dir.Path, dir.Path / "cgi-bin"})
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::create_symlink(TXDV_PRESENT_CHILD, dir.Path / "cgi-bin" / "report.cgi");
    TChildServer server;
    ASSERT_TRUE(server.Start({Python, "-u", "-m", "http.server", "--cgi", "--bind", "127.0.0.1", "--directory", dir.Path.string(), "0"},
                             dir.File("server.log"), {}, "port (\\d+)"))
        << server.Output();
    // The CGI program writes the report it used beside the page, for the parser to compare.
    const std::string reportFile = dir.File("report.txt");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/cgi-bin/report.cgi?noreport";
    std::string out;
    std::vector<std::string> args = {TXDV_PRESENT_CHILD, "noreport", reportFile};
    ASSERT_EQ(RunProgram(args, out, dir.File("first.txt")), 0);
    const std::string message = "An error occurred in the application.Bad name \"</textarea><script>alert(1)</script>\" & "
                                "<b>more</b> \x01\x1b end.";
    ASSERT_EQ(RunProgram({Python, (ServersDir / "check_error_page.py").string(), url, reportFile, message}, out,
                         dir.File("check.txt")),
              0)
        << out;
    EXPECT_EQ(out, "OK\n") << server.Output();
}
