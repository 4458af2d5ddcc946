#pragma once
// The network-graphics chunk engine: reads PNG (and the chunk layer of MNG/JNG/APNG) files into
// frames, decodes a PNG frame into an image and builds frames from images for writing.
// Works on whole files held in memory, so every length and offset is checked against one span.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

inline constexpr std::array<std::uint8_t, 8> PngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 8> MngSignature{0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 8> JngSignature{0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The longest PLTE (256 colours) and tRNS (256 alphas) chunks the format allows.
inline constexpr std::size_t MaxPaletteBytes = 768;
inline constexpr std::size_t MaxTransparencyBytes = 256;

// File types of a handler.
enum TNGFileType : int { ngPNG = 0, ngAPNG = 1, ngMNG = 2, ngJNG = 3 };

// Frame kinds.
enum TNGFrameKind : int { fkPNG = 0, fkJNG = 1 };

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

// fcTL in machine order.
struct TFrameControl {
    std::uint32_t SeqNumber = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t XOffset = 0;
    std::uint32_t YOffset = 0;
    std::uint16_t DelayNumer = 0;
    std::uint16_t DelayDenom = 0;
    std::uint8_t DisposeOp = 0;
    std::uint8_t BlendOp = 0;
};

// One image of a file.
struct TFrameInfo {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    int FrameKind = fkPNG;
    TImageHeader IHDR;
    std::array<std::uint8_t, 16> JHDR{};
    TFrameControl FrameControl;
    // Palette entries of 3 bytes, red first. A chunk of length 0 still counts as present.
    std::vector<std::uint8_t> Palette;
    int PaletteEntries = 0;
    bool HasPalette = false;
    std::vector<std::uint8_t> Transparency;
    bool HasTransparency = false;
    std::vector<std::uint8_t> Background;
    bool HasBackground = false;
    std::vector<std::uint8_t> ImageData;      // IDAT and fdAT payloads
    std::vector<std::uint8_t> JpegData;       // JDAT
    std::vector<std::uint8_t> JpegAlphaData;  // JDAA
};

class TNGFileHandler {
public:
    int FileType = ngPNG;
    std::vector<std::unique_ptr<TFrameInfo>> Frames;
    std::array<std::uint32_t, 7> MngHeader{};
    std::uint32_t AnimFrameCount = 0;
    std::uint32_t AnimPlayCount = 0;
    std::vector<std::uint8_t> GlobalPalette;
    int GlobalPaletteEntries = 0;
    std::vector<std::uint8_t> GlobalTransparency;

    void Clear();
    TFrameInfo& AddFrame(int kind);
};

class TNGFileLoader : public TNGFileHandler {
public:
    // Parses a whole file. False when the signature is not PNG, MNG or JNG; raises EImagingError
    // for chunks that are cut short or that need an image header none came before.
    bool LoadFile(std::span<const std::uint8_t> data);
};

class TNGFileSaver : public TNGFileHandler {
public:
    std::int32_t PreFilter = 5;
    std::int32_t CompressLevel = 5;
    bool LossyAlpha = false;
    std::int32_t Quality = 90;
    bool Progressive = false;

    // Makes a frame of an image in one of the writable formats (raises EImagingError otherwise).
    TFrameInfo& AddFrameOf(const TImageData& image);
    // Signature, IHDR, PLTE/tRNS, one IDAT, IEND of the first frame.
    [[nodiscard]] std::vector<std::uint8_t> SaveSingleImage() const;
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
// overflow) and raises EImagingError with a clear message when the frame cannot be decoded.
TPngLayout PngFrameLayout(const TImageHeader& header, std::uint32_t width, std::uint32_t height);

// Inflates exactly layout.InflatedSize bytes; a stream that ends short or is damaged raises.
std::vector<std::uint8_t> InflateImageData(std::span<const std::uint8_t> compressed, std::size_t expected);

// Unfilters the inflated rows (in place) and writes the pixels of the decoded format into dest
// (width x height x layout.PixelBytes bytes).
void DecodePngRows(const TImageHeader& header, std::uint32_t width, std::uint32_t height, const TPngLayout& layout,
                   std::span<std::uint8_t> inflated, std::span<std::uint8_t> dest);

// Decodes one PNG frame into a new image, applying palette, transparency and background.
void DecodeFrameToImage(const TFrameInfo& frame, TImageData& image);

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

// Appends a chunk (length, type, data, CRC) to out.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data);

}  // namespace txdv::imaging
