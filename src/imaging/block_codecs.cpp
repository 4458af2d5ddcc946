/*
 * Converts images between 4x4 block-compressed layouts (DXT1, DXT3, DXT5, BTC, ATI1N, ATI2N) and
 * plain pixel buffers, which hold either four bytes per pixel in A8R8G8B8 order or one grey byte.
 * The size functions validate the format and sides and multiply with overflow checks. Both
 * directions check their buffers against those sizes, then walk the blocks one row of blocks at a
 * time, left to right, each block taking BlockFormatBlockBytes consecutive bytes. Per block,
 * DecodeBlock and EncodeBlock dispatch on format through a 16-pixel Rgba array to the colour,
 * alpha-style and BTC helpers. The TImageData overloads turn raw pointers into spans after null
 * checks.
 */
#include "imaging/block_codecs.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/checked.h"
#include "common/errors.h"

namespace txdv::imaging {
namespace {


// Byte positions inside an A8R8G8B8 pixel.
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;
constexpr int kAlpha = 3;

// The channels are ints so palette sums and products cannot wrap. Alpha defaults to opaque.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

using Pixels = std::array<Rgba, 16>;       // one block in pixel order, decoded or to encode
using Levels = std::array<std::uint8_t, 16>;  // one block of single-channel values

// Grey outputs take one byte per pixel; all others take four.
int DecodedPixelBytes(int format) { return BlockFormatDecodedFormat(format) == ifGray8 ? 1 : 4; }

// A zero block size marks an unknown format. Zero sides are allowed and give zero sizes.
void CheckFormatAndSides(int format, int width, int height) {
    if (BlockFormatBlockBytes(format) == 0)
        throw RangeError("Not a block format: " + std::to_string(format));
    if (width < 0 || height < 0) throw RangeError("Negative block image side");
}

// Block fields are little-endian.
std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each field is scaled to 0-255 with truncating division: red 31 gives 255, and red 16 gives
// 4080/31 = 131.
Rgba Expand565(unsigned c) {
    return {static_cast<int>(((c >> 11) & 31) * 255 / 31), static_cast<int>(((c >> 5) & 63) * 255 / 63),
            static_cast<int>((c & 31) * 255 / 31), 255};
}

// This truncates, so a round trip can move a value: red 130 packs to 16 and expands to 131.
unsigned Pack565(const Rgba& c) {
    return static_cast<unsigned>((c.r / 8) << 11 | (c.g / 4) << 5 | (c.b / 8));
}

// The four colours a colour block's indexes select. Three-colour mode is only reachable for DXT1.
std::array<Rgba, 4> ColourPalette(unsigned c0, unsigned c1, bool threeColourAllowed) {
    const Rgba e0 = Expand565(c0), e1 = Expand565(c1);
    std::array<Rgba, 4> p{e0, e1, {}, {}};
    // c0 <= c1 selects three-colour mode, which has a midpoint and transparent black. Otherwise
    // the palette uses rounded thirds: for e0.r 255 and e1.r 0, p2 is 511/3 = 170 and p3 is 256/3
    // = 85.
    if (threeColourAllowed && c0 <= c1) {
        p[2] = {(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2, 255};
        p[3] = {0, 0, 0, 0};
    } else {
        p[2] = {(2 * e0.r + e1.r + 1) / 3, (2 * e0.g + e1.g + 1) / 3, (2 * e0.b + e1.b + 1) / 3, 255};
        p[3] = {(e0.r + 2 * e1.r + 1) / 3, (e0.g + 2 * e1.g + 1) / 3, (e0.b + 2 * e1.b + 1) / 3, 255};
    }
    return p;
}

// Bytes 0-1 hold colour 0, bytes 2-3 colour 1, and bytes 4-7 the indexes. Pixel i, in row-major
// order, uses bits 2i and 2i+1.
void DecodeColourBlock(const std::uint8_t* block, bool threeColourAllowed, Pixels& out) {
    const auto palette = ColourPalette(ReadLe16(block), ReadLe16(block + 2), threeColourAllowed);
    const std::uint32_t indexes = ReadLe32(block + 4);
    for (int i = 0; i < 16; ++i) out[i] = palette[(indexes >> (2 * i)) & 3];
}

// Eight-value mode interpolates in sevenths with rounding: for 255 and 0, t[2] is 1533/7 = 219.
// Six-value mode uses fifths, so t[2] is 1022/5 = 204, and adds fixed 0 and 255.
std::array<std::uint8_t, 8> AlphaTable(int a0, int a1, bool eightValues) {
    std::array<std::uint8_t, 8> t{};
    t[0] = static_cast<std::uint8_t>(a0);
    t[1] = static_cast<std::uint8_t>(a1);
    if (eightValues) {
        for (int k = 2; k <= 7; ++k) t[k] = static_cast<std::uint8_t>(((8 - k) * a0 + (k - 1) * a1 + 3) / 7);
    } else {
        for (int k = 2; k <= 5; ++k) t[k] = static_cast<std::uint8_t>(((6 - k) * a0 + (k - 1) * a1 + 2) / 5);
        t[6] = 0;
        t[7] = 255;
    }
    return t;
}

// The six index bytes form a 48-bit field with 3 bits per pixel. a0 > a1 selects the eight-value
// table.
void DecodeAlphaStyleBlock(const std::uint8_t* block, Levels& out) {
    const int a0 = block[0], a1 = block[1];
    const auto table = AlphaTable(a0, a1, a0 > a1);
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) out[i] = table[(bits >> (3 * i)) & 7];
}

// Decodes one block of any format into 16 pixels; grey formats fill red = green = blue.
void DecodeBlock(int format, const std::uint8_t* block, Pixels& out) {
    // second is used only for ATI2N's green half.
    Levels levels{}, second{};
    switch (format) {
    case ifDXT1:
        DecodeColourBlock(block, true, out);
        break;
    case ifDXT3:
        DecodeColourBlock(block + 8, false, out);
        // Each byte holds two 4-bit alphas, the even pixel in the low nibble; multiplying by 17
        // maps 15 to 255 and 8 to 136.
        for (int i = 0; i < 16; ++i) out[i].a = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
        break;
    case ifDXT5:
        DecodeColourBlock(block + 8, false, out);
        DecodeAlphaStyleBlock(block, levels);
        for (int i = 0; i < 16; ++i) out[i].a = levels[i];
        break;
    case ifBTC: {
        // Byte 0 is the low level and byte 1 the high level; bit i of the mask picks the high
        // level for pixel i.
        const unsigned mask = ReadLe16(block + 2);
        for (int i = 0; i < 16; ++i) {
            const int v = (mask >> i) & 1 ? block[1] : block[0];
            out[i] = {v, v, v, 255};
        }
        break;
    }
    case ifATI1N:
        DecodeAlphaStyleBlock(block, levels);
        for (int i = 0; i < 16; ++i) out[i] = {levels[i], levels[i], levels[i], 255};
        break;
    case ifATI2N:
        DecodeAlphaStyleBlock(block, levels);
        DecodeAlphaStyleBlock(block + 8, second);
        // The first half gives red, the second green, and blue is 0.
        for (int i = 0; i < 16; ++i) out[i] = {levels[i], second[i], 0, 255};
        break;
    default:
        break;
    }
}

int SquaredRgbDistance(const Rgba& x, const Rgba& y) {
    const int dr = x.r - y.r, dg = x.g - y.g, db = x.b - y.b;
    return dr * dr + dg * dg + db * db;
}

// Index of the palette entry (among the first `count`) nearest in RGB, lowest index on ties.
int NearestColour(const std::array<Rgba, 4>& palette, int count, const Rgba& c) {
    int best = 0, bestDistance = SquaredRgbDistance(palette[0], c);
    for (int k = 1; k < count; ++k) {
        const int d = SquaredRgbDistance(palette[k], c);
        if (d < bestDistance) best = k, bestDistance = d;
    }
    return best;
}

// Writes colour 0, colour 1 and the index word. `allowTransparent` is true for DXT1 only: a block
// with any alpha below 128 then uses the three-colour mode with index 3 as the hole.
void EncodeColourBlock(const Pixels& px, bool allowTransparent, std::uint8_t* out) {
    // The endpoints are the two pixels farthest apart in RGB over all 120 pairs, keeping the first
    // pair on ties. A uniform block keeps pixels 0 and 1.
    int bi = 0, bj = 1, bestDistance = -1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            const int d = SquaredRgbDistance(px[i], px[j]);
            if (d > bestDistance) bi = i, bj = j, bestDistance = d;
        }
    unsigned c0 = Pack565(px[bi]), c1 = Pack565(px[bj]);

