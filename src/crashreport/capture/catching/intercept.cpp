/*
 * Routes the C++ runtime's throw, begin-catch and assertion-failure entries, and std::terminate,
 * through hooks that build a THookReport and pass it to the current report procedure.
 * InstallInterceptors patches each runtime routine with a jump to its hook through the patch
 * journal. Each hook's trampoline is kept in an atomic, so the hook can still call the original;
 * removal restores the entries but keeps the trampolines. The installed flag gates every hook, and
 * a thread-local depth counter keeps work done inside a hook from being reported again. A throw is
 * remembered for its thread, so the terminate hook can later recover the object and its address.
 */
#include "crashreport/capture/catching/intercept.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/signals.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/process/thread_info.h"

namespace txdv::vel {
namespace {

using TThrowProc = void (*)(void*, std::type_info*, void (*)(void*));
using TBeginCatchProc = void* (*)(void*);
using TAssertProc = void (*)(const char*, const char*, unsigned, const char*);

// Loaded on each report, so SetHookReportProc takes effect at the next hook call. Null silences
// reporting, though ThrowHook still remembers throws.
std::atomic<THookReportProc> reportProc{&PipelineHookReport};
// Checked by every hook before any reporting. It is cleared before anything is undone, so a hook
// entered during removal or in a fork child goes straight to the original.
std::atomic<bool> installed{false};
// Serializes install, removal and InterceptState; ForgetInterceptorsInChild does not take it.
std::mutex installLock;
TInterceptState state;

// The routines' originals (trampolines that stay valid for good) and the patched entries.
std::atomic<std::uintptr_t> throwOriginal{0}, catchOriginal{0}, assertOriginal{0};
// Entries actually patched, after thunk-following, or 0 when that hook was left out.
// BeginCatchHook uses throwEntry to recognise a catch called from the runtime's throw.
std::uintptr_t throwEntry = 0, catchEntry = 0, assertEntry = 0;
// The handler std::set_terminate returned at install. TerminateHook chains to it, and removal puts
// it back.
std::terminate_handler previousTerminate = nullptr;

// Our own work inside a hook may throw and catch, or fail an assertion: it is not reported again.
thread_local int inHook = 0;
// The destructor also runs when the guarded work throws, so the depth never stays raised.
struct THookScope {
    THookScope() { ++inHook; }
    ~THookScope() { --inHook; }
};

// Fills in the thread id only when the hook left it 0. It returns false with no procedure, so
// callers then neither mark the thread reported nor end it.
bool Report(THookReport& report) {
    const THookReportProc proc = reportProc.load();
    if (proc == nullptr) return false;
    if (report.ThreadId == 0) report.ThreadId = CurrentThreadId();
    return proc(report);
}

// The thread's last thrown object when it is the one of this type; what the throw hook kept.
void* LastThrown(const std::type_info* type, std::uintptr_t& address) {
    const TThreadExceptState& s = ThreadExceptState();
    // Matches only a record written by ThrowHook whose type compares equal to the given one. With
    // a null type, as in terminate without an active exception, it returns null and leaves address
    // unchanged.
    if (type == nullptr || s.Record.Code != 0x0EEDFADE || s.Record.Type == nullptr || *s.Record.Type != *type)
        return nullptr;
    address = s.Address;
    return s.Object;
}

[[noreturn]] void ThrowHook(void* object, std::type_info* type, void (*destroy)(void*)) {
    // The patched entry is reached by a jump, so this is the return address of the throw call, the
    // throw site.
    const auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (installed.load(std::memory_order_relaxed) && inHook == 0) {
        THookScope scope;
        TExceptRecord record;
        record.Code = 0x0EEDFADE;
        record.Flags = 3;
        record.Address = address;
        record.Type = type;
        record.Object = object;
        try {
            RememberRaisedException(object, address, &record, nullptr);
        } catch (...) {
            // Out of memory for the inner chain: the throw itself must go on unchanged.
        }
    }
    // Always goes on into the trampoline, whether the throw was remembered or not.
    reinterpret_cast<TThrowProc>(throwOriginal.load())(object, type, destroy);
    __builtin_unreachable();
}

void* BeginCatchHook(void* header) {
    // The original runs first, so the hook returns exactly what it would.
    void* object = reinterpret_cast<TBeginCatchProc>(catchOriginal.load())(header);
    // No report while handlers are not registered, inside a hook, on the handler thread, or for an
    // object already reported.
    if (!installed.load(std::memory_order_relaxed) || !CatchingConfig().HandlersRegistered || inHook != 0 ||
        CurrentThreadId() == HandlerThreadId() || ExceptionReported(object))
        return object;
    THookScope scope;
    const auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // The runtime's throw also calls it when no handler was found, just before terminating:
    // that exception is not handled, the terminate hook reports it.
    std::uintptr_t start = 0, end = 0;
    if (throwEntry != 0 && FindUnwindRange(address, start, end) && throwEntry >= start && throwEntry < end)
        return object;
    THookReport report;
    report.Source = srcHandledException;
    report.Kind = ekHandled;
    report.Object = object;
    report.Type = abi::__cxa_current_exception_type();
    report.Address = address;
    // The result of Report is ignored: a handled exception goes on either way.
    report.CanContinue = true;
    Report(report);
    return object;
}

[[noreturn]] void AssertHook(const char* assertion, const char* file, unsigned line, const char* function) {
    if (installed.load() && inHook == 0) {
        THookScope scope;
        // The runtime's own words, without the program name in front.
        std::string text;
        text.append(file != nullptr ? file : "").append(":").append(std::to_string(line)).append(": ");
        if (function != nullptr) text.append(function).append(": ");
        text.append("Assertion `").append(assertion != nullptr ? assertion : "").append("' failed.");
        THookReport report;
        report.Source = srcRuntimeErrorOutput;
        // Points into text, which lives to the end of the block, so it stays valid through the
        // whole Report call.
        report.Text = text.c_str();
        report.Address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        report.CanContinue = false;
        // Marked only when a report was made, so the abort the original leads to is not reported a
        // second time.
        if (Report(report)) MarkThreadReported(true);
    }
    reinterpret_cast<TAssertProc>(assertOriginal.load())(assertion, file, line, function);
    __builtin_unreachable();
}

[[noreturn]] void TerminateHook() {
    if (installed.load() && inHook == 0 && reportProc.load() != nullptr) {
        THookScope scope;
        THookReport report;
        report.Source = srcUnhandled;
        report.Type = abi::__cxa_current_exception_type();
        // LastThrown also fills Address, which stays 0 when the remembered throw does not match
        // the active type.
        report.Object = LastThrown(report.Type, report.Address);
        if (report.Type == nullptr) report.Text = "terminate called without an active exception";
        const bool mainThread = CurrentThreadId() == MainThreadId();
        // Only a non-main thread may continue: that thread alone is ended below, while the process
        // runs on.
        report.CanContinue = !mainThread;
        if (Report(report)) {
            MarkThreadReported(true);
            if (!mainThread) {
                // Only this thread ends, as if it had returned: nothing of it runs any more.
                SetThreadInfo(CurrentThreadId(), nullptr, {}, 0, 0, {});
                ::syscall(SYS_exit, 0);
            }
        }
    }
    // Reached when nothing was reported, or on the main thread. abort follows in case the previous
    // handler returns.
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

// A routine of a runtime library by name: the library's own definition, not an interposer's.
std::uintptr_t RuntimeRoutine(const char* library, const char* name) {
    // RTLD_NOLOAD only finds an already loaded library, so nothing is loaded here. dlclose drops
    // just the reference this call added.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    void* routine = handle != nullptr ? ::dlsym(handle, name) : nullptr;
    if (handle != nullptr) ::dlclose(handle);
    // The global lookup is the fallback when the library is not loaded or lacks the name.
    if (routine == nullptr) routine = ::dlsym(RTLD_DEFAULT, name);
    return reinterpret_cast<std::uintptr_t>(routine);
}

std::uintptr_t Hook(const char* library, const char* name, void* hook, std::atomic<std::uintptr_t>& original) {
    const std::uintptr_t routine = RuntimeRoutine(library, name);
    if (routine == 0) return 0;
    return PatchJumpWithOriginal(routine, reinterpret_cast<std::uintptr_t>(hook), original);
}

} // namespace

void SetHookReportProc(THookReportProc proc) { reportProc = proc; }
THookReportProc HookReportProc() { return reportProc.load(); }

bool PipelineHookReport(const THookReport& report) {
    // In a signal handler only the async-signal-safe path is used. It needs both record and
    // context, and counts as reported only when it returns Processed.
    if (report.InSignalHandler) {
        if (report.Record == nullptr || report.Context == nullptr) return false;
        return ReportSignalException(*report.Record, *report.Context, report.Source, SignalReportLimitMs) ==
               TSignalReportResult::Processed;
    }
    void* object = report.Object;
    // Owns the VelException made from Text until this function returns, which is after
    // ReportException.
    std::unique_ptr<VelException> made;
    if (object == nullptr && report.Text != nullptr) {
        made = std::make_unique<VelException>(report.Text);
        object = made.get();
    }
    ReportException(report.Kind, object, report.Address, nullptr, 0, report.RelatedObject, report.Source,
                    report.Context, 0, 0, report.CanContinue);
    return true;
}

bool InstallInterceptors() {
    std::lock_guard<std::mutex> lock(installLock);
    if (installed.load()) return false;
    // Resets state, so an install after a removal starts from nothing.
    state = {};
    throwEntry = Hook("libstdc++.so.6", "__cxa_throw", reinterpret_cast<void*>(&ThrowHook), throwOriginal);
    catchEntry = Hook("libstdc++.so.6", "__cxa_begin_catch", reinterpret_cast<void*>(&BeginCatchHook), catchOriginal);
    assertEntry = Hook("libc.so.6", "__assert_fail", reinterpret_cast<void*>(&AssertHook), assertOriginal);
    state.ThrowHook = throwEntry != 0;
    state.CatchHook = catchEntry != 0;
    state.AssertHook = assertEntry != 0;
    // Set whether or not any runtime routine was patched, so a first install always returns true.
    previousTerminate = std::set_terminate(&TerminateHook);
    state.TerminateHook = true;
    state.SignalHandlers = InstallSignalHandlers();
    // Set last, after every hook and trampoline is in place.
    installed = true;
    return true;
}

void RemoveInterceptors() {
    std::lock_guard<std::mutex> lock(installLock);
    if (!installed.load()) return;
    installed = false;
    if (state.SignalHandlers) RemoveSignalHandlers();
    // Put back only if nobody has replaced our handler since.
    if (state.TerminateHook && std::get_terminate() == &TerminateHook) std::set_terminate(previousTerminate);
    // The trampolines stay: a thread may be inside a hook on its way to the original.
    for (std::uintptr_t* entry : {&assertEntry, &catchEntry, &throwEntry}) {
        // RestoreCodePatch keeps bytes that someone else has rewritten; the entry variable is
        // zeroed either way.
        if (*entry != 0) RestoreCodePatch(*entry);
        *entry = 0;
    }
    state = {};
}

void ForgetInterceptorsInChild() {
    // Patches and state stay as they are; clearing the flag alone makes the hooks pass everything
    // through.
    if (!installed.load()) return;
    installed = false;
    if (state.SignalHandlers) ForgetSignalHandlersInChild();
    if (state.TerminateHook && std::get_terminate() == &TerminateHook) std::set_terminate(previousTerminate);
}

bool InterceptorsInstalled() { return installed.load(); }

TInterceptState InterceptState() {
    std::lock_guard<std::mutex> lock(installLock);
    // Copied under the lock, so a concurrent install or removal is never seen half done.
    return state;
}

} // namespace txdv::vel
