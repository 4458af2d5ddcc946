#pragma once
// Pixel functions the format table points its rows at. Internal to the imaging core.
#include "imaging/imaging_types.h"

namespace txdv::imaging::detail {

// A8R8G8B8: the value is the pixel's 4 bytes.
TColor32Rec ReadPixel32Argb(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixel32Argb(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColor32Rec Color);
TColorFPRec ReadPixelFloatArgb(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixelFloatArgb(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColorFPRec Color);

// Gray8, A8Gray8, R8G8B8, X8R8G8B8: whole-byte channels.
TColor32Rec ReadPixel32Bytes(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixel32Bytes(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColor32Rec Color);
TColorFPRec ReadPixelFloatBytes(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixelFloatBytes(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColorFPRec Color);

// R32F, A32R32G32B32F, A32B32G32R32F: floats copied directly.
TColorFPRec ReadPixelFloatFloats(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixelFloatFloats(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette,
                           TColorFPRec Color);

} // namespace txdv::imaging::detail
