// The stack tracer on live stacks (this thread against glibc's backtrace(), a crashing child
// against gdb, recursion, address-space randomisation) and on garbage, and its pure pieces on
// synthetic lists.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "crashreport/foundation/modules/module_ranges.h"
#include "crashreport/foundation/debuginfo/stacktrace.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/debug_oracles.h"
#include "crashreport/foundation/vel_test_support.h"

// Frames with plain names that every tool prints alike.
extern "C" {
__attribute__((noinline)) void vel_chain4(txdv::vel::TTraceOutput* out, void** frames, int* count);
__attribute__((noinline)) void vel_chain3(txdv::vel::TTraceOutput* out, void** frames, int* count);
__attribute__((noinline)) void vel_chain2(txdv::vel::TTraceOutput* out, void** frames, int* count);
__attribute__((noinline)) void vel_chain1(txdv::vel::TTraceOutput* out, void** frames, int* count);
__attribute__((noinline)) void vel_recurse_a(int n, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_recurse_b(int n, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_crash3(volatile int* p);
__attribute__((noinline)) void vel_crash2(volatile int* p);
__attribute__((noinline)) void vel_crash1(volatile int* p);
__attribute__((noinline)) int vel_qsort_compare(const void* a, const void* b);
__attribute__((noinline)) void vel_qsort_site(txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_signal_handler(int);
__attribute__((noinline)) void vel_signal_site(bool altStack, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_signal_outer(bool altStack, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_lost_site(std::uintptr_t stackPointer, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_lost_outer(std::uintptr_t stackPointer, txdv::vel::TTraceOutput* out);
__attribute__((noinline)) void vel_moved_site(txdv::vel::TTraceOutput* out, std::uintptr_t stackTop);
__attribute__((noinline)) void vel_moved_outer(bool withTables, bool blockTopGiven, txdv::vel::TTraceOutput* out);
// (out, stack top to trace with, block top): move the stack pointer to the block top and call
// vel_moved_site there; the frame pointer keeps the frame. One with the unwind rules for that,
// one without any.
void vel_moved_cfi(txdv::vel::TTraceOutput* out, std::uintptr_t stackTop, std::uintptr_t blockTop);
void vel_moved_bare(txdv::vel::TTraceOutput* out, std::uintptr_t stackTop, std::uintptr_t blockTop);
}

#define VEL_MOVED_BODY(name, cfi)                  \
    ".text\n.globl " name "\n.type " name ", @function\n" name ":\n" \
    cfi(".cfi_startproc\n")                          \
    "push %rbp\n"                                    \
    cfi(".cfi_def_cfa_offset 16\n.cfi_offset %rbp, -16\n") \
    "mov %rsp, %rbp\n"                               \
    cfi(".cfi_def_cfa_register %rbp\n")              \
    "mov %rdx, %rsp\n"                               \
    "call vel_moved_site\n"                          \
    "mov %rbp, %rsp\n"                               \
    "pop %rbp\n"                                     \
    cfi(".cfi_def_cfa %rsp, 8\n")                    \
    "ret\n"                                          \
    cfi(".cfi_endproc\n")                            \
    ".size " name ", .-" name "\n"
#define VEL_WITH(text) text
#define VEL_WITHOUT(text)
asm(VEL_MOVED_BODY("vel_moved_cfi", VEL_WITH) VEL_MOVED_BODY("vel_moved_bare", VEL_WITHOUT));

// Keeps the calls real calls (no tail calls) and the frames apart.
#define VEL_KEEP_FRAME() asm volatile("" ::: "memory")

// A first trace analyses every function on the stack: under the sanitizers on a busy machine
// that may take longer than the default budget, which would cut the trace short.
static txdv::vel::TTraceInput LiveInput() {
    txdv::vel::TTraceInput in;
    in.TimeBudget = std::chrono::minutes(5);
    return in;
}

// A trace from the registers getcontext() took in the function to be traced.
static txdv::vel::TTraceInput RegistersInput(const ucontext_t& here, std::uintptr_t stackTop) {
    txdv::vel::TTraceInput in = LiveInput();
    in.CurrentAddress = static_cast<std::uintptr_t>(here.uc_mcontext.gregs[REG_RIP]);
    in.StackBottom = static_cast<std::uintptr_t>(here.uc_mcontext.gregs[REG_RSP]);
    in.FramePointer = static_cast<std::uintptr_t>(here.uc_mcontext.gregs[REG_RBP]);
    in.StackTop = stackTop;
    in.RegistersExact = true;
    return in;
}

extern "C" {
void vel_chain4(txdv::vel::TTraceOutput* out, void** frames, int* count) {
    *count = backtrace(frames, 64);
    txdv::vel::TraceStack(LiveInput(), *out);
    VEL_KEEP_FRAME();
}
void vel_chain3(txdv::vel::TTraceOutput* out, void** frames, int* count) {
    vel_chain4(out, frames, count);
    VEL_KEEP_FRAME();
}
void vel_chain2(txdv::vel::TTraceOutput* out, void** frames, int* count) {
    vel_chain3(out, frames, count);
    VEL_KEEP_FRAME();
}
void vel_chain1(txdv::vel::TTraceOutput* out, void** frames, int* count) {
    vel_chain2(out, frames, count);
    VEL_KEEP_FRAME();
}
void vel_recurse_b(int n, txdv::vel::TTraceOutput* out) {
    if (n == 0)
        txdv::vel::TraceStack(LiveInput(), *out);
    else
        vel_recurse_a(n - 1, out);
    VEL_KEEP_FRAME();
}
void vel_recurse_a(int n, txdv::vel::TTraceOutput* out) {
    vel_recurse_b(n, out);
    VEL_KEEP_FRAME();
}
// A real fault, not one the sanitizers stop first.
__attribute__((no_sanitize("address", "undefined"))) void vel_crash3(volatile int* p) {
    *p = 1;
    VEL_KEEP_FRAME();
}
void vel_crash2(volatile int* p) {
    vel_crash3(p);
    VEL_KEEP_FRAME();
}
void vel_crash1(volatile int* p) {
    vel_crash2(p);
    VEL_KEEP_FRAME();
}
// glibc's qsort only jumps on into __qsort_r: the call in vel_qsort_site does not name the
// function whose frame lies above it.
txdv::vel::TTraceOutput* qsortOut = nullptr;
int vel_qsort_compare(const void* a, const void* b) {
    if (qsortOut != nullptr) txdv::vel::TraceStack(LiveInput(), *qsortOut);
    qsortOut = nullptr;
    VEL_KEEP_FRAME();
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}
void vel_qsort_site(txdv::vel::TTraceOutput* out) {
    int values[2] = {2, 1};
    qsortOut = out;
    std::qsort(values, 2, sizeof(int), &vel_qsort_compare);
    VEL_KEEP_FRAME();
}
// A handler that traces from its own registers, as the capture of a fault does; raise() runs it in
// this thread, on the alternate signal stack when asked.
txdv::vel::TTraceOutput* signalOut = nullptr;
std::uintptr_t signalStackTop = 0;
void vel_signal_handler(int) {
    ucontext_t here;
    getcontext(&here);
    txdv::vel::TraceStack(RegistersInput(here, signalStackTop), *signalOut);
    VEL_KEEP_FRAME();
}
void vel_signal_site(bool altStack, txdv::vel::TTraceOutput* out) {
    constexpr std::size_t kSize = 256 * 1024;
    void* altMemory = altStack ? mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
    stack_t alt{}, previousAlt{};
    if (altMemory != nullptr) {
        alt.ss_sp = altMemory;
        alt.ss_size = kSize;
        sigaltstack(&alt, &previousAlt);
    }
    signalOut = out;
    signalStackTop = altMemory != nullptr ? reinterpret_cast<std::uintptr_t>(altMemory) + kSize : 0;
    struct sigaction action {}, previous {};
    action.sa_handler = &vel_signal_handler;
    action.sa_flags = altStack ? SA_ONSTACK : 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &previous);
    raise(SIGUSR2);
    sigaction(SIGUSR2, &previous, nullptr);
    if (altMemory != nullptr) {
        sigaltstack(&previousAlt, nullptr);
        munmap(altMemory, kSize);
    }
    VEL_KEEP_FRAME();
}
void vel_signal_outer(bool altStack, txdv::vel::TTraceOutput* out) {
    vel_signal_site(altStack, out);
    VEL_KEEP_FRAME();
}
// Traces from its own registers with the stack pointer replaced by a wild value: the frame
// pointer is all that leads to the stack.
__attribute__((optimize("no-omit-frame-pointer"))) void vel_lost_site(std::uintptr_t stackPointer, txdv::vel::TTraceOutput* out) {
    ucontext_t here;
    getcontext(&here);
    txdv::vel::TTraceInput in = LiveInput();
    in.CurrentAddress = static_cast<std::uintptr_t>(here.uc_mcontext.gregs[REG_RIP]);
    in.StackBottom = stackPointer;
    in.FramePointer = static_cast<std::uintptr_t>(here.uc_mcontext.gregs[REG_RBP]);
    in.RegistersExact = true;
    in.IsException = true;
    txdv::vel::TraceStack(in, *out);
    VEL_KEEP_FRAME();
}
void vel_lost_outer(std::uintptr_t stackPointer, txdv::vel::TTraceOutput* out) {
    vel_lost_site(stackPointer, out);
    VEL_KEEP_FRAME();
}
// Runs on a block of its own and traces from its own registers.
void vel_moved_site(txdv::vel::TTraceOutput* out, std::uintptr_t stackTop) {
    ucontext_t here;
    getcontext(&here);
    txdv::vel::TraceStack(RegistersInput(here, stackTop), *out);
    VEL_KEEP_FRAME();
}
// The block is mapped apart, as a coroutine's stack is. A given top of 0 is the thread's stack
// (the tracer asks for it); the block's top is what the reporter finds for another thread whose
// stack pointer lies in the block.
void vel_moved_outer(bool withTables, bool blockTopGiven, txdv::vel::TTraceOutput* out) {
    constexpr std::size_t kSize = 4 << 20;
    void* block = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(block) + kSize;
    // Direct calls: a call through a register would link its frame only weakly.
    if (withTables)
        vel_moved_cfi(out, blockTopGiven ? top : 0, top);
    else
        vel_moved_bare(out, blockTopGiven ? top : 0, top);
    munmap(block, kSize);
    VEL_KEEP_FRAME();
}
}

namespace txdv::vel {
namespace {

using namespace oracles;

std::string SelfPath() {
    TModuleRanges m;
    FindModuleRanges(reinterpret_cast<std::uintptr_t>(&vel_chain1), m);
    return m.Path;
}

std::vector<std::string> Names(const TTraceOutput& out) {
    std::vector<std::string> names;
    for (const TStackItem& item : out.Trace) names.push_back(WideToUtf8(item.Function));
    return names;
}

TEST(StackTrace, CurrentThreadEqualsBacktrace) {
    TTraceOutput out;
    void* frames[64];
    int count = 0;
    vel_chain1(&out, frames, &count);
    ASSERT_GT(count, 5);
    ASSERT_FALSE(out.Trace.empty()) << WideToUtf8(out.Text);
    // backtrace()'s frames in this program, named by addr2line at their return addresses - 1.
    TModuleRanges self;
    ASSERT_TRUE(FindModuleRanges(reinterpret_cast<std::uintptr_t>(&vel_chain1), self));
    std::vector<std::uintptr_t> addresses;
    for (int i = 0; i < count; ++i) {
        const auto a = reinterpret_cast<std::uintptr_t>(frames[i]);
        const bool ours = a >= self.CodeBase && a < self.CodeTop;
        if (!ours && addresses.empty()) continue;  // the sanitizer's own frame in front
        if (!ours) break;                          // libc's start-up
        addresses.push_back(a - 1 - self.Bias);
    }
    ASSERT_GE(addresses.size(), 5u);
    const auto named = Addr2line(self.Path, addresses);
    std::vector<std::string> expected;
    for (auto a : addresses) expected.push_back(named.at(a).back().Function);
    const auto ours = Names(out);
    ASSERT_GE(ours.size(), expected.size()) << WideToUtf8(out.Text);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameFunction(ours[i], expected[i])) << i << ": " << ours[i] << " | " << expected[i] << "\n"
                                                         << WideToUtf8(out.Text);
    EXPECT_EQ(ours[0], "vel_chain4");
    EXPECT_EQ(ours[3], "vel_chain1");
    EXPECT_EQ(out.Trace[0].Module, PathFileNameW(Utf8ToWide(self.Path)));
    EXPECT_GT(out.Trace[0].RelLine, 0) << "this program has line tables";
    EXPECT_TRUE(out.HasLineInfo);
    EXPECT_EQ(out.Function, u"vel_chain4");
    EXPECT_EQ(out.FunctionAddress, reinterpret_cast<std::uintptr_t>(&vel_chain4));
}

TEST(StackTrace, ACallThatJumpsOnToTheFunctionAboveLinksItsCaller) {
    TTraceOutput out;
    vel_qsort_site(&out);
    const auto names = Names(out);
    const std::string text = WideToUtf8(out.Text);
    const auto compare = std::find(names.begin(), names.end(), "vel_qsort_compare");
    const auto sort = std::find_if(compare, names.end(), [](const std::string& n) { return n.find("qsort_r") != std::string::npos; });
    const auto site = std::find(sort, names.end(), "vel_qsort_site");
    ASSERT_NE(site, names.end()) << text;
    EXPECT_EQ(compare, names.begin()) << text;
    EXPECT_NE(std::find_if(site, names.end(), [](const std::string& n) { return n.find("TestBody") != std::string::npos; }),
              names.end())
        << text;
}

// The position of each name in the trace, in order; npos from the first one missing on.
std::vector<std::size_t> Positions(const std::vector<std::string>& names, const std::vector<std::string>& wanted) {
    std::vector<std::size_t> at;
    std::size_t from = 0;
    for (const std::string& w : wanted) {
        const auto it = std::find(names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())), names.end(), w);
        at.push_back(it == names.end() ? std::string::npos : static_cast<std::size_t>(it - names.begin()));
        from = it == names.end() ? names.size() : at.back() + 1;
    }
    return at;
}

class StackTraceSignal : public ::testing::TestWithParam<bool> {};

// The walk from a handler's registers crosses the kernel's signal frame to the interrupted code,
// from an alternate signal stack onto the thread's own: the handler, the trampoline it returns
// into, raise() and its callers, one line each.
TEST_P(StackTraceSignal, AHandlersTraceGoesOnThroughTheInterruptedFrames) {
    TTraceOutput out;
    vel_signal_outer(GetParam(), &out);
    const auto names = Names(out);
    const std::string text = WideToUtf8(out.Text);
    ASSERT_FALSE(names.empty()) << text;
    EXPECT_EQ(names[0], "vel_signal_handler") << text;
    ASSERT_GE(names.size(), 2u) << text;
    EXPECT_EQ(names[1], "__restore_rt") << text;
    for (const std::size_t at : Positions(names, {"vel_signal_handler", "vel_signal_site", "vel_signal_outer"}))
        EXPECT_NE(at, std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Stacks, StackTraceSignal, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "AlternateStack" : "ThreadStack"); });

class StackTraceLostStackPointer : public ::testing::TestWithParam<std::uintptr_t> {};

// A stack pointer in no mapping, or not canonical: the trace still starts at the function and goes
// on through the frame pointer's chain to its callers.
TEST_P(StackTraceLostStackPointer, TheFramePointerLeadsToTheCallers) {
    TTraceOutput out;
    vel_lost_outer(GetParam(), &out);
    const auto names = Names(out);
    const std::string text = WideToUtf8(out.Text);
    ASSERT_FALSE(names.empty()) << text;
    EXPECT_EQ(names[0], "vel_lost_site") << text;
    ASSERT_GE(names.size(), 2u) << text;
    EXPECT_EQ(names[1], "vel_lost_outer") << text;
}

INSTANTIATE_TEST_SUITE_P(Values, StackTraceLostStackPointer,
                         ::testing::Values(std::uintptr_t{0x10000}, std::uintptr_t{0x8000000000000000}));

struct MovedCase {
    const char* Name;
    bool WithTables;   // the unwind tables describe the move
    bool BlockTopGiven;  // the block's top is given as the stack's, not the thread's stack
};
void PrintTo(const MovedCase& c, std::ostream* os) { *os << c.Name; }

class StackTraceMovedStackPointer : public ::testing::TestWithParam<MovedCase> {};

// A function moves the stack pointer into another mapping and calls on: the trace goes through
// it back onto the thread's stack to its callers, by the unwind tables, or where they say
// nothing, by the frame pointer's chain.
TEST_P(StackTraceMovedStackPointer, TheWalkGoesBackOntoTheThreadsStack) {
    TTraceOutput out;
    vel_moved_outer(GetParam().WithTables, GetParam().BlockTopGiven, &out);
    const auto names = Names(out);
    const std::string text = WideToUtf8(out.Text);
    ASSERT_GE(names.size(), 4u) << text;
    const std::string mover = GetParam().WithTables ? "vel_moved_cfi" : "vel_moved_bare";
    EXPECT_EQ(names[0], "vel_moved_site") << text;
    EXPECT_EQ(names[1], mover) << text;
    EXPECT_EQ(names[2], "vel_moved_outer") << text;
    EXPECT_NE(std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.find("TestBody") != std::string::npos; }),
              names.end())
        << text;
}

INSTANTIATE_TEST_SUITE_P(Moves, StackTraceMovedStackPointer,
                         ::testing::Values(MovedCase{"TablesThreadStackGiven", true, false},
                                           MovedCase{"TablesBlockGiven", true, true},
                                           MovedCase{"FramePointerThreadStackGiven", false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StackTrace, RecursionShowsOnce) {
    TTraceOutput outs[2];
    const int depths[2] = {1, 6};
    for (int i = 0; i < 2; ++i) {
        asm volatile("" : "+r"(i));  // not unrolled: one call site for both
        vel_recurse_a(depths[i], &outs[i]);
    }
    const TTraceOutput& shallow = outs[0];
    const TTraceOutput& deep = outs[1];
    const auto names = Names(deep);
    ASSERT_GE(names.size(), 5u) << WideToUtf8(deep.Text);
    EXPECT_EQ(names[0], "vel_recurse_b");
    EXPECT_EQ(Names(shallow), names) << WideToUtf8(shallow.Text) << "\n---\n" << WideToUtf8(deep.Text);
    EXPECT_EQ(shallow.CallStackRunning, deep.CallStackRunning) << WideToUtf8(shallow.Text) << "\n---\n" << WideToUtf8(deep.Text);
    EXPECT_EQ(std::count(names.begin(), names.end(), "vel_recurse_b"), 2) << "the call of the leaf and one turn";
}

TEST(StackTrace, ColumnsAndOptions) {
    TTraceOutput out;
    TTraceInput in = LiveInput();
    in.ShowRelativeAddresses = true;
    in.ShowRelativeLines = true;
    in.HideUglyItems = true;
    TraceStack(in, out);
    ASSERT_FALSE(out.Trace.empty());
    std::istringstream lines(WideToUtf8(out.Text));
    std::string line;
    std::size_t n = 0, width = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ASSERT_GT(line.size(), 18u);
        EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 16u) << line;
        EXPECT_EQ(line.substr(16, 2), " +") << line;
        // Module and unit columns line up: the function name starts at one column for all.
        const auto nameAt = line.find(WideToUtf8(out.Trace[n].Function));
        if (n == 0) width = nameAt;
        EXPECT_EQ(nameAt, width) << line;
        EXPECT_GT(out.Trace[n].Line, 0) << "hidden without a line: " << line;
        ++n;
    }
    EXPECT_EQ(n, out.Trace.size());
}

// Child processes: the trace of a run (for the randomisation test) and of a crash (for gdb).
void PrintTrace(const TTraceOutput& out) {
    std::string text;
    for (const TStackItem& item : out.Trace) text += "FRAME " + WideToUtf8(item.Function) + "\n";
    text += "VALUES " + std::to_string(out.CallStackTop) + " " + std::to_string(out.CallStackRunning) + " " +
            std::to_string(out.HasLineInfo) + "\n";
    text += "BASE " + std::to_string(reinterpret_cast<std::uintptr_t>(&vel_chain1)) + "\n";
    (void)!::write(1, text.data(), text.size());
}

void OnCrash(int, siginfo_t*, void* context) {
    const auto* uc = static_cast<ucontext_t*>(context);
    TTraceInput in = LiveInput();
    in.IsException = true;
    in.CurrentAddress = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    in.StackBottom = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    TTraceOutput out;
    TraceStack(in, out);
    PrintTrace(out);
    ::_exit(0);
}

TEST(StackTraceChild, Run) {
    const char* mode = std::getenv("VEL_TRACE_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    if (std::string(mode) == "values") {
        TTraceOutput out;
        void* frames[64];
        int count;
        vel_chain1(&out, frames, &count);
        PrintTrace(out);
        ::_exit(0);
    }
    static char altStack[1 << 20];  // the trace runs in the handler here (the reporter hands it to a thread)
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = &OnCrash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGSEGV, &sa, nullptr);
    vel_crash1(reinterpret_cast<volatile int*>(16));
}

