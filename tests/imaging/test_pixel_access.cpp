/*
 * Tests per-pixel access and its helpers: writing and reading pixels as 32-bit colours, floats or
 * raw bytes in every format family, how packed channels widen, the exact bytes each format stores,
 * and half-float coding. It also covers channel exchange on images and palettes, nearest-palette
 * search and a few small conversion helpers. The local Image struct creates an image in its
 * constructor and releases it in its destructor. Every case therefore starts from a new image,
 * whose bytes the neighbour checks expect to be zero.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/errors.h"
#include "imaging/block_codecs.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

using namespace txdv::imaging;

namespace {

// An image released at the end of the test.
struct Image {
    TImageData d;
    // A failed CreateImage is recorded as a test failure, not thrown, so the rest of the test
    // still runs.
    Image(int32_t w, int32_t h, TImageFormat f) { EXPECT_TRUE(CreateImage(w, h, f, d)); }
    ~Image() { ReleaseImage(d); }
    // Raw view of the pixel buffer, so tests can set and compare memory byte by byte.
    uint8_t* bytes() const { return static_cast<uint8_t*>(d.Bits); }
};

// TColor32Rec's constructor takes blue first and alpha last; this helper lets cases be written in
// A, R, G, B order.
TColor32Rec Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return TColor32Rec(b, g, r, a); }

// Text form of a colour, so a failing comparison prints each channel instead of one packed number.
std::string Show(TColor32Rec c) {
    char s[32];
    std::snprintf(s, sizeof s, "A%u R%u G%u B%u", c.A, c.R, c.G, c.B);
    return s;
}

} // namespace

// What a colour written through the 32-bit call reads back as, for each family of formats.
TEST(PixelAccess, ArgbWriteReadPerFormat) {
    // Each case writes one colour at (2, 1) of a 3 x 2 image. Formats without alpha read back
    // alpha 255, and the single-channel float formats keep only red, reading green and blue as 0.
    struct Case {
        TImageFormat format;
        TColor32Rec write, read;
    } cases[] = {
        {ifA8R8G8B8, Argb(4, 3, 2, 1), Argb(4, 3, 2, 1)},
        {ifX8R8G8B8, Argb(4, 3, 2, 1), Argb(255, 3, 2, 1)},
        {ifR8G8B8, Argb(4, 3, 2, 1), Argb(255, 3, 2, 1)},
        {ifA16R16G16B16, Argb(4, 3, 2, 1), Argb(4, 3, 2, 1)},
        {ifA16B16G16R16, Argb(4, 3, 2, 1), Argb(4, 3, 2, 1)},
        {ifR16G16B16, Argb(4, 3, 2, 1), Argb(255, 3, 2, 1)},
        {ifB16G16R16, Argb(4, 3, 2, 1), Argb(255, 3, 2, 1)},
        {ifA32R32G32B32F, Argb(4, 3, 2, 1), Argb(4, 3, 2, 1)},
        {ifA32B32G32R32F, Argb(4, 3, 2, 1), Argb(4, 3, 2, 1)},
        {ifA16R16G16B16F, Argb(4, 3, 200, 1), Argb(4, 3, 200, 1)},
        {ifA16B16G16R16F, Argb(4, 3, 200, 1), Argb(4, 3, 200, 1)},
        {ifR32F, Argb(4, 77, 2, 1), Argb(255, 77, 0, 0)},
        {ifR16F, Argb(4, 128, 2, 1), Argb(255, 128, 0, 0)},
        // Grey: 0.299 x 255 = 76.2 rounds to 76; 0.114 x 255 = 29.07 to 29.
        {ifGray8, Argb(9, 255, 0, 0), Argb(255, 76, 76, 76)},
        {ifA8Gray8, Argb(9, 0, 0, 255), Argb(9, 29, 29, 29)},
        {ifGray16, Argb(9, 100, 100, 100), Argb(255, 100, 100, 100)},
        {ifA16Gray16, Argb(9, 100, 100, 100), Argb(9, 100, 100, 100)},
        {ifGray32, Argb(9, 255, 255, 255), Argb(255, 255, 255, 255)},
        {ifGray64, Argb(9, 100, 100, 100), Argb(255, 100, 100, 100)},
        // Packed: full scale reads back as full scale.
        {ifR5G6B5, Argb(255, 255, 255, 255), Argb(255, 255, 255, 255)},
        {ifR5G6B5, Argb(0, 0, 0, 0), Argb(255, 0, 0, 0)},
        {ifA1R5G5B5, Argb(255, 255, 0, 255), Argb(255, 255, 0, 255)},
        {ifA1R5G5B5, Argb(127, 0, 0, 0), Argb(0, 0, 0, 0)},
        {ifA4R4G4B4, Argb(255, 0, 255, 0), Argb(255, 0, 255, 0)},
        {ifX1R5G5B5, Argb(0, 255, 255, 255), Argb(255, 255, 255, 255)},
        {ifX4R4G4B4, Argb(0, 255, 0, 0), Argb(255, 255, 0, 0)},
        {ifR3G3B2, Argb(0, 255, 255, 255), Argb(255, 255, 255, 255)},
        {ifX5R1G1B1, Argb(0, 255, 0, 255), Argb(255, 255, 0, 255)},
        // 132 of 8 bits truncates to 16 of 5 bits, which widens back to 132 (16 x 255 / 31 = 131.6).
        {ifR5G6B5, Argb(255, 132, 130, 66), Argb(255, 132, 130, 66)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << FormatNameOf(c.format) << " writing " << Show(c.write));
        Image im(3, 2, c.format);
        WritePixelArgb(im.d, 2, 1, c.write);
        EXPECT_EQ(Show(ReadPixelArgb(im.d, 2, 1)), Show(c.read));
        // Pixels (1, 1) and (0, 0) were never written, so any difference between them means the
        // write spilled past its own pixel.
        EXPECT_EQ(ReadPixelArgb(im.d, 1, 1).Color(), ReadPixelArgb(im.d, 0, 0).Color()) << "neighbour touched";
        // The row's own functions agree with the generic path.
        const TFormatDescriptor& row = *FormatRow(c.format);
        // Pixel (2, 1) of a 3-wide image is pixel 1 x 3 + 2 = 5, so its bytes start at 5 x
        // PixelBytes.
        const uint8_t* pixel = im.bytes() + 5 * row.PixelBytes;
        EXPECT_EQ(Show(row.ReadPixel32Fn(pixel, row, nullptr)), Show(c.read));
    }
}

// Every value of every packed channel widens to the nearest 8-bit value, through pixel access and
// through conversion alike (four copies of all values, so conversion also takes its look-up table).
TEST(PixelAccess, PackedChannelsWidenToTheNearestByte) {
    for (const TFormatDescriptor& row : FormatRows()) {
        // Rows without channel masks are skipped; each packed format is checked over every raw
        // value it can hold.
        if (!row.HasChannelMasks) continue;
        SCOPED_TRACE(FormatNameOf(row.Code));
        const TChannelMasks& m = *row.ChannelMasks;
        // 2 to the power of the pixel's bit count: 65536 values for a two-byte format, 256 for a
        // one-byte one.
        const int32_t values = 1 << (8 * row.PixelBytes);
        Image im(values * 4, 1, row.Code);
        // Byte b of pixel i holds bits 8b to 8b + 7 of i mod values, least significant byte first,
        // so pixels 0, values, 2 x values and 3 x values all hold 0.
        for (int32_t i = 0; i < values * 4; ++i)
            for (int32_t b = 0; b < row.PixelBytes; ++b)
                im.bytes()[i * row.PixelBytes + b] = static_cast<uint8_t>((i % values) >> (8 * b));
        // Reference widening is channel x 255 / (2^bits - 1), rounded to nearest, and 255 for a
        // channel with no bits. For 6-bit green 32, 32 x 255 / 63 = 129.5, which rounds to 130.
        auto expected = [&m](uint32_t v) {
            auto channel = [v](uint32_t mask, uint32_t shift, uint32_t bits) {
                if (bits == 0) return 255L;
                return std::lround(((v & mask) >> shift) * 255.0 / ((1u << bits) - 1));
            };
            return Show(Argb(static_cast<uint8_t>(channel(m.AlphaMask, m.AlphaShift, m.AlphaBits)),
                             static_cast<uint8_t>(channel(m.RedMask, m.RedShift, m.RedBits)),
                             static_cast<uint8_t>(channel(m.GreenMask, m.GreenShift, m.GreenBits)),
                             static_cast<uint8_t>(channel(m.BlueMask, m.BlueShift, m.BlueBits))));
        };
        for (int32_t v = 0; v < values; ++v)
            ASSERT_EQ(Show(ReadPixelArgb(im.d, v, 0)), expected(static_cast<uint32_t>(v))) << "value " << v;
        // A whole-image conversion must produce the same widened colours, read back as four raw
        // bytes per pixel.
        ASSERT_TRUE(ChangeImageFormat(im.d, ifA8R8G8B8));
        for (int32_t i = 0; i < values * 4; ++i) {
            TColor32Rec got;
            std::memcpy(&got, im.bytes() + i * 4, 4);
            ASSERT_EQ(Show(got), expected(static_cast<uint32_t>(i % values))) << "pixel " << i;
        }
    }
}

// Pins the stored bytes, least significant first. R5G6B5 red is 0xF800, stored as 00 F8. 8-bit
// channels fill 16-bit words by repeating the byte, so blue 4 becomes 0x0404. R16F red 255 is half
// 1.0, 0x3C00.
TEST(PixelAccess, PackedAndWideLayoutsInMemory) {
    struct Case {
        TImageFormat format;
        TColor32Rec write;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {ifR5G6B5, Argb(255, 255, 0, 0), {0x00, 0xF8}},
        {ifR5G6B5, Argb(255, 0, 255, 0), {0xE0, 0x07}},
        {ifA1R5G5B5, Argb(255, 0, 0, 255), {0x1F, 0x80}},
        {ifA4R4G4B4, Argb(255, 0, 0, 0), {0x00, 0xF0}},
        {ifR3G3B2, Argb(0, 0, 0, 255), {0x03}},
        {ifX5R1G1B1, Argb(0, 255, 255, 255), {0x07}},
        {ifA16R16G16B16, Argb(1, 2, 3, 4), {4, 4, 3, 3, 2, 2, 1, 1}},
        {ifA16B16G16R16, Argb(1, 2, 3, 4), {2, 2, 3, 3, 4, 4, 1, 1}},
        {ifR8G8B8, Argb(1, 2, 3, 4), {4, 3, 2}},
        {ifA8Gray8, Argb(7, 50, 50, 50), {50, 7}},
        {ifGray32, Argb(7, 255, 255, 255), {0xFF, 0xFF, 0xFF, 0xFF}},
        {ifR16F, Argb(0, 255, 0, 0), {0x00, 0x3C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.format));
        Image im(1, 1, c.format);
        WritePixelArgb(im.d, 0, 0, c.write);
        EXPECT_EQ(std::vector<uint8_t>(im.bytes(), im.bytes() + c.bytes.size()), c.bytes);
    }
}

// The row's own writer leaves the unused byte alone; the generic path writes all four bytes.
TEST(PixelAccess, X8R8G8B8FourthByte) {
    Image im(1, 1, ifX8R8G8B8);
    const TFormatDescriptor& row = *FormatRow(ifX8R8G8B8);
    im.bytes()[3] = 0x42;
    row.WritePixel32Fn(im.bytes(), row, nullptr, Argb(0, 1, 2, 3));
    // The fourth byte still holds 0x42, and the row's reader reports alpha 255 regardless.
    EXPECT_EQ(im.bytes()[3], 0x42);
    EXPECT_EQ(Show(row.ReadPixel32Fn(im.bytes(), row, nullptr)), Show(Argb(255, 1, 2, 3)));
    WritePixelArgb(im.d, 0, 0, Argb(7, 1, 2, 3));
    EXPECT_EQ(im.bytes()[3], 7);
}

TEST(PixelAccess, PinnedValues) {
    Image f(1, 1, ifR32F);
    const float half = 0.5f;
    std::memcpy(f.bytes(), &half, 4);
    // 0.5 x 255 = 127.5, which reads back as red 128.
    EXPECT_EQ(Show(ReadPixelArgb(f.d, 0, 0)), Show(Argb(255, 128, 0, 0)));
    const TColorFPRec fp = ReadPixelFloat(f.d, 0, 0);
    // TColorFPRec lists blue, green, red, alpha, so this is red 0.5 and alpha 1.
    EXPECT_EQ(fp, (TColorFPRec{0.0f, 0.0f, 0.5f, 1.0f}));

    // Float writes round halves to even and clamp, NaN to 0. The A8R8G8B8 row's own writer rounds
    // 0.5 x 255 straight to 128; the generic path goes through 16 bits (32768) and truncates to 127.
    Image a(1, 1, ifA8R8G8B8);
    // In blue, green, red, alpha order: blue 0.5 is the rounded channel, green -1 clamps to 0, red
    // 2 clamps to 255 and the NaN alpha becomes 0.
    const TColorFPRec odd{0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    const TFormatDescriptor& row = *FormatRow(ifA8R8G8B8);
    row.WritePixelFloatFn(a.bytes(), row, nullptr, odd);
    EXPECT_EQ(Show(ReadPixelArgb(a.d, 0, 0)), Show(Argb(0, 255, 0, 128)));
    WritePixelFloat(a.d, 0, 0, odd);
    EXPECT_EQ(Show(ReadPixelArgb(a.d, 0, 0)), Show(Argb(0, 255, 0, 127)));

    // 16-bit values narrow by truncation.
    Image w(1, 1, ifA16R16G16B16);
    const uint16_t words[4] = {65535, 65534, 257, 256};
    std::memcpy(w.bytes(), words, 8);
    // The words are blue, green, red, alpha, and each narrows as word x 255 / 65535, truncated. So
    // 65535 gives 255, 65534 gives 254.99 and so 254, 257 gives 1, and 256 gives 0.996 and so 0.
    EXPECT_EQ(Show(ReadPixelArgb(w.d, 0, 0)), Show(Argb(0, 1, 254, 255)));
}

// Every 8-bit value survives byte -> float -> byte, and every 16-bit value word -> float -> word.
TEST(PixelAccess, FloatRoundTripsAreExact) {
    Image a(256, 1, ifA8R8G8B8);
    for (int i = 0; i < 256; ++i) {
        // Blue, red and alpha hold i and green holds 255 - i, so every channel sees all 256
        // values.
        const auto v = static_cast<uint8_t>(i);
        WritePixelArgb(a.d, i, 0, TColor32Rec(v, static_cast<uint8_t>(255 - v), v, v));
    }
    Image g(256, 1, ifGray8);
    for (int i = 0; i < 256; ++i) g.bytes()[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
        const TColor32Rec before = ReadPixelArgb(a.d, i, 0);
        WritePixelFloat(a.d, i, 0, ReadPixelFloat(a.d, i, 0));
        ASSERT_EQ(ReadPixelArgb(a.d, i, 0), before) << i;
        WritePixelFloat(g.d, i, 0, ReadPixelFloat(g.d, i, 0));
        ASSERT_EQ(g.bytes()[i], i);
    }
    Image w(256, 256, ifA16R16G16B16);
    auto* words = reinterpret_cast<uint16_t*>(w.bytes());
    // Only the second word of each pixel varies, so the 65536 pixels of the 256 x 256 image hold
    // every 16-bit value once; the float round trip must return each exactly.
    for (int i = 0; i < 65536; ++i) words[i * 4 + 1] = static_cast<uint16_t>(i);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) WritePixelFloat(w.d, x, y, ReadPixelFloat(w.d, x, y));
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(words[i * 4 + 1], i);
}

TEST(PixelAccess, PixelBytesRoundTripAtTheRightOffset) {
    for (const TFormatDescriptor& row : FormatRows()) {
        if (row.IsBlockFormat) continue;
        SCOPED_TRACE(FormatNameOf(row.Code));
        Image im(3, 2, row.Code);
        uint8_t in[16], out[16] = {};
        // Sixteen distinct bytes cover a pixel of up to 16 bytes; only the first PixelBytes of
        // them are compared.
        for (int i = 0; i < 16; ++i) in[i] = static_cast<uint8_t>(0xA0 + i);
        WritePixelBytes(im.d, 1, 1, in);
        ReadPixelBytes(im.d, 1, 1, out);
        EXPECT_EQ(std::memcmp(in, out, static_cast<size_t>(row.PixelBytes)), 0);
        // Pixel (1, 1) of a 3-wide image is pixel 4, so the written bytes start at 4 x PixelBytes,
        // and the bytes just before and just after must still be zero.
        EXPECT_EQ(std::memcmp(im.bytes() + 4 * row.PixelBytes, in, static_cast<size_t>(row.PixelBytes)), 0);
        EXPECT_EQ(im.bytes()[4 * row.PixelBytes - 1], 0);
        EXPECT_EQ(im.bytes()[5 * row.PixelBytes], 0);
    }
    // Block formats copy nothing.
    Image dxt(4, 4, ifDXT1);
    uint8_t untouched[4] = {1, 2, 3, 4};
    // ReadPixelBytes on a DXT1 image neither throws nor writes into the buffer.
    ReadPixelBytes(dxt.d, 0, 0, untouched);
    EXPECT_EQ(untouched[0], 1);
}

TEST(PixelAccess, CoordinatesOutsideTheImageAreRangeErrors) {
    Image im(3, 2, ifA8R8G8B8);
    uint8_t buf[4] = {};
    // Each pair is off by one on one side of the 3 x 2 image, and the last pair lies far beyond
    // both sides.
    const int32_t bad[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {1 << 30, 1 << 30}};
    for (const auto& xy : bad) {
        SCOPED_TRACE(testing::Message() << xy[0] << "," << xy[1]);
        // All six accessors, raw, 32-bit and float, reading and writing, reject each pair with
        // RangeError.
        EXPECT_THROW(ReadPixelBytes(im.d, xy[0], xy[1], buf), txdv::RangeError);
        EXPECT_THROW(WritePixelBytes(im.d, xy[0], xy[1], buf), txdv::RangeError);
        EXPECT_THROW(ReadPixelArgb(im.d, xy[0], xy[1]), txdv::RangeError);
        EXPECT_THROW(WritePixelArgb(im.d, xy[0], xy[1], TColor32Rec()), txdv::RangeError);
        EXPECT_THROW(ReadPixelFloat(im.d, xy[0], xy[1]), txdv::RangeError);
        EXPECT_THROW(WritePixelFloat(im.d, xy[0], xy[1], TColorFPRec()), txdv::RangeError);
    }
    // A null byte buffer is an assertion failure rather than a range error.
    EXPECT_THROW(ReadPixelBytes(im.d, 0, 0, nullptr), EImagingAssertion);
    EXPECT_THROW(WritePixelBytes(im.d, 0, 0, nullptr), EImagingAssertion);
}

TEST(PixelAccess, IndexedPixelsGoThroughThePalette) {
    Image im(2, 1, ifIndex8);
    // A fresh palette is all zero: white is 1020 away from every entry, so nothing is found.
    im.bytes()[0] = 9;
    // The failed search raises RangeError through both the 32-bit writer and the float writer, and
    // the stored index 9 stays.
    EXPECT_THROW(WritePixelArgb(im.d, 0, 0, Argb(255, 255, 255, 255)), txdv::RangeError);
    EXPECT_THROW(WritePixelFloat(im.d, 0, 0, TColorFPRec{1, 1, 1, 1}), txdv::RangeError);
    EXPECT_EQ(im.bytes()[0], 9);

    im.d.Palette[3] = Argb(255, 10, 20, 30);
    im.d.Palette[200] = Argb(255, 10, 20, 30);
    im.d.Palette[5] = Argb(128, 200, 100, 50);
    WritePixelArgb(im.d, 0, 0, Argb(255, 10, 20, 30));
    EXPECT_EQ(im.bytes()[0], 3); // lowest exact match
    // Entry 5 is 8 + 10 = 18 away, while entries 3 and 200 are 135 + 180 + 80 + 20 = 415 away.
    WritePixelArgb(im.d, 1, 0, Argb(120, 190, 100, 50));
    EXPECT_EQ(im.bytes()[1], 5); // nearest
    // Reading goes through the palette, so the pixel returns entry 5's colour, not the colour
    // written.
    EXPECT_EQ(Show(ReadPixelArgb(im.d, 1, 0)), Show(Argb(128, 200, 100, 50)));
    const TColorFPRec f = ReadPixelFloat(im.d, 1, 0);
    EXPECT_FLOAT_EQ(f.R, 200.0f / 255);
    EXPECT_FLOAT_EQ(f.A, 128.0f / 255);
}

TEST(PixelAccess, HalfFloatCodes) {
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},       // halfway to the next step rounds away, past the largest finite
        {1e6f, 0x7C00},
        {-1e6f, 0xFC00},
        {1.0f + 1.0f / 2048, 0x3C01}, // tie rounds away from zero
        {-(1.0f + 1.0f / 2048), 0xBC01},
        {2049.0f, 0x6801},
        {std::ldexp(1.0f, -24), 0x0001}, // smallest denormal
        {std::ldexp(1.0f, -14), 0x0400}, // smallest normal
        {std::ldexp(3.0f, -25), 0x0002}, // 1.5 denormal steps: tie away
        {std::ldexp(1.0f, -25), 0x0000}, // below the smallest denormal
        {-1e-10f, 0x0000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FloatToHalf(c.value), c.half);
    }
    const uint16_t nan = FloatToHalf(std::numeric_limits<float>::quiet_NaN());
    // A NaN keeps an all-ones exponent and a non-zero mantissa, so it does not turn into infinity.
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0);

    // Decoding is exact and every non-NaN code comes back unchanged (negative zero becomes +0).
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    // Every code except the NaNs and negative zero must encode back to itself, denormals and
    // infinities included.
    for (uint32_t h = 0; h < 65536; ++h) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;
        if (h == 0x8000) continue;
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
    }
    // Encoding drops the sign of zero, which is why 0x8000 is left out of the loop, even though
    // its decoding keeps the sign as checked above.
    EXPECT_EQ(FloatToHalf(-0.0f), 0);
}

// The editor swaps red and blue of A8R8G8B8 images with channels 2 and 0.
TEST(ExchangeChannels, ArgbBytes) {
    struct Case {
        int32_t a, b;
        uint8_t out[4];
    } cases[] = {{2, 0, {3, 2, 1, 4}}, {0, 2, {3, 2, 1, 4}}, {0, 3, {4, 2, 3, 1}}, {1, 3, {1, 4, 3, 2}}};
    // Memory bytes 1, 2, 3, 4 are blue, green, red, alpha, and channel numbers are byte positions.
    // So 2 and 0 give 3, 2, 1, 4 in either order, and 0 and 3 give 4, 2, 3, 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "<->" << c.b);
        Image im(2, 2, ifA8R8G8B8);
        for (int i = 0; i < 16; ++i) im.bytes()[i] = static_cast<uint8_t>(1 + i % 4);
        ASSERT_TRUE(ExchangeChannels(im.d, c.a, c.b));
        for (int p = 0; p < 4; ++p) EXPECT_EQ(std::memcmp(im.bytes() + 4 * p, c.out, 4), 0) << "pixel " << p;
    }
}

TEST(ExchangeChannels, TwiceRestoresRandomImage) {
    Image im(37, 11, ifA8R8G8B8);
    // A fixed seed gives the same random bytes on each run; one swap must change them and a second
    // must bring them back.
    std::mt19937 rng(7);
    for (int i = 0; i < im.d.Size; ++i) im.bytes()[i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before(im.bytes(), im.bytes() + im.d.Size);
    ASSERT_TRUE(ExchangeChannels(im.d, 2, 0));
    EXPECT_NE(std::vector<uint8_t>(im.bytes(), im.bytes() + im.d.Size), before);
    ASSERT_TRUE(ExchangeChannels(im.d, 2, 0));
    EXPECT_EQ(std::vector<uint8_t>(im.bytes(), im.bytes() + im.d.Size), before);
}

TEST(ExchangeChannels, RefusalsChangeNothing) {
    Image im(2, 1, ifA8R8G8B8);
    for (int i = 0; i < 8; ++i) im.bytes()[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> before(im.bytes(), im.bytes() + 8);
    // Exchanging a channel with itself is refused with false, while numbers outside 0 to 3 are
    // assertion failures; none of these calls may touch the bytes.
    EXPECT_FALSE(ExchangeChannels(im.d, 1, 1));
    EXPECT_THROW(ExchangeChannels(im.d, 0, 4), EImagingAssertion);
    EXPECT_THROW(ExchangeChannels(im.d, -1, 2), EImagingAssertion);
    EXPECT_EQ(std::vector<uint8_t>(im.bytes(), im.bytes() + 8), before);
    // This record borrows the image's bits but does not describe a valid image, so the call
    // returns false and the shared bytes stay as they were.
    TImageData invalid{2, 1, ifA8R8G8B8, 7, im.d.Bits, nullptr};
    EXPECT_FALSE(ExchangeChannels(invalid, 0, 2));
    EXPECT_EQ(std::vector<uint8_t>(im.bytes(), im.bytes() + 8), before);

    Image rgb(1, 1, ifR8G8B8);
    rgb.bytes()[0] = 1;
    try {
        // R8G8B8 has no channel 3, so the swap fails with an EImagingError whose message starts
        // with the swap text and carries the inner message; the byte stays 1.
        ExchangeChannels(rgb.d, 0, 3);
        ADD_FAILURE() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error while swapping channels of image. Image @", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(" Exception Message: "), std::string::npos);
    }
    EXPECT_EQ(rgb.bytes()[0], 1);
}

TEST(ExchangeChannels, OtherFamilies) {
    // RGB bytes swap in place.
    Image rgb(1, 1, ifR8G8B8);
    WritePixelArgb(rgb.d, 0, 0, Argb(0, 30, 20, 10));
    ASSERT_TRUE(ExchangeChannels(rgb.d, 2, 0));
    // Red 30 and blue 10 trade places; the read alpha is 255 because R8G8B8 has no alpha.
    EXPECT_EQ(Show(ReadPixelArgb(rgb.d, 0, 0)), Show(Argb(255, 10, 20, 30)));

    // Indexed: the palette changes, the indexes stay.
    Image idx(1, 1, ifIndex8);
    idx.bytes()[0] = 4;
    idx.d.Palette[4] = Argb(1, 2, 3, 4);
    ASSERT_TRUE(ExchangeChannels(idx.d, 2, 0));
    EXPECT_EQ(idx.bytes()[0], 4);
    EXPECT_EQ(Show(idx.d.Palette[4]), Show(Argb(1, 4, 3, 2)));

    // Floats, 16-bit words and packed pixels swap by channel position.
    for (TImageFormat f : {ifA32R32G32B32F, ifA32B32G32R32F, ifA16R16G16B16F, ifA16R16G16B16, ifB16G16R16,
                           ifA4R4G4B4, ifX8R8G8B8}) {
        SCOPED_TRACE(FormatNameOf(f));
        Image im(1, 1, f);
        WritePixelArgb(im.d, 0, 0, Argb(255, 255, 0, 0));
        const TColor32Rec red = ReadPixelArgb(im.d, 0, 0);
        ASSERT_TRUE(ExchangeChannels(im.d, 2, 0));
        // Red, as read back from each format, must move to blue, leaving red and green at 0 and
        // alpha unchanged.
        EXPECT_EQ(Show(ReadPixelArgb(im.d, 0, 0)), Show(Argb(red.A, 0, 0, red.R)));
    }

    // Grey with alpha: grey and alpha change places; other pairs of a grey pixel are all grey.
    Image ga(1, 1, ifA8Gray8);
    ga.bytes()[0] = 10;
    ga.bytes()[1] = 200;
    // In A8Gray8, channel 3 is the alpha byte and channel 1 reaches the grey byte, so the two
    // bytes change places.
    ASSERT_TRUE(ExchangeChannels(ga.d, 3, 1));
    EXPECT_EQ(ga.bytes()[0], 200);
    EXPECT_EQ(ga.bytes()[1], 10);
    Image g(1, 1, ifGray16);
    g.bytes()[0] = 5;
    ASSERT_TRUE(ExchangeChannels(g.d, 0, 3));
    // Both swaps report success and leave the grey value 5.
    ASSERT_TRUE(ExchangeChannels(g.d, 0, 1));
    EXPECT_EQ(g.bytes()[0], 5);
}

TEST(ExchangeChannels, BlockImagesGoThroughTheirDecodedPixels) {
    Image im(4, 4, ifDXT1);
    std::vector<uint8_t> red(64);
    for (int i = 0; i < 16; ++i) {
        red[i * 4 + 2] = 255;
        red[i * 4 + 3] = 255;
    }
    // Encodes 16 pixels of opaque red, given as blue, green, red, alpha bytes.
    EncodeBlockFormat(red.data(), im.d, ifDXT1);
    // The swap works on the decoded pixels, yet the image keeps its DXT1 format.
    ASSERT_TRUE(ExchangeChannels(im.d, 2, 0));
    EXPECT_EQ(im.d.Format, ifDXT1);
    std::vector<uint8_t> decoded(64);
    DecodeBlockFormat(im.d, decoded.data(), ifDXT1);
    // Decoded bytes are blue, green, red, alpha: byte 0 is pixel 0's blue, byte 2 its red, and
    // byte 63 the last pixel's alpha.
    EXPECT_EQ(decoded[0], 255); // blue now
    EXPECT_EQ(decoded[2], 0);
    EXPECT_EQ(decoded[63], 255);
}

TEST(Palette, NearestIndexRules) {
    std::vector<TColor32Rec> pal(4);
    pal[0] = Argb(255, 0, 0, 0);
    pal[1] = Argb(255, 100, 100, 100);
    pal[2] = Argb(255, 100, 100, 100);
    pal[3] = Argb(255, 102, 100, 100);
    EXPECT_EQ(NearestPaletteIndex(pal.data(), 4, Argb(255, 100, 100, 100)), 1);
    // 101 lies 1 away from entries 1, 2 and 3 alike, and the lowest index wins the tie.
    EXPECT_EQ(NearestPaletteIndex(pal.data(), 4, Argb(255, 101, 100, 100)), 1); // tie keeps the lower index
    EXPECT_EQ(NearestPaletteIndex(pal.data(), 4, Argb(255, 102, 101, 100)), 3);
    // An empty palette finds nothing and returns -1.
    EXPECT_EQ(NearestPaletteIndex(pal.data(), 0, Argb(255, 0, 0, 0)), -1);
    const TColor32Rec zero[1] = {};
    EXPECT_EQ(NearestPaletteIndex(zero, 1, Argb(255, 255, 255, 255)), -1); // exactly 1020 away
    // A match must be strictly nearer than 1020, so 1019 away still finds entry 0.
    EXPECT_EQ(NearestPaletteIndex(zero, 1, Argb(255, 255, 255, 254)), 0);
    EXPECT_THROW(NearestPaletteIndex(nullptr, 1, TColor32Rec()), EImagingAssertion);
}

TEST(Palette, FillCopyAndSwap) {
    std::vector<TColor32Rec> pal(300);
    FillGrayPalette(pal.data(), 16);
    // Entry i gets grey i with alpha 255; entries past the count are left as they were.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Show(pal[i]), Show(Argb(255, i, i, i)));
    EXPECT_EQ(pal[16].Color(), 0u);
    FillGrayPalette(pal.data(), 300);
    // With 300 entries the grey value wraps: entry 299 holds 299 - 256 = 43.
    EXPECT_EQ(Show(pal[299]), Show(Argb(255, 43, 43, 43)));

    std::vector<TColor32Rec> dst(8);
    // Copies 3 entries starting at source index 10 into destination indexes 2 to 4; indexes 1 and
    // 5 stay zero.
    CopyPaletteEntries(pal.data(), dst.data(), 10, 2, 3);
    EXPECT_EQ(dst[1].Color(), 0u);
    EXPECT_EQ(dst[2].R, 10);
    EXPECT_EQ(dst[4].R, 12);
    EXPECT_EQ(dst[5].Color(), 0u);
    EXPECT_THROW(CopyPaletteEntries(nullptr, dst.data(), 0, 0, 1), EImagingAssertion);
    EXPECT_THROW(CopyPaletteEntries(pal.data(), dst.data(), -1, 0, 1), EImagingAssertion);

    dst[0] = Argb(4, 3, 2, 1);
    // For one entry, channels 3 and 0 are swapped, so alpha and blue trade places.
    ExchangePaletteChannels(dst.data(), 1, 3, 0);
    EXPECT_EQ(Show(dst[0]), Show(Argb(1, 3, 2, 4)));
    EXPECT_THROW(ExchangePaletteChannels(dst.data(), 1, 0, 4), EImagingAssertion);
    EXPECT_THROW(FillGrayPalette(nullptr, 1), EImagingAssertion);
}

TEST(PixelHelpers, LimitTranslateAndStridedCopy) {
    TColorFPRec c{-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    LimitFloatColor(c);
    // LimitFloatColor clamps each channel to the range 0 to 1 and turns NaN into 0.
    EXPECT_EQ(c, (TColorFPRec{0.0f, 1.0f, 0.0f, 0.25f}));

    const TColor32Rec red = Argb(255, 255, 0, 0);
    uint8_t packed[2] = {};
    // Full red becomes R5G6B5 0xF800, stored low byte first.
    TranslatePixel(&red, packed, ifA8R8G8B8, ifR5G6B5, nullptr, nullptr);
    EXPECT_EQ(packed[0], 0x00);
    EXPECT_EQ(packed[1], 0xF8);
    uint8_t gray = 0;
    TranslatePixel(&red, &gray, ifA8R8G8B8, ifGray8, nullptr, nullptr);
    EXPECT_EQ(gray, 76);
    // A block format is no target for a single pixel, so this is an assertion failure.
    EXPECT_THROW(TranslatePixel(&red, &gray, ifA8R8G8B8, ifDXT1, nullptr, nullptr), EImagingAssertion);

    const uint8_t src[] = {1, 2, 3, 9, 9, 4, 5, 6, 9, 9, 7, 8, 9};
    uint8_t dst[9] = {};
    // Three rows of three bytes are read from a source whose rows are five bytes apart and written
    // back to back, dropping the two padding 9s between rows.
    CopyStridedRows(src, dst, 3, 5, 1, 3);
    const uint8_t want[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(dst, want, 9), 0);
}
