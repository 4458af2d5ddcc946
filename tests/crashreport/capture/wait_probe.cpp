// A program with the crash reporter on whose threads wait the ways a process trace finds threads:
// in read(), pthread_cond_wait(), nanosleep(), poll() and a bare futex wait, and one that spins
// in its own loop. The main thread waits for its standard input to close: in read(), or with
// "pump" as its argument in poll(), answering its messages meanwhile (the freeze watch's pings).
// Once every waiting thread sleeps in the kernel it writes one line:
//   "ready <tid of park_read> <park_cond> <park_sleep> <park_poll> <park_futex> <park_busy>"
// The tests read its threads with eu-stack and ask it for a process trace through gdb, or hold
// its main thread with a tracer until the freeze watch reports it.
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "crashreport/capture/catching/startup.h"
#include "crashreport/delivery/report_file/report_actions.h"
#include "crashreport/foundation/process/msg_queue.h"

#define PROBE_KEEP() asm volatile("" ::: "memory")
#define PROBE_FN extern "C" __attribute__((noipa))

namespace {
int parkPipe[2];
pthread_mutex_t condLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t condSignal = PTHREAD_COND_INITIALIZER;
std::atomic<int> futexWord{0};
// Read with the compiler's builtin: the spinning loop calls no function, even unoptimised.
bool stop = false;
std::atomic<pid_t> tids[6];

pid_t Gettid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// 'S' in /proc once the thread sleeps in the kernel.
bool Sleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}
} // namespace

static bool Stopped() { return __atomic_load_n(&stop, __ATOMIC_ACQUIRE); }

PROBE_FN void park_read() {
    char c;
    while (!Stopped() && ::read(parkPipe[0], &c, 1) < 0) {
    }
    PROBE_KEEP();
}

PROBE_FN void park_cond() {
    pthread_mutex_lock(&condLock);
    while (!Stopped()) pthread_cond_wait(&condSignal, &condLock);
    pthread_mutex_unlock(&condLock);
    PROBE_KEEP();
}

PROBE_FN void park_sleep() {
    while (!Stopped()) {
        timespec t{3600, 0};
        ::nanosleep(&t, nullptr);
    }
    PROBE_KEEP();
}

PROBE_FN void park_poll() {
    pollfd p{parkPipe[0], POLLPRI, 0};
    while (!Stopped()) ::poll(&p, 1, -1);
    PROBE_KEEP();
}

PROBE_FN void park_futex() {
    while (!Stopped()) ::syscall(SYS_futex, &futexWord, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    PROBE_KEEP();
}

PROBE_FN void park_busy() {
    volatile unsigned long turns = 0;
    while (!__atomic_load_n(&stop, __ATOMIC_RELAXED)) turns = turns + 1;
    PROBE_KEEP();
}

PROBE_FN void* park_start(void* which) {
    const auto index = reinterpret_cast<std::uintptr_t>(which);
    tids[index] = Gettid();
    switch (index) {
    case 0: park_read(); break;
    case 1: park_cond(); break;
    case 2: park_sleep(); break;
    case 3: park_poll(); break;
    case 4: park_futex(); break;
    default: park_busy(); break;
    }
    PROBE_KEEP();
    return nullptr;
}

int main(int argc, char** argv) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // eu-stack and gdb attach from beside us
    const bool pump = argc > 1 && std::string(argv[1]) == "pump";
    if (::pipe(parkPipe) != 0) return 3;
    txdv::vel::InstallReportFileActions();
    txdv::vel::InitializeCrashReporter();
    pthread_t threads[6];
    for (std::uintptr_t i = 0; i < 6; ++i) pthread_create(&threads[i], nullptr, &park_start, reinterpret_cast<void*>(i));
    for (int i = 0; i < 6; ++i)
        while (tids[i] == 0 || (i < 5 && !Sleeps(tids[i]))) ::usleep(1000);
    std::printf("ready %d %d %d %d %d %d\n", tids[0].load(), tids[1].load(), tids[2].load(), tids[3].load(),
                tids[4].load(), tids[5].load());
    std::fflush(stdout);
    char buffer[64];
    for (;;) {
        if (pump) {
            pollfd p[2] = {{0, POLLIN, 0}, {txdv::vel::ThreadMsgWakeFd(), POLLIN, 0}};
            ::poll(p, 2, -1);
            txdv::vel::PumpThreadMessages();
            if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        }
        if (::read(0, buffer, sizeof buffer) <= 0) break;
    }
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    ::close(parkPipe[1]);
    pthread_mutex_lock(&condLock);
    pthread_cond_broadcast(&condSignal);
    pthread_mutex_unlock(&condLock);
    futexWord = 1;
    ::syscall(SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    for (int i = 0; i < 6; ++i)
        if (i != 2) pthread_join(threads[i], nullptr);
    // The sleeping thread would keep the program for an hour: the process ends around it.
    txdv::vel::FinalizeCrashReporter();
    std::fflush(stdout);
    _exit(0);
}
