// Reports of real processes, judged from outside: a child that crashes, its report made by a
// handler thread from the registers its signal handler took, against gdb stopped at the same
// fault; two runs of one crash site; and a child with ten parked threads against eu-stack.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/thread_waits.h"
#include "crashreport/capture/exception_test_support.h"

// Tests the crash reporter from outside the process. A child process crashes, and its report is
// built by a handler thread from the registers its signal handler copied; that report is compared
// with gdb stopped at the same fault. The same crash site is run twice, and the two callstack
// checksums must match. A second child parks ten named threads and writes a freeze report, which
// is compared with eu-stack. Each child is this same test binary, re-run with an environment
// variable selecting its mode; the report goes to a file and the parked child's readiness goes to
// stdout. The macro puts an empty memory-clobbering statement after each call, so the call is
// never the function's last act and its frame stays on the stack.
#define VEL_KEEP_FRAME() asm volatile("" ::: "memory")

extern "C" {
// Non-inlined C-linkage functions keep each frame separate and its name unmangled, since the
// judges keep only frames whose names start with "vel_".
__attribute__((noinline)) void vel_crash_site(volatile int* p);
__attribute__((noinline)) void vel_crash_caller(volatile int* p);
__attribute__((noinline)) void vel_park_inner(int fd);
__attribute__((noinline)) void vel_park_outer(int fd);
__attribute__((noinline)) void vel_main_wait(int fd);

// A real fault, not one the sanitizers stop first.
__attribute__((no_sanitize("address", "undefined"))) void vel_crash_site(volatile int* p) {
    *p = 7;
    // Keeps the faulting store from being the function's final act, so the crash site stays its
    // own frame above vel_crash_caller.
    VEL_KEEP_FRAME();
}
void vel_crash_caller(volatile int* p) {
    // The call must stay a real call with work after it, so both vel_crash_site and
    // vel_crash_caller appear in the unwound stack, innermost first.
    vel_crash_site(p);
    VEL_KEEP_FRAME();
}
// The waits call the system directly: the sanitizers' interceptor of read() would stand between
// them and libc, and the tracer does not follow an import the sanitizer interposes.
void vel_park_inner(int fd) {
    char c;
    // Retries only while the call fails (for example when interrupted); it returns on a byte or on
    // end of file, and nobody writes the park pipe, so the thread stays in read().
    while (::syscall(SYS_read, fd, &c, 1) < 0) {
    }
    VEL_KEEP_FRAME();
}
void vel_park_outer(int fd) {
    // Gives each parked thread two vel_ frames, which eu-stack and the report must both list in
    // the same order.
    vel_park_inner(fd);
    VEL_KEEP_FRAME();
}
void vel_main_wait(int fd) {
    char c;
    // Same retry loop as the parked threads: the main thread waits in its own frame so both
    // reports can name it.
    while (::syscall(SYS_read, fd, &c, 1) < 0) {
    }
    VEL_KEEP_FRAME();
}
}

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

// The kernel thread id, which is what /proc, gdb and eu-stack show, rather than a pthread handle.
std::uint32_t Tid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// The waits are system calls of their own: a thread is inside its read() once /proc says so.
void WaitUntilBlocked(std::uint32_t tid) { testkit::WaitUntilWaitingIn(tid, SYS_read); }

// Every report in this file is built from these same settings.
TIntf<IVEModuleSettings> DefaultSettings() { return TIntf<IVEModuleSettings>(MakeIntf<TIVESettings>(0, false)); }

void WriteOut(const std::string& text) {
    // The output path comes from VEL_REPORT_OUT, which the parent sets per run, so each child
    // writes the file that parent reads.
    std::ofstream(std::getenv("VEL_REPORT_OUT"), std::ios::binary) << text;
}

// --- the crashing child: the fault's thread waits in its signal handler while the handler
// thread makes the report, as the catching code will do.

int wakePipe[2], holdPipe[2], parkPipe[2];
// The signal handler fills these three before writing the wake byte, and the handler thread reads
// them only after it gets that byte, so the pipe orders the copy before the read.
siginfo_t faultInfo;
ucontext_t faultContext;
std::atomic<std::uint32_t> faultThread{0};

