/*
 * Checks the checked arithmetic, casts and index checks: in-range results are exact, while
 * overflow or an index outside [0, size) raises.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/checked.h"

using namespace txdv;

TEST(Checked, ArithmeticWithinRangeIsExact) {
    EXPECT_EQ(CheckedAdd<int32_t>(2, 3), 5);
    EXPECT_EQ(CheckedSub<int32_t>(2, 3), -1);
    // 4096 * 4096 * 4 is 2^26, well inside int32_t.
    EXPECT_EQ(CheckedMul<int32_t>(4096, 4096, 4), 67108864);
    EXPECT_EQ(CheckedCast<uint8_t>(255), 255);
}

TEST(Checked, OverflowRaises) {
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    EXPECT_THROW((void)CheckedAdd<int32_t>(big, 1), OverflowError);
    EXPECT_THROW((void)CheckedSub<int32_t>(std::numeric_limits<int32_t>::min(), 1), OverflowError);
    // 100000 * 100000 alone is 10^10, already past int32_t before the factor 4.
    EXPECT_THROW((void)CheckedMul<int32_t>(100000, 100000, 4), OverflowError);
    // 65536 * 65536 is 2^32, one more than uint32_t can hold.
    EXPECT_THROW((void)CheckedMul<uint32_t>(65536u, 65536u), OverflowError);
    EXPECT_THROW((void)CheckedCast<uint8_t>(256), OverflowError);
    // -1 has no uint32_t value, so a negative source raises instead of wrapping.
    EXPECT_THROW((void)CheckedCast<uint32_t>(-1), OverflowError);
}

TEST(Checked, IndexOutsideRangeRaises) {
    EXPECT_NO_THROW(CheckIndex(0, 1));
    EXPECT_NO_THROW(CheckIndex(9u, 10));
    EXPECT_THROW(CheckIndex(-1, 10), RangeError);
    EXPECT_THROW(CheckIndex(10, 10), RangeError);
    // An empty range has no valid index, so even 0 raises.
    EXPECT_THROW(CheckIndex(0, 0), RangeError);
}
