// The threads of the own process: the list, handles, stat values, registers taken with the
// capture signal, stack bounds and the loader-lock test.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <ucontext.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/parked_threads.h"

namespace txdv::vel {
namespace {

using testing::ParkedThreads;

std::set<std::uint32_t> TaskFolder(const std::string& folder) {
    std::set<std::uint32_t> ids;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        ids.insert(static_cast<std::uint32_t>(std::stoul(e.path().filename().string())));
    return ids;
}

bool InLibc(std::uintptr_t address) {
    std::uintptr_t module = 0;
    std::string file;
    return FindModuleOfAddr(address, module, file) && file.find("/libc.so") != std::string::npos;
}

TEST(VelThreads, SnapshotListsEveryThreadOfTheProcess) {
    ParkedThreads parked(5);
    const TDACardinal ids = SnapshotThreads();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), MainThreadId());
    EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()), TaskFolder("/proc/self/task"));
    for (int i = 0; i < parked.Count(); ++i) EXPECT_NE(std::find(ids.begin(), ids.end(), parked.Tid(i)), ids.end());

    EXPECT_TRUE(SnapshotThreadsIn("/proc/self/no such folder").empty());
}

TEST(VelThreads, StatLinesAreReadAfterTheLastParenthesis) {
    struct Case {
        const char* line;
        bool ok;
        char state;
        int nice;
        std::uint64_t start;
    };
    const Case cases[] = {
        {"42 (worker) S 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 3 0 987654 0 0", true, 'S', 0, 987654},
        // A comm may hold blanks and parentheses.
        {"42 (a) T (b) t 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 39 19 3 0 77 0 0", true, 't', 19, 77},
        {"42 (x) R 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 0 -20 1 0 5", true, 'R', -20, 5},
        {"42 (x) Z 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 0 0 1", false, '?', 0, 0},  // cut before field 22
        {"42 no parenthesis", false, '?', 0, 0},
    };
    for (const Case& c : cases) {
        TThreadStat st;
        EXPECT_EQ(ParseThreadStat(c.line, st), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(st.State, c.state) << c.line;
        EXPECT_EQ(st.Nice, c.nice) << c.line;
        EXPECT_EQ(st.StartTime, c.start) << c.line;
    }
    TThreadStat stopped, zombie;
    stopped.State = 'T';
    zombie.State = 'Z';
    EXPECT_TRUE(stopped.Suspended());
    EXPECT_FALSE(stopped.Ended());
    EXPECT_TRUE(zombie.Ended());
}

TEST(VelThreads, AHandleNamesOneThreadOnly) {
    const TThreadHandle own = CurrentThreadHandle();
    ASSERT_TRUE(own);
    EXPECT_EQ(own.Tid, CurrentThreadId());
    EXPECT_FALSE(ThreadHandleEnded(own));
    // A tid handed to a later thread has another start time.
    EXPECT_TRUE(ThreadHandleEnded({own.Tid, own.StartTime + 1}));
    EXPECT_TRUE(ThreadHandleEnded({}));

    TThreadHandle gone;
    std::thread([&] { gone = CurrentThreadHandle(); }).join();
    ASSERT_TRUE(gone);
    EXPECT_TRUE(ThreadHandleEnded(gone));

    TThreadStat st;
    EXPECT_FALSE(OpenThreadHandle(0x7FFFFFF0u));  // no such thread
    EXPECT_FALSE(ReadThreadStat(0x7FFFFFF0u, st));
    EXPECT_FALSE(OpenThreadHandle(0));
}

// The boot clock read before a thread is made and in it gives, within one tick, the start time
// its stat file holds; readings in two ticks leave it to the file.
TEST(VelThreads, AHandleFromTheBootClockIsTheOneTheStatFileGives) {
    ASSERT_NE(BootClockTicks(), 0u);
    int fromTheClock = 0;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t before = BootClockTicks();
        TThreadHandle made, read;
        std::uint64_t inside = 0;
        std::thread([&] {
            made = CurrentThreadHandleMadeBetween(CurrentThreadId(), before, 0);
            read = CurrentThreadHandle();
            inside = BootClockTicks();
        }).join();
        EXPECT_EQ(made, read) << i;
        if (inside == before) ++fromTheClock;
    }
    EXPECT_GT(fromTheClock, 0);
    EXPECT_EQ(CurrentThreadHandleMadeBetween(CurrentThreadId(), 1, 2), CurrentThreadHandle());
    EXPECT_EQ(CurrentThreadHandleMadeBetween(CurrentThreadId(), 0, 0), CurrentThreadHandle());
}

