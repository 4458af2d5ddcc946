/*
 * Fills the hook tables that tie the catching side to the message windows, with function pointers
 * only. The freeze watch gets calls that register, remove and post a ping message on the main
 * thread's window. The holding side gets a wake call and an installer for the message-fetch wait.
 * The events get the holding calls, and the catching config gets the main-thread and own-queue
 * calls. The ping's message number is the one state these calls share.
 */
#include "crashreport/capture/vel_startup_links.h"

#include <atomic>

#include "crashreport/capture/vel_catching.h"
#include "crashreport/capture/vel_events.h"
#include "crashreport/capture/vel_freeze.h"
#include "crashreport/capture/vel_holding.h"
#include "crashreport/foundation/vel_msg_queue.h"
#include "crashreport/foundation/vel_threads.h"

namespace txdv::vel {

namespace {

// The message number AddThreadMsgHandler gave, 0 while nothing is registered or registering
// failed; at 0, PostFreezePing posts nothing and UnregisterFreezePing removes nothing.
std::atomic<std::uint32_t> pingMessage{0};

void OnFreezePing(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                  TMsgResult& result) {
    result = ReplyFreezePing(window, message, wParam, lParam);
}

// The watch starts from the main thread (start-up), so the window made here is the main thread's.
bool RegisterFreezePing() {
    const std::uint32_t message = AddThreadMsgHandler(&OnFreezePing, 0, MainThreadId());
    // Stored even when it is 0, so a failed registration also leaves the ping switched off.
    pingMessage = message;
    return message != 0;
}

void UnregisterFreezePing() {
    // exchange clears the number as it reads it, so a second Unregister finds 0 and removes
    // nothing.
    const std::uint32_t message = pingMessage.exchange(0);
    if (message != 0) RemoveThreadMsgHandler(&OnFreezePing, message, MainThreadId());
}

void PostFreezePing() {
    const std::uint32_t message = pingMessage.load();
    if (message != 0) PostMsgToWindow(GetThreadMsgWindow(MainThreadId()), message, 0, 0);
}

// A message nobody handles: it only makes the main thread fetch, where it waits while held.
void WakeMainThread() { PostMsgToWindow(GetThreadMsgWindow(MainThreadId()), 0, 0, 0); }

} // namespace

void InstallCatchingLinks() {
    TFreezeHooks& freeze = FreezeHooks();
    freeze.Register = &RegisterFreezePing;
    freeze.Unregister = &UnregisterFreezePing;
    freeze.PostPing = &PostFreezePing;

    HoldingHooks().WakeMainThread = &WakeMainThread;
    // The fetch hook is not set here: it is set only when the installer given to the holding side
    // is called.
    SetInstallHoldHooks([] { SetMsgFetchHook(&WaitWhileHeld); });

    TEventHooks& events = EventHooks();
    events.ResumeHeldMainThread = &ResumeHeldMainThread;
    events.HoldMainThread = &HoldMainThread;
    events.WaitWhileHeld = &WaitWhileHeld;
    // Runs once the three event hooks above are in place.
    InstallEventSeam();

    TCatchingConfig& catching = CatchingConfig();
    catching.MainInSyncHandlers = &MainThreadRunsHandlers;
    catching.OwnQueueFd = &ThreadMsgWakeFd;
    catching.PumpOwnQueue = [] { PumpThreadMessages(); };
}

} // namespace txdv::vel
