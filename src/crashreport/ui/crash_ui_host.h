#pragma once
// Where the crash reporter's windows are shown. Qt widgets live on the GUI thread: when that thread
// answers a probe within 1500 ms the box (or the assistant) runs there, in this process, if it gets
// on the screen within a few seconds. When it does not (the thread is frozen, it crashed and waits
// in the signal handler, it never answers, it waits for an X server that stopped answering), a helper
// process of the same executable, started with a hidden switch, shows the box from a snapshot of
// the settings and the report sent over a socket pair; the user's commands go back and are carried
// out here, and what the exception object posts to the box goes there.
#include <cstdint>
#include <string>

#include "crashreport/delivery/box/present_exception.h"

namespace txdv::vel {

// The hidden switch that makes the program the crash UI's helper: "--txdv-crash-ui=<fd>".
inline constexpr char CrashUiSwitch[] = "--txdv-crash-ui=";
inline constexpr int CrashUiProbeMs = 1500;
// How long the box (or the assistant) in this process has to get on the screen once the GUI
// thread answered the probe; past it the helper process shows the box.
inline constexpr int CrashUiBoxDeadlineMs = 4000;

// Makes PresentException show windows through this host and CopyTextToClipboard reach Qt's
// clipboard. Call once on the GUI thread after the QApplication exists.
void InstallCrashUiHost();

// What start-up calls once on the GUI thread after the QApplication exists: the crash UI host as
// above, and the exception object's seam entries for the presentation and the box (present, find
// the box, post and send it messages, the arrow cursor back) filled with this layer's.
void InstallExceptionPresentation();

// How a presentation reaches the screen (tests choose; the default decides by the probe).
enum class TCrashUiRoute { Probe, InProcess, Helper };
void SetCrashUiRoute(TCrashUiRoute route);
// The program the helper runs ("/proc/self/exe" unless set), for test programs.
void SetCrashUiHelperProgram(const std::string& path);

// The window layer's part of PresentException: shows the medium and returns when the user is done.
// Any thread.
void HostPresentException(IPresentedException& exception, TPresentMedium medium);

// The GUI thread answers a queued call within timeoutMs.
bool GuiThreadAnswers(int timeoutMs);

// In main(), before anything else: when the switch is there, runs the helper (its own
// QApplication) and gives its exit code; otherwise -1 and nothing happened. The helper never
// starts the crash reporter.
int RunCrashUiHelperIfAsked(int argc, char** argv);

} // namespace txdv::vel
