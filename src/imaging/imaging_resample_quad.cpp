#include "imaging/imaging_resample_quad.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <immintrin.h>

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
        colFirstGroup_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(colWeights_.size() / 4);
        for (const std::int32_t w : weights) colWeights_.push_back(static_cast<std::int16_t>(w));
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

std::uint64_t TQuadStretchPlan::Cost(const TBlock& Block) const {
    if (Block.FirstRow >= Block.EndRow || Block.FirstColumn >= Block.EndColumn) return 0;
    std::uint64_t groups = 0;
    for (std::int32_t i = Block.FirstColumn; i < Block.EndColumn; ++i)
        groups += static_cast<std::uint64_t>(colGroups_[static_cast<std::size_t>(i)]);
    const std::size_t first = static_cast<std::size_t>(rowFirst_[static_cast<std::size_t>(Block.FirstRow)]);
    const std::size_t end = static_cast<std::size_t>(rowFirst_[static_cast<std::size_t>(Block.EndRow)]);
    const auto lines = static_cast<std::uint64_t>(rowTaps_[end - 1].Pos - rowTaps_[first].Pos + 1);
    return lines * groups * 4 + (end - first) * static_cast<std::uint64_t>(Block.EndColumn - Block.FirstColumn);
}

std::vector<TQuadStretchPlan::TBlock> TQuadStretchPlan::Split(std::uint64_t Cost) const {
    const std::int32_t rows = RowCount();
    const TBlock whole{0, rows, 0, width_};
    const auto parts = static_cast<std::int32_t>(std::max<std::uint64_t>(this->Cost(whole) / std::max<std::uint64_t>(Cost, 1), 1));
    std::vector<TBlock> blocks;
    // Bands of at least 16 rows filter again no more than about one source row in eight.
    if (rows / 16 >= parts) {
        for (std::int32_t b = 0; b < parts; ++b)
            blocks.push_back({rows * b / parts, rows * (b + 1) / parts, 0, width_});
    } else {
        const std::int32_t strips = std::min(parts, width_);
        for (std::int32_t b = 0; b < strips; ++b)
            blocks.push_back({0, rows, width_ * b / strips, width_ * (b + 1) / strips});
    }
    return blocks;
}

namespace {

// The taps of one destination pixel, Groups groups of four source pixels from P with four weights
// each from W: the sums of its four channels. Pixels a b c d become a0 b0 a1 b1 a2 b2 a3 b3 |
// c0 d0 ... in 16-bit lanes, and the weights w0 w1 | w2 w3 are spread over the four channels, so
// that one multiply-add weighs two pixels.
inline __m128i SumTaps(const std::uint8_t* P, const std::int16_t* W, std::int32_t Groups) {
    const __m128i zero = _mm_setzero_si128();
    const auto group = [zero](const std::uint8_t* p, const std::int16_t* w) {
        const __m128i x =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i pairs = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
        const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
        return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_shuffle_epi32(weights, 0x00)),
                             _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_shuffle_epi32(weights, 0x55)));
    };
    // Two sums side by side, so that long runs are not one chain of additions.
    __m128i acc = zero, acc2 = zero;
    for (; Groups >= 2; Groups -= 2, P += 32, W += 8) {
        acc = _mm_add_epi32(acc, group(P, W));
        acc2 = _mm_add_epi32(acc2, group(P + 16, W + 4));
    }
    if (Groups > 0) acc = _mm_add_epi32(acc, group(P, W));
    return _mm_add_epi32(acc, acc2);
}

// Byte shuffles that spread four source pixels a b c d of each 128-bit half into the 16-bit lanes
// a0 b0 a1 b1 a2 b2 a3 b3 (the first two) and c0 d0 ... (the last two), zeros above each byte.
[[gnu::target("avx2")]] inline __m256i SpreadFirstPair() {
    return _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1, 5, -1, 2, -1,
                            6, -1, 3, -1, 7, -1);
}
[[gnu::target("avx2")]] inline __m256i SpreadSecondPair() {
    return _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1, 9, -1, 13,
                            -1, 10, -1, 14, -1, 11, -1, 15, -1);
}

