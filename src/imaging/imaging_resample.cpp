/*
 * Resamples and edits rectangles of images. BuildContributorList turns a kernel and a scale into,
 * for each destination pixel, a run of (source position, weight) pairs. The run offsets are in
 * First and the pairs in Items. The stretch routines apply these runs horizontally to each source
 * row used, into an intermediate buffer, then vertically. One-byte-channel formats use integer
 * weights; other formats use floats. TFilteredStretch builds the lists once and hands the work out
 * as tasks, and TScaleJobs batches several scalings and copies into one task run. Block-compressed
 * images are decoded to DefaultFormat, edited, and encoded back.
 */
#include "imaging/imaging_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample_quad.h"
#include "imaging/imaging_tasks.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {

namespace {

constexpr long double Pi = 3.141592653589793238462643383279502884L;

// Kernels work in extended precision and hand back a 32-bit float.
float BoxKernel(float Value) {
    const long double x = Value;
    return (x > -0.5L && x <= 0.5L) ? 1.0f : 0.0f;
}

float LinearKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    return x < 1.0L ? static_cast<float>(1.0L - x) : 0.0f;
}

float CosineKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    return x < 1.0L ? static_cast<float>((std::cos(Pi * x) + 1.0L) / 2.0L) : 0.0f;
}

float HermiteKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    return x < 1.0L ? static_cast<float>(2.0L * x * x * x - 3.0L * x * x + 1.0L) : 0.0f;
}

float QuadraticKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    if (x < 0.5L) return static_cast<float>(0.75L - x * x);
    if (x < 1.5L) return static_cast<float>(0.5L * (x - 1.5L) * (x - 1.5L));
    return 0.0f;
}

// Has no cutoff of its own; the radius of 1.25 in the table bounds the taps. At x = 0 it gives
// sqrt(2/pi), about 0.798, and the normalisation brings the sum back to 1.
float GaussianKernel(float Value) {
    const long double x = Value;
    return static_cast<float>(std::exp(-2.0L * x * x) * std::sqrt(2.0L / Pi));
}

float SplineKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    if (x < 1.0L) return static_cast<float>(x * x * x / 2.0L - x * x + 2.0L / 3.0L);
    if (x < 2.0L) return static_cast<float>((2.0L - x) * (2.0L - x) * (2.0L - x) / 6.0L);
    return 0.0f;
}

long double Sinc(long double x) {
    // Avoids 0/0 at the centre; the normalised sinc is 1 there and 0 at the other integers.
    if (x == 0.0L) return 1.0L;
    x *= Pi;
    return std::sin(x) / x;
}

float LanczosKernel(float Value) {
    const long double x = Value;
    // Sinc windowed by a sinc three times wider, cut off at |x| = 3 to match its radius.
    return std::fabs(x) < 3.0L ? static_cast<float>(Sinc(x) * Sinc(x / 3.0L)) : 0.0f;
}

float MitchellKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    const long double x2 = x * x, x3 = x2 * x;
    // At x = 0 this gives 16/18, about 0.889, so the kernel blurs slightly even on exact sample
    // positions.
    if (x < 1.0L) return static_cast<float>((7.0L * x3 - 12.0L * x2 + 16.0L / 3.0L) / 6.0L);
    if (x < 2.0L) return static_cast<float>((-7.0L / 3.0L * x3 + 12.0L * x2 - 20.0L * x + 32.0L / 3.0L) / 6.0L);
    return 0.0f;
}

float CatmullRomKernel(float Value) {
    const long double x = std::fabs(static_cast<long double>(Value));
    // Gives 1 at x = 0 and 0 at x = 1 and 2, so it passes through the source samples. Its negative
    // lobe can push sums outside the channel range.
    if (x < 1.0L) return static_cast<float>((x * x * (3.0L * x - 5.0L) + 2.0L) / 2.0L);
    if (x < 2.0L) return static_cast<float>((x * (x * (5.0L - x) - 8.0L) + 4.0L) / 2.0L);
    return 0.0f;
}

struct TKernelRow {
    float (*Fn)(float);
    float Radius;
};

// Indexed by kernel id. The radius is the reach in source pixels at a scale of 1, and
// BuildContributorList widens it by 1/scale when reducing.
constexpr TKernelRow Kernels[KernelCount] = {
    {BoxKernel, 1.0f},       {LinearKernel, 1.0f},    {CosineKernel, 1.0f},  {HermiteKernel, 1.0f},
    {QuadraticKernel, 1.5f}, {GaussianKernel, 1.25f}, {SplineKernel, 2.0f},  {LanczosKernel, 3.0f},
    {MitchellKernel, 2.0f},  {CatmullRomKernel, 2.0f},
};

bool IsKernelIndex(std::int32_t Kernel) { return Kernel >= 0 && Kernel < KernelCount; }

const TFormatDescriptor& RowOf(const TImageData& Image) {
    const TFormatDescriptor* row = FormatRow(Image.Format);
    TXDV_IMAGING_ASSERT(row != nullptr);
    return *row;
}

std::uint8_t* PixelAt(const TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t PixelBytes) {
    // Rows are assumed to be packed without padding. For example, Width 10, X 3, Y 2 and 4 bytes
    // per pixel give offset (2*10+3)*4 = 92.
    return static_cast<std::uint8_t*>(Image.Bits) +
           (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Image.Width) + static_cast<std::size_t>(X)) *
               static_cast<std::size_t>(PixelBytes);
}

bool RectInside(const TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height) {
    // The right and bottom edges are summed in 64 bits, so X + Width cannot overflow int32.
    return X >= 0 && Y >= 0 && Width > 0 && Height > 0 && static_cast<std::int64_t>(X) + Width <= Image.Width &&
           static_cast<std::int64_t>(Y) + Height <= Image.Height;
}

// One byte per channel, not packed: these take the integer path.
bool IsByteChannelFormat(TImageFormat Format) {
    return Format == ifGray8 || Format == ifA8Gray8 || Format == ifR8G8B8 || Format == ifA8R8G8B8 ||
           Format == ifX8R8G8B8;
}

