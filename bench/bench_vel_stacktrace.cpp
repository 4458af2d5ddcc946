// The stack tracer per frame, warm (caches filled) and cold (function analyses and module
// information dropped), against glibc's backtrace() and libunwind on the same stack; and a
// 200,000-slot stack of garbage.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <functional>
#include <random>

#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/debuginfo/stacktrace.h"

namespace {

using namespace txdv::vel;

constexpr int kDepth = 24;

// A chain of kDepth distinct functions (a recursion would be shown once), then the work at its end.
template <int N>
__attribute__((noinline)) int Level(const std::function<int()>& leaf) {
    int r;
    if constexpr (N == 0)
        r = leaf();
    else
        r = Level<N - 1>(leaf);
    asm volatile("" ::: "memory");
    return r + 1;
}

int Descend(int, const std::function<int()>& leaf) { return Level<kDepth>(leaf); }

int TraceFrames() {
    TTraceOutput out;
    TraceStack(TTraceInput{}, out);
    return static_cast<int>(out.Trace.size());
}

void PerFrame(benchmark::State& state, int frames) {
    state.counters["frames"] = frames;
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TraceWarm(benchmark::State& state) {
    int frames = 0;
    Descend(kDepth, [&] { return frames = TraceFrames(); });
    for (auto _ : state) Descend(kDepth, [&] { return frames = TraceFrames(); });
    PerFrame(state, frames);
}
BENCHMARK(BM_TraceWarm)->Unit(benchmark::kMicrosecond);

// Function analyses and the module list made afresh; the modules' debug information stays.
void BM_TraceColdAnalyses(benchmark::State& state) {
    int frames = 0;
    Descend(kDepth, [&] { return frames = TraceFrames(); });
    for (auto _ : state) {
        ClearStackTraceCaches();
        Descend(kDepth, [&] { return frames = TraceFrames(); });
    }
    PerFrame(state, frames);
}
BENCHMARK(BM_TraceColdAnalyses)->Unit(benchmark::kMicrosecond);

// Everything made afresh, the debug information of every module on the stack included.
void BM_TraceColdEverything(benchmark::State& state) {
    int frames = 0;
    for (auto _ : state) {
        ClearStackTraceCaches();
        ClearMapFileCache();
        Descend(kDepth, [&] { return frames = TraceFrames(); });
    }
    PerFrame(state, frames);
}
BENCHMARK(BM_TraceColdEverything)->Unit(benchmark::kMillisecond);

void BM_Backtrace(benchmark::State& state) {
    int frames = 0;
    void* buffer[256];
    for (auto _ : state) Descend(kDepth, [&] { return frames = backtrace(buffer, 256); });
    PerFrame(state, frames);
}
BENCHMARK(BM_Backtrace)->Unit(benchmark::kMicrosecond);

void BM_Libunwind(benchmark::State& state) {
    int frames = 0;
    void* buffer[256];
    for (auto _ : state) Descend(kDepth, [&] { return frames = unw_backtrace(buffer, 256); });
    PerFrame(state, frames);
}
BENCHMARK(BM_Libunwind)->Unit(benchmark::kMicrosecond);

// 200,000 slots of random values, a quarter pointing into code: the time budget bounds it.
void BM_GarbageStack200k(benchmark::State& state) {
    std::mt19937_64 rng(5);
    const auto code = reinterpret_cast<std::uintptr_t>(&Level<0>);
    std::vector<std::uintptr_t> stack(200000);
    for (auto& v : stack) v = rng() % 4 == 0 ? code + rng() % 0x40000 : rng();
    TTraceInput in;
    in.StackBottom = reinterpret_cast<std::uintptr_t>(stack.data());
    in.StackTop = reinterpret_cast<std::uintptr_t>(stack.data() + stack.size());
    in.CurrentAddress = code + 3;
    bool cut = false;
    for (auto _ : state) {
        TTraceOutput out;
        TraceStack(in, out);
        cut = cut || out.BudgetExceeded;
    }
    state.counters["budget_cut"] = cut ? 1 : 0;
}
BENCHMARK(BM_GarbageStack200k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
