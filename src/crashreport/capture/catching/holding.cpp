/*
 * Holds threads during a report by closing two gates that threads meet in WaitWhileHeld at their
 * next message fetch, instead of suspending them. HoldOtherThreads installs the fetch hook on the
 * first request, closes both gates and lists the spared-out library threads; the main thread waits
 * at MainGate and listed threads at OtherGate. ResumeHeldMainThread and HoldMainThread reopen and
 * reclose MainGate alone, and ThreadsHeld reports whether either gate is shut. All shared state
 * lives in one never-destroyed THoldState guarded by its lock.
 */
#include "crashreport/capture/catching/holding.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "crashreport/capture/report/events.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// A manual-reset event. A wait also ends when the event is signalled and reset again before
// the waiter woke, so a quick release and re-hold never strands a parked thread.
class TGate {
public:
    void Reset() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Set() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            ++generation_;
        }
        changed_.notify_all();
    }
    bool IsSet() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The generation is read under the lock before waiting: if Set moves it from 4 to 5 and
        // Reset closes the gate before this thread runs, the predicate still sees 5 != 4 and the
        // wait ends.
        const std::uint64_t generation = generation_;
        changed_.wait(lock, [&] { return open_ || generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open at first, so a thread meeting a gate before any hold passes straight through.
    bool open_ = true;
    std::uint64_t generation_ = 0;
};

struct THoldState {
    std::mutex Lock;  // the hold lock: the list and the gates' existence
    // Set by the first hold and never cleared; it marks that the fetch hook is already in place.
    bool Requested = false;
    bool GatesMade = false;
    // The threads parked at OtherGate; rebuilt on each hold and emptied on release.
    std::vector<std::uint32_t> Held;
    TGate MainGate, OtherGate;
    TInstallHoldHooks Install = nullptr;
};

THoldState& State() {
    // Never destroyed: a held thread may still wait at its gate while exit() runs the static
    // destructors.
    static THoldState& state = *new THoldState;
    return state;
}

void WakeMain() {
    if (const auto wake = HoldingHooks().WakeMainThread) wake();
}

// From our own walk of the loaded modules, not dladdr: holding is part of a report, which must
// not wait for the loader's lock (a thread faulting inside dlopen holds it).
bool InReporterModule(std::uintptr_t address) {
    std::uintptr_t own = 0, other = 0;
    std::string name;
    // Both lookups yield a module base; equal bases mean the same module, and any failed lookup
    // counts as another module.
    if (!FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(&InReporterModule), own, name)) return false;
    if (!FindModuleOfAddr(address, other, name)) return false;
    return own == other;
}

} // namespace

THoldingHooks DefaultHoldingHooks() {
    THoldingHooks hooks;
    hooks.WakeMainThread = [] {
        const TMsgWindow window = SyncHandlerWindow();
        const std::uint32_t message = SyncHandlerMessage();
        if (window != 0 && message != 0) PostMsgToWindow(window, message, 1, 0);
    };
    return hooks;
}

THoldingHooks& HoldingHooks() {
    static THoldingHooks hooks = DefaultHoldingHooks();
    return hooks;
}

void SetInstallHoldHooks(TInstallHoldHooks install) {
    std::lock_guard lock(State().Lock);
    State().Install = install;
}

bool IsLibraryThread(std::uint32_t threadId) {
    TThreadNameMapRec* map = ThreadNameMap();
    if (map == nullptr) return false;
    std::uintptr_t creator = 0;
    {
        std::unique_lock lock(map->ListMutex, std::defer_lock);
        // A bounded wait, so a report never hangs on a thread that keeps the list lock.
        if (!lock.try_lock_for(std::chrono::milliseconds(50))) return false;
        for (const TThreadInfoNode* node = map->Head.get(); node != nullptr; node = node->Next.get()) {
            if (node->ThreadId == threadId) {
                creator = node->CreatorAddr;
                break;
            }
        }
    }
    if (creator == 0) return false;
    if (const auto test = HoldingHooks().IsLibraryAddress) return test(creator);
    return InReporterModule(creator);
}

void HoldOtherThreads(bool hold, std::uint32_t sparedThread) {
    THoldState& state = State();
    TInstallHoldHooks install = nullptr;
    {
        std::lock_guard lock(state.Lock);
        // Only the first request installs the fetch hook and picks up the install hook, which runs
        // after this lock is dropped.
        if (hold && !state.Requested) {
            state.Requested = true;
            SetMsgFetchHook(&WaitWhileHeld);
            install = state.Install;
        }
        if (state.Requested) {
            state.Held.clear();
            if (hold) {
                state.GatesMade = true;
                // The gates close before the list is built; the main thread parks once it next
                // fetches a message.
                state.MainGate.Reset();
                state.OtherGate.Reset();
            }
        }
    }
    if (hold && install != nullptr) install();
    if (hold) {
        const std::uint32_t self = CurrentThreadId(), mainThread = MainThreadId();
        for (const std::uint32_t tid : SnapshotThreads()) {
            if (tid == self || tid == mainThread || tid == sparedThread) continue;
            if (!IsLibraryThread(tid)) continue;
            // Each id is added under a short lock, so the up to 50 ms wait in IsLibraryThread
            // never happens while the hold lock is held.
            std::lock_guard lock(state.Lock);
            state.Held.push_back(tid);
        }
    } else {
        state.MainGate.Set();
        state.OtherGate.Set();
    }
    // Both on hold and release the main thread must fetch a message to meet the gate or leave it.
    WakeMain();
}

void WaitWhileHeld() {
    THoldState& state = State();
    // The gate wait may change errno; it is restored so the fetching code sees its own value.
    const int savedErrno = errno;
    bool wait = false;
    TGate* gate = nullptr;
    {
        std::lock_guard lock(state.Lock);
        if (state.Requested && state.GatesMade) {
            const std::uint32_t self = CurrentThreadId();
            if (self == MainThreadId()) {
                gate = &state.MainGate;
                wait = true;
            } else if (std::find(state.Held.begin(), state.Held.end(), self) != state.Held.end()) {
                gate = &state.OtherGate;
                wait = true;
            }
        }
    }
    // The wait happens outside the hold lock, so HoldOtherThreads can still take that lock and
    // release the gates.
    if (wait) gate->Wait();
    errno = savedErrno;
}

bool ResumeHeldMainThread() {
    THoldState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (!state.GatesMade) return false;
    }
    // An open gate means the main thread was released or already resumed, so there is nothing to
    // resume.
    if (state.MainGate.IsSet()) return false;
    state.MainGate.Set();
    return true;
}

void HoldMainThread() {
    THoldState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (!state.GatesMade) return;
    }
    // Closing the gate parks nothing by itself; the wake makes the main thread fetch and meet
    // WaitWhileHeld.
    state.MainGate.Reset();
    WakeMain();
}

bool ThreadsHeld() {
    THoldState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (!state.GatesMade) return false;
    }
    // Either closed gate counts, so a hold is still reported while the main thread runs resumed
    // and others stay parked.
    return !state.MainGate.IsSet() || !state.OtherGate.IsSet();
}

} // namespace txdv::vel
