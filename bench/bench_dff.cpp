// A model's texture names, for /build and the DFF check, on models of many materials: 65,535 (one
// geometry full) and 262,140 (four), every material naming a texture of its own. The time per name
// stays flat when collecting is linear in the names.
//
//     taskset -c 2 build/release/bench/bench_dff
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/core/model/dff_check.h"
#include "editor/core/model/dff_loader.h"
#include "editor/core/dff_test_support.h"
#include "editor/core/window/editor_state.h"
#include "platform/temp_folder.h"

namespace {

using namespace txdv::editor;

// A model of geometries whose materials name textures "tex<n>", built by the tests' model writer.
const std::filesystem::path& ModelFile(int geometries) {
    static std::filesystem::path files[5];
    std::filesystem::path& file = files[geometries];
    if (!file.empty()) return file;
    testing::DffModelPlan plan;
    int name = 0;
    for (int g = 0; g < geometries; ++g) {
        testing::DffGeometryPlan geometry;
        for (int m = 0; m < 0xFFFF; ++m) geometry.materials.push_back({"tex" + std::to_string(name++), ""});
        plan.geometries.push_back(std::move(geometry));
    }
    const auto bytes = testing::MakeDff(plan).bytes;
    file = txdv::platform::GetTempFolder() + "bench_model_" + std::to_string(geometries) + ".dff";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return file;
}

// /build: the names of the model file.
void BM_ReadDffTextureNames(benchmark::State& st) {
    const auto& file = ModelFile(static_cast<int>(st.range(0)));
    std::size_t names = 0;
    for (auto _ : st) {
        const auto list = ReadDffTextureNames(file);
        names = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * names));
    st.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_ReadDffTextureNames)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The DFF check: the model lists from the read model, then their marks against a dictionary of
// 2048 textures.
void BM_DffCheckLists(benchmark::State& st) {
    const auto& file = ModelFile(static_cast<int>(st.range(0)));
    TDffLoader loader;
    loader.LoadFromFile(file);
    EditorState state;
    for (int i = 0; i < MaxImages; ++i) {
        state.Images[i] = std::make_unique<Ttxdimagepack>();
        state.Images[i]->Name = "TEX" + std::to_string(i * 100);
    }
    state.ImageCount = MaxImages;
    std::size_t names = 0;
    for (auto _ : st) {
        DffCheckLists lists;
        FillDffLists(lists, loader, file);
        btn_redoClick(lists, state);
        names = lists.list_dffimages.size();
        benchmark::DoNotOptimize(lists.list_txdimages.data());
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * names));
}
BENCHMARK(BM_DffCheckLists)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
