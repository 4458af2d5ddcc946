#pragma once
// Helpers of the DXT tests: smooth pictures that DXT keeps close, image files written by hand,
// error measures, and libsquish as the reference decoder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <squish.h>

#include "editor/core/bitmap.h"
#include "editor/core/texture.h"
#include "txd_test_support.h"

namespace txdv::editor::testing {

// Gradients with a soft bump: every 4x4 block is close to a line between two colours.
inline void FillSmooth(Bitmap& b, int seed, bool varyAlpha) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            std::uint8_t* p = b.ScanLine(y) + 4 * x;
            const double u = b.Width() > 1 ? double(x) / (b.Width() - 1) : 0;
            const double v = b.Height() > 1 ? double(y) / (b.Height() - 1) : 0;
            p[0] = static_cast<std::uint8_t>(40 + 150 * u + seed % 50);
            p[1] = static_cast<std::uint8_t>(30 + 180 * v);
            p[2] = static_cast<std::uint8_t>(200 - 120 * u * v);
            p[3] = varyAlpha ? static_cast<std::uint8_t>(255 - 200 * v) : 255;
        }
}

inline std::unique_ptr<Ttxdimagepack> MakeSmooth(const std::string& name, int w, int h, std::uint8_t hasAlpha,
                                                  bool varyAlpha, int seed = 0) {
    auto t = std::make_unique<Ttxdimagepack>();
    t->Name = name;
    t->HasAlpha = hasAlpha;
    t->Picture.Reset(w, h, PixelFormat::Bit32);
    FillSmooth(t->Picture, seed, varyAlpha);
    return t;
}

// An uncompressed 32-bit TGA of a bitmap (bottom row first), written without the program's code.
inline void WriteTga(const std::filesystem::path& file, const Bitmap& b) {
    std::vector<std::uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = static_cast<std::uint8_t>(b.Width());
    out[13] = static_cast<std::uint8_t>(b.Width() >> 8);
    out[14] = static_cast<std::uint8_t>(b.Height());
    out[15] = static_cast<std::uint8_t>(b.Height() >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = b.Height() - 1; y >= 0; --y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.RowBytes());
    WriteBytes(file, out);
}

// Blue-first pixels of one stored level, decoded by libsquish.
inline std::vector<std::uint8_t> SquishDecode(const std::vector<std::uint8_t>& blocks, int w, int h, int kind) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    squish::DecompressImage(px.data(), w, h, blocks.data(), SquishFlags(kind));
    for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
    return px;
}

struct PixelError {
    int max = 0;
    double mean = 0;
};

// Per channel error between two pixel buffers of the same layout.
inline PixelError Compare(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    PixelError e;
    double sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        e.max = std::max(e.max, d);
        sum += d;
    }
    e.mean = bytes != 0 ? sum / double(bytes) : 0;
    return e;
}

inline PixelError Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return Compare(a.data(), b.data(), std::min(a.size(), b.size()));
}

// The Python that has Pillow (a user-level python3 earlier on PATH may not).
inline std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

} // namespace txdv::editor::testing
