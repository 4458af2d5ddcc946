#include "crashreport/foundation/process/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {
namespace {

// Reads a small /proc file whole into buffer (zero-terminated); the length, or -1.
ssize_t ReadSmallFile(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done + 1 < size) {
        const ssize_t n = ::read(fd, buffer + done, size - 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buffer[done] = '\0';
    return static_cast<ssize_t>(done);
}

// What /proc/self/task/<tid>/status says of a thread's signals.
struct TTaskSignals {
    bool Traced = false;         // TracerPid not 0
    std::uint64_t Blocked = 0;   // SigBlk: bit n - 1 for signal n
    char State = '?';
    bool Blocks(int signal) const { return ((Blocked >> (signal - 1)) & 1) != 0; }
    bool Stopped() const { return State == 'T' || State == 't'; }
};

bool ReadTaskSignals(std::uint32_t tid, TTaskSignals& task) {
    char path[64], text[4096];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/status", tid);
    if (ReadSmallFile(path, text, sizeof text) <= 0) return false;
    const char* state = std::strstr(text, "\nState:");
    const char* tracer = std::strstr(text, "\nTracerPid:");
    const char* blocked = std::strstr(text, "\nSigBlk:");
    if (state == nullptr || tracer == nullptr || blocked == nullptr) return false;
    state += 7;
    while (*state == ' ' || *state == '\t') ++state;
    task.State = *state;
    task.Traced = std::strtol(tracer + 11, nullptr, 10) != 0;
    task.Blocked = std::strtoull(blocked + 8, nullptr, 16);
    return true;
}

// The stack and instruction pointer of a thread that does not run, as /proc shows them without
// disturbing it: "nr arg1..arg6 sp pc" in a system call (where waiting threads are), "-1 sp pc"
// stopped outside one (by a tracer). A running thread ("running") cannot be read this way.
bool ReadBlockedThreadContext(std::uint32_t tid, TCpuContext& context) {
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/syscall", tid);
    if (ReadSmallFile(path, text, sizeof text) <= 0) return false;
    unsigned long long values[9];
    int count = 0;
    for (char* p = text; count < 9; ++count) {
        char* end = nullptr;
        values[count] = std::strtoull(p, &end, 0);
        if (end == p) break;
        p = end;
    }
    if (count != 9 && count != 3) return false;
    const unsigned long long sp = values[count - 2], pc = values[count - 1];
    if (sp == 0 || pc == 0) return false;
    context = {};
    context.Gregs[REG_RSP] = static_cast<std::int64_t>(sp);
    context.Gregs[REG_RIP] = static_cast<std::int64_t>(pc);
    return true;
}

} // namespace

bool ParseThreadStat(const char* line, TThreadStat& stat) {
    // The name in parentheses may hold blanks and ')': the fields go on after the last ')'.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr) return false;
    ++p;
    // Field 3 is the state, 19 the nice value, 22 the start time.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0') return false;
        const char* start = p;
        while (*p != ' ' && *p != '\0') ++p;
        if (field == 3) {
            stat.State = *start;
        } else if (field == 19) {
            stat.Nice = static_cast<int>(std::strtol(start, nullptr, 10));
        } else if (field == 22) {
            stat.StartTime = std::strtoull(start, nullptr, 10);
        }
    }
    return true;
}

