// The five PNG row filters, both ways.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <emmintrin.h>

#include "imaging/formats/png_pixels.h"
#include "imaging/formats/png_common.h"

namespace txdv::imaging {

using namespace png_detail;

namespace {

// Returns whichever of left a, above b or upper-left c is closest to a+b-c, preferring a, then b,
// on ties; for a=10, b=20, c=15 the estimate is 15, pa=pb=5 and pc=0, so c wins.
inline std::uint8_t PaethPredict(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Sub, Average and Paeth across whole pixels: the dependency chain runs from pixel to pixel, so
// all channels of one pixel are reconstructed at once in 16-bit lanes.
template <std::size_t U, int Filter>
void UnfilterPixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    // U is the pixel size in bytes, so one pixel always fits in the low 64 bits of a register.
    static_assert(U >= 2 && U <= 8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    // Copies just U bytes into a zeroed word, so no read goes past the pixel, then widens each
    // byte into a 16-bit lane.
    auto load = [&](const std::uint8_t* p) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, U);
        return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), zero);
    };
    // Absolute value as max(v, -v); the differences of bytes stay within -510..510, well inside 16
    // bits.
    auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // Left of the first pixel everything is zero.
    __m128i a = zero;
    __m128i c = zero;
    // Only whole pixels are reconstructed; a trailing partial pixel, when n is not a multiple of
    // U, is left untouched.
    for (std::size_t i = 0; i + U <= n; i += U) {
        const __m128i x = load(row + i);
        __m128i pred;
        if constexpr (Filter == 1) {
            pred = a;
        } else if constexpr (Filter == 3) {
            // The sum of left and above, at most 510, is taken in 16-bit lanes, so it cannot wrap
            // before the halving, as in the scalar Average.
            pred = _mm_srli_epi16(_mm_add_epi16(a, load(prev + i)), 1);
        } else {
            const __m128i b = load(prev + i);
            const __m128i pa = absolute(_mm_sub_epi16(b, c));
            const __m128i pb = absolute(_mm_sub_epi16(a, c));
            // (b-c)+(a-c) is a+b-2c, the same pc that PaethPredict uses.
            const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            // The masks give each lane exactly one of a, b, c, with ties going to a, then b,
            // matching PaethPredict.
            const __m128i takeA = _mm_cmpeq_epi16(pa, smallest);
            const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, smallest));
            const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
            pred = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                _mm_and_si128(takeC, c));
            // This pixel's above value becomes the upper-left of the next pixel.
            c = b;
        }
        // Masking to the low byte gives the sum modulo 256, so the saturating pack below never
        // clips.
        const __m128i d = _mm_and_si128(_mm_add_epi16(x, pred), low);
        const auto out = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(d, zero)));
        std::memcpy(row + i, &out, U);
        // The reconstructed pixel, not the filtered one, is the left neighbour of the next.
        a = d;
    }
}

template <std::size_t U>
void UnfilterRowT(int ft, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    // Up uses no neighbour within the row, so it runs byte by byte whatever the pixel size.
    if (ft == 2) {
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
        return;
    }
    // Single-byte pixels take the scalar loops, where the left neighbour is simply the previous
    // byte.
    if constexpr (U >= 2) {
        if (ft == 1) UnfilterPixels<U, 1>(row, prev, n);
        else if (ft == 3) UnfilterPixels<U, 3>(row, prev, n);
        else if (ft == 4) UnfilterPixels<U, 4>(row, prev, n);
    } else if (n > 0) {
        if (ft == 1) {
            for (std::size_t i = 1; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
        } else if (ft == 3) {
            row[0] = static_cast<std::uint8_t>(row[0] + (prev[0] >> 1));
            for (std::size_t i = 1; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - 1] + prev[i]) >> 1));
        } else if (ft == 4) {
            row[0] = static_cast<std::uint8_t>(row[0] + prev[0]);
            for (std::size_t i = 1; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + PaethPredict(row[i - 1], prev[i], prev[i - 1]));
        }
    }
}

}  // namespace

bool UnfilterRow(int filterType, std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                 std::size_t unit) {
    // Types above 4 or below 0 are refused with false, and None (0) leaves the row as it is.
    if (filterType < 0 || filterType > 4) return false;
    if (filterType == 0) return true;
    switch (unit) {
        case 1: UnfilterRowT<1>(filterType, row, prev, rowBytes); break;
        case 2: UnfilterRowT<2>(filterType, row, prev, rowBytes); break;
        case 3: UnfilterRowT<3>(filterType, row, prev, rowBytes); break;
        case 4: UnfilterRowT<4>(filterType, row, prev, rowBytes); break;
        case 6: UnfilterRowT<6>(filterType, row, prev, rowBytes); break;
        case 8: UnfilterRowT<8>(filterType, row, prev, rowBytes); break;
        default: PngError("Unsupported PNG filter unit of " + std::to_string(unit) + " bytes.");
    }
    return true;
}

// Subtracts from src the predictor that UnfilterRow adds back, taken from the unfiltered src and
// prev; the first head bytes have no left neighbour.
void FilterRow(int filterType, const std::uint8_t* src, const std::uint8_t* prev, std::uint8_t* dest,
               std::size_t n, std::size_t u) {
    const std::size_t head = std::min(u, n);
    switch (filterType) {
        case pfNone:
            std::memcpy(dest, src, n);
            break;
        case pfSub:
            std::memcpy(dest, src, head);
            for (std::size_t i = u; i < n; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - src[i - u]);
            break;
        case pfUp:
            for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - prev[i]);
            break;
        case pfAverage:
            // With a zero left neighbour the Average predictor is half the above byte.
            for (std::size_t i = 0; i < head; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - (prev[i] >> 1));
            for (std::size_t i = u; i < n; ++i)
                dest[i] = static_cast<std::uint8_t>(src[i] - ((src[i - u] + prev[i]) >> 1));
            break;
        case pfPaeth:
            // With zero left and upper-left neighbours, Paeth predicts the above byte.
            for (std::size_t i = 0; i < head; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - prev[i]);
            for (std::size_t i = u; i < n; ++i)
                dest[i] = static_cast<std::uint8_t>(src[i] - PaethPredict(src[i - u], prev[i], prev[i - u]));
            break;
        default:
            PngError("Unknown PNG filter " + std::to_string(filterType) + ".");
    }
}

}  // namespace txdv::imaging
