// The runtime hooks in crashing children: each way of dying reaches its hook once, with the
// source, code and text it stands for, and then dies as it would have without us. And in this
// process: installing changes the runtime's entries, the terminate handler and the signal
// actions, and removing gives every one of them back.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/signals.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/process/thread_info.h"

extern "C" {
// Stores 7 through p with no sanitizer check in the way, so a bad pointer faults right here;
// RunChild passes address 24, which the segv case expects as "Write of address 0000000000000018".
__attribute__((noinline, no_sanitize("address", "undefined"))) void vel_icpt_fault(volatile int* p) {
    *p = 7;
    // The memory clobber keeps the compiler from treating the store as dead and dropping it.
    asm volatile("" ::: "memory");
}
__attribute__((noinline, no_sanitize("undefined"))) int vel_icpt_divide(int d) {
    // Hiding d in a register keeps the compiler from folding 100 / 0, so the division really
    // executes and raises SIGFPE.
    asm volatile("" : "+r"(d));
    return 100 / d;
}
// Each call keeps a 512-byte volatile frame, so starting from 0, where depth only grows, the
// recursion ends only when the stack runs out.
__attribute__((noinline, no_sanitize("address", "undefined"))) int vel_icpt_recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    asm volatile("" : "+r"(depth));
    // Adding frame[0] after the call prevents a tail call, so every level keeps its own frame on
    // the stack.
    return depth < 0 ? frame[0] : vel_icpt_recurse(depth + 1) + frame[0];
}
// What assert() calls, declared here since release builds compile assert() away.
void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept
    __attribute__((noreturn));
}

