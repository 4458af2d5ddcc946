// A real exception object presented without windows: the console's line and report, and the CGI
// page, are read from the object's settings, texts and report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "crashreport/capture/exception_test_support.h"
#include "crashreport/delivery/exception_presentation.h"

namespace txdv::vel {
namespace {

using testkit::TStreamBuilder;

// What PresentException writes to standard output.
std::string PresentedOutput(IVEException* e) {
    // mkstemp replaces the XXXXXX with a unique name and opens the file.
    char name[] = "/tmp/txdv-present-XXXXXX";
    const int file = ::mkstemp(name);
    // Keeps a copy of the real standard output so it can be put back after the call.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    PresentException(e);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string out;
    ::lseek(file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(name);
    return out;
}

class ConsolePresentation : public testkit::ExceptionFixture {
protected:
    void SetUp() override {
        ExceptionFixture::SetUp();
        // Uses the real text-variable expansion so %exceptMsg% is replaced in the message.
        SettingsHooks().ExpandTextVars = DefaultSettingsHooks().ExpandTextVars;
        SetBoxPresenter({});
        ConsoleOutputAllowed = true;
        // WebOutputHook selects CGI output; each case sets it, and TearDown turns it off again for
        // later tests.
        WebOutputHook = false;
    }
    void TearDown() override {
        WebOutputHook = false;
        ExceptionFixture::TearDown();
    }
};

TEST_F(ConsolePresentation, ConsoleAndCgiOutputOfTheObject) {
    struct Case {
        const char* Name;
        bool ShowButton;
        bool Cgi;
    };
    for (const Case& c : {Case{"message only", false, false}, Case{"message and report", true, false},
                          Case{"cgi page", true, true}}) {
        // The text holds HTML markup and '&', to show whether the CGI page escapes it.
        std::runtime_error thrown("Bad name </textarea><script>x()</script> & more");
        TExceptionParams params;
        params.Object = &thrown;
        auto e = Make(TStreamBuilder()
                          .Ansi("ExceptMsg", "It broke: %exceptMsg%")
                          .Ansi("TitleBar", "txdvostrane")
                          .Bool("ShowBtnVis", c.ShowButton)
                          .Bool("AutoShowBugRep", false),
                      params);
        e->SetCreateBugReport(true);
        WebOutputHook = c.Cgi;
        const std::string out = PresentedOutput(e.get());
        // %exceptMsg% is replaced by the thrown text, and the shown message ends with a period.
        const std::string message = "It broke: Bad name </textarea><script>x()</script> & more.";
        if (!c.Cgi) {
            ASSERT_EQ(out.substr(0, message.size() + 1), message + "\n") << c.Name;
            // The report follows after an empty line, with its header naming the exception.
            EXPECT_EQ(out.size() > message.size() + 2, c.ShowButton) << c.Name;
            if (c.ShowButton) {
                EXPECT_EQ(out.substr(message.size() + 1, 1), "\n");
                EXPECT_NE(out.find("exception message"), std::string::npos) << out;
            }
            continue;
        }
        // The page starts with the CGI header and an empty line, then html whose title is
        // TitleBar.
        EXPECT_EQ(out.rfind("Content-Type: text/html\r\n\r\n<html><head><title>txdvostrane</title>", 0), 0u) << out;
        // The message and the report stay text in the page.
        EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
        // '<', '>' and '&' appear as entities, so the thrown text cannot close the textarea or add
        // a script.
        EXPECT_NE(out.find("It broke: Bad name &lt;/textarea&gt;&lt;script&gt;x()&lt;/script&gt; &amp; more."),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("exception message"), std::string::npos);
    }
}

} // namespace
} // namespace txdv::vel