// Copies the signal's info and register context, records the faulting thread, and wakes the
// handler thread. It then blocks on holdPipe, which nobody writes, so the faulting thread stays
// inside the handler with its stack intact until the handler thread's _exit(0) ends the process.
void OnFault(int, siginfo_t* info, void* context) {
    std::memcpy(&faultInfo, info, sizeof faultInfo);
    std::memcpy(&faultContext, context, sizeof faultContext);
    faultThread = Tid();
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], "x", 1);
    char c;
    while (::read(holdPipe[0], &c, 1) <= 0) {
    }
    ::_exit(3);
}

// Order matters. Pipes and the SIGSEGV handler come first, then the handler thread, which waits
// for the wake byte. Next comes the crashing thread, which first installs its alternate stack.
// Last, the main thread parks. Exit status 4 means a pipe failed, and 5 means the main thread left
// its wait.
[[noreturn]] void RunCrashChild() {
    InstallDebugInfoHooks();
    if (::pipe(wakePipe) != 0 || ::pipe(holdPipe) != 0 || ::pipe(parkPipe) != 0) ::_exit(4);
    struct sigaction sa {};
    sa.sa_sigaction = &OnFault;
    // SA_ONSTACK runs the handler on the alternate stack the crashing thread installs, so the
    // handler's frames do not overwrite the faulting stack that gdb printed.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGSEGV, &sa, nullptr);
    std::thread([] {
        // Registers this thread as the handler thread before it blocks.
        SetHandlerThreadId(Tid());
        char c;
        while (::read(wakePipe[0], &c, 1) <= 0) {
        }
        TCpuContext context;
        TExceptRecord record;
        // Builds the exception parameters from the copied signal info and context; context and
        // record are locals that live until _exit.
        const TExceptionParams params =
            testkit::ParamsFromSignal(&faultInfo, &faultContext, faultThread, context, record);
        auto e = MakeIntf<TIVEException>(DefaultSettings(), params);
        e->SetCreateBugReport(true);
        // Exits with 0 as soon as the report is written, which also ends the faulting thread still
        // held in OnFault.
        WriteOut(WideToUtf8(e->CompleteReportText()));
        ::_exit(0);
    }).detach();
    std::thread([] {
        // A static 256 KiB buffer, so the alternate stack outlives this lambda's frame and is not
        // on the faulting stack.
        static char altStack[256 * 1024];
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = sizeof altStack;
        ::sigaltstack(&ss, nullptr);
        // Crashes only once the main thread is inside its read(), so the report sees it parked in
        // vel_main_wait.
        WaitUntilBlocked(MainThreadId());
        // The store through this pointer is what raises the SIGSEGV that gdb and OnFault both see.
        vel_crash_caller(reinterpret_cast<volatile int*>(16));
    }).detach();
    vel_main_wait(parkPipe[0]);
    ::_exit(5);
}

// --- the parked child: ten named threads in a read(), a freeze report of them all.

[[noreturn]] void RunParkedChild() {
    InstallDebugInfoHooks();
    // Acquired so the SetThreadName calls below are recorded for the report's thread titles.
    AcquireThreadNameMap();
    if (::pipe(parkPipe) != 0) ::_exit(4);
    // Each thread writes only its own slot, before it bumps started, so the spin below sees all
    // ten ids filled in.
    std::vector<std::uint32_t> parked(10);
    std::atomic<int> started{0};
    for (int i = 0; i < 10; ++i) {
        std::thread([i, &parked, &started] {
            parked[i] = Tid();
            SetThreadName(parked[i], Utf8ToWide("parked-" + std::to_string(i)));
            ++started;
            vel_park_outer(parkPipe[0]);
        }).detach();
    }
    while (started < 10) std::this_thread::yield();
    // Captures the ids by copy, because the main thread's locals sit under its endless wait.
    std::thread([parked] {
        SetHandlerThreadId(Tid());
        // Reports only once all ten parked threads and the main thread are in read(), so each
        // stack ends in its vel_ wait.
        for (const std::uint32_t tid : parked) WaitUntilBlocked(tid);
        WaitUntilBlocked(MainThreadId());
        TExceptionParams params;
        params.Kind = ekFreeze;
        auto e = MakeIntf<TIVEException>(DefaultSettings(), params);
        e->SetCreateBugReport(true);
        // The marker separates the report text from the per-thread frame records that the parent
        // parses and strips before the grammar check.
        std::string out = WideToUtf8(e->CompleteReportText()) + "\n=== records\n";
        // The records end where ThreadIdAt returns 0.
        for (int i = 0; e->ThreadIdAt(i) != 0; ++i) {
            out += "T ";
            out += std::to_string(e->ThreadIdAt(i));
            for (const TStackItem& item : e->CallstackAt(i)) {
                out += ' ';
                out += WideToUtf8(item.Function);
            }
            out += "\n";
        }
        WriteOut(out);
        // The debug information keeps module files mapped whole; eu-stack would take those
        // mappings for modules of their own and lose its way.
        ClearStackTraceCaches();
        ClearMapFileCache();
        // Written to fd 1, which the parent has redirected to its pipe. After this the handler
        // thread ends, leaving eleven threads for eu-stack.
        [[maybe_unused]] const ssize_t n = ::write(1, "READY\n", 6);
    }).detach();
    vel_main_wait(parkPipe[0]);
    ::_exit(5);
}