// Rounds toward minus infinity, so -0.3 gives -1; truncation would give 0 and lose the leftmost
// tap.
std::int32_t FloorToInt(long double Value) { return static_cast<std::int32_t>(std::floor(Value)); }
std::int32_t CeilToInt(long double Value) { return static_cast<std::int32_t>(std::ceil(Value)); }

// The weights of one destination pixel sum to exactly 1, in floats and in the 8-bit path's
// integers alike. The integers are the steps between the rounded running sums: each stays within
// one unit of its weight, their sum is exact, and a strong reduction whose weights are each below
// one unit still spreads over its footprint instead of collapsing onto the middle tap.
void NormaliseWeights(TContributor* Items, std::int32_t Count) {
    // excess starts at -1 so that it ends as the sum minus 1. For weights 0.3, 0.3, 0.3 it is
    // -0.1, and the middle entry (index (Count-1)/2, here 1) becomes 0.4. Count must be at least
    // 1, which finish guarantees.
    float excess = -1.0f;
    for (std::int32_t k = 0; k < Count; ++k) excess += Items[k].Weight;
    TContributor& middle = Items[(Count - 1) / 2];
    if (excess != 0.0f) middle.Weight -= excess;
    double running = 0.0;
    std::int32_t previous = 0;
    for (std::int32_t k = 0; k + 1 < Count; ++k) {
        running += Items[k].Weight;
        // With a unit of 256, for example, weights 0.3, 0.4, 0.3 give running sums 76.8 and 179.2,
        // which round to 77 and 179. The integer steps are then 77 and 102.
        const auto rounded = static_cast<std::int32_t>(std::nearbyint(running * IntWeightOne));
        Items[k].IntWeight = rounded - previous;
        previous = rounded;
    }
    // The last entry takes what remains (256 - 179 = 77 in that example), so the integers always
    // add up to IntWeightOne exactly.
    Items[Count - 1].IntWeight = IntWeightOne - previous;
}

TContributor SingleContributor(std::int32_t Pos) { return TContributor{Pos, 1.0f, IntWeightOne}; }

// Every integer weight fits the 16-bit lanes of the vectorised horizontal pass.
bool WeightsFitSixteenBits(const TContributorList& List) {
    // _mm_madd_epi16 multiplies signed 16-bit lanes, so a weight outside that range would be
    // truncated.
    return std::all_of(List.Items.begin(), List.Items.end(),
                       [](const TContributor& c) { return c.IntWeight >= -32768 && c.IntWeight <= 32767; });
}

#if defined(__SSE2__)
// The horizontal pass of four-byte pixels, two contributors per multiply-add. The results are the
// same 32-bit integers as in the plain loop; the caller makes sure the weights fit 16 bits.
void HorizontalPassQuad(const std::uint8_t* Src, const TContributorList& Cols, std::int32_t* Out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(1 << (HorizontalShift - 1));
    const TContributor* items = Cols.Items.data();
    const std::int32_t* first = Cols.First.data();
    // memcpy reads four bytes at any alignment; the pixel lands in the low 32 bits of the
    // register.
    auto load = [Src](std::int32_t Pos) {
        std::int32_t v;
        std::memcpy(&v, Src + static_cast<std::size_t>(Pos) * 4, 4);
        return _mm_cvtsi32_si128(v);
    };
    for (std::int32_t i = 0; i < Cols.Count(); ++i) {
        __m128i acc = zero;
        std::int32_t k = first[i];
        const std::int32_t end = first[i + 1];
        for (; k + 1 < end; k += 2) {
            // Bytes of both pixels interleaved as 16-bit lanes: a0 b0 a1 b1 a2 b2 a3 b3.
            const __m128i pair = _mm_unpacklo_epi8(_mm_unpacklo_epi8(load(items[k].Pos), load(items[k + 1].Pos)), zero);
            // Weight k goes in the low half and weight k+1 in the high half of each 32-bit lane,
            // so the multiply-add gives a_c*w_k + b_c*w_k+1 for each channel.
            const auto w = static_cast<std::int32_t>((static_cast<std::uint32_t>(items[k].IntWeight) & 0xFFFFu) |
                                                     (static_cast<std::uint32_t>(items[k + 1].IntWeight) << 16));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(pair, _mm_set1_epi32(w)));
        }
        if (k < end) {
            // The odd last contributor: its bytes are widened to 32-bit lanes with a zero high
            // half, and only the low 16 bits of the weight are set, so each lane is a_c*w.
            const __m128i one = _mm_unpacklo_epi16(_mm_unpacklo_epi8(load(items[k].Pos), zero), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(one, _mm_set1_epi32(items[k].IntWeight & 0xFFFF)));
        }
        // Adds half a unit before the arithmetic shift, the same rounding as the plain loop, so
        // both paths give equal integers.
        acc = _mm_srai_epi32(_mm_add_epi32(acc, rounding), HorizontalShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + static_cast<std::size_t>(i) * 4), acc);
    }
}
#endif