TEST(VelThreads, NiceValueAndStoppedStateOfAThread) {
    // The nice value of one thread of this process.
    ParkedThreads parked(1, [](int) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), 7); });
    TThreadStat st;
    ASSERT_TRUE(ReadThreadStat(parked.Tid(0), st));
    EXPECT_EQ(st.Nice, 7);
    EXPECT_EQ(st.State, 'S');
    EXPECT_FALSE(st.Suspended());

    // A stopped thread: only a whole process can be stopped, so a child stops.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ParkedThreads inChild(1);
        const std::uint32_t tid = inChild.Tid(0);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &tid, sizeof tid);
        ::pause();
        ::_exit(0);
    }
    std::uint32_t tid = 0;
    ASSERT_EQ(::read(ready[0], &tid, sizeof tid), static_cast<ssize_t>(sizeof tid));
    const std::string folder = "/proc/" + std::to_string(child) + "/task";
    ::kill(child, SIGSTOP);
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    ASSERT_TRUE(ReadThreadStatIn(folder, tid, st));
    EXPECT_TRUE(st.Suspended()) << st.State;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(ReadThreadStatIn(folder, tid, st));  // a missing /proc entry
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(VelThreads, CapturesTheRegistersOfFiftyParkedThreads) {
    ParkedThreads parked(50);
    for (int i = 0; i < parked.Count(); ++i) {
        TCpuContext ctx;
        ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(parked.Tid(i)), ctx)) << i;
        EXPECT_TRUE(ctx.HasFxSave);
        EXPECT_TRUE(InLibc(ctx.Rip())) << std::hex << ctx.Rip();  // inside read()
        std::uintptr_t low = 0, high = 0;
        ASSERT_TRUE(GetThreadStackBounds(parked.Tid(i), ctx.Rsp(), low, high));
        EXPECT_LE(low, ctx.Rsp());
        EXPECT_LT(ctx.Rsp(), parked.Local(i));  // read() runs below the thread's own frame
        EXPECT_LT(parked.Local(i), high);
    }
    // The calling thread can name itself.
    TCpuContext own;
    ASSERT_TRUE(CaptureThreadContext(CurrentThreadHandle(), own));
    std::uintptr_t low = 0, high = 0;
    ASSERT_TRUE(GetThreadStackBounds(CurrentThreadId(), 0, low, high));
    const int local = 0;
    EXPECT_TRUE(low <= own.Rsp() && own.Rsp() < high);
    EXPECT_TRUE(low <= reinterpret_cast<std::uintptr_t>(&local) && reinterpret_cast<std::uintptr_t>(&local) < high);
    EXPECT_FALSE(GetThreadStackBounds(parked.Tid(0), 0, low, high));  // another thread without a stack pointer
}

TEST(VelThreads, AThreadThatDoesNotAnswerIsReadFromProcWhileItWaitsAndNotWhileItRuns) {
    const int signal = CaptureSignal();
    const auto blockCapture = [signal] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    };
    ParkedThreads parked(2, [&](int index) {
        if (index == 0) blockCapture();
    });
    for (const int waitMs : {20, 0}) {
        SCOPED_TRACE(waitMs);
        TCpuContext ctx;
        ctx.Gregs[REG_RBP] = 1;
        ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(parked.Tid(0)), ctx, waitMs));
        // What /proc shows of a thread waiting in the kernel: its stack and instruction pointer.
        EXPECT_FALSE(ctx.HasFxSave);
        EXPECT_EQ(ctx.Rbp(), 0u);
        EXPECT_TRUE(InLibc(ctx.Rip())) << std::hex << ctx.Rip();
        EXPECT_LT(ctx.Rsp(), parked.Local(0));
    }
    // The signal left pending for those requests does not disturb the next one.
    TCpuContext ctx;
    EXPECT_TRUE(CaptureThreadContext(OpenThreadHandle(parked.Tid(1)), ctx));
    EXPECT_TRUE(ctx.HasFxSave);

    // A thread that runs and blocks the signal shows nothing.
    std::atomic<std::uint32_t> spinner{0};
    std::atomic<bool> stop{false};
    std::thread spin([&] {
        blockCapture();
        spinner = CurrentThreadId();
        while (!stop.load()) {
        }
    });
    while (spinner == 0) std::this_thread::yield();
    EXPECT_FALSE(CaptureThreadContext(OpenThreadHandle(spinner), ctx, 20));
    stop = true;
    spin.join();

    TThreadHandle ended;
    std::thread([&] { ended = CurrentThreadHandle(); }).join();
    EXPECT_FALSE(CaptureThreadContext(ended, ctx));
    EXPECT_FALSE(CaptureThreadContext({}, ctx));
}

