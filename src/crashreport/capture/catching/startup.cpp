#include "crashreport/capture/catching/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "crashreport/capture/catching/restart_app_handover.h"
#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/report/events.h"
#include "crashreport/capture/catching/freeze.h"
#include "crashreport/capture/catching/intercept.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// The blocks allocated inside it are kept on purpose (records of the whole run).
class [[maybe_unused]] TLeakCheckOff {
public:
#if defined(__SANITIZE_ADDRESS__)
    TLeakCheckOff() { __lsan_disable(); }
    ~TLeakCheckOff() { __lsan_enable(); }
#else
    TLeakCheckOff() {}
    ~TLeakCheckOff() {}
#endif
    TLeakCheckOff(const TLeakCheckOff&) = delete;
    TLeakCheckOff& operator=(const TLeakCheckOff&) = delete;
};

struct TStartupState {
    std::mutex Lock;  // start and stop of one thread at a time
    TReporterState State = TReporterState::NotStarted;
    TIntf<IVEModuleSettings> Settings;  // held while started
    bool HoldsMap = false;
    bool FreezeWatch = false;
};

TStartupState& Startup() {
    static TStartupState state;
    return state;
}

std::atomic<int> initCount{0};
std::atomic<bool> restarted{false};

[[noreturn]] void StartupFailed(const char* message) {
    std::fprintf(stderr, "velExcept: %s\n", message);
    std::fflush(stderr);
    ::_exit(StartupErrorExitCode);
}

void Call(void (*piece)()) {
    if (piece != nullptr) piece();
}

// A child made by fork() (no exec) has only the thread that forked: the handler thread and the
// watchdog stay with the parent, and the request pipe is the parent's. The reporter stands down
// there, so a fault in the child takes the action it had before us at once and never reaches
// the parent.
void StandDownInForkedChild() {
    ForgetInterceptorsInChild();
    ForgetFreezeWatchInChild();
    ForgetHandlerThreadInChild();
}

} // namespace

TReporterPieces DefaultReporterPieces() {
    TReporterPieces p;
    p.InstallPatches = [] { InstallInterceptors(); };
    p.RestorePatches = &RemoveInterceptors;
    p.StartHandlerThread = &StartHandlerThread;
    p.StopHandlerThread = &StopHandlerThread;
    p.RegisterSyncMessage = [] { StartEventDispatch(); };
    p.UnregisterSyncMessage = &StopEventDispatch;
    p.InstallThreadHooks = [] { InstallThreadCreationHooks(); };
    p.RemoveThreadHooks = &RemoveThreadCreationHooks;
    p.StartFreezeWatch = &StartFreezeWatch;
    p.StopFreezeWatch = &StopFreezeWatch;
    p.ReserveEmergencyMemory = &ReserveEmergencyMemory;
    p.ReleaseEmergencyMemory = &ReleaseEmergencyMemory;
    return p;
}

TReporterPieces& ReporterPieces() {
    static TReporterPieces pieces = DefaultReporterPieces();
    return pieces;
}

TReporterState ReporterState() {
    std::lock_guard guard(Startup().Lock);
    return Startup().State;
}

bool ReporterRestarted() { return restarted.load(); }

bool HideFromLeakCheck(const void* block) {
#if defined(__SANITIZE_ADDRESS__)
    if (block == nullptr) return false;
    __lsan_ignore_object(block);
    return true;
#else
    (void)block;
    return false;
#endif
}

bool HideObjectFromLeakCheck(const void* object) { return HideFromLeakCheck(object); }

WideString SettingsModuleVersion(std::uintptr_t module) {
    const TIntf<IVEModuleSettings> settings = GetModuleSettings(module);
    if (settings && settings->Valid()) {
        WideString text = settings->VersionText();
        if (!text.empty()) return text;
    }
    return DefaultTextVarProviders().ModuleVersion(module);
}

