/*
 * Gives one process-wide holding-hooks object, made on first use; every holding call here does
 * nothing, and each query or resume reports false.
 */
#include "crashreport/capture/vel_holding.h"

namespace txdv::vel {

THoldingHooks& HoldingHooks() {
    static THoldingHooks hooks;
    return hooks;
}

void SetInstallHoldHooks(TInstallHoldHooks) {}
void HoldOtherThreads(bool, std::uint32_t) {}
void WaitWhileHeld() {}
bool ResumeHeldMainThread() { return false; }
void HoldMainThread() {}
bool IsLibraryThread(std::uint32_t) { return false; }
bool ThreadsHeld() { return false; }

} // namespace txdv::vel
