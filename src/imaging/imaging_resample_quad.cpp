#include "imaging/imaging_resample_quad.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <emmintrin.h>

namespace txdv::imaging {

namespace {

constexpr std::int32_t Int16Max = std::numeric_limits<std::int16_t>::max();

// The taps of one destination pixel with their weights summed per position (a position the
// edge clamping repeats counts once, with the sum of its weights: the same total). False when
// the positions spread over more than MaxSpan (wrapped around the image).
bool MergedTaps(const TContributorList& List, std::int32_t Pixel, std::int32_t MaxSpan, std::int32_t& First,
                std::vector<std::int32_t>& Weights) {
    std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t k = List.First[Pixel]; k < List.First[Pixel + 1]; ++k) {
        lo = std::min(lo, List.Items[k].Pos);
        hi = std::max(hi, List.Items[k].Pos);
    }
    if (static_cast<std::int64_t>(hi) - lo + 1 > MaxSpan) return false;
    First = lo;
    Weights.assign(static_cast<std::size_t>(hi - lo + 1), 0);
    for (std::int32_t k = List.First[Pixel]; k < List.First[Pixel + 1]; ++k)
        Weights[static_cast<std::size_t>(List.Items[k].Pos - lo)] += List.Items[k].IntWeight;
    return true;
}

std::int64_t AbsoluteSum(const std::vector<std::int32_t>& Weights) {
    std::int64_t sum = 0;
    for (const std::int32_t w : Weights) sum += std::abs(w);
    return sum;
}

bool FitsInt16(const std::vector<std::int32_t>& Weights) {
    return std::all_of(Weights.begin(), Weights.end(), [](std::int32_t w) { return w >= -Int16Max - 1 && w <= Int16Max; });
}

__m128i PairWeights(std::int32_t A, std::int32_t B) {
    return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(A) & 0xFFFFu) |
                                                    (static_cast<std::uint32_t>(B) << 16)));
}

}  // namespace

TQuadStretchPlan::TQuadStretchPlan(const TImageData& Source, const TContributorList& Cols,
                                   const TContributorList& Rows, TImageData& Dest, std::int32_t DstX, std::int32_t DstY)
    : source_(Source), dest_(Dest), dstX_(DstX), dstY_(DstY) {
    width_ = Cols.Count();
    if (width_ <= 0 || Rows.Count() <= 0) return;
    lineLength_ = (static_cast<std::size_t>(width_) * 4 + 7) / 8 * 8;

    // Columns: runs of whole groups of four taps that stay inside the source row.
    std::vector<std::int32_t> weights;
    colStart_.resize(static_cast<std::size_t>(width_));
    colGroups_.resize(static_cast<std::size_t>(width_));
    colFirstGroup_.resize(static_cast<std::size_t>(width_));
    for (std::int32_t i = 0; i < width_; ++i) {
        std::int32_t first;
        if (!MergedTaps(Cols, i, Source.Width, first, weights) || !FitsInt16(weights)) return;
        // Every horizontal result must fit 16 bits for the vertical pass.
        if ((AbsoluteSum(weights) * 255 + (1 << (HorizontalShift - 1))) >> HorizontalShift > Int16Max) return;
        const auto count = static_cast<std::int32_t>(weights.size());
        const std::int32_t padded = (count + 3) / 4 * 4;
        if (padded > Source.Width) return;
        // A run that would pass the row's end starts earlier, its first taps weighing nothing.
        const std::int32_t start = std::min(first, Source.Width - padded);
        weights.insert(weights.begin(), static_cast<std::size_t>(first - start), 0);
        weights.resize(static_cast<std::size_t>(padded), 0);
        colStart_[static_cast<std::size_t>(i)] = start;
        colGroups_[static_cast<std::size_t>(i)] = padded / 4;
        colFirstGroup_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(colWeights_.size() / 16);
        for (std::int32_t t = 0; t < padded; t += 2)
            for (int c = 0; c < 4; ++c) {
                colWeights_.push_back(static_cast<std::int16_t>(weights[static_cast<std::size_t>(t)]));
                colWeights_.push_back(static_cast<std::int16_t>(weights[static_cast<std::size_t>(t + 1)]));
            }
    }

    // Rows: merged like the columns; the sums of the vertical pass stay inside 32 bits.
    rowFirst_.push_back(0);
    minRow_ = std::numeric_limits<std::int32_t>::max();
    std::int32_t maxRow = 0;
    for (std::int32_t j = 0; j < Rows.Count(); ++j) {
        std::int32_t first;
        if (!MergedTaps(Rows, j, Source.Height, first, weights) || !FitsInt16(weights)) return;
        if (AbsoluteSum(weights) * (Int16Max + 1) > std::numeric_limits<std::int32_t>::max()) return;
        ringSize_ = std::max(ringSize_, static_cast<std::int32_t>(weights.size()));
        for (std::size_t k = 0; k < weights.size(); ++k)
            if (weights[k] != 0) rowTaps_.push_back({first + static_cast<std::int32_t>(k), weights[k]});
        rowFirst_.push_back(static_cast<std::int32_t>(rowTaps_.size()));
        minRow_ = std::min(minRow_, first);
        maxRow = std::max(maxRow, first + static_cast<std::int32_t>(weights.size()) - 1);
    }
    ringSize_ = std::min(ringSize_, maxRow - minRow_ + 1);
    valid_ = true;
}

