/*
 * Gives threads message windows without a windowing system: a thread that asks gets a window
 * number bound to its own queue, which an eventfd wakes. Handler lists live in the registry's List
 * under MsgHandlerMutex, while Live maps windows to queues until the owner pumps the close.
 * Posting appends to the owner's queue; sending also attaches a shared reply slot and waits on it,
 * except that a thread sending to its own queue dispatches at once. PumpThreadMessages takes the
 * whole queue, drops messages for windows that are gone and runs ThreadMsgWindowProc on the rest.
 * When a thread ends its queue is marked ended and every sender waiting on it is released.
 */
#include "crashreport/foundation/process/msg_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/process/thread_slot.h"

namespace txdv::vel {

TMutexCreatedHook MutexCreatedHook = nullptr;

namespace {

// The answer slot of a sent message, shared by sender and owner: the sender may stop waiting
// and leave while the owner still holds the message.
struct TReply {
    // Queued until the owner takes it, Running while handled, Done with Result set, Dropped when
    // the sender gave up, the window went or the owner ended; each change happens under Lock and
    // is announced through Changed.
    enum TState { Queued, Running, Done, Dropped };
    std::mutex Lock;
    std::condition_variable Changed;
    TState State = Queued;
    TMsgResult Result = 0;
};
using ReplyPtr = std::shared_ptr<TReply>;

struct TMessage {
    TMsgWindow Window = 0;
    std::uint32_t Message = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    // The shared pointer keeps whatever the sender attached alive for as long as the message
    // exists, through dispatch or drop.
    std::shared_ptr<void> Keep;
    ReplyPtr Reply;
};

// A thread's queue; it lives as long as the thread and outlives its windows.
struct TQueue {
    std::uint32_t ThreadId = 0;
    std::mutex Lock;
    // Enqueue tests Ended under the same lock, so nothing writes to the descriptor after it is
    // closed.
    int WakeFd = -1;  // closed under Lock once Ended
    bool Ended = false;
    std::deque<TMessage> Messages;
};
using QueuePtr = std::shared_ptr<TQueue>;

void Drop(const ReplyPtr& reply) {
    if (!reply) return;
    std::lock_guard guard(reply->Lock);
    // A Done reply keeps its result; any other state becomes Dropped, and the notify wakes a
    // waiting sender either way.
    if (reply->State != TReply::Done) reply->State = TReply::Dropped;
    reply->Changed.notify_all();
}

struct TRegistry {
    std::vector<TThreadMsgWindow> List;
    // A window leaves List when its last handler goes but may stay in Live until its owner pumps
    // the close message.
    std::map<TMsgWindow, QueuePtr> Live;  // listed windows and those whose close is not pumped yet
    TMsgWindow NextWindow = 1;
    std::mutex PendingLock;
    // Only CancelPendingSends reads this set; a sender adds its reply before enqueueing and
    // removes it when it stops waiting.
    std::set<ReplyPtr> Pending;  // replies whose sender waits
    std::atomic<TMsgFetchHook> FetchHook{nullptr};
};

// Never destroyed: threads may still end (and drop their queues) while the process exits.
TRegistry& Registry() {
    // Leaked on purpose by construction: a static object could be destroyed while ending threads
    // still reach it.
    static TRegistry* registry = new TRegistry;
    return *registry;
}

std::recursive_mutex& MsgHandlerMutex() {
    // The initialisation runs once even when several threads call first at the same time, so the
    // hook sees the mutex exactly once, before anyone locks it.
    static std::recursive_mutex* mutex = [] {
        auto* created = new std::recursive_mutex;
        if (MutexCreatedHook != nullptr) MutexCreatedHook(created);
        return created;
    }();
    return *mutex;
}

TThreadMsgWindow* FindByThread(std::uint32_t threadId) {
    for (TThreadMsgWindow& entry : Registry().List) {
        if (entry.ThreadId == threadId) return &entry;
    }
    return nullptr;
}

TThreadMsgWindow* FindByWindow(TMsgWindow window) {
    for (TThreadMsgWindow& entry : Registry().List) {
        if (entry.Window == window) return &entry;
    }
    return nullptr;
}

// The shared pointer is copied under the mutex, so the queue stays valid while the caller uses it
// even if the window is removed meanwhile.
QueuePtr LiveQueue(TMsgWindow window) {
    std::lock_guard guard(MsgHandlerMutex());
    const auto it = Registry().Live.find(window);
    return it != Registry().Live.end() ? it->second : nullptr;
}

// Clearing each Live flag stops copies of the handler list that a running dispatch still holds;
// entry is a reference into List and is gone after the erase.
void ForgetEntry(TThreadMsgWindow& entry) {
    for (TMsgHandlerEntry& handler : entry.Handlers) {
        if (handler.Live) handler.Live->store(false);
    }
    std::erase_if(Registry().List, [&](const TThreadMsgWindow& e) { return &e == &entry; });
}

void DropThreadQueue(const QueuePtr& queue);

// The calling thread's queue, made on first use; dropped with everything of the thread when it ends.
struct TThreadPort {
    QueuePtr Queue;
    // Runs when the thread ends, because the slot is thread_local.
    ~TThreadPort() {
        if (Queue) DropThreadQueue(Queue);
    }
};
thread_local TThreadSlot<TThreadPort> threadPort;

QueuePtr OwnQueue() {
    if (!threadPort->Queue) {
        // Non-blocking, so the pump's read returns at once when the counter is 0; when the eventfd
        // cannot be made, nullptr is returned and the next call tries again.
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return nullptr;
        auto queue = std::make_shared<TQueue>();
        queue->ThreadId = CurrentThreadId();
        queue->WakeFd = fd;
        threadPort->Queue = std::move(queue);
    }
    return threadPort->Queue;
}

void Wake(TQueue& queue) {
    const std::uint64_t one = 1;
    // A full counter still wakes the owner; nothing else can go wrong with an eventfd we own.
    [[maybe_unused]] const ssize_t written = write(queue.WakeFd, &one, sizeof(one));
}

bool Enqueue(const QueuePtr& queue, TMessage message) {
    std::lock_guard guard(queue->Lock);
    // A message to a thread that has ended is refused, so PostMsgToWindow and
    // SendMsgToWindowTimeout give false.
    if (queue->Ended) return false;
    queue->Messages.push_back(std::move(message));
    Wake(*queue);
    return true;
}

void DropThreadQueue(const QueuePtr& queue) {
    {
        std::lock_guard guard(MsgHandlerMutex());
        // The registry mutex and the queue lock are taken one after the other, never together, so
        // this path cannot deadlock against Enqueue callers that hold the registry mutex.
        if (TThreadMsgWindow* entry = FindByThread(queue->ThreadId)) ForgetEntry(*entry);
        std::erase_if(Registry().Live, [&](const auto& live) { return live.second == queue; });
    }
    std::deque<TMessage> left;
    {
        std::lock_guard guard(queue->Lock);
        queue->Ended = true;
        left.swap(queue->Messages);
        if (queue->WakeFd >= 0) close(queue->WakeFd);
        queue->WakeFd = -1;
    }
    // Replies are dropped after the queue lock is released; each Drop takes only the reply's own
    // lock.
    for (const TMessage& message : left) Drop(message.Reply);
}

void RunFetchHook() {
    if (const TMsgFetchHook hook = Registry().FetchHook.load()) hook();
}

// Locked means the caller holds MsgHandlerMutex. Window numbers start at 1 and only grow, so 0 can
// mean no window.
TMsgWindow OwnWindowLocked() {
    const std::uint32_t self = CurrentThreadId();
    if (TThreadMsgWindow* entry = FindByThread(self)) return entry->Window;
    QueuePtr queue = OwnQueue();
    if (!queue) return 0;
    TRegistry& registry = Registry();
    const TMsgWindow window = registry.NextWindow++;
    registry.Live[window] = queue;
    registry.List.push_back(TThreadMsgWindow{self, window, {}});
    return window;
}

bool SameRegistration(const TMsgHandlerEntry& entry, TMsgHandler handler, TMsgMethod methodCode, void* methodObject) {
    return entry.Handler == handler && entry.MethodCode == methodCode && entry.MethodObject == methodObject;
}

} // namespace

bool IsDispatchedMessage(std::uint32_t message) {
    switch (message) {
    // Messages outside this set, and below 0x218, give result 0 without reaching any handler.
    case 17: case 18: case 21: case 22: case 23: case 26: case 27: case 28: case 29: case 30:
    case 42: case 65: case 72: case 74: case 80: case 81: case 84: case 126:
        return true;
    default:
        return message >= 0x218;
    }
}

TMsgWindow GetThreadMsgWindow(std::uint32_t threadId) {
    const std::uint32_t self = CurrentThreadId();
    if (threadId == 0) threadId = self;
    std::lock_guard guard(MsgHandlerMutex());
    // Only the calling thread creates a window for itself; asking for another thread that has none
    // gives 0.
    if (threadId == self) return OwnWindowLocked();
    const TThreadMsgWindow* entry = FindByThread(threadId);
    return entry != nullptr ? entry->Window : 0;
}

bool MsgWindowExists(TMsgWindow window) {
    return window != 0 && LiveQueue(window) != nullptr;
}

std::uint32_t MsgWindowThread(TMsgWindow window) {
    const QueuePtr queue = LiveQueue(window);
    return queue ? queue->ThreadId : 0;
}

std::uint32_t AddThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId,
                                  TMsgMethod methodCode, void* methodObject, std::shared_ptr<void> keep) {
    const std::uint32_t self = CurrentThreadId();
    if (threadId == 0) threadId = self;
    std::lock_guard guard(MsgHandlerMutex());
    // Registering for one's own thread creates its window on demand; for another thread the window
    // must already exist.
    if (threadId == self && OwnWindowLocked() == 0) return 0;
    TThreadMsgWindow* entry = FindByThread(threadId);
    if (entry == nullptr) return 0;
    TMsgHandlers& handlers = entry->Handlers;
    const auto uses = [&](std::uint32_t number) {
        return std::any_of(handlers.begin(), handlers.end(), [&](const TMsgHandlerEntry& h) { return h.Message == number; });
    };
    if (message == 0) {
        // The first number from FirstFreeMessage up that no handler uses: with FirstFreeMessage
        // and the next one taken, the handler gets FirstFreeMessage + 2.
        message = FirstFreeMessage;
        while (uses(message)) ++message;
    } else if (std::any_of(handlers.begin(), handlers.end(), [&](const TMsgHandlerEntry& h) {
                   return h.Message == message && SameRegistration(h, handler, methodCode, methodObject);
               })) {
        return 0;
    }
    // Each registration gets its own Live flag, shared with every copy of the list that dispatch
    // makes.
    handlers.push_back(TMsgHandlerEntry{message, handler, methodCode, methodObject, std::move(keep),
                                        std::make_shared<std::atomic<bool>>(true)});
    return message;
}

