#pragma once
// Format conversion between the pixel formats of the format table, row flipping and colour
// reduction to indexed formats.
#include <cstdint>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

// Converts Image in place to Format (code 1 is the default format). The record keeps its identity
// and receives new pixel memory. False for an invalid image; an unknown format code fails an
// assertion. Any failure during the conversion raises EImagingError and, when it happens before
// the old pixels are freed, leaves the image as it was.
bool ChangeImageFormat(TImageData& Image, std::int32_t Format);

// Reverses the row order of Image. Block-format images are flipped through the default format and
// encoded again. False for an invalid image.
bool FlipImageRows(TImageData& Image);

// Steps of MedianCutReduce, run in this order.
enum TMedianCutStep : std::uint32_t {
    mcClearTable = 1,  // forget the colours counted so far
    mcCountColors = 2,  // count the colours of Source
    mcBuildPalette = 4,  // cut the colour boxes and fill Palette
    mcMapPixels = 8,  // write palette indexes of Source to Dest
    mcAllSteps = 15,
};

// Reduces PixelCount pixels of Source (format SourceInfo, neither indexed nor block) to palette
// indexes in Dest (DestInfo.PixelBytes each) and Colors palette entries (4 bytes blue, green, red, alpha).
// Colors is clamped to 2..4096; ChannelMask is ANDed with every channel before colours are
// counted. The state between steps belongs to the calling thread, so steps may be split over
// several calls (for example counting the colours of several images before one palette is built).
void MedianCutReduce(std::int32_t PixelCount, const std::uint8_t* Source, std::uint8_t* Dest,
                     std::uint32_t Steps, std::uint8_t* Palette, std::uint8_t ChannelMask,
                     std::int32_t Colors, const TFormatDescriptor& DestInfo,
                     const TFormatDescriptor& SourceInfo);

}  // namespace txdv::imaging
