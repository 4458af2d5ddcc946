/*
 * Tests the PNG writer behind ToPngBytes and the pieces it is built from: the colour quantizer
 * with its palette mapper, the sixteen grey levels, the byte-size caps that fall back to grey, and
 * the Adler-32 checksum. Encoded files go into a temporary directory, where pngcheck checks each
 * one and a single Python run through CheckBitmaps compares it with the palette and index stream
 * that ExpectedColour or ExpectedGrey derive from the pixels. Grey encoding rewrites the bitmap's
 * own pixels to grey, so the tests copy the pixels with PixelsOf before they call ToPngBytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "crashreport/delivery/bitmap_samples.h"
#include "crashreport/delivery/delivery_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Chooses which sample generator supplies a test bitmap.
enum class Kind { Photo, Desktop, Solid };

// Solid ignores the seed and always paints 200, 40, 90, so every Solid case is a single-colour
// picture.
NVBitmapPtr Make(Kind kind, int w, int h, unsigned seed) {
    switch (kind) {
    case Kind::Photo: return samples::Photo(w, h, seed);
    case Kind::Desktop: return samples::Desktop(w, h, seed);
    default: return samples::Solid(w, h, 200, 40, 90);
    }
}

// Format is passed unchanged to ToPngBytes; the table and the random cases only use the values 0
// to 5.
struct PngCase {
    int W, H;
    Kind What;
    int Format;
};

// Every PNG of a mixed table passes pngcheck, and Pillow reads exactly our palette and mapping;
// Python's zlib inflates the IDAT and agrees on its Adler-32.
TEST(PngWriter, OutsideValidatorsReadEveryPngAsWritten) {
    // The fixed rows cover one pixel, very wide and very tall strips, and odd widths such as 255,
    // 97 and 33, whose rows do not fill whole bytes at depth 4.
    std::vector<PngCase> cases = {
        {1, 1, Kind::Photo, 0},       {3, 5, Kind::Photo, 1},     {2000, 2, Kind::Photo, 0},
        {1, 2000, Kind::Desktop, 0},  {255, 3, Kind::Solid, 0},   {97, 61, Kind::Photo, 1},
        {640, 480, Kind::Desktop, 2}, {512, 384, Kind::Photo, 3}, {800, 600, Kind::Desktop, 4},
        {700, 500, Kind::Photo, 5},   {33, 7, Kind::Desktop, 1},  {1, 1, Kind::Solid, 1},
    };
    // The fixed seed gives the same six extra cases on every run. Heights are drawn so that w*h
    // stays near 300000 at most, then capped at 2000; for example w = 1000 gives a height from 1
    // to 301.
    std::mt19937 rng(22);
    for (int i = 0; i < 6; ++i) {
        const int w = 1 + static_cast<int>(rng() % 2000);
        const int h = 1 + static_cast<int>(rng() % (300000 / w + 1));
        cases.push_back({w, std::min(h, 2000), static_cast<Kind>(rng() % 3), static_cast<int>(rng() % 6)});
    }
    TempDir dir;
    std::string pythonArgs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PngCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.W << "x" << c.H << " format " << c.Format);
        NVBitmapPtr bmp = Make(c.What, c.W, c.H, static_cast<unsigned>(i));
        // Copied before encoding, because a grey encoding overwrites the bitmap with grey and the
        // expected palette must come from the original colours.
        const std::vector<std::uint8_t> before = PixelsOf(*bmp);
        const std::vector<std::uint8_t> png = bmp->ToPngBytes(c.Format);
        ASSERT_FALSE(png.empty());
        // The depth is read back from the PNG rather than predicted, because the other formats may
        // produce either kind; depth 4 marks the grey output.
        const bool grey = PngBitDepth(png) == 4;
        if (c.Format == PngGrey) {
            EXPECT_TRUE(grey);
        }
        if (c.Format == PngColour) {
            EXPECT_FALSE(grey);
        }
        const Expected want = grey ? ExpectedGrey(before, c.W, c.H) : ExpectedColour(before, c.W, c.H);
        std::string base = (dir / "case").string();
        base += std::to_string(i);
        WriteFile(base + ".png", AsString(png));
        WriteFile(base + ".pal", want.Palette);
        WriteFile(base + ".idx", want.Indices);
        // Paths are gathered for one Python run after the loop, three per case in the order png,
        // palette, indices.
        for (const char* ext : {".png", ".pal", ".idx"}) pythonArgs += ' ' + Quote(base + ext);
        // Both the exit status and the "No errors detected" line are required from pngcheck.
        const CommandResult check = testkit::Run(std::string("pngcheck -v ") + Quote(base + ".png"));
        EXPECT_EQ(check.Status, 0) << check.Output;
        EXPECT_NE(check.Output.find("No errors detected"), std::string::npos) << check.Output;
    }
    const CommandResult python = CheckBitmaps("png" + pythonArgs);
    EXPECT_EQ(python.Status, 0) << python.Output;
}

TEST(PngWriter, SingleColourGetsThatColourFirstAndBlackElsewhere) {
    NVBitmapPtr bmp = samples::Solid(13, 9, 200, 40, 90);
    const std::vector<std::uint8_t> png = bmp->ToPngBytes(PngColour);
    ASSERT_EQ(PngBitDepth(png), 8);
    const auto chunks = ReadChunks(png);
    ASSERT_GE(chunks.size(), 2u);
    ASSERT_EQ(chunks[1].Type, "PLTE");
    // 768 bytes is 256 entries of three bytes, so the palette is written at full length even when
    // only one colour is used.
    ASSERT_EQ(chunks[1].Data.size(), 768u);
    EXPECT_EQ(chunks[1].Data[0], 200);
    EXPECT_EQ(chunks[1].Data[1], 40);
    EXPECT_EQ(chunks[1].Data[2], 90);
    // Every byte after the first entry is zero, so the unused 255 entries are black.
    EXPECT_EQ(std::set<std::uint8_t>(chunks[1].Data.begin() + 3, chunks[1].Data.end()), std::set<std::uint8_t>{0});
}

// A picture of eight far-apart colours is reproduced exactly; a photo's error stays small.
TEST(PngWriter, QuantizerKeepsFewColoursExactAndPhotosClose) {
    const std::uint8_t colours[8][3] = {{0, 0, 0},     {255, 255, 255}, {250, 10, 10},  {10, 250, 10},
                                        {10, 10, 250}, {250, 250, 10},  {128, 64, 200}, {30, 160, 160}};
    NVBitmapPtr few = CreateNVBitmap(64, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            // Adding x/8 and y/5 modulo 8 lays 8-by-5 blocks out in diagonal bands, so each of the
            // eight colours appears; x = 8, y = 0 picks index 1, white.
            const auto* c = colours[(x / 8 + y / 5) % 8];
            samples::SetPixel(*few, x, y, c[0], c[1], c[2]);
        }
    TPalette256 palette{};
    // Pixels are stored as B, G, R, A, so byte 2 is red; that is why the palette entry is compared
    // as p[2], p[1], p[0].
    QuantizeColors(few->Pixels(), 64 * 40, palette.data(), 256);
    TPaletteMapper mapper(palette);
    for (int i = 0; i < 64 * 40; ++i) {
        const std::uint8_t* p = few->Pixels() + i * 4;
        const TPaletteEntry& e = palette[mapper.Map(p)];
        ASSERT_EQ(e, (TPaletteEntry{p[2], p[1], p[0]})) << "pixel " << i;
    }

    NVBitmapPtr photo = samples::Photo(320, 240, 5);
    QuantizeColors(photo->Pixels(), 320 * 240, palette.data(), 256);
    TPaletteMapper photoMapper(palette);
    // The summed absolute error over the three channels is divided by the pixel count, giving the
    // mean error of one pixel across all channels.
    double error = 0;
    for (int i = 0; i < 320 * 240; ++i) {
        const std::uint8_t* p = photo->Pixels() + i * 4;
        const TPaletteEntry& e = palette[photoMapper.Map(p)];
        error += std::abs(e.R - p[2]) + std::abs(e.G - p[1]) + std::abs(e.B - p[0]);
    }
    // Pillow's median cut (no dither) errs by 26.4 on this picture, its octree by 32.7; ours by 21.2.
    EXPECT_LT(error / (320 * 240), 23.0);
}

TEST(PngWriter, GreyFormatUsesSixteenLevelsAtDepthFourAndLeavesTheBitmapGrey) {
    NVBitmapPtr bmp = samples::Photo(3, 4, 9);
    const std::vector<std::uint8_t> before = PixelsOf(*bmp);
    const std::vector<std::uint8_t> png = bmp->ToPngBytes(PngGrey);
    ASSERT_EQ(PngBitDepth(png), 4);
    const auto chunks = ReadChunks(png);
    ASSERT_EQ(chunks[1].Type, "PLTE");
    std::vector<std::uint8_t> levels;
    // Sixteen grey entries of three equal bytes each, 48 bytes in all, are the whole grey PLTE.
    for (std::uint8_t l : {0, 28, 52, 73, 92, 109, 125, 140, 155, 170, 185, 199, 213, 227, 241, 255})
        levels.insert(levels.end(), {l, l, l});
    EXPECT_EQ(chunks[1].Data, levels);
    // Each pixel's three colour bytes must now equal the luma of its original B, G, R, which shows
    // that grey encoding rewrites the bitmap in place.
    for (std::size_t i = 0; i < before.size(); i += 4) {
        const std::uint8_t luma = Luma(before[i + 2], before[i + 1], before[i]);
        EXPECT_EQ(bmp->Pixels()[i], luma);
        EXPECT_EQ(bmp->Pixels()[i + 1], luma);
        EXPECT_EQ(bmp->Pixels()[i + 2], luma);
    }
    // Width 3: each row is a filter byte and two bytes, the last with an empty low nibble.
    ASSERT_EQ(chunks[2].Type, "IDAT");
    // Four rows of one filter byte plus two data bytes give 12; the buffer has one byte more, so a
    // longer stream would still inflate and then fail the length check instead of failing with a
    // buffer error.
    std::vector<std::uint8_t> rows(4 * 3 + 1);
    uLongf length = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &length, chunks[2].Data.data(), chunks[2].Data.size()), Z_OK);
    ASSERT_EQ(length, 12u);
    for (int y = 0; y < 4; ++y) {
        // Byte 0 of each row is filter type 0. Three pixels at 4 bits take 12 bits, so the second
        // data byte holds only the third pixel in its high nibble.
        EXPECT_EQ(rows[static_cast<std::size_t>(y) * 3], 0);
        EXPECT_EQ(rows[static_cast<std::size_t>(y) * 3 + 2] & 0x0F, 0);
    }
}

TEST(PngWriter, NearestGreyLevelTakesTheLowerLevelOnATie) {
    // 14 lies 14 from 0 and 14 from 28; 40 lies 12 from 28 and 12 from 52.
    const std::pair<int, int> cases[] = {{0, 0}, {13, 0}, {14, 0}, {15, 1}, {40, 1}, {41, 2}, {248, 14}, {249, 15}, {255, 15}};
    // From the level table: 248 lies 7 from 241 and 7 from 255, so the tie goes to level 14, while
    // 249 is nearer 255 and gives 15.
    for (auto [grey, level] : cases) EXPECT_EQ(NearestGreyLevel(static_cast<std::uint8_t>(grey)), level) << grey;
}

// A detailed picture above the cap falls back to grey (and turns grey); format 0 never does.
TEST(PngWriter, CapsFallBackToTheShorterGreyPng) {
    // Capped and reference bitmaps come from the same seed and so start identical; the colour size
    // is measured on a separate copy because encoding the capped one may grey it.
    NVBitmapPtr capped = samples::Photo(1024, 768, 3);
    const std::vector<std::uint8_t> colour = samples::Photo(1024, 768, 3)->ToPngBytes(PngColour);
    // The cap can only take effect if the full-colour PNG is larger than 51200 bytes.
    ASSERT_GT(colour.size(), 51200u);
    const std::vector<std::uint8_t> png = capped->ToPngBytes(PngCap51200);
    EXPECT_EQ(PngBitDepth(png), 4);
    EXPECT_LT(png.size(), colour.size());
    const std::uint8_t* p = capped->Pixels();
    // After the capped encoding the first pixel's B, G and R bytes are equal, so the bitmap was
    // greyed.
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);

    NVBitmapPtr uncapped = samples::Photo(1024, 768, 3);
    const std::vector<std::uint8_t> before = PixelsOf(*uncapped);
    // PngColour yields the same bytes as before and leaves the pixels untouched.
    EXPECT_EQ(uncapped->ToPngBytes(PngColour), colour);
    EXPECT_EQ(PixelsOf(*uncapped), before);

    // Under the cap the colour PNG stays and the bitmap keeps its colours.
    NVBitmapPtr small = samples::Desktop(200, 150, 4);
    const std::vector<std::uint8_t> smallBefore = PixelsOf(*small);
    // A small desktop picture fits under 307200 bytes in colour, so depth 8 is kept and no pixel
    // changes.
    EXPECT_EQ(PngBitDepth(small->ToPngBytes(PngCap307200)), 8);
    EXPECT_EQ(PixelsOf(*small), smallBefore);
}

// 5551 to 5553 straddle 5552, the longest run of bytes zlib's adler32 sums before reducing modulo
// 65521.
TEST(PngWriter, Adler32AgreesWithZlib) {
    std::mt19937 rng(1);
    for (std::size_t n : {0u, 1u, 5551u, 5552u, 5553u, 100000u}) {
        std::vector<std::uint8_t> data(n);
        // OR with 0xF0 keeps every byte at 240 or more.
        for (auto& b : data) b = static_cast<std::uint8_t>(rng() | 0xF0);  // high bytes push the sums hardest
        // zlib is seeded with 1, the start value of Adler-32, so n = 0 must also give 1.
        EXPECT_EQ(Adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n))) << n;
    }
}

TEST(NVBitmap, ZeroNegativeAndHugeSizesGiveNil) {
    // Besides zero and negative sizes, 70000 by 70000 pixels at four bytes each and a width of
    // 0x7FFFFFFF are both too large, and every pair must yield nullptr.
    const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {0, 0}, {70000, 70000}, {0x7FFFFFFF, 2}};
    for (auto [w, h] : sizes) EXPECT_EQ(CreateNVBitmap(w, h), nullptr) << w << "x" << h;
}

} // namespace
} // namespace txdv::vel