std::string ChildCommand(const std::string& mode) {
    return "VEL_TRACE_CHILD=" + mode + " ASAN_OPTIONS=handle_segv=0:detect_leaks=0 " + Quote(SelfPath()) +
           " --gtest_filter=StackTraceChild.Run";
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

TEST(StackTrace, SameStackInTwoRunsGivesTheSameValues) {
    const auto first = testkit::Run(ChildCommand("values"));
    const auto second = testkit::Run(ChildCommand("values"));
    const auto v1 = Lines(first.Output, "VALUES "), v2 = Lines(second.Output, "VALUES ");
    ASSERT_EQ(v1.size(), 1u) << first.Output;
    ASSERT_EQ(v2.size(), 1u) << second.Output;
    EXPECT_EQ(v1, v2) << first.Output << "\n---\n" << second.Output;
    EXPECT_EQ(Lines(first.Output, "FRAME "), Lines(second.Output, "FRAME "));
    EXPECT_NE(Lines(first.Output, "BASE "), Lines(second.Output, "BASE ")) << "the two runs were loaded alike";
}

TEST(StackTrace, CrashingChildContainsGdbFramesInOrder) {
    if (testkit::Run("command -v gdb").Status != 0) GTEST_SKIP() << "gdb is missing";
    const auto ours = testkit::Run(ChildCommand("crash"));
    const auto frames = Lines(ours.Output, "FRAME ");
    ASSERT_FALSE(frames.empty()) << ours.Output;
    const auto gdb = testkit::Run("VEL_TRACE_CHILD=crash ASAN_OPTIONS=handle_segv=0:detect_leaks=0 gdb -nx -batch "
                                  "-ex run -ex bt --args " + Quote(SelfPath()) + " --gtest_filter=StackTraceChild.Run");
    // "#1  0x... in vel_crash2 (p=0x0) at ...": the names of gdb's frames, innermost first.
    std::vector<std::string> expected;
    std::istringstream in(gdb.Output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) != 0) continue;
        std::istringstream f(line);
        std::string number, word;
        f >> number >> word;
        if (word.rfind("0x", 0) == 0) f >> word >> word;  // "0x... in name"
        if (word.rfind("vel_", 0) == 0 || word == "main") expected.push_back(word);
    }
    ASSERT_GE(expected.size(), 4u) << gdb.Output;
    std::size_t at = 0;
    for (const std::string& name : frames)
        if (at < expected.size() && name == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "gdb:\n" << gdb.Output << "\nours:\n" << ours.Output;
    EXPECT_EQ(frames.front(), "vel_crash3");
}

