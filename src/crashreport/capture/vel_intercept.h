#pragma once
// The crash reporter's view of exceptions it did not raise itself: the C++ runtime's throw, catch
// and terminate paths, failed assertions and fatal signals are led to routines of ours, which
// hand each exception to the catching side with a source code. Everything installed here has a
// matching removal; with nothing installed the process runs as if this file did not exist.
#include <cstdint>
#include <typeinfo>

#include "crashreport/foundation/vel_except_state.h"
#include "crashreport/foundation/vel_threads.h"

namespace txdv::vel {

// Source codes of the exceptions the hooks hand on.
enum : std::uint8_t {
    srcAppHandleException = 5,   // an event handler of the application let an exception out
    srcRuntimeError = 11,        // a failed assertion, abort()
    srcUnhandled = 13,           // an exception nobody caught, a fatal signal
    srcOsException = 14,         // a fatal signal turned into its text
    srcHandled = 15,             // an exception that a catch clause is about to handle
};

// Kinds of a hook's report.
enum : std::uint8_t {
    hkException = 0,
    hkHandled = 2,
};

// One exception as a hook hands it on. Pointers are valid during the call only.
struct THookReport {
    std::uint8_t Source = 0;
    std::uint8_t Kind = hkException;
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

// Where the hooks report: the catching side's ReportException. True when the report was made
// (the hook then treats the exception as seen). Null: the hooks report nothing.
using THookReportProc = bool (*)(const THookReport& report);
void SetHookReportProc(THookReportProc proc);
THookReportProc HookReportProc();

// Handled exceptions are reported only while someone wants them (event handlers are registered).
void SetHandledReportsWanted(bool wanted);

// Installs the runtime hooks: the throw and catch entries of the C++ runtime and the assertion
// output are patched through the patch journal, the terminate handler is set and the fatal
// signals get handlers on an alternate stack. A hook whose target cannot be found or patched is
// left out; the rest goes on. True when anything was installed. A second call does nothing.
bool InstallInterceptors();
// Takes back everything InstallInterceptors did (patches, terminate handler, signal actions,
// the main thread's alternate stack) and flushes the instruction cache.
void RemoveInterceptors();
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
