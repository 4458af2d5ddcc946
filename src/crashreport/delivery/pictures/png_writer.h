#pragma once
// The bitmap's own PNG writer: an indexed PNG (signature, IHDR, PLTE, one IDAT, IEND) built here,
// with raw deflate and CRC-32 from the foundation. Colour pictures get Wu's optimal 256-colour
// palette; grey ones 16 levels at 4 bits per pixel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace txdv::vel {

class INVBitmap;

struct TPaletteEntry {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
using TPalette256 = std::array<TPaletteEntry, 256>;

// The 16 grey levels of the grey PNG.
inline constexpr std::array<std::uint8_t, 16> GreyLevels = {0,   28,  52,  73,  92,  109, 125, 140,
                                                            155, 170, 185, 199, 213, 227, 241, 255};

// Wu's colour quantizer over count pixels of 4 bytes (blue, green, red, unused): a palette of up to
// colors entries (1..256), each the integer mean of its box; entries of empty or missing boxes
// are black.
void QuantizeColors(const std::uint8_t* pixels, std::size_t count, TPaletteEntry* palette, int colors);

// Maps pixels to their nearest palette entry (smallest sum of absolute channel differences, the
// lowest index on a tie), remembering the answer per 5-5-5 colour cell: every later pixel of the
// cell gets the index found for the first one.
class TPaletteMapper {
public:
    explicit TPaletteMapper(std::span<const TPaletteEntry> palette);
    std::uint8_t Map(const std::uint8_t* bgrx);

private:
    std::span<const TPaletteEntry> Palette;
    std::vector<std::int16_t> Cache;  // -1 until the cell's first pixel
};

// The grey value the grey PNG gives a pixel, and the level nearest to a grey value (the lowest
// index on a tie).
inline std::uint8_t Luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((77u * r + 151u * g + 28u * b) >> 8);
}
std::uint8_t NearestGreyLevel(std::uint8_t grey);

// RFC 1950's Adler-32 of data, starting from 1.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t length);

// A whole PNG file of an indexed picture: rowData holds height rows, top first, each a filter
// byte followed by the packed indices at bitDepth (8 or 4). Empty when deflate fails or the data
// is too large for a PNG chunk.
std::vector<std::uint8_t> BuildPngFile(std::uint32_t width, std::uint32_t height, int bitDepth,
                                       std::span<const TPaletteEntry> palette,
                                       const std::vector<std::uint8_t>& rowData);

// The 256-colour PNG of a bitmap, and its grey PNG (which turns the bitmap grey first).
std::vector<std::uint8_t> ColourPngOf(const INVBitmap& bitmap);
std::vector<std::uint8_t> GreyPngOf(INVBitmap& bitmap);

} // namespace txdv::vel
