/*
 * Decides how a caught exception reaches the user, and writes the text media itself. The
 * registered window layer is asked first whether it can show windows; without it, the program
 * counts as a console program. Console and CGI texts are built here and written as UTF-8 straight
 * to standard error or standard output. The box and assistant media go to the window layer's
 * Present. The presenter lives in a function-local static guarded by its own mutex, so start-up
 * can set it and any presenting thread can read it.
 */
#include "crashreport/delivery/box/present_exception.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <unistd.h>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

std::atomic<bool> ConsoleOutputAllowed{true};
std::atomic<bool> WebOutputHook{false};

namespace {

// Function-local statics are built on first use, so setting or reading the presenter does not
// depend on the order in which globals are initialised.
std::mutex& PresenterLock() {
    static std::mutex lock;
    return lock;
}

TBoxPresenter& PresenterSlot() {
    static TBoxPresenter presenter;
    return presenter;
}

// CR LF and CR as the console's line break.
WideString ConsoleLines(const WideString& text) {
    WideString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            out += u'\n';
            // A CR LF pair becomes one LF, and a lone CR becomes LF too. Example: "a\r\nb\rc"
            // gives "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool IsCgiEnvironment() {
    const char* gateway = std::getenv("GATEWAY_INTERFACE");
    // A variable that is set but empty does not count as CGI.
    return gateway != nullptr && *gateway != '\0';
}

void SetBoxPresenter(const TBoxPresenter& presenter) {
    std::lock_guard guard(PresenterLock());
    PresenterSlot() = presenter;
}

TBoxPresenter BoxPresenter() {
    std::lock_guard guard(PresenterLock());
    // Returns a copy taken under the lock, so the caller calls the function pointers without
    // holding it.
    return PresenterSlot();
}

TPresentMedium ChoosePresentMedium(bool consoleProgram, bool consoleAllowed, bool cgi, int showSetting) {
    // Console and CGI apply only to a program without windows whose console output is allowed.
    // Otherwise the show setting picks a window medium. Example: a windowed program with setting 2
    // gets SmallBoxWithDetails.
    if (consoleProgram && consoleAllowed) return cgi ? TPresentMedium::CgiPage : TPresentMedium::Console;
    switch (showSetting) {
    case 1: return TPresentMedium::Assistant;
    case 2: return TPresentMedium::SmallBoxWithDetails;
    case 3: return TPresentMedium::SmallBox;
    default: return TPresentMedium::FullBox;
    }
}

WideString ConsoleMessageText(const WideString& message, const WideString& exceptClass,
                              const WideString& exceptMessage, const WideString& reportFile) {
    WideString text = message;
    // Lined up as the report's header lines are.
    const std::pair<const char16_t*, const WideString*> lines[] = {
        {u"exception class  : ", &exceptClass},
        {u"exception message: ", &exceptMessage},
        {u"bug report file  : ", &reportFile},
    };
    for (const auto& [label, value] : lines) {
        // Unknown values are left out rather than written as empty labelled lines.
        if (value->empty()) continue;
        text += u'\n';
        text += label;
        text += *value;
    }
    return text;
}

WideString ConsoleText(const WideString& message, bool withReport, const WideString& report) {
    WideString text = ConsoleLines(message);
    text += u'\n';
    if (withReport) {
        text += u'\n';
        text += ConsoleLines(report);
        text += u'\n';
    }
    return text;
}

// CR LF ends the header, and one more CR LF gives the empty line a CGI answer needs before its
// body.
WideString CgiText(const WideString& page) { return u"Content-Type: text/html\r\n\r\n" + page + u"\r\n"; }

bool WriteTextToFd(int fd, const WideString& text) {
    const AnsiString bytes = WideToUtf8(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted before writing anything is retried; a partial write loops on the
        // rest of the bytes.
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PresentException(IPresentedException& exception) {
    const TBoxPresenter presenter = BoxPresenter();
    // Both pointers must be set and CanShowWindows must answer true; otherwise the program is
    // treated as a console program.
    const bool windows = presenter.Present != nullptr && presenter.CanShowWindows != nullptr && presenter.CanShowWindows();
    const TPresentMedium medium =
        ChoosePresentMedium(!windows, ConsoleOutputAllowed.load(), WebOutputHook.load(), exception.ShowSetting());
    switch (medium) {
    case TPresentMedium::CgiPage:
        WriteTextToFd(STDOUT_FILENO, CgiText(BuildHtmlErrorPage(exception.CompleteReportText(), exception.HtmlPageSettings())));
        return;
    case TPresentMedium::Console: {
        const bool withReport = exception.ConsoleShowsReport();
        WriteTextToFd(STDERR_FILENO,
                      ConsoleText(exception.ConsoleMessage(), withReport, withReport ? exception.CompleteReportText() : WideString()));
        return;
    }
    default:
        // A console program that may not write to its console shows nothing.
        if (windows) presenter.Present(exception, medium);
        return;
    }
}

} // namespace txdv::vel
