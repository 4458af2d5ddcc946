// DirectDraw Surface files: textures with mip chains, cube maps and volumes.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/checked.h"
#include "imaging/file_format.h"
#include "imaging/formats/dds_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {

namespace {

// Every DDS failure is raised as EImagingError through this helper.
[[noreturn]] void DdsError(const std::string& msg) { throw EImagingError(msg); }

// The first character goes into the low byte, so the value equals Le32 of the four characters as
// they lie in the file.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

struct TFourCCEntry {
    std::uint32_t Code;
    TImageFormat Format;
};

// Used in both directions: the reader looks up Code, the writer looks up Format. Entries given as
// plain numbers sit in the same FourCC field. A format missing here leaves the written FourCC at
// 0.
constexpr TFourCCEntry kFourCCs[] = {
    {FourCC('D', 'X', 'T', '1'), ifDXT1}, {FourCC('D', 'X', 'T', '3'), ifDXT3},
    {FourCC('D', 'X', 'T', '5'), ifDXT5}, {FourCC('A', 'T', 'I', '1'), ifATI1N},
    {FourCC('A', 'T', 'I', '2'), ifATI2N}, {36, ifA16B16G16R16},
    {111, ifR16F},                         {113, ifA16B16G16R16F},
    {114, ifR32F},                         {116, ifA32B32G32R32F},
};

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Null when the format has no descriptor row or the row has no masks.
const TChannelMasks* MasksOf(TImageFormat f) {
    const TFormatDescriptor* row = FormatRow(f);
    return row != nullptr ? row->ChannelMasks : nullptr;
}

// With withAlpha false, the alpha mask is not compared, so a file's alpha mask does not matter for
// formats without alpha.
bool RgbMasksEqual(const TDDSPixelFormat& pf, TImageFormat f, bool withAlpha) {
    const TChannelMasks* m = MasksOf(f);
    if (m == nullptr) return false;
    return pf.RedMask == m->RedMask && pf.GreenMask == m->GreenMask && pf.BlueMask == m->BlueMask &&
           (!withAlpha || pf.AlphaMask == m->AlphaMask);
}

// Width and height of image i of a file, by the layout rules of plain textures, cube maps and volumes.
void SubImageSize(std::int32_t index, std::int32_t width, std::int32_t height, std::int32_t mipCount,
                  std::int32_t depth, bool cube, bool volume, std::int32_t& w, std::int32_t& h) {
    // In a plain texture the index is the mip level. A cube map stores each face's whole chain in
    // turn: with 3 levels, index 4 is face 1, level 1.
    std::int32_t halvings = index;
    if (cube) {
        halvings = index % mipCount;
    } else if (volume) {
        // A volume stores its levels one after another, with max(depth >> level, 1) slices each.
        // With depth 4 and 3 levels, indexes 0 to 3 are level 0, 4 and 5 level 1, and 6 level 2.
        // Indexes past the chain stay at the last level.
        halvings = 0;
        std::int32_t first = 0;
        for (std::int32_t level = 0;; ++level) {
            // The shift is capped at 31 so it stays defined for long chains.
            const std::int32_t slices = std::max(depth >> std::min(level, 31), 1);
            if (index < first + slices || level >= mipCount - 1) {
                halvings = level;
                break;
            }
            first += slices;
        }
    }
    w = width;
    h = height;
    // Each halving rounds down and keeps both sides at least 1, and it stops at 1 x 1. Two
    // halvings of 8 x 2 give 2 x 1.
    for (std::int32_t k = 0; k < halvings && (w > 1 || h > 1); ++k) {
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
}

}  // namespace

// The 128 header bytes are read as 32 little-endian words, starting with magic. Words 19 to 26
// form the pixel format and 27 to 30 the caps; ToBytes writes the same order.
TDDSFileHeader TDDSFileHeader::FromBytes(const std::uint8_t* b) {
    TDDSFileHeader h;
    std::uint32_t v[32];
    for (int i = 0; i < 32; ++i) v[i] = Le32(b + 4 * i);
    h.Magic = v[0];
    h.Size = v[1];
    h.Flags = v[2];
    h.Height = v[3];
    h.Width = v[4];
    h.PitchOrLinearSize = v[5];
    h.Depth = v[6];
    h.MipMapCount = v[7];
    std::copy(v + 8, v + 19, h.Reserved.begin());
    h.PixelFormat = {v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26]};
    h.Caps1 = v[27];
    h.Caps2 = v[28];
    h.Caps3 = v[29];
    h.Caps4 = v[30];
    h.Reserved2 = v[31];
    return h;
}

