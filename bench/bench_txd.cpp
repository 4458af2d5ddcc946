// Opening and saving a large dictionary against the bare work it cannot avoid: reading the file
// and decoding every level 0 (open), writing the same number of bytes (save).
#include <benchmark/benchmark.h>

#include <squish.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "editor/core/editor_state.h"
#include "editor/core/txd_format.h"
#include "editor/core/txd_reader.h"
#include "editor/core/txd_writer.h"
#include "editor/core/ui_port.h"
#include "platform/temp_folder.h"

namespace {

using namespace txdv::editor;

constexpr int kTextures = 512;
constexpr int kSide = 256;

class SilentUi : public UiPort {
public:
    MsgAnswer MessageBox(const std::string& text, MsgButtons) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        return MsgAnswer::No;
    }
    bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
    std::optional<std::filesystem::path> OpenFileDialog(const std::string&, const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> SaveFileDialog(const std::string&, const std::filesystem::path&) override {
        return std::nullopt;
    }
    void ProgressShow(const std::string&, int) override {}
    void ProgressLabel(const std::string&) override {}
    void ProgressPosition(int) override {}
    void ProgressHide() override {}
    void ProcessEvents() override {}
};

// 512 DXT1 textures of 256x256 with full mip chains (256 down to 1), written once.
const std::filesystem::path& SampleFile() {
    static const std::filesystem::path file = [] {
        std::mt19937 rng(7);
        // Real block data: one compressed picture, shared by all textures.
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSide) * kSide * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 31 + (i >> 10) * 7) ^ rng());
        std::vector<std::vector<std::uint8_t>> levels;
        for (int side = kSide; side >= 1; side /= 2) {
            std::vector<std::uint8_t> level(static_cast<std::size_t>(squish::GetStorageRequirements(side, side, squish::kDxt1)));
            squish::CompressImage(rgba.data(), side, side, level.data(), squish::kDxt1 | squish::kColourRangeFit);
            levels.push_back(std::move(level));
        }
        EditorState state;
        state.RwVersion = RwVersionGTAVC;
        for (int i = 0; i < kTextures; ++i) {
            auto t = std::make_unique<Ttxdimagepack>();
            t->Name = "tex" + std::to_string(i);
            t->DxtKind = Dxt1;
            t->MipmapCount = static_cast<std::uint8_t>(levels.size());
            for (std::size_t l = 0; l < levels.size(); ++l) t->Levels[static_cast<int>(l)] = levels[l];
            t->Picture.Reset(kSide, kSide, PixelFormat::Bit32);
            state.Images[i] = std::move(t);
        }
        state.ImageCount = kTextures;
        const std::filesystem::path path = txdv::platform::GetTempFolder() + "bench.txd";
        WriteFileAtomically(path, BuildTxd(state).Data());
        return path;
    }();
    return file;
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// Baseline of an open: the file read whole, every level 0 decoded into a picture of its own.
void BM_ReadFileAndDecodeLevel0(benchmark::State& st) {
    const auto& file = SampleFile();
    for (auto _ : st) {
        const auto data = ReadWhole(file);
        std::vector<std::vector<std::uint8_t>> pictures(kTextures);
        std::size_t at = txdv::editor::DictionaryHeaderSize;
        for (int i = 0; i < kTextures; ++i) {
            const std::uint32_t structSize = GetU32(data, at + tex::StructSize);
            const std::uint8_t* level0 = data.data() + at + tex::DataSize + 4;
            pictures[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(kSide) * kSide * 4);
            squish::DecompressImage(pictures[static_cast<std::size_t>(i)].data(), kSide, kSide, level0, squish::kDxt1);
            at += tex::Platform + structSize;
        }
        benchmark::DoNotOptimize(pictures.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void BM_OpenTxd(benchmark::State& st) {
    const auto& file = SampleFile();
    SilentUi ui;
    for (auto _ : st) {
        EditorState state;
        if (!OpenTxd(state, ui, file) || state.ImageCount != kTextures) st.SkipWithError("open failed");
        benchmark::DoNotOptimize(state.Images[0]->Picture.Data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// Baseline of a save: the same number of bytes written to a file.
void BM_WriteSameBytes(benchmark::State& st) {
    const auto bytes = ReadWhole(SampleFile());
    const std::filesystem::path out = txdv::platform::GetTempFolder() + "plain.bin";
    for (auto _ : st) {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_SaveTxd(benchmark::State& st) {
    SilentUi ui;
    EditorState state;
    OpenTxd(state, ui, SampleFile());
    const std::filesystem::path out = txdv::platform::GetTempFolder() + "saved.txd";
    for (auto _ : st) SaveTxd(state, ui, out);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(out)));
}

BENCHMARK(BM_ReadFileAndDecodeLevel0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTxd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTxd)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
