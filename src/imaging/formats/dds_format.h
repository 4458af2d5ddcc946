/*
 * Declares the DirectDraw Surface header, its flag constants and the file format class that reads
 * and writes such files through the TImageFileFormat interface. TDDSFileHeader holds the file's
 * leading 128-byte block field by field, and FromBytes and ToBytes convert between those bytes and
 * the struct. DDSFormatOf turns the pixel-format record nested in the header into an image format
 * for the reader. The Loaded and Save integers on the format class are plain public fields with
 * the defaults set here.
 */
#pragma once
// The DirectDraw Surface file format object and its header rules.
#include <array>
#include <cstdint>

#include "imaging/file_format.h"

namespace txdv::imaging {

inline constexpr std::uint32_t DDSMagic = 0x20534444;  // "DDS "

// Header flags.
inline constexpr std::uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                               DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000,
                               DDSD_DEPTH = 0x800000;
// Pixel-format flags.
inline constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                               DDPF_LUMINANCE = 0x20000, DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
// Caps.
inline constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
inline constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00,
                               DDSCAPS2_VOLUME = 0x200000;

// Pixel-format record nested in the header. Its eight 32-bit fields make 32 bytes, which is the
// default value of Size.
struct TDDSPixelFormat {
    std::uint32_t Size = 32;
    std::uint32_t Flags = 0;
    std::uint32_t FourCC = 0;
    std::uint32_t BitCount = 0;
    std::uint32_t RedMask = 0;
    std::uint32_t GreenMask = 0;
    std::uint32_t BlueMask = 0;
    std::uint32_t AlphaMask = 0;
};

// The 128 bytes at the start of a file, magic included.
struct TDDSFileHeader {
    std::uint32_t Magic = DDSMagic;
    // 124 is the header without its 4-byte magic. The eight leading words take 32 bytes, the 11
    // reserved words 44, the pixel format 32, and the four caps words plus Reserved2 20, so 32 +
    // 44 + 32 + 20 = 128 bytes with the magic included.
    std::uint32_t Size = 124;
    std::uint32_t Flags = 0;
    std::uint32_t Height = 0;
    std::uint32_t Width = 0;
    std::uint32_t PitchOrLinearSize = 0;
    std::uint32_t Depth = 0;
    std::uint32_t MipMapCount = 0;
    std::array<std::uint32_t, 11> Reserved{};
    TDDSPixelFormat PixelFormat;
    std::uint32_t Caps1 = 0;
    std::uint32_t Caps2 = 0;
    std::uint32_t Caps3 = 0;
    std::uint32_t Caps4 = 0;
    std::uint32_t Reserved2 = 0;

    // ToBytes lays a header out again as the fixed 128-byte array it returns, the same block
    // FromBytes starts from.
    static TDDSFileHeader FromBytes(const std::uint8_t* bytes);
    [[nodiscard]] std::array<std::uint8_t, 128> ToBytes() const;
};

// The image format a pixel-format record stands for (ifUnknown when none); SwapRedBlue tells the
// reader to exchange red and blue after reading.
TImageFormat DDSFormatOf(const TDDSPixelFormat& pf, bool& SwapRedBlue);

// The format object with its load and save settings; the overrides are its entry points from the
// imaging core.
class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();

    std::int32_t LoadedCubeMap = 0;
    std::int32_t LoadedVolume = 0;
    std::int32_t LoadedMipMapCount = 1;
    std::int32_t LoadedDepth = 1;
    std::int32_t SaveCubeMap = 0;
    std::int32_t SaveVolume = 0;
    std::int32_t SaveMipMapCount = 1;
    std::int32_t SaveDepth = 1;

    bool ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) override;
    bool WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, std::int32_t Index) override;
    void AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) override;
    bool RecognizesData(TImagingHandle Handle) override;
    void ValidateOptions() override;
};

}  // namespace txdv::imaging
