#pragma once
// The user's own mail program as the last ways out: a composer with the attachments (xdg-email,
// in place of Simple MAPI) and the mailto handler (xdg-open with a mailto URL). Programs are
// started with an argument vector, never through a shell, so no text of the mail is ever run.
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TMailProgramEnv {
    // The private temporary folder ("/" at the end; empty: GetLibTempFolder): attachments whose
    // send-as name differs from their file name are copied there under that name for the composer.
    std::string TempFolder;
    // The longest wait for xdg-email and xdg-mime to finish.
    int WaitMs = 20000;
};

// Opens the user's composer through xdg-email with subject, body, the attachments (under their
// send-as names) and the recipients: 1 when the composer was started, 0 when it failed. 2 (the
// user cancelled) never comes back: xdg-email cannot tell. A silent send gives 0 at once, since a
// composer always shows a window.
int SendMailViaMapi(const WideString& recipients, const WideString& subject, const WideString& body,
                    const std::vector<WideString>& files, const std::vector<WideString>& names, bool silent,
                    const TMailProgramEnv& env = {});

// Every byte of text in set becomes escapeChar and two upper-case hex digits.
AnsiString UrlEncodeText(const AnsiString& text, const VelCharSet& set, char escapeChar);

// The mailto URL: "mailto:" + recipients + "?subject=" + subject + "&body=" + body, each as UTF-8
// with every byte but ASCII letters, digits, "." and "@" escaped as %XX; the commas of the
// recipients become ";" when forOutlook is set.
AnsiString MakeMailtoUrl(const WideString& recipients, const WideString& subject, const WideString& body,
                         bool forOutlook);

// The URL cut to at most limit bytes without splitting a %XX escape.
AnsiString CutMailtoUrl(const AnsiString& url, std::size_t limit);

// Hands the mailto URL to the desktop's mailto handler (xdg-open; the recipients are separated by
// ";" when the handler "xdg-mime query default x-scheme-handler/mailto" names is Outlook). The
// URL is cut to what one argument may hold. True when the program started.
bool SendMailViaMailto(const WideString& recipients, const WideString& subject, const WideString& body,
                       const TMailProgramEnv& env = {});

struct TProgramResult {
    bool Started = false;
    bool Finished = false;
    int ExitCode = -1;
    std::string Output;
};
// Runs a program found on PATH with argv (argv[0] its name), its standard input from /dev/null.
// With wait, waits up to waitMs for it to end (killing it after that), collecting at most 64 KB of
// its standard output when capture is set; without wait, it is left to run and reaped later.
TProgramResult RunProgram(const std::vector<std::string>& argv, bool wait, bool capture, int waitMs);

} // namespace txdv::vel