std::uint32_t AddThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId) {
    return AddThreadMsgHandler(handler, message, threadId, nullptr, nullptr);
}

void RemoveThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId,
                            TMsgMethod methodCode, void* methodObject) {
    const std::uint32_t self = CurrentThreadId();
    if (threadId == 0) threadId = self;
    QueuePtr closeQueue;
    TMsgWindow closeWindow = 0;
    QueuePtr ownQueue;
    {
        std::lock_guard guard(MsgHandlerMutex());
        TThreadMsgWindow* entry = FindByThread(threadId);
        if (entry == nullptr) return;
        std::erase_if(entry->Handlers, [&](const TMsgHandlerEntry& h) {
            // With message 0 every message number of this registration is removed.
            if ((message != 0 && h.Message != message) || !SameRegistration(h, handler, methodCode, methodObject)) {
                return false;
            }
            h.Live->store(false);
            return true;
        });
        // The window lives on while any handler remains on it.
        if (!entry->Handlers.empty()) return;
        const TMsgWindow window = entry->Window;
        ForgetEntry(*entry);
        const auto live = Registry().Live.find(window);
        if (live == Registry().Live.end()) return;
        // On its own thread the window leaves Live at once; another thread's window stays live
        // until its owner pumps the close, so that thread alone removes it.
        if (threadId == self) {
            ownQueue = live->second;
            closeWindow = window;
            Registry().Live.erase(live);
        } else {
            closeQueue = live->second;
            closeWindow = window;
        }
    }
    // The owner destroys its window itself when it pumps the close.
    if (closeQueue) Enqueue(closeQueue, TMessage{closeWindow, CloseWindowMessage, 0, 0, nullptr, nullptr});
    // Senders to a window that is gone learn it now, not at the next pump.
    if (ownQueue) {
        std::deque<TMessage> gone;
        {
            std::lock_guard guard(ownQueue->Lock);
            // stable_partition keeps the other messages in their queued order.
            const auto split = std::stable_partition(ownQueue->Messages.begin(), ownQueue->Messages.end(),
                                                     [&](const TMessage& m) { return m.Window != closeWindow; });
            gone.assign(std::make_move_iterator(split), std::make_move_iterator(ownQueue->Messages.end()));
            ownQueue->Messages.erase(split, ownQueue->Messages.end());
        }
        for (const TMessage& message : gone) Drop(message.Reply);
    }
}

