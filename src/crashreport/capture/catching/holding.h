#pragma once
// Holding the program's threads while a report is made. Nothing is suspended: a held thread
// parks itself the next time it fetches a message (our queue pump and the Qt dispatcher call
// WaitWhileHeld), so no thread stops while it owns a lock the report needs.
#include <cstdint>

namespace txdv::vel {

// hold: park the main thread and every thread of ours except the calling thread and
// sparedThread at their next message fetch. !hold: release them all. Either way the main
// thread is woken so that it fetches a message and meets its hook.
void HoldOtherThreads(bool hold, std::uint32_t sparedThread);

// Called where a thread fetches its messages: blocks while the thread is held. Keeps errno.
void WaitWhileHeld();

// True when the main thread was held and is now released.
bool ResumeHeldMainThread();
// Holds the main thread again (after ResumeHeldMainThread) and wakes it.
void HoldMainThread();

// True when the thread was started by code of the module that carries the crash reporter (the
// creator address its thread-information node records lies there). False when the node is
// missing, its lock cannot be had within 50 ms, or the creator lies in another module.
bool IsLibraryThread(std::uint32_t threadId);

// Whether a hold is in force now (for checks).
bool ThreadsHeld();

// What holding reaches outside: the main thread's wake-up (a posted message that makes it
// fetch), and the test of a creator address. Null entries: no wake-up; the module holding the
// crash reporter's code decides. HoldingHooks() starts as DefaultHoldingHooks(): the wake-up
// posts the event dispatch's message (wParam 1) to the main thread's window.
struct THoldingHooks {
    void (*WakeMainThread)() = nullptr;
    bool (*IsLibraryAddress)(std::uintptr_t address) = nullptr;
};
THoldingHooks DefaultHoldingHooks();
THoldingHooks& HoldingHooks();

// Run once, on the first hold request: puts WaitWhileHeld where threads fetch their messages
// (our queues' fetch hook), then calls the hook set here (the Qt layer adds its dispatcher's).
using TInstallHoldHooks = void (*)();
void SetInstallHoldHooks(TInstallHoldHooks install);

} // namespace txdv::vel
