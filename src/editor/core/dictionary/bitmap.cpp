/*
 * Implements the Bitmap's storage and conversions. Every pixel buffer comes from Allocate, through
 * Reset or the copy constructor, and is sized by CheckedDataSize, so negative sides and formats a
 * Bitmap cannot hold raise before any memory is taken. SetSize and SetPixelFormat build a new
 * Bitmap, fill it from the current one and then move it in, so a throw leaves the original as it
 * was. Converting a pixel goes through a 32-bit ARGB value: ReadArgb decodes one pixel of a held
 * format and WriteArgb encodes it, with 8-bit pixels mapped through the palette in both
 * directions.
 */
#include "editor/core/dictionary/bitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/checked.h"
#include "imaging/imaging.h"

namespace txdv::editor {
namespace {

// A zero size gives a null buffer, so an empty bitmap's Data() is null; with zeroFill false the
// bytes are left unset for callers that overwrite all of them.
std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size, bool zeroFill) {
    if (size == 0) return nullptr;
    return zeroFill ? std::make_unique<std::uint8_t[]>(size) : std::make_unique_for_overwrite<std::uint8_t[]>(size);
}

// The size is width times height times bytes per pixel, multiplied through CheckedMul. For
// example, 4 x 3 at Bit24 needs 4 * 3 * 3 = 36 bytes. Dividing bits by 8 is exact because only 8,
// 16, 24 and 32 get past the zero check.
std::size_t CheckedDataSize(std::int32_t width, std::int32_t height, PixelFormat format) {
    if (width < 0 || height < 0) throw RangeError("Bitmap size out of range");
    const int bits = Bitmap::BitsPerPixelOf(format);
    if (bits == 0) throw std::invalid_argument("Bitmap pixel format not supported");
    return CheckedMul<std::size_t>(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                   static_cast<std::size_t>(bits / 8));
}

// Splits the value into 5, 6 and 5 bit fields, widens each to 8 bits and adds opaque alpha; for
// example 0xF800 gives r = 31, g = 0, b = 0.
std::uint32_t Expand565(std::uint16_t v) {
    const std::uint32_t r = (v >> 11) & 31u, g = (v >> 5) & 63u, b = v & 31u;
    return 0xFF000000u | std::uint32_t{imaging::ExpandChannelTo8(r, 31)} << 16 |
           std::uint32_t{imaging::ExpandChannelTo8(g, 63)} << 8 | imaging::ExpandChannelTo8(b, 31);
}

// Rounds each 8-bit channel to the nearest 5- or 6-bit step and drops alpha; for example red 128
// gives (128 * 31 + 127) / 255 = 16.
std::uint16_t Pack565(std::uint32_t argb) {
    const std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return static_cast<std::uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

// Searches all 256 entries by squared distance over blue, green and red (shifts 0, 8 and 16),
// ignoring alpha. The first entry at the smallest distance wins, and an exact match ends the
// search early.
std::uint8_t NearestIndex(const Bitmap::PaletteEntries& palette, std::uint32_t argb) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t p = palette[static_cast<std::size_t>(i)];
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int diff = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((argb >> shift) & 0xFF);
            d += diff * diff;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Bit24 bytes are blue, green, red and gain opaque alpha. Bit32 bytes are copied into a native
// 32-bit value, which gives A8R8G8B8 on a little-endian host.
std::uint32_t ReadArgb(const std::uint8_t* p, PixelFormat format, const Bitmap::PaletteEntries& palette) {
    switch (format) {
    case PixelFormat::Bit8: return palette[*p];
    // p[0] is the low byte of the little-endian 16-bit value.
    case PixelFormat::Bit16: return Expand565(static_cast<std::uint16_t>(p[0] | p[1] << 8));
    case PixelFormat::Bit24: return 0xFF000000u | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
    default: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// The inverse of ReadArgb. Bit8 stores the nearest palette index, so converting to Bit8 loses any
// colour that is not in the palette.
void WriteArgb(std::uint8_t* p, PixelFormat format, const Bitmap::PaletteEntries& palette, std::uint32_t argb) {
    switch (format) {
    case PixelFormat::Bit8: *p = NearestIndex(palette, argb); break;
    case PixelFormat::Bit16: {
        const std::uint16_t v = Pack565(argb);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        break;
    }
    case PixelFormat::Bit24:
        p[0] = static_cast<std::uint8_t>(argb);
        p[1] = static_cast<std::uint8_t>(argb >> 8);
        p[2] = static_cast<std::uint8_t>(argb >> 16);
        break;
    default: std::memcpy(p, &argb, 4); break;
    }
}

} // namespace

// Only the four held formats have a size; the 0 returned for the rest makes CheckedDataSize reject
// them.
int Bitmap::BitsPerPixelOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::Bit8: return 8;
    case PixelFormat::Bit16: return 16;
    case PixelFormat::Bit24: return 24;
    case PixelFormat::Bit32: return 32;
    default: return 0;
    }
}

Bitmap::Bitmap(std::int32_t width, std::int32_t height, PixelFormat format) { Reset(width, height, format); }

// The palette is copied with the pixels; an empty source gets a null buffer, and the memcpy is
// skipped.
Bitmap::Bitmap(const Bitmap& other)
    : width_(other.width_), height_(other.height_), format_(other.format_),
      pixels_(Allocate(other.DataSize(), false)), palette_(other.palette_) {
    if (pixels_) std::memcpy(pixels_.get(), other.pixels_.get(), other.DataSize());
}

// The copy is made first, so if its allocation throws, *this is unchanged.
Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this != &other) {
        Bitmap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The size check and the allocation come before any member changes, so a throw leaves the bitmap
// as it was; the palette is kept.
void Bitmap::Reset(std::int32_t width, std::int32_t height, PixelFormat format, bool zeroFill) {
    const std::size_t size = CheckedDataSize(width, height, format);
    auto pixels = Allocate(size, zeroFill);
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    format_ = format;
}

// The format and palette are kept, so a later SetSize reallocates in the same format.
void Bitmap::Clear() {
    pixels_.reset();
    width_ = 0;
    height_ = 0;
}

// Copies the overlap row by row: the smaller row width in bytes over the smaller height. For
// example, 4x4 at 32 bits resized to 2x6 copies 8 bytes from each of the first 4 rows, and rows 4
// and 5 stay zero. The copyBytes check avoids memcpy when either width is zero.
void Bitmap::SetSize(std::int32_t width, std::int32_t height) {
    if (width == width_ && height == height_) return;
    Bitmap resized(width, height, format_);
    resized.palette_ = palette_;
    const std::size_t copyBytes = std::min(RowBytes(), resized.RowBytes());
    const std::int32_t rows = std::min(height_, height);
    for (std::int32_t y = 0; y < rows && copyBytes > 0; ++y)
        std::memcpy(resized.ScanLine(y), ScanLine(y), copyBytes);
    *this = std::move(resized);
}

// Every pixel is read as ARGB in the old format and written in the new one, using the same palette
// for both. Pixels without alpha come out opaque, and 32-bit alpha is lost going to Bit16 or
// Bit24.
void Bitmap::SetPixelFormat(PixelFormat format) {
    if (format == format_) return;
    Bitmap converted(width_, height_, format);
    converted.palette_ = palette_;
    const std::size_t fromBytes = BytesPerPixel(), toBytes = converted.BytesPerPixel();
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const std::uint8_t* src = Data();
    std::uint8_t* dst = converted.Data();
    for (std::size_t i = 0; i < count; ++i)
        WriteArgb(dst + i * toBytes, format, palette_, ReadArgb(src + i * fromBytes, format_, palette_));
    *this = std::move(converted);
}

// Rows are contiguous with no padding, so row y starts y * RowBytes() into the buffer.
std::uint8_t* Bitmap::ScanLine(std::int32_t y) {
    CheckIndex(y, height_);
    return pixels_.get() + static_cast<std::size_t>(y) * RowBytes();
}

const std::uint8_t* Bitmap::ScanLine(std::int32_t y) const {
    CheckIndex(y, height_);
    return pixels_.get() + static_cast<std::size_t>(y) * RowBytes();
}

// Only x is checked here; ScanLine checks y.
std::uint32_t Bitmap::PixelArgb(std::int32_t x, std::int32_t y) const {
    CheckIndex(x, width_);
    return ReadArgb(ScanLine(y) + static_cast<std::size_t>(x) * BytesPerPixel(), format_, palette_);
}

} // namespace txdv::editor