std::array<std::uint8_t, 128> TDDSFileHeader::ToBytes() const {
    std::uint32_t v[32] = {Magic, Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount};
    std::copy(Reserved.begin(), Reserved.end(), v + 8);
    const TDDSPixelFormat& pf = PixelFormat;
    const std::uint32_t rest[] = {pf.Size,     pf.Flags,     pf.FourCC, pf.BitCount, pf.RedMask, pf.GreenMask,
                                  pf.BlueMask, pf.AlphaMask, Caps1,     Caps2,       Caps3,      Caps4,
                                  Reserved2};
    std::copy(std::begin(rest), std::end(rest), v + 19);
    std::array<std::uint8_t, 128> out{};
    for (int i = 0; i < 32; ++i) PutLe32(out.data() + 4 * i, v[i]);
    return out;
}

TImageFormat DDSFormatOf(const TDDSPixelFormat& pf, bool& SwapRedBlue) {
    SwapRedBlue = false;
    // With the FourCC flag set, only the table decides, and an unlisted code gives ifUnknown even
    // if RGB flags are set too.
    if (pf.Flags & DDPF_FOURCC) {
        for (const TFourCCEntry& e : kFourCCs)
            if (e.Code == pf.FourCC) return e.Format;
        return ifUnknown;
    }
    TImageFormat f = ifUnknown;
    const bool alpha = (pf.Flags & DDPF_ALPHAPIXELS) != 0;
    if (pf.Flags & DDPF_RGB) {
        if (alpha) {
            if (pf.BitCount == 16) {
                if (RgbMasksEqual(pf, ifA4R4G4B4, true)) f = ifA4R4G4B4;
                else if (RgbMasksEqual(pf, ifA1R5G5B5, true)) f = ifA1R5G5B5;
            } else if (pf.BitCount == 32) {
                // Any 32-bit RGB with alpha is taken as A8R8G8B8 whatever its masks; only the
                // blue-mask check below changes its channel order.
                f = ifA8R8G8B8;
            }
        } else {
            if (pf.BitCount == 8) {
                if (RgbMasksEqual(pf, ifR3G3B2, false)) f = ifR3G3B2;
            } else if (pf.BitCount == 16) {
                for (TImageFormat c : {ifX4R4G4B4, ifX1R5G5B5, ifR5G6B5})
                    if (f == ifUnknown && RgbMasksEqual(pf, c, false)) f = c;
            } else if (pf.BitCount == 24) {
                f = ifR8G8B8;
            } else if (pf.BitCount == 32) {
                f = ifX8R8G8B8;
            }
        }
        // A blue mask in the third byte means red sits in the low byte, so ReadImages swaps
        // channels 2 and 0 after loading.
        if (f != ifUnknown && pf.BitCount == 32 && pf.BlueMask == 0xFF0000) SwapRedBlue = true;
        // An RGB layout with no match falls through to the luminance and bump checks.
        if (f != ifUnknown) return f;
    }
    if (pf.Flags & DDPF_LUMINANCE) {
        if (!alpha && pf.BitCount == 8) return ifGray8;
        if (!alpha && pf.BitCount == 16) return ifGray16;
        if (alpha && pf.BitCount == 16) return ifA8Gray8;
    }
    // Bump formats are loaded into the nearest plain layout: 32-bit bump luminance as swapped
    // X8R8G8B8 and 16-bit du/dv as A8Gray8.
    if ((pf.Flags & DDPF_BUMPLUMINANCE) && pf.BitCount == 32 && pf.BlueMask == 0xFF0000) {
        SwapRedBlue = true;
        return ifX8R8G8B8;
    }
    if (pf.Flags & DDPF_BUMPDUDV) {
        if (pf.BitCount == 16) return ifA8Gray8;
        if (pf.BitCount == 32 && pf.AlphaMask == 0xFF000000) {
            SwapRedBlue = true;
            return ifA8R8G8B8;
        }
        if (pf.BitCount == 64) return ifA16B16G16R16;
    }
    return ifUnknown;
}

