// Mipmap chain of a 2048 x 2048 A8R8G8B8 texture with the default (linear) filter, and one level
// on its own for comparison. Throughput counts the pixels of the full-size image.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/imaging.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"

using namespace txdv::imaging;

namespace {

constexpr int32_t Side = 2048;

int32_t filterOption = fkLinear;

struct Picture {
    TImageData Img{};
    Picture() {
        CreateImage(Side, Side, ifA8R8G8B8, Img);
        auto* p = static_cast<uint8_t*>(Img.Bits);
        uint32_t seed = 12345;
        for (int32_t i = 0; i < Img.Size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            p[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    ~Picture() { ReleaseImage(Img); }
};

void SetFilter(int32_t kernel) {
    filterOption = kernel;
    AddOption(ImagingMipMapFilter, &filterOption);
}

void MegapixelRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * Side * Side / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_BuildMipLevels(benchmark::State& state) {
    SetFilter(static_cast<int32_t>(state.range(0)));
    Picture picture;
    TDynImageDataArray mips;
    for (auto _ : state) {
        BuildMipLevels(picture.Img, 0, mips);
        benchmark::DoNotOptimize(mips.data());
    }
    ReleaseImageArray(mips);
    MegapixelRate(state);
}
// 1 is the default linear kernel; 0 (nearest) and 9 (Catmull-Rom) for comparison.
BENCHMARK(BM_BuildMipLevels)->Arg(1)->Arg(0)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_HalveOnce(benchmark::State& state) {
    SetFilter(fkLinear);
    Picture picture;
    TImageData half{};
    for (auto _ : state) {
        ScaleImageInto(picture.Img, Side / 2, Side / 2, half);
        benchmark::DoNotOptimize(half.Bits);
    }
    ReleaseImage(half);
    MegapixelRate(state);
}
BENCHMARK(BM_HalveOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
