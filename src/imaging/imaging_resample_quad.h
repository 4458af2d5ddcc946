#pragma once
// The filtered stretch of four-byte pixels (A8R8G8B8, X8R8G8B8), planned once and made row by
// row: each destination row in one pass from the few source rows it needs, each of those filtered
// across once into a ring of lines that stays in the cache. The results are those of the 8-bit
// integer path to the bit: the same integer weights, sums and shifts, only grouped for SIMD.
#include <cstdint>
#include <vector>

#include "imaging/imaging_resample.h"
#include "imaging/imaging_types.h"

namespace txdv::imaging {

// The horizontal pass of the 8-bit path keeps this many fraction bits of each intermediate value.
inline constexpr int BetweenBits = 6;
inline constexpr int HorizontalShift = 14 - BetweenBits;
inline constexpr int FinalShift = 14 + BetweenBits;
static_assert(IntWeightOne == 1 << 14);

class TQuadStretchPlan {
public:
    // Plans the stretch of Source into Dest at (DstX, DstY) by the contributor lists. Valid() is
    // false when this form does not fit (positions wrapped around the image, a source narrower
    // than a run of taps, weights or intermediate values past 16 bits): the plain path does those.
    TQuadStretchPlan(const TImageData& Source, const TContributorList& Cols, const TContributorList& Rows,
                     TImageData& Dest, std::int32_t DstX, std::int32_t DstY);

    [[nodiscard]] bool Valid() const { return valid_; }
    [[nodiscard]] std::int32_t RowCount() const { return static_cast<std::int32_t>(rowFirst_.size()) - 1; }
    // Multiply-adds of destination rows First .. End - 1, counting the source rows they filter.
    [[nodiscard]] std::uint64_t Cost(std::int32_t First, std::int32_t End) const;
    // Makes destination rows First .. End - 1. Calls on separate ranges may run side by side.
    void Run(std::int32_t First, std::int32_t End) const;

private:
    struct TTap {
        std::int32_t Pos;
        std::int32_t Weight;
    };
    void FilterLine(std::int32_t SourceRow, std::int16_t* Line) const;

    const TImageData& source_;
    TImageData& dest_;
    std::int32_t dstX_, dstY_;
    bool valid_ = false;
    std::int32_t width_ = 0;        // destination pixels per row
    std::size_t lineLength_ = 0;    // int16 values of a filtered line, a multiple of 8
    // Columns: the first source pixel of each pixel's run, its groups of four taps, and per group
    // the weights of taps 0, 1 and of taps 2, 3 as 16-bit pairs, each repeated for the 4 channels.
    std::vector<std::int32_t> colStart_, colGroups_, colFirstGroup_;
    std::vector<std::int16_t> colWeights_;
    // Rows: each destination row's source rows, ascending, with their summed weights.
    std::vector<std::int32_t> rowFirst_;
    std::vector<TTap> rowTaps_;
    std::int32_t ringSize_ = 0;     // filtered lines kept at once: the most one row needs
    std::int32_t minRow_ = 0;
};

}  // namespace txdv::imaging
