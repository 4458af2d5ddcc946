#pragma once
// One texture of a dictionary: names, flags, the decoded picture and the stored DXT levels.
#include <array>
#include <cstdint>
#include <string>
#include <utility> // checked.h uses std::cmp_less without including it
#include <vector>

#include "common/checked.h"
#include "editor/core/dictionary/bitmap.h"

namespace txdv::editor {

// Number of level streams of a texture.
inline constexpr int MaxLevels = 21;

// The stored (DXT-encoded) data of each mipmap level, level 0 first. Indexing outside
// 0..20 raises txdv::RangeError.
class LevelStreams {
public:
    using Stream = std::vector<std::uint8_t>;

    Stream& operator[](int index) {
        CheckIndex(index, MaxLevels);
        return levels_[static_cast<std::size_t>(index)];
    }
    const Stream& operator[](int index) const {
        CheckIndex(index, MaxLevels);
        return levels_[static_cast<std::size_t>(index)];
    }
    static constexpr int size() { return MaxLevels; }

private:
    std::array<Stream, MaxLevels> levels_;
};

// Compression kinds held in DxtKind.
inline constexpr std::uint8_t DxtNone = 0;
inline constexpr std::uint8_t Dxt1 = 1;
inline constexpr std::uint8_t Dxt3 = 3;
inline constexpr std::uint8_t Dxt5 = 5;

class Ttxdimagepack {
public:
    // 32 x 32 at 32 bits per pixel, uncompressed, no alpha, no levels.
    Ttxdimagepack() : Picture(32, 32, PixelFormat::Bit32) {}

    // Textures are copied by writing and reading them back (the writer and reader are the
    // copy mechanism), never field by field.
    Ttxdimagepack(const Ttxdimagepack&) = delete;
    Ttxdimagepack& operator=(const Ttxdimagepack&) = delete;

    // While 1, re-importing a picture keeps Levels[0] and re-encodes only the further levels.
    std::uint8_t KeepLevel0 = 0;
    std::string Name;
    std::string AlphaName;
    // 1 when the texture uses its alpha channel.
    std::uint8_t HasAlpha = 0;
    // DxtNone, Dxt1, Dxt3 or Dxt5.
    std::uint8_t DxtKind = DxtNone;
    // Level 0 decoded: 8-bit with Palette, 16-bit (R5G6B5, or A4R4G4B4 when HasAlpha), or 32-bit.
    Bitmap Picture;
    // Palette of an 8-bit texture, bytes as in the file: red, green, blue, alpha.
    std::array<std::uint8_t, 1024> Palette{};
    // Raster format word as last read (DXT textures).
    std::uint32_t RasterFormat = 0;
    // Alpha/format word of the texture header exactly as read.
    std::uint32_t AlphaOrFourCC = 0;
    // Number of levels; 0 and 1 both mean level 0 only.
    std::uint8_t MipmapCount = 0;
    LevelStreams Levels;
};

} // namespace txdv::editor