    const bool transparent =
        allowTransparent && std::any_of(px.begin(), px.end(), [](const Rgba& p) { return p.a < 128; });
    // A transparent block needs c0 <= c1 and an opaque one c0 >= c1. When they pack equal, all
    // four palette entries are equal, so NearestColour's tie rule writes index 0, which decodes
    // the same in either mode.
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    const auto palette = ColourPalette(c0, c1, transparent);

    std::uint32_t indexes = 0;
    for (int i = 0; i < 16; ++i) {
        // Transparent pixels are forced to index 3. The others pick among the first three entries
        // only, so no opaque pixel lands on the hole.
        const int index = transparent && px[i].a < 128 ? 3 : NearestColour(palette, transparent ? 3 : 4, px[i]);
        indexes |= static_cast<std::uint32_t>(index) << (2 * i);
    }
    WriteLe16(out, c0);
    WriteLe16(out + 2, c1);
    WriteLe32(out + 4, indexes);
}

// Endpoints are the largest and smallest value, always with the eight-value table; equal endpoints
// leave every index 0, which the decoder's six-value table maps to the same value.
void EncodeAlphaStyleBlock(const Levels& v, std::uint8_t* out) {
    const int a0 = *std::max_element(v.begin(), v.end());
    const int a1 = *std::min_element(v.begin(), v.end());
    const auto table = AlphaTable(a0, a1, true);
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        // 256 is larger than any byte difference, so entry 0 is always taken first. For endpoints
        // 255 and 0 the table is 255, 0, 219, 182, 146, 109, 73, 36, and the value 100 picks k = 5
        // (109, distance 9).
        int best = 0, bestDistance = 256;
        for (int k = 0; k < 8; ++k) {
            const int d = std::abs(table[k] - v[i]);
            if (d < bestDistance) best = k, bestDistance = d;
        }
        bits |= static_cast<std::uint64_t>(best) << (3 * i);
    }
    out[0] = static_cast<std::uint8_t>(a0);
    out[1] = static_cast<std::uint8_t>(a1);
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Pixels above the truncated mean set their mask bit, and each level is the average of its group.
// Eight 0s and eight 200s give a mean of 100, a low of 0 and a high of 200. In a uniform block no
// pixel is above the mean, so the high level is 0 and the mask is empty.
void EncodeBtcBlock(const Levels& v, std::uint8_t* out) {
    int sum = 0;
    for (auto x : v) sum += x;
    const int mean = sum / 16;
    int highSum = 0, highCount = 0, lowSum = 0, lowCount = 0;
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) {
        if (v[i] > mean) {
            mask |= 1u << i;
            highSum += v[i];
            ++highCount;
        } else {
            lowSum += v[i];
            ++lowCount;
        }
    }
    out[0] = static_cast<std::uint8_t>(std::clamp(lowCount ? lowSum / lowCount : 0, 0, 255));
    out[1] = static_cast<std::uint8_t>(std::clamp(highCount ? highSum / highCount : 0, 0, 255));
    WriteLe16(out + 2, mask);
}

