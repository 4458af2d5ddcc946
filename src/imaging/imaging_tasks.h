#pragma once
// Work spread over the cores: independent tasks run side by side.
#include <cstdint>
#include <functional>
#include <vector>

namespace txdv::imaging {

struct TTask {
    // About the multiply-adds it takes, with those of the tasks it adds: the costliest start first.
    std::uint64_t Cost = 0;
    std::function<void()> Run;
};

// Tasks that cost less than this together are not worth a thread: they run on the calling thread.
inline constexpr std::uint64_t MinParallelCost = std::uint64_t{1} << 22;

// Runs every task and returns when all have ended; the calling thread works too, helped by as many
// threads as the cores the process may use leave free (other runs going on at the same time take
// their share first). Tasks must not depend on each other, but a task may add tasks to its run
// (AddTask). When a task raises, the tasks not yet started are dropped and the first exception is
// raised again once every running task has ended.
void RunTasks(std::vector<TTask>& Tasks);

// Adds a task to the run the calling task belongs to; outside a run, runs it at once.
void AddTask(TTask Task);

}  // namespace txdv::imaging