namespace {

// --- Register capture

enum : std::uint64_t { kIdle = 0, kArmed = 1, kWriting = 2, kDone = 3 };

// One capture at a time: the requester arms the slot with a request number, the handler of the
// target thread claims it (armed -> writing), copies its registers and posts. A late answer to
// an abandoned request finds the slot idle or armed for another number and does nothing.
struct CaptureSlot {
    std::atomic<std::uint64_t> State{kIdle};  // request number << 2 | phase
    std::atomic<pid_t> Target{0};
    TCpuContext Context;
    sem_t Posted;
};

CaptureSlot& Slot() {
    static CaptureSlot slot;
    return slot;
}

std::mutex& CaptureLock() {
    static std::mutex lock;
    return lock;
}

// Request numbers stay below the tag that marks the quiet signal's requests as ours.
constexpr std::uint64_t kRequestMask = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kQuietTag = std::uint64_t{1} << 62;

// While the thread's own signal handler runs (a fault's), the registers of the code it
// interrupted: a capture answers with those, so the thread's report starts where it faulted
// and not inside the handler.
thread_local const TCpuContext* interruptedContext = nullptr;

// The program's own action for the quiet signal, for the ones that are not ours. Written under
// the capture lock while our handler is not in place.
struct sigaction previousQuietAction;

void ChainQuietSignal(int signo, siginfo_t* info, void* ucontext) {
    const struct sigaction& previous = previousQuietAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signo, info, ucontext);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signo);  // SIGURG's default is to ignore it
    }
}

void CaptureHandler(int signo, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    const auto value = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
    const bool fromUs = info->si_code == SI_QUEUE && info->si_pid == ::getpid();
    if (signo == QuietCaptureSignal() && !(fromUs && (value & kQuietTag) != 0)) {
        ChainQuietSignal(signo, info, ucontext);
        errno = savedErrno;
        return;
    }
    CaptureSlot& slot = Slot();
    const std::uint64_t request = value & kRequestMask;
    std::uint64_t expected = (request << 2) | kArmed;
    if (fromUs && slot.Target.load(std::memory_order_acquire) == static_cast<pid_t>(::syscall(SYS_gettid)) &&
        slot.State.compare_exchange_strong(expected, (expected & ~std::uint64_t{3}) | kWriting)) {
        if (const TCpuContext* interrupted = interruptedContext) {
            std::memcpy(static_cast<void*>(&slot.Context), interrupted, sizeof slot.Context);
        } else {
            const auto* uc = static_cast<const ucontext_t*>(ucontext);
            std::memcpy(slot.Context.Gregs, uc->uc_mcontext.gregs, sizeof slot.Context.Gregs);
            slot.Context.HasFxSave = uc->uc_mcontext.fpregs != nullptr;
            if (slot.Context.HasFxSave) std::memcpy(slot.Context.FxSave, uc->uc_mcontext.fpregs, sizeof slot.Context.FxSave);
        }
        slot.State.store((expected & ~std::uint64_t{3}) | kDone, std::memory_order_release);
        ::sem_post(&slot.Posted);
    }
    errno = savedErrno;
}

bool InstallCaptureHandler() {
    static const bool installed = [] {
        if (::sem_init(&Slot().Posted, 0, 0) != 0) return false;
        struct sigaction sa {};
        sa.sa_sigaction = CaptureHandler;
        sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(CaptureSignal(), &sa, nullptr) == 0;
    }();
    return installed;
}

// Puts the capture handler on the quiet signal, keeping the program's action for the others;
// again when the program has set one of its own since. Under the capture lock.
bool InstallQuietCaptureHandler() {
    struct sigaction now {};
    if (!InstallCaptureHandler() || ::sigaction(QuietCaptureSignal(), nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == CaptureHandler) return true;
    previousQuietAction = now;
    struct sigaction sa {};
    sa.sa_sigaction = CaptureHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(QuietCaptureSignal(), &sa, nullptr) == 0;
}

bool SendCaptureSignal(std::uint32_t tid, int signal, std::uint64_t value) {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    info.si_value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
    return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(tid), signal, &info) == 0;
}

timespec Deadline(int waitMs) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    const long long ns = t.tv_nsec + static_cast<long long>(waitMs % 1000) * 1000000;
    t.tv_sec += waitMs / 1000 + static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// --- Loader-lock state

std::atomic<int> initFiniThreads{0};
thread_local int initFiniDepth = 0;
thread_local volatile sig_atomic_t signalHandlerDepth = 0;

} // namespace

