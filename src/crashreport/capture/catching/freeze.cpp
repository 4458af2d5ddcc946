#include "crashreport/capture/catching/freeze.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/catching/reporter_thread.h"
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

bool TFreezeCycle::Unanswered(std::int64_t sinceMs, std::int64_t nowMs) {
    if (nowMs - sinceMs < static_cast<std::int64_t>(Limit())) return false;
    interval_ = std::min<std::uint64_t>(std::uint64_t{interval_} + interval_ / 2, kMaxIntervalMs);
    return true;
}

void RunFreezeWatch(TFreezeWatchPort& port, std::uint32_t timeoutMs, TFreezeCycle* observed) {
    TFreezeCycle own(timeoutMs);
    TFreezeCycle& cycle = observed != nullptr ? *observed : own;
    // When the oldest ping still unanswered went out (counting is false once one was answered).
    // The time is read from the clock, never summed from cycles: a watch woken late on a loaded
    // machine would otherwise count a long block as a short one.
    bool counting = false;
    std::int64_t since = 0;
    for (;;) {
        if (!port.WaitWhilePaused()) return;
        if (!counting) since = port.Now(), counting = true;
        port.Ping();
        if (!port.WaitCycle(cycle.Interval())) return;
        const bool answered = port.TakeAnswer();
        if (port.TakeMissReset()) counting = false;
        if (answered) {
            cycle.Answered();
            counting = false;
        } else if (counting && cycle.Unanswered(since, port.Now())) {
            port.ReportFreeze();
            // The next report needs the longer limit, counted from the end of this one.
            counting = false;
        }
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
    TReporterThread Thread;
    std::atomic<bool> Live{false};  // Running, readable without the lock (a forked child's copy may be locked)
};

TFreezeState& State() {
    // Never destroyed: exit() runs the static destructors while the watchdog may still run.
    static TFreezeState& state = *new TFreezeState;
    return state;
}

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class TProcessPort final : public TFreezeWatchPort {
public:
    explicit TProcessPort(std::uint64_t generation) : generation_(generation) {}
    bool Stopped() const { return State().Stopping || State().Generation != generation_; }

    std::int64_t Now() override { return MonotonicMs(); }
    // Under the lock, so that no ping goes out once a pause has been asked for.
    void Ping() override {
        TFreezeState& state = State();
        std::lock_guard lock(state.Lock);
        if (Stopped() || state.Paused) return;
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

namespace {

void StopFreezeWatchAtExit() { StopFreezeWatch(); }

} // namespace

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
    state.Finished = false;
    const std::uint32_t timeoutMs = state.TimeoutMs;
    const std::uint64_t generation = ++state.Generation;
    std::atomic<std::uint32_t> started{0};
    const bool made = state.Thread.Start([timeoutMs, generation, &started] {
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
    if (!made) {
        if (FreezeHooks().Unregister != nullptr) FreezeHooks().Unregister();
        return false;
    }
    state.Running = true;
    state.Live = true;
    // exit() is a normal end: the watch ends before the static destructors run, so it never
    // reports a main thread that is busy ending the program.
    static const bool stopsAtExit = std::atexit(&StopFreezeWatchAtExit) == 0;
    (void)stopsAtExit;
    started.wait(0);
    return true;
}

void StopFreezeWatch() {
    TFreezeState& state = State();
    if (!state.Live) return;
    TReporterThread thread;
    {
        std::lock_guard lock(state.Lock);
        if (!state.Running) return;
        state.Stopping = true;
        state.Paused = false;
        state.PauseCount = -1;
        thread = state.Thread;
        state.Thread.Forget();
    }
    state.Changed.notify_all();
    if (FreezeHooks().Unregister != nullptr) FreezeHooks().Unregister();
    // The watchdog leaves within one cycle; while it reports a freeze it waits for the report,
    // so after 500 ms it is let go and ends on its own.
    std::unique_lock lock(state.Lock);
    const bool finished = state.Changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return state.Finished; });
    lock.unlock();
    if (finished) thread.Join();
    else thread.Detach();
    lock.lock();
    state.Running = false;
    state.Live = false;
    state.ThreadId = 0;
    SetAntiFreezeThreadId(0);
}

void ForgetFreezeWatchInChild() {
    TFreezeState& state = State();
    state.Live = false;
    state.Running = false;
    state.Thread.Forget();
    state.ThreadId = 0;
    SetAntiFreezeThreadId(0);
}

bool FreezeWatchRunning() {
    if (!State().Live) return false;
    std::lock_guard lock(State().Lock);
    return State().Running && !State().Stopping;
}

std::uint32_t FreezeWatchThreadId() { return State().ThreadId; }

void SetFreezeWatchPaused(bool pause) {
    TFreezeState& state = State();
    if (!state.Live) return;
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