// Byte-channel images: weights scaled by IntWeightOne in each pass, the horizontal results kept
// with BetweenBits fraction bits, all sums in 32-bit integers.
template <int Bpp>
void StretchBytes(const TImageData& Source, const TContributorList& Cols, const TContributorList& Rows,
                  std::int32_t MinY, std::int32_t MaxY, TImageData& Dest, std::int32_t DstX, std::int32_t DstY) {
    const std::int32_t dstWidth = Cols.Count();
    const std::size_t lineLength = static_cast<std::size_t>(dstWidth) * Bpp;
    // Every entry is written by the horizontal pass before it is read.
    const auto between = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(MaxY - MinY + 1) * lineLength);
    const TContributor* colItems = Cols.Items.data();
    const std::int32_t* colFirst = Cols.First.data();
    // Decided once per call. In builds without SSE2 it is never read.
    [[maybe_unused]] const bool quadPass = Bpp == 4 && WeightsFitSixteenBits(Cols);

    for (std::int32_t y = MinY; y <= MaxY; ++y) {
        // Starts at column 0 because the column Pos values are absolute image columns, not offsets
        // into the source rectangle.
        const std::uint8_t* src = PixelAt(Source, 0, y, Bpp);
        std::int32_t* out = between.get() + static_cast<std::size_t>(y - MinY) * lineLength;
#if defined(__SSE2__)
        if constexpr (Bpp == 4) {
            if (quadPass) {
                HorizontalPassQuad(src, Cols, out);
                continue;
            }
        }
#endif
        for (std::int32_t i = 0; i < dstWidth; ++i) {
            std::int32_t acc[Bpp] = {};
            for (std::int32_t k = colFirst[i]; k < colFirst[i + 1]; ++k) {
                const std::uint8_t* p = src + static_cast<std::size_t>(colItems[k].Pos) * Bpp;
                const std::int32_t w = colItems[k].IntWeight;
                for (int c = 0; c < Bpp; ++c) acc[c] += w * p[c];
            }
            for (int c = 0; c < Bpp; ++c)
                out[static_cast<std::size_t>(i) * Bpp + c] = (acc[c] + (1 << (HorizontalShift - 1))) >> HorizontalShift;
        }
    }

    // Reused for each destination row and zeroed before it is summed.
    std::vector<std::int32_t> acc(lineLength);
    for (std::int32_t j = 0; j < Rows.Count(); ++j) {
        std::fill(acc.begin(), acc.end(), 0);
        for (std::int32_t k = Rows.First[j]; k < Rows.First[j + 1]; ++k) {
            const std::int32_t* line =
                between.get() + static_cast<std::size_t>(Rows.Items[k].Pos - MinY) * lineLength;
            const std::int32_t w = Rows.Items[k].IntWeight;
            for (std::size_t x = 0; x < lineLength; ++x) acc[x] += w * line[x];
        }
        std::uint8_t* dst = PixelAt(Dest, DstX, DstY + j, Bpp);
        for (std::size_t x = 0; x < lineLength; ++x)
            dst[x] = static_cast<std::uint8_t>(std::clamp(acc[x], 0, 255 << FinalShift) >> FinalShift);
    }
}

// Everything else goes through the row's float pixel functions.
void StretchFloats(const TImageData& Source, const TContributorList& Cols, const TContributorList& Rows,
                   std::int32_t MinY, std::int32_t MaxY, TImageData& Dest, std::int32_t DstX, std::int32_t DstY) {
    const TFormatDescriptor& row = RowOf(Source);
    const std::int32_t bpp = row.PixelBytes;
    const std::int32_t dstWidth = Cols.Count();
    // Cols is never empty for positive sizes: every destination pixel gets at least one
    // contributor.
    std::int32_t minX = Cols.Items.front().Pos, maxX = minX;
    for (const TContributor& c : Cols.Items) {
        minX = std::min(minX, c.Pos);
        maxX = std::max(maxX, c.Pos);
    }

    // Each source row used is converted to float once, over only the span of columns some
    // contributor reads.
    std::vector<TColorFPRec> line(static_cast<std::size_t>(maxX - minX + 1));
    std::vector<TColorFPRec> between(static_cast<std::size_t>(MaxY - MinY + 1) * static_cast<std::size_t>(dstWidth));
    for (std::int32_t y = MinY; y <= MaxY; ++y) {
        const std::uint8_t* src = PixelAt(Source, minX, y, bpp);
        for (std::size_t x = 0; x < line.size(); ++x)
            line[x] = row.ReadPixelFloatFn(src + x * static_cast<std::size_t>(bpp), row, Source.Palette);
        TColorFPRec* out = between.data() + static_cast<std::size_t>(y - MinY) * static_cast<std::size_t>(dstWidth);
        for (std::int32_t i = 0; i < dstWidth; ++i) {
            TColorFPRec acc{};
            for (std::int32_t k = Cols.First[i]; k < Cols.First[i + 1]; ++k) {
                const TColorFPRec& p = line[static_cast<std::size_t>(Cols.Items[k].Pos - minX)];
                const float w = Cols.Items[k].Weight;
                acc.B += w * p.B;
                acc.G += w * p.G;
                acc.R += w * p.R;
                acc.A += w * p.A;
            }
            out[i] = acc;
        }
    }

    std::vector<TColorFPRec> acc(static_cast<std::size_t>(dstWidth));
    for (std::int32_t j = 0; j < Rows.Count(); ++j) {
        std::fill(acc.begin(), acc.end(), TColorFPRec{});
        for (std::int32_t k = Rows.First[j]; k < Rows.First[j + 1]; ++k) {
            const TColorFPRec* in =
                between.data() + static_cast<std::size_t>(Rows.Items[k].Pos - MinY) * static_cast<std::size_t>(dstWidth);
            const float w = Rows.Items[k].Weight;
            for (std::int32_t i = 0; i < dstWidth; ++i) {
                acc[i].B += w * in[i].B;
                acc[i].G += w * in[i].G;
                acc[i].R += w * in[i].R;
                acc[i].A += w * in[i].A;
            }
        }
        std::uint8_t* dst = PixelAt(Dest, DstX, DstY + j, bpp);
        for (std::int32_t i = 0; i < dstWidth; ++i)
            row.WritePixelFloatFn(dst + static_cast<std::size_t>(i) * static_cast<std::size_t>(bpp), row, Dest.Palette,
                                  acc[i]);
    }
}

template <std::size_t Bpp>
void StretchNearestRows(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcHeight,
                        TImageData& Dest, std::int32_t DstX, std::int32_t DstY, std::int32_t DstHeight,
                        const std::vector<std::int32_t>& Columns) {
    // 16.16 fixed point. SrcHeight 3 and DstHeight 4 give a step of 49152, so destination rows
    // read source rows 0, 0, 1 and 2.
    const std::int64_t yStep = (static_cast<std::int64_t>(SrcHeight) << 16) / DstHeight;
    std::int64_t yAcc = 0;
    for (std::int32_t j = 0; j < DstHeight; ++j) {
        const std::uint8_t* src = PixelAt(Source, SrcX, SrcY + static_cast<std::int32_t>(yAcc >> 16), Bpp);
        std::uint8_t* dst = PixelAt(Dest, DstX, DstY + j, Bpp);
        for (std::size_t i = 0; i < Columns.size(); ++i)
            std::memcpy(dst + i * Bpp, src + static_cast<std::size_t>(Columns[i]) * Bpp, Bpp);
        yAcc += yStep;
    }
}

