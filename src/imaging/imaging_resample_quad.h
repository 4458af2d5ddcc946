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

// Chooses between the horizontal pass in 256-bit registers (AVX2, taken where the processor has
// it) and the one in 128-bit registers; the results are the same. True when the wide one is used.
bool UseWideFiltering(bool Wide);

class TQuadStretchPlan {
public:
    // Plans the stretch of Source into Dest at (DstX, DstY) by the contributor lists. Valid() is
    // false when this form does not fit (positions wrapped around the image, a source narrower
    // than a run of taps, weights or intermediate values past 16 bits): the plain path does those.
    TQuadStretchPlan(const TImageData& Source, const TContributorList& Cols, const TContributorList& Rows,
                     TImageData& Dest, std::int32_t DstX, std::int32_t DstY);

    // A part of the destination: rows and columns First .. End - 1.
    struct TBlock {
        std::int32_t FirstRow, EndRow, FirstColumn, EndColumn;
    };

    [[nodiscard]] bool Valid() const { return valid_; }
    [[nodiscard]] std::int32_t RowCount() const { return static_cast<std::int32_t>(rowFirst_.size()) - 1; }
    [[nodiscard]] std::int32_t ColumnCount() const { return width_; }
    // Multiply-adds of a block, counting the source rows it filters.
    [[nodiscard]] std::uint64_t Cost(const TBlock& Block) const;
    // Blocks of about Cost each for running side by side: bands of rows where there are rows
    // enough (two bands filter again the few source rows between them), else strips of columns
    // (which share no work, but each reads its part of every source row).
    [[nodiscard]] std::vector<TBlock> Split(std::uint64_t Cost) const;
    // Makes a block of the destination. Calls on separate blocks may run side by side.
    void Run(const TBlock& Block) const;

private:
    struct TTap {
        std::int32_t Pos;
        std::int32_t Weight;
    };
    void FilterLine(std::int32_t SourceRow, std::int32_t FirstColumn, std::int32_t EndColumn, std::int16_t* Line) const;

    const TImageData& source_;
    TImageData& dest_;
    std::int32_t dstX_, dstY_;
    bool valid_ = false;
    std::int32_t width_ = 0;        // destination pixels per row
    // Columns: the first source pixel of each pixel's run, its groups of four taps, where its
    // weights begin (in groups), and the weights, four 16-bit values a group.
    std::vector<std::int32_t> colStart_, colGroups_, colFirstGroup_;
    std::vector<std::int16_t> colWeights_;
    // Rows: each destination row's source rows, ascending, with their summed weights.
    std::vector<std::int32_t> rowFirst_;
    std::vector<TTap> rowTaps_;
    std::int32_t ringSize_ = 0;     // filtered lines kept at once: the most one row needs
    std::int32_t minRow_ = 0;
};

}  // namespace txdv::imaging
