#pragma once
// Drawing canvases: clipped pixel access, pen lines, filled rectangles, alpha-blended and
// stretched copies between canvases, a convolution filter and colour inversion, on one image
// record that the canvas draws on but does not own.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/file_format.h"  // TImageFormatSet
#include "imaging/imaging_resample.h"
#include "imaging/imaging_types.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {

class EImagingCanvasError : public EImagingError {
public:
    using EImagingError::EImagingError;
};

class EImagingCanvasBlendingError : public EImagingError {
public:
    using EImagingError::EImagingError;
};

enum TPenMode : std::int32_t { pmSolid = 0, pmClear = 1 };
enum TFillMode : std::int32_t { fmSolid = 0, fmClear = 1 };

enum TBlendingFactor : std::int32_t {
    bfIgnore = 0,
    bfZero,
    bfOne,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfDstColor,
    bfOneMinusDstColor,
};

class TImagingCanvas {
public:
    // Draws on Data, which must be a valid image in a format this class supports; raises
    // EImagingCanvasError otherwise. Pen: width 1, opaque white, solid; fill: opaque black, solid.
    explicit TImagingCanvas(TImageData* Data);
    virtual ~TImagingCanvas() = default;
    TImagingCanvas(const TImagingCanvas&) = delete;
    TImagingCanvas& operator=(const TImagingCanvas&) = delete;

    // Reads need X and Y inside the image (txdv::RangeError otherwise); writes outside the clip
    // rectangle do nothing.
    virtual TColor32 GetPixel32(std::int32_t X, std::int32_t Y) const;
    virtual TColorFPRec GetPixelFP(std::int32_t X, std::int32_t Y) const;
    virtual void SetPixel32(std::int32_t X, std::int32_t Y, TColor32 Color);
    virtual void SetPixelFP(std::int32_t X, std::int32_t Y, const TColorFPRec& Color);

protected:
    // Fills row Y from min(X1, X2) up to, not including, max(X1, X2) with a colour in the image's
    // own format, inside the clip rectangle.
    virtual void HorzLineInternal(std::int32_t X1, std::int32_t X2, std::int32_t Y, const void* Color,
                                  std::int32_t Bytes);

public:
    // Call after the image's size or format changed: the clip rectangle becomes the whole image.
    virtual void UpdateCanvasState();
    // Pen lines; the second end point of HorzLine and VertLine is not drawn.
    virtual void HorzLine(std::int32_t X1, std::int32_t X2, std::int32_t Y);
    virtual void VertLine(std::int32_t X, std::int32_t Y1, std::int32_t Y2);
    virtual void Line(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2);
    // Fills Rect (right and bottom exclusive) inside the clip rectangle with the fill colour.
    virtual void FillRect(const TRect& Rect);
    // Blends SrcRect of this canvas's image over DestCanvas at (DestX, DestY) by the source alpha.
    // An indexed destination raises EImagingCanvasBlendingError.
    virtual void DrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX,
                           std::int32_t DestY);
    // The same, resampled to DestRect with rfNearest, rfBilinear or rfBicubic.
    virtual void StretchDrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                                  TResizeFilter Filter);
    // Kernel holds KernelSize x KernelSize weights, row by row. Colour channels become the weighted
    // sum of the neighbours (read from a copy, edges repeated) divided by Divisor (when above 1),
    // plus Bias; alpha is kept.
    virtual void ApplyConvolution(std::span<const std::int32_t> Kernel, std::int32_t KernelSize,
                                  std::int32_t Divisor, float Bias, bool ClampChannels);
    // Red, green and blue become their complements inside the clip rectangle; alpha is kept.
    virtual void InvertColors();
    // The formats this canvas's class draws on.
    [[nodiscard]] virtual TImageFormatSet SupportedFormats() const { return GetSupportedFormats(); }
    // Every plain format (codes 10 to 219).
    static TImageFormatSet GetSupportedFormats();

    // Fills the whole image with the fill colour, whatever the clip rectangle and the fill mode.
    void Clear();

    [[nodiscard]] TColor32 PenColor32() const { return Pen_.C32; }
    void SetPenColor32(TColor32 Color) { Pen_.Set32(Color); }
    [[nodiscard]] const TColorFPRec& PenColorFP() const { return Pen_.FP; }
    void SetPenColorFP(const TColorFPRec& Color) { Pen_.SetFP(Color); }
    [[nodiscard]] TColor32 FillColor32() const { return Fill_.C32; }
    void SetFillColor32(TColor32 Color) { Fill_.Set32(Color); }
    [[nodiscard]] const TColorFPRec& FillColorFP() const { return Fill_.FP; }
    void SetFillColorFP(const TColorFPRec& Color) { Fill_.SetFP(Color); }
    [[nodiscard]] TPenMode PenMode() const { return PenMode_; }
    void SetPenMode(TPenMode Mode) { PenMode_ = Mode; }
    [[nodiscard]] TFillMode FillMode() const { return FillMode_; }
    void SetFillMode(TFillMode Mode) { FillMode_ = Mode; }
    [[nodiscard]] std::int32_t PenWidth() const { return PenWidth_; }
    // Widths below 1 are taken as 1.
    void SetPenWidth(std::int32_t Width) { PenWidth_ = Width < 1 ? 1 : Width; }
    [[nodiscard]] const TRect& ClipRect() const { return ClipRect_; }
    // Kept inside the image, so nothing drawn can reach past it.
    void SetClipRect(const TRect& Rect);
    [[nodiscard]] TImageData& Image() const { return *Data_; }
    [[nodiscard]] const TFormatDescriptor& FormatInfo() const { return FormatInfo_; }