// The source as the destination's format needs it: itself, or a converted duplicate held by Copy.
// A source that shares the destination's pixels is duplicated too, so writing never changes what
// is still to be read.
const TImageData& SourceInFormatOf(const TImageData& Source, const TImageData& Dest, TScopedImage& Copy) {
    // Returned as is only when no conversion is needed and it does not share the destination's
    // pixels. Otherwise the result lives in Copy and stays valid only as long as Copy.
    if (Source.Format == Dest.Format && Source.Bits != Dest.Bits) return Source;
    DuplicateImage(Source, Copy.Image);
    if (Copy.Image.Format != Dest.Format) ChangeImageFormat(Copy.Image, Dest.Format);
    return Copy.Image;
}

// Block images are worked on in the default format and encoded again afterwards.
class BlockFormatDetour {
public:
    explicit BlockFormatDetour(TImageData& Image) : image_(Image), format_(Image.Format) {
        blocked_ = RowOf(Image).IsBlockFormat;
        if (blocked_) ChangeImageFormat(image_, DefaultFormat);
    }
    BlockFormatDetour(const BlockFormatDetour&) = delete;
    BlockFormatDetour& operator=(const BlockFormatDetour&) = delete;
    // On a failure the image at least gets its own format back.
    ~BlockFormatDetour() {
        try {
            // Finish may throw from the conversion. Callers call it themselves on success, so a
            // failure there reaches their own catch.
            Finish();
        } catch (...) {
        }
    }
    void Finish() {
        if (blocked_) ChangeImageFormat(image_, format_);
        // Cleared so that the destructor does not encode a second time.
        blocked_ = false;
    }

private:
    TImageData& image_;
    TImageFormat format_;
    bool blocked_;
};

}  // namespace

// An unknown id gives 0 rather than indexing past the table.
float KernelValue(std::int32_t Kernel, float X) { return IsKernelIndex(Kernel) ? Kernels[Kernel].Fn(X) : 0.0f; }

float KernelRadius(std::int32_t Kernel) { return IsKernelIndex(Kernel) ? Kernels[Kernel].Radius : 0.0f; }

TContributorList BuildContributorList(std::int32_t Start, std::int32_t Length, std::int32_t DstLength,
                                      std::int32_t ImageSize, std::int32_t Kernel, bool EdgeFlag) {
    TXDV_IMAGING_ASSERT(IsKernelIndex(Kernel));
    TContributorList list;
    // A non-positive length gives an empty list, with not even the leading 0 in First.
    if (Length <= 0 || DstLength <= 0) return list;
    list.First.reserve(static_cast<std::size_t>(DstLength) + 1);
    // First ends with DstLength + 1 offsets. The contributors of destination pixel i are
    // Items[First[i]] up to Items[First[i+1]].
    list.First.push_back(0);
    const auto fn = Kernels[Kernel].Fn;
    const float radius = Kernels[Kernel].Radius;
    // The destination length over the source length: 2 for doubling, 0.5 for halving.
    const float scale = static_cast<float>(static_cast<long double>(DstLength) / Length);
    const std::int32_t last = Start + Length - 1;

    auto close = [&list]() { list.First.push_back(static_cast<std::int32_t>(list.Items.size())); };
    // Ends one destination pixel's list: weights normalised, or the nearest source pixel alone
    // when the kernel gave it nothing.
    auto finish = [&](std::size_t first, float centre) {
        const auto count = static_cast<std::int32_t>(list.Items.size() - first);
        if (count == 0)
            list.Items.push_back(SingleContributor(std::clamp(FloorToInt(centre), Start, last)));
        else
            NormaliseWeights(list.Items.data() + first, count);
        close();
    };

    // A single source pixel feeds every destination pixel with weight 1; the kernel is not
    // consulted.
    if (Length == 1) {
        for (std::int32_t i = 0; i < DstLength; ++i) {
            list.Items.push_back(SingleContributor(Start));
            close();
        }
        return list;
    }

    if (scale >= 1.0f) {
        for (std::int32_t i = 0; i < DstLength; ++i) {
            // Maps the centre of destination pixel i back to source coordinates. With Start 0,
            // Length 2 and DstLength 4 (scale 2), the centres are -0.25, 0.25, 0.75 and 1.25. For
            // the linear kernel at 0.25, tap 0 gets 0.75 and tap 1 gets 0.25.
            const float centre = static_cast<float>((i + 0.5L) / scale + Start - 0.5L);
            const std::size_t first = list.Items.size();
            for (std::int32_t j = FloorToInt(centre - static_cast<long double>(radius));
                 j <= CeilToInt(centre + static_cast<long double>(radius)); ++j) {
                const float weight = fn(static_cast<float>(centre - static_cast<long double>(j)));
                if (weight == 0.0f) continue;
                std::int32_t pos = j;
                if (pos < Start || pos > last) {
                    // Wrapping works on the whole image (0 to ImageSize-1), not on the source
                    // rectangle. With ImageSize 8, tap -1 becomes 7.
                    if (EdgeFlag) {
                        if (pos < 0) pos += ImageSize;
                        else if (pos >= ImageSize) pos -= ImageSize;
                        // A kernel wider than the image would still reach past it.
                        pos = std::clamp(pos, 0, ImageSize - 1);
                    } else {
                        // Without wrapping, the edge pixel of the rectangle repeats for taps
                        // outside it.
                        pos = std::clamp(pos, Start, last);
                    }
                }
                list.Items.push_back(TContributor{pos, weight, 0});
            }
            finish(first, centre);
        }
        return list;
    }

    // When reducing, the kernel is stretched by 1/scale, so it covers more source pixels and each
    // weight is scaled down. With scale 0.5 and the linear kernel, the pixel centred at 0.5 gets
    // 0.125, 0.375, 0.375 and 0.125 at taps -1 to 2.
    const float width = radius / scale;
    for (std::int32_t i = 0; i < DstLength; ++i) {
        const float centre = static_cast<float>(Start - 0.5L + (i + 0.5L) / scale);
        const std::size_t first = list.Items.size();
        for (std::int32_t j = FloorToInt(centre - static_cast<long double>(width));
             j <= CeilToInt(centre + static_cast<long double>(width)); ++j) {
            const float weight = static_cast<float>(
                scale * static_cast<long double>(fn(static_cast<float>(scale * (centre - static_cast<long double>(j))))));
            if (weight == 0.0f) continue;
            // In that example tap -1 is clamped to 0, so pixel 0 appears twice. Duplicate
            // positions simply add their weights.
            list.Items.push_back(TContributor{std::clamp(j, Start, last), weight, 0});
        }
        finish(first, centre);
    }
    return list;
}

