// Crashing children: a fault handed from a signal handler to the handler thread, which makes the
// report and ends the process; and a fault while the handler thread is stuck, which ends with the
// minimal report after the time limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/catching/freeze.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/capture/exception_test_support.h"
#include "crashreport/capture/freeze_ping_count.h"

extern "C" {
__attribute__((noinline)) void vel_catch_crash_site(volatile int* p);
__attribute__((noinline)) void vel_freeze_block(int ms);

// Keeps the main thread from its messages for ms while it runs, as a long loop of a program does;
// nearly all of the time goes by in the loop itself, where the report finds it.
volatile int vel_freeze_spin = 0;

void vel_freeze_block(int ms) {
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        for (int i = 0; i < 1000000; ++i) vel_freeze_spin = i;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void vel_catch_crash_site(volatile int* p) {
    *p = 7;
    asm volatile("" ::: "memory");
}
}

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

void Say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// How long the faulting thread waits for each step of the handler thread: a net far above what
// a step takes; the stuck handler's test sets a short one, the limit it proves.
int limitMs = 60000;

void OnFault(int, siginfo_t* info, void* raw) {
    const auto* uc = static_cast<const ucontext_t*>(raw);
    TCpuContext context;
    testkit::ContextFromSignal(uc, context);
    TExceptRecord record;
    record.Code = 0xC0000005;
    record.Address = context.Rip();
    record.SigInfo = *info;
    const TSignalReportResult result = ReportSignalException(record, context, srcOsException, limitMs);
    Say(result == TSignalReportResult::Processed ? "returned processed\n" : "returned no handler\n");
    ::_exit(8);
}

std::atomic<bool> presenting{false};
int stuckPipe[2];

void PresentReport(IVEException* exception) {
    Say("=== report\n" + WideToUtf8(exception->CompleteReportText()) + "\n=== end\n");
}
void PresentStuck(IVEException*) {
    presenting = true;
    char c;
    while (::read(stuckPipe[0], &c, 1) <= 0) {
    }
}
void TerminateFake() {
    Say("terminate\n");
    ::_exit(1);
}

std::atomic<int> freezeReports{0}, freezeReportsBegun{0};

void PresentFreeze(IVEException* exception) {
    ++freezeReportsBegun;
    Say("=== freeze\n" + WideToUtf8(exception->CompleteReportText()) + "\n=== end\n");
    ++freezeReports;
}

// The main thread pumps its message queue, blocks, and pumps again.
[[noreturn]] void RunFreezeChild(int blockMs) {
    InstallDebugInfoHooks();
    AcquireThreadNameMap();
    ExceptionSeam().PresentException = &PresentFreeze;
    testkit::CountFreezePings();
    if (GetThreadMsgWindow(0) == 0) ::_exit(4);
    if (!StartHandlerThread()) ::_exit(4);
    if (!StartFreezeWatch(2)) ::_exit(4);
    auto pumpUntil = [](int pings) {
        while (testkit::FreezePingsSent() < pings)
            if (WaitForThreadMessage(10)) PumpThreadMessages();
    };
    pumpUntil(2);
    vel_freeze_block(blockMs);
    // Two more pings: the first may have been on its way when the block ended.
    pumpUntil(testkit::FreezePingsSent() + 2);
    StopFreezeWatch();
    StopHandlerThread();
    Say("reports " + std::to_string(freezeReports.load()) + " of " + std::to_string(freezeReportsBegun.load()) + "\n");
    ::_exit(0);
}

[[noreturn]] void RunChild(const std::string& mode) {
    if (mode.rfind("freeze", 0) == 0) RunFreezeChild(std::stoi(mode.substr(6)));
    InstallDebugInfoHooks();
    AcquireThreadNameMap();
    static char altStack[256 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = &OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGSEGV, &sa, nullptr);
    ExceptionSeam().TerminateApplication = &TerminateFake;
    if (!StartHandlerThread()) ::_exit(4);
    if (mode == "stuck") {
        if (::pipe(stuckPipe) != 0) ::_exit(4);
        limitMs = 500;
        ExceptionSeam().PresentException = &PresentStuck;
        std::thread([] {
            ReportException(ekException, nullptr, 0x1000, nullptr, 0, nullptr, srcExceptBox, nullptr, 0, 0, true);
        }).detach();
        while (!presenting) std::this_thread::yield();
    } else {
        ExceptionSeam().PresentException = &PresentReport;
    }
    vel_catch_crash_site(reinterpret_cast<volatile int*>(16));
    ::_exit(5);
}

TEST(CatchingCrashChild, Run) {
    const char* mode = std::getenv("VEL_CATCHING_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    RunChild(mode);
}

struct TChildResult {
    int ExitCode = -1;
    std::string Out, Err;
};

TChildResult RunCrashChild(const std::string& mode) {
    const fs::path dir = fs::temp_directory_path() / ("vel_catching_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "VEL_CATCHING_CHILD=" + mode + " ASAN_OPTIONS=handle_segv=0:detect_leaks=0 " +
                                testkit::Quote(self) + " --gtest_filter=CatchingCrashChild.Run > " +
                                testkit::Quote((dir / "out").string()) + " 2> " +
                                testkit::Quote((dir / "err").string());
    TChildResult result;
    const int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    auto slurp = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.Out = slurp(dir / "out");
    result.Err = slurp(dir / "err");
    fs::remove_all(dir);
    return result;
}

TEST(CatchingCrash, FaultReportedByTheHandlerThreadThenTheProcessEnds) {
    const TChildResult child = RunCrashChild("report");
    EXPECT_EQ(child.ExitCode, 1) << child.Out << child.Err;
    EXPECT_NE(child.Out.find("=== report"), std::string::npos) << child.Out;
    EXPECT_NE(child.Out.find("=== end\nterminate\n"), std::string::npos) << child.Out;
    EXPECT_NE(child.Out.find("vel_catch_crash_site"), std::string::npos) << child.Out;
    EXPECT_EQ(child.Out.find("returned"), std::string::npos) << child.Out;
    // The fault has no object: it is named by its text, as the runtime's converter would have.
    EXPECT_TRUE(std::regex_search(child.Out, std::regex(R"(\nexception class +: [^\n]*VelException\r?\n)"))) << child.Out;
    EXPECT_TRUE(std::regex_search(child.Out, std::regex(R"(\nexception message +: Access violation at address [0-9A-F]{16} )"
                                                        R"(in module '[^']+'\. Write of address 0000000000000010\.\r?\n)")))
        << child.Out;
}

// The first three stack lines of the freeze report's first section (the main thread's).
std::string FirstSection(const std::string& out) {
    const auto begin = out.find("=== freeze\n");
    if (begin == std::string::npos) return {};
    auto line = out.find("\nthread $", begin);
    if (line == std::string::npos) return {};
    for (int i = 0; i < 4 && line != std::string::npos; ++i) line = out.find('\n', line + 1);
    const auto section = out.find("\nthread $", begin);
    return out.substr(section, line - section);
}

TEST(CatchingCrash, MainThreadBlockedTwiceTheTimeoutGivesOneFreezeReportAndUnderHalfOfItNone) {
    // The watch's promise with a 2 s time-out. Twice it gives one report, made while the main
    // thread is still blocked; the next could come only after one and a half time-outs more.
    const TChildResult blocked = RunCrashChild("freeze4000");
    EXPECT_EQ(blocked.ExitCode, 0) << blocked.Out << blocked.Err;
    EXPECT_NE(blocked.Out.find("reports 1 of 1\n"), std::string::npos) << blocked.Out;
    EXPECT_NE(FirstSection(blocked.Out).find("vel_freeze_block"), std::string::npos) << blocked.Out;

    const TChildResult brief = RunCrashChild("freeze900");
    EXPECT_EQ(brief.ExitCode, 0) << brief.Out << brief.Err;
    EXPECT_NE(brief.Out.find("reports 0 of 0\n"), std::string::npos) << brief.Out;
}

TEST(CatchingCrash, FaultWhileTheHandlerIsStuckEndsWithTheMinimalReport) {
    const TChildResult child = RunCrashChild("stuck");
    EXPECT_EQ(child.ExitCode, 1) << child.Out << child.Err;
    EXPECT_NE(child.Err.find("velExcept: fatal error"), std::string::npos) << child.Err;
    EXPECT_NE(child.Err.find("exception number   : $c0000005 (signal 11"), std::string::npos) << child.Err;
    EXPECT_NE(child.Err.find("rip = $"), std::string::npos) << child.Err;
    EXPECT_EQ(child.Out.find("returned"), std::string::npos) << child.Out;
}

} // namespace
} // namespace txdv::vel
