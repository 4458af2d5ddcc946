// The crash reporter's screenshot path: a 1920x1080 desktop picture to a 256-colour PNG and to
// the grey PNG, and scaled down for the screenshot preview. One thread, Release build.
#include <benchmark/benchmark.h>

#include "crashreport/delivery/bitmap_samples.h"
#include "crashreport/delivery/pictures/nv_bitmap.h"

using namespace txdv::vel;

namespace {

const NVBitmapPtr& DesktopPicture() {
    static const NVBitmapPtr picture = samples::Desktop(1920, 1080, 7);
    return picture;
}

// Each run works on a fresh copy: the grey PNG turns its bitmap grey.
NVBitmapPtr Copy(const INVBitmap& b) {
    NVBitmapPtr c = CreateNVBitmap(b.Width(), b.Height());
    std::copy(b.Pixels(), b.Pixels() + static_cast<std::size_t>(b.Width()) * b.Height() * 4, c->Pixels());
    return c;
}

// Argument: the PNG format, 0 (256 colours) or 1 (grey).
void BM_ToPngBytes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        NVBitmapPtr b = Copy(*DesktopPicture());
        state.ResumeTiming();
        const auto png = b->ToPngBytes(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(png.data());
        state.counters["bytes"] = static_cast<double>(png.size());
    }
}
BENCHMARK(BM_ToPngBytes)->Arg(PngColour)->Arg(PngGrey)->Unit(benchmark::kMillisecond);

void BM_Resized(benchmark::State& state) {
    const NVBitmapPtr& b = DesktopPicture();
    for (auto _ : state) {
        NVBitmapPtr small = b->Resized(800, 450);
        benchmark::DoNotOptimize(small->Pixels());
    }
}
BENCHMARK(BM_Resized)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
