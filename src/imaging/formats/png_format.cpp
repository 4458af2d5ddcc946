// The PNG file format object and the options of the network-graphics family.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/checked.h"
#include "imaging/file_format.h"
#include "imaging/formats/apng_animator.h"
#include "imaging/formats/formats.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_common.h"
#include "imaging/formats/png_format.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"

namespace txdv::imaging {

using png_detail::PngError;

namespace {

// The rest of the file from the handle's position, in one piece: the chunk engine then checks every
// length against this one buffer.
std::vector<std::uint8_t> ReadRestOfFile(const TIOFunctions& io, TImagingHandle handle) {
    const std::int32_t start = io.GetPosition(handle);
    const std::int32_t end = io.SetPosition(handle, 0, smFromEnd);
    io.SetPosition(handle, start, smFromBeginning);
    if (start < 0 || end < start) return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(end - start));
    const std::int32_t got = data.empty() ? 0 : io.ReadBytes(handle, data.data(), static_cast<std::int32_t>(data.size()));
    data.resize(static_cast<std::size_t>(std::max(got, 0)));
    return data;
}

}  // namespace

TNetworkGraphicsFileFormat::TNetworkGraphicsFileFormat() {
    LoadSupported = true;
    SaveSupported = true;
    HoldsManyImages = false;
    for (TImageFormat f : {ifIndex8, ifGray8, ifA8Gray8, ifGray16, ifA16Gray16, ifR8G8B8, ifA8R8G8B8, ifR16G16B16,
                           ifA16R16G16B16, ifB16G16R16, ifA16B16G16R16})
        SupportedFormats.set(static_cast<std::size_t>(f));
}

TImageFormatSet TNetworkGraphicsFileFormat::SupportedFormatSet() const {
    if (LossyCompression == 0) return SupportedFormats;
    TImageFormatSet lossy;
    for (TImageFormat f : {ifGray8, ifA8Gray8, ifR8G8B8, ifA8R8G8B8}) lossy.set(static_cast<std::size_t>(f));
    return lossy;
}

void TNetworkGraphicsFileFormat::AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) {
    TImageFormat target;
    if (LossyCompression != 0) {
        if (Info.IsGray) target = Info.HasAlpha ? ifA8Gray8 : ifGray8;
        else target = Info.HasAlpha ? ifA8R8G8B8 : ifR8G8B8;
    } else if (Info.IsGray) {
        target = Info.HasAlpha ? (Info.PixelBytes > 2 ? ifA16Gray16 : ifA8Gray8) : ifGray16;
    } else if (Info.IsFloat) {
        target = Info.HasAlpha ? ifA16B16G16R16 : ifB16G16R16;
    } else if (Info.HasAlpha || Info.IsBlockFormat) {
        target = ifA8R8G8B8;
    } else {
        target = ifR8G8B8;
    }
    ChangeImageFormat(Image, target);
}

void TNetworkGraphicsFileFormat::ValidateOptions() {
    if (PreFilter > 6) PreFilter = 5;
    // zlib refuses levels below -1, so a negative level would fail every save.
    if (CompressLevel > 9 || CompressLevel < 0) CompressLevel = 5;
    if (Quality < 1 || Quality > 100) Quality = 90;
}

TPNGFileFormat::TPNGFileFormat() {
    Name = "Portable Network Graphics";
    HoldsManyImages = true;
    std::copy(PngSignature.begin(), PngSignature.end(), Signature.begin());
    SetMasks("*.png");
    PublishOption(ImagingPNGPreFilter, &PreFilter);
    PublishOption(ImagingPNGCompressLevel, &CompressLevel);
    PublishOption(ImagingPNGLoadAnimated, &LoadAnimated);
}

bool TPNGFileFormat::RecognizesData(TImagingHandle Handle) {
    if (Handle == nullptr) return false;
    TIOFunctions io;
    ReadIoFunctions(io);
    std::array<std::uint8_t, 8> head{};
    const std::int32_t got = io.ReadBytes(Handle, head.data(), 8);
    io.SetPosition(Handle, -got, smFromCurrent);
    return got == 8 && head == Signature;
}

bool TPNGFileFormat::ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) {
    TIOFunctions io;
    ReadIoFunctions(io);
    TNGFileLoader loader;
    if (!loader.LoadFile(ReadRestOfFile(io, Handle))) return false;
    if (loader.Frames.empty()) return false;
    auto decode = [&loader](std::size_t h, TImageData& image) {
        // JPEG-coded frames are collected but not decoded: they stay empty records.
        if (loader.Frames[h]->FrameKind == fkPNG) DecodeFrameToImage(*loader.Frames[h], image);
    };
    // When only the first image is asked for, the other frames would be decoded only to be thrown
    // away (and could fail the load).
    if (LoadAnimated != 0 && loader.FileType == ngAPNG) {
        const TAPNGAnimator animator(loader);
        if (animator.NeedsComposition()) {
            animator.Compose(OnlyFirst ? 1 : animator.PictureCount(), decode, Images);
            return true;
        }
    }
    // The images of the frames, as they are: their memory is known from the headers before any is
    // decoded, and many of them share the budget of composed pictures.
    const std::size_t count = OnlyFirst ? 1 : loader.Frames.size();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += DecodedFrameBytes(*loader.Frames[i], FrameName(loader, i));
    if (count > 1 && bytes > MaxDecodedBytes)
        PngError("The file's " + std::to_string(count) + " images would take " + std::to_string(bytes >> 20) +
                 " MiB, more than the " + std::to_string(MaxDecodedBytes >> 20) + " MiB allowed.");
    Images.resize(count);
    for (std::size_t i = 0; i < Images.size(); ++i) decode(i, Images[i]);
    return true;
}

