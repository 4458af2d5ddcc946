#pragma once
// The catching pipeline. Every exception or freeze the crash reporter catches enters through
// ReportException: the request goes by value through a pipe to one high-priority handler thread,
// which makes the exception object, fires the events, holds the other threads, takes the
// screenshot, starts the report, presents it and carries out the automatic actions; the sender
// waits for it (the main thread pumping its messages meanwhile).
//
// A request shares one reference-counted block with its sender: the block owns the event the
// sender waits on and whatever does not fit the request, so a sender that stops waiting early
// leaves nothing behind that the handler could still write to.
#include <limits.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/foundation/process/except_state.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// Who reports an exception.
enum : std::uint8_t {
    srcExceptBox = 0,             // the exception box's own handler and the exported trace
    srcFreezeWatch = 1,
    srcRuntimeShowException = 3,
    srcAppShowException = 4,
    srcAppHandleException = 5,    // the application's event-loop catch
    srcAppException = 6,
    srcWebAppException = 7,
    srcWebRequest = 8,
    srcSynchronize = 10,
    srcRuntimeErrorOutput = 11,   // assertion failures and the runtime's abort messages
    srcPackageInit = 12,
    srcUnhandled = 13,            // the terminate handler
    srcOsException = 14,          // a fault signal
    srcHandledException = 15,     // the handled-exception hook (catch entry)
};

// The exception of an operating-system fault that has no class of its own; it keeps the record.
class EExternal : public VelException {
public:
    using VelException::VelException;
};
class EExternalException : public EExternal {
public:
    EExternalException(std::string message, const TExceptRecord& record)
        : EExternal(std::move(message)), Record(record) {}
    TExceptRecord Record;
};

// The exception class that is never reported: with can-continue false it still ends the process.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

struct TExceptRequestBlock;

// One request as it travels through the pipe. Everything is a copy; the block is counted once
// for the handler. A request without a block stops the handler thread.
struct TExceptRequestRec {
    TExceptRequestBlock* Block = nullptr;
    std::uint32_t ThreadId = 0;
    std::uint8_t Kind = ekException;
    bool CanContinue = true;
    bool HasContext = false;
    std::uint8_t Source = 0;
    void* Object = nullptr;
    std::uintptr_t Address = 0;
    std::uintptr_t StackPointer = 0;
    std::uintptr_t FramePointer = 0;
    void* RelatedObject = nullptr;
    std::uint32_t Package = 0;
    TCpuContext Context;
    TExceptRecord Record;
};
static_assert(sizeof(TExceptRequestRec) < PIPE_BUF, "a request must be written in one piece");

// Reports an exception (kind ekException, ekFreeze or ekHandled) and returns when it has been
// dealt with. Null object or zero address are completed from the thread's last raised
// exception; zero stack or frame pointers are the caller's. outText (may be null) receives the
// complete report text in web-server mode. Never raises.
void ReportException(std::uint8_t kind, void* object, std::uintptr_t address, WideString* outText,
                     std::uint32_t package, void* relatedObject, std::uint8_t source,
                     const TCpuContext* context, std::uintptr_t framePointer, std::uintptr_t stackPointer,
                     bool canContinue);

// The outcome of a report from a signal handler.
enum class TSignalReportResult {
    Processed,   // the handler thread has dealt with it
    NoHandler,   // no handler thread, or the request could not be written
};
// For the fault-signal handlers; async-signal-safe. Hands the fault (never continuable) to the
// handler thread and waits at most limitMs for it. When the handler thread does not answer in
// time (it may wait for a lock the faulting thread holds), a minimal report is written to
// standard error with write() and the process ends with exit code 1.
TSignalReportResult ReportSignalException(const TExceptRecord& record, const TCpuContext& context,
                                          std::uint8_t source, int limitMs);
// The minimal report: the signal, the fault address, the thread and the registers, as lines of
// text. Async-signal-safe; writes to fd.
void WriteMinimalReport(int fd, const TExceptRecord& record, const TCpuContext& context);

// The handler thread ("velExcept - HandleExceptionThread"). Start is false when it runs already
// or cannot be made; stop waits for it to leave (a bounded wait).
bool StartHandlerThread();
void StopHandlerThread();
// In a child made by fork(): the handler thread was not copied and its pipe is the parent's;
// both are dropped (nothing waited for, no lock taken), so a report stays in the child.
void ForgetHandlerThreadInChild();
// Its id is HandlerThreadId() (vel_report_text.h); 0 when it does not run.

// Deals with one request (in the handler thread, or in the reporting thread when the pipe
// cannot be used). Never raises.
void ProcessException(const TExceptRequestRec& request);

// What CreateExceptionObject is given beyond TExceptionParams.
struct TCreateParams {
    TExceptionParams Exception;
    TIntf<IVEModuleSettings> Settings;  // null: those of the module holding the address
};
// A new exception object with its filter (F1/F2/general) values applied. Never null.
TIntf<TIVEException> CreateExceptionObject(const TCreateParams& params);

// Called where exceptions are raised: keeps object, address, record and registers as the
// calling thread's last raised exception; a different live object kept before becomes the
// newest inner exception.
void RememberRaisedException(void* object, std::uintptr_t address, const TExceptRecord* record,
                             const TCpuContext* context);
// The calling thread's inner exceptions, newest first (shared, never changed once handed out).
TDAInnerException ThreadInnerExceptions();
// Stops the calling thread's raise hook from remembering while set.
void SetRememberSkip(bool skip);

// Saves and sends as "AutoSave", "AutoSend" and "AutoClip" ask; with waitForSend, waits for a
// background send to end.
void RunAutoActions(IVEException* exception, bool waitForSend);
void AutoSaveReport(IVEException* exception);

// Four reservations of 4 MB with 512 KB committed, freed when an exception comes so that the
// report can be made even when memory has run out.
void ReserveEmergencyMemory();
void ReleaseEmergencyMemory();
bool EmergencyMemoryReserved();

// True when an exception object was reported already (it is marked instead of having its
// message overwritten), so the code catching it need not show it again.
bool ExceptionReported(const void* object);

// Puts holding into the events' hooks and RunAutoActions into the exception object's seam.
void InstallCatchingHooks();

// Modes and hooks start-up sets. CatchingConfig() starts as DefaultCatchingConfig(): the main
// thread pumps its own message queue while it waits.
struct TCatchingConfig {
    bool WebServer = false;          // a request's out text receives the report
    bool Console = false;            // no windows: the console presentation
    bool ConsoleOutput = false;      // the console presentation is allowed
    bool ReporterInMainModule = true;  // holding only applies when the reporter is linked in
    bool HandlersRegistered = false;   // exception handlers are registered (message marking)
    // An exception handler waits for the complete report (a completion-phase handler exists).
    bool (*HasCompletionHandler)() = nullptr;
    // The main thread runs synchronised event handlers for us now: no report from there.
    bool (*MainInSyncHandlers)() = nullptr;
    // The main thread waits for a request by pumping its messages until fd is readable; false
    // when the program is quitting and the sender stops waiting. Null: our own queue is pumped
    // while fd is polled.
    bool (*MainThreadWait)(int fd) = nullptr;
    // The calling thread's message queue: the descriptor that turns readable when a message
    // comes (-1: it has none), and one pump of what is there. Null: no queue is pumped.
    int (*OwnQueueFd)() = nullptr;
    void (*PumpOwnQueue)() = nullptr;
};
TCatchingConfig DefaultCatchingConfig();
TCatchingConfig& CatchingConfig();

} // namespace txdv::vel
