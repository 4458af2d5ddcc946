// Per-thread message windows: numbering and duplicate rules, the dispatched set, posting and
// sending between threads, windows that go (removed from the owner or from elsewhere, or with
// their thread) and senders that stop waiting.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/thread_waits.h"

namespace txdv::vel {
namespace {

// poll() takes its timeout in milliseconds.
constexpr int kLimitMs = static_cast<int>(std::chrono::milliseconds(testkit::ThreadWaitLimit).count());

// What the handlers saw, in order: (handler tag, message, thread).
struct Seen {
    int Tag;
    std::uint32_t Message;
    std::uint32_t Thread;
    // Defaulted equality lets whole vectors of Seen be compared in EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};
// Handlers run on owner threads while the test thread reads the record, so both sides take this
// lock.
std::mutex seenLock;
std::vector<Seen> seen;

void Note(int tag, std::uint32_t message) {
    std::lock_guard guard(seenLock);
    seen.push_back({tag, message, CurrentThreadId()});
}
// Empties the record as it returns it, so each check sees only what ran since the previous take.
std::vector<Seen> TakeSeen() {
    std::lock_guard guard(seenLock);
    return std::exchange(seen, {});
}

// Appending a digit makes the final result spell the order of the handlers: 0 becomes 1, then a
// Method with object 7 makes 17, then HandlerB makes 172.
void HandlerA(TMsgWindow, std::uint32_t message, std::uintptr_t, std::intptr_t, TMsgResult& result) {
    Note(1, message);
    result = result * 10 + 1;
}
void HandlerB(TMsgWindow, std::uint32_t message, std::uintptr_t, std::intptr_t, TMsgResult& result) {
    Note(2, message);
    result = result * 10 + 2;
}
// Answers wParam + lParam.
void Adder(TMsgWindow, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, TMsgResult& result) {
    Note(3, message);
    result = static_cast<TMsgResult>(wParam) + lParam;
}
// The object is an int that serves as both the tag noted and the digit appended.
void Method(void* object, TMsgWindow, std::uint32_t message, std::uintptr_t, std::intptr_t, TMsgResult& result) {
    Note(*static_cast<int*>(object), message);
    result = result * 10 + *static_cast<int*>(object);
}

// A thread with a window that pumps until it is told to stop; work can be run on it.
class PumpingThread {
public:
    // The constructor waits on the promise, so Tid, Window and WakeFd are set before it returns,
    // and the reference to the local promise stays valid while the thread uses it.
    PumpingThread() {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            Tid = CurrentThreadId();
            // Asked on the thread itself, so the thread has a window that other threads can
            // register handlers for.
            Window = GetThreadMsgWindow(0);
            WakeFd = ThreadMsgWakeFd();
            ready.set_value();
            while (!stop_) {
                // While pumping is off the loop only sleeps and leaves queued messages alone, and
                // paused_ tells SetPumping that it has seen the change.
                paused_ = !pumping_;
                if (paused_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                if (WaitForThreadMessage(20)) PumpThreadMessages();
            }
        });
        started.wait();
    }
    ~PumpingThread() { Join(); }
    // stop_ is seen within one 20 ms wait or 2 ms sleep; the joinable check makes the destructor's
    // second call harmless.
    void Join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Returns once the thread has taken notice.
    void SetPumping(bool pumping) {
        // paused_ still equal to pumping means the loop has not yet noticed; the wait also ends if
        // the thread is stopping.
        pumping_ = pumping;
        while (paused_ == pumping && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::uint32_t Tid = 0;
    TMsgWindow Window = 0;
    int WakeFd = -1;  // readable while messages wait for the thread

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pumping_{true};
    std::atomic<bool> paused_{false};
};

// Eleven registrations on the calling thread (thread 0), two of them refused, leaving nine; the
// returned number is the message registered, or 0 when refused.
TEST(VelMsgQueue, NumbersAndDuplicates) {
    int objectA = 5, objectB = 6;
    struct Step {
        TMsgHandler Handler;
        TMsgMethod Code;
        void* Object;
        std::uint32_t Message;
        std::uint32_t Expected;
    };
    const Step steps[] = {
        {HandlerA, nullptr, nullptr, 0, 1024},       // message 0: the first free number
        {HandlerA, nullptr, nullptr, 0, 1025},       // then the next
        {HandlerB, nullptr, nullptr, 1024, 1024},    // another handler may share a number
        {HandlerB, nullptr, nullptr, 1024, 0},       // the same registration twice: refused
        {nullptr, Method, &objectA, 1024, 1024},
        {nullptr, Method, &objectB, 1024, 1024},     // same method, other object
        {nullptr, Method, &objectA, 1024, 0},
        {HandlerA, nullptr, nullptr, 1027, 1027},
        {HandlerB, nullptr, nullptr, 0, 1026},       // the gap below 1027 is free
        {HandlerB, nullptr, nullptr, 0, 1028},
        {HandlerA, nullptr, nullptr, 17, 17},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(AddThreadMsgHandler(s.Handler, s.Message, 0, s.Code, s.Object), s.Expected) << s.Message;
    }
    EXPECT_EQ(ThreadMsgHandlers(0).size(), 9u);
    const TMsgWindow window = GetThreadMsgWindow(0);
    EXPECT_NE(window, 0u);
    // Drops HandlerA's four registrations (1024, 1025, 1027, 17), leaving HandlerB's three and the
    // two Method objects.
    RemoveThreadMsgHandler(HandlerA, 0, 0);  // message 0 matches every message of that handler
    EXPECT_EQ(ThreadMsgHandlers(0).size(), 5u);
    // 1024 is still held by HandlerB, so 1025 is the lowest free number.
    EXPECT_EQ(AddThreadMsgHandler(HandlerA, 0, 0), 1025u) << "a removed number is free again";
    for (TMsgHandler h : {HandlerA, HandlerB}) RemoveThreadMsgHandler(h, 0, 0);
    for (int* object : {&objectA, &objectB}) RemoveThreadMsgHandler(nullptr, 0, 0, Method, object);
    // The last of the five remaining registrations goes here, on the owning thread, so the window
    // is destroyed at once.
    EXPECT_FALSE(MsgWindowExists(window)) << "the owner destroys its window with the last handler";
}

TEST(VelMsgQueue, OnlyTheDispatchedSetReachesTheHandlers) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {1, false},   {15, false}, {16, false},  {17, true},   {18, true},    {19, false},  {21, true},
        {24, false},  {26, true},  {30, true},   {31, false},  {42, true},    {65, true},   {72, true},
        {74, true},   {80, true},  {81, true},   {84, true},   {126, true},   {127, false}, {0x217, false},
        {0x218, true}, {1024, true}, {0xC000, true}, {0xFFFFFFFF, true},
    };
    for (const auto& [message, dispatched] : cases) {
        // Registration succeeds for every number; only dispatch depends on the set.
        ASSERT_EQ(AddThreadMsgHandler(HandlerA, message, 0), message);
        EXPECT_EQ(IsDispatchedMessage(message), dispatched) << message;
    }
    const TMsgWindow window = GetThreadMsgWindow(0);
    TakeSeen();
    for (const auto& [message, dispatched] : cases) {
        // A dispatched message runs HandlerA once and returns its 1; any other returns 0 without
        // calling a handler.
        EXPECT_EQ(ThreadMsgWindowProc(window, message, 0, 0), dispatched ? 1 : 0) << message;
        EXPECT_EQ(TakeSeen().size(), dispatched ? 1u : 0u) << message;
    }
    RemoveThreadMsgHandler(HandlerA, 0, 0);
}

TEST(VelMsgQueue, HandlersRunInOrderOnCopiesAndChangeTheResult) {
    int object = 7;
    AddThreadMsgHandler(HandlerA, 2000, 0);
    AddThreadMsgHandler(nullptr, 2000, 0, Method, &object);
    AddThreadMsgHandler(HandlerB, 2000, 0);
    AddThreadMsgHandler(HandlerB, 2001, 0);
    const TMsgWindow window = GetThreadMsgWindow(0);
    TakeSeen();
    // Three handlers on 2000 in registration order give 172; see HandlerA for the digits.
    EXPECT_EQ(ThreadMsgWindowProc(window, 2000, 0, 0), 172);
    const std::uint32_t self = CurrentThreadId();
    EXPECT_EQ(TakeSeen(), (std::vector<Seen>{{1, 2000, self}, {7, 2000, self}, {2, 2000, self}}));
    // A message to the own window from the own thread is dispatched at once.
    TMsgResult result = 0;
    // Succeeds even with a timeout of 0, and only HandlerB, registered on 2001, answers, giving 2.
    EXPECT_TRUE(SendMsgToWindowTimeout(window, 2001, 0, 0, 0, result));
    EXPECT_EQ(result, 2);
    for (TMsgHandler h : {HandlerA, HandlerB}) RemoveThreadMsgHandler(h, 0, 0);
    RemoveThreadMsgHandler(nullptr, 0, 0, Method, &object);
}

TEST(VelMsgQueue, PostAndSendReachTheOwnerThread) {
    PumpingThread owner;
    EXPECT_EQ(GetThreadMsgWindow(owner.Tid), owner.Window);
    EXPECT_EQ(MsgWindowThread(owner.Window), owner.Tid);
    // The owner thread already has its window, so registering for its Tid from this thread works
    // and gets the first free number.
    ASSERT_EQ(AddThreadMsgHandler(Adder, 0, owner.Tid), 1024u) << "registration for a thread that has a window";
    TakeSeen();
    EXPECT_TRUE(PostMsgToWindow(owner.Window, 1024, 1, 2));
    TMsgResult result = 0;
    // Sent after the post, so the owner handles the post first; Adder answers 40 + 2.
    EXPECT_TRUE(SendMsgToWindowTimeout(owner.Window, 1024, 40, 2, 5000, result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(TakeSeen(), (std::vector<Seen>{{3, 1024, owner.Tid}, {3, 1024, owner.Tid}})) << "in posting order";

    // Nobody to post to or register for.
    std::promise<std::uint32_t> idleTid;
    std::promise<void> release;
    std::thread idle([&] {
        idleTid.set_value(CurrentThreadId());
        release.get_future().wait();
    });
    // The idle thread never asked for a window, so nothing can be registered for it.
    EXPECT_EQ(AddThreadMsgHandler(Adder, 0, idleTid.get_future().get()), 0u) << "a thread without a window";
    release.set_value();
    idle.join();
    EXPECT_FALSE(PostMsgToWindow(0, 1024, 0, 0));
    // Neither window 0 nor a number that was never handed out is accepted.
    EXPECT_FALSE(SendMsgToWindowTimeout(0xFFFFFFFFFF, 1024, 0, 0, 10, result));
    RemoveThreadMsgHandler(Adder, 0, owner.Tid);
}

TEST(VelMsgQueue, ASenderThatStopsWaitingLeavesNothingBehind) {
    PumpingThread owner;
    AddThreadMsgHandler(Adder, 1024, owner.Tid);
    // With the owner not pumping, the send can only time out.
    owner.SetPumping(false);
    auto block = std::make_shared<int>(99);
    std::weak_ptr<int> watch = block;
    TMsgResult result = -1;
    EXPECT_FALSE(SendMsgToWindowTimeout(owner.Window, 1024, 1, reinterpret_cast<std::intptr_t>(block.get()), 30, result,
                                        std::move(block)));
    // A timed-out send leaves the result as it was.
    EXPECT_EQ(result, -1);
    TakeSeen();
    owner.SetPumping(true);
    // A message sent afterwards is answered, and proves the dropped one was passed by.
    EXPECT_TRUE(SendMsgToWindowTimeout(owner.Window, 1024, 2, 3, 5000, result));
    EXPECT_EQ(result, 5);
    // Only this send's Adder call is noted, and the moved-in block has been released.
    EXPECT_EQ(TakeSeen().size(), 1u) << "the abandoned message never runs";
    EXPECT_TRUE(watch.expired()) << "what the sender handed over is let go";
    RemoveThreadMsgHandler(Adder, 0, owner.Tid);
}

TEST(VelMsgQueue, WaitingSendsEndWhenTheOwnerEndsOrOnCancel) {
    // Runs once with the owner thread ending and once with CancelPendingSends; in both a send with
    // no time limit (-1) must return false.
    for (const bool cancel : {false, true}) {
        auto owner = std::make_unique<PumpingThread>();
        AddThreadMsgHandler(Adder, 1024, owner->Tid);
        owner->SetPumping(false);
        const TMsgWindow window = owner->Window;
        const std::uint32_t tid = owner->Tid;
        pollfd queued{owner->WakeFd, POLLIN, 0};
        // WakeFd is not yet readable, so a readable WakeFd later can only come from the send
        // below.
        ASSERT_EQ(::poll(&queued, 1, 0), 0) << "nothing waits for the owner yet";
        auto sent = std::async(std::launch::async, [window] {
            TMsgResult result = 0;
            return SendMsgToWindowTimeout(window, 1024, 0, 0, -1, result);
        });
        // The send is pending once its message waits for the owner, who does not pump.
        ASSERT_EQ(::poll(&queued, 1, kLimitMs), 1) << cancel;
        if (cancel) {
            CancelPendingSends();
        } else {
            // The owner stops while not pumping, so the queued message is never handled.
            owner->Join();
        }
        // Bounded by ThreadWaitLimit, so a send that never ends fails the test here.
        ASSERT_EQ(sent.wait_for(testkit::ThreadWaitLimit), std::future_status::ready) << cancel;
        EXPECT_FALSE(sent.get()) << cancel;
        if (!cancel) {
            EXPECT_FALSE(MsgWindowExists(window)) << "the window goes with its thread";
            EXPECT_EQ(GetThreadMsgWindow(tid), 0u);
            EXPECT_FALSE(PostMsgToWindow(window, 1024, 0, 0));
        }
        // In the cancel run the owner is still alive and is stopped and joined here.
        owner.reset();
    }
}

TEST(VelMsgQueue, RemovingTheLastHandlerFromAnotherThreadClosesThroughTheOwner) {
    PumpingThread owner;
    owner.SetPumping(false);
    AddThreadMsgHandler(HandlerA, 1024, owner.Tid);
    // Removed from this thread while the owner is paused: the list empties at once, but the close
    // waits for the owner thread.
    RemoveThreadMsgHandler(HandlerA, 1024, owner.Tid);
    EXPECT_EQ(ThreadMsgHandlers(owner.Tid).size(), 0u);
    EXPECT_TRUE(MsgWindowExists(owner.Window)) << "a close waits for its owner";
    // The owner is no longer listed, so a new registration for it is refused until its window is
    // gone.
    EXPECT_EQ(AddThreadMsgHandler(HandlerA, 1024, owner.Tid), 0u) << "no longer listed";
    owner.SetPumping(true);
    // Polls for up to ThreadWaitLimit once the owner pumps again and carries out the close.
    const auto end = std::chrono::steady_clock::now() + testkit::ThreadWaitLimit;
    while (MsgWindowExists(owner.Window) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(MsgWindowExists(owner.Window));
}

// Removes handler B from the main test thread while the owner's dispatcher runs handler A.
std::promise<void>* dispatching = nullptr;
std::shared_future<void>* removed = nullptr;
// Tells the test that dispatch has begun, then holds the owner's dispatcher until the test has
// removed the Method handler.
void BlockingHandler(TMsgWindow, std::uint32_t, std::uintptr_t, std::intptr_t, TMsgResult&) {
    dispatching->set_value();
    removed->wait();
}

TEST(VelMsgQueue, AHandlerRemovedDuringADispatchIsNotCalledAndItsObjectLives) {
    PumpingThread owner;
    auto object = std::make_shared<int>(8);
    std::weak_ptr<int> watch = object;
    AddThreadMsgHandler(BlockingHandler, 1024, owner.Tid);
    // Registered after BlockingHandler, so during dispatch it would run second, and it takes the
    // shared_ptr as its last argument.
    AddThreadMsgHandler(nullptr, 1024, owner.Tid, Method, object.get(), object);
    std::promise<void> dispatchingPromise;
    std::promise<void> removedPromise;
    std::shared_future<void> removedFuture = removedPromise.get_future().share();
    dispatching = &dispatchingPromise;
    removed = &removedFuture;
    TakeSeen();
    ASSERT_TRUE(PostMsgToWindow(owner.Window, 1024, 0, 0));
    dispatchingPromise.get_future().wait();
    RemoveThreadMsgHandler(nullptr, 1024, owner.Tid, Method, object.get());
    object.reset();
    // Only the test's own shared_ptr was reset; the object still lives while the dispatch is
    // blocked.
    EXPECT_FALSE(watch.expired()) << "the dispatcher's copy still holds it";
    removedPromise.set_value();
    TMsgResult result = 0;
    // The owner handles messages in order, so the answer to this send (no handler is registered
    // for 2000) shows the blocked dispatch has finished.
    EXPECT_TRUE(SendMsgToWindowTimeout(owner.Window, 2000, 0, 0, 5000, result)) << "the dispatch has ended";
    // BlockingHandler notes nothing, and the removed Method did not run.
    EXPECT_TRUE(TakeSeen().empty()) << "the removed method never ran";
    // With the dispatch over, its copy is gone and the object is freed.
    EXPECT_TRUE(watch.expired());
    RemoveThreadMsgHandler(BlockingHandler, 0, owner.Tid);
}

std::atomic<int> fetches{0};
void CountFetch() { ++fetches; }

TEST(VelMsgQueue, TheWakeDescriptorTellsWhenMessagesWait) {
    AddThreadMsgHandler(HandlerA, 1024, 0);
    const TMsgWindow window = GetThreadMsgWindow(0);
    const int fd = ThreadMsgWakeFd();
    ASSERT_GE(fd, 0);
    const auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    fetches = 0;
    SetMsgFetchHook(CountFetch);
    EXPECT_FALSE(readable());
    // Posted from another thread, so the message waits in this thread's queue until pumped and
    // makes WakeFd readable.
    std::thread([window] { EXPECT_TRUE(PostMsgToWindow(window, 1024, 0, 0)); }).join();
    EXPECT_TRUE(readable());
    EXPECT_TRUE(WaitForThreadMessage(0));
    TakeSeen();
    // One message is handled, and WakeFd is no longer readable afterwards.
    EXPECT_EQ(PumpThreadMessages(), 1);
    EXPECT_EQ(TakeSeen().size(), 1u);
    EXPECT_FALSE(readable());
    EXPECT_FALSE(WaitForThreadMessage(10));
    // The hook is expected to have run three times across the two waits and the pump.
    EXPECT_EQ(fetches.load(), 3);
    SetMsgFetchHook(nullptr);
    RemoveThreadMsgHandler(HandlerA, 0, 0);
}

std::atomic<int> mutexesMade{0};
// Only calls with a real mutex are counted.
void CountMutex(void* mutex) {
    if (mutex != nullptr) ++mutexesMade;
}
// Set before anything of the process can make the mutex.
const bool hookSet = (MutexCreatedHook = CountMutex, true);

TEST(VelMsgQueue, TheMutexIsMadeOnceAndShownToTheHook) {
    ASSERT_TRUE(hookSet);
    AddThreadMsgHandler(HandlerA, 1024, 0);
    // A second thread getting a window must not make a second mutex; one mutex serves both
    // threads.
    std::thread([] { GetThreadMsgWindow(0); }).join();
    RemoveThreadMsgHandler(HandlerA, 0, 0);
    EXPECT_EQ(mutexesMade.load(), 1);
}

} // namespace
} // namespace txdv::vel
