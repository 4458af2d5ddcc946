#pragma once
// PNG pixel coding: how a frame's rows are laid out, inflating them, the row filters, and turning
// unfiltered rows into the pixels of an image format.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

// PNG standard colour types.
enum TPngColorType : std::uint8_t { ctGray = 0, ctRGB = 2, ctIndexed = 3, ctGrayAlpha = 4, ctRGBA = 6 };

// IHDR, width and height in machine order.
struct TImageHeader {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;
};

// How the raw rows of a frame are laid out and which image format they decode to.
struct TPngLayout {
    TImageFormat Format = ifUnknown;
    int BitsPerPixel = 0;
    std::size_t FilterUnit = 0;   // bytes between a byte and its left neighbour in filtering
    std::size_t RowBytes = 0;     // packed bytes of one full row, without the filter-type byte
    std::size_t PixelBytes = 0;   // bytes per pixel of the decoded format
    std::size_t InflatedSize = 0; // bytes the whole (possibly interlaced) stream must inflate to
};

// Checks the header against width and height (zero sides, unknown colour type or depth, sizes that
// overflow) and raises EImagingError with a clear message, naming the image by Name, when the
// frame cannot be decoded.
TPngLayout PngFrameLayout(const TImageHeader& header, std::uint32_t width, std::uint32_t height,
                          std::string_view name = "PNG image");

// The most that Compressed bytes of deflate data can inflate to (deflate expands about 1032:1 at
// best), so a size a file claims can be refused before anything that large is allocated.
inline std::uint64_t InflateReach(std::size_t Compressed) { return std::uint64_t{Compressed} * 1032 + 1024; }

// Inflates exactly layout.InflatedSize bytes; a stream that ends short or is damaged raises.
std::vector<std::uint8_t> InflateImageData(std::span<const std::uint8_t> compressed, std::size_t expected);

// Unfilters the inflated rows (in place) and writes the pixels of the decoded format into dest
// (width x height x layout.PixelBytes bytes).
void DecodePngRows(const TImageHeader& header, std::uint32_t width, std::uint32_t height, const TPngLayout& layout,
                   std::span<std::uint8_t> inflated, std::span<std::uint8_t> dest);

// Filter kinds for writing.
enum TPngFilter : int { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4, pfAdaptive = 5 };

// The filter the writer uses for a frame header and the PreFilter option.
int WriterFilterFor(std::int32_t preFilter, const TImageHeader& header);

// Undoes one row's filter in place; prev is the previous unfiltered row (zeros for the first).
// Returns false for an unknown filter type, leaving the row as it was.
bool UnfilterRow(int filterType, std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                 std::size_t unit);
// Filters src into dest (rowBytes bytes) with filter 0..4.
void FilterRow(int filterType, const std::uint8_t* src, const std::uint8_t* prev, std::uint8_t* dest,
               std::size_t rowBytes, std::size_t unit);

}  // namespace txdv::imaging