protected:
    // For descendants: checks Data against the descendant's own format set.
    TImagingCanvas(TImageData* Data, const TImageFormatSet& Supported);

    [[nodiscard]] bool InsideClip(std::int32_t X, std::int32_t Y) const {
        return X >= ClipRect_.Left && X < ClipRect_.Right && Y >= ClipRect_.Top && Y < ClipRect_.Bottom;
    }
    [[nodiscard]] std::uint8_t* PixelAt(std::int32_t X, std::int32_t Y) const;
    // The pen or fill colour in the image's own format.
    std::array<std::uint8_t, 16> NativeColor(const TColorFPRec& Color) const;
    // A blended copy after the blending check and clipping against both images.
    struct TDrawArea {
        std::int32_t SrcX, SrcY, Width, Height, DestX, DestY;
    };
    struct TStretchArea {
        std::int32_t SrcX, SrcY, SrcWidth, SrcHeight, DestX, DestY, DestWidth, DestHeight;
    };
    // False when nothing is left to draw.
    bool PrepareDraw(const TRect& SrcRect, const TImagingCanvas& DestCanvas, std::int32_t DestX, std::int32_t DestY,
                     TDrawArea& Area) const;
    bool PrepareStretch(const TRect& SrcRect, const TImagingCanvas& DestCanvas, const TRect& DestRect,
                        TStretchArea& Area) const;
    // The generic blends, shared with the fast canvas when it meets another kind of canvas.
    void DrawAlphaGeneric(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX, std::int32_t DestY);
    void StretchDrawAlphaGeneric(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                                 TResizeFilter Filter);

private:
    void DrawLinePoints(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2);

    std::int32_t DataSizeOnUpdate_ = 0;
    TImageData* Data_ = nullptr;
    TRect ClipRect_;
    // A colour kept in both forms.
    struct TColorPair {
        TColorFPRec FP;
        TColor32 C32 = 0;
        void Set32(TColor32 Color);
        void SetFP(const TColorFPRec& Color);
    };

    TColorPair Pen_;
    TPenMode PenMode_ = pmSolid;
    std::int32_t PenWidth_ = 1;
    TColorPair Fill_;
    TFillMode FillMode_ = fmSolid;
    TFormatDescriptor FormatInfo_;
    bool LinePolyGuard_ = false;
};

// A8R8G8B8 only: row pointers and integer blending.
class TFastARGB32Canvas : public TImagingCanvas {
public:
    explicit TFastARGB32Canvas(TImageData* Data);

    TColor32 GetPixel32(std::int32_t X, std::int32_t Y) const override;
    void SetPixel32(std::int32_t X, std::int32_t Y, TColor32 Color) override;
    void UpdateCanvasState() override;
    // With another fast canvas as destination the blend works on bytes; a source alpha of 255
    // copies the source colour with alpha 255, and 0 leaves the destination as it was.
    void DrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX,
                   std::int32_t DestY) override;
    // With another fast canvas as destination, rfNearest and rfBilinear step in 16.16 fixed point.
    void StretchDrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                          TResizeFilter Filter) override;
    void InvertColors() override;
    [[nodiscard]] TImageFormatSet SupportedFormats() const override { return GetSupportedFormats(); }
    static TImageFormatSet GetSupportedFormats();

private:
    std::vector<std::uint8_t*> Rows_;
};

// Blends one A8R8G8B8 pixel (bytes blue, green, red, alpha) over another, by the source alpha.
void BlendPixelFast(const std::uint8_t* Source, std::uint8_t* Dest);

// Raises EImagingCanvasBlendingError for a source factor that reads the source colour, a
// destination factor that reads the destination colour, or an indexed destination.
void CheckBeforeBlending(TBlendingFactor SrcFactor, TBlendingFactor DestFactor, const TImagingCanvas& DestCanvas);

// ---------------------------------------------------------------------------------------------
// Registry of canvas classes.

struct TCanvasClass {
    const char* Name;
    TImageFormatSet (*GetSupportedFormats)();
    std::unique_ptr<TImagingCanvas> (*CreateForData)(TImageData* Data);
};

const TCanvasClass& ImagingCanvasClass();
const TCanvasClass& FastARGB32CanvasClass();

// Adds a class to the list once; the list starts out holding TFastARGB32Canvas. A missing class
// fails an assertion.
void RegisterCanvas(const TCanvasClass* Class);
// The last registered class that draws on the format, else TImagingCanvas.
const TCanvasClass& FindBestCanvasForImage(TImageFormat Format);
const TCanvasClass& FindBestCanvasForImage(const TImageData& Image);

}  // namespace txdv::imaging
