#pragma once
// Building blocks of the dictionary tests: textures with known pixels, files in a private folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <squish.h>

#include "editor/core/editor_state.h"
#include "editor/core/texture.h"
#include "editor/core/txd_format.h"
#include "platform/temp_folder.h"

namespace txdv::editor::testing {

// A picture whose every byte depends on its place and the seed.
inline void FillPattern(Bitmap& b, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < b.DataSize(); ++i) b.Data()[i] = static_cast<std::uint8_t>(rng());
}

inline std::unique_ptr<Ttxdimagepack> MakeUncompressed(const std::string& name, int w, int h, PixelFormat f,
                                                        std::uint8_t hasAlpha, std::uint32_t seed = 1) {
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->AlphaName = hasAlpha ? name + "a" : "";
    t->HasAlpha = hasAlpha;
    t->Picture.Reset(w, h, f);
    FillPattern(t->Picture, seed);
    if (f == PixelFormat::Bit8)
        for (std::size_t i = 0; i < t->Palette.size(); ++i) t->Palette[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return t;
}

inline int SquishFlags(int kind) { return kind == 3 ? squish::kDxt3 : kind == 5 ? squish::kDxt5 : squish::kDxt1; }

// A DXT texture whose levels are random block data of the right sizes (any bytes decode).
inline std::unique_ptr<Ttxdimagepack> MakeDxt(const std::string& name, int w, int h, int kind, int levels,
                                               std::uint8_t hasAlpha, std::uint32_t seed = 1) {
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->AlphaName = hasAlpha ? name + "a" : "";
    t->HasAlpha = hasAlpha;
    t->DxtKind = static_cast<std::uint8_t>(kind);
    t->MipmapCount = static_cast<std::uint8_t>(levels);
    std::mt19937 rng(seed);
    for (int i = 0; i < std::max(levels, 1); ++i) {
        const int lw = std::max(w >> i, 1), lh = std::max(h >> i, 1);
        auto& level = t->Levels[i];
        level.resize(static_cast<std::size_t>(squish::GetStorageRequirements(lw, lh, SquishFlags(kind))));
        for (auto& b : level) b = static_cast<std::uint8_t>(rng());
    }
    t->Picture.Reset(w, h, PixelFormat::Bit32);
    squish::DecompressImage(t->Picture.Data(), w, h, t->Levels[0].data(), SquishFlags(kind));
    for (std::size_t i = 0; i < t->Picture.DataSize(); i += 4) std::swap(t->Picture.Data()[i], t->Picture.Data()[i + 2]);
    return t;
}

inline void SetTextures(EditorState& state, std::vector<std::unique_ptr<Ttxdimagepack>> textures) {
    state.Images.FreeAll();
    state.ImageCount = static_cast<int>(textures.size());
    for (std::size_t i = 0; i < textures.size(); ++i) state.Images[static_cast<int>(i)] = std::move(textures[i]);
}

// A fresh folder for one test inside the program's private temp folder.
inline std::filesystem::path TestFolder(const std::string& name) {
    const std::filesystem::path p = platform::GetTempFolder() + name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) { return GetU32(b, at); }
inline std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return GetU16(b, at); }

inline std::vector<std::uint8_t> PixelBytes(const Bitmap& b) { return {b.Data(), b.Data() + b.DataSize()}; }

} // namespace txdv::editor::testing
