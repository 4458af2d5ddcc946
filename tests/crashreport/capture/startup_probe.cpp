// A program that starts the crash reporter as the editor does and then waits, with three more
// threads, until its standard input closes: the start-up tests look at it from outside (its
// threads, its signal dispositions, its code) and call into it with gdb.
//   startup_probe baseline   no crash reporter at all
//   startup_probe run        InitializeCrashReporter first, FinalizeCrashReporter last
//   startup_probe pump       the same, with the main thread pumping its messages while it waits;
//                            once the freeze watch has sent it 30 pings it writes "pinged 30"
// Once ready it writes one line: "ready <state> <restarted> <history entries set> <import slots
// hooked> <code patches>". A second argument says how it ends instead of waiting:
//   exit-main           exit(3) from the main thread
//   exit-worker         exit(3) from a thread of its own while the main thread waits
//   fork-fault          a child made by fork() writes through a null pointer; the probe writes
//                       "child <wait status>" and then waits as usual
//   plugin-fault <lib>  dlopen of a library whose constructor faults
#include <dlfcn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/startup.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/delivery/report_file/report_actions.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/except_history.h"
#include "freeze_ping_count.h"

namespace {

// The sanitizers would stop it before it becomes the fault a user meets.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Ends the probe as `ending` says; returns when it is an ending that goes on waiting.
void End(const std::string& ending, const char* library) {
    if (ending == "exit-main") {
        std::exit(3);
    } else if (ending == "exit-worker") {
        std::thread([] { std::exit(3); }).detach();
    } else if (ending == "fork-fault") {
        const pid_t child = ::fork();
        if (child == 0) {
            WriteThroughNull();
            ::_exit(5);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("child %d\n", status);
        std::fflush(stdout);
    } else if (ending == "plugin-fault") {
        ::dlopen(library, RTLD_NOW);
        std::printf("loaded %s\n", ::dlerror());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace txdv::vel;
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // gdb, a sibling, attaches to us
    const bool pump = argc > 1 && std::strcmp(argv[1], "pump") == 0;
    const bool withReporter = pump || (argc > 1 && std::strcmp(argv[1], "run") == 0);
    const std::string ending = argc > 2 ? argv[2] : "";
    if (withReporter) {
        testkit::CountFreezePings();
        InstallReportFileActions();
        InitializeCrashReporter();
    }
    int parked[2];
    if (::pipe(parked) != 0) return 3;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            char c;
            while (::read(parked[0], &c, 1) < 0) {
            }
        });
    }
    int set = 0;
    for (const auto stamp : GetExceptHistory()) set += stamp != 0;
    std::printf("ready %d %d %d %d %zu\n", static_cast<int>(ReporterState()), ReporterRestarted() ? 1 : 0, set,
                ThreadHookSlotCount(), CodePatchCount());
    std::fflush(stdout);
    End(ending, argc > 3 ? argv[3] : "");
    char buffer[64];
    bool pinged = false;
    for (;;) {
        if (pump) {
            // A main thread that answers: its messages are dispatched while it waits for input.
            pollfd p[2] = {{0, POLLIN, 0}, {ThreadMsgWakeFd(), POLLIN, 0}};
            ::poll(p, 2, 100);
            PumpThreadMessages();
            if (!pinged && testkit::FreezePingsSent() >= 30) {
                pinged = true;
                std::printf("pinged 30\n");
                std::fflush(stdout);
            }
            if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        }
        if (::read(0, buffer, sizeof buffer) <= 0) break;
    }
    ::close(parked[1]);
    for (auto& t : threads) t.join();
    if (withReporter) FinalizeCrashReporter();
    return 0;
}