// The same eight taps at a time, each half of the 256-bit registers doing four, where the
// processor has AVX2.
[[gnu::target("avx2")]] inline __m128i SumTapsWide(const std::uint8_t* P, const std::int16_t* W, std::int32_t Groups) {
    // Weights w0 .. w7 in both halves; the low half takes pairs (w0 w1) and (w2 w3), the high half
    // (w4 w5) and (w6 w7).
    const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i highPairs = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i first = SpreadFirstPair(), second = SpreadSecondPair();
    __m256i acc = _mm256_setzero_si256();
    for (; Groups >= 2; Groups -= 2, P += 32, W += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
        const __m256i weights = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(W)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(x, first),
                                                      _mm256_permutevar8x32_epi32(weights, lowPairs)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(x, second),
                                                      _mm256_permutevar8x32_epi32(weights, highPairs)));
    }
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return Groups > 0 ? _mm_add_epi32(sum, SumTaps(P, W, Groups)) : sum;
}

// Columns First .. End - 1 of a source row into a line of 16-bit values, four per pixel.
template <__m128i (*Sum)(const std::uint8_t*, const std::int16_t*, std::int32_t)>
[[gnu::always_inline]] inline void FilterColumns(const std::uint8_t* Row, const std::int32_t* Start,
                                                 const std::int32_t* FirstGroup, const std::int32_t* Groups,
                                                 const std::int16_t* Weights, std::int32_t First, std::int32_t End,
                                                 std::int16_t* Line) {
    const __m128i rounding = _mm_set1_epi32(1 << (HorizontalShift - 1));
    for (std::int32_t i = First; i < End; ++i) {
        const __m128i sum = Sum(Row + static_cast<std::size_t>(Start[i]) * 4,
                                Weights + static_cast<std::ptrdiff_t>(FirstGroup[i]) * 4, Groups[i]);
        const __m128i value = _mm_srai_epi32(_mm_add_epi32(sum, rounding), HorizontalShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Line + static_cast<std::size_t>(i - First) * 4),
                         _mm_packs_epi32(value, value));
    }
}

void FilterColumnsNarrow(const std::uint8_t* Row, const std::int32_t* Start, const std::int32_t* FirstGroup,
                         const std::int32_t* Groups, const std::int16_t* Weights, std::int32_t First, std::int32_t End,
                         std::int16_t* Line) {
    FilterColumns<SumTaps>(Row, Start, FirstGroup, Groups, Weights, First, End, Line);
}

// In AVX2, two pixels of one group of taps each (the halving of a level next to full size) are
// summed side by side, one in each half of the registers; the others as in FilterColumns.
[[gnu::target("avx2")]] void FilterColumnsWide(const std::uint8_t* Row, const std::int32_t* Start,
                                               const std::int32_t* FirstGroup, const std::int32_t* Groups,
                                               const std::int16_t* Weights, std::int32_t First, std::int32_t End,
                                               std::int16_t* Line) {
    const __m256i rounding = _mm256_set1_epi32(1 << (HorizontalShift - 1));
    const __m256i first = SpreadFirstPair(), second = SpreadSecondPair();
    std::int32_t i = First;
    for (; i + 1 < End && Groups[i] == 1 && Groups[i + 1] == 1; i += 2) {
        const __m256i x =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(Row + static_cast<std::size_t>(Start[i + 1]) * 4),
                                reinterpret_cast<const __m128i*>(Row + static_cast<std::size_t>(Start[i]) * 4));
        // The weights of both pixels follow each other: one to each half.
        const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Weights + static_cast<std::ptrdiff_t>(FirstGroup[i]) * 4));
        const __m256i weights = _mm256_set_m128i(_mm_srli_si128(both, 8), both);
        const __m256i sum =
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, first), _mm256_shuffle_epi32(weights, 0x00)),
                             _mm256_madd_epi16(_mm256_shuffle_epi8(x, second), _mm256_shuffle_epi32(weights, 0x55)));
        const __m256i value = _mm256_srai_epi32(_mm256_add_epi32(sum, rounding), HorizontalShift);
        // Each half packed to four 16-bit values, both brought together.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(value, value), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Line + static_cast<std::size_t>(i - First) * 4),
                         _mm256_castsi256_si128(packed));
    }
    FilterColumns<SumTapsWide>(Row, Start, FirstGroup, Groups, Weights, i, End, Line + static_cast<std::size_t>(i - First) * 4);
}

