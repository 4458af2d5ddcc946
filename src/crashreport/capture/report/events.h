#pragma once
// Exception and action events: handlers registered for them may look at the exception and mark it
// handled. A handler runs in the raising thread (mode 0), in the main thread (mode 1, skipped when
// the main thread cannot be reached), or in the main thread when it can be reached and else in the
// raising thread (mode 2). Main-thread handlers run inside the main thread's message pumping: the
// raising thread sends the firing to the main thread's message window and waits for it.
#include <cstdint>
#include <vector>

#include "crashreport/capture/report/assistant_seam.h"
#include "crashreport/capture/report/exception_intf.h"
#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/foundation/process/msg_queue.h"

namespace txdv::vel {

// Sync modes of a handler entry.
enum : std::uint8_t {
    smRaisingThread = 0,
    smMainThread = 1,
    smMainOrRaising = 2,
};

// The answer of the main thread's window to the hand-over (probe and run).
inline constexpr TMsgResult SyncHandlerAnswer = 777;
inline constexpr std::int32_t SyncProbeTimeoutMs = 1500;
inline constexpr std::int32_t SyncRunTimeoutMs = 2147483646;

// Actions raised after their assistant was shown (send, save, print + 3).
enum : std::uint8_t {
    acSendAssisted = 3,
    acSaveAssisted = 4,
    acPrintAssisted = 5,
};

// The parameter block of one firing.
struct TFireHandlersParams {
    std::uint8_t Kind = evException;
    std::uint8_t Action = 0;
    TIntf<IVEException> Exception;
    bool Handled = false;
    bool CallSync = false;    // this pass runs the main-thread handlers
    bool SyncFailed = false;  // the hand-over to the main thread did not happen
};

using TExceptHandlerProc = void (*)(IVEException* exception, bool& handled);
using TExceptHandlerMethod = void (*)(void* object, IVEException* exception, bool& handled);
using TActionHandlerProc = void (*)(std::uint8_t action, IVEException* exception, bool& handled);
using TActionHandlerMethod = void (*)(void* object, std::uint8_t action, IVEException* exception, bool& handled);

struct TExceptHandler {
    std::uint8_t Sync = smRaisingThread;
    std::uint8_t Phase = 0;  // counts for exception events only
    TExceptHandlerProc Proc = nullptr;
};
struct TExceptHandlerOO {
    std::uint8_t Sync = smRaisingThread;
    std::uint8_t Phase = 0;
    TExceptHandlerMethod Code = nullptr;
    void* Object = nullptr;
};
struct TActionHandler {
    std::uint8_t Sync = smRaisingThread;
    TActionHandlerProc Proc = nullptr;
};
struct TActionHandlerOO {
    std::uint8_t Sync = smRaisingThread;
    TActionHandlerMethod Code = nullptr;
    void* Object = nullptr;
};
using TDAExceptHandler = std::vector<TExceptHandler>;
using TDAExceptHandlerOO = std::vector<TExceptHandlerOO>;
using TDAActionHandler = std::vector<TActionHandler>;
using TDAActionHandlerOO = std::vector<TActionHandlerOO>;

// Registration. An entry registered again (same routine, same object, same kind) only gets its
// mode and phase changed. Unregistering removes the entry of that routine and object, if any.
// kind is evException or evEarlyException.
void AddExceptHandler(std::uint8_t kind, TExceptHandlerProc proc, std::uint8_t sync, std::uint8_t phase);
void AddExceptHandlerOO(std::uint8_t kind, TExceptHandlerMethod code, void* object, std::uint8_t sync,
                        std::uint8_t phase);
void AddActionHandler(TActionHandlerProc proc, std::uint8_t sync);
void AddActionHandlerOO(TActionHandlerMethod code, void* object, std::uint8_t sync);
void RemoveExceptHandler(std::uint8_t kind, TExceptHandlerProc proc);
void RemoveExceptHandlerOO(std::uint8_t kind, TExceptHandlerMethod code, void* object);
void RemoveActionHandler(TActionHandlerProc proc);
void RemoveActionHandlerOO(TActionHandlerMethod code, void* object);
// Empties all six lists.
void ClearEventHandlers();

// Runs the kind's handlers that belong to this pass (see the stopping rules in the .cpp); true
// when at least one ran. A handler that throws is passed over.
bool CallEventHandlers(TFireHandlersParams& params);
// Whether the kind has a main-thread entry (exception events: of the exception's current phase).
bool HasSyncHandler(std::uint8_t kind, IVEException* exception);
// Raises an event: the raising thread's handlers, the hand-over to the main thread, and for the
// send, save and print actions the assistant the settings name, then the same action again as
// "assisted". handled comes back as the handlers (or a cancelled assistant) left it.
void FireExceptEvent(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled,
                     IVEException* exception);
// The handler of the hand-over message on the main thread's window: wParam 1 probes, wParam 0
// runs the main-thread pass on the block lParam points to; always answers 777.
void OnSyncHandlerMessage(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                          TMsgResult& result);
// Whether the main thread is running handlers now.
bool MainThreadRunsHandlers();
// Whether an exception-event handler waits for the phase in which the report is complete.
bool HasCompletionHandler();
// Puts what the assistant's pages left with Continue hold into the exception's report fields.
void CopyAssistantInputToReport(INVAssistant* assistant, IVEException* exception);

// Registers the hand-over on the calling thread's window (the main thread's, at start-up) and
// remembers the message number; false when no window can be had.
bool StartEventDispatch();
void StopEventDispatch();
// The hand-over message number and window while dispatch is started (0 otherwise).
std::uint32_t SyncHandlerMessage();
TMsgWindow SyncHandlerWindow();
// Whether the main thread answers the hand-over's probe within timeoutMs (false while dispatch
// is stopped). From the main thread itself: true at once.
bool MainThreadAnswers(std::int32_t timeoutMs = SyncProbeTimeoutMs);
// Puts FireExceptEvent into the exception object's seam.
void InstallEventSeam();

// What the events reach of thread holding and of windows. Every entry may stay empty.
struct TEventHooks {
    // Whether the main thread is held now; when it is, lets it go (true) until HoldMainThread.
    bool (*ResumeHeldMainThread)() = nullptr;
    void (*HoldMainThread)() = nullptr;
    // Returns when the calling thread is no longer held.
    void (*WaitWhileHeld)() = nullptr;
    // The topmost state of a window, and changing it.
    bool (*WindowTopmost)(TWindowHandle window) = nullptr;
    void (*SetWindowTopmost)(TWindowHandle window, bool topmost) = nullptr;
};
TEventHooks& EventHooks();

} // namespace txdv::vel
