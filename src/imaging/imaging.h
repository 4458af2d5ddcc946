#pragma once
// The imaging core: image records, the pixel-format table, pixel access and channel operations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

// ---------------------------------------------------------------------------------------------
// Format table. Static data: usable at any time, never changed.

inline constexpr TImageFormat DefaultFormat = ifA8R8G8B8;

using TFormatTable = std::array<const TFormatDescriptor*, MaxFormatCode + 1>;

// Indexed by format code 0..225; entries without a format are nullptr, entry 1 is the A8R8G8B8 row.
const TFormatTable& FormatTable();
// The row of a code, nullptr when the code is out of range or has no row.
const TFormatDescriptor* FormatRow(TImageFormat Format);
// The 33 rows in code order (for iteration).
std::span<const TFormatDescriptor> FormatRows();

// Fills a TChannelMasks from the four bit counts (alpha highest, blue lowest).
TChannelMasks MakeChannelMasks(uint8_t AlphaBits, uint8_t RedBits, uint8_t GreenBits, uint8_t BlueBits);

// Data size and size adjustment of the rows (Width x Height x PixelBytes, or block rounding).
// Raise txdv::OverflowError when the size does not fit 32 bits.
int32_t DataSizeOf(TImageFormat Format, int32_t Width, int32_t Height);
void AdjustSizeOf(TImageFormat Format, int32_t& Width, int32_t& Height);

// ---------------------------------------------------------------------------------------------
// Image records.

bool CreateImage(int32_t Width, int32_t Height, TImageFormat Format, TImageData& Image);
bool IsImageValid(const TImageData& Image) noexcept;
void ReleaseImage(TImageData& Image);
void ReleaseImageArray(TDynImageDataArray& Images);
bool AreAllImagesValid(const TDynImageDataArray& Images) noexcept;
bool DuplicateImage(const TImageData& Source, TImageData& Clone);
void ClearImageRecord(TImageData& Image) noexcept;

// Owns an image record and releases it on every way out of a scope, unless Take handed it over.
class TScopedImage {
public:
    TScopedImage() = default;
    TScopedImage(const TScopedImage&) = delete;
    TScopedImage& operator=(const TScopedImage&) = delete;
    ~TScopedImage();
    // Hands the image over and leaves a cleared record behind.
    TImageData Take() noexcept;

    TImageData Image{};
};

// Owns a chain of image records and releases all of them on the way out of a scope.
class TScopedImageArray {
public:
    TScopedImageArray() = default;
    explicit TScopedImageArray(std::size_t Count) : Images(Count) {}
    TScopedImageArray(const TScopedImageArray&) = delete;
    TScopedImageArray& operator=(const TScopedImageArray&) = delete;
    ~TScopedImageArray();

    TDynImageDataArray Images;
};

// Releases a record held elsewhere on the way out of a scope unless Keep was called: a reader
// that fails half way must not leak the pixels it already allocated. Inactive from the start
// when the record only borrows another image's pixels.
class TImageGuard {
public:
    explicit TImageGuard(TImageData& Image, bool Active = true) noexcept : Image_(Image), Active_(Active) {}
    TImageGuard(const TImageGuard&) = delete;
    TImageGuard& operator=(const TImageGuard&) = delete;
    ~TImageGuard();
    void Keep() noexcept { Active_ = false; }

private:
    TImageData& Image_;
    bool Active_;
};

bool IsFormatCodeValid(TImageFormat Format) noexcept;
// Zero-fills Info; copies the row and returns true when the code has one.
bool QueryFormatInfo(TImageFormat Format, TFormatDescriptor& Info) noexcept;
// The row's name, or "Unknown and unsupported format".
std::string FormatNameOf(TImageFormat Format);
// One-line description of a record for error messages.
std::string DescribeImage(const TImageData& Image);

