// Format conversion: round trips, the numbers of each converter, colour reduction, block formats
// and row flipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_options.h"

namespace txdv::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

// An image released at the end of the test.
struct Image {
    // The image is created in the constructor and released in the destructor. Copies are deleted
    // so the image is released once.
    TImageData data;
    Image() = default;
    Image(int32_t width, int32_t height, TImageFormat format) { EXPECT_TRUE(CreateImage(width, height, format, data)); }
    Image(int32_t width, int32_t height, TImageFormat format, const Bytes& pixels) : Image(width, height, format) {
        // A byte list of the wrong length fails the test, and the copy stops at the shorter length
        // so the buffer is not overrun.
        EXPECT_EQ(pixels.size(), static_cast<size_t>(data.Size));
        std::memcpy(data.Bits, pixels.data(), std::min(pixels.size(), static_cast<size_t>(data.Size)));
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { ReleaseImage(data); }

    // The copy covers all Size bytes of the pixel data.
    [[nodiscard]] Bytes Pixels() const {
        const auto* p = static_cast<const uint8_t*>(data.Bits);
        return Bytes(p, p + data.Size);
    }
    // Reads the i-th four-byte pixel, so it is only meaningful for four-byte formats.
    [[nodiscard]] TColor32 Argb(size_t i) const {
        TColor32 c;
        std::memcpy(&c, static_cast<const uint8_t*>(data.Bits) + i * 4, 4);
        return c;
    }
};

// Pixel bytes from little-endian values of the given width (1, 2 or 4 bytes each).
template <class T>
Bytes Le(std::initializer_list<T> values) {
    // Each value's bytes are copied in turn. Le<float> therefore gives float bit patterns and
    // Le<uint16_t> gives two bytes per value.
    Bytes out(values.size() * sizeof(T));
    size_t at = 0;
    for (T v : values) {
        std::memcpy(out.data() + at, &v, sizeof(T));
        at += sizeof(T);
    }
    return out;
}

// Four bytes per colour, lowest byte first, so byte 0 of 0xAARRGGBB is blue.
Bytes ArgbBytes(const std::vector<TColor32>& colors) {
    Bytes out;
    for (TColor32 c : colors) {
        const Bytes b = Le<uint32_t>({c});
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Bytes per pixel, taken from the format's row in the format table.
int32_t PixelBytesOf(TImageFormat format) { return FormatRow(format)->PixelBytes; }

// 128 x 257 / 65535 as the nearest 32-bit float: the float an 8-bit 128 becomes.
constexpr float F128 = 0x1.01010p-1f;
// 64 x 257 / 65535 rounded to half precision (0.2509765625).
constexpr uint16_t H64 = 0x3404;
// HOne is 1.0 as a half-precision float.
constexpr uint16_t HOne = 0x3C00;

// ---------------------------------------------------------------------------------------------
// Round trips.

struct RoundTripCase {
    // native holds a whole number of pixels of this format, matching argb one for one.
    TImageFormat format;
    Bytes native;                   // pixels as the format stores them
    std::vector<TColor32> argb;     // the same pixels in A8R8G8B8
};

// Index8 is left out: it goes through colour reduction, which orders the palette anew.
const std::vector<RoundTripCase>& RoundTripCases() {
    // Built once and shared. A worked number for RGB565: 0x8408 has red 16 of 31, green 32 of 63
    // and blue 8 of 31. These widen to 132, 130 and 66, which is 0xFF848242. For half floats, H64
    // scales to 16447.9, rounds to 16448, and narrows to 64 (0x40).
    static const std::vector<RoundTripCase> cases = {
        {ifGray8, {0, 128, 255}, {0xFF000000, 0xFF808080, 0xFFFFFFFF}},
        {ifA8Gray8, {10, 20, 255, 255, 128, 0}, {0x140A0A0A, 0xFFFFFFFF, 0x00808080}},
        {ifGray16, Le<uint16_t>({0, 32896, 65535}), {0xFF000000, 0xFF808080, 0xFFFFFFFF}},
        {ifGray32, Le<uint16_t>({0, 0, 32896, 32896, 65535, 65535}), {0xFF000000, 0xFF808080, 0xFFFFFFFF}},
        {ifGray64, Le<uint16_t>({257, 257, 257, 257, 65535, 65535, 65535, 65535}), {0xFF010101, 0xFFFFFFFF}},
        {ifA16Gray16, Le<uint16_t>({32896, 65535, 65535, 5140}), {0xFF808080, 0x14FFFFFF}},
        // Packed channels widen to the nearest 8-bit value; full scale stays full scale.
        {ifX5R1G1B1, {0, 5, 2, 7}, {0xFF000000, 0xFFFF00FF, 0xFF00FF00, 0xFFFFFFFF}},
        {ifR3G3B2, {0x00, 0x89, 0xFF}, {0xFF000000, 0xFF924955, 0xFFFFFFFF}},
        {ifR5G6B5, Le<uint16_t>({0x0000, 0x8408, 0xFFFF}), {0xFF000000, 0xFF848242, 0xFFFFFFFF}},
        {ifA1R5G5B5, Le<uint16_t>({0x0000, 0x8000, 0x7FFF, 0xFFFF, 0x4210}),
         {0x00000000, 0xFF000000, 0x00FFFFFF, 0xFFFFFFFF, 0x00848484}},
        {ifA4R4G4B4, Le<uint16_t>({0xF000, 0x8421, 0xFFFF, 0x0F0F}), {0xFF000000, 0x88442211, 0xFFFFFFFF, 0x00FF00FF}},
        {ifX1R5G5B5, Le<uint16_t>({0x7FFF, 0x4210, 0x0000}), {0xFFFFFFFF, 0xFF848484, 0xFF000000}},
        {ifX4R4G4B4, Le<uint16_t>({0x0FFF, 0x0123}), {0xFFFFFFFF, 0xFF112233}},
        {ifR8G8B8, {1, 2, 3, 255, 255, 255}, {0xFF030201, 0xFFFFFFFF}},
        {ifX8R8G8B8, {1, 2, 3, 255}, {0xFF030201}},
        {ifR16G16B16, Le<uint16_t>({257, 514, 65535}), {0xFFFF0201}},
        {ifA16R16G16B16, Le<uint16_t>({257, 514, 771, 1028}), {0x04030201}},
        {ifB16G16R16, Le<uint16_t>({257, 514, 65535}), {0xFF0102FF}},
        {ifA16B16G16R16, Le<uint16_t>({257, 514, 771, 1028}), {0x04010203}},
        // Floats go through 16 bits rounded, then 8 bits truncated.
        {ifR32F, Le<float>({0.0f, 1.0f, F128}), {0xFF000000, 0xFFFF0000, 0xFF800000}},
        {ifA32R32G32B32F, Le<float>({1.0f, 0.0f, F128, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), {0xFF8000FF, 0x0000FF00}},
        {ifA32B32G32R32F, Le<float>({1.0f, 0.0f, F128, 1.0f}), {0xFFFF0080}},
        {ifR16F, Le<uint16_t>({0, HOne, H64}), {0xFF000000, 0xFFFF0000, 0xFF400000}},
        {ifA16R16G16B16F, Le<uint16_t>({H64, 0, HOne, HOne, 0, 0, 0, 0}), {0xFFFF0040, 0x00000000}},
        {ifA16B16G16R16F, Le<uint16_t>({H64, 0, HOne, H64}), {0x404000FF}},
    };
    return cases;
}

TEST(ChangeImageFormat, EveryPlainFormatSurvivesTheTripThroughArgb) {
    std::vector<TImageFormat> tested;
    for (const RoundTripCase& c : RoundTripCases()) {
        SCOPED_TRACE(FormatNameOf(c.format));
        // The pixel count comes from the byte length; the assert catches a case whose two lists
        // disagree.
        const int32_t count = static_cast<int32_t>(c.native.size()) / PixelBytesOf(c.format);
        ASSERT_EQ(static_cast<size_t>(count), c.argb.size());
        Image img(count, 1, c.format, c.native);
        ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
        EXPECT_EQ(img.data.Format, ifA8R8G8B8);
        EXPECT_EQ(img.data.Size, count * 4);
        // The A8R8G8B8 image must be exactly count x 4 bytes in the listed colours. The reverse
        // conversion must then give the native bytes back unchanged.
        EXPECT_EQ(img.Pixels(), ArgbBytes(c.argb));
        ASSERT_TRUE(ChangeImageFormat(img.data, c.format));
        EXPECT_EQ(img.data.Format, c.format);
        EXPECT_EQ(img.Pixels(), c.native);
        tested.push_back(c.format);
    }
    std::vector<TImageFormat> plain;
    for (const TFormatDescriptor& row : FormatRows())
        if (!row.IsBlockFormat && !row.IsIndexed && row.Code != ifA8R8G8B8) plain.push_back(row.Code);
    std::sort(tested.begin(), tested.end());
    EXPECT_EQ(tested, plain);
}

// Formats with at least 8 bits a channel hold every A8R8G8B8 byte value (those without alpha only
// opaque ones), so the 16-bit and float scales must bring each value back exactly.
TEST(ChangeImageFormat, WideFormatsKeepEveryByteValue) {
    struct Case {
        TImageFormat format;
        bool alpha;
    };
    const Case cases[] = {{ifR8G8B8, false},         {ifX8R8G8B8, false},        {ifR16G16B16, false},
                          {ifB16G16R16, false},      {ifA16R16G16B16, true},     {ifA16B16G16R16, true},
                          {ifA32R32G32B32F, true},   {ifA32B32G32R32F, true}};
    std::vector<TColor32> colors;
    // Alpha takes all 256 values, each with different colours. For example v = 2 gives 0x02FD580E.
    for (uint32_t v = 0; v < 256; ++v) colors.push_back((v << 24) | ((255 - v) << 16) | ((v ^ 0x5A) << 8) | (v * 7 & 0xFF));
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.format));
        std::vector<TColor32> expected = colors;
        if (!c.alpha)
            for (TColor32& e : expected) e |= 0xFF000000;
        // The 256 colours fill a 16 x 16 image exactly.
        Image img(16, 16, ifA8R8G8B8, ArgbBytes(colors));
        ASSERT_TRUE(ChangeImageFormat(img.data, c.format));
        ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
        EXPECT_EQ(img.Pixels(), ArgbBytes(expected));
    }
}

// ---------------------------------------------------------------------------------------------
// The numbers each converter gives.

struct PixelCase {
    const char* what;
    TImageFormat from;
    Bytes source;
    TImageFormat to;
    Bytes expected;
};

TEST(ChangeImageFormat, ConvertersGiveTheirExactValues) {
    // Colours are blue, green, red, alpha. For the packed write, red 0x7F >> 3 = 15, green 0x80 >>
    // 2 = 32 and blue 0xFF >> 3 = 31, giving 0x7800 | 0x400 | 0x1F = 0x7C1F. The same grey is 124
    // when rounded straight to 8 bits but 123 after a truncated trip through 16 bits.
    const PixelCase cases[] = {
        {"3-byte copy leaves the fourth byte 0 without alpha", ifR8G8B8, {1, 2, 3}, ifX8R8G8B8, {1, 2, 3, 0}},
        {"3-byte copy sets alpha 255", ifR8G8B8, {1, 2, 3}, ifA8R8G8B8, {1, 2, 3, 255}},
        {"alpha byte kept in the X byte", ifA8R8G8B8, {1, 2, 3, 4}, ifX8R8G8B8, {1, 2, 3, 4}},
        {"X byte ignored, opaque", ifX8R8G8B8, {1, 2, 3, 4}, ifA8R8G8B8, {1, 2, 3, 255}},
        {"4-byte to 3-byte drops alpha", ifA8R8G8B8, {1, 2, 3, 4}, ifR8G8B8, {1, 2, 3}},
        {"packed write keeps the high bits", ifA8R8G8B8, {0xFF, 0x80, 0x7F, 0xFF}, ifR5G6B5, Le<uint16_t>({0x7C1F})},
        {"8-bit grey from bytes, rounded", ifA8R8G8B8, {30, 200, 10, 77}, ifGray8, {124}},
        {"grey through 16 bits truncates", ifA8R8G8B8, {30, 200, 10, 77}, ifA8Gray8, {123, 77}},
        {"pure red is 76 grey", ifR8G8B8, {0, 0, 255}, ifGray8, {76}},
        {"grey 6.5 rounds down to even", ifR8G8B8, {44, 1, 3}, ifGray8, {6}},
        {"grey 19.5 rounds up to even", ifA8R8G8B8, {132, 3, 9, 0}, ifGray8, {20}},
        {"Gray8 widens exactly", ifGray8, {200}, ifGray16, Le<uint16_t>({51400})},
        {"Gray8 white stays white", ifGray8, {255}, ifGray16, Le<uint16_t>({65535})},
        {"Gray16 narrows by shifting", ifGray16, Le<uint16_t>({0xABCD}), ifGray8, {0xAB}},
        {"Gray8 to X8R8G8B8", ifGray8, {9}, ifX8R8G8B8, {9, 9, 9, 0}},
        {"Gray8 to A8R8G8B8", ifGray8, {9}, ifA8R8G8B8, {9, 9, 9, 255}},
        {"grey to 16-bit colour", ifA8Gray8, {1, 2}, ifA16R16G16B16, Le<uint16_t>({257, 257, 257, 514})},
        {"float halves round to even", ifR32F, Le<float>({0.5f}), ifA16R16G16B16, Le<uint16_t>({0, 0, 32768, 65535})},
        {"float to 8 bits goes through 16", ifR32F, Le<float>({0.5f}), ifA8R8G8B8, {0, 0, 127, 255}},
        {"floats are clamped, NaN is 0", ifA32R32G32B32F,
         Le<float>({std::numeric_limits<float>::quiet_NaN(), -1.0f, 2.0f, 0.5f}), ifA16R16G16B16,
         Le<uint16_t>({0, 0, 65535, 32768})},
        {"float grey weighted", ifA32R32G32B32F, Le<float>({0.0f, 0.0f, 1.0f, 0.25f}), ifA16Gray16,
         Le<uint16_t>({19595, 16384})},
        {"16-bit to float", ifGray16, Le<uint16_t>({65535}), ifR32F, Le<float>({1.0f})},
        {"twin swap of 16-bit words", ifA16R16G16B16, Le<uint16_t>({1, 2, 3, 4}), ifA16B16G16R16,
         Le<uint16_t>({3, 2, 1, 4})},
        {"twin swap without alpha", ifR16G16B16, Le<uint16_t>({1, 2, 3}), ifB16G16R16, Le<uint16_t>({3, 2, 1})},
        {"twin swap of floats", ifA32R32G32B32F, Le<float>({0.25f, 0.5f, 0.75f, 1.0f}), ifA32B32G32R32F,
         Le<float>({0.75f, 0.5f, 0.25f, 1.0f})},
        {"twin swap of half floats", ifA16R16G16B16F, Le<uint16_t>({H64, 0, HOne, HOne}), ifA16B16G16R16F,
         Le<uint16_t>({HOne, 0, H64, HOne})},
        {"half float to float is exact", ifR16F, Le<uint16_t>({H64}), ifR32F, Le<float>({0.2509765625f})},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(1, 1, c.from, c.source);
        ASSERT_TRUE(ChangeImageFormat(img.data, c.to));
        EXPECT_EQ(img.data.Format, c.to);
        EXPECT_EQ(img.Pixels(), c.expected);
    }
}

// The weighted grey must be the sum formed in extended precision and rounded, like the pixel writers.
TEST(ChangeImageFormat, GreyMatchesTheWeightedSumOfThePixelWriters) {
    // The fixed seed gives the same 4096 colours, filling a 64 x 64 image, on every run.
    std::mt19937 rng(3);
    std::vector<TColor32> colors(4096);
    for (TColor32& c : colors) c = static_cast<TColor32>(rng());
    Image gray8(64, 64, ifA8R8G8B8, ArgbBytes(colors));
    Image gray16(64, 64, ifA8R8G8B8, ArgbBytes(colors));
    ASSERT_TRUE(ChangeImageFormat(gray8.data, ifGray8));
    ASSERT_TRUE(ChangeImageFormat(gray16.data, ifGray16));
    // The 1 x 1 Gray8 image is rewritten for each colour, so its single byte is what the pixel
    // writer gives for that colour.
    Image one(1, 1, ifGray8);
    for (size_t i = 0; i < colors.size(); ++i) {
        const TColor32Rec c(colors[i]);
        WritePixelArgb(one.data, 0, 0, c);
        ASSERT_EQ(static_cast<uint8_t*>(gray8.data.Bits)[i], one.Pixels()[0]) << i;
        // The 16-bit grey must equal the weighted sum of the channels widened by 257, rounded half
        // to even.
        const auto want16 = static_cast<uint16_t>(RoundHalfEven(GrayWeightedSum(c.R * 257, c.G * 257, c.B * 257)));
        uint16_t got16;
        std::memcpy(&got16, static_cast<uint8_t*>(gray16.data.Bits) + i * 2, 2);
        ASSERT_EQ(got16, want16) << i;
    }
}

TEST(ChangeImageFormat, IndexedSourcesReadThePalette) {
    struct Case {
        TImageFormat to;
        Bytes expected;  // of index 1, palette entry (blue 255, green 128, red 0, alpha 255)
    };
    const Case cases[] = {
        {ifA8R8G8B8, {255, 128, 0, 255}},
        {ifR8G8B8, {255, 128, 0}},
        // Other targets take the entry widened exactly into 16 bits, so every byte comes back.
        {ifX8R8G8B8, {255, 128, 0, 255}},
        {ifA16R16G16B16, Le<uint16_t>({65535, 32896, 0, 65535})},
        {ifGray8, {104}},
        {ifA8Gray8, {104, 255}},
        {ifA32R32G32B32F, Le<float>({1.0f, 128.0f * (1.0f / 255.0f), 0.0f, 1.0f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.to));
        // Pixel 0 uses whatever palette entry 0 holds; only pixel 1 is checked, skipped past by
        // the offset below.
        Image img(2, 1, ifIndex8, {0, 1});
        img.data.Palette[1] = TColor32Rec(255, 128, 0, 255);
        ASSERT_TRUE(ChangeImageFormat(img.data, c.to));
        // The palette is released once the image is no longer indexed.
        EXPECT_EQ(img.data.Palette, nullptr);
        const Bytes pixels = img.Pixels();
        // Unlike a plain R8G8B8 source, the palette path gives X8R8G8B8 a fourth byte of 255.
        EXPECT_EQ(Bytes(pixels.begin() + PixelBytesOf(c.to), pixels.end()), c.expected);
    }
}

TEST(ChangeImageFormat, GreySourcesBecomeIndexesIntoAGreyRamp) {
    Image gray8(3, 1, ifGray8, {0, 7, 255});
    ASSERT_TRUE(ChangeImageFormat(gray8.data, ifIndex8));
    // Gray8 becomes Index8 with the same byte values, indexing a 256-entry grey ramp.
    EXPECT_EQ(gray8.Pixels(), (Bytes{0, 7, 255}));
    ASSERT_NE(gray8.data.Palette, nullptr);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        ASSERT_EQ(gray8.data.Palette[i], TColor32Rec(v, v, v, 255)) << i;
    }

    Image gray16(3, 1, ifGray16, Le<uint16_t>({0x00FF, 0x0100, 0xFFFF}));
    ASSERT_TRUE(ChangeImageFormat(gray16.data, ifIndex8));
    // Gray16 takes its high byte, so 0x00FF (255) becomes index 0 and 0x0100 becomes 1.
    EXPECT_EQ(gray16.Pixels(), (Bytes{0, 1, 255}));
}

TEST(ChangeImageFormat, SameFormatAndInvalidImagesChangeNothing) {
    Image img(2, 2, ifA8R8G8B8);
    void* bits = img.data.Bits;
    // Asking for the current format, or for ifDefault on an ARGB image, succeeds without moving
    // the pixels.
    EXPECT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
    EXPECT_TRUE(ChangeImageFormat(img.data, ifDefault));
    EXPECT_EQ(img.data.Bits, bits);
    EXPECT_EQ(img.data.Format, ifA8R8G8B8);

    TImageData empty{};
    // An empty record, or one whose Size disagrees with its dimensions, returns false and keeps
    // its pixel pointer.
    EXPECT_FALSE(ChangeImageFormat(empty, ifR8G8B8));
    TImageData wrongSize = img.data;
    wrongSize.Size = 3;
    EXPECT_FALSE(ChangeImageFormat(wrongSize, ifR8G8B8));
    EXPECT_EQ(wrongSize.Bits, bits);

    // These raw codes raise EImagingAssertion and leave the pixels where they were.
    EXPECT_THROW(ChangeImageFormat(img.data, 0), EImagingAssertion);
    EXPECT_THROW(ChangeImageFormat(img.data, 226), EImagingAssertion);
    EXPECT_THROW(ChangeImageFormat(img.data, 11), EImagingAssertion);
    EXPECT_EQ(img.data.Bits, bits);
}

// A target too large for 32-bit sizes is an error raised before any pixel is read or the record is
// touched. The record only claims a gigabyte; its pixel memory is a single byte.
TEST(ChangeImageFormat, TargetSizeOverflowFailsCleanly) {
    uint8_t pixel = 0;
    // 65536 x 16384 Gray8 is exactly 2^30 bytes, so the record passes validation. At 16 bytes a
    // pixel the target needs 2^34 bytes, more than 32 bits can hold.
    TImageData huge{65536, 16384, ifGray8, 1 << 30, &pixel, nullptr};
    ASSERT_TRUE(IsImageValid(huge));
    const TImageData before = huge;
    EXPECT_THROW(ChangeImageFormat(huge, ifA32R32G32B32F), EImagingError);
    EXPECT_EQ(huge.Bits, before.Bits);
    EXPECT_EQ(huge.Format, before.Format);
    EXPECT_EQ(huge.Size, before.Size);
}

TEST(ChangeImageFormat, DefaultCodeConvertsToArgb) {
    Image img(1, 1, ifR8G8B8, {1, 2, 3});
    // ifDefault means A8R8G8B8, and R8G8B8 gains alpha 255.
    ASSERT_TRUE(ChangeImageFormat(img.data, ifDefault));
    EXPECT_EQ(img.data.Format, ifA8R8G8B8);
    EXPECT_EQ(img.Pixels(), (Bytes{1, 2, 3, 255}));
}

// Sources of one or two bytes a pixel and A8R8G8B8 into packed formats take look-up tables on
// large images; they must give what the pixel-by-pixel converters give on small ones.
TEST(ChangeImageFormat, LargeImagesConvertLikeSmallOnes) {
    std::vector<TImageFormat> plain;
    for (const TFormatDescriptor& row : FormatRows())
        if (!row.IsBlockFormat && !row.IsIndexed) plain.push_back(row.Code);

    for (TImageFormat from : plain) {
        const int32_t sb = PixelBytesOf(from);
        // Only sources of one or two bytes a pixel, plus A8R8G8B8, are tested.
        if (sb > 2 && from != ifA8R8G8B8) continue;
        // Every value of the source, four times over (A8R8G8B8: random pixels).
        const int32_t distinct = sb == 4 ? 4096 : 1 << (8 * sb);
        Bytes values(static_cast<size_t>(distinct) * sb);
        if (sb == 4) {
            std::mt19937 rng(42);
            for (uint8_t& b : values) b = static_cast<uint8_t>(rng());
        } else {
            for (int32_t v = 0; v < distinct; ++v) {
                // The low byte comes first, then the high byte for two-byte sources.
                values[static_cast<size_t>(v) * sb] = static_cast<uint8_t>(v);
                if (sb == 2) values[static_cast<size_t>(v) * 2 + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        const int32_t repeats = sb == 4 ? 1 : 4;
        Bytes big;
        for (int r = 0; r < repeats; ++r) big.insert(big.end(), values.begin(), values.end());

        for (TImageFormat to : plain) {
            // An A8R8G8B8 source is only converted to formats with channel masks.
            if (to == from || (sb == 4 && !FormatRow(to)->HasChannelMasks)) continue;
            SCOPED_TRACE(FormatNameOf(from) + " to " + FormatNameOf(to));
            Image large(distinct, repeats, from, big);
            ASSERT_TRUE(ChangeImageFormat(large.data, to));
            // The same values in rows of 64 pixels, each converted on its own.
            Bytes expected;
            // The expectation is stitched from 64-pixel rows, each converted on its own. 65536
            // values take 1024 such rows.
            for (int32_t start = 0; start < distinct; start += 64) {
                const auto first = values.begin() + static_cast<ptrdiff_t>(start) * sb;
                Image row(64, 1, from, Bytes(first, first + 64 * sb));
                ASSERT_TRUE(ChangeImageFormat(row.data, to));
                const Bytes p = row.Pixels();
                expected.insert(expected.end(), p.begin(), p.end());
            }
            const Bytes got = large.Pixels();
            for (int r = 0; r < repeats; ++r)
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + r * expected.size())) << r;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Colour reduction.

TEST(ChangeImageFormat, AtMost256ColoursBecomeIndexedWithoutLoss) {
    std::vector<TColor32> colors;
    std::mt19937 rng(7);
    for (int i = 0; i < 256; ++i) colors.push_back(static_cast<TColor32>(rng()));
    // Repeat a few so the counts differ.
    for (int i = 0; i < 64; ++i) colors.push_back(colors[static_cast<size_t>(i) * 3 % 256]);
    Image img(32, 10, ifA8R8G8B8, ArgbBytes(colors));
    const Bytes original = img.Pixels();
    ASSERT_TRUE(ChangeImageFormat(img.data, ifIndex8));
    EXPECT_EQ(img.data.Format, ifIndex8);
    EXPECT_EQ(img.data.Size, 320);
    ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
    EXPECT_EQ(img.Pixels(), original);
}

TEST(ChangeImageFormat, PaletteIsOrderedByCountAndPaddedWithOpaqueBlack) {
    // Three colours seen 1, 5 and 3 times.
    const TColor32 a = 0x80102030, b = 0xFFFFFFFF, c = 0x00000000;
    Image img(9, 1, ifA8R8G8B8, ArgbBytes({a, b, b, c, b, c, b, c, b}));
    ASSERT_TRUE(ChangeImageFormat(img.data, ifIndex8));
    EXPECT_EQ(img.Pixels(), (Bytes{2, 0, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(img.data.Palette[0].Color(), b);
    EXPECT_EQ(img.data.Palette[1].Color(), c);
    EXPECT_EQ(img.data.Palette[2].Color(), a);
    for (int i = 3; i < 256; ++i) ASSERT_EQ(img.data.Palette[i].Color(), 0xFF000000u) << i;
}

TEST(ChangeImageFormat, FloatAndPackedSourcesAreReduced) {
    // Each float pixel lists blue, green, red, alpha: red, green, red. Red is seen twice and takes
    // index 0.
    Image f(3, 1, ifA32R32G32B32F, Le<float>({0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1}));
    ASSERT_TRUE(ChangeImageFormat(f.data, ifIndex8));
    EXPECT_EQ(f.Pixels(), (Bytes{0, 1, 0}));
    EXPECT_EQ(f.data.Palette[0].Color(), 0xFFFF0000u);
    EXPECT_EQ(f.data.Palette[1].Color(), 0xFF00FF00u);

    Image p(2, 1, ifR5G6B5, Le<uint16_t>({0xFFFF, 0x0000}));
    ASSERT_TRUE(ChangeImageFormat(p.data, ifIndex8));
    // Equal counts keep the order the cut made: the lower half first.
    EXPECT_EQ(p.Pixels(), (Bytes{1, 0}));
    EXPECT_EQ(p.data.Palette[0].Color(), 0xFF000000u);
    EXPECT_EQ(p.data.Palette[1].Color(), 0xFFFFFFFFu);
}

TEST(MedianCutReduce, CutsTheWidestChannelAndAveragesByCount) {
    // Red 10 (three times), 13 and 200 (twice); two colours split red at (10 + 200) / 2.
    const std::vector<TColor32> colors = {0xFF0A0000, 0xFF0A0000, 0xFF0A0000, 0xFF0D0000, 0xFFC80000, 0xFFC80000};
    const Bytes src = ArgbBytes(colors);
    // Filling with 0xEE shows that every output byte was written.
    Bytes dest(colors.size(), 0xEE);
    std::vector<TColor32Rec> palette(2);
    // The arguments are pixel count, source, output indexes, steps, palette, channel mask, palette
    // size, then the target and source format rows.
    MedianCutReduce(static_cast<int32_t>(colors.size()), src.data(), dest.data(), mcAllSteps,
                    reinterpret_cast<uint8_t*>(palette.data()), 255, 2, *FormatRow(ifIndex8), *FormatRow(ifA8R8G8B8));
    // (3 x 10 + 13) / 4 truncates to 10.
    EXPECT_EQ(palette[0].Color(), 0xFF0A0000u);
    EXPECT_EQ(palette[1].Color(), 0xFFC80000u);
    EXPECT_EQ(dest, (Bytes{0, 0, 0, 0, 1, 1}));
}

TEST(MedianCutReduce, ChannelMaskMergesColoursAndWidensTheBoxes) {
    // Under mask 0xF0 red 17 and 20 are one colour (16); 40 stays apart.
    const std::vector<TColor32> colors = {0xFF110000, 0xFF140000, 0xFF280000};
    const Bytes src = ArgbBytes(colors);
    Bytes dest(colors.size(), 0xEE);
    std::vector<TColor32Rec> palette(4);
    MedianCutReduce(3, src.data(), dest.data(), mcAllSteps, reinterpret_cast<uint8_t*>(palette.data()), 0xF0, 4,
                    *FormatRow(ifIndex8), *FormatRow(ifA8R8G8B8));
    // Alpha 0xFF is masked to 0xF0 as well. Only two of the four slots are used, and the next is
    // padded with opaque black.
    EXPECT_EQ(palette[0].Color(), 0xF0100000u);
    EXPECT_EQ(palette[1].Color(), 0xF0200000u);
    EXPECT_EQ(palette[2].Color(), 0xFF000000u);
    EXPECT_EQ(dest, (Bytes{0, 0, 1}));
}

TEST(MedianCutReduce, StepsCanBeSplitOverSeveralImages) {
    const Bytes first = ArgbBytes({0xFF0000FF, 0xFF0000FF});
    const Bytes second = ArgbBytes({0xFFFF0000});
    const TFormatDescriptor& argb = *FormatRow(ifA8R8G8B8);
    const TFormatDescriptor& index8 = *FormatRow(ifIndex8);
    std::vector<TColor32Rec> palette(2);
    Bytes d1(2), d2(1);
    // Counts from the first and second images add up before the palette is built. The build step
    // needs no pixels, and each image is then mapped against the shared palette.
    MedianCutReduce(2, first.data(), nullptr, mcClearTable | mcCountColors, nullptr, 255, 2, index8, argb);
    MedianCutReduce(1, second.data(), nullptr, mcCountColors, nullptr, 255, 2, index8, argb);
    MedianCutReduce(0, nullptr, nullptr, mcBuildPalette, reinterpret_cast<uint8_t*>(palette.data()), 255, 2, index8,
                    argb);
    MedianCutReduce(2, first.data(), d1.data(), mcMapPixels, nullptr, 255, 2, index8, argb);
    MedianCutReduce(1, second.data(), d2.data(), mcMapPixels, nullptr, 255, 2, index8, argb);
    EXPECT_EQ(palette[0].Color(), 0xFF0000FFu);
    EXPECT_EQ(palette[1].Color(), 0xFFFF0000u);
    EXPECT_EQ(d1, (Bytes{0, 0}));
    EXPECT_EQ(d2, (Bytes{1}));
}

TEST(ChangeImageFormat, ManyColoursReduceToNearbyOnes) {
    // A smooth gradient of 4096 colours: each pixel should land on a palette colour close to it.
    std::vector<TColor32> colors;
    // Red is (i & 63) x 4 and green is (i >> 6) x 4, over constant blue 0x40. That makes 4096
    // distinct colours, far more than 256.
    for (uint32_t i = 0; i < 4096; ++i) colors.push_back(0xFF000000 | (i & 63) << 18 | (i >> 6) << 10 | 0x40);
    Image img(64, 64, ifA8R8G8B8, ArgbBytes(colors));
    ASSERT_TRUE(ChangeImageFormat(img.data, ifIndex8));
    ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
    for (size_t i = 0; i < colors.size(); ++i) {
        const TColor32Rec want(colors[i]), got(img.Argb(i));
        // The summed error over the three colours must stay within 24, and alpha must stay opaque.
        ASSERT_LE(std::abs(want.R - got.R) + std::abs(want.G - got.G) + std::abs(want.B - got.B), 24) << i;
        ASSERT_EQ(got.A, 255) << i;
    }
}

TEST(ChangeImageFormat, FailureReportsAndKeepsTheImage) {
    // The option keeps pointing at this variable after the test, so it must outlive the test, and
    // it is set back to 255 at the end.
    static int32_t mask;  // stays registered after the test
    // A mask of 300 makes the conversion to Index8 fail.
    mask = 300;
    ASSERT_TRUE(AddOption(ImagingColorReductionMask, &mask));
    Image img(2, 1, ifA8R8G8B8, ArgbBytes({0xFF112233, 0xFF102030}));
    const Bytes before = img.Pixels();
    try {
        ChangeImageFormat(img.data, ifIndex8);
        ADD_FAILURE() << "no error";
    } catch (const EImagingError& e) {
        const std::string msg = e.what();
        // The message must start with this prefix and carry the inner exception's text.
        EXPECT_EQ(msg.rfind("Error while converting image to format \"Index8\". Image @", 0), 0u) << msg;
        EXPECT_NE(msg.find(" Exception Message: "), std::string::npos) << msg;
    }
    // After the failure the image keeps its format, has no palette and keeps its pixels.
    EXPECT_EQ(img.data.Format, ifA8R8G8B8);
    EXPECT_EQ(img.data.Palette, nullptr);
    EXPECT_EQ(img.Pixels(), before);

    // Every channel of both colours is below 0x40, so 0xC0 clears all of them, alpha 0xFF becomes
    // 0xC0 in both, and the two colours match.
    mask = 0xC0;  // two bits a channel: both colours fall into one
    ASSERT_TRUE(ChangeImageFormat(img.data, ifIndex8));
    EXPECT_EQ(img.Pixels(), (Bytes{0, 0}));
    mask = 255;
}

// ---------------------------------------------------------------------------------------------
// Block formats.

TEST(ChangeImageFormat, BlockTargetsStretchTheSidesToMultiplesOfFour) {
    std::vector<TColor32> red(15, 0xFFFF0000);
    Image img(5, 3, ifA8R8G8B8, ArgbBytes(red));
    ASSERT_TRUE(ChangeImageFormat(img.data, ifDXT1));
    EXPECT_EQ(img.data.Format, ifDXT1);
    // 5 x 3 becomes 8 x 4, which is two 4 x 4 DXT1 blocks of 8 bytes each, 16 bytes in all.
    EXPECT_EQ(img.data.Width, 8);
    EXPECT_EQ(img.data.Height, 4);
    EXPECT_EQ(img.data.Size, 16);
    // Padding would have left transparent black in the new columns and rows.
    ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
    // All 32 pixels come back red, so the new columns and rows were filled from the image.
    EXPECT_EQ(img.Pixels(), ArgbBytes(std::vector<TColor32>(32, 0xFFFF0000)));
}

TEST(ChangeImageFormat, BlockSourcesAreDecodedThenConverted) {
    struct Case {
        TImageFormat block;
        TImageFormat to;
        uint8_t expected;  // every byte of the result
    };
    // Pure red survives RGB565; its grey is 76.
    const Case cases[] = {{ifDXT5, ifGray8, 76}, {ifDXT1, ifGray8, 76}, {ifBTC, ifGray8, 76}, {ifATI1N, ifGray8, 76}};
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.block));
        // Each case starts from a 4 x 4 pure red image, one block.
        Image img(4, 4, ifA8R8G8B8, ArgbBytes(std::vector<TColor32>(16, 0xFFFF0000)));
        ASSERT_TRUE(ChangeImageFormat(img.data, c.block));
        EXPECT_EQ(img.data.Format, c.block);
        ASSERT_TRUE(ChangeImageFormat(img.data, c.to));
        EXPECT_EQ(img.data.Format, c.to);
        EXPECT_EQ(img.Pixels(), Bytes(16, c.expected));
    }
}

TEST(ChangeImageFormat, BlockToBlockGoesThroughTheDecodedFormats) {
    Image img(4, 4, ifA8R8G8B8, ArgbBytes(std::vector<TColor32>(16, 0xFFFF0000)));
    // Converting DXT3 straight to BTC succeeds; the 4 x 4 BTC image is a single block of 4 bytes.
    ASSERT_TRUE(ChangeImageFormat(img.data, ifDXT3));
    ASSERT_TRUE(ChangeImageFormat(img.data, ifBTC));
    EXPECT_EQ(img.data.Format, ifBTC);
    EXPECT_EQ(img.data.Size, 4);
    ASSERT_TRUE(ChangeImageFormat(img.data, ifGray8));
    EXPECT_EQ(img.Pixels(), Bytes(16, 76));
}

// ---------------------------------------------------------------------------------------------
// Row flipping.

TEST(FlipImageRows, ReversesRowOrder) {
    Image one(2, 1, ifR8G8B8, {1, 2, 3, 4, 5, 6});
    // A single row is left as it is.
    ASSERT_TRUE(FlipImageRows(one.data));
    EXPECT_EQ(one.Pixels(), (Bytes{1, 2, 3, 4, 5, 6}));

    Image three(2, 3, ifGray8, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(FlipImageRows(three.data));
    // Three rows of two bytes come back in reverse order.
    EXPECT_EQ(three.Pixels(), (Bytes{5, 6, 3, 4, 1, 2}));

    Image four(1, 4, ifGray16, Le<uint16_t>({1, 2, 3, 4}));
    ASSERT_TRUE(FlipImageRows(four.data));
    EXPECT_EQ(four.Pixels(), Le<uint16_t>({4, 3, 2, 1}));

    TImageData empty{};
    // An empty record returns false.
    EXPECT_FALSE(FlipImageRows(empty));
}

TEST(FlipImageRows, BlockImagesAreFlippedAndEncodedAgain) {
    std::vector<TColor32> colors(16, 0xFFFF0000);
    std::fill(colors.begin() + 16 / 2, colors.end(), 0xFF0000FF);
    // 16 pixels, red in rows 0 to 3 and blue in rows 4 to 7. DXT1 widens the image to 4 x 8.
    Image img(2, 8, ifA8R8G8B8, ArgbBytes(colors));  // red above blue, 2 x 8 becomes 4 x 8
    ASSERT_TRUE(ChangeImageFormat(img.data, ifDXT1));
    ASSERT_TRUE(FlipImageRows(img.data));
    EXPECT_EQ(img.data.Format, ifDXT1);
    ASSERT_TRUE(ChangeImageFormat(img.data, ifA8R8G8B8));
    // After flipping, the first of the 32 decoded pixels is blue and the last is red.
    EXPECT_EQ(img.Argb(0), 0xFF0000FFu);
    EXPECT_EQ(img.Argb(31), 0xFFFF0000u);
}

}  // namespace
}  // namespace txdv::imaging
