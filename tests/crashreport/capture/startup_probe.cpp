// A program that starts the crash reporter as the editor does and then waits, with three more
// threads, until its standard input closes: the start-up tests look at it from outside (its
// threads, its signal dispositions, its code) and call into it with gdb.
//   startup_probe baseline   no crash reporter at all
//   startup_probe run        InitializeCrashReporter first, FinalizeCrashReporter last
//   startup_probe pump       the same, with the main thread pumping its messages while it waits
// Once ready it writes one line: "ready <state> <restarted> <history entries set> <import slots
// hooked> <code patches>".
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/startup.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/delivery/report_file/report_actions.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/except_history.h"

int main(int argc, char** argv) {
    using namespace txdv::vel;
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // gdb, a sibling, attaches to us
    const bool pump = argc > 1 && std::strcmp(argv[1], "pump") == 0;
    const bool withReporter = pump || (argc > 1 && std::strcmp(argv[1], "run") == 0);
    if (withReporter) {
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
    char buffer[64];
    for (;;) {
        if (pump) {
            // A main thread that answers: its messages are dispatched while it waits for input.
            pollfd p[2] = {{0, POLLIN, 0}, {ThreadMsgWakeFd(), POLLIN, 0}};
            ::poll(p, 2, 100);
            PumpThreadMessages();
            if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        }
        if (::read(0, buffer, sizeof buffer) <= 0) break;
    }
    ::close(parked[1]);
    for (auto& t : threads) t.join();
    if (withReporter) FinalizeCrashReporter();
    return 0;
}
