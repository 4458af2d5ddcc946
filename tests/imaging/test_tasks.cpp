// Tasks spread over the cores: every task runs once, also those added by tasks, and the first
// failure comes back to the caller after the running tasks have ended.
#include "imaging/imaging_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace txdv::imaging {
namespace {

TEST(Tasks, EveryTaskRunsOnceAlsoThoseTheTasksAdd) {
    constexpr int kTasks = 40, kAdded = 5;
    std::vector<std::atomic<int>> runs(kTasks * (kAdded + 1));
    std::vector<TTask> tasks;
    for (int i = 0; i < kTasks; ++i)
        tasks.push_back({MinParallelCost, [&runs, i] {
                             ++runs[static_cast<std::size_t>(i)];
                             for (int k = 1; k <= kAdded; ++k)
                                 AddTask({1, [&runs, i, k] { ++runs[static_cast<std::size_t>(kTasks * k + i)]; }});
                         }});
    RunTasks(tasks);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;

    // Outside a run a task added runs at once; a run too small for helpers runs on this thread.
    int alone = 0;
    AddTask({1, [&alone] { ++alone; }});
    EXPECT_EQ(alone, 1);
    const auto caller = std::this_thread::get_id();
    std::vector<TTask> small = {{1, [&] { EXPECT_EQ(std::this_thread::get_id(), caller); }},
                                {1, [&] { EXPECT_EQ(std::this_thread::get_id(), caller); }}};
    RunTasks(small);
}

TEST(Tasks, TheFirstFailureIsRaisedAfterTheRunningTasksEnd) {
    std::atomic<int> finished{0}, started{0};
    std::vector<TTask> tasks;
    // The other tasks last long enough that the thread of task 0 would have to stand still for
    // well over a second before they had all started.
    for (int i = 0; i < 64; ++i)
        tasks.push_back({i == 0 ? 2 * MinParallelCost : MinParallelCost, [&, i] {
                             ++started;
                             if (i == 0) throw std::runtime_error("task 0");
                             std::this_thread::sleep_for(std::chrono::milliseconds(200));
                             ++finished;
                         }});
    try {
        RunTasks(tasks);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 0");
    }
    // Every task that started has ended; task 0, the costliest, starts first, and the tasks not
    // yet started when it fails are dropped.
    EXPECT_EQ(finished.load(), started.load() - 1);
    EXPECT_LT(started.load(), 64);
}

}  // namespace
}  // namespace txdv::imaging