// Runs only as a re-executed child. Mode "crash" runs the crash child; any other value runs the
// parked child. Neither returns.
TEST(ExceptionCrashChild, Run) {
    const char* mode = std::getenv("VEL_EXCEPTION_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // where Yama allows only ancestors to attach
    if (std::string(mode) == "crash") RunCrashChild();
    RunParkedChild();
}

// --- the judges

std::string ChildEnvironment(const std::string& mode, const fs::path& out) {
    // The variables prefix the shell command, with a trailing space before it. handle_segv=0 keeps
    // the address sanitizer from taking SIGSEGV before OnFault does.
    return "VEL_EXCEPTION_CHILD=" + mode + " VEL_REPORT_OUT=" + testkit::Quote(out.string()) +
           " ASAN_OPTIONS=handle_segv=0:detect_leaks=0 ";
}

// The running test binary, re-run as the child.
std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

std::string ChildArguments() { return testkit::Quote(Self()) + " --gtest_filter=ExceptionCrashChild.Run"; }

// Returns the lines of the section with this title, up to the blank line that ends it, with the
// trailing CRs dropped. Returns no lines when the title is missing. The offset skips the four-byte
// "\r\n\r\n" and the three-byte ":\r\n" around the title, so 4 + 3 = 7.
std::vector<std::string> SectionLines(const std::string& report, const std::string& title) {
    std::vector<std::string> lines;
    const auto at = report.find("\r\n\r\n" + title + ":\r\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(report.substr(at + title.size() + 7));
    // getline splits on LF, so the blank line between sections arrives as a lone "\r".
    for (std::string line; std::getline(in, line) && line != "\r";) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string HeaderValue(const std::string& report, const std::string& name) {
    // Matches the name at the report's start or after a CRLF, then padding spaces and ": ", and
    // captures the rest of the line; on no match the value is an empty string.
    const std::regex line("(^|\r\n)" + name + " *: ([^\r]*)");
    std::smatch m;
    return std::regex_search(report, m, line) ? m[2].str() : std::string();
}

testkit::CommandResult Grammar(const fs::path& report) {
    // Runs the report checker in grammar mode; a status of 0 means the text parsed.
    return testkit::Run("/usr/bin/python3 " + testkit::Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_vel_report.py") +
                        " grammar " + testkit::Quote(report.string()));
}

TEST(ExceptionCrash, RegistersAndStackDumpEqualGdbsAtTheFault) {
    if (testkit::Run("command -v gdb").Status != 0) GTEST_SKIP() << "gdb is missing";
    testkit::TempDir dir;
    const fs::path out = dir / "report.txt";
    // gdb stops at the SIGSEGV, prints the registers and the 320 bytes from rsp, then passes every
    // signal on and continues, so OnFault and the handler thread still run and write the report.
    const auto gdb = testkit::Run(ChildEnvironment("crash", out) +
                                  "gdb -nx -batch -ex 'set pagination off' -ex run -ex 'info registers' "
                                  "-ex 'x/320xb $rsp' -ex 'handle all nostop noprint pass' -ex continue --args " +
                                  ChildArguments());
    // Without a SIGSEGV in gdb's output the child never reached the fault under gdb, so nothing
    // can be compared.
    if (gdb.Output.find("SIGSEGV") == std::string::npos) GTEST_SKIP() << "gdb could not run the child:\n" << gdb.Output;
    const std::string report = testkit::ReadFile(out);
    ASSERT_FALSE(report.empty()) << gdb.Output;

    std::map<std::string, std::string> gdbRegisters;
    std::vector<std::string> gdbBytes;
    std::string gdbRsp;
    std::istringstream in(gdb.Output);
    // Only registers whose names start with r (rax, rip, r8, and so on) are kept, which are the
    // ones the report's register section names.
    const std::regex registerLine(R"(^(r[a-z0-9]+)\s+0x([0-9a-f]+)\b.*)");
    const std::regex memoryLine(R"(^0x([0-9a-f]+)(?: <[^>]*>)?:\s+(.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, registerLine)) {
            // Left-pads gdb's value to 16 hex digits to match the report: "10" becomes
            // "0000000000000010".
            gdbRegisters[m[1]] = std::string(16 - m[2].length(), '0') + m[2].str();
        } else if (std::regex_match(line, m, memoryLine)) {
            // The first memory line's address is rsp, padded the same way.
            if (gdbRsp.empty()) gdbRsp = std::string(16 - m[1].length(), '0') + m[1].str();
            std::istringstream bytes(m[2].str());
            // Strips the "0x" from each gdb byte.
            for (std::string b; bytes >> b;) gdbBytes.push_back(b.substr(2));
        }
    }
    ASSERT_EQ(gdbBytes.size(), 320u) << gdb.Output;

    const auto registers = SectionLines(report, "cpu registers");
    // The register section is expected to hold 17 lines of the form "name ... = value", each
    // checked against gdb by name; a name gdb lacks compares against an empty string and fails.
    ASSERT_EQ(registers.size(), 17u) << report;
    for (const std::string& line : registers) {
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(line.substr(line.find(" = ") + 3), gdbRegisters[name]) << name;
    }

    const auto dump = SectionLines(report, "stack dump");
    // 20 lines of 16 bytes are the same 320 bytes gdb printed.
    ASSERT_EQ(dump.size(), 20u) << report;
    EXPECT_EQ(dump[0].substr(0, 16), gdbRsp);
    std::vector<std::string> ours;
    for (const std::string& line : dump) {
        // Skips the 16-digit address and its two spaces, then takes 50 characters: 16 bytes at
        // three characters each, plus a two-character "-" group separator that is dropped.
        std::istringstream bytes(line.substr(18, 50));
        for (std::string b; bytes >> b;)
            if (b != "-") ours.push_back(b);
    }
    EXPECT_EQ(ours, gdbBytes);
}

TEST(ExceptionCrash, TwoReportsOfOneCrashSiteCarryTheSameCallstackCrc) {
    testkit::TempDir dir;
    std::string crcs[2], disassembly;
    for (int run = 0; run < 2; ++run) {
        const fs::path out = dir / ("report" + std::to_string(run) + ".txt");
        const auto child = testkit::Run(ChildEnvironment("crash", out) + ChildArguments());
        const std::string report = testkit::ReadFile(out);
        ASSERT_FALSE(report.empty()) << child.Output;
        // Reads the checksum from each run's header; the two are compared after both runs.
        crcs[run] = HeaderValue(report, "callstack crc");
        const auto grammar = Grammar(out);
        EXPECT_EQ(grammar.Status, 0) << grammar.Output << "\n" << report;
        // The crashed thread's section starts at the faulting line, inside the crash site.
        const auto crashed = report.find("\r\n\r\nthread $");
        ASSERT_NE(crashed, std::string::npos) << report;
        // The crashed thread's section runs from its title to the next blank line.
        const std::string first = report.substr(crashed, report.find("\r\n\r\n", crashed + 4) - crashed);
        EXPECT_NE(first.find("vel_crash_site"), std::string::npos) << first;
        // The innermost frame must come first.
        EXPECT_LT(first.find("vel_crash_site"), first.find("vel_crash_caller")) << first;
        const auto listing = SectionLines(report, "disassembling");
        ASSERT_FALSE(listing.empty()) << report;
        EXPECT_NE(listing[0].find("vel_crash_site"), std::string::npos) << listing[0];
    }
    // Three parts, each "$" plus 8 hex digits, joined by ", ".
    EXPECT_TRUE(std::regex_match(crcs[0], std::regex(R"(\$[0-9a-f]{8}, \$[0-9a-f]{8}, \$[0-9a-f]{8})"))) << crcs[0];
    EXPECT_EQ(crcs[0], crcs[1]);
}

TEST(ExceptionCrash, ThreadSectionsMatchEuStackForParkedThreads) {
    if (testkit::Run("command -v eu-stack").Status != 0) GTEST_SKIP() << "eu-stack is missing";
    testkit::TempDir dir;
    const fs::path out = dir / "report.txt";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child redirects stdout into the pipe and re-executes this binary in parked mode. It is
    // forked rather than run through a shell so the parent can read READY while the child is still
    // alive for eu-stack. Exit status 127 means execl failed.
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::setenv("VEL_EXCEPTION_CHILD", "parked", 1);
        ::setenv("VEL_REPORT_OUT", out.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0", 1);
        const std::string self = Self();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=ExceptionCrashChild.Run", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[256];
    // Reads until READY arrives or the pipe closes; the assertion after the kill tells the two
    // apart.
    while (said.find("READY") == std::string::npos) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // The reporting threads end after saying so: wait for the main thread and the ten.
    const std::string tasks = "/proc/" + std::to_string(child) + "/task";
    const auto end = std::chrono::steady_clock::now() + testkit::ThreadWaitLimit;
    // After READY the reporting thread ends. This waits up to the limit for the main thread and
    // the ten parked ones, so eu-stack sees exactly those eleven.
    while (SnapshotThreadsIn(tasks).size() != 11 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::size_t taskCount = SnapshotThreadsIn(tasks).size();
    // eu-stack must attach before the kill.
    const auto stack = testkit::Run("eu-stack -p " + std::to_string(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_NE(said.find("READY"), std::string::npos) << said;

    // eu-stack: "TID n:" then "#k  0x... name" lines; our frames in the records.
    const auto ourFrames = [](const std::string& names) {
        std::vector<std::string> frames;
        std::istringstream in(names);
        for (std::string name; in >> name;)
            if (name.rfind("vel_", 0) == 0) frames.push_back(name);
        return frames;
    };
    std::map<std::uint32_t, std::vector<std::string>> theirs, ours;
    std::istringstream in(stack.Output);
    std::uint32_t current = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(TID (\d+):)"))) {
            current = static_cast<std::uint32_t>(std::stoul(m[1]));
            // Creates the entry even if no vel_ frame follows, so every thread eu-stack saw is
            // counted.
            theirs[current];
        } else if (std::regex_match(line, m, std::regex(R"(#\d+\s+0x[0-9a-f]+\s+(\S+).*)"))) {
            if (m[1].str().rfind("vel_", 0) == 0) theirs[current].push_back(m[1]);
        }
    }
    const std::string report = testkit::ReadFile(out);
    std::istringstream records(report.substr(report.find("=== records")));
    for (std::string line; std::getline(records, line);) {
        // Only record lines ("T tid name name ...") carry frames; the report text before them is
        // skipped.
        if (line.rfind("T ", 0) != 0) continue;
        std::istringstream words(line.substr(2));
        std::uint32_t tid = 0;
        words >> tid;
        std::string rest;
        std::getline(words, rest);
        ours[tid] = ourFrames(rest);
    }
    ASSERT_EQ(theirs.size(), 11u) << stack.Output;
    EXPECT_EQ(ours.size(), taskCount) << "one section per thread of the process";
    for (const auto& [tid, frames] : theirs) {
        // A thread missing from the records reads back as an empty list here and fails the
        // comparison.
        EXPECT_EQ(ours[tid], frames) << "thread " << tid << "\n" << stack.Output << "\n" << report;
        EXPECT_FALSE(frames.empty()) << tid;
    }
    EXPECT_NE(report.find("parked-3 ($"), std::string::npos) << "threads are named in their titles";
    // The grammar check sees only the report text, without the appended records.
    testkit::WriteFile(dir / "text.txt", report.substr(0, report.find("\n=== records")));
    const auto grammar = Grammar(dir / "text.txt");
    EXPECT_EQ(grammar.Status, 0) << grammar.Output;
}

} // namespace
} // namespace txdv::vel