// --- garbage

TEST(StackTrace, GarbageStacksNeverFault) {
    // A stack of random values, many of them pointing into code just after random bytes.
    std::mt19937_64 rng(5);
    const auto code = reinterpret_cast<std::uintptr_t>(&vel_chain1);
    std::vector<std::uintptr_t> stack(200000);
    for (auto& v : stack) {
        switch (rng() % 4) {
        case 0: v = rng(); break;
        case 1: v = code + rng() % 0x40000; break;
        case 2: v = reinterpret_cast<std::uintptr_t>(&stack[rng() % stack.size()]); break;
        default: v = rng() % 4096; break;
        }
    }
    TTraceInput in;
    in.StackBottom = reinterpret_cast<std::uintptr_t>(stack.data());
    in.StackTop = reinterpret_cast<std::uintptr_t>(stack.data() + stack.size());
    in.CurrentAddress = code + 3;
    in.TimeBudget = std::chrono::milliseconds(2000);
    TTraceOutput out;
    TraceStack(in, out);
    EXPECT_FALSE(out.Trace.empty());

    // A scan the time budget cuts short still starts at the current address of a fault.
    TTraceInput cut = in;
    cut.CurrentAddress = code;
    cut.IsException = cut.RegistersExact = true;
    cut.TimeBudget = std::chrono::milliseconds(0);
    TraceStack(cut, out);
    EXPECT_TRUE(out.BudgetExceeded);
    ASSERT_FALSE(out.Trace.empty());
    EXPECT_EQ(out.Trace.front().Address, code) << WideToUtf8(out.Text);

    // A range that is not mapped at all gives nothing.
    TTraceInput none;
    none.StackBottom = 0x10000;
    none.StackTop = 0x20000;
    none.CurrentAddress = code;
    TraceStack(none, out);
    EXPECT_TRUE(out.Trace.empty());
    EXPECT_TRUE(out.Text.empty());
}

