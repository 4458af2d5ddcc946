/*
 * These tests check the imaging helpers against fixed expectations: CRC-32 accumulation against
 * zlib, wildcard masks, extensions, integer and rounding helpers, byte reversal and fills, mipmap
 * sizes, and the clipping of plain, copy and stretch rectangles. Each table of cases runs in a
 * loop, and SCOPED_TRACE or a streamed message names the inputs of any failing case. Helpers given
 * input out of range are expected to throw txdv::RangeError or txdv::OverflowError.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "common/errors.h"
#include "imaging/imaging_utility.h"

using namespace txdv::imaging;

TEST(Utility, Crc32AgreesWithZlib) {
    std::mt19937 rng(12345);
    for (size_t length : {0u, 1u, 3u, 255u, 1000u, 65537u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        // Crc32Accumulate works on a register that the caller seeds with all ones and finishes by
        // XOR with all ones. zlib's crc32 from 0 does both steps itself, so only our side applies
        // the final XOR before comparing.
        uint32_t crc = 0xFFFFFFFFu;
        Crc32Accumulate(crc, data.data(), data.size());
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, crc32(0, data.data(), static_cast<uInt>(data.size())));

        // Accumulating in pieces gives the same value.
        uint32_t pieces = 0xFFFFFFFFu;
        // For lengths 0 and 1 the cut is 0, so the first call accumulates nothing and must leave
        // the register untouched. For 65537 the pieces are 21845 and 43692 bytes.
        const size_t cut = length / 3;
        Crc32Accumulate(pieces, data.data(), cut);
        Crc32Accumulate(pieces, data.data() + cut, length - cut);
        EXPECT_EQ(pieces, crc);
    }
    uint32_t check = 0xFFFFFFFFu;
    // The standard CRC-32 check input, whose finished value is 0xCBF43926.
    Crc32Accumulate(check, "123456789", 9);
    EXPECT_EQ(check ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(Utility, MatchesWildcard) {
    struct Case {
        const char* subject;
        const char* mask;
        bool caseSensitive;
        bool match;
    } cases[] = {
        {"PICTURE.BMP", "*.bmp", false, true},
        {"PICTURE.BMP", "*.bmp", true, false},
        {"a.bmp.txt", "*.bmp", false, false},
        {"abc", "a?c", true, true},
        {"ac", "a?c", true, false},
        {"ab", "ab?", true, true},
        {"ab", "ab*", true, true},
        {"", "", true, true},
        {"anything", "", true, true},
        {"", "*", true, true},
        {"", "?*?", true, true},
        {"", "a", true, false},
        {"abc", "abcd", true, false},
        {"abcd", "abc", true, false},
        {"x.tar.gz", "*.*.gz", true, true},
        {"abcbcd", "a*bcd", true, true}, // the first "bc" is a false start
        {"abcbce", "a*bcd", true, false},
        {"abc", "a**c", true, true},
        {"aXbXc", "a*b*c", true, true},
        {"texture.TGA", "*.tga;*.bmp", false, false},
    };
    // The cases show that a semicolon is an ordinary character, not a list separator. An empty
    // mask matches anything. A '?' may go unmatched once the subject is used up, as with "ab"
    // against "ab?", but between other characters it needs exactly one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.subject << "' vs '" << c.mask << "'");
        EXPECT_EQ(MatchesWildcard(c.subject, c.mask, c.caseSensitive), c.match);
    }
    // Many stars against a long subject that nearly matches: trying every split would never finish.
    EXPECT_FALSE(MatchesWildcard(std::string(200, 'a'), "*a*a*a*a*a*a*a*a*a*a*b", true));
}

TEST(Utility, ExtensionWithoutDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.bmp", "bmp"}, {"dir/a.tar.gz", "gz"}, {"noext", ""}, {"a.", "."},
        {"dir.d/file", ""}, {"dir.d\\file", ""}, {".hidden", "hidden"}, {"", ""},
    };
    // The extension is taken only from the last path component, with either slash as separator, so
    // "dir.d/file" has none. A leading dot, as in ".hidden", still counts as the separator.
    for (const auto& [name, ext] : cases) EXPECT_EQ(ExtensionWithoutDot(name), ext) << name;
}

TEST(Utility, IntegerHelpers) {
    EXPECT_EQ(ExponentOfTwo(256), 8);
    EXPECT_EQ(ExponentOfTwo(1), 0);
    EXPECT_EQ(ExponentOfTwo(1 << 30), 30);
    // Zero, negatives and non-powers all give -1, including INT32_MIN, whose bit pattern has a
    // single bit set.
    for (int32_t v : {0, 3, -4, 255, 257, INT32_MIN}) EXPECT_EQ(ExponentOfTwo(v), -1) << v;
    EXPECT_EQ(PowerOfTwo(10), 1024);
    // 2^31 does not fit in int32_t, so 30 is the largest exponent that is accepted.
    EXPECT_THROW(PowerOfTwo(31), txdv::RangeError);
    EXPECT_THROW(PowerOfTwo(-1), txdv::RangeError);

    // RoundDown behaves as floor and RoundUp as ceil: -0.5 goes to -1 and -0.2 goes up to 0. A
    // value beyond int32_t throws instead of wrapping.
    EXPECT_EQ(RoundDown(-0.5f), -1);
    EXPECT_EQ(RoundUp(0.2f), 1);
    EXPECT_EQ(RoundUp(-0.2f), 0);
    EXPECT_EQ(RoundDown(3.0f), 3);
    EXPECT_THROW(RoundDown(1e20f), txdv::OverflowError);

    EXPECT_EQ(LimitToByte(-5), 0);
    EXPECT_EQ(LimitToByte(300), 255);
    EXPECT_EQ(LimitTo16Bit(70000), 65535);
    EXPECT_EQ(LimitInt(5, 6, 9), 6);

    // ScaleWord(v, m, d) gives v*m/d truncated: 65534*255/65535 = 254.99 gives 254. The result is
    // capped at 65535, so 65535*2/1 = 131070 gives 65535. A divisor of 0 throws.
    EXPECT_EQ(ScaleWord(255, 65535, 255), 65535);
    EXPECT_EQ(ScaleWord(65535, 255, 65535), 255);
    EXPECT_EQ(ScaleWord(65534, 255, 65535), 254);
    EXPECT_EQ(ScaleWord(65535, 2, 1), 65535); // saturates instead of wrapping
    EXPECT_THROW(ScaleWord(1, 1, 0), txdv::OverflowError);

    int32_t a = 9, b = 2;
    OrderPair(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 9);
}

TEST(Utility, ByteOrderAndFills) {
    EXPECT_EQ(ReverseBytes16(0x1234), 0x3412);
    EXPECT_EQ(ReverseBytes32(0x12345678u), 0x78563412u);
    uint8_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in elements, so two 16-bit words swap only bytes 0..3. The 32-bit call that
    // follows reverses each group of four bytes: {2,1,4,3} becomes {3,4,1,2}.
    ReverseBytes16Array(words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{2, 1, 4, 3, 5, 6, 7, 8}));
    ReverseBytes32Array(words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 8), (std::vector<uint8_t>{3, 4, 1, 2, 8, 7, 6, 5}));

    std::vector<uint8_t> buf(8, 0xEE);
    // The count is in bytes, low byte first, so 5 bytes end on a lone 0xAA and leave the remaining
    // bytes as 0xEE.
    FillWords(buf.data(), 5, 0xBBAA);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xEE, 0xEE, 0xEE}));
    buf.assign(8, 0xEE);
    FillLongs(buf.data(), 6, 0xDDCCBBAAu);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xEE, 0xEE}));
    // Three bytes are set, so buf[3] keeps the 0xDD from FillLongs.
    FillBytes(buf.data(), 3, 7);
    EXPECT_EQ(buf[2], 7);
    EXPECT_EQ(buf[3], 0xDD);
}

// The level count is floor(log2(max side)) + 1: 256 gives 9, and 1000 gives 9 + 1 = 10. Any side
// that is zero or negative gives 0.
TEST(Utility, MipmapArithmetic) {
    EXPECT_EQ(MipLevelCount(1, 1), 1);
    EXPECT_EQ(MipLevelCount(0, 5), 0);
    EXPECT_EQ(MipLevelCount(5, -1), 0);
    EXPECT_EQ(MipLevelCount(256, 64), 9);
    EXPECT_EQ(MipLevelCount(1, 1000), 10);
    // The length halves per level and never drops below 1: 16+8+4 = 28.
    EXPECT_EQ(MipChainLength(16, 3), 28);
    EXPECT_EQ(MipChainLength(16, 8), 16 + 8 + 4 + 2 + 1 + 1 + 1 + 1);
    EXPECT_EQ(MipChainLength(16, 0), 16);
    EXPECT_EQ(MipChainLength(1, 3), 3);
    EXPECT_EQ(MipChainLength(0, 3), 0);
    EXPECT_THROW(MipChainLength(INT32_MAX, 3), txdv::OverflowError);
}

TEST(Utility, ClipToRect) {
    // RectFromSize turns a position and size into edges: (10,20) with size 100x50 becomes right
    // 110 and bottom 70.
    const TRect clip = RectFromSize(10, 20, 100, 50);
    EXPECT_EQ(clip, (TRect{10, 20, 110, 70}));
    struct Case {
        int32_t x, y, w, h;
        int32_t ex, ey, ew, eh;
    } cases[] = {
        {20, 30, 10, 10, 20, 30, 10, 10},
        {0, 0, 30, 30, 10, 20, 20, 10},
        {100, 60, 30, 30, 100, 60, 10, 10},
        {200, 30, 10, 10, 200, 30, 0, 10},
        {0, 30, 5, 10, 10, 30, 0, 10},
    };
    // A rectangle wholly outside the clip keeps its position and gets size 0. A negative size is
    // clamped to 0, as in the last case, where 5-10 gives 0.
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        ClipToRect(x, y, w, h, clip);
        EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{c.ex, c.ey, c.ew, c.eh}))
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// One axis is enough to show each rule; the other axis gets a case that needs no clipping.
TEST(Utility, ClipCopyRects) {
    struct Case {
        int32_t s, d, n; // source start, destination start, size along x
        int32_t es, ed, en;
    } cases[] = {
        {0, -5, 20, 5, 0, 15},   // destination before the clip
        {-3, 4, 20, 0, 7, 17},   // source before the image
        {25, 0, 10, 25, 0, 5},   // source past the image (30 wide)
        {0, 95, 20, 0, 95, 5},   // destination past the clip (0..100)
        {-10, -4, 30, 0, 6, 20}, // both negative: source and destination stay aligned
        {40, 0, 5, 40, 0, -10},  // nothing left to copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s" << c.s << " d" << c.d << " n" << c.n);
        int32_t sx = c.s, sy = 0, w = c.n, h = 5, dx = c.d, dy = 0;
        // The source image is 30x10 and the clip is 0..100. With s=-10 and d=-4, trimming 10
        // source columns moves d to 6 and leaves 20. The size may end negative, as the last case
        // shows with 30-40 = -10.
        ClipCopyRects(sx, sy, w, h, dx, dy, 30, 10, TRect{0, 0, 100, 100});
        EXPECT_EQ((std::vector<int32_t>{sx, dx, w}), (std::vector<int32_t>{c.es, c.ed, c.en}));
        EXPECT_EQ((std::vector<int32_t>{sy, dy, h}), (std::vector<int32_t>{0, 0, 5}));
        // The alignment check only means something when there is width left to copy.
        if (w > 0) {
            EXPECT_EQ(dx - sx, c.d - c.s) << "source and destination drifted apart";
        }
    }
}

TEST(Utility, ClipStretchRects) {
    struct Case {
        int32_t s, n, d, m; // source start and size, destination start and size along x
        int32_t es, en, ed, em;
    } cases[] = {
        {0, 10, -4, 20, 2, 8, 0, 16},    // 2x: 4 destination pixels cut = 2 source pixels
        {0, 10, -3, 20, 2, 8, 0, 17},    // 1.5 rounds to even 2
        {0, 10, -5, 20, 2, 8, 0, 15},    // 2.5 rounds to even 2
        {-2, 10, 0, 20, 0, 8, 4, 16},    // source before the image
        {25, 10, 0, 20, 25, 5, 0, 10},   // source past the image (30 wide)
        {0, 10, 90, 20, 0, 5, 90, 10},   // destination past the clip (0..100)
        {0, 0, 0, 20, 0, 0, 0, 20},      // empty source: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s" << c.s << " n" << c.n << " d" << c.d << " m" << c.m);
        int32_t sx = c.s, sy = 0, sw = c.n, sh = 4, dx = c.d, dy = 0, dw = c.m, dh = 8;
        // The ratio is destination over source, 20/10 = 2. A destination cut of 3 maps to 1.5
        // source pixels, which rounds to 2, while the destination keeps 17. A source starting at
        // -2 cuts 4 destination pixels, giving dx 4.
        ClipStretchRects(sx, sy, sw, sh, dx, dy, dw, dh, 30, 10, TRect{0, 0, 100, 100});
        EXPECT_EQ((std::vector<int32_t>{sx, sw, dx, dw}), (std::vector<int32_t>{c.es, c.en, c.ed, c.em}));
        EXPECT_EQ((std::vector<int32_t>{sy, sh, dy, dh}), (std::vector<int32_t>{0, 4, 0, 8}));
    }
}

// ActiveException is true only while a handler is running, and the message comes from what().
TEST(Utility, ActiveException) {
    EXPECT_FALSE(ActiveException());
    EXPECT_EQ(ActiveExceptionMessage(), "");
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        EXPECT_TRUE(ActiveException());
        EXPECT_EQ(ActiveExceptionMessage(), "boom");
    }
}
