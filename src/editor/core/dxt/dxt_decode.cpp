#include "editor/core/dxt/dxt_decode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <squish.h>

namespace txdv::editor {
namespace {

// Channels widened to 8 bits by repeating their top bits, as libsquish and Direct3D do.
constexpr std::array<std::uint8_t, 32> Widen5 = [] {
    std::array<std::uint8_t, 32> t{};
    for (unsigned v = 0; v < 32; ++v) t[v] = static_cast<std::uint8_t>(v << 3 | v >> 2);
    return t;
}();
constexpr std::array<std::uint8_t, 64> Widen6 = [] {
    std::array<std::uint8_t, 64> t{};
    for (unsigned v = 0; v < 64; ++v) t[v] = static_cast<std::uint8_t>(v << 2 | v >> 4);
    return t;
}();

template <bool BlueFirst>
constexpr std::uint32_t Pack(unsigned r, unsigned g, unsigned b, unsigned a) {
    return BlueFirst ? (b | g << 8 | r << 16 | a << 24) : (r | g << 8 | b << 16 | a << 24);
}

// The four colours of a colour block. DXT1 blocks whose first colour is not above the second
// have a midpoint and transparent black; DXT3 and DXT5 colour blocks always have four colours.
template <bool BlueFirst>
void ColourTable(const std::uint8_t* block, bool dxt1, std::uint32_t table[4]) {
    const unsigned c0 = block[0] | block[1] << 8;
    const unsigned c1 = block[2] | block[3] << 8;
    const unsigned r0 = Widen5[c0 >> 11], g0 = Widen6[(c0 >> 5) & 63], b0 = Widen5[c0 & 31];
    const unsigned r1 = Widen5[c1 >> 11], g1 = Widen6[(c1 >> 5) & 63], b1 = Widen5[c1 & 31];
    table[0] = Pack<BlueFirst>(r0, g0, b0, 255);
    table[1] = Pack<BlueFirst>(r1, g1, b1, 255);
    if (dxt1 && c0 <= c1) {
        table[2] = Pack<BlueFirst>((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
        table[3] = 0;
    } else {
        table[2] = Pack<BlueFirst>((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
        table[3] = Pack<BlueFirst>((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
    }
}

// The eight alpha values of a DXT5 alpha block.
void AlphaTable(const std::uint8_t* block, std::uint32_t table[8]) {
    const unsigned a0 = block[0], a1 = block[1];
    table[0] = a0;
    table[1] = a1;
    if (a0 <= a1) {
        for (unsigned i = 1; i < 5; ++i) table[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    } else {
        for (unsigned i = 1; i < 7; ++i) table[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    }
    for (int i = 0; i < 8; ++i) table[i] <<= 24;
}

enum class Kind { Dxt1, Dxt3, Dxt5 };

// libsquish's reading of its flags: one of DXT3 and DXT5 alone, else DXT1.
Kind KindOfFlags(int flags) {
    const int method = flags & (squish::kDxt1 | squish::kDxt3 | squish::kDxt5);
    return method == squish::kDxt3 ? Kind::Dxt3 : method == squish::kDxt5 ? Kind::Dxt5 : Kind::Dxt1;
}

// One block into up to 4 x 4 pixels at out (rows rowBytes apart); Columns 4 lets the compiler
// unroll the full blocks, 0 takes the count from columns.
template <bool BlueFirst, Kind K, int Columns>
void DecodeBlock(const std::uint8_t* block, std::uint8_t* out, std::size_t rowBytes, int rows, int columns) {
    if constexpr (Columns != 0) columns = Columns;
    const std::uint8_t* colour = K == Kind::Dxt1 ? block : block + 8;
    std::uint32_t colours[4];
    ColourTable<BlueFirst>(colour, K == Kind::Dxt1, colours);
    std::uint32_t alphas[8];
    std::uint64_t alphaBits = 0;
    if constexpr (K == Kind::Dxt5) {
        AlphaTable(block, alphas);
        for (int i = 7; i >= 2; --i) alphaBits = alphaBits << 8 | block[i];
    }
    if constexpr (K != Kind::Dxt1)
        for (std::uint32_t& c : colours) c &= 0x00FFFFFFu;
    for (int y = 0; y < rows; ++y) {
        const unsigned indexes = colour[4 + y];
        std::uint8_t* row = out + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < columns; ++x) {
            std::uint32_t pixel = colours[(indexes >> (2 * x)) & 3];
            if constexpr (K == Kind::Dxt3) {
                const unsigned nibble = (block[2 * y + x / 2] >> (4 * (x & 1))) & 15;
                pixel |= (nibble * 17) << 24;
            } else if constexpr (K == Kind::Dxt5) {
                pixel |= alphas[(alphaBits >> (3 * (4 * y + x))) & 7];
            }
            std::memcpy(row + 4 * x, &pixel, 4);
        }
    }
}

template <bool BlueFirst, Kind K>
void DecodeAll(std::uint8_t* pixels, int width, int height, const std::uint8_t* blocks) {
    constexpr std::size_t blockBytes = K == Kind::Dxt1 ? 8 : 16;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int by = 0; by < height; by += 4) {
        const int rows = std::min(4, height - by);
        std::uint8_t* out = pixels + static_cast<std::size_t>(by) * rowBytes;
        int bx = 0;
        if (rows == 4)
            for (; bx + 4 <= width; bx += 4, blocks += blockBytes)
                DecodeBlock<BlueFirst, K, 4>(blocks, out + 4 * static_cast<std::size_t>(bx), rowBytes, 4, 4);
        for (; bx < width; bx += 4, blocks += blockBytes)
            DecodeBlock<BlueFirst, K, 0>(blocks, out + 4 * static_cast<std::size_t>(bx), rowBytes, rows,
                                         std::min(4, width - bx));
    }
}

template <bool BlueFirst>
void DecodeInOrder(std::uint8_t* pixels, int width, int height, const std::uint8_t* blocks, int flags) {
    switch (KindOfFlags(flags)) {
    case Kind::Dxt1: DecodeAll<BlueFirst, Kind::Dxt1>(pixels, width, height, blocks); break;
    case Kind::Dxt3: DecodeAll<BlueFirst, Kind::Dxt3>(pixels, width, height, blocks); break;
    case Kind::Dxt5: DecodeAll<BlueFirst, Kind::Dxt5>(pixels, width, height, blocks); break;
    }
}

} // namespace

std::size_t DxtStorageSize(int width, int height, int flags) {
    // squish counts in int, which wraps to 0 for DXT3/DXT5 at the largest sides a file can give.
    const auto blocksAcross = static_cast<std::size_t>(std::max(width, 0) + 3) / 4;
    const auto blocksDown = static_cast<std::size_t>(std::max(height, 0) + 3) / 4;
    return blocksAcross * blocksDown * (KindOfFlags(flags) == Kind::Dxt1 ? 8 : 16);
}

void DecodeDxtImage(std::uint8_t* pixels, int width, int height, const std::uint8_t* blocks, int flags, bool blueFirst) {
    if (width <= 0 || height <= 0) return;
    if (blueFirst)
        DecodeInOrder<true>(pixels, width, height, blocks, flags);
    else
        DecodeInOrder<false>(pixels, width, height, blocks, flags);
}

} // namespace txdv::editor
