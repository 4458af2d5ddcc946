#pragma once
// Two-pass separable resampling with the Mitchell-Netravali filter (B = C = 1/3), weights in
// 16-bit fixed point that sum to exactly 1 for every output pixel.
#include <cstdint>
#include <vector>

namespace txdv::vel {

struct TContributor {
    std::int32_t Source = 0;  // index into the source line, always inside it
    std::int32_t Weight = 0;  // filter weight * 65536, rounded
};

// The filter's value at x: 0 from |x| = 2 on.
double MitchellFilter(double x);

// For each of outputs indices the source indices of a line of inputs pixels that feed it, and
// their weights (summing to 65536). Indices beyond the line's ends are mirrored back into it (and clamped for lines
// of one or two pixels). Both counts must be 1 or more.
std::vector<std::vector<TContributor>> MitchellContributors(std::int32_t inputs, std::int32_t outputs);

// Scales blue, green and red of a srcWidth x srcHeight picture of 4-byte pixels into the
// dstWidth x dstHeight picture at dst; dst's fourth bytes stay as they are. Rows keep their order.
// Every size must be 1 or more.
void ResampleBitmap(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::uint8_t* dst,
                    std::int32_t dstWidth, std::int32_t dstHeight);

} // namespace txdv::vel