TDDSFileFormat::TDDSFileFormat() {
    Name = "DirectDraw Surface";
    SetMasks("*.dds");
    LoadSupported = true;
    SaveSupported = true;
    HoldsManyImages = true;
    for (TImageFormat f : {ifGray8, ifA8Gray8, ifGray16, ifR3G3B2, ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4, ifX1R5G5B5,
                           ifX4R4G4B4, ifR8G8B8, ifA8R8G8B8, ifX8R8G8B8, ifA16B16G16R16, ifR32F, ifA32B32G32R32F,
                           ifR16F, ifA16B16G16R16F, ifDXT1, ifDXT3, ifDXT5, ifATI1N, ifATI2N})
        SupportedFormats.set(static_cast<std::size_t>(f));
    // These options report what the last load found and set how the next save lays out its images.
    PublishOption(ImagingDDSLoadedCubeMap, &LoadedCubeMap);
    PublishOption(ImagingDDSLoadedVolume, &LoadedVolume);
    PublishOption(ImagingDDSLoadedMipMapCount, &LoadedMipMapCount);
    PublishOption(ImagingDDSLoadedDepth, &LoadedDepth);
    PublishOption(ImagingDDSSaveCubeMap, &SaveCubeMap);
    PublishOption(ImagingDDSSaveVolume, &SaveVolume);
    PublishOption(ImagingDDSSaveMipMapCount, &SaveMipMapCount);
    PublishOption(ImagingDDSSaveDepth, &SaveDepth);
}

bool TDDSFileFormat::RecognizesData(TImagingHandle Handle) {
    if (Handle == nullptr) return false;
    TIOFunctions io;
    ReadIoFunctions(io);
    std::array<std::uint8_t, 128> head{};
    // Rewinds by the bytes read, leaving the position unchanged. Offset 108 is word 27, Caps1,
    // which must carry the texture bit.
    const std::int32_t got = io.ReadBytes(Handle, head.data(), 128);
    io.SetPosition(Handle, -got, smFromCurrent);
    return got == 128 && Le32(head.data()) == DDSMagic && (Le32(head.data() + 108) & DDSCAPS_TEXTURE) != 0;
}

void TDDSFileFormat::ValidateOptions() {
    // If both are asked for, cube map wins over volume. Depth and mip count are kept at 1 or more.
    if (SaveCubeMap != 0) SaveVolume = 0;
    if (SaveVolume != 0) SaveCubeMap = 0;
    if (SaveDepth < 1) SaveDepth = 1;
    if (SaveMipMapCount < 1) SaveMipMapCount = 1;
}

