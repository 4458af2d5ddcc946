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

#include "editor/core/dff_check.h"
#include "editor/core/dff_loader.h"
#include "editor/core/editor_state.h"
#include "platform/temp_folder.h"

namespace {

using namespace txdv::editor;

constexpr std::uint32_t Stamp = 0x1803FFFF;

void U32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> Chunk(std::uint32_t type, const std::vector<std::uint8_t>& contents) {
    std::vector<std::uint8_t> b;
    U32(b, type);
    U32(b, static_cast<std::uint32_t>(contents.size()));
    U32(b, Stamp);
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A clump of geometries without vertices whose materials name textures "tex<n>".
const std::filesystem::path& ModelFile(int geometries) {
    static std::filesystem::path files[5];
    std::filesystem::path& file = files[geometries];
    if (!file.empty()) return file;
    std::vector<std::uint8_t> list;
    std::vector<std::uint8_t> count;
    U32(count, static_cast<std::uint32_t>(geometries));
    Append(list, Chunk(DffChunkStruct, count));
    int name = 0;
    for (int g = 0; g < geometries; ++g) {
        std::vector<std::uint8_t> header(40, 0); // flags, counts 0, one morph target of 24 bytes
        header[12] = 1;
        std::vector<std::uint8_t> materials;
        std::vector<std::uint8_t> listStruct;
        U32(listStruct, 0xFFFF);
        U32(listStruct, 0);
        Append(materials, Chunk(DffChunkStruct, listStruct));
        for (int m = 0; m < 0xFFFF; ++m) {
            std::string text = "tex" + std::to_string(name++);
            text.resize((text.size() + 4) / 4 * 4, '\0');
            std::vector<std::uint8_t> texture = Chunk(DffChunkStruct, std::vector<std::uint8_t>(4, 0));
            Append(texture, Chunk(DffChunkString, std::vector<std::uint8_t>(text.begin(), text.end())));
            Append(texture, Chunk(DffChunkString, std::vector<std::uint8_t>(4, 0)));
            std::vector<std::uint8_t> material = Chunk(DffChunkStruct, std::vector<std::uint8_t>(28, 0));
            Append(material, Chunk(DffChunkTexture, texture));
            Append(materials, Chunk(DffChunkMaterial, material));
        }
        std::vector<std::uint8_t> geometry = Chunk(DffChunkStruct, header);
        Append(geometry, Chunk(DffChunkMaterialList, materials));
        Append(list, Chunk(DffChunkGeometry, geometry));
    }
    std::vector<std::uint8_t> clump = Chunk(DffChunkStruct, std::vector<std::uint8_t>(12, 0));
    Append(clump, Chunk(DffChunkGeometryList, list));
    const auto bytes = Chunk(DffChunkClump, clump);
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