TEST(VelThreads, AThreadInsideItsFaultHandlerAnswersWithTheRegistersOfTheFault) {
    TCpuContext fault;
    fault.Gregs[REG_RIP] = 0x1234567;
    fault.Gregs[REG_RSP] = 0x7654320;
    fault.Gregs[REG_RBP] = 0x7654400;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::atomic<std::uint32_t> tid{0};
    std::atomic<int> phase{0};
    std::thread handler([&] {
        tid = CurrentThreadId();
        char c;
        {
            TSignalHandlerScope scope(&fault);
            phase = 1;
            (void)!::read(gate[0], &c, 1);
        }
        phase = 2;
        (void)!::read(gate[0], &c, 1);
    });
    while (phase != 1) std::this_thread::yield();
    TCpuContext ctx;
    ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(tid), ctx));
    EXPECT_EQ(ctx.Rip(), 0x1234567u);
    EXPECT_EQ(ctx.Rsp(), 0x7654320u);
    EXPECT_EQ(ctx.Rbp(), 0x7654400u);
    // Out of the handler the thread answers for itself again.
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    while (phase != 2) std::this_thread::yield();
    ASSERT_TRUE(CaptureThreadContext(OpenThreadHandle(tid), ctx));
    EXPECT_NE(ctx.Rip(), 0x1234567u);
    EXPECT_TRUE(ctx.HasFxSave);
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    handler.join();
    ::close(gate[0]);
    ::close(gate[1]);
}

// Under a tracer. A child process parks threads and spins one; this process traces all of them
// and either passes every signal on, as gdb and strace do (the quiet capture signal answers
// with all registers), or holds all but the child's main thread stopped, as a debugger at its
// prompt does (their stack and instruction pointers come from /proc). A SIGURG the child sends
// itself still reaches its own handler.
enum class TTracer { PassesSignals, HoldsThreads };

struct TTracedChildResult {
    int Attached = 0;
    std::string Report;
};

// In the child: what each capture gave, "P ok fx rip rsp rbp local high" per parked thread,
// "S ok fx rip" for the spinner, "M ok" for itself, "U count" of its own SIGURGs, then "E".
std::atomic<int> ownSigurgs{0};
// Read with the compiler's builtin: the spinning loop calls no function, even unoptimised.
bool spinnerStop = false;
__attribute__((noinline)) void Spin() {
    while (!__atomic_load_n(&spinnerStop, __ATOMIC_RELAXED)) {
    }
    asm volatile("");
}

[[noreturn]] void RunTracedChild(int toChild, int fromChild) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    struct sigaction own {};
    own.sa_handler = [](int) { ownSigurgs.fetch_add(1); };
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGURG, &own, nullptr);
    ParkedThreads parked(3);
    std::atomic<std::uint32_t> spinnerTid{0};
    std::thread spinner([&] {
        spinnerTid = CurrentThreadId();
        Spin();
    });
    while (spinnerTid == 0) std::this_thread::yield();
    char go = 0;
    if (::write(fromChild, "r", 1) != 1 || ::read(toChild, &go, 1) != 1) ::_exit(3);
    std::ostringstream out;
    for (int i = 0; i < parked.Count(); ++i) {
        TCpuContext ctx;
        std::uintptr_t low = 0, high = 0;
        const bool ok = CaptureThreadContext(OpenThreadHandle(parked.Tid(i)), ctx) &&
                        GetThreadStackBounds(parked.Tid(i), ctx.Rsp(), low, high);
        out << "P " << ok << ' ' << ctx.HasFxSave << ' ' << ctx.Rip() << ' ' << ctx.Rsp() << ' ' << ctx.Rbp() << ' '
            << parked.Local(i) << ' ' << high << '\n';
    }
    TCpuContext ctx;
    const bool spun = CaptureThreadContext(OpenThreadHandle(spinnerTid), ctx, 20);
    out << "S " << spun << ' ' << ctx.HasFxSave << ' ' << ctx.Rip() << '\n';
    out << "M " << CaptureThreadContext(CurrentThreadHandle(), ctx) << '\n';
    ::pthread_kill(::pthread_self(), SIGURG);
    out << "U " << ownSigurgs.load() << '\n';
    const std::string text = out.str() + "E\n";
    [[maybe_unused]] const ssize_t n = ::write(fromChild, text.data(), text.size());
    for (;;) ::pause();
}

