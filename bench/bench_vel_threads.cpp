// The crash reporter's thread and object services: taking a thread's registers with 50 threads
// parked, the thread-list snapshot, the C++ object check and the text-variable expansion.
#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/threads.h"
#include "parked_threads.h"

namespace {

using namespace txdv::vel;

// Made on the first call and kept for the whole run, so every benchmark below shares the same 50
// parked threads.
testing::ParkedThreads& Parked() {
    static testing::ParkedThreads parked(50);
    return parked;
}

void BM_CaptureThreadContext(benchmark::State& state) {
    auto& parked = Parked();
    std::vector<TThreadHandle> handles;
    // The handles are opened outside the timed loop, so an iteration times only
    // CaptureThreadContext.
    for (int i = 0; i < parked.Count(); ++i) handles.push_back(OpenThreadHandle(parked.Tid(i)));
    std::size_t next = 0;
    TCpuContext ctx;
    for (auto _ : state) {
        if (!CaptureThreadContext(handles[next], ctx)) state.SkipWithError("not accessible");
        // Reading one register keeps the capture from being optimised away.
        benchmark::DoNotOptimize(ctx.Gregs[0]);
        // Round robin: iteration k captures thread k mod 50.
        next = (next + 1) % handles.size();
    }
    state.SetLabel("one of 50 parked threads per iteration");
}
BENCHMARK(BM_CaptureThreadContext)->Unit(benchmark::kMicrosecond);

void BM_CaptureAllFiftyThreads(benchmark::State& state) {
    auto& parked = Parked();
    TCpuContext ctx;
    for (auto _ : state) {
        // Each iteration takes a fresh snapshot and opens a handle per thread, so their costs are
        // timed too. The benchmark's own thread is left out.
        for (std::uint32_t tid : SnapshotThreads())
            if (tid != CurrentThreadId()) benchmark::DoNotOptimize(CaptureThreadContext(OpenThreadHandle(tid), ctx));
    }
    // Counted as the parked count per iteration, whatever the snapshot returned.
    state.SetItemsProcessed(state.iterations() * parked.Count());
}
BENCHMARK(BM_CaptureAllFiftyThreads)->Unit(benchmark::kMillisecond);

void BM_SnapshotThreads(benchmark::State& state) {
    // Called only so the parked threads exist before timing starts.
    Parked();
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotThreads());
    state.SetLabel("51 threads");
}
BENCHMARK(BM_SnapshotThreads)->Unit(benchmark::kMicrosecond);

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};
struct MyError : VelException {
    MyError() : VelException("benchmark") {}
};

void BM_IsLiveObject(benchmark::State& state) {
    Derived object;
    const void* p = &object;
    for (auto _ : state) {
        // Making p opaque on every pass keeps the check from being hoisted out of the loop.
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(IsLiveObject(p));
    }
}
BENCHMARK(BM_IsLiveObject);

void BM_IsObjectOfClassException(benchmark::State& state) {
    MyError object;
    const void* p = &object;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(IsObjectOfClass(p, "Exception"));
    }
}
BENCHMARK(BM_IsObjectOfClassException);

void BM_IsLiveObjectRandomPointer(benchmark::State& state) {
    std::mt19937_64 rng(1);
    std::vector<std::uintptr_t> words(4096);
    // Each iteration passes a pointer to a slot, so the check reads a word holding a random value.
    for (auto& w : words) w = rng();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsLiveObject(&words[i]));
        i = (i + 1) % words.size();
    }
    state.SetLabel("heap words holding random values");
}
BENCHMARK(BM_IsLiveObjectRandomPointer);

WideString TenKilobyteText() {
    const char* pieces[] = {"Exception in %appname% ", "(%appversion%) ", "on %computerName%", "%LF%",
                            "at %datetime% ", "message: %exceptMsg%", "%LF%", "plain text of the report, ",
                            "more words ", "%os% "};
    std::string text;
    std::mt19937 rng(5);
    while (text.size() < 10 * 1024) text += pieces[rng() % 10];
    return Utf8ToWide(text);
}

void BM_ExpandTextVars(benchmark::State& state) {
    const WideString source = TenKilobyteText();
    for (auto _ : state) {
        // The copy happens inside the loop, so each pass expands the unexpanded source and the
        // copy's cost is timed too.
        WideString text = source;
        ExpandTextVars(0, text, u"EAccessViolation", u"details", u"the bug report", u"Access violation");
        benchmark::DoNotOptimize(text.data());
    }
    // Counted as the source's UTF-16 units times 2 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size() * 2));
    state.SetLabel("10 KB text, 17 variables");
}
BENCHMARK(BM_ExpandTextVars)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
