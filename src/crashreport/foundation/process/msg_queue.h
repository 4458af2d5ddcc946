#pragma once
// Per-thread message windows: each thread that registers a handler gets a hidden "window", a
// queue of messages that only that thread dispatches to the window's handlers. Any thread may post
// to a window or send to it and wait (with a time limit) for the answer; the owner dispatches when
// it pumps. An eventfd per thread wakes the owner, so an event loop (Qt's on the main thread) can
// watch it. The list of windows and every handler list share one mutex, never held while a handler
// runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace txdv::vel {

// A window: a number that is never given out twice in a process; 0 is none.
using TMsgWindow = std::uint64_t;
using TMsgResult = std::intptr_t;

// A plain handler and a method handler (with the object in front). Each may change the result.
using TMsgHandler = void (*)(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                             TMsgResult& result);
using TMsgMethod = void (*)(void* object, TMsgWindow window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam, TMsgResult& result);

struct TMsgHandlerEntry {
    std::uint32_t Message = 0;
    TMsgHandler Handler = nullptr;
    TMsgMethod MethodCode = nullptr;
    void* MethodObject = nullptr;
    // Keeps the method object alive while a dispatcher's copy of the list may still call it.
    std::shared_ptr<void> Keep;
    // Cleared when the entry is removed, so a copy taken before never calls it again.
    std::shared_ptr<std::atomic<bool>> Live;
};
using TMsgHandlers = std::vector<TMsgHandlerEntry>;

// One entry of the process-wide window list.
struct TThreadMsgWindow {
    std::uint32_t ThreadId = 0;
    TMsgWindow Window = 0;
    TMsgHandlers Handlers;
};

// A close, posted by another thread that removed the window's last handler, makes the owner
// destroy the window; handlers never see it.
inline constexpr std::uint32_t CloseWindowMessage = 16;
// The first number handed out for message 0.
inline constexpr std::uint32_t FirstFreeMessage = 1024;

// Whether a message goes on to the handlers: the system notifications 17, 18, 21, 22, 23, 26 to 30,
// 42, 65, 72, 74, 80, 81, 84, 126 and everything from 0x218 up.
bool IsDispatchedMessage(std::uint32_t message);

// Called once with the mutex that guards the window list, when it is made (before its first use).
using TMutexCreatedHook = void (*)(void* mutex);
extern TMutexCreatedHook MutexCreatedHook;

// The window of thread threadId (0: the calling thread). The calling thread's own window is made
// when it has none; another thread without a window gives 0.
TMsgWindow GetThreadMsgWindow(std::uint32_t threadId);
// Whether the window exists (it may be closing: no longer listed, its close not yet pumped).
bool MsgWindowExists(TMsgWindow window);
// The thread that owns the window; 0 for none.
std::uint32_t MsgWindowThread(TMsgWindow window);

// Registers a handler on the window of threadId (0: the calling thread; its window is made when
// the calling thread registers for itself). Message 0 asks for the first number from 1024 up that
// no handler of the window uses. Gives the message number, or 0 when the window cannot be had or
// the same registration (message, handler, method code and object) exists already.
std::uint32_t AddThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId,
                                  TMsgMethod methodCode, void* methodObject, std::shared_ptr<void> keep = {});
std::uint32_t AddThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId);
// Removes every matching registration of the thread (message 0: any message). When the last goes,
// the window leaves the list and is destroyed at once by its owner, or, from another thread, is
// posted a close that its owner carries out when it pumps.
void RemoveThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId,
                            TMsgMethod methodCode, void* methodObject);
void RemoveThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId);
// A copy of the handler list of a thread's window (empty when it has none).
TMsgHandlers ThreadMsgHandlers(std::uint32_t threadId);

// The window procedure: filters the message, then calls the window's matching handlers in list
// order on a copy of the list. The result starts at 0. Runs on the calling thread.
TMsgResult ThreadMsgWindowProc(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Queues a message for the window's owner; false when the window does not exist. keep lives until
// the message has been dispatched or dropped.
bool PostMsgToWindow(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                     std::shared_ptr<void> keep = {});
// Sends a message and waits up to timeoutMs (negative: no limit) for the owner to dispatch it;
// true with the handlers' result when it was dispatched in time. The owner itself dispatches at
// once. A message whose sender stopped waiting is dropped unless its dispatch has begun; keep
// lives as long as the message, so lParam may point into it but never into the sender's stack.
// False too when the window goes, its owner ends or CancelPendingSends runs meanwhile.
bool SendMsgToWindowTimeout(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::int32_t timeoutMs, TMsgResult& result, std::shared_ptr<void> keep = {});
// Ends every send that waits now with failure (shutdown, abort).
void CancelPendingSends();

// Dispatches every message queued for the calling thread's windows; gives how many were
// dispatched. A close carries out the window's destruction.
int PumpThreadMessages();
// Waits up to timeoutMs (negative: no limit) until a message is queued for the calling thread;
// true when one is.
bool WaitForThreadMessage(std::int32_t timeoutMs);
// The calling thread's eventfd: readable while messages wait. It stays open until the thread ends
// (-1 when none can be made).
int ThreadMsgWakeFd();

// Called in the owner thread each time it fetches messages (PumpThreadMessages,
// WaitForThreadMessage), before it looks at the queue: where held threads wait.
using TMsgFetchHook = void (*)();
void SetMsgFetchHook(TMsgFetchHook hook);

} // namespace txdv::vel