// Raises EImagingError with Msg formatted printf-style. Inside a catch handler the text
// " Exception Message: <cause>" is appended, so the reader sees what went wrong underneath.
[[noreturn]] void RaiseImagingError(const char* Msg, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Pixel access on images. X and Y must lie inside the image (txdv::RangeError otherwise).

// Copies the PixelBytes bytes of pixel (X, Y) unchanged; block formats copy nothing.
void ReadPixelBytes(const TImageData& Image, int32_t X, int32_t Y, void* Dest);
void WritePixelBytes(const TImageData& Image, int32_t X, int32_t Y, const void* Source);

TColor32Rec ReadPixelArgb(const TImageData& Image, int32_t X, int32_t Y);
void WritePixelArgb(const TImageData& Image, int32_t X, int32_t Y, TColor32Rec Color);
TColorFPRec ReadPixelFloat(const TImageData& Image, int32_t X, int32_t Y);
void WritePixelFloat(const TImageData& Image, int32_t X, int32_t Y, const TColorFPRec& Color);

// Converts one pixel between two formats through the float colour.
void TranslatePixel(const void* SourcePixel, void* DestPixel, TImageFormat SourceFormat, TImageFormat DestFormat,
                    const TColor32Rec* SourcePalette, const TColor32Rec* DestPalette);

// Clamps each channel to 0..1 (NaN becomes 0).
void LimitFloatColor(TColorFPRec& Color);

// Copies RowCount rows of Width x BytesPerPixel bytes from rows SourceStride apart into gapless rows.
void CopyStridedRows(const void* Source, void* Dest, int32_t Width, int32_t SourceStride, int32_t BytesPerPixel,
                     int32_t RowCount);

// Swaps two channels (0 blue/grey, 1 green, 2 red, 3 alpha) of every pixel. False without change
// when the image is invalid or the channels are equal.
bool ExchangeChannels(TImageData& Image, int32_t ChannelA, int32_t ChannelB);

// ---------------------------------------------------------------------------------------------
// Palettes.

void CopyPaletteEntries(const TColor32Rec* Source, TColor32Rec* Dest, int32_t SourceIndex, int32_t DestIndex,
                        int32_t Count);
// Exact match first, else smallest sum of absolute channel differences below 1020; -1 when none.
int32_t NearestPaletteIndex(const TColor32Rec* Palette, int32_t Entries, TColor32Rec Color);
// Entry i becomes (i, i, i) with alpha 255.
void FillGrayPalette(TColor32Rec* Palette, int32_t Entries);
void ExchangePaletteChannels(TColor32Rec* Palette, int32_t Entries, int32_t ChannelA, int32_t ChannelB);

// ---------------------------------------------------------------------------------------------
// Per-pixel building blocks shared with conversion, resampling and the canvases. They take one
// pixel's bytes and the format's row.

// Grey weights and scales, held as 32-bit floats; sums with them are formed in wider precision.
inline constexpr float GrayWeightRed = 0.299f;
inline constexpr float GrayWeightGreen = 0.587f;
inline constexpr float GrayWeightBlue = 0.114f;
inline constexpr float ByteToFloatScale = 1.0f / 255.0f;
inline constexpr float WordToFloatScale = 1.0f / 65535.0f;

// A channel of Max + 1 levels (Max = 2^bits - 1, at least 1) widened to 8 bits, rounded to the
// nearest value: full scale stays full scale (31 of 5 bits becomes 255, 16 becomes 132). Packed
// pixels and 16-bit palette entries widen here. (The DXT decoder keeps its own truncating RGB565
// expansion, which stays within one step of libsquish's.)
constexpr uint8_t ExpandChannelTo8(uint32_t Value, uint32_t Max) {
    return static_cast<uint8_t>((Value * 510 + Max) / (2 * Max));
}
// An 8-bit channel widened to 16 bits exactly: 255 becomes 65535.
constexpr uint16_t WidenByteToWord(uint8_t Value) { return static_cast<uint16_t>(Value * 257); }

// Round to nearest, halves to even.
int32_t RoundHalfEven(long double Value);
// red x 0.299 + green x 0.587 + blue x 0.114 in extended precision (no rounding).
long double GrayWeightedSum(long double Red, long double Green, long double Blue);

// 64-bit read/write of packed, RGB and 16-bit-per-channel rows.
TColor64Rec ReadPixel64(const void* Pixel, const TFormatDescriptor& Info);
void WritePixel64(void* Pixel, const TFormatDescriptor& Info, TColor64Rec Color);

// Grey rows: 16-bit grey and alpha.
void ReadGrayPixel(const void* Pixel, const TFormatDescriptor& Info, uint16_t& Gray, uint16_t& Alpha);
void WriteGrayPixel(void* Pixel, const TFormatDescriptor& Info, uint16_t Gray, uint16_t Alpha);

// Float rows (32-bit and half floats).
TColorFPRec ReadFloatPixel(const void* Pixel, const TFormatDescriptor& Info);
void WriteFloatPixel(void* Pixel, const TFormatDescriptor& Info, const TColorFPRec& Color);

// The generic 32-bit and float functions, usable on every plain row.
TColor32Rec ReadPixel32Generic(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixel32Generic(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColor32Rec Color);
TColorFPRec ReadPixelFloatGeneric(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
void WritePixelFloatGeneric(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette,
                            TColorFPRec Color);

// IEEE 754 binary16. Decoding is exact; encoding rounds ties away from zero, overflows to infinity
// and flushes values below the smallest denormal to +0.
float HalfToFloat(uint16_t Half);
uint16_t FloatToHalf(float Value);

} // namespace txdv::imaging