namespace {

// The entry of Palette nearest to Color: an exact match, else the smallest sum of channel
// differences, the lowest index on ties.
std::uint8_t NearestEntry(const TColor32Rec* Palette, TColor32Rec Color) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 256 && bestDistance > 0; ++i) {
        int distance = 0;
        for (int c = 0; c < 4; ++c) distance += std::abs(Palette[i][c] - Color[c]);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// An animation has one palette: a later Index8 frame keeps its colours as well as that palette
// allows, its indexes remapped to it.
void RemapToPalette(TImageData& Image, const std::array<TColor32Rec, 256>& Palette) {
    std::array<std::uint8_t, 256> map;
    for (int i = 0; i < 256; ++i) map[static_cast<std::size_t>(i)] = NearestEntry(Palette.data(), Image.Palette[i]);
    auto* p = static_cast<std::uint8_t*>(Image.Bits);
    for (std::int32_t i = 0; i < Image.Size; ++i) p[i] = map[p[i]];
    std::copy(Palette.begin(), Palette.end(), Image.Palette);
}

// Makes the frames of an animation of Images[First..Last]: the canvas takes the largest width and
// height, the first image (padded to the canvas at the top left) fixes the pixel format, and
// every later image is converted to it. False when an image cannot be made writable.
bool AddAnimationFrames(TImageFileFormat& Format, TNGFileSaver& Saver, const TDynImageDataArray& Images,
                        std::size_t First, std::size_t Last) {
    std::int32_t width = 0, height = 0;
    for (std::size_t k = First; k <= Last; ++k) {
        width = std::max(width, Images[k].Width);
        height = std::max(height, Images[k].Height);
    }
    Saver.FileType = ngAPNG;
    Saver.AnimFrameCount = static_cast<std::uint32_t>(Last - First + 1);
    Saver.AnimPlayCount = 1;
    TImageFormat format = ifUnknown;
    std::array<TColor32Rec, 256> palette{};
    for (std::size_t k = First; k <= Last; ++k) {
        TImageData work;
        bool mustRelease = false;
        const bool prepared = Format.PrepareImageForSave(Images[k], work, mustRelease);
        TImageGuard workGuard(work, mustRelease);
        if (!prepared) return false;
        TScopedImage own;
        const TImageData* image = &work;
        if (k == First) {
            format = work.Format;
            if (work.Width != width || work.Height != height) {
                CreateImage(width, height, format, own.Image);
                if (format == ifIndex8) CopyPaletteEntries(work.Palette, own.Image.Palette, 0, 0, 256);
                CopyImageRect(work, 0, 0, work.Width, work.Height, own.Image, 0, 0);
                image = &own.Image;
            }
            if (format == ifIndex8) std::copy(image->Palette, image->Palette + 256, palette.begin());
        } else {
            if (work.Format != format) {
                DuplicateImage(work, own.Image);
                ChangeImageFormat(own.Image, format);
                image = &own.Image;
            }
            if (format == ifIndex8 && !std::equal(palette.begin(), palette.end(), image->Palette)) {
                if (image != &own.Image) DuplicateImage(work, own.Image);
                RemapToPalette(own.Image, palette);
                image = &own.Image;
            }
        }
        TFrameInfo& frame = Saver.AddFrameOf(*image);
        frame.FrameControl = TFrameControl{0, frame.Width, frame.Height, 0, 0, 1, 3, 0, 0};
    }
    return true;
}

}  // namespace

bool TPNGFileFormat::WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, std::int32_t /*Index*/) {
    TIOFunctions io;
    ReadIoFunctions(io);
    const std::int32_t first = SaveFirstIndex, last = SaveLastIndex;
    CheckIndex(first, Images.size());
    CheckIndex(last, Images.size());

    TNGFileSaver saver;
    saver.PreFilter = PreFilter;
    saver.CompressLevel = CompressLevel;
    saver.LossyAlpha = LossyAlpha != 0;
    saver.Quality = Quality;
    saver.Progressive = Progressive != 0;
    std::vector<std::uint8_t> bytes;
    if (last > first) {
        if (!AddAnimationFrames(*this, saver, Images, static_cast<std::size_t>(first), static_cast<std::size_t>(last)))
            return false;
        bytes = saver.SaveAnimation();
    } else {
        TImageData work;
        bool mustRelease = false;
        const bool prepared = PrepareImageForSave(Images[static_cast<std::size_t>(first)], work, mustRelease);
        TImageGuard workGuard(work, mustRelease);
        if (!prepared) return false;
        saver.AddFrameOf(work);
        bytes = saver.SaveSingleImage();
    }
    const auto count = CheckedCast<std::int32_t>(bytes.size());
    return io.PutBytes(Handle, bytes.data(), count) == count;
}

std::unique_ptr<TImageFileFormat> MakePngFormat() { return std::make_unique<TPNGFileFormat>(); }

}  // namespace txdv::imaging
