// Composition of animated PNG frames into whole pictures.
#include "imaging/formats/apng_animator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "imaging/formats/png_common.h"
#include "imaging/formats/png_pixels.h"
#include "imaging/imaging.h"
#include "imaging/imaging_canvas.h"
#include "imaging/imaging_resample.h"

namespace txdv::imaging {

using namespace png_detail;

namespace {

constexpr std::array<std::uint8_t, 16> kZeroPixel{};

bool IsWholePicture(const TFrameInfo& Frame, const TImageHeader& Header) {
    const TFrameControl& fc = Frame.FrameControl;
    const bool plainOps = (fc.DisposeOp == 0 && fc.BlendOp == 0) || (fc.DisposeOp == 1 && fc.BlendOp <= 1);
    return Frame.Width == Header.Width && Frame.Height == Header.Height && fc.XOffset == 0 && fc.YOffset == 0 &&
           plainOps;
}

void CopyWhole(const TImageData& Source, TImageData& Dest) {
    CopyImageRect(Source, 0, 0, Source.Width, Source.Height, Dest, 0, 0);
}

// The part of a frame's rectangle that lies on the canvas; false when none does. Offsets and
// sizes come from the file as unsigned 32-bit numbers.
bool RectOnCanvas(const TFrameControl& Fc, std::uint32_t Width, std::uint32_t Height, const TImageData& Canvas,
                  std::int32_t& X, std::int32_t& Y, std::int32_t& W, std::int32_t& H) {
    const auto cw = static_cast<std::uint32_t>(Canvas.Width), ch = static_cast<std::uint32_t>(Canvas.Height);
    if (Fc.XOffset >= cw || Fc.YOffset >= ch || Width == 0 || Height == 0) return false;
    X = static_cast<std::int32_t>(Fc.XOffset);
    Y = static_cast<std::int32_t>(Fc.YOffset);
    W = static_cast<std::int32_t>(std::min(Width, cw - Fc.XOffset));
    H = static_cast<std::int32_t>(std::min(Height, ch - Fc.YOffset));
    return true;
}

// Blending over an indexed picture: a palette cannot hold the blended colours, so each pixel
// takes the nearer of the two, the frame's where its alpha is at least half.
void DrawIndexedOver(const TImageData& Frame, TImageData& Picture, std::int32_t X, std::int32_t Y, std::int32_t W,
                     std::int32_t H) {
    const auto* src = static_cast<const std::uint8_t*>(Frame.Bits);
    auto* dst = static_cast<std::uint8_t*>(Picture.Bits);
    for (std::int32_t j = 0; j < H; ++j)
        for (std::int32_t i = 0; i < W; ++i) {
            const std::uint8_t index = src[static_cast<std::size_t>(j) * static_cast<std::size_t>(Frame.Width) +
                                           static_cast<std::size_t>(i)];
            if (Frame.Palette[index].A >= 128)
                dst[static_cast<std::size_t>(Y + j) * static_cast<std::size_t>(Picture.Width) +
                    static_cast<std::size_t>(X + i)] = index;
        }
}

void DrawFrame(TImageData& Frame, const TFrameControl& Fc, TImageData& Picture) {
    std::int32_t x, y, w, h;
    if (!IsImageValid(Frame) ||
        !RectOnCanvas(Fc, static_cast<std::uint32_t>(Frame.Width), static_cast<std::uint32_t>(Frame.Height), Picture,
                      x, y, w, h))
        return;
    switch (Fc.BlendOp) {
        case 0:
            CopyImageRect(Frame, 0, 0, w, h, Picture, x, y);
            break;
        case 1:
            if (Frame.Format == ifIndex8 && Picture.Format == ifIndex8) {
                DrawIndexedOver(Frame, Picture, x, y, w, h);
            } else {
                const auto source = FindBestCanvasForImage(Frame).CreateForData(&Frame);
                const auto target = FindBestCanvasForImage(Picture).CreateForData(&Picture);
                source->DrawAlpha(TRect{0, 0, w, h}, *target, x, y);
            }
            break;
        default:
            break;
    }
}

}  // namespace

TAPNGAnimator::TAPNGAnimator(const TNGFileHandler& File) : File_(File) {
    const auto& frames = File.Frames;
    if (frames.empty()) return;
    // JPEG frames stay empty images: there is nothing to draw with.
    if (std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f->FrameKind != fkPNG; })) return;
    // The default image is no part of the animation when no fcTL came before its data.
    FirstFrame_ = frames.size() > 1 && frames[0]->FrameControl.Width == 0 ? 1 : 0;
    const TImageHeader& header = frames[0]->IHDR;
    const bool whole = FirstFrame_ == 0 && frames.size() == File.AnimFrameCount &&
                       std::all_of(frames.begin(), frames.end(),
                                   [&](const auto& f) { return IsWholePicture(*f, header); });
    NeedsComposition_ = !whole;
}

