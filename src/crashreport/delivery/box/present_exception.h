#pragma once
// How a caught exception or freeze reaches the user: a web page on standard output for a CGI
// program, plain text on standard error for another console program (its standard output may be
// the data it makes), else the exception box in one of its forms or the assistant, shown by the
// window layer (the crash UI host).
#include <atomic>

#include "crashreport/delivery/box/exception_box_subject.h"

namespace txdv::vel {

enum class TPresentMedium { CgiPage, Console, FullBox, Assistant, SmallBoxWithDetails, SmallBox };

// The module switch "console output allowed" (on unless start-up turns it off).
extern std::atomic<bool> ConsoleOutputAllowed;
// Set by start-up when the program runs as a CGI program (it registered the web output hook).
extern std::atomic<bool> WebOutputHook;
// What start-up checks for that: the web server's GATEWAY_INTERFACE in the environment.
bool IsCgiEnvironment();

// The window layer: shows the medium (a box mode or the assistant) and returns when the user is
// done. It answers false when it cannot show windows (no display, no application object): the
// program then counts as a console program.
struct TBoxPresenter {
    bool (*CanShowWindows)() = nullptr;
    void (*Present)(IPresentedException& exception, TPresentMedium medium) = nullptr;
};
void SetBoxPresenter(const TBoxPresenter& presenter);
TBoxPresenter BoxPresenter();

// The medium for a program with or without windows, with the console switch and the CGI hook,
// by the show setting (anything but 1 to 3 gives the full box).
TPresentMedium ChoosePresentMedium(bool consoleProgram, bool consoleAllowed, bool cgi, int showSetting);

// The console's message: the message line, then the exception's class and message and the file
// the report was saved in, each on a line of its own when known.
WideString ConsoleMessageText(const WideString& message, const WideString& exceptClass,
                              const WideString& exceptMessage, const WideString& reportFile);
// The console's text: the message, and with the report its empty line and the report.
WideString ConsoleText(const WideString& message, bool withReport, const WideString& report);
// The CGI answer: the header, an empty line, the page.
WideString CgiText(const WideString& page);

// Writes UTF-8 text whole to a file descriptor (write(2), retried on interruption); false when it
// could not.
bool WriteTextToFd(int fd, const WideString& text);

// Presents the exception and returns when the user has dealt with it.
void PresentException(IPresentedException& exception);

} // namespace txdv::vel
