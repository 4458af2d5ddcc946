#pragma once
// The network-graphics chunk engine: reads PNG (and the chunk layer of MNG/JNG/APNG) files into
// frames, decodes a PNG frame into an image and builds frames from images for writing. The pixel
// coding it stands on is in png_pixels.h.
// Works on whole files held in memory, so every length and offset is checked against one span.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/formats/png_pixels.h"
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
    // The frame was made by an fcTL chunk (every animation frame after the default image).
    bool FromFrameControl = false;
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
    // An animated PNG of every frame: the first frame's IHDR, PLTE and tRNS, acTL with
    // AnimFrameCount and AnimPlayCount, then each frame's fcTL and its data (IDAT for the first,
    // fdAT for the others), sequence numbers counting from 0 in file order, and IEND.
    [[nodiscard]] std::vector<std::uint8_t> SaveAnimation() const;
};

// Decodes one PNG frame into a new image, applying palette, transparency and background.
void DecodeFrameToImage(const TFrameInfo& frame, TImageData& image);

// The format a PNG frame decodes to: its layout's, or the alpha twin a colour key makes of it.
TImageFormat DecodedFrameFormat(const TFrameInfo& frame);
// The bytes the image of a frame takes once decoded (0 for a JNG frame, which is not decoded),
// from its headers alone. Raises EImagingError, naming the frame by Name, when the frame cannot
// make an image (an image's size is a signed 32-bit number of bytes).
std::uint64_t DecodedFrameBytes(const TFrameInfo& frame, std::string_view name);
// The frame's name in messages: "PNG image", or "PNG image 3 of 25" in a file of several.
std::string FrameName(const TNGFileHandler& file, std::size_t index);

// Appends a chunk (length, type, data, CRC) to out.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data);

}  // namespace txdv::imaging