void RemoveThreadMsgHandler(TMsgHandler handler, std::uint32_t message, std::uint32_t threadId) {
    RemoveThreadMsgHandler(handler, message, threadId, nullptr, nullptr);
}

TMsgHandlers ThreadMsgHandlers(std::uint32_t threadId) {
    if (threadId == 0) threadId = CurrentThreadId();
    std::lock_guard guard(MsgHandlerMutex());
    const TThreadMsgWindow* entry = FindByThread(threadId);
    // A copy, so the caller reads it without holding the mutex.
    return entry != nullptr ? entry->Handlers : TMsgHandlers{};
}

TMsgResult ThreadMsgWindowProc(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    TMsgResult result = 0;
    if (!IsDispatchedMessage(message)) return result;
    TMsgHandlers handlers;
    {
        std::lock_guard guard(MsgHandlerMutex());
        // Handlers run on a copy with the mutex released, so a handler may add or remove handlers;
        // removed ones are skipped through their Live flag.
        if (const TThreadMsgWindow* entry = FindByWindow(window)) handlers = entry->Handlers;
    }
    for (const TMsgHandlerEntry& entry : handlers) {
        // Every matching handler runs, in registration order, on the same result, so the last one
        // to write it decides the answer.
        if (entry.Message != message || !entry.Live->load()) continue;
        if (entry.MethodCode != nullptr) {
            entry.MethodCode(entry.MethodObject, window, message, wParam, lParam, result);
        } else if (entry.Handler != nullptr) {
            entry.Handler(window, message, wParam, lParam, result);
        }
    }
    return result;
}