void StretchPixelsNearest(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                          std::int32_t SrcHeight, TImageData& Dest, std::int32_t DstX, std::int32_t DstY,
                          std::int32_t DstWidth, std::int32_t DstHeight) {
    TXDV_IMAGING_ASSERT(Source.Format == Dest.Format);
    const TFormatDescriptor& row = RowOf(Source);
    TXDV_IMAGING_ASSERT(!row.IsBlockFormat);
    TXDV_IMAGING_ASSERT(RectInside(Source, SrcX, SrcY, SrcWidth, SrcHeight));
    TXDV_IMAGING_ASSERT(RectInside(Dest, DstX, DstY, DstWidth, DstHeight));

    // 16.16 fixed point; 64 bits so that wide images cannot overflow the step.
    const std::int64_t xStep = (static_cast<std::int64_t>(SrcWidth) << 16) / DstWidth;
    std::vector<std::int32_t> columns(static_cast<std::size_t>(DstWidth));
    std::int64_t xAcc = 0;
    for (std::int32_t& column : columns) {
        column = static_cast<std::int32_t>(xAcc >> 16);
        xAcc += xStep;
    }
    // Only these pixel sizes have a copy routine; any other size fails the assertion.
    switch (row.PixelBytes) {
    case 1: StretchNearestRows<1>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 2: StretchNearestRows<2>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 3: StretchNearestRows<3>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 4: StretchNearestRows<4>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 6: StretchNearestRows<6>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 8: StretchNearestRows<8>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    case 16: StretchNearestRows<16>(Source, SrcX, SrcY, SrcHeight, Dest, DstX, DstY, DstHeight, columns); break;
    default: TXDV_IMAGING_ASSERT(false);
    }
}

namespace {

// A filtered stretch, planned: the contributor lists made once, and the work as tasks. Four-byte
// pixels go in parts (bands of rows, strips of columns) that can run side by side; every other
// form is one task.
class TFilteredStretch {
public:
    TFilteredStretch(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                     std::int32_t SrcHeight, TImageData& Dest, std::int32_t DstX, std::int32_t DstY,
                     std::int32_t DstWidth, std::int32_t DstHeight, std::int32_t Filter, bool EdgeFlag)
        : source_(Source), dest_(Dest), dstX_(DstX), dstY_(DstY), row_(RowOf(Source)),
          cols_(BuildContributorList(SrcX, SrcWidth, DstWidth, Source.Width, Filter, EdgeFlag)),
          rows_(BuildContributorList(SrcY, SrcHeight, DstHeight, Source.Height, Filter, EdgeFlag)) {
        // The range of source rows that any contributor reads; StretchBytes and StretchFloats
        // buffer exactly these rows.
        minY_ = maxY_ = rows_.Items.front().Pos;
        for (const TContributor& c : rows_.Items) {
            minY_ = std::min(minY_, c.Pos);
            maxY_ = std::max(maxY_, c.Pos);
        }
        // The quad plan is kept only when it reports itself valid; otherwise the plain path does
        // the work as one task.
        if (IsByteChannelFormat(row_.Code) && row_.PixelBytes == 4) {
            quad_ = std::make_unique<TQuadStretchPlan>(Source, cols_, rows_, Dest, DstX, DstY);
            if (!quad_->Valid()) quad_.reset();
        }
    }

    // The work as tasks, handed to Add.
    template <class TAdd>
    void AddTasks(const TAdd& Add) const {
        // Every task captures this, so the object must outlive the run of its tasks.
        if (!quad_) {
            // Weighed as the horizontal pass over the rows used, about two taps per source pixel.
            const auto cost = static_cast<std::uint64_t>(maxY_ - minY_ + 1) * static_cast<std::uint64_t>(source_.Width) * 2;
            Add(TTask{cost, [this] { RunPlain(); }});
            return;
        }
        // Parts of about this many multiply-adds each.
        constexpr std::uint64_t kPartCost = std::uint64_t{1} << 21;
        for (const TQuadStretchPlan::TBlock& block : quad_->Split(kPartCost))
            Add(TTask{quad_->Cost(block), [this, block] { quad_->Run(block); }});
    }

private:
    void RunPlain() const {
        if (!IsByteChannelFormat(row_.Code)) {
            StretchFloats(source_, cols_, rows_, minY_, maxY_, dest_, dstX_, dstY_);
            return;
        }
        switch (row_.PixelBytes) {
        case 1: StretchBytes<1>(source_, cols_, rows_, minY_, maxY_, dest_, dstX_, dstY_); break;
        case 2: StretchBytes<2>(source_, cols_, rows_, minY_, maxY_, dest_, dstX_, dstY_); break;
        case 3: StretchBytes<3>(source_, cols_, rows_, minY_, maxY_, dest_, dstX_, dstY_); break;
        // The byte-channel formats have 1 to 4 bytes per pixel, so the default case is the
        // four-byte one.
        default: StretchBytes<4>(source_, cols_, rows_, minY_, maxY_, dest_, dstX_, dstY_); break;
        }
    }

    // Held by reference, so the images and the format row must outlive the plan.
    const TImageData& source_;
    TImageData& dest_;
    std::int32_t dstX_, dstY_;
    const TFormatDescriptor& row_;
    TContributorList cols_, rows_;
    std::int32_t minY_ = 0, maxY_ = 0;
    std::unique_ptr<TQuadStretchPlan> quad_;
};

}  // namespace

