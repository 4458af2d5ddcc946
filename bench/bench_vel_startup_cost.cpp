// What switching the crash reporter on costs at start-up: the same editor built twice, without
// settings (the reporter stays off) and with a settings stream that switches it on, each running
// its /extract job on a small dictionary as a whole process, from exec to exit. The on/off pair
// runs in turn, so that a drifting machine moves both alike; the "StartUpCost" row gives the
// difference of the medians (the figure that should stay within 20 ms).
//
//     build/release/bench/bench_vel_startup_cost
#include <benchmark/benchmark.h>

#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace txdv::editor;

const char* const kEditorOff = TXDV_EDITOR_OFF;
const char* const kEditorOn = TXDV_EDITOR_ON;

// Four DXT1 textures of 64x64 with their levels: the job itself takes a few milliseconds.
const fs::path& Dictionary() {
    static const fs::path file = [] {
        const fs::path folder = fs::path(txdv::platform::GetTempFolder()) / "startup_cost";
        fs::create_directories(folder);
        std::vector<std::uint8_t> rgba(64 * 64 * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
        EditorState state;
        state.RwVersion = RwVersionGTAVC;
        for (int i = 0; i < 4; ++i) {
            auto t = std::make_unique<Ttxdimagepack>();
            t->Name = "tex" + std::to_string(i);
            t->DxtKind = 1;
            int level = 0;
            for (int side = 64; side >= 1; side /= 2, ++level) {
                std::vector<std::uint8_t> block(static_cast<std::size_t>(squish::GetStorageRequirements(side, side, squish::kDxt1)));
                squish::CompressImage(rgba.data(), side, side, block.data(), squish::kDxt1 | squish::kColourRangeFit);
                t->Levels[level] = std::move(block);
            }
            t->MipmapCount = static_cast<std::uint8_t>(level);
            t->Picture.Reset(64, 64, PixelFormat::Bit32);
            state.Images[i] = std::move(t);
        }
        state.ImageCount = 4;
        const fs::path path = folder / "small.txd";
        WriteFileAtomically(path, BuildTxd(state).Data());
        return path;
    }();
    return file;
}

// Seconds from fork to the reaped exit of editor /extract <dictionary>; negative when it failed.
double RunExtract(const char* editor) {
    const std::string dictionary = Dictionary().string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A job needs no display; the windows' libraries are loaded all the same.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execl(editor, editor, "/extract", dictionary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExtractJob(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    state.SetLabel(on ? "reporter on" : "reporter off");
    RunExtract(on ? kEditorOn : kEditorOff);  // the files into the page cache
    for (auto _ : state) {
        const double seconds = RunExtract(on ? kEditorOn : kEditorOff);
        if (seconds < 0) {
            state.SkipWithError("the /extract job failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ExtractJob)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// On and off in turn, one pair per iteration; the reported time is the on run, the counters the
// medians of both and their difference.
void BM_StartUpCost(benchmark::State& state) {
    std::vector<double> on, off;
    RunExtract(kEditorOff);
    RunExtract(kEditorOn);
    for (auto _ : state) {
        const double a = RunExtract(kEditorOff), b = RunExtract(kEditorOn);
        if (a < 0 || b < 0) {
            state.SkipWithError("the /extract job failed");
            return;
        }
        off.push_back(a);
        on.push_back(b);
        state.SetIterationTime(b);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] * 1000.0;
    };
    state.counters["off_ms"] = median(off);
    state.counters["on_ms"] = median(on);
    state.counters["cost_ms"] = median(on) - median(off);
}
BENCHMARK(BM_StartUpCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace

BENCHMARK_MAIN();
