#pragma once
// The freeze watch: a high-priority thread pings the main thread's message queue every tenth of
// the time-out. When a ping has gone unanswered for the whole time-out (measured on the monotonic
// clock, so a loaded machine that wakes the watch late shortens nothing and stretches nothing)
// the main thread counts as frozen and a freeze is reported. After a report the cycle and the
// limit grow by half until an answer comes.
//
// The promise: a main thread that stops answering for at least twice "FreezeTimeout" is always
// reported; one that stops for less than half of it never is.
#include <cstdint>

namespace txdv::vel {

// "FreezeTimeout" in seconds as milliseconds, clamped to 1 s .. 1 day (0, negative and huge
// values would give a busy loop or an overflow).
std::uint32_t FreezeTimeoutMs(std::int64_t seconds);

// The watch's rules on a clock of milliseconds: how often to ping, and whether the ping that has
// waited since a given time means a freeze now. Pure, so the rules can be checked on a virtual
// clock.
class TFreezeCycle {
public:
    explicit TFreezeCycle(std::uint32_t timeoutMs);
    // How long the watch waits between pings: a tenth of the limit.
    std::uint32_t Interval() const { return interval_; }
    // How long a ping may go unanswered: ten intervals.
    std::uint64_t Limit() const { return std::uint64_t{interval_} * 10; }
    // A ping unanswered since sinceMs at nowMs: true when a freeze is to be reported now; the
    // interval then grows by half (capped at a day).
    bool Unanswered(std::int64_t sinceMs, std::int64_t nowMs);
    // An answer came: the interval is a tenth of the time-out again.
    void Answered() { interval_ = timeoutMs_ / 10; }

private:
    std::uint32_t timeoutMs_;
    std::uint32_t interval_;
};

// What the watchdog loop reaches: the clock, the ping, the wait and the answers, the report. The
// real port uses the main thread's queue and the monotonic clock; tests drive it with a virtual one.
class TFreezeWatchPort {
public:
    virtual ~TFreezeWatchPort() = default;
    // Milliseconds on a clock that never goes back.
    virtual std::int64_t Now() = 0;
    // Sends the ping to the main thread's queue (nothing while paused).
    virtual void Ping() = 0;
    // Waits intervalMs or until stopped; false when stopped.
    virtual bool WaitCycle(std::uint32_t intervalMs) = 0;
    // Whether an answer came since the last call (and forgets it).
    virtual bool TakeAnswer() = 0;
    // Whether the unanswered time counted so far is to be forgotten (pause, resume, a finished
    // report).
    virtual bool TakeMissReset() { return false; }
    // Waits while the watch is paused; false when stopped.
    virtual bool WaitWhilePaused() = 0;
    virtual void ReportFreeze() = 0;
};
// The watchdog's loop until the port says stop.
void RunFreezeWatch(TFreezeWatchPort& port, std::uint32_t timeoutMs, TFreezeCycle* observed = nullptr);

// Starts the watch with "FreezeTimeout" (seconds) when it does not run. False when it runs
// already or the main thread has no message queue.
bool StartFreezeWatch(std::int64_t timeoutSeconds);
// Stops the watch; the watchdog leaves within one cycle and is joined. A watch that runs when
// the program calls exit() is stopped there, before the static destructors run.
void StopFreezeWatch();
bool FreezeWatchRunning();
std::uint32_t FreezeWatchThreadId();
// Pauses nest; ignored when no watch runs or on the watchdog thread.
void SetFreezeWatchPaused(bool pause);
// Forgets the unanswered time counted so far.
void ResetFreezeMisses();
// In a child made by fork(): the watchdog was not copied; the watch counts as stopped.
void ForgetFreezeWatchInChild();

// Marks the watchdog's ping as answered.
void AnswerFreezePing();

// What the watch reaches of the main thread's message queue. Register puts ReplyFreezePing on
// the main thread's queue (false: it has none, and the watch does not start); PostPing posts the
// ping there; AnswerWindow posts the answer to another window. Null entries do nothing.
// FreezeHooks() starts as DefaultFreezeHooks(), which use the main thread's message window.
struct TFreezeHooks {
    bool (*Register)() = nullptr;
    void (*Unregister)() = nullptr;
    void (*PostPing)() = nullptr;
    void (*AnswerWindow)(std::uintptr_t window) = nullptr;
};
TFreezeHooks DefaultFreezeHooks();
TFreezeHooks& FreezeHooks();

// The answer to the watchdog's ping on the main thread's queue: answers the watchdog (or the
// thread named by wParam when it is non-zero) and returns 777.
std::intptr_t ReplyFreezePing(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam);

} // namespace txdv::vel
