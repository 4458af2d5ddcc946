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

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/texture.h"
#include "txd_test_support.h"

namespace txdv::editor::testing {

// Colours along one line through colour space, alpha along another axis: every 4x4 block lies
// close to a line between two colours, which is what DXT keeps well at every level size.
inline void FillSmooth(Bitmap& b, int seed, bool varyAlpha) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            std::uint8_t* p = b.ScanLine(y) + 4 * x;
            const double u = b.Width() > 1 ? double(x) / (b.Width() - 1) : 0;
            const double v = b.Height() > 1 ? double(y) / (b.Height() - 1) : 0;
            const double t = (u + v) / 2;
            p[0] = static_cast<std::uint8_t>(40 + 150 * t + seed % 50);
            p[1] = static_cast<std::uint8_t>(30 + 180 * t);
            p[2] = static_cast<std::uint8_t>(200 - 120 * t);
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

// Red-first copy of a blue-first 32-bit bitmap, as libsquish takes it.
inline std::vector<std::uint8_t> Rgba(const Bitmap& b) {
    std::vector<std::uint8_t> px = PixelBytes(b);
    for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
    return px;
}

// What libsquish makes of a bitmap with the program's flags: iterative cluster fit.
inline std::vector<std::uint8_t> Encode(const Bitmap& b, int kind) {
    const int flags = SquishFlags(kind);
    std::vector<std::uint8_t> blocks(
        static_cast<std::size_t>(squish::GetStorageRequirements(b.Width(), b.Height(), flags)));
    squish::CompressImage(Rgba(b).data(), b.Width(), b.Height(), blocks.data(),
                          flags | squish::kColourIterativeClusterFit);
    return blocks;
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

// A DDS file holding one DXT level (kind 1, 3 or 5) and nothing else.
inline std::vector<std::uint8_t> DdsFile(const std::vector<std::uint8_t>& blocks, int w, int h, int kind) {
    std::vector<std::uint8_t> f{'D', 'D', 'S', ' '};
    const std::uint32_t header[31] = {124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000, std::uint32_t(h), std::uint32_t(w),
                                      std::uint32_t(blocks.size())};
    for (int i = 0; i < 18; ++i) Put32(f, header[i]);  // size .. reserved
    Put32(f, 32);                                      // pixel format: size, FOURCC flag, code
    Put32(f, 0x4);
    f.insert(f.end(), {'D', 'X', 'T', static_cast<std::uint8_t>('0' + kind)});
    for (int i = 0; i < 5; ++i) Put32(f, 0);
    Put32(f, 0x1000);  // caps: texture
    for (int i = 0; i < 4; ++i) Put32(f, 0);
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// The Python that has Pillow (a user-level python3 earlier on PATH may not).
inline std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

} // namespace txdv::editor::testing
