/*
 * Turns stored uncompressed texture data into the rows of a Bitmap. The reader picks the picture
 * format with PictureFormatFor and asks StoredAsIs whether the bytes can go in unchanged.
 * Otherwise it stages them: UnswizzleXbox first puts Xbox data back into row order, then
 * UnpackIndexes4 spreads 4-bit indexes to one a byte, or StorePixels widens 16-bit values to 32
 * bits through ToBgra. MakeOpaque sets alpha to 255 afterwards where the texture has none.
 */
#include "editor/core/dictionary/texture_pixels.h"

#include <cstring>
#include <vector>

namespace txdv::editor {
namespace {

// Scales a channel of `bits` bits to 0..255, adding half the divisor so the result rounds to
// nearest: with 5 bits, 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
constexpr std::uint32_t Widen(std::uint32_t value, std::uint32_t bits) {
    const std::uint32_t top = (1u << bits) - 1;
    return (value * 255 + top / 2) / top;
}

// The little-endian bytes of the result are blue, green, red, alpha, the byte order of a 32-bit
// picture.
constexpr std::uint32_t Bgra(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return b | g << 8 | r << 16 | a << 24;
}

// X1R5G5B5 ignores its top bit and is always opaque, while A1R5G5B5 takes alpha 0 or 255 from that
// bit. Multiplying a 4-bit channel by 17 maps 15 exactly to 255. A8L8 copies its low byte into all
// three colours and uses its high byte as alpha. Layouts without a case give 0.
std::uint32_t ToBgra(PixelLayout pixels, std::uint32_t v) {
    switch (pixels) {
    case PixelLayout::R5G6B5: return Bgra(Widen(v >> 11, 5), Widen((v >> 5) & 63, 6), Widen(v & 31, 5), 255);
    case PixelLayout::A1R5G5B5:
    case PixelLayout::X1R5G5B5: {
        const std::uint32_t a = pixels == PixelLayout::X1R5G5B5 || (v & 0x8000) != 0 ? 255 : 0;
        return Bgra(Widen((v >> 10) & 31, 5), Widen((v >> 5) & 31, 5), Widen(v & 31, 5), a);
    }
    case PixelLayout::A4R4G4B4: return Bgra(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17, (v >> 12) * 17);
    case PixelLayout::A8L8: return Bgra(v & 255, v & 255, v & 255, v >> 8);
    default: return 0;
    }
}

// Per coordinate, its bits spread over the places the swizzle gives them.
std::vector<std::size_t> SpreadBits(int side, int other, bool lowest) {
    std::vector<std::size_t> spread(static_cast<std::size_t>(side));
    for (int value = 0; value < side; ++value) {
        std::size_t address = 0;
        int place = 0;
        // Bits are walked while either side still has one; a bit only the other side has still
        // uses up a place. With width 4 and height 2, x bit 0 goes to place 0, y bit 0 to place 1
        // and x bit 1 to place 2, so x = 3 gives 5, y = 1 gives 2, and pixel (3, 1) is at 7.
        for (int bit = 0; (1 << bit) < side || (1 << bit) < other; ++bit) {
            // Both sides still have this bit: x takes the lower place of the pair.
            const bool mine = (1 << bit) < side, theirs = (1 << bit) < other;
            if (mine && theirs) {
                if (((value >> bit) & 1) != 0) address |= std::size_t{1} << (place + (lowest ? 0 : 1));
                place += 2;
            } else if (mine) {
                if (((value >> bit) & 1) != 0) address |= std::size_t{1} << place;
                ++place;
            } else {
                ++place;
            }
        }
        spread[static_cast<std::size_t>(value)] = address;
    }
    return spread;
}

} // namespace

PixelFormat PictureFormatFor(PixelLayout pixels, std::uint8_t hasAlpha) {
    if (pixels == PixelLayout::L8) return PixelFormat::Bit8;
    if ((pixels == PixelLayout::R5G6B5 && hasAlpha == 0) || (pixels == PixelLayout::A4R4G4B4 && hasAlpha == 1))
        return PixelFormat::Bit16;
    return PixelFormat::Bit32;
}

// A1R5G5B5, X1R5G5B5, A8L8, R5G6B5 with alpha and A4R4G4B4 without alpha are left to be widened to
// 32 bits.
bool StoredAsIs(PixelLayout pixels, std::uint8_t hasAlpha) {
    return pixels == PixelLayout::A8R8G8B8 || pixels == PixelLayout::X8R8G8B8 || pixels == PixelLayout::L8 ||
           PictureFormatFor(pixels, hasAlpha) == PixelFormat::Bit16;
}

void StorePixels(const std::uint8_t* data, PixelLayout pixels, Bitmap& picture) {
    const std::size_t count = static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height());
    // These cases already match the picture, so DataSize bytes are copied and data must hold at
    // least that many.
    if (picture.Format() != PixelFormat::Bit32 || pixels == PixelLayout::A8R8G8B8 || pixels == PixelLayout::X8R8G8B8) {
        std::memcpy(picture.Data(), data, picture.DataSize());
        if (pixels == PixelLayout::L8)
            for (std::uint32_t i = 0; i < 256; ++i) picture.Palette()[i] = Bgra(i, i, i, 255);
        return;
    }
    std::uint8_t* out = picture.Data();
    // Each pixel reads two bytes as a little-endian value and writes four.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = ToBgra(pixels, static_cast<std::uint32_t>(data[2 * i] | data[2 * i + 1] << 8));
        std::memcpy(out + 4 * i, &value, 4);
    }
}

// xs and ys set disjoint bits, so OR-ing them gives the swizzled index of (x, y). Each pixel is
// then gathered from that index into row order.
void UnswizzleXbox(const std::uint8_t* src, std::uint8_t* dst, int width, int height, std::size_t bytesPerPixel) {
    const std::vector<std::size_t> xs = SpreadBits(width, height, true);
    const std::vector<std::size_t> ys = SpreadBits(height, width, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(dst + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * bytesPerPixel,
                        src + (xs[static_cast<std::size_t>(x)] | ys[static_cast<std::size_t>(y)]) * bytesPerPixel,
                        bytesPerPixel);
}

void UnpackIndexes4(const std::uint8_t* src, Bitmap& picture) {
    const auto width = static_cast<std::size_t>(picture.Width());
    // A width of 3 takes (3 + 1) / 2 = 2 bytes a row, and the high half of the second byte is
    // unused.
    const std::size_t rowBytes = (width + 1) / 2;
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (std::size_t x = 0; x < width; ++x) row[x] = (src[x / 2] >> (4 * (x & 1))) & 15;
        src += rowBytes;
    }
}

void MakeOpaque(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
}

} // namespace txdv::editor