void EncodeBlock(int format, const Pixels& px, std::uint8_t* out) {
    Levels first{}, second{};
    switch (format) {
    case ifDXT1:
        EncodeColourBlock(px, true, out);
        break;
    case ifDXT3:
        for (int k = 0; k < 8; ++k)
            out[k] = static_cast<std::uint8_t>((px[2 * k].a >> 4) | ((px[2 * k + 1].a >> 4) << 4));
        EncodeColourBlock(px, false, out + 8);
        break;
    case ifDXT5:
        for (int i = 0; i < 16; ++i) first[i] = static_cast<std::uint8_t>(px[i].a);
        EncodeAlphaStyleBlock(first, out);
        EncodeColourBlock(px, false, out + 8);
        break;
    case ifBTC:
        // Grey sources fill red, green and blue with the same byte, so reading red alone gives the
        // grey value.
        for (int i = 0; i < 16; ++i) first[i] = static_cast<std::uint8_t>(px[i].r);
        EncodeBtcBlock(first, out);
        break;
    case ifATI1N:
        for (int i = 0; i < 16; ++i) first[i] = static_cast<std::uint8_t>(px[i].r);
        EncodeAlphaStyleBlock(first, out);
        break;
    case ifATI2N:
        for (int i = 0; i < 16; ++i) {
            first[i] = static_cast<std::uint8_t>(px[i].r);
            second[i] = static_cast<std::uint8_t>(px[i].g);
        }
        EncodeAlphaStyleBlock(first, out);
        EncodeAlphaStyleBlock(second, out + 8);
        break;
    default:
        break;
    }
}

