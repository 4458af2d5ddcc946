#include "crashreport/capture/catching/freeze.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

constexpr std::int64_t kMaxTimeoutSeconds = 24 * 60 * 60;
// A cycle never grows beyond the longest time-out.
constexpr std::uint32_t kMaxIntervalMs = static_cast<std::uint32_t>(kMaxTimeoutSeconds * 1000);

} // namespace

std::uint32_t FreezeTimeoutMs(std::int64_t seconds) {
    seconds = std::clamp<std::int64_t>(seconds, 1, kMaxTimeoutSeconds);
    return static_cast<std::uint32_t>(seconds * 1000);
}

TFreezeCycle::TFreezeCycle(std::uint32_t timeoutMs) : timeoutMs_(timeoutMs), interval_(timeoutMs / 10) {}

bool TFreezeCycle::Cycle(bool answered) {
    if (answered) {
        missed_ = 0;
        interval_ = timeoutMs_ / 10;
        return false;
    }
    if (++missed_ < 10) return false;
    missed_ = 0;
    interval_ = std::min<std::uint64_t>(std::uint64_t{interval_} + interval_ / 2, kMaxIntervalMs);
    return true;
}

void RunFreezeWatch(TFreezeWatchPort& port, std::uint32_t timeoutMs, TFreezeCycle* observed) {
    TFreezeCycle own(timeoutMs);
    TFreezeCycle& cycle = observed != nullptr ? *observed : own;
    for (;;) {
        if (!port.WaitWhilePaused()) return;
        port.Ping();
        if (!port.WaitCycle(cycle.Interval())) return;
        const bool answered = port.TakeAnswer();
        if (port.TakeMissReset()) cycle.ResetMissed();
        if (cycle.Cycle(answered)) port.ReportFreeze();
    }
}

// --- The watch of this process

namespace {

struct TFreezeState {
    std::mutex Lock;  // start, stop and the pause event
    std::condition_variable Changed;
    bool Running = false;
    bool Stopping = false;
    bool Paused = false;  // the pause event exists
    bool Finished = false;  // the watchdog has left its loop
    std::uint64_t Generation = 0;  // a watchdog let go at a stop never mistakes a later watch for its own
    std::atomic<int> PauseCount{-1};
    std::atomic<bool> Answered{false};
    std::atomic<bool> ResetMisses{false};
    std::atomic<std::uint32_t> ThreadId{0};
    std::uint32_t TimeoutMs = 60000;
    std::thread Thread;
};

TFreezeState& State() {
    static TFreezeState state;
    return state;
}

class TProcessPort final : public TFreezeWatchPort {
public:
    explicit TProcessPort(std::uint64_t generation) : generation_(generation) {}
    bool Stopped() const { return State().Stopping || State().Generation != generation_; }

    void Ping() override {
        if (const auto post = FreezeHooks().PostPing) post();
    }
    bool WaitCycle(std::uint32_t intervalMs) override {
        TFreezeState& state = State();
        std::unique_lock lock(state.Lock);
        state.Changed.wait_for(lock, std::chrono::milliseconds(intervalMs), [&] { return Stopped(); });
        return !Stopped();
    }
    bool TakeAnswer() override { return State().Answered.exchange(false); }
    bool TakeMissReset() override { return State().ResetMisses.exchange(false); }
    bool WaitWhilePaused() override {
        TFreezeState& state = State();
        std::unique_lock lock(state.Lock);
        state.Changed.wait(lock, [&] { return Stopped() || !state.Paused; });
        return !Stopped();
    }
    void ReportFreeze() override {
        ReportException(ekFreeze, nullptr, 0, nullptr, 0, nullptr, srcFreezeWatch, nullptr, 0, 0, true);
    }

private:
    std::uint64_t generation_;
};

void WatchdogMain(std::uint32_t timeoutMs, std::uint64_t generation) {
    TFreezeState& state = State();
    TThreadNameMapRec* map = ThreadNameMap();
    std::unique_lock<std::timed_mutex> held;
    if (map != nullptr) held = std::unique_lock<std::timed_mutex>(map->FreezeMutex);
    TProcessPort port(generation);
    RunFreezeWatch(port, timeoutMs);
    std::lock_guard lock(state.Lock);
    if (state.Generation == generation) state.Finished = true;
    state.Changed.notify_all();
}

} // namespace

namespace {

// The message number ReplyFreezePing has on the main thread's window; 0 when none.
std::atomic<std::uint32_t> pingMessage{0};

void PingHandler(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 TMsgResult& result) {
    result = ReplyFreezePing(window, message, wParam, lParam);
}

} // namespace