bool PostMsgToWindow(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                     std::shared_ptr<void> keep) {
    const QueuePtr queue = LiveQueue(window);
    // False when the window is not live or its thread has ended.
    return queue && Enqueue(queue, TMessage{window, message, wParam, lParam, std::move(keep), nullptr});
}

bool SendMsgToWindowTimeout(TMsgWindow window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::int32_t timeoutMs, TMsgResult& result, std::shared_ptr<void> keep) {
    const QueuePtr queue = LiveQueue(window);
    if (!queue) return false;
    // A send to one's own queue is dispatched at once; waiting for a pump on this thread would
    // never end.
    if (queue == threadPort->Queue) {
        result = ThreadMsgWindowProc(window, message, wParam, lParam);
        return true;
    }
    auto reply = std::make_shared<TReply>();
    TRegistry& registry = Registry();
    {
        std::lock_guard guard(registry.PendingLock);
        // Listed before enqueueing, so CancelPendingSends can already release a sender whose
        // message is queued.
        registry.Pending.insert(reply);
    }
    bool done = false;
    if (Enqueue(queue, TMessage{window, message, wParam, lParam, std::move(keep), reply})) {
        std::unique_lock lock(reply->Lock);
        const auto finished = [&] { return reply->State == TReply::Done || reply->State == TReply::Dropped; };
        if (timeoutMs < 0) {
            // A negative timeout waits until the reply is Done or Dropped.
            reply->Changed.wait(lock, finished);
        } else {
            reply->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished);
        }
        // A reply still Running at the timeout stays Running: the owner finishes it and sets Done,
        // but this sender has left, so the result is lost and false returned.
        done = reply->State == TReply::Done;
        if (done) {
            result = reply->Result;
        } else if (reply->State == TReply::Queued) {
            // Nobody waits for it any more: the owner must not run it on what the sender left.
            reply->State = TReply::Dropped;
        }
    }
    // The reply leaves Pending on every path, including a failed enqueue.
    std::lock_guard guard(registry.PendingLock);
    registry.Pending.erase(reply);
    return done;
}

