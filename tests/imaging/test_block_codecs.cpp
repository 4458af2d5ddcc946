/*
 * Checks the block codecs for DXT1, DXT3, DXT5, BTC, ATI1N and ATI2N. The decoder is tested on
 * hand-built blocks with known pixels and against libsquish on random blocks. The encoder is
 * tested on known blocks, on smooth images that must round-trip within error bounds, on sides that
 * aren't multiples of four, and on bad arguments that must raise RangeError before anything is
 * written. Pixels travel as BGRA bytes, or one grey byte each for BTC and ATI1N. Block16 holds one
 * 4x4 block as 0xAARRGGBB words (or grey values), so expectations can be written in hex.
 */
#include "imaging/block_codecs.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "imaging/imaging_types.h"

namespace txdv::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block16 = std::array<std::uint32_t, 16>;  // 0xAARRGGBB per pixel, or the grey value

// Every block format the codec accepts; the edge test runs each of them.
constexpr std::array kAllFormats{ifDXT1, ifDXT3, ifDXT5, ifBTC, ifATI1N, ifATI2N};

// Largest per-channel difference between our decoder and libsquish's. The two expand RGB565
// differently (255 / 31 truncated against bit replication) and round the interpolated colours and
// alphas differently, which moves a channel by at most this much.
constexpr int kSquishColourBound = 1;
// The random-block test holds DXT1 and DXT3 alpha to 0 and uses this bound only for DXT5.
constexpr int kSquishAlphaBound = 1;

// Little-endian, the order in which block endpoints and index words are stored.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first, so the whole word lands little-endian.
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// An 8-byte colour block: two RGB565 endpoints, then 2-bit indexes with pixel 0 in the lowest
// bits. For example 0xE4 is 11 10 01 00, so 0xE4E4E4E4 gives columns 0 to 3 of every row the
// indexes 0, 1, 2 and 3.
Bytes ColourBlock(unsigned c0, unsigned c1, std::uint32_t indexes) {
    Bytes b;
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, indexes);
    return b;
}

// 2-bit index word of the given per-pixel indexes.
std::uint32_t Indexes2(const std::array<int, 16>& idx) {
    // Pixel i sits in bits 2i and 2i+1.
    std::uint32_t w = 0;
    for (int i = 0; i < 16; ++i) w |= static_cast<std::uint32_t>(idx[i]) << (2 * i);
    return w;
}