TEST(StackTrace, AbortLeavesTheLockFree) {
    std::atomic<bool> abort{true};
    TTraceInput in;
    in.Abort = &abort;
    TTraceOutput out;
    TraceStack(in, out);
    EXPECT_TRUE(out.Text.empty());
    TTraceOutput again;
    TraceStack(LiveInput(), again);  // would deadlock if the lock were kept
    EXPECT_FALSE(again.Trace.empty());
}

TEST(StackTrace, AddressesOutsideModulesAreUnknown) {
    EXPECT_EQ(WideToUtf8(FormatStackLine(0x10, true, false)), "0000000000000010 +0 ???");
    const std::string own = WideToUtf8(FormatStackLine(reinterpret_cast<std::uintptr_t>(&vel_chain2) + 4, true, true));
    EXPECT_NE(own.find(" +4 "), std::string::npos) << own;
    EXPECT_NE(own.find("vel_chain2"), std::string::npos) << own;
    EXPECT_NE(own.find("test_stacktrace.cpp"), std::string::npos) << own;
    EXPECT_EQ(WideToUtf8(StepErrorText(u"InDeepChecks", 0, true, 0x10)),
              ">> internal error in InDeepChecks\r\n>> original exception location: \r\n0000000000000010 ???");
}

// --- the pure pieces on synthetic lists

