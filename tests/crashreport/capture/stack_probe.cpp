// A program with the crash reporter switched on that crashes in the way its argument names; its
// report file lands beside it. Built at -O0 and at -O2: the stack tests hold the report's thread
// sections against gdb's backtraces of the same crash.
//   stack_probe qsort     a comparator writes through a null pointer under qsort
//   stack_probe strlen    strlen(NULL)
//   stack_probe nulljump  a call through a null function pointer
//   stack_probe threads   a thread parked in pthread_cond_wait, the main thread in pthread_join
//                         and a third thread that crashes in strlen(NULL)
//   stack_probe overflow  a mutual recursion that runs out of stack
//   stack_probe unwind    a destructor throws while an exception unwinds (terminate), in main
//   stack_probe unwind_thread        the same in a std::thread, main waiting in its join
//   stack_probe noexcept_thread      a noexcept function throws in a std::thread
//   stack_probe in_handler           a fault in a signal handler that raise() ran
//   stack_probe in_handler_altstack  the same with the handler on the alternate signal stack
//   stack_probe bad_sp               a fault with the stack pointer in unmapped memory
//   stack_probe bad_sp_noncanonical  a fault with a stack pointer that is not canonical
//   stack_probe bad_frame            a fault with both the stack and the frame pointer in unmapped memory
//   stack_probe moved_sp             a function moves its stack pointer into a heap block and calls
//                                    on; the callee faults
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "crashreport/capture/catching/startup.h"
#include "crashreport/delivery/report_file/report_actions.h"

#define PROBE_KEEP() asm volatile("" ::: "memory")
#define PROBE_FN extern "C" __attribute__((noipa))

namespace {
int* volatile nullTarget = nullptr;
const char* volatile nullText = nullptr;
void (*volatile nullFunction)() = nullptr;
std::string mode;
}

PROBE_FN int compare_and_write(const void* a, const void* b) {
    *nullTarget = *static_cast<const int*>(a);
    PROBE_KEEP();
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

PROBE_FN int site_qsort() {
    int values[2] = {2, 1};
    std::qsort(values, 2, sizeof(int), &compare_and_write);
    PROBE_KEEP();
    return values[0];
}

PROBE_FN int site_strlen() {
    const int n = static_cast<int>(std::strlen(nullText));
    PROBE_KEEP();
    return n + 1;
}

PROBE_FN int site_nulljump() {
    nullFunction();
    PROBE_KEEP();
    return 1;
}

PROBE_FN int recurse_b(int depth);
PROBE_FN int recurse_a(int depth) {
    volatile char frame[48];
    frame[0] = static_cast<char>(depth);
    const int r = depth < 10000000 ? recurse_b(depth + 1) : 0;
    PROBE_KEEP();
    return r + frame[0];
}
PROBE_FN int recurse_b(int depth) {
    volatile char frame[48];
    frame[0] = static_cast<char>(depth);
    const int r = recurse_a(depth + 1);
    PROBE_KEEP();
    return r + frame[0];
}

namespace {
struct ThrowingGuard {
    int Armed = 1;
    __attribute__((noipa)) ~ThrowingGuard() noexcept(false) {
        if (Armed != 0) throw 2;
    }
};
} // namespace

PROBE_FN int unwind_throw() {
    ThrowingGuard guard;
    PROBE_KEEP();
    throw 1;
}

PROBE_FN int unwind_catch() {
    try {
        return unwind_throw();
    } catch (...) {
        return -1;
    }
}

// The throw is the fault under test: the runtime terminates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
PROBE_FN int noexcept_throw(int armed) noexcept {
    if (armed != 0) throw 3;
    return armed;
}
#pragma GCC diagnostic pop

PROBE_FN int noexcept_call() {
    const int r = noexcept_throw(1);
    PROBE_KEEP();
    return r + 1;
}

PROBE_FN void on_signal(int) {
    *nullTarget = 5;
    PROBE_KEEP();
}

PROBE_FN int site_signal(bool altStack) {
    struct sigaction action {};
    action.sa_handler = &on_signal;
    action.sa_flags = altStack ? SA_ONSTACK : 0;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    const int r = ::raise(SIGUSR1);
    PROBE_KEEP();
    return r + 1;
}

// The stack pointer leaves the stack; the frame pointer still heads the chain of frames.
PROBE_FN __attribute__((optimize("no-omit-frame-pointer"))) int site_bad_sp(std::uintptr_t bad) {
    volatile int local = 1;
    asm volatile("mov %0, %%rsp\n\tpushq $0" ::"r"(bad) : "memory");
    return local;
}

PROBE_FN __attribute__((optimize("no-omit-frame-pointer"))) int site_bad_frame(std::uintptr_t bad) {
    volatile int local = 1;
    asm volatile("mov %0, %%rsp\n\tmov %0, %%rbp\n\tpushq $0" ::"r"(bad) : "memory");
    return local;
}

PROBE_FN void moved_sp_fault() {
    *nullTarget = 6;
    PROBE_KEEP();
}

// The stack pointer moves into a heap block for one call, as a coroutine or a green thread does;
// the frame pointer keeps the frame, so its unwind rule leads back onto the stack.
PROBE_FN __attribute__((optimize("no-omit-frame-pointer"))) int site_moved_sp() {
    constexpr std::size_t kBlock = 64 * 1024;  // below malloc's mmap threshold: the heap proper
    char* block = static_cast<char*>(std::malloc(kBlock));
    const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(block) + kBlock) & ~std::uintptr_t{15};
    asm volatile("mov %%rsp, %%rbx\n\t"
                 "mov %0, %%rsp\n\t"
                 "call moved_sp_fault\n\t"
                 "mov %%rbx, %%rsp" ::"r"(top)
                 : "rbx", "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3",
                   "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
                   "memory", "cc");
    std::free(block);
    return 1;
}