// A DXT5 or ATI alpha block: two endpoint bytes, then sixteen 3-bit indexes in two 24-bit groups
// of eight pixels each. Callers pass indexes from 0 to 7.
Bytes AlphaBlock(int a0, int a1, const std::array<int, 16>& idx) {
    Bytes b{static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
    for (int group = 0; group < 2; ++group) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint32_t>(idx[group * 8 + i]) << (3 * i);
        // The group's three bytes are written low byte first.
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pixel i takes value f(i).
template <typename F>
std::array<int, 16> Each(F f) {
    std::array<int, 16> a{};
    for (int i = 0; i < 16; ++i) a[i] = f(i);
    return a;
}

template <typename F>
Block16 Pixels(F f) {
    Block16 a{};
    for (int i = 0; i < 16; ++i) a[i] = f(i);
    return a;
}

// Pixel i lies in column i % 4, so every row reads c0 c1 c2 c3.
Block16 Rows(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
    return Pixels([&](int i) { return std::array{c0, c1, c2, c3}[i % 4]; });
}

// The two one-channel formats; the others decode to four bytes per pixel.
bool IsGrey(int format) { return format == ifBTC || format == ifATI1N; }
int PixelBytes(int format) { return IsGrey(format) ? 1 : 4; }

// Block16 from decoded pixels (BGRA bytes or grey bytes) of one 4x4 image.
Block16 FromPixels(const Bytes& px, int format) {
    Block16 out{};
    for (int i = 0; i < 16; ++i) {
        if (IsGrey(format)) {
            out[i] = px[i];
        } else {
            std::memcpy(&out[i], &px[4 * i], 4);  // little-endian: B, G, R, A -> 0xAARRGGBB
        }
    }
    return out;
}

// The inverse of FromPixels, giving the byte layout that the encoder takes.
Bytes ToPixels(const Block16& block, int format) {
    Bytes px(16 * PixelBytes(format));
    for (int i = 0; i < 16; ++i) {
        if (IsGrey(format))
            px[i] = static_cast<std::uint8_t>(block[i]);
        else
            std::memcpy(&px[4 * i], &block[i], 4);
    }
    return px;
}

// Decodes a single block as a 4x4 image.
Block16 DecodeOne(const Bytes& block, int format) {
    Bytes px(16 * PixelBytes(format));
    DecodeBlockFormat(block, 4, 4, px, format);
    return FromPixels(px, format);
}

// Comparing hex text makes a failure print every byte of both blocks.
std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (auto v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

// Indexes 0 to 7 twice over, so each half of the block uses every alpha index once.
const std::array<int, 16> kIndexesMod8 = Each([](int i) { return i % 8; });
// Eight-value mode (first endpoint above the second) with endpoints 255 and 0, with rounding:
// index 2 is (6 x 255 + 0) / 7 = 218.6, which gives 219, and index 7 is 255 / 7 = 36.4, which
// gives 36.
constexpr std::array<std::uint32_t, 8> kEightValueTable{255, 0, 219, 182, 146, 109, 73, 36};
// Six-value mode (endpoints 0 then 255): index 2 is 255 / 5 = 51, and indexes 6 and 7 are fixed at
// 0 and 255.
constexpr std::array<std::uint32_t, 8> kSixValueTable{0, 255, 51, 102, 153, 204, 0, 255};

struct DecodeCase {
    const char* name;
    int format;
    Bytes block;
    Block16 expected;
};

TEST(BlockDecode, KnownBlocks) {
    // With c0 > c1, as 0xFFFF over 0x0000, DXT1 has four colours, and index 2 is (2 x 255 + 0) / 3
    // = 170 = 0xAA. With c0 <= c1 it has three colours: index 2 is the rounded-down midpoint, (255
    // + 0) / 2 = 127 = 0x7F, and index 3 is transparent black. Equal endpoints count as c0 <= c1,
    // so the 0xF800 block whose indexes are all 3 decodes to all zeros.
    const DecodeCase cases[] = {
        {"DXT1 four colours", ifDXT1, ColourBlock(0xFFFF, 0x0000, 0xE4E4E4E4),
         Rows(0xFFFFFFFF, 0xFF000000, 0xFFAAAAAA, 0xFF555555)},
        {"DXT1 equal endpoints, index 3 is transparent black", ifDXT1, ColourBlock(0xF800, 0xF800, 0xFFFFFFFF),
         Pixels([](int) { return 0x00000000u; })},
        {"DXT1 three colours", ifDXT1, ColourBlock(0x001F, 0xF800, 0xE4E4E4E4),
         Rows(0xFF0000FF, 0xFFFF0000, 0xFF7F007F, 0x00000000)},
        // 16 * 255 / 31 = 131 and 32 * 255 / 63 = 129, where bit replication would give 132 and 130.
        {"DXT1 expansion truncates, interpolation rounds", ifDXT1, ColourBlock(0x8410, 0x0000, 0xE4E4E4E4),
         Rows(0xFF838183, 0xFF000000, 0xFF575657, 0xFF2C2B2C)},
        {"DXT3 always four opaque colours, alpha nibble x 17", ifDXT3,
         Concat({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, ColourBlock(0x001F, 0xF800, 0xE4E4E4E4)),
         Pixels([](int i) {
             // DXT3 keeps four colours even with c0 <= c1: index 2 is (2 x blue + red) / 3 =
             // 0x5500AA.
             const std::uint32_t rgb = std::array<std::uint32_t, 4>{0x0000FF, 0xFF0000, 0x5500AA, 0xAA0055}[i % 4];
             // The bytes 0x10, 0x32 and so on give pixel i the nibble i, low nibble first; times
             // 17 it fills 8 bits, so 15 becomes 255.
             return static_cast<std::uint32_t>(i * 17) << 24 | rgb;
         })},
        {"DXT5 eight-value alpha, four colours with equal endpoints", ifDXT5,
         Concat(AlphaBlock(255, 0, kIndexesMod8), ColourBlock(0xFFFF, 0xFFFF, 0xFFFFFFFF)),
         Pixels([](int i) { return kEightValueTable[i % 8] << 24 | 0xFFFFFF; })},
        {"DXT5 six-value alpha", ifDXT5, Concat(AlphaBlock(0, 255, kIndexesMod8), ColourBlock(0, 0, 0)),
         Pixels([](int i) { return kSixValueTable[i % 8] << 24; })},
        {"BTC", ifBTC, {10, 200, 0xA5, 0xA5}, Pixels([](int i) { return (0xA5A5 >> i) & 1 ? 200u : 10u; })},
        {"ATI1N", ifATI1N, AlphaBlock(255, 0, kIndexesMod8), Pixels([](int i) { return kEightValueTable[i % 8]; })},
        {"ATI2N red then green", ifATI2N,
         Concat(AlphaBlock(255, 0, kIndexesMod8), AlphaBlock(0, 255, Each([](int i) { return (i + 3) % 8; }))),
         Pixels([](int i) { return 0xFF000000 | kEightValueTable[i % 8] << 16 | kSixValueTable[(i + 3) % 8] << 8; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops a case with a wrongly sized block before DecodeOne reads it.
        ASSERT_EQ(c.block.size(), static_cast<std::size_t>(BlockFormatBlockBytes(c.format)));
        const Block16 got = DecodeOne(c.block, c.format);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], c.expected[i]) << "pixel " << i;
    }
}

struct EncodeCase {
    const char* name;
    int format;
    Block16 pixels;
    Bytes expected;
};

// Alphas whose nearest entry in the table 255, 0, 219, 182, 146, 109, 73, 36 is known; the second
// half sits on midpoints, where the lower index wins.
constexpr Block16 kAlphaProbe{255, 0, 219, 182, 146, 109, 73, 36, 237, 200, 18, 128, 255, 0, 91, 164};
// The indexes an encoder must choose for kAlphaProbe with endpoints 255 and 0. For example, pixel
// 8's 237 lies halfway between 255 (index 0) and 219 (index 2), so it takes index 0.
const std::array<int, 16> kAlphaProbeIndexes{0, 1, 2, 3, 4, 5, 6, 7, 0, 3, 1, 4, 0, 1, 5, 3};

TEST(BlockEncode, KnownBlocks) {
    const std::uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, purple = 0xFF800080;
    // Truncating RGB565 packing of 0xC86432: red 0xC8 >> 3 = 25, green 0x64 >> 2 = 25, blue 0x32
    // >> 3 = 6, and 25 << 11 | 25 << 5 | 6 = 0xCB26.
    const EncodeCase cases[] = {
        {"DXT1 single colour gives equal endpoints and index 0", ifDXT1, Pixels([](int) { return 0xFFC86432u; }),
         ColourBlock(0xCB26, 0xCB26, 0)},
        {"DXT1 transparent block: colour 0 <= colour 1, holes get index 3", ifDXT1,
         Rows(red, blue, 0x00000000, purple), ColourBlock(0x001F, 0xF800, Indexes2(Each([](int i) {
                                                              // Blue is colour 0 and red is colour 1, so red takes
                                                              // index 1, blue index 0, the hole index 3, and
                                                              // purple, halfway between them, index 2.
                                                              return std::array{1, 0, 3, 2}[i % 4];
                                                          })))},
        {"DXT1 opaque block: colour 0 >= colour 1, ties take the lower index", ifDXT1,
         Rows(red, blue, 0xFF000000, purple),
         ColourBlock(0xF800, 0x001F, Indexes2(Each([](int i) { return std::array{0, 1, 2, 2}[i % 4]; })))},
        // (0,0,0)-(160,0,0) and (0,0,0)-(96,128,0) are equally far apart; the first pair found wins.
        {"DXT1 endpoint pair: first of equally distant pairs", ifDXT1,
         Pixels([](int i) { return i == 1 ? 0xFFA00000u : i == 2 ? 0xFF608000u : 0xFF000000u; }),
         ColourBlock(0xA000, 0x0000, Indexes2(Each([](int i) { return i == 1 ? 0 : i == 2 ? 2 : 1; })))},
        {"DXT3 alpha is the high nibble, pixel 0 in the low nibble", ifDXT3,
         Pixels([](int i) { return static_cast<std::uint32_t>(i * 16 + 15) << 24 | 0xFFFFFF; }),
         Concat({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, ColourBlock(0xFFFF, 0xFFFF, 0))},
        {"DXT3 colour stays four-colour whatever the alpha", ifDXT3, Rows(red & 0xFFFFFF, blue, 0, purple),
         Concat(Bytes(8, 0xF0), ColourBlock(0xF800, 0x001F, Indexes2(Each([](int i) {
                                                // DXT3 colour ignores alpha, so red with alpha 0
                                                // still takes index 0 as in the opaque DXT1 case.
                                                // Each alpha byte 0xF0 holds nibble 0 for the even
                                                // column and 15 for the odd one.
                                                return std::array{0, 1, 2, 2}[i % 4];
                                            }))))},
        {"DXT5 alpha: max and min endpoints, nearest index", ifDXT5,
         Pixels([](int i) { return kAlphaProbe[i] << 24 | 0xFFFFFF; }),
         Concat(AlphaBlock(255, 0, kAlphaProbeIndexes), ColourBlock(0xFFFF, 0xFFFF, 0))},
        {"DXT5 equal alphas give index 0", ifDXT5, Pixels([](int) { return 0x4DFFFFFFu; }),
         Concat(AlphaBlock(77, 77, {}), ColourBlock(0xFFFF, 0xFFFF, 0))},
        {"BTC two levels", ifBTC, Pixels([](int i) { return (0xA5A5 >> i) & 1 ? 200u : 10u; }), {10, 200, 0xA5, 0xA5}},
        {"BTC flat block", ifBTC, Pixels([](int) { return 90u; }), {90, 0, 0, 0}},
        // Sum 60, mean 3: the pixels above it average 48 / 8 = 6, the others 12 / 8, truncated to 1.
        {"BTC levels are truncated means", ifBTC, Pixels([](int i) { return static_cast<std::uint32_t>(i % 10); }),
         {1, 6, 0xF0, 0xC3}},
        {"ATI1N", ifATI1N, kAlphaProbe, AlphaBlock(255, 0, kAlphaProbeIndexes)},
        {"ATI2N red then green", ifATI2N,
         Pixels([](int i) { return 0xFF000000 | kAlphaProbe[i] << 16 | 77u << 8 | 0x33; }),
         Concat(AlphaBlock(255, 0, kAlphaProbeIndexes), AlphaBlock(77, 77, {}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilling with 0xCD makes any byte the encoder leaves unwritten show up in the hex
        // comparison.
        Bytes out(BlockFormatBlockBytes(c.format), 0xCD);
        EncodeBlockFormat(ToPixels(c.pixels, c.format), 4, 4, out, c.format);
        EXPECT_EQ(Hex(out), Hex(c.expected));
    }
}

// A result of 0 marks the formats libsquish doesn't decode; the tests use it to skip that
// comparison.
int SquishFlags(int format) {
    switch (format) {
    case ifDXT1: return squish::kDxt1;
    case ifDXT3: return squish::kDxt3;
    case ifDXT5: return squish::kDxt5;
    default: return 0;
    }
}

// A fixed seed makes every run use the same blocks.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

struct ChannelDiff {
    int colour = 0;
    int alpha = 0;
};

// Largest differences between our BGRA pixels and libsquish's RGBA pixels.
ChannelDiff CompareWithSquish(const Bytes& ours, const Bytes& squishRgba) {
    ChannelDiff d;
    // Ours is BGRA and libsquish's is RGBA, so red is ours[p + 2] against squishRgba[p], and blue
    // the other way round.
    for (std::size_t p = 0; p + 3 < ours.size(); p += 4) {
        d.colour = std::max({d.colour, std::abs(ours[p + 2] - squishRgba[p]), std::abs(ours[p + 1] - squishRgba[p + 1]),
                             std::abs(ours[p] - squishRgba[p + 2])});
        d.alpha = std::max(d.alpha, std::abs(ours[p + 3] - squishRgba[p + 3]));
    }
    return d;
}

// 10,000 random blocks per format, as one 400 x 400 image, so the order of blocks is checked too.
TEST(BlockDecode, AgreesWithLibsquishOnRandomBlocks) {
    // 400 / 4 = 100 blocks per side, 10,000 blocks in all.
    constexpr int kSide = 400;
    for (int format : {ifDXT1, ifDXT3, ifDXT5}) {
        SCOPED_TRACE(format);
        Bytes blocks = RandomBytes(BlockFormatDataSize(format, kSide, kSide), 1234u + format);
        // Every seventh DXT1 block (a stride of 56 bytes) gets its second endpoint copied from its
        // first.
        if (format == ifDXT1) {
            // Make equal endpoints (three-colour mode with every index) common enough to be seen.
            for (std::size_t b = 0; b < blocks.size(); b += 8 * 7) std::memcpy(&blocks[b + 2], &blocks[b], 2);
        }
        Bytes ours(BlockFormatDecodedSize(format, kSide, kSide));
        DecodeBlockFormat(blocks, kSide, kSide, ours, format);
        Bytes theirs(ours.size());
        squish::DecompressImage(theirs.data(), kSide, kSide, blocks.data(), SquishFlags(format));

        const ChannelDiff d = CompareWithSquish(ours, theirs);
        // Prints the measured difference, so the margin under the bound can be seen even when the
        // test passes.
        std::printf("format %d: largest difference from libsquish: colour %d, alpha %d\n", format, d.colour, d.alpha);
        EXPECT_LE(d.colour, kSquishColourBound);
        // DXT1 alpha is 0 or 255 and DXT3 alpha is exact nibble expansion in both decoders.
        EXPECT_LE(d.alpha, format == ifDXT5 ? kSquishAlphaBound : 0);
    }
}

// A smooth test picture: gradients and a slow wave in every channel, alpha included.
Bytes SmoothImage(int w, int h, int format) {
    Bytes px(static_cast<std::size_t>(w) * h * PixelBytes(format));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Clamping before the cast makes out-of-range values saturate instead of wrapping.
            // Alpha drops by 2 for each step of x + y, so a 64x64 image spans 255 down to 3 and
            // crosses DXT1's threshold of 128.
            const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
            const std::uint8_t r = clamp(x * 3.5 + 10), g = clamp(y * 3.0 + 20 + 15 * std::sin(x * 0.2)),
                               b = clamp(128 + 100 * std::sin((x + y) * 0.08)), a = clamp(255 - (x + y) * 2.0);
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (IsGrey(format)) {
                // Grey formats take the green channel.
                px[i] = g;
            } else {
                px[4 * i] = b;
                px[4 * i + 1] = g;
                px[4 * i + 2] = r;
                px[4 * i + 3] = a;
            }
        }
    return px;
}

struct RoundTripBound {
    int format;
    int maxColour;   // largest error of a colour (or grey) channel
    int maxAlpha;    // largest alpha error
    double rms;      // root mean square error over the channels the format keeps
};

TEST(BlockRoundTrip, SmoothImagesStayClose) {
    constexpr int kW = 64, kH = 64;
    // DXT colour loses up to 7 levels to the truncating RGB565 packing and more to the straight line
    // between two extreme pixels; DXT3 alpha keeps the high nibble (up to 15 lost); DXT1 alpha is
    // opaque from 128 up and transparent below.
    const RoundTripBound bounds[] = {
        {ifDXT1, 16, 0, 4.0}, {ifDXT3, 16, 15, 5.0}, {ifDXT5, 16, 2, 4.0},
        {ifBTC, 8, 0, 3.0},   {ifATI1N, 2, 0, 1.0},  {ifATI2N, 2, 0, 1.0},
    };
    for (const auto& bound : bounds) {
        const int format = bound.format;
        SCOPED_TRACE(format);
        const Bytes source = SmoothImage(kW, kH, format);
        Bytes blocks(BlockFormatDataSize(format, kW, kH));
        EncodeBlockFormat(source, kW, kH, blocks, format);
        Bytes decoded(source.size());
        DecodeBlockFormat(blocks, kW, kH, decoded, format);

        int maxColour = 0, maxAlpha = 0, n = 0;
        double sumSq = 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // The byte position in a BGRA pixel: 0 is blue, 1 green, 2 red, 3 alpha.
            const int channel = IsGrey(format) ? 0 : static_cast<int>(i % 4);
            int expected = source[i];
            if (format == ifDXT1) {
                // i - channel + 3 is the alpha byte of the same pixel.
                const bool opaque = source[i - channel + 3] >= 128;
                // DXT1 keeps one bit of alpha, so a pixel below 128 comes back as transparent
                // black in every channel.
                if (channel == 3) expected = opaque ? 255 : 0;
                else if (!opaque) expected = 0;
            }
            // ATI2N keeps only red and green, so blue comes back 0 and alpha 255.
            if (format == ifATI2N && channel == 0) expected = 0;
            if (format == ifATI2N && channel == 3) expected = 255;
            const int d = std::abs(expected - decoded[i]);
            int& worst = channel == 3 ? maxAlpha : maxColour;
            worst = std::max(worst, d);
            sumSq += d * d;
            ++n;
        }
        // The mean runs over every channel, including those a format drops, which are expected
        // exactly.
        const double rms = std::sqrt(sumSq / n);
        std::printf("format %d: round trip max colour %d, max alpha %d, rms %.2f\n", format, maxColour, maxAlpha, rms);
        EXPECT_LE(maxColour, bound.maxColour);
        EXPECT_LE(maxAlpha, bound.maxAlpha);
        EXPECT_LE(rms, bound.rms);

        if (SquishFlags(format) != 0) {
            // The block stream we write must mean the same to an outside decoder.
            Bytes theirs(decoded.size());
            squish::DecompressImage(theirs.data(), kW, kH, blocks.data(), SquishFlags(format));
            const ChannelDiff d = CompareWithSquish(decoded, theirs);
            EXPECT_LE(d.colour, kSquishColourBound);
            EXPECT_LE(d.alpha, kSquishAlphaBound);
        }
    }
}

// Rounds up to a whole block: 5 gives 8, and 0 stays 0.
int RoundUp4(int n) { return (n + 3) / 4 * 4; }

// Exactly sized buffers everywhere, so that any stray access past an edge shows under ASan.
TEST(BlockEdges, SidesNotMultipleOfFourTouchOnlyTheImage) {
    // Zero sizes are included; there the codec must neither read nor write a byte.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {6, 6}, {7, 9}, {13, 4}, {0, 0}, {0, 5}, {4, 0}};
    for (int format : kAllFormats) {
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(format) + ": " + std::to_string(w) + "x" + std::to_string(h));
            const int W = RoundUp4(w), H = RoundUp4(h), pb = PixelBytes(format);
            // Edge blocks count whole: for DXT1, 5x3 takes 2 x 1 blocks of 8 bytes, the same 16
            // bytes as 8x4.
            ASSERT_EQ(BlockFormatDataSize(format, w, h), BlockFormatDataSize(format, W, H));
            const Bytes blocks = RandomBytes(BlockFormatDataSize(format, w, h), 99u * w + h);

            // Decoding: the visible part of the padded image, nothing else.
            Bytes decoded(BlockFormatDecodedSize(format, w, h));
            ASSERT_EQ(decoded.size(), static_cast<std::size_t>(w) * h * pb);
            DecodeBlockFormat(blocks, w, h, decoded, format);
            Bytes full(BlockFormatDecodedSize(format, W, H));
            DecodeBlockFormat(blocks, W, H, full, format);
            // Rows are compared one by one because the strides differ (w x pb against W x pb); the
            // w > 0 test skips empty rows.
            for (int y = 0; y < h && w > 0; ++y)
                ASSERT_EQ(0, std::memcmp(&decoded[static_cast<std::size_t>(y) * w * pb],
                                         &full[static_cast<std::size_t>(y) * W * pb], static_cast<std::size_t>(w) * pb))
                    << "row " << y;
            if (SquishFlags(format) != 0 && w > 0 && h > 0) {
                Bytes theirs(decoded.size());
                squish::DecompressImage(theirs.data(), w, h, blocks.data(), SquishFlags(format));
                const ChannelDiff d = CompareWithSquish(decoded, theirs);
                EXPECT_LE(d.colour, kSquishColourBound);
                EXPECT_LE(d.alpha, kSquishAlphaBound);
            }

            // Encoding: the same blocks as the padded image whose missing pixels repeat the edge.
            const Bytes source = SmoothImage(w, h, format);
            Bytes encoded(BlockFormatDataSize(format, w, h));
            EncodeBlockFormat(source, w, h, encoded, format);
            // The encode of an empty image still runs, so that a stray write would be caught, but
            // there is no padded image to compare it with.
            if (w == 0 || h == 0) continue;
            Bytes padded(static_cast<std::size_t>(W) * H * pb);
            // Coordinates are clamped to the last column and row, so each missing pixel repeats
            // the nearest edge pixel.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    std::memcpy(&padded[(static_cast<std::size_t>(y) * W + x) * pb],
                                &source[(static_cast<std::size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)) * pb], pb);
            Bytes expected(encoded.size());
            EncodeBlockFormat(padded, W, H, expected, format);
            EXPECT_EQ(Hex(encoded), Hex(expected));
        }
    }
}

struct BadCall {
    const char* name;
    int format;
    int width, height;
    std::size_t blockBytes, pixelBytes;
};

TEST(BlockEdges, BadArgumentsRaiseBeforeAnythingIsWritten) {
    // The sizes sit one byte off what is needed: DXT5 8x8 needs 4 blocks x 16 = 64 bytes and 8 x 8
    // x 4 = 256 pixel bytes, DXT1 5x5 needs 2 x 2 blocks x 8 = 32 bytes, and BTC 5x5 needs 25 grey
    // bytes.
    const BadCall cases[] = {
        {"not a block format", ifA8R8G8B8, 4, 4, 16, 64},
        {"negative width", ifDXT5, -4, 4, 64, 256},
        {"negative height", ifDXT5, 4, -4, 64, 256},
        {"block data one byte short", ifDXT5, 8, 8, 63, 256},
        {"pixels one byte short", ifDXT5, 8, 8, 64, 255},
        {"edge blocks count whole", ifDXT1, 5, 5, 31, 100},
        {"grey pixels one byte short", ifBTC, 5, 5, 16, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs hold bytes other than 0xCD and outputs are filled with 0xCD, so a partial write
        // before the throw fails the checks below.
        const Bytes blocksIn(c.blockBytes, 0x11), pixelsIn(c.pixelBytes, 0x22);
        Bytes pixelsOut(c.pixelBytes, 0xCD), blocksOut(c.blockBytes, 0xCD);
        EXPECT_THROW(DecodeBlockFormat(blocksIn, c.width, c.height, pixelsOut, c.format), RangeError);
        EXPECT_THROW(EncodeBlockFormat(pixelsIn, c.width, c.height, blocksOut, c.format), RangeError);
        EXPECT_EQ(pixelsOut, Bytes(c.pixelBytes, 0xCD));
        EXPECT_EQ(blocksOut, Bytes(c.blockBytes, 0xCD));
    }
}

TEST(BlockImageRecord, WorksOnTheRecordsPixelsAndChecksItsSize) {
    Bytes blocks = RandomBytes(32, 7);
    TImageData image;
    image.Width = 8;
    image.Height = 4;
    image.Format = ifDXT5;
    // 8x4 in DXT5 is two blocks of 16 bytes.
    image.Size = 32;
    // The record points into blocks; the vector owns the memory, so the record is never released.
    image.Bits = blocks.data();

    Bytes pixels(8 * 4 * 4), expectedPixels(pixels.size());
    // The record overload must produce exactly what the vector overload makes of the same bytes.
    DecodeBlockFormat(image, pixels.data(), ifDXT5);
    DecodeBlockFormat(blocks, 8, 4, expectedPixels, ifDXT5);
    EXPECT_EQ(pixels, expectedPixels);

    Bytes reencoded(32), expectedBlocks(32);
    // dest keeps the record's fields but writes into a buffer of its own.
    TImageData dest = image;
    dest.Bits = reencoded.data();
    EncodeBlockFormat(pixels.data(), dest, ifDXT5);
    EncodeBlockFormat(pixels, 8, 4, expectedBlocks, ifDXT5);
    EXPECT_EQ(reencoded, expectedBlocks);

    // A record whose Size falls short of its blocks must not be read or written past its end.
    image.Size = dest.Size = 24;
    EXPECT_THROW(DecodeBlockFormat(image, pixels.data(), ifDXT5), RangeError);
    EXPECT_THROW(EncodeBlockFormat(pixels.data(), dest, ifDXT5), RangeError);
}

}  // namespace
}  // namespace txdv::imaging
