// What the crash reporter costs each thread the program makes: the same small program built twice,
// with the reporter switched on by its settings note and without settings (off), makes 2000 threads
// and joins them: one at a time, and 8, 50 or 200 at a time, each sleeping 1 ms. The two run in
// turn, so that a drifting machine moves both alike. The counters are medians over the pairs: the
// microseconds a thread costs with the reporter off and on, and the ratio on/off of each pair (the
// figure that should stay within 1.5, and within 2 with 200 alive). One at a time it is measured
// twice: on one processor (the steady figure) and free to move.
//
//     build/release/bench/bench_vel_thread_cost
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kChildOff = TXDV_THREAD_CHILD_OFF;
const char* const kChildOn = TXDV_THREAD_CHILD_ON;

// The seconds the child's threads took, as it prints them; negative when it failed. Pinned, the
// child runs on one processor: thread and maker take turns there, and the time is the work of
// making and joining, without the wake-ups between processors that make the unpinned figure
// swing from run to run.
double RunChild(const char* child, int alive, int threads, bool pinned) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const std::string aliveText = std::to_string(alive), threadsText = std::to_string(threads);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (pinned) {
            cpu_set_t allowed, one;
            CPU_ZERO(&one);
            if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
                for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
                    if (!CPU_ISSET(cpu, &allowed)) continue;
                    CPU_SET(cpu, &one);
                    break;
                }
                ::sched_setaffinity(0, sizeof one, &one);
            }
        }
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(child, child, aliveText.c_str(), threadsText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Off and on in turn, one pair per iteration; the reported time is the on run's.
void BM_ThreadCost(benchmark::State& state) {
    const int alive = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    const bool pinned = state.range(2) != 0;
    std::vector<double> off, on, ratio;
    RunChild(kChildOff, alive, alive, pinned);  // the files into the page cache
    RunChild(kChildOn, alive, alive, pinned);
    for (auto _ : state) {
        const double a = RunChild(kChildOff, alive, threads, pinned), b = RunChild(kChildOn, alive, threads, pinned);
        if (a <= 0 || b <= 0) {
            state.SkipWithError("the thread program failed");
            return;
        }
        off.push_back(a * 1e6 / threads);
        on.push_back(b * 1e6 / threads);
        ratio.push_back(b / a);
        state.SetIterationTime(b);
    }
    state.counters["off_us"] = Median(off);
    state.counters["on_us"] = Median(on);
    state.counters["ratio"] = Median(ratio);
    state.SetLabel((alive == 1 ? std::string("one at a time") : std::to_string(alive) + " alive, 1 ms each") +
                   (pinned ? ", one processor" : ""));
}
BENCHMARK(BM_ThreadCost)
    ->ArgNames({"alive", "threads", "pinned"})
    ->Args({1, 2000, 1})
    ->Args({1, 2000, 0})
    ->Args({8, 2000, 0})
    ->Args({50, 2000, 0})
    ->Args({200, 2000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

} // namespace

BENCHMARK_MAIN();