void StretchFiltered(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                     std::int32_t SrcHeight, TImageData& Dest, std::int32_t DstX, std::int32_t DstY,
                     std::int32_t DstWidth, std::int32_t DstHeight, std::int32_t Filter, bool EdgeFlag) {
    TXDV_IMAGING_ASSERT(Source.Format == Dest.Format);
    const TFormatDescriptor& row = RowOf(Source);
    TXDV_IMAGING_ASSERT(!row.IsIndexed && !row.IsBlockFormat);
    TXDV_IMAGING_ASSERT(IsKernelIndex(Filter));
    TXDV_IMAGING_ASSERT(RectInside(Source, SrcX, SrcY, SrcWidth, SrcHeight));
    TXDV_IMAGING_ASSERT(RectInside(Dest, DstX, DstY, DstWidth, DstHeight));

    const TFilteredStretch stretch(Source, SrcX, SrcY, SrcWidth, SrcHeight, Dest, DstX, DstY, DstWidth, DstHeight,
                                   Filter, EdgeFlag);
    // The plan is local, so this relies on RunTasks returning only after every task has run.
    std::vector<TTask> tasks;
    stretch.AddTasks([&tasks](TTask t) { tasks.push_back(std::move(t)); });
    RunTasks(tasks);
}

namespace {

// Scalings made together: each one's image is created at once (memory is taken on this thread),
// then the plans of all of them are made side by side, then their work.
class TScaleJobs {
public:
    // Creates Made at the new size from the whole of Working (not a block format); it is filled by
    // the mipmap/scale filter option when the jobs run.
    void Add(const TImageData& Working, std::int32_t NewWidth, std::int32_t NewHeight, TImageData& Made) {
        CreateImage(NewWidth, NewHeight, Working.Format, Made);
        const TFormatDescriptor& row = RowOf(Working);
        // Read per scaling, so a value set between jobs applies to the next one. A value of 0
        // selects the nearest stretch in Run.
        std::int32_t filter = ReadOption(ImagingMipMapFilter);
        // The option is a plain variable anyone can set; never index past the kernel table.
        if (!IsKernelIndex(filter)) filter = DefaultKernel;
        if (row.IsIndexed) {
            CopyPaletteEntries(Working.Palette, Made.Palette, 0, 0, row.PaletteSize);
            // Averaging palette indices would make unrelated colours, so indexed images always use
            // the nearest stretch with a copied palette.
            filter = 0;
        }
        scales_.push_back({&Working, &Made, NewWidth, NewHeight, filter, nullptr});
    }

    // Makes Copy a copy of Source as DuplicateImage does, its pixels copied when the jobs run, a
    // few megabytes a task: copying a large image takes as long as a level made on another core.
    void AddCopy(const TImageData& Source, TImageData& Copy) {
        const auto size = static_cast<std::size_t>(Source.Size);
        const std::int32_t paletteSize = RowOf(Source).PaletteSize;
        // Copies every field, then gives the copy its own pixels and palette.
        TImageData made = Source;
        // Every byte is copied over, so the pixels are not cleared first (unless there are none).
        made.Bits = Source.Bits != nullptr ? std::malloc(size) : std::calloc(size, 1);
        made.Palette =
            paletteSize > 0 ? static_cast<TColor32Rec*>(std::calloc(static_cast<std::size_t>(paletteSize), 4)) : nullptr;
        if (made.Bits == nullptr || (paletteSize > 0 && made.Palette == nullptr)) {
            std::free(made.Bits);
            std::free(made.Palette);
            throw std::bad_alloc();
        }
        if (made.Palette != nullptr && Source.Palette != nullptr)
            std::memcpy(made.Palette, Source.Palette, static_cast<std::size_t>(paletteSize) * 4);
        Copy = made;
        constexpr std::size_t kPart = std::size_t{4} << 20;
        // Parts of 4 MiB: a 10 MiB image gives three copy tasks of 4, 4 and 2 MiB. Source and Copy
        // are captured by reference and must stay alive until Run returns.
        for (std::size_t at = 0; Source.Bits != nullptr && at < size; at += kPart) {
            const std::size_t n = std::min(kPart, size - at);
            copies_.push_back({n, [&Source, &Copy, at, n] {
                                   std::memcpy(static_cast<std::uint8_t*>(Copy.Bits) + at,
                                               static_cast<const std::uint8_t*>(Source.Bits) + at, n);
                               }});
        }
    }

    // A filtered scaling starts as a task that plans it and adds its parts to the run, so planning
    // and making overlap.
    void Run() {
        // The pending copies go first into the task list; copies_ is left moved from.
        std::vector<TTask> tasks = std::move(copies_);
        for (TScale& s : scales_) {
            if (s.Filter == 0) {
                // A nearest stretch is weighed by its destination pixel count.
                const auto pixels = static_cast<std::uint64_t>(s.Width) * static_cast<std::uint64_t>(s.Height);
                tasks.push_back({pixels, [&s] {
                                     StretchPixelsNearest(*s.Working, 0, 0, s.Working->Width, s.Working->Height,
                                                          *s.Made, 0, 0, s.Width, s.Height);
                                 }});
                continue;
            }
            // Weighed as the horizontal pass over the source, about two taps per source pixel: the
            // work it leads to (planning first, the largest first).
            const auto cost = static_cast<std::uint64_t>(s.Working->Width) * static_cast<std::uint64_t>(s.Working->Height) * 2;
            tasks.push_back({cost, [&s] {
                                 // The plan is stored in s.Plan so that it outlives the part tasks
                                 // it adds. Because tasks hold &s, scales_ must not grow once Run
                                 // starts.
                                 s.Plan = std::make_unique<TFilteredStretch>(*s.Working, 0, 0, s.Working->Width,
                                                                             s.Working->Height, *s.Made, 0, 0, s.Width,
                                                                             s.Height, s.Filter, false);
                                 s.Plan->AddTasks([](TTask t) { AddTask(std::move(t)); });
                             }});
        }
        RunTasks(tasks);
    }

private:
    struct TScale {
        // Not owned; points at the image passed to Add.
        const TImageData* Working;
        TImageData* Made;
        std::int32_t Width, Height;
        std::int32_t Filter;  // 0: the nearest stretch
        // Keeps the plan alive while its part tasks run.
        std::unique_ptr<TFilteredStretch> Plan;
    };
    std::vector<TScale> scales_;
    std::vector<TTask> copies_;
};

}  // namespace

