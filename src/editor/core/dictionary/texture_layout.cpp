#include "editor/core/dictionary/texture_layout.h"

#include <algorithm>
#include <cstdio>

#include <squish.h>

#include "editor/core/dxt/dxt_decode.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_format.h"

namespace txdv::editor {
namespace {

struct PixelRow {
    PixelLayout pixels;
    const char* name;
    int bits;
    bool alpha;
};
constexpr PixelRow PixelRows[] = {
    {PixelLayout::A8R8G8B8, "A8R8G8B8", 32, true}, {PixelLayout::X8R8G8B8, "X8R8G8B8", 32, false},
    {PixelLayout::R5G6B5, "R5G6B5", 16, false},    {PixelLayout::A1R5G5B5, "A1R5G5B5", 16, true},
    {PixelLayout::X1R5G5B5, "X1R5G5B5", 16, false}, {PixelLayout::A4R4G4B4, "A4R4G4B4", 16, true},
    {PixelLayout::L8, "L8", 8, false},             {PixelLayout::A8L8, "A8L8", 16, true},
};

// RenderWare's raster formats of uncompressed data (bits 8 to 11 of the raster format word), as the
// Direct3D 8 and Xbox platforms store them.
struct RasterRow {
    std::uint32_t format;
    PixelLayout pixels;
};
constexpr RasterRow RasterRows[] = {
    {RasterFormat1555, PixelLayout::A1R5G5B5},
    {RasterFormat565, PixelLayout::R5G6B5},
    {RasterFormat4444, PixelLayout::A4R4G4B4},
    {RasterFormatLum8, PixelLayout::L8},
    {RasterFormat8888, PixelLayout::A8R8G8B8},
    {RasterFormat888, PixelLayout::X8R8G8B8}, // stored in 32 bits, the fourth byte unused
    {RasterFormat555, PixelLayout::X1R5G5B5},
};

// The Direct3D 9 formats (D3DFORMAT) of platform 9's format word that hold uncompressed pixels.
struct Direct3DRow {
    std::uint32_t format;
    PixelLayout pixels;
};
constexpr Direct3DRow Direct3DRows[] = {
    {21, PixelLayout::A8R8G8B8}, {22, PixelLayout::X8R8G8B8}, {23, PixelLayout::R5G6B5},
    {24, PixelLayout::X1R5G5B5}, {25, PixelLayout::A1R5G5B5}, {26, PixelLayout::A4R4G4B4},
    {50, PixelLayout::L8},       {51, PixelLayout::A8L8},
};
constexpr std::uint32_t Direct3DP8 = 41;

// Platform 9's compressed formats, by fourcc.
struct FourCCRow {
    std::uint32_t fourcc;
    std::uint8_t kind;
};
constexpr FourCCRow FourCCRows[] = {
    {FourCCDxt1, 1}, {FourCCDxt2, 2}, {FourCCDxt3, 3}, {FourCCDxt4, 4}, {FourCCDxt5, 5},
};

// The Xbox's format codes of compressed textures in the compression byte. The Xbox has one code
// for DXT2 and DXT3 and one for DXT4 and DXT5.
struct XboxRow {
    std::uint8_t code;
    std::uint8_t kind;
};
constexpr XboxRow XboxRows[] = {{12, 1}, {14, 3}, {15, 5}};

// Platform 9's compression byte is a set of flags.
constexpr std::uint8_t FlagAlpha = 1;
constexpr std::uint8_t FlagCube = 2;

const PixelRow& RowOf(PixelLayout pixels) {
    return *std::find_if(std::begin(PixelRows), std::end(PixelRows), [&](const PixelRow& r) { return r.pixels == pixels; });
}

template <typename Range, typename Pred>
auto FindRow(const Range& rows, Pred pred) -> decltype(&rows[0]) {
    const auto it = std::find_if(std::begin(rows), std::end(rows), pred);
    return it == std::end(rows) ? nullptr : &*it;
}

class Describer {
public:
    Describer(const TextureHeaderFields& h, const std::string& name) : h_(h), name_(name) {
        layout_.Levels = std::max<int>(h.LevelCount, 1);
    }

    TextureLayout Describe() {
        switch (h_.Platform) {
        case PlatformD3D8: Direct3D8(); break;
        case PlatformD3D9: Direct3D9(); break;
        case PlatformXbox: Xbox(); break;
        default:
            Fail("unknown platform %u (known are 8 for Direct3D 8, 9 for Direct3D 9 and 5 for Xbox)", h_.Platform);
        }
        return layout_;
    }

private:
    template <typename... Args>
    [[noreturn]] void Fail(const char* format, Args... args) const {
        char text[400];
        std::snprintf(text, sizeof text, format, args...);
        throw TxdFormatError("texture \"" + name_ + "\": " + text);
    }

