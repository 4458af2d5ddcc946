// The generic drawing canvas (every plain format, through the float pixel functions) and the
// registry of canvas classes.
#include "imaging/imaging_canvas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/checked.h"
#include "imaging/imaging.h"

namespace txdv::imaging {

namespace {

// The A8R8G8B8 row's float functions convert between the packed 32-bit colour and the float
// colour, so pen and fill colours can be set either way.
const TFormatDescriptor& ArgbRow() { return *FormatRow(ifA8R8G8B8); }

// The packed colour is converted through a record on the stack, without a palette.
TColorFPRec ArgbToFloat(TColor32 Color) {
    const TColor32Rec rec(Color);
    return ArgbRow().ReadPixelFloatFn(&rec, ArgbRow(), nullptr);
}

TColor32 FloatToArgb(const TColorFPRec& Color) {
    TColor32Rec rec;
    ArgbRow().WritePixelFloatFn(&rec, ArgbRow(), nullptr, Color);
    return rec.Color();
}

// Source over destination: A = Sa + Da - Sa x Da, colour = t x S + (1 - t) x D with t = Sa / A.
TColorFPRec BlendFloat(const TColorFPRec& S, const TColorFPRec& D) {
    const float a = S.A + D.A - S.A * D.A;
    // Two fully transparent colours give A = 0; t is set to 0 so nothing is divided by zero, and
    // the destination colour is kept with alpha 0.
    const float t = a == 0.0f ? 0.0f : S.A / a;
    TColorFPRec r;
    r.B = t * S.B + (1.0f - t) * D.B;
    r.G = t * S.G + (1.0f - t) * D.G;
    r.R = t * S.R + (1.0f - t) * D.R;
    r.A = a;
    return r;
}

// The width or height of a span by checked subtraction, so extreme coordinates cannot wrap into a
// bogus size.
std::int32_t Extent(std::int32_t Low, std::int32_t High) { return CheckedSub(High, Low); }

// Clears a flag on every way out of a scope.
class TFlagScope {
public:
    // Sets the flag on entry; the destructor clears it even when the scope is left by an
    // exception.
    explicit TFlagScope(bool& Flag) : Flag_(Flag) { Flag_ = true; }
    ~TFlagScope() { Flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& Flag_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and state

TImagingCanvas::TImagingCanvas(TImageData* Data) : TImagingCanvas(Data, GetSupportedFormats()) {}

// Checks in order: a pointer is given, the image is valid, and its format code is inside the set
// and marked in it. Only then is any state set.
TImagingCanvas::TImagingCanvas(TImageData* Data, const TImageFormatSet& Supported) {
    if (Data == nullptr) {
        char text[128];
        // The message prints the pointer that was passed, which is always null here.
        std::snprintf(text, sizeof text, "Invalid pointer (%p) to TImageData passed to TImagingCanvas constructor.",
                      static_cast<void*>(Data));
        throw EImagingCanvasError(text);
    }
    if (!IsImageValid(*Data))
        throw EImagingCanvasError("Invalid image data passed to TImagingCanvas constructor (" + DescribeImage(*Data) +
                                  ").");
    if (Data->Format < 0 || static_cast<std::size_t>(Data->Format) >= Supported.size() ||
        !Supported.test(static_cast<std::size_t>(Data->Format)))
        throw EImagingCanvasError("Image passed to TImagingCanvas constructor is in unsupported format (" +
                                  FormatNameOf(Data->Format) + ")");
    Data_ = Data;
    PenWidth_ = 1;
    // Default pen is opaque white and default fill opaque black; both are stored as 32-bit and
    // float colours.
    SetPenColor32(0xFFFFFFFFu);
    SetFillColor32(0xFF000000u);
    FillMode_ = fmSolid;
    PenMode_ = pmSolid;
    // Qualified call, so this class's version runs here. It sets the clip rectangle to the whole
    // image and loads FormatInfo_, which PixelAt and NativeColor depend on.
    TImagingCanvas::UpdateCanvasState();
}

TImageFormatSet TImagingCanvas::GetSupportedFormats() {
    TImageFormatSet set;
    // Marks every code from 10 to 219 inclusive; the constructor refuses images whose format is
    // outside the set.
    for (std::size_t code = 10; code <= 219; ++code) set.set(code);
    return set;
}

// Rereads the image's size, resets the clip rectangle to the whole image and reloads the format
// row, discarding any clip set earlier.
void TImagingCanvas::UpdateCanvasState() {
    DataSizeOnUpdate_ = Data_->Size;
    ClipRect_ = TRect{0, 0, Data_->Width, Data_->Height};
    QueryFormatInfo(Data_->Format, FormatInfo_);
}

// Each edge is clamped into the image, and Right and Bottom are kept no smaller than Left and Top.
// On a 100 x 50 image, (-5, 2, 300, 1) becomes (0, 2, 100, 2), an empty rectangle rather than an
// inverted one.
void TImagingCanvas::SetClipRect(const TRect& Rect) {
    TRect r;
    r.Left = std::clamp(Rect.Left, 0, Data_->Width);
    r.Top = std::clamp(Rect.Top, 0, Data_->Height);
    r.Right = std::clamp(Rect.Right, r.Left, Data_->Width);
    r.Bottom = std::clamp(Rect.Bottom, r.Top, Data_->Height);
    ClipRect_ = r;
}

// Both members change together, so the float form used for drawing always matches the 32-bit form.
void TImagingCanvas::TColorPair::Set32(TColor32 Color) {
    C32 = Color;
    FP = ArgbToFloat(Color);
}

void TImagingCanvas::TColorPair::SetFP(const TColorFPRec& Color) {
    FP = Color;
    C32 = FloatToArgb(Color);
}

// No bounds check: callers clip first. The offset is computed in size_t, so large images do not
// overflow int32.
std::uint8_t* TImagingCanvas::PixelAt(std::int32_t X, std::int32_t Y) const {
    return static_cast<std::uint8_t*>(Data_->Bits) +
           (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Data_->Width) + static_cast<std::size_t>(X)) *
               static_cast<std::size_t>(FormatInfo_.PixelBytes);
}

// Encodes a float colour once into the image's own pixel bytes, through the palette for indexed
// formats. Fills and lines then copy these bytes pixel by pixel.
std::array<std::uint8_t, 16> TImagingCanvas::NativeColor(const TColorFPRec& Color) const {
    std::array<std::uint8_t, 16> native{};
    FormatInfo_.WritePixelFloatFn(native.data(), FormatInfo_, Data_->Palette, Color);
    return native;
}

// ---------------------------------------------------------------------------------------------
// Pixels

TColor32 TImagingCanvas::GetPixel32(std::int32_t X, std::int32_t Y) const {
    // Not limited to the clip rectangle; ReadPixelArgb checks the coordinates against the whole
    // image.
    return ReadPixelArgb(*Data_, X, Y).Color();
}

TColorFPRec TImagingCanvas::GetPixelFP(std::int32_t X, std::int32_t Y) const { return ReadPixelFloat(*Data_, X, Y); }

void TImagingCanvas::SetPixel32(std::int32_t X, std::int32_t Y, TColor32 Color) {
    // Writes outside the clip rectangle are dropped without error.
    if (InsideClip(X, Y)) WritePixelArgb(*Data_, X, Y, TColor32Rec(Color));
}

void TImagingCanvas::SetPixelFP(std::int32_t X, std::int32_t Y, const TColorFPRec& Color) {
    if (InsideClip(X, Y)) WritePixelFloat(*Data_, X, Y, Color);
}

// ---------------------------------------------------------------------------------------------
// Lines and rectangles

namespace {

// The part of Rect inside Clip, or an empty rectangle.
TRect Intersect(const TRect& Rect, const TRect& Clip) {
    // Where the rectangles do not overlap, Right and Bottom are pulled back to Left and Top, so
    // the result is empty rather than negative.
    TRect r{std::max(Rect.Left, Clip.Left), std::max(Rect.Top, Clip.Top), std::min(Rect.Right, Clip.Right),
            std::min(Rect.Bottom, Clip.Bottom)};
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
}

bool IsEmpty(const TRect& Rect) { return Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top; }

void FillInside(TImageData& Image, const TRect& Rect, const TRect& Clip, const void* Color) {
    const TRect r = Intersect(Rect, Clip);
    if (!IsEmpty(r)) FillImageRect(Image, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, Color);
}

}  // namespace

// Covers the half-open span from the smaller to the larger X, cut to the clip rectangle. X1 = 10
// and X2 = 3 fill x = 3 to 9.
void TImagingCanvas::HorzLineInternal(std::int32_t X1, std::int32_t X2, std::int32_t Y, const void* Color,
                                      std::int32_t Bytes) {
    TXDV_IMAGING_ASSERT(Color != nullptr && Bytes == FormatInfo_.PixelBytes);
    if (Y < ClipRect_.Top || Y >= ClipRect_.Bottom) return;
    const std::int32_t from = std::max(std::min(X1, X2), ClipRect_.Left);
    const std::int32_t to = std::min(std::max(X1, X2), ClipRect_.Right);
    for (std::int32_t x = from; x < to; ++x) std::memcpy(PixelAt(x, Y), Color, static_cast<std::size_t>(Bytes));
}

void TImagingCanvas::HorzLine(std::int32_t X1, std::int32_t X2, std::int32_t Y) {
    if (PenMode_ == pmClear) return;
    OrderPair(X1, X2);
    // Thickness spreads around Y. Width 3 at Y = 10 fills rows 9 to 11, and width 4 fills rows 8
    // to 11, one more row above. The rectangle's right edge X2 is exclusive.
    const std::int32_t h = PenWidth_ / 2, o = PenWidth_ % 2;
    const TRect rect{X1, CheckedSub(Y, h), X2, CheckedAdd(CheckedAdd(Y, h), o)};
    FillInside(*Data_, rect, ClipRect_, NativeColor(Pen_.FP).data());
}

void TImagingCanvas::VertLine(std::int32_t X, std::int32_t Y1, std::int32_t Y2) {
    if (PenMode_ == pmClear) return;
    OrderPair(Y1, Y2);
    const std::int32_t h = PenWidth_ / 2, o = PenWidth_ % 2;
    // Same spreading as HorzLine, across X; Y2 is exclusive.
    const TRect rect{CheckedSub(X, h), Y1, CheckedAdd(CheckedAdd(X, h), o), Y2};
    FillInside(*Data_, rect, ClipRect_, NativeColor(Pen_.FP).data());
}

void TImagingCanvas::Line(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2) {
    if (PenMode_ == pmClear) return;
    if (Y1 == Y2) {
        HorzLine(X1, X2, Y1);
        return;
    }
    if (X1 == X2) {
        VertLine(X1, Y1, Y2);
        return;
    }
    // Decides which way the extra copies are shifted: sideways for a steep line, up and down for a
    // flat one.
    const bool steep = std::llabs(std::int64_t{Y2} - Y1) > std::llabs(std::int64_t{X2} - X1);
    // The flag stops the shifted copies from thickening themselves again. Each recursive Line call
    // then draws one thin line.
    if (PenWidth_ > 1 && !LinePolyGuard_) {
        const TFlagScope guard(LinePolyGuard_);
        const std::int32_t n = PenWidth_ / 2;
        // Width 3 gives offsets -1 and +1 around the centre. Width 4 gives -1, +1 and +2, so even
        // widths lean to the positive side, as in HorzLine.
        const std::int32_t c = PenWidth_ % 2 != 0 ? n : n - 1;
        // Copies beside the centre line across its run: sideways for a steep line, up and down
        // for a flat one, so the line gets wider rather than longer.
        auto shifted = [&](std::int32_t k) {
            if (steep)
                Line(CheckedAdd(X1, k), Y1, CheckedAdd(X2, k), Y2);
            else
                Line(X1, CheckedAdd(Y1, k), X2, CheckedAdd(Y2, k));
        };
        for (std::int32_t k = 1; k <= c; ++k) shifted(-k);
        for (std::int32_t k = 1; k <= n; ++k) shifted(k);
    }
    DrawLinePoints(X1, Y1, X2, Y2);
}

// Bresenham over 64-bit coordinates. Both endpoints are drawn, so shifted copies near the int32
// limits cannot overflow.
void TImagingCanvas::DrawLinePoints(std::int64_t X1, std::int64_t Y1, std::int64_t X2, std::int64_t Y2) {
    auto outcode = [this](std::int64_t x, std::int64_t y) {
        int code = 0;
        if (x < ClipRect_.Left) code |= 1;
        else if (x >= ClipRect_.Right) code |= 2;
        if (y < ClipRect_.Top) code |= 4;
        else if (y >= ClipRect_.Bottom) code |= 8;
        return code;
    };
    // Both endpoints beyond the same clip edge means no point of the line can be inside.
    if ((outcode(X1, Y1) & outcode(X2, Y2)) != 0) return;

    // Swapping to an x-major, left-to-right form lets one loop cover all eight directions; px and
    // py swap back when drawing.
    const bool steep = std::llabs(Y2 - Y1) > std::llabs(X2 - X1);
    if (steep) {
        std::swap(X1, Y1);
        std::swap(X2, Y2);
    }
    if (X1 > X2) {
        std::swap(X1, X2);
        std::swap(Y1, Y2);
    }
    const std::int64_t dx = X2 - X1, dy = std::llabs(Y2 - Y1);
    const std::int64_t yStep = Y1 < Y2 ? 1 : -1;
    // Steps whose position along the run lies outside the clip rectangle draw nothing: start at the
    // first one that can be inside, with the error and y it would have reached there.
    const std::int64_t runLow = steep ? ClipRect_.Top : ClipRect_.Left;
    const std::int64_t runHigh = steep ? ClipRect_.Bottom : ClipRect_.Right;
    // first and last are step indices along the run whose position falls inside the clip
    // rectangle; steps outside are skipped, not walked.
    const std::int64_t first = std::max<std::int64_t>(0, runLow - X1);
    const std::int64_t last = std::min<std::int64_t>(dx, runHigh - 1 - X1);
    if (first > last) return;
    // The number of y steps the loop would take in first steps, rounded with halves up to match
    // its 2 x error >= dx test. Example: dx = 10, dy = 3, first = 5 give 2 moves and error -5,
    // exactly where the loop would be. The 128-bit math keeps 2 x first x dy from overflowing.
    const auto moves = static_cast<std::int64_t>((static_cast<__int128>(2) * first * dy + dx) / (2 * static_cast<__int128>(dx)));
    std::int64_t error = static_cast<std::int64_t>(static_cast<__int128>(first) * dy - static_cast<__int128>(moves) * dx);
    std::int64_t y = Y1 + yStep * moves;
    const std::array<std::uint8_t, 16> color = NativeColor(Pen_.FP);
    const auto bytes = static_cast<std::size_t>(FormatInfo_.PixelBytes);
    for (std::int64_t k = first; k <= last; ++k) {
        const std::int64_t px = steep ? y : X1 + k;
        const std::int64_t py = steep ? X1 + k : y;
        // Only the run axis was clipped; y can still leave the clip rectangle, so each point is
        // checked.
        if (px >= ClipRect_.Left && px < ClipRect_.Right && py >= ClipRect_.Top && py < ClipRect_.Bottom)
            std::memcpy(PixelAt(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)), color.data(), bytes);
        error += dy;
        if (2 * error >= dx) {
            y += yStep;
            error -= dx;
        }
    }
}

void TImagingCanvas::FillRect(const TRect& Rect) {
    if (FillMode_ == fmClear) return;
    FillInside(*Data_, Rect, ClipRect_, NativeColor(Fill_.FP).data());
}

// Fills the whole image, ignoring both the clip rectangle and the fill mode.
void TImagingCanvas::Clear() {
    FillImageRect(*Data_, 0, 0, Data_->Width, Data_->Height, NativeColor(Fill_.FP).data());
}

// ---------------------------------------------------------------------------------------------
// Blended copies

void CheckBeforeBlending(TBlendingFactor SrcFactor, TBlendingFactor DestFactor, const TImagingCanvas& DestCanvas) {
    // Colour-of-source factors are refused as a source factor, and colour-of-destination factors
    // as a destination factor.
    if (SrcFactor == bfSrcColor || SrcFactor == bfOneMinusSrcColor)
        throw EImagingCanvasBlendingError(
            "Invalid source blending factor. Check the documentation for TBlendingFactor.");
    if (DestFactor == bfDstColor || DestFactor == bfOneMinusDstColor)
        throw EImagingCanvasBlendingError(
            "Invalid destination blending factor. Check the documentation for TBlendingFactor.");
    // Blends are computed in float and written back, which an indexed destination refuses.
    if (DestCanvas.FormatInfo().IsIndexed)
        throw EImagingCanvasBlendingError("Blending destination canvas cannot be in indexed mode.");
}

// Always takes the generic per-pixel path.
void TImagingCanvas::DrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX,
                               std::int32_t DestY) {
    DrawAlphaGeneric(SrcRect, DestCanvas, DestX, DestY);
}

bool TImagingCanvas::PrepareDraw(const TRect& SrcRect, const TImagingCanvas& DestCanvas, std::int32_t DestX,
                                 std::int32_t DestY, TDrawArea& Area) const {
    // With bfIgnore for both factors, only the indexed-destination test can fail.
    CheckBeforeBlending(bfIgnore, bfIgnore, DestCanvas);
    Area = {SrcRect.Left, SrcRect.Top, Extent(SrcRect.Left, SrcRect.Right), Extent(SrcRect.Top, SrcRect.Bottom), DestX,
            DestY};
    // Trims the copy to the source image and the destination's clip rectangle, moving the
    // destination offset with any trimmed source edge; a false return means nothing is left to
    // draw.
    ClipCopyRects(Area.SrcX, Area.SrcY, Area.Width, Area.Height, Area.DestX, Area.DestY, Data_->Width, Data_->Height,
                  DestCanvas.ClipRect());
    return Area.Width > 0 && Area.Height > 0;
}

bool TImagingCanvas::PrepareStretch(const TRect& SrcRect, const TImagingCanvas& DestCanvas, const TRect& DestRect,
                                    TStretchArea& Area) const {
    CheckBeforeBlending(bfIgnore, bfIgnore, DestCanvas);
    TStretchArea& a = Area;
    a = {SrcRect.Left,  SrcRect.Top,  Extent(SrcRect.Left, SrcRect.Right),   Extent(SrcRect.Top, SrcRect.Bottom),
         DestRect.Left, DestRect.Top, Extent(DestRect.Left, DestRect.Right), Extent(DestRect.Top, DestRect.Bottom)};
    ClipStretchRects(a.SrcX, a.SrcY, a.SrcWidth, a.SrcHeight, a.DestX, a.DestY, a.DestWidth, a.DestHeight,
                     Data_->Width, Data_->Height, DestCanvas.ClipRect());
    // A zero size on either side means nothing to draw.
    if (a.SrcWidth <= 0 || a.SrcHeight <= 0 || a.DestWidth <= 0 || a.DestHeight <= 0) return false;
    // Rounding while clipping must never leave a rectangle reaching outside its image.
    const TRect& clip = DestCanvas.ClipRect();
    // A last bounds check on the clipped rectangles, done in 64 bits so that X plus width cannot
    // overflow.
    return a.SrcX >= 0 && a.SrcY >= 0 && std::int64_t{a.SrcX} + a.SrcWidth <= Data_->Width &&
           std::int64_t{a.SrcY} + a.SrcHeight <= Data_->Height && a.DestX >= clip.Left && a.DestY >= clip.Top &&
           std::int64_t{a.DestX} + a.DestWidth <= clip.Right && std::int64_t{a.DestY} + a.DestHeight <= clip.Bottom;
}

// Reads each source and destination pixel as float, blends source over destination and writes the
// result. The two canvases may differ in format.
void TImagingCanvas::DrawAlphaGeneric(const TRect& SrcRect, TImagingCanvas& DestCanvas, std::int32_t DestX,
                                      std::int32_t DestY) {
    TDrawArea a;
    if (!PrepareDraw(SrcRect, DestCanvas, DestX, DestY, a)) return;
    const TFormatDescriptor& src = FormatInfo_;
    const TFormatDescriptor& dst = DestCanvas.FormatInfo_;
    const TImageData& dstImage = DestCanvas.Image();
    for (std::int32_t j = 0; j < a.Height; ++j)
        for (std::int32_t i = 0; i < a.Width; ++i) {
            const std::uint8_t* s = PixelAt(a.SrcX + i, a.SrcY + j);
            std::uint8_t* d = DestCanvas.PixelAt(a.DestX + i, a.DestY + j);
            const TColorFPRec blended = BlendFloat(src.ReadPixelFloatFn(s, src, Data_->Palette),
                                                   dst.ReadPixelFloatFn(d, dst, dstImage.Palette));
            dst.WritePixelFloatFn(d, dst, dstImage.Palette, blended);
        }
}

void TImagingCanvas::StretchDrawAlpha(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                                      TResizeFilter Filter) {
    StretchDrawAlphaGeneric(SrcRect, DestCanvas, DestRect, Filter);
}

void TImagingCanvas::StretchDrawAlphaGeneric(const TRect& SrcRect, TImagingCanvas& DestCanvas, const TRect& DestRect,
                                             TResizeFilter Filter) {
    TXDV_IMAGING_ASSERT(Filter == rfNearest || Filter == rfBilinear || Filter == rfBicubic);
    TStretchArea area;
    if (!PrepareStretch(SrcRect, DestCanvas, DestRect, area)) return;
    const auto [sx, sy, sw, sh, dx, dy, dw, dh] = area;

    // Nearest uses the box kernel, bilinear the linear one and bicubic the Catmull-Rom one.
    const std::int32_t kernel = Filter == rfNearest ? fkBox : Filter == rfBilinear ? fkLinear : fkCatmullRom;
    // For destination column i, the contributors are Items[First[i]] up to but not including
    // Items[First[i + 1]], each a source position and weight.
    const TContributorList cols = BuildContributorList(sx, sw, dw, Data_->Width, kernel, false);
    const TContributorList rows = BuildContributorList(sy, sh, dh, Data_->Height, kernel, false);
    // The range of source rows the vertical pass reads. Only those rows go through the horizontal
    // pass.
    std::int32_t minY = rows.Items.front().Pos, maxY = minY;
    for (const TContributor& c : rows.Items) {
        minY = std::min(minY, c.Pos);
        maxY = std::max(maxY, c.Pos);
    }

    // Horizontal pass over every source row the vertical pass reads.
    const TFormatDescriptor& src = FormatInfo_;
    const auto width = static_cast<std::size_t>(dw);
    // Horizontally resampled rows, dw colours each, for rows minY to maxY, indexed from minY.
    std::vector<TColorFPRec> across(static_cast<std::size_t>(maxY - minY + 1) * width);
    for (std::int32_t y = minY; y <= maxY; ++y)
        for (std::int32_t i = 0; i < dw; ++i) {
            TColorFPRec sum;
            for (std::int32_t k = cols.First[i]; k < cols.First[i + 1]; ++k) {
                const TContributor& c = cols.Items[static_cast<std::size_t>(k)];
                const TColorFPRec p = src.ReadPixelFloatFn(PixelAt(c.Pos, y), src, Data_->Palette);
                for (int ch = 0; ch < 4; ++ch) sum[ch] += c.Weight * p[ch];
            }
            across[static_cast<std::size_t>(y - minY) * width + static_cast<std::size_t>(i)] = sum;
        }

    const TFormatDescriptor& dst = DestCanvas.FormatInfo_;
    const TImageData& dstImage = DestCanvas.Image();
    for (std::int32_t j = 0; j < dh; ++j)
        for (std::int32_t i = 0; i < dw; ++i) {
            TColorFPRec sum;
            for (std::int32_t k = rows.First[j]; k < rows.First[j + 1]; ++k) {
                const TContributor& c = rows.Items[static_cast<std::size_t>(k)];
                const TColorFPRec& p = across[static_cast<std::size_t>(c.Pos - minY) * width + static_cast<std::size_t>(i)];
                for (int ch = 0; ch < 4; ++ch) sum[ch] += c.Weight * p[ch];
            }
            // Cubic weights overshoot; a colour is blended only once it is a colour again.
            LimitFloatColor(sum);
            std::uint8_t* d = DestCanvas.PixelAt(dx + i, dy + j);
            // Blends the resampled colour over what the destination already holds.
            dst.WritePixelFloatFn(d, dst, dstImage.Palette, BlendFloat(sum, dst.ReadPixelFloatFn(d, dst, dstImage.Palette)));
        }
}

// ---------------------------------------------------------------------------------------------
// Filters

void TImagingCanvas::ApplyConvolution(std::span<const std::int32_t> Kernel, std::int32_t KernelSize,
                                      std::int32_t Divisor, float Bias, bool ClampChannels) {
    TXDV_IMAGING_ASSERT(KernelSize > 0 &&
                        Kernel.size() >= static_cast<std::size_t>(KernelSize) * static_cast<std::size_t>(KernelSize));
    // An empty clip rectangle leaves the image untouched and makes no copy.
    if (IsEmpty(ClipRect_)) return;
    TScopedImage copy;
    // Neighbours are read from an unchanged copy, so pixels already filtered do not feed into
    // later ones; TScopedImage frees the copy on every exit.
    DuplicateImage(*Data_, copy.Image);
    const TFormatDescriptor& info = FormatInfo_;
    const auto* copyBits = static_cast<const std::uint8_t*>(copy.Image.Bits);
    const auto pixelBytes = static_cast<std::size_t>(info.PixelBytes);
    auto copyAt = [&](std::int32_t x, std::int32_t y) {
        return copyBits + (static_cast<std::size_t>(y) * static_cast<std::size_t>(Data_->Width) +
                           static_cast<std::size_t>(x)) * pixelBytes;
    };
    // Divisors of 1 or less, including 0, leave the sum unscaled.
    const float scale = Divisor > 1 ? 1.0f / static_cast<float>(Divisor) : 1.0f;
    const std::int32_t half = KernelSize / 2;
    for (std::int32_t y = ClipRect_.Top; y < ClipRect_.Bottom; ++y)
        for (std::int32_t x = ClipRect_.Left; x < ClipRect_.Right; ++x) {
            float r = 0, g = 0, b = 0;
            for (std::int32_t kr = 0; kr < KernelSize; ++kr) {
                // Neighbours outside the clip rectangle are replaced by its nearest edge pixel. A
                // 3 x 3 kernel reads offsets -1 to +1 around each pixel.
                const std::int32_t ny = std::clamp(y + kr - half, ClipRect_.Top, ClipRect_.Bottom - 1);
                for (std::int32_t kc = 0; kc < KernelSize; ++kc) {
                    const std::int32_t nx = std::clamp(x + kc - half, ClipRect_.Left, ClipRect_.Right - 1);
                    const auto weight = static_cast<float>(Kernel[static_cast<std::size_t>(kr * KernelSize + kc)]);
                    const TColorFPRec p = info.ReadPixelFloatFn(copyAt(nx, ny), info, copy.Image.Palette);
                    r += weight * p.R;
                    g += weight * p.G;
                    b += weight * p.B;
                }
            }
            std::uint8_t* pixel = PixelAt(x, y);
            // Only red, green and blue are replaced; the pixel's own alpha is written back
            // unchanged.
            TColorFPRec c = info.ReadPixelFloatFn(pixel, info, Data_->Palette);
            c.R = r * scale + Bias;
            c.G = g * scale + Bias;
            c.B = b * scale + Bias;
            // Without clamping, out-of-range values go to the format's writer as they are.
            if (ClampChannels) LimitFloatColor(c);
            info.WritePixelFloatFn(pixel, info, Data_->Palette, c);
        }
}

// Inverts red, green and blue within the clip rectangle and leaves alpha as it is.
void TImagingCanvas::InvertColors() {
    const TFormatDescriptor& info = FormatInfo_;
    for (std::int32_t y = ClipRect_.Top; y < ClipRect_.Bottom; ++y)
        for (std::int32_t x = ClipRect_.Left; x < ClipRect_.Right; ++x) {
            std::uint8_t* pixel = PixelAt(x, y);
            TColorFPRec c = info.ReadPixelFloatFn(pixel, info, Data_->Palette);
            c.R = 1.0f - c.R;
            c.G = 1.0f - c.G;
            c.B = 1.0f - c.B;
            info.WritePixelFloatFn(pixel, info, Data_->Palette, c);
        }
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

template <class TCanvas>
std::unique_ptr<TImagingCanvas> Create(TImageData* Data) {
    return std::make_unique<TCanvas>(Data);
}

struct TCanvasList {
    std::mutex Lock;
    // Starts with the fast ARGB32 class. The generic canvas is not listed; FindBestCanvasForImage
    // returns it when no listed class supports a format.
    std::vector<const TCanvasClass*> Classes{&FastARGB32CanvasClass()};
};

TCanvasList& CanvasList() {
    // Built on first use; the list and its lock exist before any registration or lookup.
    static TCanvasList list;
    return list;
}

}  // namespace

const TCanvasClass& ImagingCanvasClass() {
    static const TCanvasClass info{"TImagingCanvas", &TImagingCanvas::GetSupportedFormats, &Create<TImagingCanvas>};
    return info;
}

const TCanvasClass& FastARGB32CanvasClass() {
    static const TCanvasClass info{"TFastARGB32Canvas", &TFastARGB32Canvas::GetSupportedFormats,
                                   &Create<TFastARGB32Canvas>};
    return info;
}

// Registering the same class pointer again changes nothing, so the list holds each class once.
void RegisterCanvas(const TCanvasClass* Class) {
    TXDV_IMAGING_ASSERT(Class != nullptr);
    TCanvasList& list = CanvasList();
    const std::lock_guard lock(list.Lock);
    if (std::find(list.Classes.begin(), list.Classes.end(), Class) == list.Classes.end())
        list.Classes.push_back(Class);
}

const TCanvasClass& FindBestCanvasForImage(TImageFormat Format) {
    TCanvasList& list = CanvasList();
    const std::lock_guard lock(list.Lock);
    // Searches from the most recently registered class back, so a later class wins over an earlier
    // one for a shared format. The initial ARGB32 class is checked last.
    for (auto it = list.Classes.rbegin(); it != list.Classes.rend(); ++it) {
        const TImageFormatSet set = (*it)->GetSupportedFormats();
        if (Format >= 0 && static_cast<std::size_t>(Format) < set.size() && set.test(static_cast<std::size_t>(Format)))
            return **it;
    }
    return ImagingCanvasClass();
}

const TCanvasClass& FindBestCanvasForImage(const TImageData& Image) { return FindBestCanvasForImage(Image.Format); }

}  // namespace txdv::imaging