TEST(StackTraceParts, RecursionRemoval) {
    const struct {
        std::vector<std::uintptr_t> values;
        std::vector<bool> kept;
    } cases[] = {
        // X a b a b a b c L: the repeated turns go, one stays.
        {{9, 1, 2, 1, 2, 1, 2, 3, 7}, {1, 1, 1, 0, 0, 0, 0, 1, 1}},
        {{9, 1, 1, 1, 5}, {1, 1, 0, 0, 1}},
        {{1, 2, 3, 1, 2, 4}, {1, 1, 1, 1, 1, 1}},  // no whole block repeats
        {{1, 2, 3}, {1, 1, 1}},
        // An old copy of the real address (last) higher on the stack does not take it away.
        {{9, 1, 7, 1, 7}, {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<bool> removed, keep(c.values.size());
        keep.back() = true;
        trace_detail::RemoveRecursion(c.values, removed, keep);
        std::vector<bool> kept(removed.size());
        for (std::size_t i = 0; i < removed.size(); ++i) kept[i] = !removed[i];
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(StackTraceParts, CallStackValuesIgnoreCaseAndAddresses) {
    TStackItem a;
    a.Module = u"TxdVostrane";
    a.Unit = u"Main.cpp";
    a.Function = u"DoWork";
    a.Offset = 0x14;
    TStackItem b = a;
    b.Module = u"txdvostrane";
    b.Function = u"DOWORK";
    b.Address = 0x123456;
    EXPECT_EQ(trace_detail::FrameValue(a, 0x1000, 0x40), trace_detail::FrameValue(b, 0x9000, 0x77));
    b.Offset = 0x15;
    EXPECT_NE(trace_detail::FrameValue(a, 0x1000, 0x40), trace_detail::FrameValue(b, 0x9000, 0x77));
    TStackItem unknown;
    unknown.Module = u"lib.so";
    EXPECT_EQ(trace_detail::FrameValue(unknown, 0, 0x1234), 0x1234u) << "the module-relative address";
}

TEST(StackTraceParts, Columns) {
    trace_detail::TComposeLine a, b;
    a.Item = {0x401000, 0x1a, u"prog", u"main.cpp", 12, 2, u"main"};
    a.OffsetKnown = true;
    b.Item = {0x7f0000002000, 0, u"libc.so.6", u"", 0, 0, u"__libc_start_main"};
    b.OffsetKnown = false;
    EXPECT_EQ(WideToUtf8(trace_detail::ComposeColumns({a, b}, true, true)),
              "0000000000401000 +1a prog      main.cpp  12 +2 main\r\n"
              "00007f0000002000 +00 libc.so.6                 __libc_start_main");
    EXPECT_EQ(WideToUtf8(trace_detail::ComposeColumns({a}, false, false)), "0000000000401000 prog main.cpp  12 2 main");
    // A line before the function's first (code of an inlined header) counts back, without a "+".
    trace_detail::TComposeLine before = a;
    before.Item.RelLine = -317;
    EXPECT_EQ(WideToUtf8(trace_detail::ComposeColumns({before, a}, false, true)),
              "0000000000401000 prog main.cpp  12 -317 main\r\n"
              "0000000000401000 prog main.cpp  12   +2 main");
}

} // namespace
} // namespace txdv::vel