// Two filtered lines weighed into the sums of a destination row: Acc[x] = Wa * A[x] + Wb * B[x]
// (added to Acc[x] unless First), the values of both lines side by side so that one multiply-add
// weighs both; Length is a multiple of 16.
void WeighLinesNarrow(const std::int16_t* A, const std::int16_t* B, std::int32_t Wa, std::int32_t Wb,
                      std::int32_t* Acc, std::size_t Length, bool First) {
    const __m128i w = PairWeights(Wa, Wb);
    for (std::size_t x = 0; x < Length; x += 8) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + x));
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w);
        auto* out = reinterpret_cast<__m128i*>(Acc + x);
        if (!First) {
            lo = _mm_add_epi32(lo, _mm_loadu_si128(out));
            hi = _mm_add_epi32(hi, _mm_loadu_si128(out + 1));
        }
        _mm_storeu_si128(out, lo);
        _mm_storeu_si128(out + 1, hi);
    }
}

// The same sixteen values at a time. The halves of 256-bit unpacking interleave values 0-3 with
// 8-11 and 4-7 with 12-15, so the sums are stored in that order and read back alike.
[[gnu::target("avx2")]] void WeighLinesWide(const std::int16_t* A, const std::int16_t* B, std::int32_t Wa,
                                            std::int32_t Wb, std::int32_t* Acc, std::size_t Length, bool First) {
    const __m256i w = _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(Wa) & 0xFFFFu) |
                                                                  (static_cast<std::uint32_t>(Wb) << 16)));
    for (std::size_t x = 0; x < Length; x += 16) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(A + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + x));
        __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), w);  // values 0-3, 8-11
        __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), w);  // values 4-7, 12-15
        auto* out = reinterpret_cast<__m256i*>(Acc + x);
        if (!First) {
            lo = _mm256_add_epi32(lo, _mm256_loadu_si256(out));
            hi = _mm256_add_epi32(hi, _mm256_loadu_si256(out + 1));
        }
        _mm256_storeu_si256(out, lo);
        _mm256_storeu_si256(out + 1, hi);
    }
}

// The sums of a destination row into its bytes: clamping to 0 .. 255 << FinalShift and shifting
// equals shifting and saturating to a byte. Acc holds the sums as WeighLines left them.
void StoreRowNarrow(const std::int32_t* Acc, std::size_t Bytes, std::uint8_t* Dst) {
    std::size_t x = 0;
    for (; x + 8 <= Bytes; x += 8) {
        const __m128i lo = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Acc + x)), FinalShift);
        const __m128i hi = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Acc + x + 4)), FinalShift);
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + x), _mm_packus_epi16(words, words));
    }
    for (; x < Bytes; ++x) Dst[x] = static_cast<std::uint8_t>(std::clamp(Acc[x], 0, 255 << FinalShift) >> FinalShift);
}

// Packing the two halves back as they were unpacked puts the values in order again.
[[gnu::target("avx2")]] void StoreRowWide(const std::int32_t* Acc, std::size_t Bytes, std::uint8_t* Dst) {
    std::size_t x = 0;
    for (; x + 16 <= Bytes; x += 16) {
        const __m256i lo = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x)), FinalShift);
        const __m256i hi = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + x + 8)), FinalShift);
        const __m256i words = _mm256_packs_epi32(lo, hi);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm256_castsi256_si128(bytes));
    }
    for (; x < Bytes; ++x) {
        const std::size_t at = (x & ~std::size_t{15}) + (x & 3) + ((x >> 2) & 1) * 8 + ((x >> 3) & 1) * 4;
        Dst[x] = static_cast<std::uint8_t>(std::clamp(Acc[at], 0, 255 << FinalShift) >> FinalShift);
    }
}