    bool Pal4() const { return (h_.RasterFormat & RasterFormatPal4) != 0; }
    bool Pal8() const { return (h_.RasterFormat & RasterFormatPal8) != 0; }
    std::uint32_t RasterPixels() const { return h_.RasterFormat & RasterFormatPixelMask; }

    // GTA3 and GTAVC on the PC: the alpha word is a flag, the compression byte the DXT kind.
    void Direct3D8() {
        layout_.HasAlpha = h_.AlphaWord != 0 ? 1 : 0;
        if (h_.Compression != 0) {
            if (h_.Compression > 5)
                Fail("compression byte %u is not known on platform 8 (0 uncompressed, 1 to 5 DXT1 to DXT5)",
                     h_.Compression);
            Blocks(h_.Compression);
            return;
        }
        if (Palette()) return;
        const RasterRow* row = FindRow(RasterRows, [&](const RasterRow& r) { return r.format == RasterPixels(); });
        if (row != nullptr) {
            Pixels(row->pixels, "raster format");
            return;
        }
        if (RasterPixels() != 0)
            Fail("raster format 0x%X is not a pixel format this program knows", h_.RasterFormat);
        // The default raster format: the depth alone says what is stored, as this editor has always
        // read such textures.
        switch (h_.Depth) {
        case 8: PaletteOf(256, layout_.HasAlpha == 1); break;
        case 16: Pixels(layout_.HasAlpha == 1 ? PixelLayout::A4R4G4B4 : PixelLayout::R5G6B5, "raster format"); break;
        case 32: Pixels(PixelLayout::A8R8G8B8, "raster format"); break;
        default: Fail("depth %u gives no pixel format for the default raster format 0x%X", h_.Depth, h_.RasterFormat);
        }
    }

    // SAN ANDREAS on the PC: the format word is a Direct3D 9 format, the compression byte flags.
    void Direct3D9() {
        const std::uint32_t format = h_.AlphaWord;
        if ((h_.Compression & FlagCube) != 0) Fail("cube textures are not supported (compression flags %u)", h_.Compression);
        if (const FourCCRow* row = FindRow(FourCCRows, [&](const FourCCRow& r) { return r.fourcc == format; })) {
            // The alpha flag alone says whether the texture has alpha: the games' files set the
            // compressed flag without it for blocks whose alpha is not used, and earlier versions
            // of this editor wrote such DXT3 and DXT5 textures with no flag at all.
            layout_.HasAlpha = h_.Compression & FlagAlpha;
            Blocks(row->kind);
            return;
        }
        if (format > 0x7FFF) Fail("unknown / unsupported fourcc code: %s", FourCCToStr(format).c_str());
        layout_.HasAlpha = format == AlphaWordSAWithAlpha ? 1 : format == AlphaWordSANoAlpha ? 0 : (h_.Compression & FlagAlpha);
        if (Pal4() || Pal8()) {
            // Palette textures carry the palette's format (or P8) in the format word.
            if (format != Direct3DP8 && format != AlphaWordSAWithAlpha && format != AlphaWordSANoAlpha)
                Fail("Direct3D format %u does not go with the palette flags of raster format 0x%X", format, h_.RasterFormat);
            Palette();
            return;
        }
        const Direct3DRow* row = FindRow(Direct3DRows, [&](const Direct3DRow& r) { return r.format == format; });
        if (row == nullptr) Fail("Direct3D format %u is not supported", format);
        PixelLayout pixels = row->pixels;
        // Earlier versions of this editor stored 16-bit pictures under the 32-bit formats; the raster
        // format says which 16-bit layout they hold.
        if ((format == AlphaWordSAWithAlpha || format == AlphaWordSANoAlpha) && h_.Depth == 16) {
            if (RasterPixels() == RasterFormat4444) pixels = PixelLayout::A4R4G4B4;
            if (RasterPixels() == RasterFormat565) pixels = PixelLayout::R5G6B5;
        }
        Pixels(pixels, "Direct3D format");
    }

