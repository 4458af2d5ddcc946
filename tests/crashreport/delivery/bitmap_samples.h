/*
 * Each generator makes its bitmap with CreateNVBitmap and writes every pixel through SetPixel,
 * which puts blue, green and red into the first three bytes of a 4-byte pixel. FillRect clips its
 * rectangle to the bitmap, so Desktop may place windows partly outside the picture. Photo and
 * Desktop draw from a std::mt19937 seeded by the caller, so with one standard library a seed
 * always gives the same picture.
 */
#pragma once
// Pictures for the bitmap tests and benchmarks, drawn straight into an INVBitmap: a photo (smooth
// colour fields with grain), a desktop (flat panels, title bars, lines of "text") and one colour.
#include <cmath>
#include <cstdint>
#include <random>

#include "crashreport/delivery/pictures/nv_bitmap.h"

namespace txdv::vel::samples {

inline void SetPixel(INVBitmap& b, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    // There is no bounds check here: x must lie in [0, Width) and y in [0, Height). The fourth
    // byte of the pixel is left as CreateNVBitmap made it.
    std::uint8_t* p = b.TopDownRow(y) + static_cast<std::size_t>(x) * 4;
    p[0] = bl;
    p[1] = g;
    p[2] = r;
}

inline NVBitmapPtr Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    NVBitmapPtr bmp = CreateNVBitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(*bmp, x, y, r, g, b);
    return bmp;
}

// The value is clamped first and then truncated: -3 gives 0, 300 gives 255 and 127.9 gives 127.
inline std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline NVBitmapPtr Photo(int w, int h, unsigned seed) {
    NVBitmapPtr bmp = CreateNVBitmap(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<double> grain(0.0, 6.0);
    // With these factors x * fx covers about one period of 6.28 across the width. std::max(w, 1)
    // keeps a zero width or height from dividing by zero.
    const double fx = 6.28 / std::max(w, 1), fy = 6.28 / std::max(h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = 128 + 100 * std::sin(x * fx * 1.3 + y * fy * 0.4);
            const double g = 110 + 90 * std::cos(y * fy * 1.7 - x * fx * 0.5);
            const double b = 90 + 80 * std::sin((x + y) * (fx + fy) * 0.9);
            SetPixel(*bmp, x, y, Clamp8(r + grain(rng)), Clamp8(g + grain(rng)), Clamp8(b + grain(rng)));
        }
    return bmp;
}

inline void FillRect(INVBitmap& b, int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    // The ranges are clipped on both sides: x0 = -10 with w = 30 on a 16-pixel-wide bitmap fills x
    // from 0 to 15. A width or height of zero or less fills nothing.
    for (int y = std::max(y0, 0); y < std::min(y0 + h, b.Height()); ++y)
        for (int x = std::max(x0, 0); x < std::min(x0 + w, b.Width()); ++x) SetPixel(b, x, y, r, g, bl);
}

// A desktop: a gradient background, overlapping windows with title bars, lines of dark "text".
inline NVBitmapPtr Desktop(int w, int h, unsigned seed) {
    NVBitmapPtr bmp = CreateNVBitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(*bmp, x, y, static_cast<std::uint8_t>(30 + 40 * y / h), static_cast<std::uint8_t>(70 + 60 * y / h),
                     static_cast<std::uint8_t>(120 + 80 * x / w));
    std::mt19937 rng(seed);
    for (int i = 0; i < 7; ++i) {
        // A window is w/4 to w/4 + w/3 wide. Its origin may lie up to a quarter of its size left
        // of or above the picture, and FillRect clips what falls outside.
        const int ww = w / 4 + static_cast<int>(rng() % static_cast<unsigned>(w / 3 + 1));
        const int wh = h / 4 + static_cast<int>(rng() % static_cast<unsigned>(h / 3 + 1));
        const int x0 = static_cast<int>(rng() % static_cast<unsigned>(w)) - ww / 4;
        const int y0 = static_cast<int>(rng() % static_cast<unsigned>(h)) - wh / 4;
        FillRect(*bmp, x0, y0, ww, wh, 240, 240, 240);
        // The title bar's red part grows by 30 for each window, up to 220 for i = 6, which still
        // fits a byte. Later windows cover earlier ones.
        FillRect(*bmp, x0, y0, ww, 24, static_cast<std::uint8_t>(40 + 30 * i), 90, 180);
        // Text rows start 36 pixels below the window's top and repeat every 14 pixels. Each row is
        // made of 5x9 blocks placed every 7 pixels, and roughly one block in five is dropped.
        for (int line = y0 + 36; line < y0 + wh - 10; line += 14)
            for (int x = x0 + 8; x < x0 + ww - 8; x += 7) {
                if (rng() % 5 == 0) continue;  // word gaps
                FillRect(*bmp, x, line, 5, 9, 20, 20, 20);
            }
    }
    return bmp;
}

} // namespace txdv::vel::samples
