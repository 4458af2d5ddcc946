#pragma once
// Composes the frames of an animated PNG into whole pictures, as a viewer shows them one after
// another: each frame is drawn at its place over what the frame before it left, after that
// frame's disposal.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "imaging/formats/png_chunks.h"
#include "imaging/imaging_types.h"

namespace txdv::imaging {

// The images of one file, composed pictures or frames as they are, may take this many bytes
// together, no more: a small file of many frames (tiny ones over a large canvas, or full-size ones
// that compress to nothing) would otherwise ask for any amount of memory.
inline constexpr std::uint64_t MaxDecodedBytes = std::uint64_t{1} << 30;

class TAPNGAnimator {
public:
    // Decodes frame h of the file into Image (a new image).
    using TFrameDecoder = std::function<void(std::size_t h, TImageData& Image)>;

    explicit TAPNGAnimator(const TNGFileHandler& File);

    // False when the frames already are the pictures: every frame covers the canvas from (0, 0),
    // there are as many as the animation control says, and none lets an earlier frame show
    // through. Also false when a frame cannot be drawn at all (JNG frames are not decoded).
    [[nodiscard]] bool NeedsComposition() const { return NeedsComposition_; }
    // The frame of the first picture: 1 when the default image is not part of the animation.
    [[nodiscard]] std::size_t FirstFrame() const { return FirstFrame_; }
    [[nodiscard]] std::size_t PictureCount() const { return File_.Frames.size() - FirstFrame_; }

    // Appends pictures 0 .. Count - 1 to Pictures (Count at most PictureCount()), decoding each
    // frame once, when it is drawn. Before the first frame the canvas is transparent black.
    // Raises EImagingError, before anything is decoded, when the canvas is larger than the first
    // frame's data can fill, a frame cannot make an image, or the pictures would take more than
    // MaxDecodedBytes; pictures already appended stay for the caller to release.
    void Compose(std::size_t Count, const TFrameDecoder& DecodeFrame, TDynImageDataArray& Pictures) const;

private:
    const TNGFileHandler& File_;
    std::size_t FirstFrame_ = 0;
    bool NeedsComposition_ = false;
};

}  // namespace txdv::imaging