void CancelPendingSends() {
    TRegistry& registry = Registry();
    std::set<ReplyPtr> pending;
    {
        std::lock_guard guard(registry.PendingLock);
        // The set is copied and the lock released before any reply lock is taken, so the two locks
        // are never held together.
        pending = registry.Pending;
    }
    for (const ReplyPtr& reply : pending) {
        std::lock_guard guard(reply->Lock);
        // A Running reply dropped here loses its result, because the pump stores a result only
        // while the state is still Running.
        if (reply->State == TReply::Queued || reply->State == TReply::Running) reply->State = TReply::Dropped;
        reply->Changed.notify_all();
    }
}

int PumpThreadMessages() {
    // The fetch hook runs even on a thread that has no queue yet.
    RunFetchHook();
    const QueuePtr queue = threadPort->Queue;
    if (!queue) return 0;
    std::deque<TMessage> batch;
    {
        std::lock_guard guard(queue->Lock);
        std::uint64_t count = 0;
        // Reading resets the eventfd counter together with taking the batch under the lock, so a
        // message enqueued afterwards signals anew.
        [[maybe_unused]] const ssize_t got = read(queue->WakeFd, &count, sizeof(count));
        batch.swap(queue->Messages);
    }
    int dispatched = 0;
    for (TMessage& message : batch) {
        // A window closed after the message was queued gets no dispatch, and its sender is
        // released.
        if (!MsgWindowExists(message.Window)) {
            Drop(message.Reply);
            continue;
        }
        if (message.Message == CloseWindowMessage) {
            std::lock_guard guard(MsgHandlerMutex());
            // Only a window no longer listed goes: it may have been given handlers again meanwhile.
            if (FindByWindow(message.Window) == nullptr) Registry().Live.erase(message.Window);
            Drop(message.Reply);
            continue;
        }
        if (message.Reply) {
            std::lock_guard guard(message.Reply->Lock);
            // A reply already Dropped by a timeout or CancelPendingSends is skipped: its sender no
            // longer waits.
            if (message.Reply->State != TReply::Queued) continue;
            message.Reply->State = TReply::Running;
        }
        TMsgResult result = 0;
        try {
            result = ThreadMsgWindowProc(message.Window, message.Message, message.WParam, message.LParam);
        } catch (...) {
            // A throwing handler must not stop the queue: senders behind it still wait for answers.
        }
        // A dispatch counts even when its handler threw; the sender then gets result 0.
        ++dispatched;
        if (message.Reply) {
            std::lock_guard guard(message.Reply->Lock);
            if (message.Reply->State == TReply::Running) {
                message.Reply->Result = result;
                message.Reply->State = TReply::Done;
            }
            // The notify happens even when the reply was dropped meanwhile, so no sender stays
            // waiting.
            message.Reply->Changed.notify_all();
        }
    }
    return dispatched;
}

bool WaitForThreadMessage(std::int32_t timeoutMs) {
    RunFetchHook();
    const QueuePtr queue = OwnQueue();
    if (!queue) return false;
    {
        std::lock_guard guard(queue->Lock);
        // Messages already queued answer at once without polling.
        if (!queue->Messages.empty()) return true;
    }
    pollfd fd{queue->WakeFd, POLLIN, 0};
    // The deadline is fixed once, so each retry after an interrupted poll waits only for what is
    // left of the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A deadline already passed polls with 0 and returns at once.
            wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        const int ready = poll(&fd, 1, wait);
        if (ready > 0) return true;
        // A signal (the register capture, for one) must not stretch the wait.
        if (ready == 0 || errno != EINTR) return false;
    }
}

int ThreadMsgWakeFd() {
    const QueuePtr queue = OwnQueue();
    // The descriptor lets an outside poll loop wait on this thread's messages; -1 when the queue
    // cannot be made.
    return queue ? queue->WakeFd : -1;
}

void SetMsgFetchHook(TMsgFetchHook hook) {
    Registry().FetchHook.store(hook);
}

} // namespace txdv::vel
