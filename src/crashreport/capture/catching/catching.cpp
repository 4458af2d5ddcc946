/*
 * Carries exception reports from any thread to one handler thread, through a pipe of fixed-size
 * request records. Each record points to a counted block whose eventfd the sender waits on.
 * ReportException allocates its block on the heap. ReportSignalException takes one from a fixed
 * pool and puts a time limit on each stage of the handler's work, ending the process with a
 * minimal register dump when the limit runs out. The handler runs ProcessException: it builds the
 * exception object, fires the events through the seam, may hold the other threads, saves the
 * report before showing it, then picks close, restart or continue. With no handler thread started,
 * ReportException processes the request on the reporting thread itself.
 */
#include "crashreport/capture/catching/catching.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "crashreport/capture/report/events.h"
#include "crashreport/capture/catching/freeze.h"
#include "crashreport/capture/catching/holding.h"
#include "crashreport/capture/catching/reporter_thread.h"
#include "crashreport/capture/catching/signals.h"
#include "crashreport/foundation/process/except_history.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/thread_slot.h"

namespace txdv::vel {

// The part of a request its sender and the handler share. Counted: the sender holds one
// reference, the handler one; whoever lets go last closes the event.
struct TExceptRequestBlock {
    // Starts at 1, for the sender. It is raised to 2 just before the record is written, so the
    // handler's ReleaseBlock counts too, and lowered back to 1 when the write fails.
    std::atomic<int> Refs{1};
    // The handler writes 1 here at each stage and on completion. With -1, MarkStage and
    // SignalBlock only set the atomics.
    int EventFd = -1;
    // Stored with release by SignalBlock. A sender reads OutText only after loading true with
    // acquire.
    std::atomic<bool> Done{false};
    // How far the handler has got: a report from a signal handler waits with a limit only until
    // the report is in the user's hands.
    std::atomic<int> Stage{0};
    // Decides what the last ReleaseBlock does: false deletes the block, true returns it to the
    // pool by clearing InUse.
    bool FromPool = false;
    std::atomic<bool> InUse{false};  // pool blocks only
    // When set and the web server mode applies, ProcessException fills OutText with the complete
    // report text.
    bool WantText = false;
    // Passed to the exception as its PreparedStack.
    std::vector<TPreparedValue> Prepared;
    // Filled by ReportException only when the reported object is the one this thread last raised.
    TDAInnerException Inner;
    WideString OutText;  // written by the handler before Done
};

namespace {

// Blocks for reports from signal handlers, where nothing may be allocated; never destroyed, so a
// fault in a static destructor that exit() runs still finds them.
constexpr int kPoolSize = 16;
// A fixed array of 16, allocated with new and never deleted. At most 16 signal reports can be in
// flight; a 17th claim gets null, which the caller turns into NoHandler.
std::array<TExceptRequestBlock, kPoolSize>& signalPool = *new std::array<TExceptRequestBlock, kPoolSize>;

// Drops one reference. Only the call that takes Refs from 1 to 0 closes the eventfd and frees the
// block or returns it. A null block is ignored.
void ReleaseBlock(TExceptRequestBlock* block) {
    if (block == nullptr || block->Refs.fetch_sub(1) != 1) return;
    if (block->EventFd >= 0) close(block->EventFd);
    block->EventFd = -1;
    // InUse is cleared last, after EventFd is reset, so a later claimer never sees the previous
    // descriptor.
    if (block->FromPool) block->InUse.store(false);
    else delete block;
}

// Async-signal-safe.
TExceptRequestBlock* ClaimPoolBlock() {
    // The compare-exchange from false to true lets exactly one thread take a given block. The
    // fields are reset after the claim because a returned block keeps the values of its last use.
    for (TExceptRequestBlock& block : signalPool) {
        bool expected = false;
        if (!block.InUse.compare_exchange_strong(expected, true)) continue;
        block.FromPool = true;
        block.Refs.store(1);
        block.Done.store(false);
        block.Stage.store(0);
        block.EventFd = -1;
        block.WantText = false;
        return &block;
    }
    return nullptr;
}

// The stages only increase, so ReportSignalException tests Stage >= stPresenting.
enum : int { stReceived = 1, stMade = 2, stPresenting = 3 };

// Besides storing the stage, it writes to the eventfd, so a waiting signal sender wakes up and
// restarts its time limit.
void MarkStage(TExceptRequestBlock* block, int stage) {
    if (block == nullptr) return;
    block->Stage.store(stage);
    if (block->EventFd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(block->EventFd, &one, sizeof one);
    }
}

// Empties an eventfd that poll() found readable.
void TakeCount(int fd) {
    // Reading an eventfd returns and zeroes its whole counter, so one read absorbs any number of
    // earlier writes.
    std::uint64_t count;
    (void)!read(fd, &count, sizeof count);
}

void SignalBlock(TExceptRequestBlock* block) {
    // Release pairs with the waiters' acquire loads, so the OutText written before this store is
    // visible to them.
    block->Done.store(true, std::memory_order_release);
    if (block->EventFd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(block->EventFd, &one, sizeof one);
    }
}

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, tv_sec 5 and tv_nsec 2,500,000 give 5002.
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits for fd to turn readable; limitMs < 0: no limit. False on time-out.
bool WaitReadable(int fd, int limitMs) {
    // The end is fixed once, so repeated EINTR wake-ups never stretch the total. With a limit of
    // 300 at 1000 ms, the end is 1300, and a wake-up at 1200 waits 100 more.
    const std::int64_t end = limitMs < 0 ? 0 : MonotonicMs() + limitMs;
    for (;;) {
        int wait = -1;
        if (limitMs >= 0) {
            const std::int64_t left = end - MonotonicMs();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// --- The thread's raised exceptions

struct TRaisedState {
    // While set, RememberRaisedException ignores raises on this thread.
    bool Skip = false;
    // The chain of earlier raises that a later raise replaced, newest first.
    TDAInnerException Inner;
};
thread_local TThreadSlot<TRaisedState> raised;

// Runs after each report, so the next report on this thread does not inherit the saved raise or
// its chain.
void ResetRaised() {
    ResetThreadExceptState();
    raised->Inner.reset();
}

// --- The handler thread

struct THandlerState {
    std::mutex Lock;  // start and stop
    // Atomic because senders load WriteFd without Lock, while stopping and forking exchange both
    // to -1.
    std::atomic<int> ReadFd{-1}, WriteFd{-1};
    // An eventfd that ends HandlerMain when the stop record is not written or not reached.
    int StopFd = -1;
    TReporterThread Thread;
    // 0 means no handler. Senders compare their own id with it so the handler never sends a
    // request to itself.
    std::atomic<std::uint32_t> ThreadId{0};
    std::atomic<bool> Finished{false};
    std::mutex FinishLock;  // with FinishedChanged, lets the stop wait for Finished
    std::condition_variable FinishedChanged;
};

// Made before main(), so that a signal handler never runs its construction, and never destroyed:
// exit() runs the static destructors while the handler thread still waits for requests.
THandlerState& handlerState = *new THandlerState;
THandlerState& Handler() { return handlerState; }

// Returns false when there is no handler (fd -1), on a short write, or on any error other than
// EINTR. The caller then processes the request itself or gives up.
bool WriteRequest(const TExceptRequestRec& request) {
    const int fd = Handler().WriteFd.load();
    if (fd < 0) return false;
    for (;;) {
        const ssize_t n = write(fd, &request, sizeof request);
        if (n == static_cast<ssize_t>(sizeof request)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// The loop ends on the stop eventfd, on end of file once every write end is closed, on a read
// error, or on a record without a block, which is what StopHandlerThread writes.
void HandlerMain(int readFd, int stopFd) {
    THandlerState& state = Handler();
    for (;;) {
        pollfd fds[2] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The stop is checked before the pipe, so unread requests are left for DrainPipe.
        if (fds[1].revents != 0) break;
        TExceptRequestRec request;
        const ssize_t got = read(readFd, &request, sizeof request);
        if (got == 0) break;  // every writer is gone
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // A partial record is dropped rather than processed.
        if (got != static_cast<ssize_t>(sizeof request)) continue;
        if (request.Block == nullptr) break;
        MarkStage(request.Block, stReceived);
        ProcessException(request);
        // Signalled before it is released, because this release may be the last reference and
        // close the eventfd the sender waits on.
        SignalBlock(request.Block);
        ReleaseBlock(request.Block);
    }
    {
        // Finished is set under FinishLock, so the predicate in StopHandlerThread's wait_for
        // cannot miss the notify_all.
        const std::lock_guard finish(state.FinishLock);
        state.Finished = true;
    }
    state.FinishedChanged.notify_all();
}

// Lets every sender whose request the handler never read go on.
void DrainPipe() {
    // Non-blocking, so the loop stops at an empty pipe. Each unread sender gets Done without a
    // report, and the handler's reference is dropped.
    const int fd = Handler().ReadFd.load();
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    TExceptRequestRec request;
    while (read(fd, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
        if (request.Block == nullptr) continue;
        SignalBlock(request.Block);
        ReleaseBlock(request.Block);
    }
}

// --- Reported objects: marked here rather than having their message overwritten.

struct TReportedTable {
    std::mutex Lock;
    std::deque<const void*> Objects;
};
TReportedTable& Reported() {
    static TReportedTable table;
    return table;
}
// The newest object goes to the front and at most 64 are kept, so the 65th push drops the oldest.
// Duplicates are not merged.
void MarkReported(const void* object) {
    TReportedTable& table = Reported();
    std::lock_guard lock(table.Lock);
    table.Objects.push_front(object);
    if (table.Objects.size() > 64) table.Objects.pop_back();
}

// --- Emergency memory

struct TEmergencyMemory {
    std::mutex Lock;
    bool Reserved = false;
    // Eight PROT_NONE mappings made by ReserveEmergencyMemory. Even indexes are 4 MiB with
    // MAP_NORESERVE; odd indexes are 512 KiB.
    void* Blocks[8]{};
};
TEmergencyMemory& Emergency() {
    static TEmergencyMemory memory;
    return memory;
}
// 4u << 20 is 4 MiB, and 512u << 10 is 512 KiB.
constexpr std::size_t kReserveSize = 4u << 20;
constexpr std::size_t kCommitSize = 512u << 10;

// --- Events and actions through the seam

void Fire(IVEException* exception, std::uint8_t kind, std::uint8_t action, bool& handled) {
    // Without a FireExceptEvent in the seam, nothing happens and handled keeps its value.
    if (const auto fire = ExceptionSeam().FireExceptEvent) fire(0, kind, action, handled, exception);
}

IVEExceptionEx* AsEx(IVEException* exception) {
    return dynamic_cast<IVEExceptionEx*>(exception);
}

// Acts once, on the completed call that wins ClaimCompletion. It sends only with AutoSend set, a
// non-empty text and an acSend event left unhandled. Afterwards it unregisters itself unless
// AutoClip is set, in which case the text goes to the clipboard.
void AutoSendCallback(bool complete, const WideString& text, IVEException* exception) {
    IVEExceptionEx* ex = AsEx(exception);
    if (!complete || ex == nullptr || !ex->ClaimCompletion()) return;
    if (exception->GetAutoSend() && !text.empty()) {
        bool handled = false;
        Fire(exception, evAction, acSend, handled);
        if (!handled) {
            NVBitmapPtr shot = exception->AppendScreenshot() ? exception->ScreenshotBitmap() : nullptr;
            TSendThreadSlot* slot = ex->SendThreadSlot();
            slot->Close();
            if (const auto send = ExceptionSeam().SendBugReport)
                send(text, std::move(shot), 0, slot, true, exception, true, true);
            Fire(exception, evAction, acSent, handled);
        }
    }
    if (!exception->GetAutoClip()) exception->UnregisterReportCallback(&AutoSendCallback);
    else if (!text.empty()) CopyTextToClipboard(text);
}

// Falls back to _exit(1), which skips atexit handlers and static destructors, when the seam has no
// TerminateApplication.
void Terminate() {
    if (const auto terminate = ExceptionSeam().TerminateApplication) terminate();
    else _exit(1);
}

// The sender's wait for its request.
void WaitForRequest(TExceptRequestBlock* block) {
    const TCatchingConfig& config = CatchingConfig();
    const bool mainThread = CurrentThreadId() == MainThreadId();
    // The MainThreadWait hook does the waiting. If it returns false, the sender leaves without
    // Done, and its later ReleaseBlock leaves the handler's reference, so the block lives until
    // the handler has finished.
    if (mainThread && config.MainThreadWait != nullptr) {
        while (!block->Done.load(std::memory_order_acquire)) {
            if (!config.MainThreadWait(block->EventFd)) return;  // quitting: the block outlives us
            TakeCount(block->EventFd);
        }
        return;
    }
    // Only the main thread also watches its own message queue and pumps it during the wait. Other
    // threads poll just the eventfd, because a count of 1 makes poll ignore the second entry.
    const int queueFd = mainThread && config.OwnQueueFd != nullptr ? config.OwnQueueFd() : -1;
    while (!block->Done.load(std::memory_order_acquire)) {
        pollfd fds[2] = {{block->EventFd, POLLIN, 0}, {queueFd, POLLIN, 0}};
        const int n = poll(fds, queueFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        if (fds[0].revents != 0) TakeCount(block->EventFd);
        if (queueFd >= 0 && fds[1].revents != 0 && config.PumpOwnQueue != nullptr) config.PumpOwnQueue();
    }
}

// Splits a comma list and trims spaces and tabs, skipping empty pieces. For example, " EFoo,,EBar
// " tests EFoo, then EBar. The <= test also examines the piece after the last comma.
bool MatchesClassList(void* object, const WideString& list) {
    if (object == nullptr) return false;
    const AnsiString text = WideToAnsi(list);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == AnsiString::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        const auto first = name.find_first_not_of(" \t");
        const auto last = name.find_last_not_of(" \t");
        name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
        if (!name.empty() && IsObjectOfClass(object, name)) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Only the message-queue hooks are set; every other field keeps its default.
TCatchingConfig DefaultCatchingConfig() {
    TCatchingConfig config;
    config.OwnQueueFd = [] { return ThreadMsgWakeFd(); };
    config.PumpOwnQueue = [] { PumpThreadMessages(); };
    return config;
}

TCatchingConfig& CatchingConfig() {
    static TCatchingConfig config = DefaultCatchingConfig();
    return config;
}

void InstallCatchingHooks() {
    TEventHooks& events = EventHooks();
    events.ResumeHeldMainThread = &ResumeHeldMainThread;
    events.HoldMainThread = &HoldMainThread;
    events.WaitWhileHeld = &WaitWhileHeld;
    ExceptionSeam().RunAutoActions = &RunAutoActions;
}

// --- The handler thread

bool StartHandlerThread() {
    THandlerState& state = Handler();
    std::lock_guard lock(state.Lock);
    // A second start while the thread runs returns false and changes nothing.
    if (state.ThreadId != 0) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    state.ReadFd = fds[0];
    state.WriteFd = fds[1];
    state.StopFd = stopFd;
    state.Finished = false;
    // The new thread stores its id here and notifies. The wait at the end keeps this frame alive
    // for the captured reference and returns only after ThreadId and SetHandlerThreadId are set.
    std::atomic<std::uint32_t> started{0};
    const bool made = state.Thread.Start([&started, readFd = fds[0], stopFd] {
        const std::uint32_t self = CurrentThreadId();
        SetThreadName(self, u"velExcept - HandleExceptionThread");
        (void)setpriority(PRIO_PROCESS, self, -2);
        Handler().ThreadId = self;
        SetHandlerThreadId(self);
        started = self;
        started.notify_one();
        HandlerMain(readFd, stopFd);
    });
    if (!made) {
        state.ReadFd = -1;
        state.WriteFd = -1;
        state.StopFd = -1;
        close(fds[0]);
        close(fds[1]);
        close(stopFd);
        return false;
    }
    started.wait(0);
    return true;
}

void StopHandlerThread() {
    THandlerState& state = Handler();
    if (state.ThreadId == 0) return;
    std::lock_guard lock(state.Lock);
    // Checked again under the lock, because the first check runs unlocked.
    if (state.ThreadId == 0) return;
    // Exchanged first, so no sender writes after this point. Closing the only write end also ends
    // the handler's loop with end of file once queued records are read, even when the stop record
    // is skipped.
    const int writeFd = state.WriteFd.exchange(-1);
    if (!IsLoaderLocked(0)) {
        const TExceptRequestRec stop;
        if (writeFd >= 0) (void)!write(writeFd, &stop, sizeof stop);
    }
    if (writeFd >= 0) close(writeFd);
    // A handler busy with a report gets 550 ms, then the stop event, then it is let go.
    {
        std::unique_lock finish(state.FinishLock);
        // Waits up to 550 ms for HandlerMain to set Finished.
        state.FinishedChanged.wait_for(finish, std::chrono::milliseconds(550), [&] { return state.Finished.load(); });
    }
    const std::uint64_t one = 1;
    (void)!write(state.StopFd, &one, sizeof one);
    // Only a finished thread is joined and its pipe drained and closed. An unfinished one is
    // detached with its read end and stop eventfd left open.
    if (state.Finished) {
        state.Thread.Join();
        DrainPipe();
        close(state.ReadFd.exchange(-1));
        close(state.StopFd);
    } else {
        // Its descriptors stay open: the thread may still read them.
        state.Thread.Detach();
    }
    state.StopFd = -1;
    state.ThreadId = 0;
    SetHandlerThreadId(0);
}

// After fork, the child holds copies of the parent's descriptors. Closing them and zeroing
// ThreadId makes reports in the child run on the reporting thread.
void ForgetHandlerThreadInChild() {
    THandlerState& state = Handler();
    if (state.ThreadId == 0) return;
    // The pipe is the parent's: a request written here would be read by the parent's handler.
    for (std::atomic<int>* fd : {&state.ReadFd, &state.WriteFd}) {
        const int old = fd->exchange(-1);
        if (old >= 0) close(old);
    }
    if (state.StopFd >= 0) close(state.StopFd);
    state.StopFd = -1;
    state.Thread.Forget();
    state.ThreadId = 0;
    SetHandlerThreadId(0);
}

// --- Reporting

void ReportException(std::uint8_t kind, void* object, std::uintptr_t address, WideString* outText,
                     std::uint32_t package, void* relatedObject, std::uint8_t source,
                     const TCpuContext* context, std::uintptr_t framePointer, std::uintptr_t stackPointer,
                     bool canContinue) {
    const TCatchingConfig& config = CatchingConfig();
    const std::uint32_t self = CurrentThreadId();
    // The handler's own exceptions are not reported, since it would wait on itself.
    if (self == Handler().ThreadId.load()) return;
    if (self == MainThreadId() && config.MainInSyncHandlers != nullptr && config.MainInSyncHandlers()) return;
    try {
        // Released at the start to give the report room, and reserved again at the end, also after
        // an exception is caught.
        ReleaseEmergencyMemory();
        CompleteExceptObjectAddr(object, address, context);
        // An EAbort is never reported. It clears the thread's saved raise when it is that object,
        // and ends the process when it cannot continue.
        if (object != nullptr && IsObjectOfClass(object, "EAbort")) {
            if (ThreadExceptState().Object == object) ResetRaised();
            if (!canContinue) Terminate();
            ReserveEmergencyMemory();
            return;
        }
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        if (stackPointer == 0) stackPointer = here;
        if (framePointer == 0) framePointer = here;
        // The context's stack and frame pointers replace the caller's only when the address lies 0
        // to 4 bytes past Rip. For example, with Rip 0x1000, address 0x1003 uses the context and
        // 0x1005 does not.
        if (context != nullptr && address >= context->Rip() && address - context->Rip() <= 4) {
            stackPointer = context->Rsp();
            framePointer = context->Rbp();
        }

        TExceptRequestRec request;
        request.ThreadId = self;
        request.Kind = kind;
        request.Object = object;
        request.Address = address;
        request.CanContinue = canContinue;
        request.StackPointer = stackPointer;
        request.FramePointer = framePointer;
        request.RelatedObject = relatedObject;
        request.Package = package;
        request.Source = source;
        if (context != nullptr) {
            request.Context = *context;
            request.HasContext = true;
        }
        const TThreadExceptState& saved = ThreadExceptState();
        request.Record = saved.Record;

        // FromPool stays false, so the last ReleaseBlock deletes it.
        auto* block = new TExceptRequestBlock;
        request.Block = block;
        block->WantText = outText != nullptr;
        if (object != nullptr && saved.Object == object) block->Inner = raised->Inner;

        // When IsLoaderLocked(250) returns true, no eventfd is made and the request is processed
        // on this thread.
        const bool useEvent = !IsLoaderLocked(250);
        SetFreezeWatchPaused(true);
        bool sent = false;
        if (useEvent && Handler().ThreadId.load() != 0) {
            block->EventFd = eventfd(0, EFD_CLOEXEC);
            if (block->EventFd >= 0) {
                // Raised before the write, since the handler may release its reference as soon as
                // it reads the record.
                block->Refs = 2;
                sent = WriteRequest(request);
                if (!sent) block->Refs = 1;
            }
        }
        if (sent) {
            WaitForRequest(block);
        } else {
            // No handler to hand it to: the report is made here rather than lost.
            ProcessException(request);
            block->Done.store(true, std::memory_order_release);
        }
        SetFreezeWatchPaused(false);
        // OutText is copied only after Done, so an early return from the main-thread wait leaves
        // *outText untouched.
        if (outText != nullptr && block->Done.load(std::memory_order_acquire)) *outText = block->OutText;
        ReleaseBlock(block);

        ResetRaised();
        // Objects recorded here are what ExceptionReported later finds.
        if (config.HandlersRegistered && object != nullptr && IsObjectOfClass(object, kExceptionClass))
            MarkReported(object);
    } catch (...) {
    }
    ReserveEmergencyMemory();
}

// Uses only the gettid syscall, a pool block, an eventfd and write, with no allocation. It returns
// NoHandler when there is no handler, when called on the handler thread, when the pool is empty,
// or when the eventfd or the write fails.
TSignalReportResult ReportSignalException(const TExceptRecord& record, const TCpuContext& context,
                                          std::uint8_t source, int limitMs) {
    const std::uint32_t self = static_cast<std::uint32_t>(syscall(SYS_gettid));
    const std::uint32_t handler = Handler().ThreadId.load();
    if (handler == 0 || handler == self) return TSignalReportResult::NoHandler;
    TExceptRequestBlock* block = ClaimPoolBlock();
    if (block == nullptr) return TSignalReportResult::NoHandler;
    block->EventFd = eventfd(0, EFD_CLOEXEC);
    if (block->EventFd < 0) {
        ReleaseBlock(block);
        return TSignalReportResult::NoHandler;
    }
    TExceptRequestRec request;
    request.Block = block;
    request.ThreadId = self;
    request.Kind = ekException;
    request.CanContinue = false;
    request.Source = source;
    request.Address = record.Address != 0 ? record.Address : context.Rip();
    request.StackPointer = context.Rsp();
    request.FramePointer = context.Rbp();
    request.HasContext = true;
    std::memcpy(static_cast<void*>(&request.Context), &context, sizeof context);
    std::memcpy(static_cast<void*>(&request.Record), &record, sizeof record);
    // Both references are taken before the write, for the same reason as in ReportException.
    block->Refs.store(2);
    if (!WriteRequest(request)) {
        block->Refs.store(1);
        ReleaseBlock(block);
        return TSignalReportResult::NoHandler;
    }
    // The limit counts from the handler's last step until the report is in the user's hands.
    while (!block->Done.load(std::memory_order_acquire)) {
        // Each stage write wakes this loop and restarts the limit. With limitMs 2000, a handler
        // that marks made at 1500 ms gets another 2000 ms; from stPresenting on, the wait has no
        // limit.
        const int limit = block->Stage.load() >= stPresenting ? -1 : limitMs;
        if (!WaitReadable(block->EventFd, limit)) {
            // The handler may wait for a lock this thread holds: say what we can and end.
            WriteMinimalReport(STDERR_FILENO, record, context);
            // _exit, not exit, so no atexit handlers or static destructors run in the faulting
            // thread.
            _exit(1);
        }
        TakeCount(block->EventFd);
    }
    ReleaseBlock(block);
    return TSignalReportResult::Processed;
}

namespace {

// Async-signal-safe text building.
struct TLineBuffer {
    // A fixed 256-character line built without allocation. Text beyond the end is dropped
    // silently, and output goes out only through write.
    char Text[256];
    std::size_t Length = 0;
    void Put(const char* text) {
        while (*text != 0 && Length < sizeof Text) Text[Length++] = *text++;
    }
    // Writes '$' and exactly the given number of digits, most significant first, dropping higher
    // bits. Hex(0x1f, 4) gives "$001f"; at most 16 digits fit the buffer.
    void Hex(std::uint64_t value, int digits) {
        Put("$");
        char buffer[16];
        for (int i = digits - 1; i >= 0; --i) {
            buffer[i] = "0123456789abcdef"[value & 15];
            value >>= 4;
        }
        for (int i = 0; i < digits && Length < sizeof Text; ++i) Text[Length++] = buffer[i];
    }
    // Collects the digits backwards and copies them out in reverse, so 0 gives "0". 21 characters
    // hold the 20 digits of the largest uint64.
    void Decimal(std::uint64_t value) {
        char buffer[21];
        int n = 0;
        do {
            buffer[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && Length < sizeof Text) Text[Length++] = buffer[--n];
    }
    // The newline is dropped when the line is full. Partial writes continue, EINTR is retried,
    // other errors abandon the line, and the buffer is emptied either way.
    void Flush(int fd) {
        Put("\n");
        std::size_t done = 0;
        while (done < Length) {
            const ssize_t n = write(fd, Text + done, Length - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        Length = 0;
    }
};

} // namespace

void WriteMinimalReport(int fd, const TExceptRecord& record, const TCpuContext& context) {
    // Saved and restored because this runs inside a signal handler, where the interrupted code's
    // errno must survive.
    const int savedErrno = errno;
    TLineBuffer line;
    line.Put("velExcept: fatal error, the full bug report could not be made");
    line.Flush(fd);
    line.Put("exception number   : ");
    line.Hex(record.Code, 8);
    line.Put(" (signal ");
    line.Decimal(static_cast<std::uint64_t>(record.SigInfo.si_signo));
    line.Put(", code ");
    // Converted through uint32, so a negative code prints as its unsigned value; for example, -6
    // prints as 4294967290.
    line.Decimal(static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.SigInfo.si_code)));
    line.Put(")");
    line.Flush(fd);
    line.Put("exception address  : ");
    line.Hex(record.Address != 0 ? record.Address : context.Rip(), 16);
    line.Flush(fd);
    line.Put("fault address      : ");
    line.Hex(reinterpret_cast<std::uintptr_t>(record.SigInfo.si_addr), 16);
    line.Flush(fd);
    line.Put("process id         : ");
    line.Hex(static_cast<std::uint64_t>(getpid()), 8);
    line.Put(", thread id ");
    line.Hex(static_cast<std::uint64_t>(syscall(SYS_gettid)), 8);
    line.Flush(fd);
    static const struct {
        const char* Name;
        int Index;
    } registers[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                     {"rdi", REG_RDI}, {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"r8 ", REG_R8},
                     {"r9 ", REG_R9},  {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                     {"r14", REG_R14}, {"r15", REG_R15}};
    for (const auto& reg : registers) {
        line.Put(reg.Name);
        line.Put(" = ");
        line.Hex(static_cast<std::uint64_t>(context.Gregs[reg.Index]), 16);
        line.Flush(fd);
    }
    errno = savedErrno;
}

// --- Processing

TIntf<TIVEException> CreateExceptionObject(const TCreateParams& params) {
    TExceptionParams values = params.Exception;
    const TCpuContext* context = values.Context;
    if (values.Kind != ekFreeze) {
        // CompleteExceptObjectAddr receives the local context pointer, and values.Context takes it
        // back as that call left it.
        CompleteExceptObjectAddr(values.Object, values.Address, context);
        AdjustExceptAddr(values.Object, values.Address);
        values.Context = context;
    }
    TIntf<IVEModuleSettings> settings = params.Settings ? params.Settings : GetModuleSettings(0);
    TIntf<TIVEException> exception = MakeIntf<TIVEException>(settings, values);
    TIVEException& ex = *exception;

    // Filter 1 is tested first, so an object in both lists gets filter 1's options. An object in
    // neither list, or a null object, gets the general (Gn) options.
    int filter = 0;
    if (MatchesClassList(values.Object, ex.GetF1Classes())) filter = 1;
    else if (MatchesClassList(values.Object, ex.GetF2Classes())) filter = 2;
    bool noBugRep, noScrShot, noSuspend, noHandlers;
    std::int32_t showCfg;
    WideString assistant;
    switch (filter) {
    case 1:
        noBugRep = ex.GetF1NoBugRep(), noScrShot = ex.GetF1NoScrShot(), noSuspend = ex.GetF1NoSuspend();
        noHandlers = ex.GetF1NoHandlers(), showCfg = ex.GetF1ShowCfg(), assistant = ex.GetF1Assis();
        break;
    case 2:
        noBugRep = ex.GetF2NoBugRep(), noScrShot = ex.GetF2NoScrShot(), noSuspend = ex.GetF2NoSuspend();
        noHandlers = ex.GetF2NoHandlers(), showCfg = ex.GetF2ShowCfg(), assistant = ex.GetF2Assis();
        break;
    default:
        noBugRep = ex.GetGnNoBugRep(), noScrShot = ex.GetGnNoScrShot(), noSuspend = ex.GetGnNoSuspend();
        noHandlers = ex.GetGnNoHandlers(), showCfg = ex.GetGnShowCfg(), assistant = ex.GetGnAssis();
        break;
    }
    ex.SetCreateBugReport(!noBugRep);
    // The screenshot is made and appended only when the filter allows it and the depth is above 0.
    const bool screenshot = !noScrShot && ex.GetScrShotDepth() > 0;
    ex.SetCreateScreenshot(screenshot);
    // Threads are paused only when the filter allows it and the settings ask for it.
    ex.SetPauseThreads(!noSuspend && ex.GetPauseThreads());
    ex.SetCallHandlers(!noHandlers);
    ex.SetShowSetting(static_cast<std::uint8_t>(showCfg));
    ex.SetAssistantName(assistant);
    ex.SetAppendScreenshot(screenshot);
    if (CatchingConfig().WebServer) ex.SetPlWaitBox(false);
    if (values.DontCompleteYet) {
        ex.HeaderFields();
        ex.SectionFields();
    }
    return exception;
}

namespace {
std::mutex lastLock;
// The previous exception, kept while its send slot holds, so the temporary folder is not cleared
// under it. It is guarded by lastLock.
TIntf<TIVEException> last;
} // namespace

// Everything runs inside the try, so any exception is swallowed, and threads held here are always
// released at the end.
void ProcessException(const TExceptRequestRec& request) {
    const TCatchingConfig& config = CatchingConfig();
    TExceptRequestBlock* block = request.Block;
    bool held = false;
    try {
        // A running background send still needs its attachments.
        {
            std::lock_guard lock(lastLock);
            if (!last || !last->SendThreadSlot()->Holds()) ClearLibTempFolder();
        }

        TCreateParams params;
        TExceptionParams& values = params.Exception;
        values.Kind = request.Kind;
        values.Object = request.Object;
        values.Address = request.Address;
        values.CanContinue = request.CanContinue;
        values.ThreadId = request.ThreadId;
        values.StackPointer = request.StackPointer;
        values.FramePointer = request.FramePointer;
        values.Context = request.HasContext ? &request.Context : nullptr;
        values.Record = &request.Record;
        values.Source = request.Source;
        values.RelatedObject = request.RelatedObject;
        values.Package = request.Package;
        if (block != nullptr) values.PreparedStack = block->Prepared;
        // A signal comes without an object: the report names it as the runtime's converter would
        // have, a VelException with the fault's text.
        std::unique_ptr<VelException> osException;
        // A request from a signal carries no object. osException owns the VelException made from
        // the record's text until the end of the try block.
        if (request.Object == nullptr && request.Kind != ekFreeze && IsOsExceptionRecord(request.Record)) {
            char text[512];
            FaultRecordText(request.Record, request.HasContext ? &request.Context : nullptr, text, sizeof text);
            osException = NewVelException(text);
            values.Object = osException.get();
        }
        std::uintptr_t address = request.Address;
        AdjustExceptAddr(values.Object, address);
        // Settings are chosen by the adjusted address.
        params.Settings = GetAddressSettings(address);
        TIntf<TIVEException> exception = CreateExceptionObject(params);
        TIVEException& ex = *exception;
        if (block != nullptr && block->Inner) ex.AssignInnerExceptions(block->Inner);
        MarkStage(block, stMade);

        bool handled = false;
        // A handled kind starts as handled, and only an evEarlyException handler that sets it back
        // to false lets the report go on. Every other kind is pushed into the exception history.
        if (request.Kind == ekHandled) {
            handled = true;
            Fire(&ex, evEarlyException, 0, handled);
        } else {
            PushExceptHistory(NowSeconds());
        }
        // evException is fired again at each phase while nobody has handled it: up to three times.
        if (!handled) Fire(&ex, evException, 0, handled);
        ex.ChangePhase(phEarlyDone);

        if (!handled) {
            // Holding happens only for kinds other than freeze, with pausing on and the reporter
            // in the main module. held makes sure the hold is undone after the catch.
            if (request.Kind != ekFreeze && ex.GetPauseThreads() && config.ReporterInMainModule) {
                HoldOtherThreads(true, ex.CompletionThreadId());
                held = true;
            }
            if (ex.CreateScreenshot()) ex.ScreenshotBitmap();
            if (ex.CreateBugReport()) ex.BugReportText(false, 0);
            Fire(&ex, evException, 0, handled);
        }

        ex.ChangePhase(phShown);
        if (!handled) Fire(&ex, evException, 0, handled);
        const bool consoleApplies = config.Console && config.ConsoleOutput;
        // An exception that is handled and can continue shows nothing and takes no action.
        if (!(handled && ex.CanContinue())) {
            if (!handled) {
                if (ex.GetAutoSave() || ex.GetAutoSend() || ex.GetAutoClip())
                    ex.RegisterReportCallback(&AutoSendCallback, true);
                // The report is on disk before anything is shown: a presentation that never comes
                // back (a display that stopped answering) must not take the report with it.
                AutoSaveReport(&ex);
                MarkStage(block, stPresenting);
                // With web server or console output, and ShowSetting not 4, the console shows the
                // report, while the web server only fills OutText when the sender asked for it.
                // ShowSetting 4 always calls ShowReport.
                if ((config.WebServer || consoleApplies) && ex.ShowSetting() != 4) {
                    if (!config.WebServer) ex.ShowReport();
                    else if (block != nullptr && block->WantText) block->OutText = ex.CompleteReportText();
                } else {
                    ex.ShowReport();
                }
            }
            // An action is chosen unless the exception can continue and the report went to a
            // window. Close wins when AutoClose is due, or when it cannot continue and no restart
            // is due; for example, CanContinue false with AutoRestart not due closes.
            if (!(ex.CanContinue() && ex.ShowSetting() != 4 && !config.WebServer && !consoleApplies)) {
                bool actionHandled = false;
                if (AutoActionDue(ex.GetAutoClose()) || (!ex.CanContinue() && !AutoActionDue(ex.GetAutoRestart()))) {
                    Fire(&ex, evAction, acClose, actionHandled);
                    RunAutoActions(&ex, true);
                    Terminate();
                } else if (AutoActionDue(ex.GetAutoRestart())) {
                    Fire(&ex, evAction, acRestart, actionHandled);
                    RunAutoActions(&ex, true);
                    if (const auto restart = ExceptionSeam().RestartApplication) restart(WideString(), false);
                } else {
                    Fire(&ex, evAction, acContinue, actionHandled);
                }
            }
            if (!handled) RunAutoActions(&ex, false);
        }
        // Kept while its background send may still use the temporary folder.
        std::lock_guard lock(lastLock);
        // Holds the exception only while its background send still runs.
        last = ex.SendThreadSlot()->Holds() ? exception : nullptr;
    } catch (...) {
    }
    ResetFreezeMisses();
    if (held) HoldOtherThreads(false, 0);
}

// A different object that is still live becomes the head of the inner chain, ahead of the chain so
// far: raising A, then B, then C leaves [B, A]. A repeat raise of the same object adds nothing,
// and an object that is no longer live is dropped unrecorded.
void RememberRaisedException(void* object, std::uintptr_t address, const TExceptRecord* record,
                             const TCpuContext* context) {
    if (raised->Skip) return;
    TThreadExceptState& state = ThreadExceptState();
    if (state.Object != nullptr && state.Object != object) {
        std::string className;
        if (IsLiveObject(state.Object, &className)) {
            auto chain = std::make_shared<std::vector<TInnerException>>();
            TInnerException inner;
            inner.ClassName = className;
            // A message is recorded only for objects that AsStdException turns into a
            // std::exception.
            if (const std::exception* e = AsStdException(state.Object)) inner.Message = e->what();
            inner.Address = state.Address;
            inner.Context = state.Context;
            inner.HasContext = state.HasContext;
            chain->push_back(std::move(inner));
            if (raised->Inner) chain->insert(chain->end(), raised->Inner->begin(), raised->Inner->end());
            raised->Inner = std::move(chain);
        }
    }
    state.Object = object;
    state.Address = address;
    state.HasContext = context != nullptr;
    state.Context = context != nullptr ? *context : TCpuContext{};
    state.Record = record != nullptr ? *record : TExceptRecord{};
}

TDAInnerException ThreadInnerExceptions() { return raised->Inner; }

void SetRememberSkip(bool skip) { raised->Skip = skip; }

// The report text is completed when there is a critical callback, or a completion handler with
// CallHandlers on. The report is then auto-saved, and the send is awaited only when waitForSend is
// set.
void RunAutoActions(IVEException* exception, bool waitForSend) {
    if (exception == nullptr) return;
    IVEExceptionEx* ex = AsEx(exception);
    const auto hasCompletion = CatchingConfig().HasCompletionHandler;
    if ((ex != nullptr && ex->HasCriticalCallback()) ||
        (hasCompletion != nullptr && hasCompletion() && exception->CallHandlers()))
        exception->CompleteReportText();
    AutoSaveReport(exception);
    if (waitForSend && ex != nullptr) ex->SendThreadSlot()->Wait();
}

void AutoSaveReport(IVEException* exception) {
    IVEExceptionEx* ex = AsEx(exception);
    if (ex == nullptr || !exception->GetAutoSave()) return;
    if (exception->GetAutoSaveIfNotSent() && ex->ReportSent()) return;
    // The claim is taken before the text is made, so an empty text still uses up the one save this
    // exception gets.
    if (!ex->ClaimAutoSave()) return;
    const WideString text = exception->CompleteReportText();
    if (text.empty()) return;
    bool handled = false;
    Fire(exception, evAction, acSave, handled);
    if (handled) return;
    // acSaved is fired after this line, even when the seam has no SaveBugReportFile.
    if (const auto save = ExceptionSeam().SaveBugReportFile) save(WideString(), text, 0, exception, true);
    Fire(exception, evAction, acSaved, handled);
}

// --- Emergency memory

void ReserveEmergencyMemory() {
    // Repeated calls do nothing until the memory is released. Failed mappings are stored as null,
    // and Reserved becomes true all the same.
    TEmergencyMemory& memory = Emergency();
    std::lock_guard lock(memory.Lock);
    if (memory.Reserved) return;
    for (int i = 0; i < 8; ++i) {
        const std::size_t size = i % 2 == 0 ? kReserveSize : kCommitSize;
        const int extra = i % 2 == 0 ? MAP_NORESERVE : 0;
        void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | extra, -1, 0);
        memory.Blocks[i] = block == MAP_FAILED ? nullptr : block;
    }
    memory.Reserved = true;
}

void ReleaseEmergencyMemory() {
    TEmergencyMemory& memory = Emergency();
    std::lock_guard lock(memory.Lock);
    if (!memory.Reserved) return;
    for (int i = 0; i < 8; ++i) {
        // Each block is unmapped with the size its index was mapped with.
        if (memory.Blocks[i] != nullptr) munmap(memory.Blocks[i], i % 2 == 0 ? kReserveSize : kCommitSize);
        memory.Blocks[i] = nullptr;
    }
    memory.Reserved = false;
}

bool EmergencyMemoryReserved() {
    std::lock_guard lock(Emergency().Lock);
    return Emergency().Reserved;
}

bool ExceptionReported(const void* object) {
    TReportedTable& table = Reported();
    std::lock_guard lock(table.Lock);
    // A linear search over at most 64 entries.
    return std::find(table.Objects.begin(), table.Objects.end(), object) != table.Objects.end();
}

} // namespace txdv::vel
