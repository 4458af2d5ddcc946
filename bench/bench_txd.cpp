// Opening and saving large dictionaries against the bare work they cannot avoid: reading the file
// and decoding every level 0 with libsquish's DecompressImage, one texture after another (open),
// writing the same number of bytes (save). Two dictionaries: 512 DXT1 textures of 256x256 and 64
// DXT5 textures of 1024x1024, each with its full chain of levels.
//
// The figures that count are taken on one core:
//     taskset -c 2 env OMP_NUM_THREADS=1 build/release/bench/bench_txd
// The PeakMemory rows do the work in a fresh process and give the memory it grew by (peak_MiB)
// against the file and the decoded pixels together (file_pixels_MiB).
#include <benchmark/benchmark.h>

#include <squish.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/window/ui_port.h"
#include "platform/temp_folder.h"

namespace {

using namespace txdv::editor;

// Lets OpenTxd and SaveTxd run without anyone at the screen: messages go to stderr and are
// answered No, input and file dialogs return false or no path, and every progress or event call
// does nothing.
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

struct Sample {
    const char* name;
    int textures;
    int side;
    int kind;  // 1 or 5
};
// A benchmark argument of 0 or 1 picks one of these two samples.
constexpr Sample Samples[] = {{"dxt1_512x256", 512, 256, 1}, {"dxt5_64x1024", 64, 1024, 5}};

// Kind 5 selects DXT5; any other kind selects DXT1.
int Flags(const Sample& s) { return s.kind == 5 ? squish::kDxt5 : squish::kDxt1; }

// The sample's dictionary with full mip chains, written once.
const std::filesystem::path& SampleFile(int index) {
    // One cached path per sample, empty until that sample's file is written; the file stays in the
    // temp folder and later calls reuse it.
    static std::filesystem::path files[std::size(Samples)];
    std::filesystem::path& file = files[index];
    if (!file.empty()) return file;
    const Sample& s = Samples[index];
    std::mt19937 rng(7);
    // Real block data: one compressed picture, shared by all textures.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(s.side) * static_cast<std::size_t>(s.side) * 4);
    // An index pattern XORed with random bytes, so the compressed blocks are not all alike.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 31 + (i >> 10) * 7) ^ rng());
    std::vector<std::vector<std::uint8_t>> levels;
    // Levels halve down to 1 x 1: nine levels for a side of 256, eleven for 1024.
    for (int side = s.side; side >= 1; side /= 2) {
        // squish rounds up to whole 4x4 blocks, so even the 1 x 1 level takes one block (8 bytes
        // for DXT1, 16 for DXT5).
        std::vector<std::uint8_t> level(static_cast<std::size_t>(squish::GetStorageRequirements(side, side, Flags(s))));
        // Every level is compressed from the start of the same buffer, its first side x side
        // pixels; kColourRangeFit picks squish's fast colour fit.
        squish::CompressImage(rgba.data(), side, side, level.data(), Flags(s) | squish::kColourRangeFit);
        levels.push_back(std::move(level));
    }
    {
        // The state lives only in this block, so it and its textures are freed before any
        // benchmark runs.
        EditorState state;
        state.RwVersion = RwVersionGTAVC;
        for (int i = 0; i < s.textures; ++i) {
            auto t = std::make_unique<Ttxdimagepack>();
            t->Name = "tex" + std::to_string(i);
            t->HasAlpha = s.kind == 5 ? 1 : 0;
            t->DxtKind = static_cast<std::uint8_t>(s.kind);
            // 9 or 11 levels, which fit in the byte field.
            t->MipmapCount = static_cast<std::uint8_t>(levels.size());
            for (std::size_t l = 0; l < levels.size(); ++l) t->Levels[static_cast<int>(l)] = levels[l];
            t->Picture.Reset(s.side, s.side, PixelFormat::Bit32);
            state.Images[i] = std::move(t);
        }
        state.ImageCount = s.textures;
        file = txdv::platform::GetTempFolder() + std::string("bench_") + s.name + ".txd";
        // BuildTxd serialises the whole dictionary and the result is written in one step.
        WriteFileAtomically(file, BuildTxd(state).Data());
    }
    return file;
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(0, std::ios::end);
    // The size comes from seeking to the end; the whole file is then read in one call.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

// Baseline of an open: the file read whole, every level 0 decoded into a picture of its own.
void ReadFileAndDecodeLevel0(const Sample& s, const std::filesystem::path& file) {
    const auto data = ReadWhole(file);
    std::vector<std::vector<std::uint8_t>> pictures(static_cast<std::size_t>(s.textures));
    // Walks the texture records back to back from just past the dictionary header, which holds
    // only for files where every texture has the same layout, as SampleFile writes them.
    std::size_t at = DictionaryHeaderSize;
    for (auto& picture : pictures) {
        const std::uint32_t structSize = GetU32(data, at + tex::StructSize);
        // Level 0's blocks start 4 bytes past the DataSize offset of the record.
        const std::uint8_t* level0 = data.data() + at + tex::DataSize + 4;
        picture.resize(static_cast<std::size_t>(s.side) * static_cast<std::size_t>(s.side) * 4);
        // Each picture keeps its own buffer until the function returns, so the peak memory of the
        // baseline holds all decoded pixels at once, as an open does.
        squish::DecompressImage(picture.data(), s.side, s.side, level0, Flags(s));
        // The next record starts structSize bytes past the Platform offset of this one.
        at += tex::Platform + structSize;
    }
    benchmark::DoNotOptimize(pictures.data());
}

void Open(const Sample& s, const std::filesystem::path& file, benchmark::State* st) {
    SilentUi ui;
    EditorState state;
    // A failed open or a wrong texture count is reported only when a benchmark state is given; the
    // peak-growth child passes nullptr.
    if ((!OpenTxd(state, ui, file) || state.ImageCount != s.textures) && st != nullptr) st->SkipWithError("open failed");
    // Touching the first picture's data keeps the open from being optimised away.
    benchmark::DoNotOptimize(state.Images[0]->Picture.Data());
}

void BM_ReadFileAndDecodeLevel0(benchmark::State& st) {
    const Sample& s = Samples[st.range(0)];
    const auto& file = SampleFile(static_cast<int>(st.range(0)));
    st.SetLabel(s.name);
    for (auto _ : st) ReadFileAndDecodeLevel0(s, file);
    // Throughput is file bytes per second, the same unit as BM_OpenTxd, so the two rows compare
    // directly.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void BM_OpenTxd(benchmark::State& st) {
    const Sample& s = Samples[st.range(0)];
    const auto& file = SampleFile(static_cast<int>(st.range(0)));
    st.SetLabel(s.name);
    for (auto _ : st) Open(s, file, &st);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// Reads a line such as "VmRSS:   12345 kB"; after the field name and one more character, stol
// skips the spaces and stops at " kB", giving 12345. Returns -1 if the field is missing.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

// Run as "--peak-growth <sample> <0 baseline, 1 OpenTxd> <file>" in a fresh process: prints how
// far its resident memory grew while it did the work, in KiB.
int PeakGrowthMain(int sample, bool open, const char* file) {
    const Sample& s = Samples[sample];
    // VmHWM is the highest resident size the process has reached, so peak minus the size before
    // the work gives how far the work grew it.
    const long before = StatusKiB("VmRSS:");
    if (open)
        Open(s, file, nullptr);
    else
        ReadFileAndDecodeLevel0(s, file);
    // The parent reads this number with fscanf.
    std::printf("%ld\n", StatusKiB("VmHWM:") - before);
    return 0;
}

// Runs this same executable again through /proc/self/exe, so each measurement starts in a fresh
// process untouched by earlier allocations of the benchmark run.
double PeakGrowth(int sample, bool open, const std::filesystem::path& file) {
    char self[4096] = {};
    // The buffer is zeroed and readlink is given one byte less than its size, so the path always
    // ends in a terminator.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    // The program path and the file are wrapped in single quotes for the shell.
    const std::string command = std::string("'") + self + "' --peak-growth " + std::to_string(sample) + " " +
                                (open ? "1" : "0") + " '" + file.string() + "'";
    std::FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    long kib = -1;
    // Anything other than one number from the child yields -1.
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    ::pclose(child);
    // KiB to bytes; a failure comes back as -1024.
    return static_cast<double>(kib) * 1024;
}

void BM_PeakMemory(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    const Sample& s = Samples[index];
    const auto& file = SampleFile(index);
    const bool open = st.range(1) != 0;
    st.SetLabel(std::string(s.name) + (open ? " OpenTxd" : " read+DecompressImage"));
    double grown = 0;
    // Runs once per row, so each row starts exactly one child process.
    for (auto _ : st) grown = PeakGrowth(index, open, file);
    // The decoded level 0 pixels of all textures: 512 x 256 x 256 x 4 is 128 MiB, 64 x 1024 x 1024
    // x 4 is 256 MiB.
    const double pixels = double(s.textures) * s.side * s.side * 4;
    const double fileAndPixels = double(std::filesystem::file_size(file)) + pixels;
    constexpr double MiB = 1024.0 * 1024.0;
    st.counters["peak_MiB"] = grown / MiB;
    st.counters["file_pixels_MiB"] = fileAndPixels / MiB;
    // A ratio of 1 means the process grew by exactly the file plus the decoded pixels.
    st.counters["ratio"] = grown / fileAndPixels;
}

// Baseline of a save: the same number of bytes written to a file.
void BM_WriteSameBytes(benchmark::State& st) {
    // Only the first sample is used, the same one BM_SaveTxd saves.
    const auto bytes = ReadWhole(SampleFile(0));
    const std::filesystem::path out = txdv::platform::GetTempFolder() + "plain.bin";
    for (auto _ : st) {
        // Truncated and rewritten each iteration; the stream is closed at the end of the loop
        // body, so the close is timed too.
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_SaveTxd(benchmark::State& st) {
    SilentUi ui;
    EditorState state;
    // Opened once before timing; each iteration saves the same state over the same path.
    OpenTxd(state, ui, SampleFile(0));
    const std::filesystem::path out = txdv::platform::GetTempFolder() + "saved.txd";
    for (auto _ : st) SaveTxd(state, ui, out);
    // Uses the size of the file as the last save left it.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(out)));
}

BENCHMARK(BM_ReadFileAndDecodeLevel0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTxd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Four rows: each sample, once with the baseline and once with OpenTxd.
BENCHMARK(BM_PeakMemory)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTxd)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Checked before benchmark::Initialize, so a child started by PeakGrowth runs its single
    // measurement and the flag is never seen as an unknown argument.
    if (argc == 5 && std::strcmp(argv[1], "--peak-growth") == 0)
        return PeakGrowthMain(std::atoi(argv[2]), std::strcmp(argv[3], "1") == 0, argv[4]);
    benchmark::Initialize(&argc, argv);
    // Any argument the benchmark library does not know ends the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
