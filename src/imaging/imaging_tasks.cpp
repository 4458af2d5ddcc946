#include "imaging/imaging_tasks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// The tasks of one run: the costliest waiting one is taken first; the run ends when none waits
// and none is running (a running task may still add some).
class TRun {
public:
    explicit TRun(std::vector<TTask>& Tasks) : waiting_(std::move(Tasks)) {
        std::make_heap(waiting_.begin(), waiting_.end(), Cheaper);
    }

    void Add(TTask Task) {
        {
            const std::lock_guard lock(mutex_);
            if (failure_) return;
            waiting_.push_back(std::move(Task));
            std::push_heap(waiting_.begin(), waiting_.end(), Cheaper);
        }
        changed_.notify_one();
    }

    void Work() {
        TRun* const outer = current;
        current = this;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || running_ == 0 || failure_; });
            if (failure_ || waiting_.empty()) break;
            std::pop_heap(waiting_.begin(), waiting_.end(), Cheaper);
            TTask task = std::move(waiting_.back());
            waiting_.pop_back();
            ++running_;
            lock.unlock();
            std::exception_ptr raised;
            try {
                task.Run();
            } catch (...) {
                raised = std::current_exception();
            }
            lock.lock();
            --running_;
            if (raised && !failure_) failure_ = raised;
            if (failure_ || (waiting_.empty() && running_ == 0)) changed_.notify_all();
        }
        current = outer;
    }

    std::exception_ptr Failure() const { return failure_; }

    static thread_local TRun* current;

private:
    static bool Cheaper(const TTask& a, const TTask& b) { return a.Cost < b.Cost; }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TTask> waiting_;
    int running_ = 0;
    std::exception_ptr failure_;
};

thread_local TRun* TRun::current = nullptr;

}  // namespace

void RunTasks(std::vector<TTask>& Tasks) {
    std::uint64_t total = 0;
    for (const TTask& t : Tasks) total += t.Cost;
    // A helper for every share of the work worth a thread; tasks added later are counted in the cost
    // of the tasks that add them.
    const int wanted =
        total >= MinParallelCost ? static_cast<int>(std::min<std::uint64_t>(total / (MinParallelCost / 4), 64)) : 0;
    TRun run(Tasks);
    const int helpers = wanted > 0 ? ReserveHelpers(wanted) : 0;
    struct TRelease {
        int Count;
        ~TRelease() { helpersRunning -= Count; }
    } release{helpers};
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(helpers));
        for (int k = 0; k < helpers; ++k) threads.emplace_back([&run] { run.Work(); });
    } catch (...) {
        // Fewer helpers than hoped for: the ones started and this thread do the work.
    }
    run.Work();
    for (std::thread& t : threads) t.join();
    if (run.Failure()) std::rethrow_exception(run.Failure());
}

void AddTask(TTask Task) {
    if (TRun::current != nullptr) TRun::current->Add(std::move(Task));
    else Task.Run();
}

}  // namespace txdv::imaging
