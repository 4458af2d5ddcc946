#include "imaging/imaging_tasks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace txdv::imaging {

namespace {

// Helper threads of all runs in the process, so that runs side by side (textures worked on in
// parallel) share the cores instead of each taking all of them.
std::atomic<int> helpersRunning{0};

int UsableCores() {
    // A process held to some cores (taskset, a container's share) gains nothing from more threads.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ReserveHelpers(int wanted) {
    const int cores = UsableCores();
    int running = helpersRunning.load();
    for (;;) {
        const int granted = std::clamp(cores - 1 - running, 0, wanted);
        if (granted == 0 || helpersRunning.compare_exchange_weak(running, running + granted)) return granted;
    }
}

}  // namespace

void RunTasks(std::vector<TTask>& Tasks) {
    std::stable_sort(Tasks.begin(), Tasks.end(), [](const TTask& a, const TTask& b) { return a.Cost > b.Cost; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i = next++; i < Tasks.size() && !failed; i = next++) {
            try {
                Tasks[i].Run();
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };

    std::uint64_t total = 0;
    for (const TTask& t : Tasks) total += t.Cost;
    const int helpers = Tasks.size() > 1 && total >= MinParallelCost ? ReserveHelpers(static_cast<int>(Tasks.size()) - 1) : 0;
    struct TRelease {
        int Count;
        ~TRelease() { helpersRunning -= Count; }
    } release{helpers};
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(helpers));
        for (int k = 0; k < helpers; ++k) threads.emplace_back(work);
    } catch (...) {
        // Fewer helpers than hoped for: the ones started and this thread do the work.
    }
    work();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace txdv::imaging
