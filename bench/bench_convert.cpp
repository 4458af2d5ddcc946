// ChangeImageFormat between A8R8G8B8 and the plain formats on a 2048 x 2048 image, in megapixels per
// second, beside a plain memcpy of the A8R8G8B8 pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

namespace {

using namespace txdv::imaging;

constexpr int32_t Side = 2048;
constexpr int64_t Pixels = int64_t{Side} * Side;
constexpr int64_t Runs = 20;

// A photo-like A8R8G8B8 picture: smooth gradients with a little noise, so colour reduction meets
// many colours but not every one.
const std::vector<uint8_t>& SourcePixels() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(static_cast<size_t>(Pixels) * 4);
        std::mt19937 rng(1);
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x) {
                uint8_t* px = &p[(static_cast<size_t>(y) * Side + x) * 4];
                const auto noise = static_cast<int>(rng() & 7);
                px[0] = static_cast<uint8_t>((x / 8 + noise) & 0xFF);
                px[1] = static_cast<uint8_t>((y / 8 + noise) & 0xFF);
                px[2] = static_cast<uint8_t>(((x + y) / 16) & 0xFF);
                px[3] = static_cast<uint8_t>(255 - ((x / 64) & 0x7F));
            }
        return p;
    }();
    return pixels;
}

void MakeImage(TImageData& Image, TImageFormat Format) {
    ReleaseImage(Image);
    CreateImage(Side, Side, ifA8R8G8B8, Image);
    std::memcpy(Image.Bits, SourcePixels().data(), SourcePixels().size());
    if (Format != ifA8R8G8B8) ChangeImageFormat(Image, Format);
}

void SetRate(benchmark::State& State) {
    State.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(Pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    State.SetBytesProcessed(State.iterations() * Pixels * 4);
}

void BM_Memcpy(benchmark::State& State) {
    const std::vector<uint8_t>& src = SourcePixels();
    std::vector<uint8_t> dst(src.size(), 1);
    for (auto _ : State) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Converts From to To; the fresh source image is made outside the timing. A fixed number of runs,
// since a conversion that only relabels the image would otherwise repeat the set-up without end.
void Convert(benchmark::State& State, TImageFormat From, TImageFormat To) {
    TImageData image{};
    for (auto _ : State) {
        State.PauseTiming();
        MakeImage(image, From);
        State.ResumeTiming();
        ChangeImageFormat(image, To);
        benchmark::DoNotOptimize(image.Bits);
    }
    ReleaseImage(image);
    SetRate(State);
}

void RegisterAll() {
    for (const TFormatDescriptor& row : FormatRows()) {
        if (row.IsBlockFormat || row.Code == ifA8R8G8B8) continue;
        const std::string name = row.Name;
        benchmark::RegisterBenchmark(("A8R8G8B8_to_" + name).c_str(), Convert, ifA8R8G8B8, row.Code)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(Runs)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "_to_A8R8G8B8").c_str(), Convert, row.Code, ifA8R8G8B8)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(Runs)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
