// The A8R8G8B8 canvas: row pointers and blending on bytes.
#include <algorithm>
#include <cstring>

#include "common/checked.h"
#include "imaging/imaging.h"
#include "imaging/imaging_canvas.h"

namespace txdv::imaging {

TFastARGB32Canvas::TFastARGB32Canvas(TImageData* Data) : TImagingCanvas(Data, GetSupportedFormats()) {
    TFastARGB32Canvas::UpdateCanvasState();
}

TImageFormatSet TFastARGB32Canvas::GetSupportedFormats() {
    TImageFormatSet set;
    set.set(ifA8R8G8B8);
    return set;
}

// Rebuilds the row table after the base resets the clip rectangle: row y starts at Bits plus y
// times Width times 4, so rows are taken as packed with no padding (width 10 puts row 3 at byte
// 120). Every pixel method indexes Rows_, so this must run again after the image's size or format
// changes.
void TFastARGB32Canvas::UpdateCanvasState() {
    TImagingCanvas::UpdateCanvasState();
    auto* bits = static_cast<std::uint8_t*>(Image().Bits);
    const auto rowBytes = static_cast<std::size_t>(Image().Width) * 4;
    Rows_.resize(static_cast<std::size_t>(Image().Height));
    for (std::size_t y = 0; y < Rows_.size(); ++y) Rows_[y] = bits + y * rowBytes;
}

// Reads ignore the clip rectangle; CheckIndex rejects coordinates outside the image before Rows_
// is indexed.
TColor32 TFastARGB32Canvas::GetPixel32(std::int32_t X, std::int32_t Y) const {
    // No clip test, but the pixel must exist.
    CheckIndex(X, Image().Width);
    CheckIndex(Y, Image().Height);
    TColor32 c;
    std::memcpy(&c, Rows_[static_cast<std::size_t>(Y)] + static_cast<std::size_t>(X) * 4, 4);
    return c;
}

// A write outside the clip rectangle is dropped without error.
void TFastARGB32Canvas::SetPixel32(std::int32_t X, std::int32_t Y, TColor32 Color) {
    if (InsideClip(X, Y)) std::memcpy(Rows_[static_cast<std::size_t>(Y)] + static_cast<std::size_t>(X) * 4, &Color, 4);
}

void BlendPixelFast(const std::uint8_t* Source, std::uint8_t* Dest) {
    const int a = Source[3];
    // The two ends are exact: a transparent source leaves the destination as it was, an opaque one
    // replaces it (the integer formula is a step off at both).
    if (a == 0) return;
    if (a == 255) {
        std::memcpy(Dest, Source, 4);
        return;
    }
    // Destination alpha is scaled by what the source leaves uncovered. Example with a = 128 over
    // Dest[3] = 255: da = (128 * 255) >> 8 = 127, r = 127 + 128 + 1 = 256, so the new alpha is
    // clamped to 255. Because a is at least 1 here, r is never zero.
    const int da = ((256 - a) * Dest[3]) >> 8;
    const int r = da + a + 1;
    Dest[3] = static_cast<std::uint8_t>(std::min(r, 255));
    // f is the source's share of the new alpha in 256ths; in the example f = 128 * 256 / 256 =
    // 128, so each colour byte becomes the average of source and destination.
    const int f = a * 256 / r;
    for (int c = 0; c < 3; ++c) Dest[c] = static_cast<std::uint8_t>((f * Source[c] + (256 - f) * Dest[c]) >> 8);
}

// Any destination that is not a fast canvas goes through the generic blend. PrepareDraw clips
// against both images, so the row and column offsets below stay inside both row tables.
void TFastARGB32Canvas::DrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX,
                                  std::int32_t DestY) {
    auto* dest = dynamic_cast<TFastARGB32Canvas*>(&DestCanvas);
    if (dest == nullptr) {
        DrawAlphaGeneric(SrcRect, DestCanvas, DestX, DestY);
        return;
    }
    TDrawArea a;
    if (!PrepareDraw(SrcRect, DestCanvas, DestX, DestY, a)) return;
    for (std::int32_t j = 0; j < a.Height; ++j) {
        const std::uint8_t* s = Rows_[static_cast<std::size_t>(a.SrcY + j)] + static_cast<std::size_t>(a.SrcX) * 4;
        std::uint8_t* d = dest->Rows_[static_cast<std::size_t>(a.DestY + j)] + static_cast<std::size_t>(a.DestX) * 4;
        for (std::int32_t i = 0; i < a.Width; ++i, s += 4, d += 4) BlendPixelFast(s, d);
    }
}

