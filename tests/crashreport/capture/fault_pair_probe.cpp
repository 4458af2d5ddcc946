// A program with the crash reporter on in which two threads fault: the first writes through a
// null pointer, and while its report is being made (the report's first exception event lets it
// go) the second one does too. The report of the first, saved beside the program, must show the
// second where it faulted. It writes "threads <first tid> <second tid>" at its start.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "crashreport/capture/catching/startup.h"
#include "crashreport/capture/report/events.h"
#include "crashreport/delivery/report_file/report_actions.h"

#define PROBE_KEEP() asm volatile("" ::: "memory")
#define PROBE_FN extern "C" __attribute__((noipa))

namespace {
int* volatile nullTarget = nullptr;
int secondGate[2];
std::atomic<pid_t> firstTid{0}, secondTid{0};

pid_t Gettid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call a thread waits in, from /proc: -1 when it runs or is gone.
long WaitingIn(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return in >> nr ? nr : -1;
}

// The first report's first event, in the thread that makes the report: lets the second thread
// fault and waits until its fault handler waits in poll() for its own report, which comes
// only after this one. The limit is a safety net: the report goes on without the second fault.
void LetTheSecondFault(txdv::vel::IVEException*, bool&) {
    static bool done = false;
    if (done) return;
    done = true;
    (void)!::write(secondGate[1], "go", 2);
    for (int i = 0; i < 60000 && WaitingIn(secondTid) != SYS_poll; ++i) ::usleep(1000);
}
} // namespace

PROBE_FN void second_fault_site() {
    *nullTarget = 2;
    PROBE_KEEP();
}
PROBE_FN void second_b() {
    second_fault_site();
    PROBE_KEEP();
}
PROBE_FN void second_a() {
    second_b();
    PROBE_KEEP();
}
PROBE_FN void* second_start(void*) {
    secondTid = Gettid();
    char c;
    (void)!::read(secondGate[0], &c, 1);
    second_a();
    PROBE_KEEP();
    return nullptr;
}

PROBE_FN void first_fault_site() {
    *nullTarget = 1;
    PROBE_KEEP();
}
PROBE_FN void first_a() {
    first_fault_site();
    PROBE_KEEP();
}
PROBE_FN void* first_start(void*) {
    firstTid = Gettid();
    // The second thread waits in its read() first.
    while (WaitingIn(secondTid) != SYS_read) ::usleep(1000);
    first_a();
    PROBE_KEEP();
    return nullptr;
}

int main() {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    if (::pipe(secondGate) != 0) return 2;
    txdv::vel::InstallReportFileActions();
    txdv::vel::InitializeCrashReporter();
    txdv::vel::AddExceptHandler(txdv::vel::evException, &LetTheSecondFault, txdv::vel::smRaisingThread,
                                txdv::vel::phCreated);
    pthread_t first, second;
    pthread_create(&second, nullptr, &second_start, nullptr);
    pthread_create(&first, nullptr, &first_start, nullptr);
    while (firstTid == 0 || secondTid == 0) ::usleep(1000);
    std::printf("threads %d %d\n", firstTid.load(), secondTid.load());
    std::fflush(stdout);
    pthread_join(first, nullptr);
    std::printf("no crash\n");
    return 3;
}