// The forms of the inner loops, all of one register width.
struct TLoops {
    void (*FilterColumns)(const std::uint8_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
                          const std::int16_t*, std::int32_t, std::int32_t, std::int16_t*);
    void (*WeighLines)(const std::int16_t*, const std::int16_t*, std::int32_t, std::int32_t, std::int32_t*,
                       std::size_t, bool);
    void (*StoreRow)(const std::int32_t*, std::size_t, std::uint8_t*);
};
constexpr TLoops kNarrowLoops{FilterColumnsNarrow, WeighLinesNarrow, StoreRowNarrow};
constexpr TLoops kWideLoops{FilterColumnsWide, WeighLinesWide, StoreRowWide};

bool HasAvx2() {
    __builtin_cpu_init();  // may run before the runtime's own start-up code has looked
    return __builtin_cpu_supports("avx2");
}

std::atomic<const TLoops*> loops{HasAvx2() ? &kWideLoops : &kNarrowLoops};

}  // namespace

bool UseWideFiltering(bool Wide) {
    const bool wide = Wide && HasAvx2();
    loops = wide ? &kWideLoops : &kNarrowLoops;
    return wide;
}

void TQuadStretchPlan::FilterLine(std::int32_t SourceRow, std::int32_t FirstColumn, std::int32_t EndColumn,
                                  std::int16_t* Line) const {
    const auto* row = static_cast<const std::uint8_t*>(source_.Bits) +
                      static_cast<std::size_t>(SourceRow) * static_cast<std::size_t>(source_.Width) * 4;
    loops.load(std::memory_order_relaxed)->FilterColumns(row, colStart_.data(), colFirstGroup_.data(), colGroups_.data(), colWeights_.data(), FirstColumn,
                  EndColumn, Line);
}

void TQuadStretchPlan::Run(const TBlock& Block) const {
    const std::size_t bytes = static_cast<std::size_t>(Block.EndColumn - Block.FirstColumn) * 4;
    const std::size_t lineLength = (bytes + 15) / 16 * 16;  // 16-bit values, whole vectors
    const TLoops& form = *loops.load(std::memory_order_relaxed);
    const auto ringLines = static_cast<std::size_t>(ringSize_);
    // Every value is written before it is read; the padding past a line's pixels is zeroed once.
    const auto ring = std::make_unique<std::int16_t[]>(ringLines * lineLength);
    std::vector<std::int32_t> held(ringLines, -1);  // the source row in each ring slot
    const auto acc = std::make_unique<std::int32_t[]>(lineLength);
    const auto lineOf = [&](std::int32_t sourceRow) {
        const auto slot = static_cast<std::size_t>(sourceRow - minRow_) % ringLines;
        std::int16_t* line = ring.get() + slot * lineLength;
        if (held[slot] != sourceRow) {
            FilterLine(sourceRow, Block.FirstColumn, Block.EndColumn, line);
            held[slot] = sourceRow;
        }
        return static_cast<const std::int16_t*>(line);
    };
    for (std::int32_t j = Block.FirstRow; j < Block.EndRow; ++j) {
        const TTap* taps = rowTaps_.data() + rowFirst_[static_cast<std::size_t>(j)];
        const std::int32_t count = rowFirst_[static_cast<std::size_t>(j) + 1] - rowFirst_[static_cast<std::size_t>(j)];
        // Two source lines at a time.
        for (std::int32_t k = 0; k < count; k += 2) {
            const std::int16_t* a = lineOf(taps[k].Pos);
            const bool pair = k + 1 < count;
            form.WeighLines(a, pair ? lineOf(taps[k + 1].Pos) : a, taps[k].Weight, pair ? taps[k + 1].Weight : 0,
                            acc.get(), lineLength, k == 0);
        }
        form.StoreRow(acc.get(), bytes,
                      static_cast<std::uint8_t*>(dest_.Bits) +
                          (static_cast<std::size_t>(dstY_ + j) * static_cast<std::size_t>(dest_.Width) +
                           static_cast<std::size_t>(dstX_ + Block.FirstColumn)) * 4);
    }
}

}  // namespace txdv::imaging