// Only rfNearest and rfBilinear onto another fast canvas take the fixed-point path; rfBicubic or a
// different destination canvas use the generic blend.
void TFastARGB32Canvas::StretchDrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                                         TResizeFilter Filter) {
    auto* dest = dynamic_cast<TFastARGB32Canvas*>(&DestCanvas);
    if (dest == nullptr || (Filter != rfNearest && Filter != rfBilinear)) {
        StretchDrawAlphaGeneric(SrcRect, DestCanvas, DestRect, Filter);
        return;
    }
    TStretchArea area;
    if (!PrepareStretch(SrcRect, DestCanvas, DestRect, area)) return;
    const auto [sx, sy, sw, sh, dx, dy, dw, dh] = area;

    // 16.16 fixed point steps through the source rectangle.
    const std::int64_t xStep = (std::int64_t{sw} << 16) / dw;
    // Example with sw = 3 and dw = 6: xStep = (3 << 16) / 6 = 32768, half a source pixel, so
    // nearest sampling reads source columns 0, 0, 1, 1, 2, 2.
    const std::int64_t yStep = (std::int64_t{sh} << 16) / dh;
    auto source = [&](std::int64_t x, std::int64_t y) {
        return Rows_[static_cast<std::size_t>(sy + y)] + static_cast<std::size_t>(sx + x) * 4;
    };
    auto target = [&](std::int32_t i, std::int32_t j) {
        return dest->Rows_[static_cast<std::size_t>(dy + j)] + static_cast<std::size_t>(dx + i) * 4;
    };

    if (Filter == rfNearest) {
        std::int64_t yAcc = 0;
        for (std::int32_t j = 0; j < dh; ++j, yAcc += yStep) {
            std::int64_t xAcc = 0;
            for (std::int32_t i = 0; i < dw; ++i, xAcc += xStep) BlendPixelFast(source(xAcc >> 16, yAcc >> 16), target(i, j));
        }
        return;
    }

    // Bilinear: sample centres start half a step in, less half a pixel; the neighbours of a sample
    // past the rectangle's edge repeat the edge pixel.
    auto split = [](std::int64_t acc, std::int32_t size, std::int64_t& lo, std::int64_t& hi, int& weight) {
        // The weight is the top 8 bits of the fraction (0 to 255). The lo and hi neighbours are
        // clamped to the rectangle, so samples at the edges repeat the edge pixel.
        const std::int64_t whole = acc >> 16;  // arithmetic shift: floor for the negative start
        weight = static_cast<int>((acc & 0xFFFF) >> 8);
        lo = std::clamp<std::int64_t>(whole, 0, size - 1);
        hi = std::clamp<std::int64_t>(whole + 1, 0, size - 1);
    };
    // Example with sh = 3 and dh = 6: the start is 16384 - 32768 = -16384. Then whole = -1 and
    // weight = 192, and both neighbours clamp to row 0, so the first row samples only row 0.
    std::int64_t yAcc = yStep / 2 - 0x8000;
    for (std::int32_t j = 0; j < dh; ++j, yAcc += yStep) {
        std::int64_t y0, y1;
        int fy;
        split(yAcc, sh, y0, y1, fy);
        std::int64_t xAcc = xStep / 2 - 0x8000;
        for (std::int32_t i = 0; i < dw; ++i, xAcc += xStep) {
            std::int64_t x0, x1;
            int fx;
            split(xAcc, sw, x0, x1, fx);
            const std::uint8_t* p00 = source(x0, y0);
            const std::uint8_t* p10 = source(x1, y0);
            const std::uint8_t* p01 = source(x0, y1);
            const std::uint8_t* p11 = source(x1, y1);
            std::uint8_t sample[4];
            // Each axis's weights sum to 256, so the product is shifted by 16 to get back to
            // 0..255. The largest intermediate value is 255 * 256 * 256, which fits in an int.
            for (int c = 0; c < 4; ++c) {
                const int top = p00[c] * (256 - fx) + p10[c] * fx;
                const int bottom = p01[c] * (256 - fx) + p11[c] * fx;
                sample[c] = static_cast<std::uint8_t>((top * (256 - fy) + bottom * fy) >> 16);
            }
            BlendPixelFast(sample, target(i, j));
        }
    }
}

// Only bytes 0 to 2 (blue, green, red) are complemented; byte 3, alpha, is kept. The clip
// rectangle is kept inside the image, so every row index here is valid.
void TFastARGB32Canvas::InvertColors() {
    const TRect& clip = ClipRect();
    for (std::int32_t y = clip.Top; y < clip.Bottom; ++y) {
        std::uint8_t* p = Rows_[static_cast<std::size_t>(y)] + static_cast<std::size_t>(clip.Left) * 4;
        for (std::int32_t x = clip.Left; x < clip.Right; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(~p[0]);
            p[1] = static_cast<std::uint8_t>(~p[1]);
            p[2] = static_cast<std::uint8_t>(~p[2]);
        }
    }
}

}  // namespace txdv::imaging
