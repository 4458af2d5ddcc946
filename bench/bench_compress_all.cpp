// Compress all on a dictionary of 64 textures of 256x256 with full mipmap chains: one texture
// after another on one thread, against all cores.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/window/editor_state.h"

namespace {

using namespace txdv::editor;

constexpr int TextureCount = 64;
constexpr int Side = 256;

// Gradients under a little noise: blocks that make the cluster fit work as on real pictures.
void FillPicture(Bitmap& b, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            std::uint8_t* p = b.ScanLine(y) + 4 * x;
            const auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(x + static_cast<int>(seed % 40) + noise(rng));
            p[1] = clamp(y + noise(rng));
            p[2] = clamp((x ^ y) / 2 + 60 + noise(rng));
            p[3] = clamp(255 - y / 2 + noise(rng));
        }
}

void MakeDictionary(EditorState& state) {
    state.Images.FreeAll();
    for (int i = 0; i < TextureCount; ++i) {
        auto t = std::make_unique<Ttxdimagepack>();
        t->Name = "tex" + std::to_string(i);
        t->HasAlpha = static_cast<std::uint8_t>(i % 2);
        t->Picture.Reset(Side, Side, PixelFormat::Bit32);
        FillPicture(t->Picture, static_cast<std::uint32_t>(i));
        t->MipmapCount = static_cast<std::uint8_t>(MipmapCountForSize(*t));
        state.Images[i] = std::move(t);
    }
    state.ImageCount = TextureCount;
}

// libsquish runs each image on an OpenMP team of its own; for the one-thread figure it gets one
// thread too.
void SetLibraryThreads(int threads) {
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads != nullptr) setThreads(threads);
}

// range(0): textures worked on at once (0: one per core); range(1): libsquish's own threads for a
// texture worked on by the calling thread (0: libsquish's default).
void BM_CompressAll(benchmark::State& bench) {
    const auto threads = static_cast<unsigned>(bench.range(0));
    const auto libraryThreads = static_cast<int>(bench.range(1));
    SetLibraryThreads(libraryThreads != 0 ? libraryThreads : static_cast<int>(std::thread::hardware_concurrency()));
    ConsoleUiPort ui;
    EditorState state;
    for (auto _ : bench) {
        bench.PauseTiming();
        MakeDictionary(state);
        bench.ResumeTiming();
        Compressallimages1Click(state, ui, threads);
        benchmark::DoNotOptimize(state.Images[TextureCount - 1]->Levels[0].data());
    }
    SetLibraryThreads(static_cast<int>(std::thread::hardware_concurrency()));
    bench.counters["textures_per_s"] =
        benchmark::Counter(static_cast<double>(TextureCount) * static_cast<double>(bench.iterations()),
                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CompressAll)
    ->ArgNames({"threads", "squish_threads"})
    ->Args({1, 1})   // everything on one thread
    ->Args({1, 0})   // textures one after another, libsquish spreading each image itself
    ->Args({0, 0})   // textures side by side on every core
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