void ScaleImageInto(const TImageData& Source, std::int32_t NewWidth, std::int32_t NewHeight, TImageData& Dest) {
    TXDV_IMAGING_ASSERT(IsImageValid(Source));
    TScopedImage work;
    const TImageData* working = &Source;
    const bool block = RowOf(Source).IsBlockFormat;
    // Block images are scaled in DefaultFormat and encoded back afterwards.
    if (block) {
        DuplicateImage(Source, work.Image);
        ChangeImageFormat(work.Image, DefaultFormat);
        working = &work.Image;
    }

    // Built aside, so Dest may be the source itself.
    TScopedImage made;
    TScaleJobs jobs;
    jobs.Add(*working, NewWidth, NewHeight, made.Image);
    jobs.Run();
    if (block) ChangeImageFormat(made.Image, Source.Format);
    // Take moves ownership out of made, so the scoped holder no longer frees the result.
    TImageData result = made.Take();
    try {
        // Dest is released only once the result is complete. If the release throws, the result is
        // freed and the error passes on.
        ReleaseImage(Dest);
    } catch (...) {
        ReleaseImage(result);
        throw;
    }
    Dest = result;
}

bool ResizeImageTo(TImageData& Image, std::int32_t NewWidth, std::int32_t NewHeight, std::int32_t Filter) {
    TXDV_IMAGING_ASSERT(NewWidth > 0 && NewHeight > 0);
    if (!IsImageValid(Image) || (Image.Width == NewWidth && Image.Height == NewHeight)) return false;
    try {
        TScopedImage made;
        CreateImage(NewWidth, NewHeight, Image.Format, made.Image);
        StretchImageRect(Image, 0, 0, Image.Width, Image.Height, made.Image, 0, 0, made.Image.Width,
                         made.Image.Height, Filter);
        // The new image's palette is freed and the old palette moved over, so an indexed image
        // keeps its own colours.
        if (RowOf(Image).IsIndexed) {
            std::free(made.Image.Palette);
            made.Image.Palette = Image.Palette;
            Image.Palette = nullptr;
        }
        ReleaseImage(Image);
        Image = made.Take();
    } catch (...) {
        RaiseImagingError("Error while resizing image.  %s", DescribeImage(Image).c_str());
    }
    return true;
}

bool StretchImageRect(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t SrcWidth,
                      std::int32_t SrcHeight, TImageData& Dest, std::int32_t DstX, std::int32_t DstY,
                      std::int32_t DstWidth, std::int32_t DstHeight, std::int32_t Filter) {
    if (!IsImageValid(Source) || !IsImageValid(Dest)) return false;
    ClipStretchRects(SrcX, SrcY, SrcWidth, SrcHeight, DstX, DstY, DstWidth, DstHeight, Source.Width, Source.Height,
                     RectFromSize(0, 0, Dest.Width, Dest.Height));
    // Equal sizes after clipping are a plain copy, with no filtering at all.
    if (SrcWidth == DstWidth && SrcHeight == DstHeight)
        return CopyImageRect(Source, SrcX, SrcY, SrcWidth, SrcHeight, Dest, DstX, DstY);
    if (SrcWidth <= 0 || SrcHeight <= 0 || DstWidth <= 0 || DstHeight <= 0) return false;
    // Rounding while clipping must never leave a rectangle reaching outside its image.
    if (!RectInside(Source, SrcX, SrcY, SrcWidth, SrcHeight) || !RectInside(Dest, DstX, DstY, DstWidth, DstHeight))
        return false;
    try {
        BlockFormatDetour detour(Dest);
        TScopedImage converted;
        const TImageData& src = SourceInFormatOf(Source, Dest, converted);
        // Indexed destinations use the nearest stretch, since blending palette indices has no
        // meaning.
        if (RowOf(Dest).IsIndexed) Filter = rfNearest;
        switch (Filter) {
        case rfNearest:
            StretchPixelsNearest(src, SrcX, SrcY, SrcWidth, SrcHeight, Dest, DstX, DstY, DstWidth, DstHeight);
            break;
        case rfBilinear:
            StretchFiltered(src, SrcX, SrcY, SrcWidth, SrcHeight, Dest, DstX, DstY, DstWidth, DstHeight, fkLinear,
                            false);
            break;
        case rfBicubic:
            StretchFiltered(src, SrcX, SrcY, SrcWidth, SrcHeight, Dest, DstX, DstY, DstWidth, DstHeight,
                            fkCatmullRom, false);
            break;
        default: break;
        }
        detour.Finish();
    } catch (...) {
        RaiseImagingError("Error while stretching rect from image %s to image %s.", DescribeImage(Source).c_str(),
                          DescribeImage(Dest).c_str());
    }
    return true;
}