namespace {

// The pictures of an animation must fit the memory set aside for them.
void CheckBudget(std::size_t Count, TImageFormat Format, std::int32_t Width, std::int32_t Height) {
    const TFormatDescriptor* row = FormatRow(Format);
    if (row == nullptr) PngError("The animation's frames cannot be composed: they have no pixel format.");
    const std::uint64_t bytes = std::uint64_t{Count} * static_cast<std::uint64_t>(Width) *
                                static_cast<std::uint64_t>(Height) * static_cast<std::uint64_t>(row->PixelBytes);
    if (bytes > MaxDecodedBytes)
        PngError("The animation's " + std::to_string(Count) + " pictures of " + std::to_string(Width) + " x " +
                 std::to_string(Height) + " would take " + std::to_string(bytes >> 20) + " MiB, more than the " +
                 std::to_string(MaxDecodedBytes >> 20) + " MiB allowed.");
}

}  // namespace

void TAPNGAnimator::Compose(std::size_t Count, const TFrameDecoder& DecodeFrame, TDynImageDataArray& Pictures) const {
    Count = std::min(Count, PictureCount());
    if (Count == 0) return;
    const TFrameInfo& first = *File_.Frames[0];
    const TImageHeader& header = first.IHDR;
    // Every picture has the canvas's size, and a sound file fills the canvas with its first image:
    // a canvas larger than that image's data can fill is a claim the file cannot back.
    const TPngLayout canvas = PngFrameLayout(header, header.Width, header.Height, "PNG animation canvas");
    if (canvas.InflatedSize > InflateReach(first.ImageData.size()))
        PngError("The animation's canvas of " + std::to_string(header.Width) + " x " + std::to_string(header.Height) +
                 " is larger than its first image's data can fill. File may be corrupted.");
    const auto width = static_cast<std::int32_t>(header.Width), height = static_cast<std::int32_t>(header.Height);
    // Everything the pictures need is known from the headers: refused before anything is decoded.
    for (std::size_t i = 0; i < Count; ++i) (void)DecodedFrameBytes(*File_.Frames[FirstFrame_ + i], FrameName(File_, FirstFrame_ + i));
    CheckBudget(Count, DecodedFrameFormat(*File_.Frames[FirstFrame_]), width, height);

    const std::size_t base = Pictures.size();
    Pictures.reserve(base + Count);
    TScopedImage saved;  // the picture to go back to after a frame disposed to "previous"
    for (std::size_t i = 0; i < Count; ++i) {
        const std::size_t h = FirstFrame_ + i;
        const TFrameInfo& frame = *File_.Frames[h];
        TScopedImage image;
        DecodeFrame(h, image.Image);
        if (!IsImageValid(image.Image)) PngError("Frame " + std::to_string(h) + " of the animation has no picture.");

        Pictures.emplace_back();
        TImageData& picture = Pictures.back();
        CreateImage(width, height, image.Image.Format, picture);
        if (image.Image.Format == ifIndex8) CopyPaletteEntries(image.Image.Palette, picture.Palette, 0, 0, 256);

        if (i > 0 && h > 0) {
            const TImageData& previous = Pictures[base + i - 1];
            const TFrameInfo& before = *File_.Frames[h - 1];
            switch (before.FrameControl.DisposeOp) {
                case 0:
                    CopyWhole(previous, picture);
                    break;
                case 1: {
                    CopyWhole(previous, picture);
                    std::int32_t x, y, w, ht;
                    if (RectOnCanvas(before.FrameControl, before.Width, before.Height, picture, x, y, w, ht))
                        FillImageRect(picture, x, y, w, ht, kZeroPixel.data());
                    break;
                }
                case 2:
                    if (IsImageValid(saved.Image)) CopyWhole(saved.Image, picture);
                    break;
                default:
                    break;  // an unknown disposal leaves nothing behind
            }
        }
        // The state to go back to is the canvas as it is before this frame is drawn, after the
        // frame before it was disposed of.
        if (frame.FrameControl.DisposeOp == 2) DuplicateImage(picture, saved.Image);
        DrawFrame(image.Image, frame.FrameControl, picture);
    }
}

}  // namespace txdv::imaging