bool TDDSFileFormat::ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool /*OnlyFirst*/) {
    TIOFunctions io;
    ReadIoFunctions(io);
    // The Loaded options are reset first, so a failed or plain load does not keep the last file's
    // values.
    LoadedMipMapCount = 1;
    LoadedDepth = 1;
    LoadedVolume = 0;
    LoadedCubeMap = 0;

    std::array<std::uint8_t, 128> head{};
    if (io.ReadBytes(Handle, head.data(), 128) != 128) DdsError("DDS header is cut short.");
    const TDDSFileHeader hdr = TDDSFileHeader::FromBytes(head.data());
    bool swapRedBlue = false;
    const TImageFormat format = DDSFormatOf(hdr.PixelFormat, swapRedBlue);
    // An unrecognised pixel format returns false instead of throwing.
    if (format == ifUnknown) return false;
    TFormatDescriptor info;
    QueryFormatInfo(format, info);

    constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (hdr.Width == 0 || hdr.Height == 0 || hdr.Width > kMaxSide || hdr.Height > kMaxSide)
        DdsError("DDS image size " + std::to_string(hdr.Width) + " x " + std::to_string(hdr.Height) +
                 " is not valid.");
    const auto width = static_cast<std::int32_t>(hdr.Width);
    const auto height = static_cast<std::int32_t>(hdr.Height);

    // A volume needs both the caps bit and the depth flag; the cube map bit counts only when the
    // file is not a volume.
    const bool volume = (hdr.Caps2 & DDSCAPS2_VOLUME) && (hdr.Flags & DDSD_DEPTH);
    const bool cube = !volume && (hdr.Caps2 & DDSCAPS2_CUBEMAP);

    // A chain longer than the size allows would only repeat 1 x 1 levels. A volume keeps halving
    // its depth after its sides reach 1, so the depth counts too.
    std::int32_t mipCount = hdr.MipMapCount >= 2 ? static_cast<std::int32_t>(std::min<std::uint32_t>(hdr.MipMapCount, 64)) : 1;
    std::int32_t levelLimit = MipLevelCount(width, height);
    if (volume && hdr.Depth > 0 && hdr.Depth <= kMaxSide)
        levelLimit = std::max(levelLimit, MipLevelCount(static_cast<std::int32_t>(hdr.Depth), 1));
    mipCount = std::min(mipCount, levelLimit);
    LoadedMipMapCount = mipCount;

    // The file size is found by seeking to the end and back; available is what follows the header.
    const std::int32_t position = io.GetPosition(Handle);
    const std::int32_t fileEnd = io.SetPosition(Handle, 0, smFromEnd);
    io.SetPosition(Handle, position, smFromBeginning);
    const std::int64_t available = std::max<std::int64_t>(0, std::int64_t{fileEnd} - position);

    std::int64_t count = mipCount;
    std::int32_t depth = 1;
    if (volume) {
        // Every slice takes at least one byte, so a depth beyond the remaining bytes cannot fit.
        // The check runs before MipChainLength sees the depth.
        if (hdr.Depth == 0 || hdr.Depth > static_cast<std::uint32_t>(available))
            DdsError("DDS volume depth " + std::to_string(hdr.Depth) + " does not fit the file.");
        depth = static_cast<std::int32_t>(hdr.Depth);
        LoadedVolume = OptionTrue;
        LoadedDepth = depth;
        count = MipChainLength(depth, mipCount);
    } else if (cube) {
        // Each face bit set counts as a face; the images are those faces' chains one after
        // another.
        depth = std::popcount(hdr.Caps2 & DDSCAPS2_CUBEMAP_ALLFACES);
        if (depth == 0) DdsError("DDS cube map has no faces.");
        LoadedCubeMap = OptionTrue;
        LoadedDepth = depth;
        count = std::int64_t{mipCount} * depth;
    }

    // Block formats have no pitch: whatever the flags say, their levels follow each other whole.
    const bool linear = info.IsBlockFormat || (hdr.Flags & DDSD_LINEARSIZE) || !(hdr.Flags & DDSD_PITCH);

    // Work out every image's bytes first, so a file that is too short is refused before anything
    // is allocated.
    struct TPlan {
        std::int32_t Width, Height;
        std::int64_t Pitch;  // 0 in linear mode
        std::int64_t Bytes;
    };
    std::vector<TPlan> plan;
    // The reservation is capped so that a huge claimed count allocates nothing before the size
    // checks reject it.
    plan.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, 4096)));
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        TPlan p{};
        SubImageSize(static_cast<std::int32_t>(i), width, height, mipCount, depth, cube, volume, p.Width, p.Height);
        const std::int64_t rowBytes = CheckedMul<std::int64_t>(p.Width, info.PixelBytes);
        if (linear) {
            try {
                p.Bytes = DataSizeOf(format, p.Width, p.Height);
            } catch (const OverflowError&) {
                DdsError("DDS image size " + std::to_string(p.Width) + " x " + std::to_string(p.Height) +
                         " is too large.");
            }
        } else {
            // The header pitch applies only to the top image. Smaller levels use rows padded to 4
            // bytes, so 5 pixels of 3 bytes take 16.
            p.Pitch = (i == 0 && hdr.PitchOrLinearSize != 0) ? std::int64_t{hdr.PitchOrLinearSize}
                                                              : (rowBytes + 3) / 4 * 4;
            if (p.Pitch < rowBytes)
                DdsError("DDS pitch " + std::to_string(p.Pitch) + " is shorter than a row of " +
                         std::to_string(rowBytes) + " bytes.");
            p.Bytes = CheckedMul<std::int64_t>(p.Pitch, p.Height);
        }
        // The running total is checked against the file after each image, so a short file fails
        // here before any image is created.
        total = CheckedAdd(total, p.Bytes);
        if (total > available)
            DdsError("DDS file is cut short: its images need more than the " + std::to_string(available) +
                     " bytes of pixel data the file holds.");
        plan.push_back(p);
    }

    // Images grows before images are created, so on failure the caller holds entries, some of them
    // still empty.
    Images.resize(plan.size());
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const TPlan& p = plan[i];
        TImageData& image = Images[i];
        if (!CreateImage(p.Width, p.Height, format, image)) DdsError("Cannot create a DDS image.");
        // A linear level, or a pitch that equals the packed size, reads straight into the image.
        if (linear || p.Bytes == image.Size) {
            // Block images are created with sides rounded up to whole blocks, so the data the file
            // holds for a level is exactly the image's size.
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(p.Bytes, image.Size));
            if (io.ReadBytes(Handle, image.Bits, n) != n) DdsError("DDS file is cut short.");
            if (p.Bytes > n) io.SetPosition(Handle, static_cast<std::int32_t>(p.Bytes - n), smFromCurrent);
        } else {
            // Padded rows go through scratch, and CopyStridedRows keeps Width * PixelBytes bytes
            // of each Pitch-byte row.
            scratch.resize(static_cast<std::size_t>(p.Bytes));
            const auto n = static_cast<std::int32_t>(p.Bytes);
            if (io.ReadBytes(Handle, scratch.data(), n) != n) DdsError("DDS file is cut short.");
            CopyStridedRows(scratch.data(), image.Bits, image.Width, static_cast<std::int32_t>(p.Pitch),
                            info.PixelBytes, image.Height);
        }
        if (swapRedBlue) ExchangeChannels(image, 2, 0);
    }
    return true;
}