std::uint64_t TQuadStretchPlan::Cost(std::int32_t First, std::int32_t End) const {
    if (First >= End) return 0;
    std::uint64_t groups = 0;
    for (const std::int32_t g : colGroups_) groups += static_cast<std::uint64_t>(g);
    const std::int32_t low = rowTaps_[static_cast<std::size_t>(rowFirst_[static_cast<std::size_t>(First)])].Pos;
    const std::int32_t high = rowTaps_[static_cast<std::size_t>(rowFirst_[static_cast<std::size_t>(End)]) - 1].Pos;
    const auto taps = static_cast<std::uint64_t>(rowFirst_[static_cast<std::size_t>(End)] - rowFirst_[static_cast<std::size_t>(First)]);
    return static_cast<std::uint64_t>(high - low + 1) * groups * 4 + taps * lineLength_ / 4;
}

// Source row into a line of 16-bit values, four per destination pixel: each pixel sums its taps
// four at a time, the bytes of two pixels side by side so that one multiply-add weighs both.
void TQuadStretchPlan::FilterLine(std::int32_t SourceRow, std::int16_t* Line) const {
    const auto* row = static_cast<const std::uint8_t*>(source_.Bits) +
                      static_cast<std::size_t>(SourceRow) * static_cast<std::size_t>(source_.Width) * 4;
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(1 << (HorizontalShift - 1));
    const auto* weights = reinterpret_cast<const __m128i*>(colWeights_.data());
    for (std::int32_t i = 0; i < width_; ++i) {
        const std::uint8_t* p = row + static_cast<std::size_t>(colStart_[static_cast<std::size_t>(i)]) * 4;
        const __m128i* w = weights + static_cast<std::ptrdiff_t>(colFirstGroup_[static_cast<std::size_t>(i)]) * 2;
        __m128i acc = zero;
        for (std::int32_t g = colGroups_[static_cast<std::size_t>(i)]; g > 0; --g, p += 16, w += 2) {
            // Pixels a b c d become a0 b0 a1 b1 a2 b2 a3 b3 | c0 d0 ... in 16-bit lanes.
            const __m128i x = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i pairs = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(w)));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(w + 1)));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, rounding), HorizontalShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Line + static_cast<std::size_t>(i) * 4), _mm_packs_epi32(acc, acc));
    }
}

void TQuadStretchPlan::Run(std::int32_t First, std::int32_t End) const {
    const auto ringLines = static_cast<std::size_t>(ringSize_);
    // Every value is written before it is read; the padding past a line's pixels is zeroed once.
    const auto ring = std::make_unique<std::int16_t[]>(ringLines * lineLength_);
    std::vector<std::int32_t> held(ringLines, -1);  // the source row in each ring slot
    const auto acc = std::make_unique<std::int32_t[]>(lineLength_);
    const auto lineOf = [&](std::int32_t sourceRow) {
        const auto slot = static_cast<std::size_t>(sourceRow - minRow_) % ringLines;
        std::int16_t* line = ring.get() + slot * lineLength_;
        if (held[slot] != sourceRow) {
            FilterLine(sourceRow, line);
            held[slot] = sourceRow;
        }
        return static_cast<const std::int16_t*>(line);
    };
    const std::size_t bytes = static_cast<std::size_t>(width_) * 4;
    for (std::int32_t j = First; j < End; ++j) {
        const TTap* taps = rowTaps_.data() + rowFirst_[static_cast<std::size_t>(j)];
        const std::int32_t count = rowFirst_[static_cast<std::size_t>(j) + 1] - rowFirst_[static_cast<std::size_t>(j)];
        // Two source lines at a time: their values side by side, one multiply-add weighs both.
        for (std::int32_t k = 0; k < count; k += 2) {
            const std::int16_t* a = lineOf(taps[k].Pos);
            const bool pair = k + 1 < count;
            const std::int16_t* b = pair ? lineOf(taps[k + 1].Pos) : a;
            const __m128i w = PairWeights(taps[k].Weight, pair ? taps[k + 1].Weight : 0);
            for (std::size_t x = 0; x < lineLength_; x += 8) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
                __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w);
                __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w);
                auto* out = reinterpret_cast<__m128i*>(acc.get() + x);
                if (k > 0) {
                    lo = _mm_add_epi32(lo, _mm_loadu_si128(out));
                    hi = _mm_add_epi32(hi, _mm_loadu_si128(out + 1));
                }
                _mm_storeu_si128(out, lo);
                _mm_storeu_si128(out + 1, hi);
            }
        }
        // Clamping to 0 .. 255 << FinalShift and shifting equals shifting and saturating to a byte.
        std::uint8_t* dst = static_cast<std::uint8_t*>(dest_.Bits) +
                            (static_cast<std::size_t>(dstY_ + j) * static_cast<std::size_t>(dest_.Width) +
                             static_cast<std::size_t>(dstX_)) * 4;
        std::size_t x = 0;
        for (; x + 8 <= bytes; x += 8) {
            const __m128i lo = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.get() + x)), FinalShift);
            const __m128i hi = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.get() + x + 4)), FinalShift);
            const __m128i words = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(words, words));
        }
        for (; x < bytes; ++x)
            dst[x] = static_cast<std::uint8_t>(std::clamp(acc[x], 0, 255 << FinalShift) >> FinalShift);
    }
}

}  // namespace txdv::imaging
