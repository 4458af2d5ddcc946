#pragma once
// Ending the program from the crash reporter: closing it (exit code 1) and restarting it (a new
// instance is started and handed the recent-crash history, then this one ends with exit code 2).
//
// The new instance is a forked child held on a pipe until its hand-over record exists; then it
// marks every inherited descriptor above 2 close-on-exec, puts the signals back to their defaults
// and runs /proc/self/exe (or the program a given command line names) in the same folder. Its
// start-up reads the record (TakeOverRestart, crashreport/capture/restart_app_handover.h).
#include <sys/types.h>

#include <string>
#include <vector>

#include "crashreport/foundation/process/except_history.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

inline constexpr int CloseExitCode = 1;
inline constexpr int RestartExitCode = 2;

// The words of a command line: blanks separate words outside double quotes; a double quote starts
// or ends a quoted part, and three in a row stand for one literal quote. No word is empty.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The arguments this process was started with, argv[0] first (/proc/self/cmdline).
std::vector<std::string> CurrentArguments();

// Starts the new instance: commandLine's words (UTF-8; the first names the program, found on
// PATH when it has no "/"), or with an empty command line this program with CurrentArguments();
// the hand-over for it holds this process's id and history. The new pid, or -1 when it could not
// be started (no hand-over is left behind then).
pid_t StartNewInstance(const WideString& commandLine, const TExceptHistory& history);

// How long a restarting instance waits for its successor to take the hand-over before it removes
// the record itself and ends.
inline constexpr int HandOverWaitMs = 5000;

// Starts the new instance (StartNewInstance with the history of GetExceptHistory), waits until it
// has taken the hand-over (at most HandOverWaitMs), and ends this process at once with
// RestartExitCode, with or without terminateAtOnce: a process that crashed never runs its atexit
// handlers or the destructors of its statics. The new instance starts at the priority of this
// program's main thread, whichever thread restarts. The process ends the same way when no new
// instance could be started.
[[noreturn]] void RestartApplication(const WideString& commandLine, bool terminateAtOnce);

// Ends this process at once with CloseExitCode.
[[noreturn]] void TerminateApplication();

} // namespace txdv::vel
