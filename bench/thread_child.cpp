// The program the thread-cost benchmark runs, built twice: with a settings note that switches the
// crash reporter on, and without one (the reporter stays off). It makes threads and joins them:
//
//     thread_child <alive> <threads>
//
// With alive 1 each thread is joined before the next is made and does nothing; with more, that
// many are made at a time, each sleeps 1 ms, and all are joined before the next batch. It prints
// the seconds the threads took, start-up and shutdown left out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/startup.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int alive = std::atoi(argv[1]), total = std::atoi(argv[2]);
    if (alive < 1 || total < alive) return 2;
    txdv::vel::InitializeCrashReporter();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> batch;
    for (int made = 0; made < total; made += alive) {
        for (int i = 0; i < alive; ++i) {
            if (alive == 1)
                batch.emplace_back([] {});
            else
                batch.emplace_back([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        }
        for (std::thread& t : batch) t.join();
        batch.clear();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", seconds);
    txdv::vel::FinalizeCrashReporter();
    return 0;
}