TFreezeHooks DefaultFreezeHooks() {
    TFreezeHooks hooks;
    hooks.Register = [] {
        if (GetThreadMsgWindow(MainThreadId()) == 0) return false;
        const std::uint32_t message = AddThreadMsgHandler(&PingHandler, 0, MainThreadId());
        pingMessage = message;
        return message != 0;
    };
    hooks.Unregister = [] {
        const std::uint32_t message = pingMessage.exchange(0);
        if (message != 0) RemoveThreadMsgHandler(&PingHandler, message, MainThreadId());
    };
    hooks.PostPing = [] {
        const std::uint32_t message = pingMessage;
        const TMsgWindow window = GetThreadMsgWindow(MainThreadId());
        if (message != 0 && window != 0) PostMsgToWindow(window, message, 0, 0);
    };
    hooks.AnswerWindow = [](std::uintptr_t window) { PostMsgToWindow(window, 0, 777, 777); };
    return hooks;
}

TFreezeHooks& FreezeHooks() {
    static TFreezeHooks hooks = DefaultFreezeHooks();
    return hooks;
}

bool StartFreezeWatch(std::int64_t timeoutSeconds) {
    TFreezeState& state = State();
    std::lock_guard lock(state.Lock);
    if (state.Running) return false;
    if (FreezeHooks().Register != nullptr && !FreezeHooks().Register()) return false;
    state.TimeoutMs = FreezeTimeoutMs(timeoutSeconds);
    state.Stopping = false;
    state.Paused = false;
    state.PauseCount = -1;
    state.Answered = false;
    state.ResetMisses = false;
    state.Running = true;
    state.Finished = false;
    const std::uint32_t timeoutMs = state.TimeoutMs;
    const std::uint64_t generation = ++state.Generation;
    std::atomic<std::uint32_t> started{0};
    state.Thread = std::thread([timeoutMs, generation, &started] {
        const std::uint32_t self = CurrentThreadId();
        SetThreadName(self, u"velExcept - AntiFreezeThread");
        // Highest priority where the system lets us have it.
        (void)setpriority(PRIO_PROCESS, self, -2);
        State().ThreadId = self;
        SetAntiFreezeThreadId(self);
        started = self;
        started.notify_one();
        WatchdogMain(timeoutMs, generation);
    });
    started.wait(0);
    return true;
}

void StopFreezeWatch() {
    TFreezeState& state = State();
    std::thread thread;
    {
        std::lock_guard lock(state.Lock);
        if (!state.Running) return;
        state.Stopping = true;
        state.Paused = false;
        state.PauseCount = -1;
        thread = std::move(state.Thread);
    }
    state.Changed.notify_all();
    if (FreezeHooks().Unregister != nullptr) FreezeHooks().Unregister();
    // The watchdog leaves within one cycle; while it reports a freeze it waits for the report,
    // so after 500 ms it is let go and ends on its own.
    std::unique_lock lock(state.Lock);
    const bool finished = state.Changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return state.Finished; });
    lock.unlock();
    if (thread.joinable()) {
        if (finished && thread.get_id() != std::this_thread::get_id()) thread.join();
        else thread.detach();
    }
    lock.lock();
    state.Running = false;
    state.ThreadId = 0;
    SetAntiFreezeThreadId(0);
}

bool FreezeWatchRunning() {
    std::lock_guard lock(State().Lock);
    return State().Running && !State().Stopping;
}

std::uint32_t FreezeWatchThreadId() { return State().ThreadId; }

void SetFreezeWatchPaused(bool pause) {
    TFreezeState& state = State();
    {
        std::lock_guard lock(state.Lock);
        if (!state.Running || state.Stopping) return;
        if (CurrentThreadId() == state.ThreadId) return;
        state.ResetMisses = true;
        if (pause) {
            if (++state.PauseCount == 0) state.Paused = true;
        } else {
            if (--state.PauseCount < 0) {
                state.PauseCount = -1;
                state.Paused = false;
            }
        }
    }
    state.Changed.notify_all();
}

void ResetFreezeMisses() { State().ResetMisses = true; }

void AnswerFreezePing() { State().Answered = true; }

std::intptr_t ReplyFreezePing(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
    (void)window, (void)message, (void)lParam;
    if (wParam != 0) {
        if (const auto answer = FreezeHooks().AnswerWindow) answer(wParam);
    } else {
        AnswerFreezePing();
    }
    return 777;
}

} // namespace txdv::vel