TDACardinal SnapshotThreadsIn(const std::string& taskFolder) {
    TDACardinal ids;
    DIR* dir = ::opendir(taskFolder.c_str());
    if (dir == nullptr) return ids;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(e->d_name, &end, 10);
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && *end == '\0' && id > 0 && id <= UINT32_MAX)
            ids.push_back(static_cast<std::uint32_t>(id));
    }
    ::closedir(dir);
    return ids;
}

TDACardinal SnapshotThreads() { return SnapshotThreadsIn("/proc/self/task"); }

bool ReadThreadStatIn(const std::string& taskFolder, std::uint32_t tid, TThreadStat& stat) {
    if (tid == 0) return false;
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%u/stat", taskFolder.c_str(), tid);
    char line[1024];
    TThreadStat parsed;
    if (ReadSmallFile(path, line, sizeof line) <= 0 || !ParseThreadStat(line, parsed)) return false;
    stat = parsed;
    return true;
}

bool ReadThreadStat(std::uint32_t tid, TThreadStat& stat) { return ReadThreadStatIn("/proc/self/task", tid, stat); }

TThreadHandle OpenThreadHandle(std::uint32_t tid) {
    TThreadStat stat;
    if (!ReadThreadStat(tid, stat) || stat.Ended()) return {};
    return {tid, stat.StartTime};
}

TThreadHandle CurrentThreadHandle() { return OpenThreadHandle(CurrentThreadId()); }