bool CopyImageRect(const TImageData& Source, std::int32_t SrcX, std::int32_t SrcY, std::int32_t Width,
                   std::int32_t Height, TImageData& Dest, std::int32_t DstX, std::int32_t DstY) {
    if (!IsImageValid(Source) || !IsImageValid(Dest)) return false;
    ClipCopyRects(SrcX, SrcY, Width, Height, DstX, DstY, Source.Width, Source.Height,
                  RectFromSize(0, 0, Dest.Width, Dest.Height));
    if (Width <= 0 || Height <= 0) return false;
    if (!RectInside(Source, SrcX, SrcY, Width, Height) || !RectInside(Dest, DstX, DstY, Width, Height)) return false;
    try {
        BlockFormatDetour detour(Dest);
        const std::int32_t bpp = RowOf(Dest).PixelBytes;
        const auto rowBytes = static_cast<std::size_t>(Width) * static_cast<std::size_t>(bpp);
        TScopedImage converted;
        const TImageData* src = &Source;
        // A converted source has pixels of its own, so only an unconverted one can overlap Dest.
        if (Source.Format != Dest.Format) src = &SourceInFormatOf(Source, Dest, converted);
        // Within one image, copy rows bottom-up when moving down so no row is overwritten before it is read.
        if (src->Bits == Dest.Bits && DstY > SrcY) {
            for (std::int32_t j = Height - 1; j >= 0; --j)
                std::memmove(PixelAt(Dest, DstX, DstY + j, bpp), PixelAt(*src, SrcX, SrcY + j, bpp), rowBytes);
        } else {
            for (std::int32_t j = 0; j < Height; ++j)
                std::memmove(PixelAt(Dest, DstX, DstY + j, bpp), PixelAt(*src, SrcX, SrcY + j, bpp), rowBytes);
        }
        detour.Finish();
    } catch (...) {
        RaiseImagingError("Error while copying rect from image %s to image %s.", DescribeImage(Source).c_str(),
                          DescribeImage(Dest).c_str());
    }
    return true;
}

bool FillImageRect(TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height,
                   const void* FillColor) {
    TXDV_IMAGING_ASSERT(FillColor != nullptr);
    if (!IsImageValid(Image)) return false;
    const std::int32_t origX = X, origY = Y, origWidth = Width, origHeight = Height;
    try {
        ClipToRect(X, Y, Width, Height, RectFromSize(0, 0, Image.Width, Image.Height));
        // A rectangle clipped to nothing counts as success, and the image is left untouched.
        if (Width <= 0 || Height <= 0) return true;
        BlockFormatDetour detour(Image);
        // For block formats this is the size in DefaultFormat, the layout that FillColor must then
        // be in.
        const auto bpp = static_cast<std::size_t>(RowOf(Image).PixelBytes);
        const std::size_t rowBytes = static_cast<std::size_t>(Width) * bpp;
        std::uint8_t* first = PixelAt(Image, X, Y, static_cast<std::int32_t>(bpp));
        // Fills the first row pixel by pixel, then copies that row into the others.
        for (std::size_t x = 0; x < rowBytes; x += bpp) std::memcpy(first + x, FillColor, bpp);
        for (std::int32_t j = 1; j < Height; ++j)
            std::memcpy(PixelAt(Image, X, Y + j, static_cast<std::int32_t>(bpp)), first, rowBytes);
        detour.Finish();
    } catch (...) {
        RaiseImagingError("Error while filling rectangle X:%d Y:%d W:%d H:%d in image %s", origX, origY, origWidth,
                          origHeight, DescribeImage(Image).c_str());
    }
    return true;
}

bool ReplaceRectColor(TImageData& Image, std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height,
                      const void* OldColor, const void* NewColor) {
    TXDV_IMAGING_ASSERT(OldColor != nullptr && NewColor != nullptr);
    if (!IsImageValid(Image)) return false;
    const std::int32_t origX = X, origY = Y, origWidth = Width, origHeight = Height;
    try {
        ClipToRect(X, Y, Width, Height, RectFromSize(0, 0, Image.Width, Image.Height));
        if (Width <= 0 || Height <= 0) return true;
        BlockFormatDetour detour(Image);
        const auto bpp = static_cast<std::size_t>(RowOf(Image).PixelBytes);
        for (std::int32_t j = 0; j < Height; ++j) {
            std::uint8_t* p = PixelAt(Image, X, Y + j, static_cast<std::int32_t>(bpp));
            for (std::int32_t i = 0; i < Width; ++i, p += bpp)
                if (std::memcmp(p, OldColor, bpp) == 0) std::memcpy(p, NewColor, bpp);
        }
        detour.Finish();
    } catch (...) {
        RaiseImagingError("Error while replacing colors in rectangle X:%d Y:%d W:%d H:%d of image %s", origX, origY,
                          origWidth, origHeight, DescribeImage(Image).c_str());
    }
    return true;
}

bool BuildMipLevels(const TImageData& Image, std::int32_t Levels, TDynImageDataArray& MipMaps) {
    if (!IsImageValid(Image)) return false;
    const std::int32_t fullChain = MipLevelCount(Image.Width, Image.Height);
    // Zero, negative or too many levels mean the full chain down to 1x1.
    if (Levels <= 0 || Levels > fullChain) Levels = fullChain;
    try {
        TScopedImage work;
        const TImageData* working = &Image;
        if (RowOf(Image).IsBlockFormat) {
            DuplicateImage(Image, work.Image);
            ChangeImageFormat(work.Image, DefaultFormat);
            working = &work.Image;
        }
        // The chain is built aside and swapped in at the end: Image may be one of MipMaps' own
        // entries, and a failure leaves the caller's old chain as it was.
        TScopedImageArray chain(static_cast<std::size_t>(Levels));
        // Every level is scaled from the full-size image, so the levels are made side by side,
        // and beside them the copy of the image itself.
        TScaleJobs jobs;
        // Level 0 copies the original image, not the working one, so it keeps the original format.
        jobs.AddCopy(Image, chain.Images[0]);
        std::int32_t width = Image.Width, height = Image.Height;
        for (std::int32_t i = 1; i < Levels; ++i) {
            // Halving rounds down, and no level goes below 1: a 5x3 image gives 2x1, then 1x1.
            width = std::max(width / 2, 1);
            height = std::max(height / 2, 1);
            jobs.Add(*working, width, height, chain.Images[static_cast<std::size_t>(i)]);
        }
        jobs.Run();
        // Levels made in DefaultFormat are encoded back into the format of level 0.
        if (chain.Images[0].Format != working->Format)
            for (std::int32_t i = 1; i < Levels; ++i)
                ChangeImageFormat(chain.Images[static_cast<std::size_t>(i)], chain.Images[0].Format);
        // The swap hands the new chain to MipMaps. The old entries pass to chain, which holds them
        // when the block ends.
        std::swap(MipMaps, chain.Images);
    } catch (...) {
        RaiseImagingError("Error while generating %d mipmap levels for image %s", Levels,
                          DescribeImage(Image).c_str());
    }
    return true;
}

}  // namespace txdv::imaging