namespace txdv::vel {
namespace {

// --- the children: a report procedure that says what it was given, with write() only.

void Say(const char* text) {
    const std::size_t n = std::strlen(text);
    // Only write() is used because the report procedure runs inside a signal handler; a short or
    // failed write is ignored.
    [[maybe_unused]] const ssize_t w = ::write(1, text, n);
}
// Writes value in lowercase hex without leading zeros, e.g. 0xc0000005 gives digits 8 and the text
// "c0000005", and 0 gives "0"; 17 chars hold 16 digits and the terminator.
void SayHex(std::uint64_t value) {
    char text[17];
    int digits = 1;
    while (digits < 16 && (value >> (digits * 4)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789abcdef"[value & 15];
    text[digits] = 0;
    Say(text);
}

// Prints the whole report as one "REPORT ..." line, the format the regular expressions in the
// crash cases match.
bool SayReport(const THookReport& r) {
    Say("REPORT source=");
    SayHex(r.Source);
    Say(" kind=");
    SayHex(r.Kind);
    Say(" code=");
    SayHex(r.Record != nullptr ? r.Record->Code : 0);
    Say(" continue=");
    Say(r.CanContinue ? "1" : "0");
    Say(" overflow=");
    Say(r.StackOverflow ? "1" : "0");
    Say(" signal=");
    Say(r.InSignalHandler ? "1" : "0");
    if (r.Type != nullptr) {
        Say(" type=");
        // The type name is printed mangled, e.g. St13runtime_error.
        Say(r.Type->name());
    }
    // The object is read through what() only when its type is exactly std::runtime_error, since
    // the cast depends on it.
    if (r.Object != nullptr && r.Type != nullptr && *r.Type == typeid(std::runtime_error)) {
        Say(" what=");
        Say(static_cast<const std::runtime_error*>(r.Object)->what());
    }
    if (r.Text != nullptr) {
        Say(" text=");
        Say(r.Text);
    }
    Say("\n");
    return true;
}

// Prints the report and then faults inside the report procedure itself, for the test that expects
// one report and then a plain SIGSEGV.
bool CrashInReport(const THookReport& r) {
    SayReport(r);
    vel_icpt_fault(nullptr);
    return true;
}

// Runs one way of dying chosen by mode; the report procedure is set before the interceptors are
// installed so the first fault already reaches it.
void RunChild(const std::string& mode) {
    AcquireThreadNameMap();
    SetHookReportProc(mode == "nested" ? &CrashInReport : &SayReport);
    InstallInterceptors();
    if (mode == "segv" || mode == "nested") vel_icpt_fault(reinterpret_cast<volatile int*>(24));
    if (mode == "fpe") vel_icpt_divide(0);
    if (mode == "overflow") vel_icpt_recurse(0);
    if (mode == "overflow-thread") {
        // Thread-creation hooks are installed before the thread starts, so the new thread's stack
        // overflow is also caught.
        InstallThreadCreationHooks();
        std::thread([] { vel_icpt_recurse(0); }).join();
    }
    if (mode == "abort") std::abort();
    // Calls the assertion entry directly with fixed arguments, which reappear in the expected text
    // "counter.cpp:42: int Count(): Assertion `count == 3' failed."
    if (mode == "assert") __assert_fail("count == 3", "counter.cpp", 42, "int Count()");
    if (mode == "throw") throw std::runtime_error("boom");
    if (mode == "throw-thread") {
        // The worker's uncaught exception is expected to end only that thread, so join returns and
        // JOINED is printed.
        std::thread([] { throw std::runtime_error("worker boom"); }).join();
        Say("JOINED\n");
        // Interceptors are removed and _exit skips static destructors and test teardown, making
        // status 0 mean the process lived on.
        RemoveInterceptors();
        ::_exit(0);
    }
    // Reached only when no mode killed the process; exit code 9 then fails the tests' WIFSIGNALED
    // check.
    Say("SURVIVED\n");
    ::_exit(9);
}

// Runs only when the test binary re-executes itself with VEL_INTERCEPT_CHILD naming a mode; in a
// normal run it is skipped.
TEST(InterceptChild, Run) {
    const char* mode = std::getenv("VEL_INTERCEPT_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    RunChild(mode);
}

struct TChildResult {
    std::string Output;
    int Status = 0;
};

// Forks and re-executes this binary filtered to InterceptChild.Run, with its stdout on a pipe and
// ASAN_OPTIONS telling the sanitizer not to handle the crash signals, so the interceptors get
// them; a failed pipe gives an empty result.
TChildResult RunChildProcess(const std::string& mode) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::setenv("VEL_INTERCEPT_CHILD", mode.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
                 "detect_leaks=0:use_sigaltstack=0", 1);
        // /proc/self/exe links to the running binary, so the child runs the same tests.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=InterceptChild.Run", "--gtest_catch_exceptions=0", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    TChildResult result;
    char buffer[4096];
    // Reads until EOF, which comes once the child and everything it inherited have closed the
    // pipe's write end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.Output.append(buffer, n);
    ::close(out[0]);
    ::waitpid(child, &result.Status, 0);
    // Status is the raw waitpid status, read by WIFSIGNALED or WIFEXITED.
    return result;
}

int Reports(const std::string& output) {
    int n = 0;
    // Counts every "REPORT" in the output, e.g. two lines each starting with REPORT give 2.
    for (std::size_t at = output.find("REPORT"); at != std::string::npos; at = output.find("REPORT", at + 1)) ++n;
    return n;
}

TEST(InterceptCrash, EachWayOfDyingReachesItsHookOnceAndDiesAsBefore) {
    struct Case {
        const char* Mode;
        int Signal;             // the signal the child dies of
        const char* Expected;   // a regular expression over the report line
    } const cases[] = {
        {"segv", SIGSEGV,
         "source=e kind=0 code=c0000005 continue=0 overflow=0 signal=1 text=Access violation at address "
         "[0-9A-F]{16} in module '[^']+'. Write of address 0000000000000018"},
        {"fpe", SIGFPE, "source=e kind=0 code=c0000094 continue=0 overflow=0 signal=1 text=Division by zero"},
        {"overflow", SIGSEGV, "source=e kind=0 code=c00000fd continue=0 overflow=1 signal=1 text=Stack overflow"},
        {"overflow-thread", SIGSEGV, "code=c00000fd continue=0 overflow=1 signal=1 text=Stack overflow"},
        {"abort", SIGABRT, "source=b kind=0 code=40000015 continue=0 .* text=Abnormal program termination"},
        {"assert", SIGABRT,
         "source=b kind=0 code=0 continue=0 overflow=0 signal=0 text=counter.cpp:42: int Count\\(\\): "
         "Assertion `count == 3' failed."},
        {"throw", SIGABRT, "source=d kind=0 code=0 continue=0 overflow=0 signal=0 type=St13runtime_error what=boom"},
    };
    // Each case runs in its own child, so one crash cannot disturb the next.
    for (const Case& c : cases) {
        const TChildResult r = RunChildProcess(c.Mode);
        EXPECT_TRUE(WIFSIGNALED(r.Status) && WTERMSIG(r.Status) == c.Signal)
            << c.Mode << ": status " << r.Status << "\n" << r.Output;
        EXPECT_TRUE(std::regex_search(r.Output, std::regex(std::string("REPORT .*") + c.Expected)))
            << c.Mode << ":\n" << r.Output;
        // The abort that follows a reported assertion or exception is no second report.
        EXPECT_EQ(Reports(r.Output), 1) << c.Mode << ":\n" << r.Output;
    }
}

TEST(InterceptCrash, AnExceptionNobodyCatchesInAWorkerEndsOnlyThatThread) {
    const TChildResult r = RunChildProcess("throw-thread");
    EXPECT_TRUE(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0) << r.Status << "\n" << r.Output;
    // continue=1 marks the worker's exception as one the process survives.
    EXPECT_NE(r.Output.find("source=d kind=0 code=0 continue=1"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("what=worker boom"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("JOINED"), std::string::npos) << r.Output;
}

TEST(InterceptCrash, ACrashInsideTheReportTakesTheDefaultAction) {
    const TChildResult r = RunChildProcess("nested");
    EXPECT_TRUE(WIFSIGNALED(r.Status) && WTERMSIG(r.Status) == SIGSEGV) << r.Status << "\n" << r.Output;
    // The fault inside the report yields no second REPORT line.
    EXPECT_EQ(Reports(r.Output), 1) << r.Output;
}

// --- this process: what installing changes, and that removing gives it all back.

std::string StatusLine(const char* name) {
    // Returns the first status line starting with name, e.g. "SigCgt:" with the mask of caught
    // signals, or an empty string if none matches.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name, 0) == 0) return line;
    return {};
}

std::uintptr_t Runtime(const char* library, const char* name) {
    // RTLD_NOLOAD returns a handle only for a library already loaded and loads nothing; an
    // unloaded library or missing symbol gives 0.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    void* p = handle != nullptr ? ::dlsym(handle, name) : nullptr;
    // dlclose drops the reference dlopen took, so the lookup leaves the load count as it was.
    if (handle != nullptr) ::dlclose(handle);
    return reinterpret_cast<std::uintptr_t>(p);
}

// Copies n bytes from address, used to compare the first 8 bytes of each runtime entry before
// install and after removal.
std::vector<std::uint8_t> Bytes(std::uintptr_t address, std::size_t n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(address);
    return {p, p + n};
}

// Collects the current handler address for each of the five signals, in a fixed order so two calls
// compare element by element.
std::vector<std::uintptr_t> SignalActions() {
    std::vector<std::uintptr_t> handlers;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction a {};
        ::sigaction(s, nullptr, &a);
        handlers.push_back(reinterpret_cast<std::uintptr_t>(a.sa_sigaction));
    }
    return handlers;
}

// Set inside the catch block, while the exception object is still alive, and checked after it.
bool Remembered = false;
bool NoReport(const THookReport&) { return false; }

// Snapshots entry bytes, signal actions, the caught-signal mask, the terminate handler, the patch
// count and the alternate stack, then checks install changes them and removal restores each one.
TEST(InterceptInstall, PatchesTheRuntimeWhileInstalledAndLeavesNothingBehind) {
    const std::uintptr_t entries[] = {Runtime("libstdc++.so.6", "__cxa_throw"),
                                      Runtime("libstdc++.so.6", "__cxa_begin_catch"),
                                      Runtime("libc.so.6", "__assert_fail")};
    std::vector<std::vector<std::uint8_t>> before;
    for (std::uintptr_t e : entries) {
        ASSERT_NE(e, 0u);
        before.push_back(Bytes(e, 8));
    }
    const auto actions = SignalActions();
    const std::string caught = StatusLine("SigCgt:");
    const std::terminate_handler terminate = std::get_terminate();
    const std::size_t patches = CodePatchCount();
    stack_t altBefore{};
    ::sigaltstack(nullptr, &altBefore);

    SetHookReportProc(&NoReport);
    ASSERT_TRUE(InstallInterceptors());
    const TInterceptState state = InterceptState();
    EXPECT_TRUE(state.ThrowHook && state.CatchHook && state.AssertHook && state.TerminateHook && state.SignalHandlers);
    for (std::uintptr_t e : entries) {
        TInstructionRec rec;
        // While installed, the first instruction of every entry must decode as a jump.
        DecodeInstruction(e, rec);
        EXPECT_TRUE(rec.Valid && rec.IsJumpInstr) << std::hex << e;
    }
    EXPECT_NE(SignalActions(), actions);
    EXPECT_NE(std::get_terminate(), terminate);

    // Throwing and catching work as before; the throw is remembered with its object and place.
    std::string message;
    try {
        throw std::runtime_error("kept");
    } catch (const std::runtime_error& e) {
        message = e.what();
        // The thread's remembered state must point at the caught object itself and carry that code
        // and the std::runtime_error type.
        Remembered = ThreadExceptState().Object == &e && ThreadExceptState().Record.Code == 0x0EEDFADE &&
                     ThreadExceptState().Record.Type != nullptr &&
                     *ThreadExceptState().Record.Type == typeid(std::runtime_error);
    }
    EXPECT_EQ(message, "kept");
    EXPECT_TRUE(Remembered);

    RemoveInterceptors();
    // The report procedure is set back to PipelineHookReport after removal.
    SetHookReportProc(&PipelineHookReport);
    for (std::size_t i = 0; i < std::size(entries); ++i) EXPECT_EQ(Bytes(entries[i], 8), before[i]) << i;
    EXPECT_EQ(SignalActions(), actions);
    EXPECT_EQ(StatusLine("SigCgt:"), caught);
    EXPECT_EQ(std::get_terminate(), terminate);
    EXPECT_EQ(CodePatchCount(), patches);
    stack_t altAfter{};
    ::sigaltstack(nullptr, &altAfter);
    // Flags and base of the alternate signal stack must match, so none is left installed.
    EXPECT_EQ(altAfter.ss_flags, altBefore.ss_flags);
    EXPECT_EQ(altAfter.ss_sp, altBefore.ss_sp);
}

TEST(InterceptTexts, ExceptionCodesReadAsTheRuntimeWordsThem) {
    struct Case {
        int Signal;
        int SigCode;
        bool Overflow;
        std::uint32_t Code;
        const char* Text;
    } const cases[] = {
        {SIGFPE, FPE_INTDIV, false, 0xC0000094, "Division by zero"},
        {SIGFPE, FPE_INTOVF, false, 0xC0000095, "Integer overflow"},
        {SIGFPE, FPE_FLTDIV, false, 0xC000008E, "Floating point division by zero"},
        {SIGFPE, FPE_FLTOVF, false, 0xC0000091, "Floating point overflow"},
        {SIGFPE, FPE_FLTUND, false, 0xC0000093, "Floating point underflow"},
        {SIGFPE, FPE_FLTINV, false, 0xC0000090, "Invalid floating point operation"},
        {SIGFPE, FPE_FLTRES, false, 0xC000008F, "Invalid floating point operation"},
        {SIGFPE, FPE_FLTSUB, false, 0xC000008C, "Range check error"},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096, "Privileged instruction"},
        {SIGILL, ILL_ILLOPC, false, 0xC000001D, "External exception C000001D"},
        {SIGSEGV, SEGV_MAPERR, true, 0xC00000FD, "Stack overflow"},
        {SIGBUS, BUS_ADRERR, false, 0xC0000006, "External exception C0000006"},
        {SIGABRT, SI_TKILL, false, 0x40000015, "Abnormal program termination"},
    };
    for (const Case& c : cases) {
        siginfo_t info{};
        info.si_signo = c.Signal;
        info.si_code = c.SigCode;
        // Maps signal, si_code and the overflow flag to an exception code; a SEGV_MAPERR with the
        // flag set becomes the stack overflow code.
        const std::uint32_t code = SignalExceptCode(c.Signal, info, c.Overflow);
        EXPECT_EQ(code, c.Code) << c.Text;
        // With no address or module, the text is the bare wording, or "External exception" plus
        // the code in uppercase hex where no wording exists.
        EXPECT_EQ(ExceptCodeText(code, 0, "", false, 0), c.Text);
    }
    // With false the text says Read; the address and target print as 16 uppercase hex digits.
    EXPECT_EQ(ExceptCodeText(0xC0000005, 0x401a2b, "txdvostrane", false, 0x10),
              "Access violation at address 0000000000401A2B in module 'txdvostrane'. Read of address 0000000000000010");
    // A record's text names the module holding the faulting instruction: the executable, a
    // library, or none for an address outside every module (a jump into the stack).
    const auto recordText = [](std::uintptr_t address) {
        TExceptRecord record;
        record.Code = 0xC0000005;
        record.Address = address;
        char text[512];
        // FaultRecordText looks up the module containing record.Address itself.
        FaultRecordText(record, nullptr, text, sizeof text);
        return std::string(text);
    };
    // A local lives on the stack, outside every loaded module, so its module name prints empty.
    const int onStack = 0;
    EXPECT_NE(recordText(reinterpret_cast<std::uintptr_t>(&Reports)).find(" in module '" +
                                                                         std::filesystem::read_symlink("/proc/self/exe").filename().string() + "'"),
              std::string::npos);
    EXPECT_NE(recordText(reinterpret_cast<std::uintptr_t>(&::getpid)).find(" in module 'libc.so.6'"), std::string::npos);
    EXPECT_NE(recordText(reinterpret_cast<std::uintptr_t>(&onStack)).find(" in module ''"), std::string::npos);

    // A short buffer is cut and still ends in a zero.
    char small[8];
    // An 8-byte buffer takes 7 characters and the zero; the returned length is the 7 kept.
    EXPECT_EQ(ExceptCodeText(0xC00000FD, 0, "", false, 0, small, sizeof small), 7u);
    EXPECT_STREQ(small, "Stack o");

    // The guard below a stack is an overflow; a fault far below it or inside the stack is not.
    const std::uintptr_t low = 0x7f0000100000, high = 0x7f0000900000;
    // With the stack spanning low to high and 4096 as the last argument, faults 8 and 60000 bytes
    // below low count as overflows; 0x200000 below, inside the stack, or with unknown bounds 0 and
    // 0 do not.
    EXPECT_TRUE(IsStackOverflowFault(low - 8, low, high, 4096));
    EXPECT_TRUE(IsStackOverflowFault(low - 60000, low, high, 4096));
    EXPECT_FALSE(IsStackOverflowFault(low - 0x200000, low, high, 4096));
    EXPECT_FALSE(IsStackOverflowFault(low + 64, low, high, 4096));
    EXPECT_FALSE(IsStackOverflowFault(low - 8, 0, 0, 4096));
}

} // namespace
} // namespace txdv::vel