PROBE_FN int c4() {
    int r = 0;
    if (mode == "qsort") r = site_qsort();
    else if (mode == "strlen" || mode == "threads") r = site_strlen();
    else if (mode == "nulljump") r = site_nulljump();
    else if (mode == "overflow") r = recurse_a(0);
    else if (mode == "unwind" || mode == "unwind_thread") r = unwind_catch();
    else if (mode == "noexcept_thread") r = noexcept_call();
    else if (mode == "in_handler" || mode == "in_handler_altstack") r = site_signal(mode == "in_handler_altstack");
    else if (mode == "bad_sp") r = site_bad_sp(0x10000);
    else if (mode == "bad_sp_noncanonical") r = site_bad_sp(0x8000000000000000ull);
    else if (mode == "bad_frame") r = site_bad_frame(0x10000);
    else if (mode == "moved_sp") r = site_moved_sp();
    PROBE_KEEP();
    return r;
}
PROBE_FN int c3() {
    const int r = c4();
    PROBE_KEEP();
    return r + 1;
}
PROBE_FN int c2() {
    const int r = c3();
    PROBE_KEEP();
    return r + 1;
}
PROBE_FN int c1() {
    const int r = c2();
    PROBE_KEEP();
    return r + 1;
}

namespace {
pthread_mutex_t parkLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t parkSignal = PTHREAD_COND_INITIALIZER;
bool parked = false;
pid_t mainTid = 0;
}

PROBE_FN void park_inner() {
    pthread_mutex_lock(&parkLock);
    parked = true;
    while (parked) pthread_cond_wait(&parkSignal, &parkLock);
    pthread_mutex_unlock(&parkLock);
    PROBE_KEEP();
}
PROBE_FN void* park_start(void*) {
    park_inner();
    PROBE_KEEP();
    return nullptr;
}

// Waits until the main thread sleeps in its join: its state in /proc turns to 'S'.
bool MainThreadSleeps() {
    std::ifstream in("/proc/self/task/" + std::to_string(mainTid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

PROBE_FN void* crash_start(void*) {
    // The parked thread holds the lock until it waits inside pthread_cond_wait.
    for (bool ready = false; !ready;) {
        pthread_mutex_lock(&parkLock);
        ready = parked;
        pthread_mutex_unlock(&parkLock);
        if (!ready) ::usleep(1000);
    }
    while (!MainThreadSleeps()) ::usleep(1000);
    c1();
    PROBE_KEEP();
    return nullptr;
}

PROBE_FN int join_crasher(pthread_t crasher) {
    pthread_join(crasher, nullptr);
    PROBE_KEEP();
    return 0;
}

PROBE_FN void thread_body() {
    while (!MainThreadSleeps()) ::usleep(1000);
    c1();
    PROBE_KEEP();
}

PROBE_FN int join_worker(std::thread& worker) {
    worker.join();
    PROBE_KEEP();
    return 0;
}

int main(int argc, char** argv) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    if (argc < 2) return 2;
    mode = argv[1];
    txdv::vel::InstallReportFileActions();
    txdv::vel::InitializeCrashReporter();
    int r = 0;
    if (mode == "threads") {
        mainTid = static_cast<pid_t>(::syscall(SYS_gettid));
        pthread_t waiter, crasher;
        pthread_create(&waiter, nullptr, &park_start, nullptr);
        pthread_create(&crasher, nullptr, &crash_start, nullptr);
        r = join_crasher(crasher);
    } else if (mode == "unwind_thread" || mode == "noexcept_thread") {
        mainTid = static_cast<pid_t>(::syscall(SYS_gettid));
        std::thread worker(&thread_body);
        r = join_worker(worker);
    } else {
        r = c1();
    }
    std::printf("no crash %d\n", r);
    return 3;
}
