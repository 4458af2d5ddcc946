// A whole bug report (header, eleven thread sections, registers, stack dump and disassembly) of a
// process with ten parked threads, warm (the debug information and function analyses of earlier
// reports kept) and cold (both made afresh, as for the first report of a process).
#include <benchmark/benchmark.h>

#include "crashreport/capture/report/exception.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "parked_threads.h"

namespace {

using namespace txdv::vel;

struct Report {
    std::size_t Length = 0;
    int Threads = 0;
};

// The report of a fault in the first parked thread, made by this thread.
Report MakeReport(testing::ParkedThreads& parked) {
    TCpuContext context;
    CaptureThreadContext(OpenThreadHandle(parked.Tid(0)), context);
    TExceptionParams params;
    params.ThreadId = parked.Tid(0);
    params.Address = context.Rip();
    params.Context = &context;
    auto e = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(MakeIntf<TIVESettings>(0, false)), params);
    e->SetCreateBugReport(true);
    Report r;
    r.Length = e->CompleteReportText().size();
    while (e->ThreadIdAt(r.Threads) != 0) ++r.Threads;
    return r;
}

void Count(benchmark::State& state, const Report& r) {
    state.counters["chars"] = static_cast<double>(r.Length);
    state.counters["threads"] = r.Threads;
}

void BM_FullReportWarm(benchmark::State& state) {
    InstallDebugInfoHooks();
    testing::ParkedThreads parked(10);
    Report r = MakeReport(parked);
    for (auto _ : state) r = MakeReport(parked);
    Count(state, r);
}
BENCHMARK(BM_FullReportWarm)->Unit(benchmark::kMillisecond);

void BM_FullReportCold(benchmark::State& state) {
    InstallDebugInfoHooks();
    testing::ParkedThreads parked(10);
    Report r;
    for (auto _ : state) {
        ClearStackTraceCaches();
        ClearMapFileCache();
        r = MakeReport(parked);
    }
    Count(state, r);
}
BENCHMARK(BM_FullReportCold)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