std::uint64_t BootClockTicks() {
    // The stat file gives the start time in USER_HZ ticks, the boot clock's nanoseconds divided down.
    static const long hz = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (hz <= 0 || 1000000000 % hz != 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    return ns / static_cast<std::uint64_t>(1000000000 / hz);
}

TThreadHandle CurrentThreadHandleMadeBetween(std::uint32_t tid, std::uint64_t ticksBefore, std::uint64_t ticksAfter) {
    // Without a reading after, the calling thread's own clock is one: the thread runs, so it was made.
    if (ticksBefore != 0 && (ticksAfter != 0 ? ticksAfter : BootClockTicks()) == ticksBefore) return {tid, ticksBefore};
    return OpenThreadHandle(tid);
}

bool ThreadHandleEnded(const TThreadHandle& handle) {
    TThreadStat stat;
    return !handle || !ReadThreadStat(handle.Tid, stat) || stat.Ended() || stat.StartTime != handle.StartTime;
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::uint32_t MainThreadId() { return static_cast<std::uint32_t>(::getpid()); }

std::uintptr_t TCpuContext::Rip() const { return static_cast<std::uintptr_t>(Gregs[REG_RIP]); }
std::uintptr_t TCpuContext::Rsp() const { return static_cast<std::uintptr_t>(Gregs[REG_RSP]); }
std::uintptr_t TCpuContext::Rbp() const { return static_cast<std::uintptr_t>(Gregs[REG_RBP]); }

int CaptureSignal() { return SIGRTMIN + 4; }

namespace {

// Waits until the slot's request is answered or the deadline has passed.
bool WaitForAnswer(const timespec& deadline) {
    int rc;
    while ((rc = ::sem_clockwait(&Slot().Posted, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Asks the thread for its registers with the signal. An answer may come late: a loaded machine
// runs the woken thread when it can, and a traced thread's signal passes through its tracer. So
// past waitMs the wait goes on, to AnswerCapMs, as long as the thread can take the signal: it
// does not block it, and it does not stand stopped unless its tracer stopped it for our signal.
bool SignalCapture(std::uint32_t tid, bool quiet, TCpuContext& context, int waitMs) {
    std::lock_guard<std::mutex> guard(CaptureLock());
    if (!(quiet ? InstallQuietCaptureHandler() : InstallCaptureHandler())) return false;
    CaptureSlot& slot = Slot();
    static std::uint64_t lastRequest = 0;
    const std::uint64_t request = ++lastRequest & kRequestMask;
    const std::uint64_t armed = (request << 2) | kArmed;
    const int signal = quiet ? QuietCaptureSignal() : CaptureSignal();
    slot.Target.store(static_cast<pid_t>(tid), std::memory_order_release);
    slot.State.store(armed, std::memory_order_release);
    bool answered = false;
    if (SendCaptureSignal(tid, signal, request | (quiet ? kQuietTag : 0))) {
        waitMs = std::max(waitMs, 0);
        answered = WaitForAnswer(Deadline(waitMs));
        // A traced thread stopped now holds the signal in its tracer's hands.
        TTaskSignals task;
        if (!answered && waitMs < AnswerCapMs && ReadTaskSignals(tid, task) && !task.Blocks(signal) &&
            (quiet || !task.Stopped()))
            answered = WaitForAnswer(Deadline(AnswerCapMs - waitMs));
    }
    if (!answered) {
        std::uint64_t expected = armed;
        if (!slot.State.compare_exchange_strong(expected, kIdle)) {
            // The handler claimed the request just in time: it is copying and will post.
            while (::sem_wait(&slot.Posted) != 0 && errno == EINTR) {
            }
            answered = true;
        }
    }
    if (answered) context = slot.Context;
    slot.State.store(kIdle, std::memory_order_release);
    slot.Target.store(0, std::memory_order_release);
    return answered;
}

} // namespace

int QuietCaptureSignal() { return SIGURG; }

bool CaptureThreadContext(const TThreadHandle& handle, TCpuContext& context, int waitMs) {
    if (ThreadHandleEnded(handle)) return false;
    const std::uint32_t tid = handle.Tid;
    TTaskSignals task;
    const bool traced = ReadTaskSignals(tid, task) && task.Traced;
    if (traced && tid == CurrentThreadId()) {
        ucontext_t own;
        if (::getcontext(&own) != 0) return false;
        context = {};
        std::memcpy(context.Gregs, own.uc_mcontext.gregs, sizeof context.Gregs);
        return true;
    }
    // A thread stopped (by its tracer, or by SIGSTOP) runs no handler; it is read as it stands.
    if (!task.Stopped() && SignalCapture(tid, traced, context, waitMs)) return true;
    // No answer (the signal blocked): what /proc shows of a thread that waits in the kernel.
    return ReadBlockedThreadContext(tid, context);
}

bool GetThreadStackBounds(std::uint32_t tid, std::uintptr_t stackPointer, std::uintptr_t& low, std::uintptr_t& high) {
    if (tid == CurrentThreadId()) {
        pthread_attr_t attr;
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            void* base = nullptr;
            std::size_t size = 0;
            const bool ok = ::pthread_attr_getstack(&attr, &base, &size) == 0;
            ::pthread_attr_destroy(&attr);
            if (ok) {
                low = reinterpret_cast<std::uintptr_t>(base);
                high = low + size;
                return true;
            }
        }
    }
    TMapping mapping;
    if (!FindStackMapping(stackPointer, mapping)) return false;
    low = mapping.Start;
    high = mapping.End;
    return true;
}

TInitFiniScope::TInitFiniScope() {
    if (initFiniDepth++ == 0) initFiniThreads.fetch_add(1);
}

TInitFiniScope::~TInitFiniScope() {
    if (--initFiniDepth == 0) initFiniThreads.fetch_sub(1);
}

TSignalHandlerScope::TSignalHandlerScope(const TCpuContext* interrupted) : outer_(interruptedContext) {
    signalHandlerDepth = signalHandlerDepth + 1;
    if (interrupted != nullptr) interruptedContext = interrupted;
}

TSignalHandlerScope::~TSignalHandlerScope() {
    interruptedContext = outer_;
    signalHandlerDepth = signalHandlerDepth - 1;
}

bool IsLoaderLocked(int waitMs) {
    if (initFiniDepth > 0 || signalHandlerDepth > 0) return true;
    for (;;) {
        const bool locked = initFiniThreads.load() > 0;
        if (!locked || waitMs < 1) return locked;
        const timespec tenMs{0, 10 * 1000000};
        ::nanosleep(&tenMs, nullptr);
        waitMs -= 10;
    }
}

} // namespace txdv::vel
