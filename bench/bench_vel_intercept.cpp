// The crash reporter's interception: what the thread-creation hook adds to making and joining a
// thread, and how long installing and removing the hooks takes (the patches of the runtime's
// entries and signal actions; the import slots of every loaded module).
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/thread_hooks.h"
#include "crashreport/foundation/process/thread_info.h"

namespace {

using namespace txdv::vel;

void* Nothing(void*) { return nullptr; }

void CreateAndJoin(benchmark::State& state) {
    for (auto _ : state) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, &Nothing, nullptr) != 0) state.SkipWithError("pthread_create failed");
        ::pthread_join(thread, nullptr);
    }
}

void BM_ThreadCreateUnhooked(benchmark::State& state) {
    CreateAndJoin(state);
    state.SetLabel("pthread_create + join, no hooks");
}
BENCHMARK(BM_ThreadCreateUnhooked)->Unit(benchmark::kMicrosecond);

void BM_ThreadCreateHooked(benchmark::State& state) {
    AcquireThreadNameMap();
    InstallThreadCreationHooks();
    CreateAndJoin(state);
    RemoveThreadCreationHooks();
    ReleaseThreadNameMap();
    state.SetLabel("pthread_create + join through the hook: list entry, alternate stack");
}
BENCHMARK(BM_ThreadCreateHooked)->Unit(benchmark::kMicrosecond);

void BM_InstallRemoveInterceptors(benchmark::State& state) {
    SetHookReportProc(nullptr);
    for (auto _ : state) {
        InstallInterceptors();
        RemoveInterceptors();
    }
    SetHookReportProc(&PipelineHookReport);
    state.SetLabel("three entry patches, terminate handler, five signal actions");
}
BENCHMARK(BM_InstallRemoveInterceptors)->Unit(benchmark::kMicrosecond);

void BM_InstallRemoveThreadHooks(benchmark::State& state) {
    for (auto _ : state) {
        InstallThreadCreationHooks();
        RemoveThreadCreationHooks();
    }
    state.SetLabel("pthread_create and pthread_setname_np slots of every loaded module");
}
BENCHMARK(BM_InstallRemoveThreadHooks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
