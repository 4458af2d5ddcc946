#pragma once
// The crash reporter's own 32-bit bitmap: pixels blue, green, red and a fourth byte that nothing
// here sets or reads, rows stored bottom-up as in a .bmp file. It turns into the bytes of a .bmp
// or a small PNG, is saved whole or not at all, and scales with a Mitchell filter. No routine
// raises: failures give nil, an empty result or false.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class INVBitmap;
using NVBitmapPtr = std::shared_ptr<INVBitmap>;

// The 40-byte BITMAPINFOHEADER the bitmap describes itself with.
struct TBitmapInfoHeader {
    std::uint32_t Size = 40;
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // positive: rows bottom-up
    std::uint16_t Planes = 1;
    std::uint16_t BitCount = 32;
    std::uint32_t Compression = 0;  // BI_RGB
    std::uint32_t SizeImage = 0;    // Width * Height * 4
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ClrUsed = 0;
    std::uint32_t ClrImportant = 0;
};

// PNG formats of ToPngBytes: grey, then colour with a cap on the colour PNG's size in bytes
// beyond which the grey one is tried; every other value is colour without a cap.
enum TPngFormat : int {
    PngColour = 0,
    PngGrey = 1,
    PngCap51200 = 2,
    PngCap102400 = 3,
    PngCap204800 = 4,
    PngCap307200 = 5,
};

class INVBitmap {
public:
    virtual ~INVBitmap() = default;

    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Height() const = 0;
    virtual const TBitmapInfoHeader& Header() const = 0;

    // Width * Height * 4 bytes, the bottom row first.
    virtual std::uint8_t* Pixels() = 0;
    virtual const std::uint8_t* Pixels() const = 0;
    // Row y counted from the top (y = 0 is the picture's top row); y must lie in 0..Height - 1.
    std::uint8_t* TopDownRow(std::int32_t y) { return Pixels() + RowOffset(y); }
    const std::uint8_t* TopDownRow(std::int32_t y) const { return Pixels() + RowOffset(y); }

    // The bytes of a .bmp file: the 14-byte file header, the info header, the pixels as held.
    virtual std::vector<std::uint8_t> ToBmpBytes() const = 0;
    // A 256-colour PNG, or a 16-level grey one (see TPngFormat). Building the grey PNG turns the
    // bitmap itself grey. Empty when no PNG could be made (too large for a PNG, deflate failed).
    virtual std::vector<std::uint8_t> ToPngBytes(int format) = 0;
    // Write the file whole through a temporary file renamed over it; false (and an existing file
    // of that name as it was) when anything fails. SaveAsPng writes nothing for an empty PNG.
    virtual bool SaveAsBmp(const WideString& fileName) const = 0;
    virtual bool SaveAsPng(const WideString& fileName, int format) = 0;
    // A new bitmap scaled to fit inside width x height, aspect ratio kept; nil for a size of 0 or
    // less, or when the new bitmap cannot be made.
    virtual NVBitmapPtr Resized(std::int32_t width, std::int32_t height) const = 0;

private:
    std::size_t RowOffset(std::int32_t y) const {
        return static_cast<std::size_t>(Height() - 1 - y) * static_cast<std::size_t>(Width()) * 4;
    }
};

// Largest pixel data a bitmap may hold: the .bmp file size (54 + data) must fit 32 bits.
inline constexpr std::uint64_t MaxBitmapDataSize = 0xFFFFFFFFull - 54;

// A new bitmap of width x height, all bytes 0 (black); nil when either side is 0 or less, the
// pixel data would pass MaxBitmapDataSize, or the memory cannot be had.
NVBitmapPtr CreateNVBitmap(std::int32_t width, std::int32_t height);

// Loads a .bmp file through the imaging library's BMP reader (any of its bit depths, top-down or
// bottom-up rows) into a new bitmap of the file's width and absolute height; nil when the file
// cannot be read or is no valid bitmap.
NVBitmapPtr LoadNVBitmap(const WideString& fileName);

} // namespace txdv::vel
