#pragma once
// Shared pieces of the delivery tests: reading a PNG's chunks back, the expected palette and
// indices of a bitmap, and the outside checks (pngcheck, scripts/check_nv_bitmap.py).
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/delivery/pictures/png_writer.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel::testkit {

struct PngChunk {
    std::string Type;
    std::vector<std::uint8_t> Data;
};

inline std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The chunks after the signature; stops at anything that runs past the end.
inline std::vector<PngChunk> ReadChunks(const std::vector<std::uint8_t>& png) {
    std::vector<PngChunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = BigEndian32(png.data() + pos);
        if (pos + 12 + length > png.size()) break;
        out.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                   png.begin() + static_cast<std::ptrdiff_t>(pos + 8)),
                       std::vector<std::uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                                 png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length))});
        pos += 12 + length;
    }
    return out;
}

inline int PngBitDepth(const std::vector<std::uint8_t>& png) { return png.size() > 24 ? png[24] : 0; }

// A copy of the bitmap's pixels (bottom row first), to compute expectations from before a call
// that may turn the bitmap grey.
inline std::vector<std::uint8_t> PixelsOf(const INVBitmap& b) {
    return {b.Pixels(), b.Pixels() + static_cast<std::size_t>(b.Width()) * b.Height() * 4};
}

struct Expected {
    std::string Palette;  // r, g, b bytes
    std::string Indices;  // one byte per pixel, top row first
};

// What the colour PNG must hold: Wu's palette and the cached nearest-entry mapping, pixels
// visited in memory order.
inline Expected ExpectedColour(const std::vector<std::uint8_t>& pixels, int w, int h) {
    Expected e;
    TPalette256 palette{};
    QuantizeColors(pixels.data(), pixels.size() / 4, palette.data(), 256);
    for (const auto& p : palette) e.Palette += {static_cast<char>(p.R), static_cast<char>(p.G), static_cast<char>(p.B)};
    e.Indices.assign(static_cast<std::size_t>(w) * h, '\0');
    TPaletteMapper mapper(palette);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            e.Indices[static_cast<std::size_t>(h - 1 - y) * w + x] =
                static_cast<char>(mapper.Map(pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4));
    return e;
}

// What the grey PNG must hold: the 16 levels, and each pixel's luma at its nearest level.
inline Expected ExpectedGrey(const std::vector<std::uint8_t>& pixels, int w, int h) {
    Expected e;
    for (std::uint8_t level : GreyLevels) e.Palette += std::string(3, static_cast<char>(level));
    e.Indices.assign(static_cast<std::size_t>(w) * h, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            e.Indices[static_cast<std::size_t>(h - 1 - y) * w + x] =
                static_cast<char>(NearestGreyLevel(Luma(p[2], p[1], p[0])));
        }
    return e;
}

inline std::string AsString(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Runs scripts/check_nv_bitmap.py with the Debian Python (its Pillow and numpy).
inline CommandResult CheckBitmaps(const std::string& arguments) {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return Run(python + " " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_nv_bitmap.py") + " " + arguments);
}

} // namespace txdv::vel::testkit
