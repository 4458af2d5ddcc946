// The catching pipeline: the round trip of one request through the handler thread on an idle
// process, and how long after the set time-out the freeze watch reports a blocked main thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/catching/freeze.h"

namespace txdv::vel {
namespace {

using Clock = std::chrono::steady_clock;

// The first exception event handles the exception, so the round trip is the pipeline alone.
void HandleAtOnce(TWindowHandle, std::uint8_t, std::uint8_t, bool& handled, IVEException*) { handled = true; }

void BM_RequestRoundTrip(benchmark::State& state) {
    ExceptionSeam() = {};
    ExceptionSeam().FireExceptEvent = &HandleAtOnce;
    StartHandlerThread();
    for (auto _ : state)
        ReportException(ekException, nullptr, 0x1000, nullptr, 0, nullptr, srcExceptBox, nullptr, 0, 0, true);
    StopHandlerThread();
    ExceptionSeam() = {};
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond);

// The main thread as the watch sees it: it answers pings unless blocked.
std::atomic<bool> blocked{false};
std::mutex reportLock;
std::condition_variable reported;
bool freezeSeen = false;

void FreezeSeen(TWindowHandle, std::uint8_t, std::uint8_t, bool& handled, IVEException* exception) {
    handled = true;
    if (exception->ExceptKind() != ekFreeze) return;
    std::lock_guard lock(reportLock);
    freezeSeen = true;
    reported.notify_all();
}

void BM_FreezeDetectionLatency(benchmark::State& state) {
    const std::int64_t timeoutSeconds = state.range(0);
    ExceptionSeam() = {};
    ExceptionSeam().FireExceptEvent = &FreezeSeen;
    FreezeHooks() = {};
    FreezeHooks().PostPing = [] {
        if (!blocked) AnswerFreezePing();
    };
    StartHandlerThread();
    StartFreezeWatch(timeoutSeconds);
    double overMs = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutSeconds * 300));  // answered cycles
        std::unique_lock lock(reportLock);
        freezeSeen = false;
        const auto start = Clock::now();
        blocked = true;
        reported.wait(lock, [] { return freezeSeen; });
        const auto took = Clock::now() - start;
        blocked = false;
        lock.unlock();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        overMs += std::chrono::duration<double, std::milli>(took).count() - timeoutSeconds * 1000.0;
    }
    state.counters["ms_over_timeout"] = overMs / static_cast<double>(state.iterations());
    StopFreezeWatch();
    StopHandlerThread();
    FreezeHooks() = {};
    ExceptionSeam() = {};
}
BENCHMARK(BM_FreezeDetectionLatency)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace txdv::vel

BENCHMARK_MAIN();
