/*
 * The event functions accept handler registrations and removals but keep nothing, so
 * CallEventHandlers and HasSyncHandler always report false. InstallEventSeam routes the exception
 * seam to this file's FireExceptEvent, which leaves its handled flag untouched. EventHooks gives
 * callers one shared, lazily built hooks object.
 */
#include "crashreport/capture/vel_events.h"

namespace txdv::vel {

void AddExceptHandler(std::uint8_t, TExceptHandlerProc, std::uint8_t, std::uint8_t) {}
void AddExceptHandlerOO(std::uint8_t, TExceptHandlerMethod, void*, std::uint8_t, std::uint8_t) {}
void AddActionHandler(TActionHandlerProc, std::uint8_t) {}
void AddActionHandlerOO(TActionHandlerMethod, void*, std::uint8_t) {}
void RemoveExceptHandler(std::uint8_t, TExceptHandlerProc) {}
void RemoveExceptHandlerOO(std::uint8_t, TExceptHandlerMethod, void*) {}
void RemoveActionHandler(TActionHandlerProc) {}
void RemoveActionHandlerOO(TActionHandlerMethod, void*) {}
void ClearEventHandlers() {}
bool CallEventHandlers(TFireHandlersParams&) { return false; }
bool HasSyncHandler(std::uint8_t, IVEException*) { return false; }
void FireExceptEvent(TWindowHandle, std::uint8_t, std::uint8_t, bool&, IVEException*) {}
void OnSyncHandlerMessage(TMsgWindow, std::uint32_t, std::uintptr_t, std::intptr_t, TMsgResult& result) {
    // Every message gets SyncHandlerAnswer, whatever its arguments.
    result = SyncHandlerAnswer;
}
void CopyAssistantInputToReport(INVAssistant*, IVEException*) {}
bool StartEventDispatch() { return false; }
void StopEventDispatch() {}
std::uint32_t SyncHandlerMessage() { return 0; }
TMsgWindow SyncHandlerWindow() { return 0; }
// After this call, the seam's FireExceptEvent runs this file's version.
void InstallEventSeam() { ExceptionSeam().FireExceptEvent = FireExceptEvent; }
TEventHooks& EventHooks() {
    static TEventHooks hooks;
    return hooks;
}

} // namespace txdv::vel
