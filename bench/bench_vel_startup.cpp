// From a fault to the report in its file: a program with the crash reporter switched on and five
// threads writes through a null pointer; the time runs from the byte that makes it fault to the
// end of the process, by which the report file is complete (the handler thread saves it before
// the fault takes its course). The child is started and ready before the clock runs.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

void BM_FaultToReportFile(benchmark::State& state) {
    const fs::path child = TXDV_FAULT_CHILD;
    const fs::path report = child.parent_path() / "bench-report.mbr";
    for (auto _ : state) {
        fs::remove(report);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(child.c_str(), child.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        char ready[16] = {};
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0 || ::read(out[0], ready, sizeof ready) <= 0) {
            state.SkipWithError("the child never got ready");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        (void)!::write(in[1], "f", 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        ::close(in[1]);
        ::close(out[0]);
        if (!fs::exists(report) || fs::file_size(report) == 0) {
            state.SkipWithError("no report file");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_FaultToReportFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