    // VC XBOX: the alpha word is a flag, the compression byte the Xbox's format code of a compressed
    // texture; one data-size word counts all levels.
    void Xbox() {
        layout_.Xbox = true;
        layout_.HasAlpha = h_.AlphaWord != 0 ? 1 : 0;
        if (h_.Compression != 0) {
            const XboxRow* row = FindRow(XboxRows, [&](const XboxRow& r) { return r.code == h_.Compression; });
            if (row == nullptr)
                Fail("Xbox compression byte %u is not known (12 DXT1, 14 DXT3, 15 DXT5)", h_.Compression);
            Blocks(row->kind);
            return;
        }
        if (Pal4() || Pal8()) Fail("Xbox palette textures are not supported (raster format 0x%X)", h_.RasterFormat);
        const RasterRow* row = FindRow(RasterRows, [&](const RasterRow& r) { return r.format == RasterPixels(); });
        if (row == nullptr) Fail("raster format 0x%X is not an Xbox pixel format this program knows", h_.RasterFormat);
        // Swizzled data is laid out by powers of two; other sides would be linear formats whose
        // rows this program cannot be sure of.
        const auto powerOfTwo = [](unsigned v) { return v != 0 && (v & (v - 1)) == 0; };
        if (!powerOfTwo(h_.Width) || !powerOfTwo(h_.Height))
            Fail("an uncompressed Xbox texture of %ux%u is not swizzled by powers of two; its layout is not known",
                 h_.Width, h_.Height);
        Pixels(row->pixels, "raster format");
    }

    void Blocks(std::uint8_t kind) {
        // A compressed texture has no palette, whatever its depth byte says.
        if (Pal4() || Pal8()) Fail("raster format 0x%X gives a compressed texture a palette", h_.RasterFormat);
        layout_.Data = StoredData::Blocks;
        layout_.DxtKind = kind;
        layout_.DataAlpha = true;
    }

    // PAL4 or PAL8 from the raster format; false when neither flag is set.
    bool Palette() {
        if (!Pal4() && !Pal8()) return false;
        if (Pal4() && Pal8()) Fail("raster format 0x%X has both the PAL4 and the PAL8 flag", h_.RasterFormat);
        const bool alpha = RasterPixels() == RasterFormat8888 || (RasterPixels() == 0 && layout_.HasAlpha == 1);
        if (RasterPixels() != RasterFormat8888 && RasterPixels() != RasterFormat888 && RasterPixels() != 0)
            Fail("raster format 0x%X gives the palette a format that is not known", h_.RasterFormat);
        PaletteOf(Pal4() ? 32 : 256, alpha);
        return true;
    }

    void PaletteOf(int entries, bool alpha) {
        // PAL4 indexes are stored one a byte at depth 8 and two a byte at depth 4.
        if (h_.Depth != 8 && !(entries == 32 && h_.Depth == 4))
            Fail("depth %u does not fit a %s texture", h_.Depth, entries == 32 ? "PAL4" : "PAL8");
        layout_.Data = StoredData::Palette;
        layout_.PaletteEntries = entries;
        layout_.BitsPerPixel = h_.Depth;
        layout_.DataAlpha = alpha;
    }

    void Pixels(PixelLayout pixels, const char* field) {
        const PixelRow& row = RowOf(pixels);
        if (h_.Depth != row.bits)
            Fail("depth %u does not fit the %s of %s (%d bits)", h_.Depth, field, row.name, row.bits);
        layout_.Data = StoredData::Pixels;
        layout_.Pixels = pixels;
        layout_.BitsPerPixel = row.bits;
        layout_.DataAlpha = row.alpha;
    }

    const TextureHeaderFields& h_;
    const std::string& name_;
    TextureLayout layout_;
};

} // namespace

TextureHeaderFields HeaderFieldsOf(std::span<const std::uint8_t, 124> h) {
    TextureHeaderFields f;
    f.Platform = GetU32(h, tex::Platform);
    f.RasterFormat = GetU32(h, tex::RasterFormat);
    f.AlphaWord = GetU32(h, tex::AlphaWord);
    f.Width = GetU16(h, tex::Width);
    f.Height = GetU16(h, tex::Height);
    f.Depth = h[tex::Depth];
    f.LevelCount = h[tex::MipmapCount];
    f.Compression = h[tex::Compression];
    return f;
}

std::size_t TextureLayout::LevelBytes(int width, int height, int level) const {
    if (width <= 0 || height <= 0) return 0;
    const int w = std::max(width >> level, 1);
    const int h = std::max(height >> level, 1);
    if (Data == StoredData::Blocks) return DxtStorageSize(w, h, SquishFlagsForKind(DxtKind));
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * static_cast<std::size_t>(BitsPerPixel) + 7) / 8;
    return rowBytes * static_cast<std::size_t>(h);
}

TextureLayout DescribeTexture(const TextureHeaderFields& header, const std::string& textureName) {
    return Describer(header, textureName).Describe();
}

int SquishFlagsForKind(int dxtKind) {
    switch (dxtKind) {
    case 2:
    case 3: return squish::kDxt3;
    case 4:
    case 5: return squish::kDxt5;
    default: return squish::kDxt1;
    }
}

} // namespace txdv::editor
