// A real exception object presented without windows: the console's lines and report (on standard
// error), and the CGI page (on standard output), are read from the object's settings, texts and report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "crashreport/capture/exception_test_support.h"
#include "crashreport/delivery/box/exception_presentation.h"

namespace txdv::vel {
namespace {

using testkit::TStreamBuilder;

// What PresentException writes to standard output and to standard error.
std::pair<std::string, std::string> PresentedOutput(IVEException* e) {
    char names[2][32] = {"/tmp/txdv-present-XXXXXX", "/tmp/txdv-present-XXXXXX"};
    int files[2], saved[2];
    for (int i = 0; i < 2; ++i) {
        files[i] = ::mkstemp(names[i]);
        saved[i] = ::dup(STDOUT_FILENO + i);
        ::dup2(files[i], STDOUT_FILENO + i);
    }
    PresentException(e);
    std::string out[2];
    for (int i = 0; i < 2; ++i) {
        ::dup2(saved[i], STDOUT_FILENO + i);
        ::close(saved[i]);
        ::lseek(files[i], 0, SEEK_SET);
        char buffer[4096];
        for (ssize_t n; (n = ::read(files[i], buffer, sizeof buffer)) > 0;) out[i].append(buffer, static_cast<std::size_t>(n));
        ::close(files[i]);
        ::unlink(names[i]);
    }
    return {out[0], out[1]};
}

class ConsolePresentation : public testkit::ExceptionFixture {
protected:
    void SetUp() override {
        ExceptionFixture::SetUp();
        SettingsHooks().ExpandTextVars = DefaultSettingsHooks().ExpandTextVars;
        SetBoxPresenter({});
        ConsoleOutputAllowed = true;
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
        const auto [out, err] = PresentedOutput(e.get());
        const std::string message = "It broke: Bad name </textarea><script>x()</script> & more.";
        if (!c.Cgi) {
            // On standard error: the message, the exception's class and message (no report was saved).
            EXPECT_EQ(out, "") << c.Name;
            const std::string lines = message + "\nexception class  : std::runtime_error\nexception message: " +
                                      "Bad name </textarea><script>x()</script> & more.\n";
            ASSERT_EQ(err.substr(0, lines.size()), lines) << c.Name;
            // The report follows after an empty line, with its header naming the exception.
            EXPECT_EQ(err.size() > lines.size(), c.ShowButton) << c.Name;
            if (c.ShowButton) {
                EXPECT_EQ(err.substr(lines.size(), 1), "\n");
                EXPECT_NE(err.find("exception message", lines.size()), std::string::npos) << err;
            }
            continue;
        }
        EXPECT_EQ(err, "");
        EXPECT_EQ(out.rfind("Content-Type: text/html\r\n\r\n<html><head><title>txdvostrane</title>", 0), 0u) << out;
        // The message and the report stay text in the page.
        EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
        EXPECT_NE(out.find("It broke: Bad name &lt;/textarea&gt;&lt;script&gt;x()&lt;/script&gt; &amp; more."),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("exception message"), std::string::npos);
    }
}

} // namespace
} // namespace txdv::vel