// The arguments are the block buffer's size, then the pixel buffer's size; EncodeBlockFormat
// passes its dest size first to match. The size calls also reject unknown formats and negative
// sides.
void CheckBuffers(int format, int width, int height, std::size_t blockBytes, std::size_t pixelBytes) {
    if (blockBytes < BlockFormatDataSize(format, width, height))
        throw RangeError("Block data buffer too small for " + std::to_string(width) + "x" + std::to_string(height));
    if (pixelBytes < BlockFormatDecodedSize(format, width, height))
        throw RangeError("Pixel buffer too small for " + std::to_string(width) + "x" + std::to_string(height));
}

} // namespace

int BlockFormatBlockBytes(int format) noexcept {
    switch (format) {
    case ifDXT1:
    case ifATI1N:
        return 8;
    case ifDXT3:
    case ifDXT5:
    case ifATI2N:
        return 16;
    case ifBTC:
        return 4;
    default:
        return 0;
    }
}

int BlockFormatDecodedFormat(int format) noexcept {
    switch (format) {
    case ifDXT1:
    case ifDXT3:
    case ifDXT5:
    case ifATI2N:
        return ifA8R8G8B8;
    case ifBTC:
    case ifATI1N:
        return ifGray8;
    default:
        return 0;
    }
}

// Partial blocks count as whole ones: a 5x3 DXT1 image has 2 x 1 blocks, so it needs 16 bytes.
std::size_t BlockFormatDataSize(int format, int width, int height) {
    CheckFormatAndSides(format, width, height);
    const std::size_t blocksX = (static_cast<std::size_t>(width) + 3) / 4;
    const std::size_t blocksY = (static_cast<std::size_t>(height) + 3) / 4;
    return CheckedMul(blocksX, blocksY, static_cast<std::size_t>(BlockFormatBlockBytes(format)));
}

// Decoded rows have no padding: width times height times 1 or 4 bytes.
std::size_t BlockFormatDecodedSize(int format, int width, int height) {
    CheckFormatAndSides(format, width, height);
    return CheckedMul(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                      static_cast<std::size_t>(DecodedPixelBytes(format)));
}