// Indexed and block formats go to A8R8G8B8, and floats to their four-channel 16- or 32-bit layout.
// Gray keeps its depth and alpha, wider integer formats go to A16B16G16R16, and everything else
// goes to 8 bits per channel.
void TDDSFileFormat::AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) {
    TImageFormat target;
    if (Info.IsIndexed || Info.IsBlockFormat) target = ifA8R8G8B8;
    else if (Info.IsFloat) target = Info.Code == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
    else if (Info.IsGray) target = Info.HasAlpha ? ifA8Gray8 : (Info.PixelBytes == 1 ? ifGray8 : ifGray16);
    else if (Info.PixelBytes >= 5) target = ifA16B16G16R16;
    else if (Info.HasAlpha) target = ifA8R8G8B8;
    else target = ifX8R8G8B8;
    ChangeImageFormat(Image, target);
}

bool TDDSFileFormat::WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, std::int32_t /*Index*/) {
    TIOFunctions io;
    ReadIoFunctions(io);
    // Index is ignored: the images from SaveFirstIndex to SaveLastIndex are saved, and both ends
    // must be valid.
    const std::int32_t first = SaveFirstIndex;
    const std::int32_t n = SaveLastIndex - SaveFirstIndex + 1;
    CheckIndex(first, Images.size());
    CheckIndex(SaveLastIndex, Images.size());

    // Six faces are all a cube map has.
    const std::int32_t faces = std::min(SaveDepth, 6);
    // A cube map needs faces times levels images, and a volume needs its whole chain. For example,
    // depth 6 with 3 levels needs 18. With fewer images the file is saved as a plain texture.
    const bool cube = SaveCubeMap != 0 && std::int64_t{n} >= std::int64_t{faces} * SaveMipMapCount;
    const bool volume = !cube && SaveVolume != 0 && n >= MipChainLength(SaveDepth, SaveMipMapCount);

    TImageData work;
    bool mustRelease = false;
    // Only the first image is prepared here; the others are matched to its format level by level
    // below.
    const bool prepared = PrepareImageForSave(Images[static_cast<std::size_t>(first)], work, mustRelease);
    TImageGuard workGuard(work, mustRelease);
    if (!prepared) return false;
    TFormatDescriptor info;
    QueryFormatInfo(work.Format, info);

    std::int32_t mipCount = 1;
    std::int32_t toWrite = 1;
    TDDSFileHeader hdr;
    // The linear size field holds the top image's byte size.
    hdr.Flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
    hdr.Width = static_cast<std::uint32_t>(work.Width);
    hdr.Height = static_cast<std::uint32_t>(work.Height);
    hdr.PitchOrLinearSize = static_cast<std::uint32_t>(work.Size);
    hdr.Caps1 = DDSCAPS_TEXTURE;
    if (cube) {
        mipCount = SaveMipMapCount;
        toWrite = faces * mipCount;
        hdr.Caps1 |= DDSCAPS_COMPLEX;
        hdr.Caps2 = DDSCAPS2_CUBEMAP;
        // One flag per face, starting at 0x400; the reader counts these bits to find the faces.
        for (std::int32_t f = 0; f < faces; ++f) hdr.Caps2 |= 0x400u << f;
    } else if (volume) {
        mipCount = SaveMipMapCount;
        toWrite = MipChainLength(SaveDepth, mipCount);
        hdr.Flags |= DDSD_DEPTH;
        hdr.Caps1 |= DDSCAPS_COMPLEX;
        hdr.Caps2 = DDSCAPS2_VOLUME;
        hdr.Depth = static_cast<std::uint32_t>(SaveDepth);
    } else {
        // A plain texture writes as many levels as images were given, up to what its size allows.
        mipCount = std::min(n, MipLevelCount(work.Width, work.Height));
        toWrite = mipCount;
    }
    if (mipCount > 1) {
        hdr.Flags |= DDSD_MIPMAPCOUNT;
        hdr.Caps1 |= DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
        hdr.MipMapCount = static_cast<std::uint32_t>(mipCount);
    }

    TDDSPixelFormat& pf = hdr.PixelFormat;
    // Block, float and wider formats are named by a table code. Their bit count and masks stay 0.
    if (info.IsBlockFormat || info.IsFloat || info.PixelBytes > 4) {
        pf.Flags = DDPF_FOURCC;
        for (const TFourCCEntry& e : kFourCCs)
            if (e.Format == work.Format) pf.FourCC = e.Code;
    } else if (info.IsGray) {
        pf.Flags = DDPF_LUMINANCE;
        pf.BitCount = static_cast<std::uint32_t>(info.PixelBytes * 8);
        if (work.Format == ifA8Gray8) {
            pf.Flags |= DDPF_ALPHAPIXELS;
            pf.RedMask = 0xFF;
            pf.AlphaMask = 0xFF00;
        } else {
            pf.RedMask = work.Format == ifGray16 ? 0xFFFF : 0xFF;
        }
    } else {
        pf.Flags = DDPF_RGB;
        pf.BitCount = static_cast<std::uint32_t>(info.PixelBytes * 8);
        if (info.HasAlpha) {
            pf.Flags |= DDPF_ALPHAPIXELS;
            // For formats of 2 bytes or less, this alpha mask is replaced by the descriptor's
            // masks just below.
            pf.AlphaMask = 0xFF000000;
        }
        if (info.PixelBytes <= 2 && info.ChannelMasks != nullptr) {
            pf.RedMask = info.ChannelMasks->RedMask;
            pf.GreenMask = info.ChannelMasks->GreenMask;
            pf.BlueMask = info.ChannelMasks->BlueMask;
            pf.AlphaMask = info.ChannelMasks->AlphaMask;
        } else {
            // Red in the third byte, so DDSFormatOf does not ask for a swap when the file is read
            // back.
            pf.RedMask = 0xFF0000;
            pf.GreenMask = 0xFF00;
            pf.BlueMask = 0xFF;
        }
    }

    const auto headBytes = hdr.ToBytes();
    if (io.PutBytes(Handle, headBytes.data(), 128) != 128) return false;
    if (io.PutBytes(Handle, work.Bits, work.Size) != work.Size) return false;

    // For a volume the depth is SaveDepth, and for a cube map the face count, so SubImageSize
    // places each image as the reader will.
    const std::int32_t depth = cube ? faces : SaveDepth;
    for (std::int32_t i = 1; i < toWrite; ++i) {
        const TImageData& source = Images[static_cast<std::size_t>(first + i)];
        std::int32_t w = 0, h = 0;
        SubImageSize(i, work.Width, work.Height, mipCount, depth, cube, volume, w, h);
        // Block images are stored with whole blocks, so a 2 x 2 level is held as 4 x 4.
        std::int32_t storedW = w, storedH = h;
        AdjustSizeOf(work.Format, storedW, storedH);
        // A source that already has this level's stored size and format is written as it is.
        if (source.Width == storedW && source.Height == storedH && source.Format == work.Format) {
            if (io.PutBytes(Handle, source.Bits, source.Size) != source.Size) return false;
            continue;
        }
        // Otherwise a copy is converted and resized to the level's size; TScopedImage frees it.
        TScopedImage level;
        if (!DuplicateImage(source, level.Image)) DdsError("Cannot copy a DDS level image.");
        ChangeImageFormat(level.Image, work.Format);
        ResizeImageTo(level.Image, w, h, rfBilinear);
        if (io.PutBytes(Handle, level.Image.Bits, level.Image.Size) != level.Image.Size) return false;
    }
    return true;
}

std::unique_ptr<TImageFileFormat> MakeDdsFormat() { return std::make_unique<TDDSFileFormat>(); }

}  // namespace txdv::imaging