TTracedChildResult RunUnderTracer(TTracer tracer) {
    TTracedChildResult result;
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return result;
    const pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) RunTracedChild(toChild[0], fromChild[1]);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char ready = 0;
    if (::read(fromChild[0], &ready, 1) == 1) {
        std::vector<pid_t> traced;
        for (const std::uint32_t tid : TaskFolder("/proc/" + std::to_string(child) + "/task"))
            if (::ptrace(PTRACE_SEIZE, static_cast<pid_t>(tid), nullptr, nullptr) == 0)
                traced.push_back(static_cast<pid_t>(tid));
        result.Attached = static_cast<int>(traced.size());
        if (tracer == TTracer::HoldsThreads) {
            for (const pid_t tid : traced) {
                if (tid == child || ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) continue;
                while (::waitpid(tid, nullptr, __WALL) < 0 && errno == EINTR) {
                }
            }
        }
        if (::write(toChild[1], "g", 1) == 1) {
            // Serves the stops that signals cause while the child writes what it found.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            char buffer[1024];
            while (result.Report.find("E\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                const pid_t stopped = ::waitpid(-1, &status, __WALL | WNOHANG);
                if (stopped > 0 && WIFSTOPPED(status)) {
                    const bool eventStop = (status >> 16) != 0;
                    ::ptrace(PTRACE_CONT, stopped, nullptr,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(eventStop ? 0 : WSTOPSIG(status))));
                    continue;
                }
                pollfd readable{fromChild[0], POLLIN, 0};
                if (::poll(&readable, 1, 5) != 1) continue;
                const ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
                if (n <= 0) break;
                result.Report.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::kill(child, SIGKILL);
        // The traced threads are ours to reap, the leader last.
        std::stable_partition(traced.begin(), traced.end(), [&](pid_t tid) { return tid != child; });
        for (const pid_t tid : traced)
            while (::waitpid(tid, nullptr, __WALL) == tid) {
            }
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, __WALL) == child) {
    }
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return result;
}

bool SpinnerCode(std::uintptr_t address) {
    const auto spin = reinterpret_cast<std::uintptr_t>(&Spin);
    return address >= spin && address < spin + 64;
}

TEST(VelThreads, UnderATracerEveryThreadIsRead) {
    const struct {
        TTracer Tracer;
        bool FullRegisters;  // the signal's answer, else what /proc shows
    } cases[] = {{TTracer::PassesSignals, true}, {TTracer::HoldsThreads, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FullRegisters ? "passes signals" : "holds threads");
        const TTracedChildResult r = RunUnderTracer(c.Tracer);
        if (r.Attached == 0) GTEST_SKIP() << "may not trace here";
        ASSERT_EQ(r.Attached, 5);
        std::istringstream lines(r.Report);
        int parkedSeen = 0, spinnerSeen = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string kind;
            int ok = 0, fx = 0;
            f >> kind >> ok;
            if (kind == "P") {
                ++parkedSeen;
                std::uintptr_t rip = 0, rsp = 0, rbp = 0, local = 0, high = 0;
                f >> fx >> rip >> rsp >> rbp >> local >> high;
                EXPECT_TRUE(ok) << line;
                EXPECT_EQ(fx != 0, c.FullRegisters) << line;
                EXPECT_TRUE(InLibc(rip)) << line;  // the child's libc lies where ours does
                EXPECT_LT(rsp, local) << line;
                EXPECT_LT(local, high) << line;
            } else if (kind == "S") {
                ++spinnerSeen;
                std::uintptr_t rip = 0;
                f >> fx >> rip;
                EXPECT_TRUE(ok) << "a running thread is read too: " << line;
                EXPECT_EQ(fx != 0, c.FullRegisters) << line;
                EXPECT_TRUE(SpinnerCode(rip)) << line;  // the child's code lies where ours does
            } else if (kind == "M") {
                EXPECT_TRUE(ok) << "the calling thread reads itself";
            } else if (kind == "U") {
                EXPECT_EQ(ok, 1) << "the program's own SIGURG reaches its own handler";
            }
        }
        EXPECT_EQ(parkedSeen, 3) << r.Report;
        EXPECT_EQ(spinnerSeen, 1) << r.Report;
    }
}

TEST(VelThreads, LoaderLockFollowsInitFiniAndSignalHandlerScopes) {
    EXPECT_FALSE(IsLoaderLocked(0));
    {
        TInitFiniScope scope;
        EXPECT_TRUE(IsLoaderLocked(0));  // this thread runs our constructors: no waiting on itself
    }
    {
        TSignalHandlerScope scope;
        EXPECT_TRUE(IsLoaderLocked(250));
    }
    EXPECT_FALSE(IsLoaderLocked(0));

    // Another thread in our constructors: the test waits for it.
    std::atomic<int> phase{0};
    std::thread other([&] {
        TInitFiniScope scope;
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_TRUE(IsLoaderLocked(0));
    phase = 2;
    EXPECT_FALSE(IsLoaderLocked(10000));  // ends long before the limit, when the scope closes
    other.join();
}

} // namespace
} // namespace txdv::vel
