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

#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_writer.h"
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
    // What the reader makes of a texture without alpha: every pixel (or palette entry) opaque.
    if (hasAlpha == 0 && f == PixelFormat::Bit32)
        for (std::size_t i = 3; i < t->Picture.DataSize(); i += 4) t->Picture.Data()[i] = 255;
    if (hasAlpha == 0 && f == PixelFormat::Bit8)
        for (std::size_t i = 3; i < t->Palette.size(); i += 4) t->Palette[i] = 255;
    return t;
}

inline int SquishFlags(int kind) {
    return kind == 2 || kind == 3 ? squish::kDxt3 : kind == 4 || kind == 5 ? squish::kDxt5 : squish::kDxt1;
}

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
    for (std::size_t i = 0; i < t->Picture.DataSize(); i += 4) {
        std::swap(t->Picture.Data()[i], t->Picture.Data()[i + 2]);
        // What the reader makes of it: a texture without alpha is opaque.
        if (hasAlpha == 0) t->Picture.Data()[i + 3] = 255;
    }
    return t;
}

// 4-byte pixels with alpha 255, as a texture without alpha shows them.
inline std::vector<std::uint8_t> Opaque(std::vector<std::uint8_t> pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return pixels;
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

// A texture block laid out field by field, the way other tools write them, for files the
// editor's own writer never makes (stored levels of uncompressed textures, extension data, ...).
struct RawTexture {
    std::string name, mask;
    std::uint32_t platform = 8, filter = 0, raster = 0, alphaWord = 0;
    std::uint16_t width = 4, height = 4;
    std::uint8_t depth = 32, count = 1, compression = 0;
    std::vector<std::uint8_t> palette;               // 1024 bytes for PAL8, 128 for PAL4
    // Level 0 first; each gets a size word, or on platform 5 all share one.
    std::vector<std::vector<std::uint8_t>> levels;
    std::vector<std::uint8_t> extension;             // contents of the extension chunk closing it
};

inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> RawDictionary(std::uint32_t version, const std::vector<RawTexture>& textures,
                                               std::size_t padTo = 0) {
    std::vector<std::uint8_t> f;
    Put32(f, 0x16);
    Put32(f, 0);  // patched below
    Put32(f, version);
    Put32(f, 1);
    Put32(f, 4);
    Put32(f, version);
    f.push_back(static_cast<std::uint8_t>(textures.size()));
    f.push_back(static_cast<std::uint8_t>(textures.size() >> 8));
    f.push_back(version == 0x1803FFFF ? 2 : 0);
    f.push_back(0);
    for (const RawTexture& t : textures) {
        std::vector<std::uint8_t> s;  // struct contents
        Put32(s, t.platform);
        Put32(s, t.filter);
        for (const std::string* n : {&t.name, &t.mask}) {
            std::string field = *n;
            field.resize(32, '\0');
            s.insert(s.end(), field.begin(), field.end());
        }
        Put32(s, t.raster);
        Put32(s, t.alphaWord);
        s.push_back(static_cast<std::uint8_t>(t.width));
        s.push_back(static_cast<std::uint8_t>(t.width >> 8));
        s.push_back(static_cast<std::uint8_t>(t.height));
        s.push_back(static_cast<std::uint8_t>(t.height >> 8));
        s.push_back(t.depth);
        s.push_back(t.count);
        s.push_back(4);
        s.push_back(t.compression);
        if (t.platform == 5) {
            // Xbox: one size for all levels, stored one after another.
            std::size_t total = 0;
            for (const auto& level : t.levels) total += level.size();
            Put32(s, static_cast<std::uint32_t>(total));
            s.insert(s.end(), t.palette.begin(), t.palette.end());
            for (const auto& level : t.levels) s.insert(s.end(), level.begin(), level.end());
        } else {
            s.insert(s.end(), t.palette.begin(), t.palette.end());
            for (std::size_t i = 0; i < t.levels.size(); ++i) {
                Put32(s, static_cast<std::uint32_t>(t.levels[i].size()));
                s.insert(s.end(), t.levels[i].begin(), t.levels[i].end());
            }
        }
        Put32(f, 0x15);
        Put32(f, static_cast<std::uint32_t>(12 + s.size() + 12 + t.extension.size()));
        Put32(f, version);
        Put32(f, 1);
        Put32(f, static_cast<std::uint32_t>(s.size()));
        Put32(f, version);
        f.insert(f.end(), s.begin(), s.end());
        Put32(f, 3);
        Put32(f, static_cast<std::uint32_t>(t.extension.size()));
        Put32(f, version);
        f.insert(f.end(), t.extension.begin(), t.extension.end());
    }
    Put32(f, 3);
    Put32(f, 0);
    Put32(f, version);
    const auto size = static_cast<std::uint32_t>(f.size() - 12);
    for (int i = 0; i < 4; ++i) f[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    if (padTo > 0) f.resize((f.size() + padTo - 1) / padTo * padTo, 0);
    return f;
}

// DXT1 block of one colour (R5G6B5), every pixel index 0.
inline std::vector<std::uint8_t> SolidDxt1Block(std::uint16_t colour) {
    return {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8), 0, 0, 0, 0, 0, 0};
}

inline std::vector<std::uint8_t> PixelBytes(const Bitmap& b) { return {b.Data(), b.Data() + b.DataSize()}; }

// The bytes of a GTAVC dictionary of 8x8 uncompressed textures with these names.
inline std::vector<std::uint8_t> DictionaryBytes(const std::vector<std::string>& names) {
    EditorState s;
    std::vector<std::unique_ptr<Ttxdimagepack>> textures;
    for (const std::string& n : names) textures.push_back(MakeUncompressed(n, 8, 8, PixelFormat::Bit32, 0));
    SetTextures(s, std::move(textures));
    s.RwVersion = RwVersionGTAVC;
    return BuildTxd(s).Data();
}

// The Names of the dictionary's textures in list order.
inline std::vector<std::string> TextureNames(const EditorState& s) {
    std::vector<std::string> names;
    for (int i = 0; i < s.ImageCount; ++i) names.push_back(s.Images[i] ? s.Images[i]->Name : "(empty)");
    return names;
}

} // namespace txdv::editor::testing
