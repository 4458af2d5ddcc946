/*
 * Converts a freeze timeout from seconds to milliseconds and sets up a watch cycle that polls at a
 * tenth of its timeout. The watch controls here start nothing and report no running thread.
 */
#include "crashreport/capture/vel_freeze.h"

namespace txdv::vel {

// Seconds are clamped to 1…86400 before scaling. So 0 gives 1000 ms, and 100000 gives 86,400,000
// ms, which fits in 32 bits.
std::uint32_t FreezeTimeoutMs(std::int64_t seconds) {
    if (seconds < 1) seconds = 1;
    if (seconds > 86400) seconds = 86400;
    return static_cast<std::uint32_t>(seconds * 1000);
}

// The interval is a tenth of the timeout, using integer division, so 5000 ms gives 500 ms and 5 ms
// gives 0.
TFreezeCycle::TFreezeCycle(std::uint32_t timeoutMs) : timeoutMs_(timeoutMs), interval_(timeoutMs / 10) {}
bool TFreezeCycle::Cycle(bool) { return false; }
void RunFreezeWatch(TFreezeWatchPort&, std::uint32_t, TFreezeCycle*) {}
bool StartFreezeWatch(std::int64_t) { return false; }
void StopFreezeWatch() {}
bool FreezeWatchRunning() { return false; }
std::uint32_t FreezeWatchThreadId() { return 0; }
void SetFreezeWatchPaused(bool) {}
void ResetFreezeMisses() {}
// A fixed value is returned for any arguments.
std::intptr_t ReplyFreezePing(std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t) { return 777; }

} // namespace txdv::vel
