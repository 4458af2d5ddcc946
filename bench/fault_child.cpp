// The program the fault-to-report benchmark crashes: the crash reporter switched on (its settings
// note: save the report, no window, no waiting box), five threads, and a null write once a byte
// arrives on its standard input. It says "ready" first, so the start-up is not timed.
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/startup.h"
#include "crashreport/delivery/report_file/report_actions.h"

int main() {
    txdv::vel::InstallReportFileActions();
    txdv::vel::InitializeCrashReporter();
    int parked[2];
    if (::pipe(parked) != 0) return 3;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            char c;
            while (::read(parked[0], &c, 1) < 0) {
            }
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    if (::read(0, &c, 1) == 1) *static_cast<volatile int*>(nullptr) = 1;
    ::close(parked[1]);
    for (auto& t : threads) t.join();
    txdv::vel::FinalizeCrashReporter();
    return 0;
}
