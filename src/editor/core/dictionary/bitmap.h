#pragma once
// The texture's picture: a bitmap with a selectable pixel format, rows top first, no row
// padding, one contiguous block (libsquish and the imaging library write straight into it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace txdv::editor {

// Pixel formats in the order of the window toolkit's list, so a format indexes the names
// "device", "1Bit", "4Bit", "8pp", "15Bit", "16Bit", "24Bit", "32Bit", "Custom".
// A Bitmap holds Bit8 (palette indexes), Bit16, Bit24 or Bit32 pixels.
enum class PixelFormat { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32, Custom };

// Pixel layouts in memory:
//   Bit8  one palette index per pixel
//   Bit16 little-endian 16-bit values; as a bitmap format R5G6B5 (a texture with alpha keeps
//         A4R4G4B4 values in it, which only the texture code interprets)
//   Bit24 blue, green, red
//   Bit32 blue, green, red, alpha
class Bitmap {
public:
    // A palette entry as a 32-bit value: alpha (or flags) in bits 24-31, red 16-23, green 8-15,
    // blue 0-7, i.e. the bytes blue, green, red, alpha in memory.
    using PaletteEntries = std::array<std::uint32_t, 256>;

    // 0 x 0 at 32 bits per pixel.
    Bitmap() = default;
    // Zero-filled pixels. Raises std::invalid_argument for a format a Bitmap cannot hold and
    // txdv::RangeError for a negative side.
    Bitmap(std::int32_t width, std::int32_t height, PixelFormat format);

    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // 8, 16, 24 or 32.
    int BitsPerPixel() const { return BitsPerPixelOf(format_); }
    std::size_t BytesPerPixel() const { return static_cast<std::size_t>(BitsPerPixel() / 8); }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * BytesPerPixel(); }
    std::size_t DataSize() const { return RowBytes() * static_cast<std::size_t>(height_); }
    // Bits per pixel of a format a Bitmap can hold; 0 for the others.
    static int BitsPerPixelOf(PixelFormat format);

    // Drops the pixels: 0 x 0, pixel format kept.
    void Clear();
    // Changes the size; pixels inside both sizes keep their place (top left), new ones are zero.
    void SetSize(std::int32_t width, std::int32_t height);
    // Changes the pixel format and converts the pixels (8-bit through the palette, to 8-bit by
    // the nearest palette colour; 16-bit as R5G6B5; pixels without alpha become opaque).
    void SetPixelFormat(PixelFormat format);
    // Size and format anew. With zeroFill false the pixels are left uninitialised: for callers
    // that overwrite every byte at once.
    void Reset(std::int32_t width, std::int32_t height, PixelFormat format, bool zeroFill = true);

    std::uint8_t* Data() { return pixels_.get(); }
    const std::uint8_t* Data() const { return pixels_.get(); }
    // Row y (0 is the top). Raises txdv::RangeError outside 0..Height-1.
    std::uint8_t* ScanLine(std::int32_t y);
    const std::uint8_t* ScanLine(std::int32_t y) const;

    // The palette of an 8-bit bitmap (kept whatever the format).
    PaletteEntries& Palette() { return palette_; }
    const PaletteEntries& Palette() const { return palette_; }

    // One pixel as A8R8G8B8 (8-bit through the palette). Raises txdv::RangeError outside.
    std::uint32_t PixelArgb(std::int32_t x, std::int32_t y) const;

private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    PixelFormat format_ = PixelFormat::Bit32;
    std::unique_ptr<std::uint8_t[]> pixels_;
    PaletteEntries palette_{};
};

} // namespace txdv::editor
