#pragma once
// The freeze watch: a high-priority thread pings the main thread's message queue every tenth of
// the time-out; when ten pings in a row go unanswered the main thread counts as frozen and a
// freeze is reported. After a report the cycle grows by half until an answer comes.
#include <cstdint>

namespace txdv::vel {

// "FreezeTimeout" in seconds as milliseconds, clamped to 1 s .. 1 day (0, negative and huge
// values would give a busy loop or an overflow).
std::uint32_t FreezeTimeoutMs(std::int64_t seconds);

// The watch's cycle: the interval to wait and the missed count. Pure, so the timing rules can be
// checked on a virtual clock.
class TFreezeCycle {
public:
    explicit TFreezeCycle(std::uint32_t timeoutMs);
    std::uint32_t Interval() const { return interval_; }
    std::uint32_t Missed() const { return missed_; }
    // The outcome of one cycle; true when a freeze is to be reported now.
    bool Cycle(bool answered);
    void ResetMissed() { missed_ = 0; }

private:
    std::uint32_t timeoutMs_;
    std::uint32_t interval_;
    std::uint32_t missed_ = 0;
};

// What the watchdog loop reaches: the ping, the wait and the answers, the report. The real
// port uses the main thread's queue and a real clock; tests drive it with a virtual one.
class TFreezeWatchPort {
public:
    virtual ~TFreezeWatchPort() = default;
    // Sends the ping to the main thread's queue.
    virtual void Ping() = 0;
    // Waits intervalMs or until stopped; false when stopped.
    virtual bool WaitCycle(std::uint32_t intervalMs) = 0;
    // Whether an answer came since the last call (and forgets it).
    virtual bool TakeAnswer() = 0;
    // Whether the misses counted so far are to be forgotten (pause, resume, a finished report).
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
// Stops the watch; the watchdog leaves within one cycle and is joined.
void StopFreezeWatch();
bool FreezeWatchRunning();
std::uint32_t FreezeWatchThreadId();
// Pauses nest; ignored when no watch runs or on the watchdog thread.
void SetFreezeWatchPaused(bool pause);
// Forgets the misses counted so far.
void ResetFreezeMisses();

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
