#include "crashreport/delivery/pictures/mitchell_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace txdv::vel {
namespace {

// A mirrored index can still lie outside a line of one or two pixels (j = 2 of a one-pixel line
// mirrors to -1): clamp what the mirror leaves.
std::int32_t MirrorIndex(std::int64_t j, std::int64_t m) {
    if (j < 0) j = -j;
    if (j >= m) j = 2 * m - 1 - j;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, 0, m - 1));
}

std::uint8_t ClampShifted(std::int32_t sum) { return static_cast<std::uint8_t>(std::clamp(sum >> 16, 0, 255)); }

} // namespace

double MitchellFilter(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (7.0 / 6.0) * x * x * x - 2.0 * x * x + 8.0 / 9.0;
    if (x < 2.0) return (-7.0 / 18.0) * x * x * x + 2.0 * x * x - (10.0 / 3.0) * x + 16.0 / 9.0;
    return 0.0;
}

std::vector<std::vector<TContributor>> MitchellContributors(std::int32_t inputs, std::int32_t outputs) {
    const std::int64_t m = inputs, n = outputs;
    std::vector<std::vector<TContributor>> lists(static_cast<std::size_t>(n));
    const bool shrinking = n < m;
    const double stretch = static_cast<double>(m) / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const double centre = static_cast<double>(i) * stretch;
        const std::int64_t first = shrinking ? (m * (i - 2) - n + 1) / n : (m * i - 3 * n + 1) / n;
        const std::int64_t last = shrinking ? (m * (i + 2) + n - 1) / n : (m * i + 3 * n - 1) / n;
        auto& list = lists[static_cast<std::size_t>(i)];
        std::vector<double> weights;
        double sum = 0;
        for (std::int64_t j = first; j <= last; ++j) {
            double x = centre - static_cast<double>(j);
            if (shrinking) x /= stretch;
            if (std::fabs(x) >= 2.0) continue;
            double w = MitchellFilter(x);
            if (shrinking) w /= stretch;
            list.push_back({MirrorIndex(j, m), 0});
            weights.push_back(w);
            sum += w;
        }
        // The stretched filter's taps do not sum to one, and by a different amount at each
        // position: unscaled, a flat colour shrunk by 1.25 comes out as a grid of +-4 levels.
        // Each list is scaled to sum to exactly 65536, the rounding rest going to its largest weight.
        if (sum <= 0) sum = 1;
        std::int32_t total = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < list.size(); ++k) {
            list[k].Weight = static_cast<std::int32_t>(std::lround(weights[k] / sum * 65536.0));
            total += list[k].Weight;
            if (list[k].Weight > list[largest].Weight) largest = k;
        }
        if (!list.empty()) list[largest].Weight += 65536 - total;
    }
    return lists;
}

void ResampleBitmap(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::uint8_t* dst,
                    std::int32_t dstWidth, std::int32_t dstHeight) {
    const auto across = MitchellContributors(srcWidth, dstWidth);
    const auto down = MitchellContributors(srcHeight, dstHeight);
    const auto dstW = static_cast<std::size_t>(dstWidth);
    const auto srcW = static_cast<std::size_t>(srcWidth);

    // Pass 1: every source row filtered across into dstWidth pixels (3 bytes each).
    std::vector<std::uint8_t> across_rows(dstW * 3 * static_cast<std::size_t>(srcHeight));
    for (std::int32_t y = 0; y < srcHeight; ++y) {
        const std::uint8_t* row = src + static_cast<std::size_t>(y) * srcW * 4;
        std::uint8_t* out = across_rows.data() + static_cast<std::size_t>(y) * dstW * 3;
        for (std::size_t i = 0; i < dstW; ++i) {
            std::int32_t b = 0, g = 0, r = 0;
            for (const TContributor& c : across[i]) {
                const std::uint8_t* p = row + static_cast<std::size_t>(c.Source) * 4;
                b += p[0] * c.Weight;
                g += p[1] * c.Weight;
                r += p[2] * c.Weight;
            }
            out[i * 3] = ClampShifted(b);
            out[i * 3 + 1] = ClampShifted(g);
            out[i * 3 + 2] = ClampShifted(r);
        }
    }

    // Pass 2: each output row summed down from the rows of pass 1.
    std::vector<std::int32_t> sums(dstW * 3);
    for (std::int32_t k = 0; k < dstHeight; ++k) {
        std::fill(sums.begin(), sums.end(), 0);
        for (const TContributor& c : down[static_cast<std::size_t>(k)]) {
            const std::uint8_t* row = across_rows.data() + static_cast<std::size_t>(c.Source) * dstW * 3;
            const std::int32_t w = c.Weight;
            for (std::size_t i = 0; i < dstW * 3; ++i) sums[i] += row[i] * w;
        }
        std::uint8_t* out = dst + static_cast<std::size_t>(k) * dstW * 4;
        for (std::size_t i = 0; i < dstW; ++i) {
            out[i * 4] = ClampShifted(sums[i * 3]);
            out[i * 4 + 1] = ClampShifted(sums[i * 3 + 1]);
            out[i * 4 + 2] = ClampShifted(sums[i * 3 + 2]);
        }
    }
}

} // namespace txdv::vel
