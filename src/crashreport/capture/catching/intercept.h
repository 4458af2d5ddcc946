#pragma once
// The crash reporter's view of exceptions it did not raise itself: the C++ runtime's throw, catch
// and terminate paths, failed assertions and fatal signals are led to routines of ours, which
// hand each exception to the catching side with a source code. Everything installed here has a
// matching removal; with nothing installed the process runs as if this file did not exist.
#include <cstdint>
#include <typeinfo>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/foundation/process/except_state.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// One exception as a hook hands it on. Pointers are valid during the call only.
struct THookReport {
    std::uint8_t Source = 0;
    std::uint8_t Kind = ekException;         // ekException, or ekHandled from the catch hook
    void* Object = nullptr;                  // the thrown object, or null (signals, assertions)
    const std::type_info* Type = nullptr;    // its type, when the runtime told it
    std::uintptr_t Address = 0;              // where it was raised
    bool CanContinue = false;
    std::uint32_t ThreadId = 0;
    const TCpuContext* Context = nullptr;    // registers at a fault
    const TExceptRecord* Record = nullptr;
    void* RelatedObject = nullptr;           // the receiver of an event that failed
    const char* Text = nullptr;              // the message of an exception without an object (signals, assertions)
    bool InSignalHandler = false;            // only async-signal-safe work may follow
    bool StackOverflow = false;              // the report runs on the alternate stack of an overflowed thread
};

// Where the hooks report. True when the report was made (the hook then treats the exception as
// seen). The default hands it to the catching pipeline (PipelineHookReport); null: the hooks
// report nothing.
using THookReportProc = bool (*)(const THookReport& report);
void SetHookReportProc(THookReportProc proc);
THookReportProc HookReportProc();

// The catching pipeline's ReportException for a hook's report: from a signal handler through the
// async-signal-safe path (waiting at most SignalReportLimitMs), else the normal one; a text
// without an object is reported as a VelException carrying it.
bool PipelineHookReport(const THookReport& report);
// How long a thread that faulted waits for its report before the minimal one ends the process.
inline constexpr int SignalReportLimitMs = 120000;

// Installs the runtime hooks: the throw and catch entries of the C++ runtime and the assertion
// output are patched (a throw is remembered as the thread's raised exception; a catch is
// reported as handled while exception handlers are registered, CatchingConfig) through the patch journal, the terminate handler is set and the fatal
// signals get handlers on an alternate stack. A hook whose target cannot be found or patched is
// left out; the rest goes on. True when anything was installed. A second call does nothing.
bool InstallInterceptors();
// Takes back everything InstallInterceptors did (patches, terminate handler, signal actions,
// the main thread's alternate stack) and flushes the instruction cache.
void RemoveInterceptors();
// In a child made by fork(): the hooks pass everything on, the terminate handler and the signal
// actions are the previous ones again. Takes no lock; the patched entries stay (they lead
// through to the originals).
void ForgetInterceptorsInChild();
bool InterceptorsInstalled();

// What InstallInterceptors managed, for the report of start-up and the tests.
struct TInterceptState {
    bool ThrowHook = false;
    bool CatchHook = false;
    bool AssertHook = false;
    bool TerminateHook = false;
    bool SignalHandlers = false;
};
TInterceptState InterceptState();

// Marks the calling thread's current failure as reported, so the abort that follows a reported
// assertion or unhandled exception makes no second report. Async-signal-safe.
void MarkThreadReported(bool reported);
bool ThreadReported();

} // namespace txdv::vel