// The block pointer advances one block per column of 4 pixels, so the blocks must be stored row of
// blocks by row of blocks. rowBytes is the unpadded destination stride.
void DecodeBlockFormat(std::span<const std::uint8_t> source, int width, int height,
                       std::span<std::uint8_t> dest, int format) {
    CheckBuffers(format, width, height, source.size(), dest.size());
    const int blockBytes = BlockFormatBlockBytes(format);
    const int pixelBytes = DecodedPixelBytes(format);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    const std::uint8_t* block = source.data();
    Pixels px;
    for (int by = 0; by < height; by += 4) {
        for (int bx = 0; bx < width; bx += 4, block += blockBytes) {
            DecodeBlock(format, block, px);
            // Edge blocks of an image whose side is not a multiple of 4 are clipped.
            const int rows = std::min(4, height - by), cols = std::min(4, width - bx);
            for (int y = 0; y < rows; ++y) {
                std::uint8_t* d = dest.data() + (by + y) * rowBytes + static_cast<std::size_t>(bx) * pixelBytes;
                for (int x = 0; x < cols; ++x, d += pixelBytes) {
                    const Rgba& c = px[y * 4 + x];
                    // The grey output takes red, which DecodeBlock sets equal to green and blue
                    // for BTC and ATI1N.
                    if (pixelBytes == 1) {
                        d[0] = static_cast<std::uint8_t>(c.r);
                    } else {
                        d[kBlue] = static_cast<std::uint8_t>(c.b);
                        d[kGreen] = static_cast<std::uint8_t>(c.g);
                        d[kRed] = static_cast<std::uint8_t>(c.r);
                        d[kAlpha] = static_cast<std::uint8_t>(c.a);
                    }
                }
            }
        }
    }
}

void EncodeBlockFormat(std::span<const std::uint8_t> source, int width, int height,
                       std::span<std::uint8_t> dest, int format) {
    CheckBuffers(format, width, height, dest.size(), source.size());
    const int blockBytes = BlockFormatBlockBytes(format);
    const int pixelBytes = DecodedPixelBytes(format);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    std::uint8_t* block = dest.data();
    Pixels px;
    for (int by = 0; by < height; by += 4) {
        for (int bx = 0; bx < width; bx += 4, block += blockBytes) {
            for (int i = 0; i < 16; ++i) {
                // Pixels past the image edge repeat the last column or row.
                const int x = std::min(bx + i % 4, width - 1), y = std::min(by + i / 4, height - 1);
                // A grey byte is copied into red, green and blue, so EncodeBlock's red-only reads
                // see it. Colour bytes are read by position into the Rgba.
                const std::uint8_t* s = source.data() + y * rowBytes + static_cast<std::size_t>(x) * pixelBytes;
                if (pixelBytes == 1)
                    px[i] = {s[0], s[0], s[0], 255};
                else
                    px[i] = {s[kRed], s[kGreen], s[kBlue], s[kAlpha]};
            }
            EncodeBlock(format, px, block);
        }
    }
}

// Source.Size is the block byte count. DestBits carries no size, so its size is derived from
// Source's sides. A negative size, or a null pointer where bytes are expected, is rejected before
// the span overload checks Source.Size against the needed block bytes.
void DecodeBlockFormat(const TImageData& Source, void* DestBits, TImageFormat Format) {
    const std::size_t destSize = BlockFormatDecodedSize(Format, Source.Width, Source.Height);
    if (Source.Size < 0 || (Source.Size > 0 && Source.Bits == nullptr) || (destSize > 0 && DestBits == nullptr))
        throw RangeError("Block image without pixel memory");
    DecodeBlockFormat({static_cast<const std::uint8_t*>(Source.Bits), static_cast<std::size_t>(Source.Size)},
                      Source.Width, Source.Height, {static_cast<std::uint8_t*>(DestBits), destSize}, Format);
}

// Mirrors the decoding overload: the pixel size comes from Dest's sides, and Dest.Size must cover
// the block data.
void EncodeBlockFormat(const void* SourceBits, TImageData& Dest, TImageFormat Format) {
    const std::size_t sourceSize = BlockFormatDecodedSize(Format, Dest.Width, Dest.Height);
    if (Dest.Size < 0 || (Dest.Size > 0 && Dest.Bits == nullptr) || (sourceSize > 0 && SourceBits == nullptr))
        throw RangeError("Block image without pixel memory");
    EncodeBlockFormat({static_cast<const std::uint8_t*>(SourceBits), sourceSize}, Dest.Width, Dest.Height,
                      {static_cast<std::uint8_t*>(Dest.Bits), static_cast<std::size_t>(Dest.Size)}, Format);
}

} // namespace txdv::imaging