void InitializeCrashReporter() {
    if (initCount.fetch_add(1) != 0) return;
    SetModuleInstance();
    InstallExceptObjectHook();
    if (TakeOverRestart()) restarted.store(true);
    ClearLibTempFolder();
    StartCrashReporter();
}

void FinalizeCrashReporter() {
    if (initCount.exchange(0) == 0) return;
    StopCrashReporter();
    ClearReportPlugins();
}

void StartCrashReporter() {
    TStartupState& s = Startup();
    std::lock_guard guard(s.Lock);
    if (s.State == TReporterState::Idle || s.State == TReporterState::Active) return;
    RecordReporterStartTime();

    // Hooks into the rest of the reporter: pointers only, nothing runs yet.
    LeakCheckHook.store([](const void* block) { HideFromLeakCheck(block); });
    InstallDebugInfoHooks();
    TextVarProviders().ModuleVersion = &SettingsModuleVersion;

    InstallCatchingHooks();
    InstallEventSeam();
    CatchingConfig().MainInSyncHandlers = &MainThreadRunsHandlers;
    CatchingConfig().HasCompletionHandler = &HasCompletionHandler;
    // Until the program has windows, an exception is shown on the console.
    CatchingConfig().Console = true;
    CatchingConfig().ConsoleOutput = true;

    TIntf<IVEModuleSettings> settings;
    {
        const TLeakCheckOff kept;
        settings = GetModuleSettings(SettingsModules().OwnModule());
    }
    if (!settings || !settings->Valid()) {
        // No settings: the program runs as if it had no crash reporter.
        return;
    }
    s.Settings = settings;
    SetMainSettings(TIntf<IVESettings>(settings));

    try {
        const TLeakCheckOff kept;
        const TThreadNameMapRec* map = AcquireThreadNameMap();
        s.HoldsMap = true;
        if (map->RefCount == 1) SetThreadName(MainThreadId(), u"main thread");
    } catch (const std::bad_alloc&) {
        StartupFailed("internal error (opening global buffer)");
    }
    s.State = TReporterState::Idle;
    if (!settings->GetEnabled()) return;

    const TReporterPieces& p = ReporterPieces();
    // The runtime patches and the import slots of every module: one reading of the mappings.
    const TMappingsScope mappings;
    Call(p.InstallPatches);
    if (p.StartHandlerThread != nullptr) p.StartHandlerThread();
    Call(p.RegisterSyncMessage);
    Call(p.InstallThreadHooks);
    // The watch belongs to the settings of our own module only, not to ones found elsewhere.
    if (settings->GetCheckFreeze() && settings->ModuleHandle() == SettingsModules().OwnModule() && p.StartFreezeWatch != nullptr)
        s.FreezeWatch = p.StartFreezeWatch(settings->GetFreezeTimeout());
    Call(p.ReserveEmergencyMemory);
    static const bool standsDownInChildren = ::pthread_atfork(nullptr, nullptr, &StandDownInForkedChild) == 0;
    (void)standsDownInChildren;
    s.State = TReporterState::Active;
}

void StopCrashReporter() {
    TStartupState& s = Startup();
    std::lock_guard guard(s.Lock);
    if (s.State == TReporterState::Active) {
        const TReporterPieces& p = ReporterPieces();
        const TMappingsScope mappings;
        Call(p.RestorePatches);
        if (s.FreezeWatch) Call(p.StopFreezeWatch);
        s.FreezeWatch = false;
        Call(p.RemoveThreadHooks);
        Call(p.UnregisterSyncMessage);
        Call(p.StopHandlerThread);
    }
    if (s.HoldsMap) {
        s.HoldsMap = false;
        ReleaseThreadNameMap();
    }
    if (s.State == TReporterState::Active) {
        const TReporterPieces& p = ReporterPieces();
        Call(p.ReleaseHolding);
        Call(p.ReleaseEmergencyMemory);
    }
    if (s.Settings) {
        SetMainSettings({});
        s.Settings = {};
    }
    if (s.State != TReporterState::NotStarted) s.State = TReporterState::Stopped;
}

} // namespace txdv::vel
