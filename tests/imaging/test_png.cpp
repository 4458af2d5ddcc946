// PNG reading and writing: filters, chunk handling, every colour type and depth against what
// ImageMagick decodes, the writer's byte rules, round trips and damaged files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/formats.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_format.h"
#include "imaging/imaging.h"
#include "imaging/imaging_options.h"
#include "png_dds_test_util.h"
#include "png_test_chunks.h"

namespace txdv::imaging {
namespace {

using namespace txdv::imaging::testing;

// Each test gets its own temporary directory and a new PNG format object; Png() downcasts it to
// reach PNG-only fields such as PreFilter.
class PngTest : public ::testing::Test {
protected:
    TTempDir Dir{"png"};
    std::unique_ptr<TImageFileFormat> Format = MakePngFormat();
    TPNGFileFormat& Png() { return static_cast<TPNGFileFormat&>(*Format); }

    // Loads through the framework, as the editor does.
    TImages Load(const Bytes& file) {
        const fs::path p = Dir.Path / "in.png";
        WriteFileBytes(p, file);
        TImages images;
        // The false asks for every image, not only the first; see the test of first-image-only
        // loads below.
        EXPECT_TRUE(Format->LoadFromFileName(p, images.List, false));
        return images;
    }
    // Returns the error text of a failed load, or "loaded" when nothing was thrown, so a file that
    // loads fails every message search.
    std::string LoadError(const Bytes& file) {
        const fs::path p = Dir.Path / "bad.png";
        WriteFileBytes(p, file);
        TImages images;
        try {
            Format->LoadFromFileName(p, images.List, false);
        } catch (const EImagingError& e) {
            // A failed load may leave images behind only if they are not all valid.
            EXPECT_TRUE(images.List.empty() || !AreAllImagesValid(images.List));
            return e.what();
        }
        return "loaded";
    }
    Bytes Save(const TImageData& img) {
        const fs::path p = Dir.Path / "out.png";
        EXPECT_TRUE(Format->SaveToFileName(p, TDynImageDataArray{img}, true));
        return ReadFileBytes(p);
    }
};

// ---------------------------------------------------------------------------------------------
// Filters

TEST(PngFilters, UnfilterUndoesEveryFilterForEveryUnit) {
    std::mt19937 rng(3);
    // The units are the byte sizes of one PNG pixel, from 8-bit grey (1) to 16-bit RGBA (8).
    for (std::size_t unit : {1u, 2u, 3u, 4u, 6u, 8u}) {
        for (int filter = 0; filter <= 4; ++filter) {
            const std::size_t n = unit * 9;
            Bytes prev(n), row(n), filtered(n);
            for (auto& v : prev) v = std::uint8_t(rng());
            for (auto& v : row) v = std::uint8_t(rng());
            // Filtering and then unfiltering in place against the same row above must give back
            // the original row for every filter from 0 to 4.
            FilterRow(filter, row.data(), prev.data(), filtered.data(), n, unit);
            ASSERT_TRUE(UnfilterRow(filter, filtered.data(), prev.data(), n, unit));
            EXPECT_EQ(filtered, row) << "unit " << unit << " filter " << filter;
        }
    }
    Bytes row(4, 9), prev(4, 0);
    // Filter type 5 does not exist, so the call reports failure and leaves the row as it was.
    EXPECT_FALSE(UnfilterRow(5, row.data(), prev.data(), 4, 1));
    EXPECT_EQ(row, Bytes(4, 9));
}

TEST(PngFilters, PaethPicksNearestWithTiesToLeftThenAbove) {
    // Row of two bytes, unit 1: byte 0 unfilters to a (its predictor is the byte above), byte 1 is
    // a zero difference, so it unfilters to the predictor of (a, b, c).
    struct TCase {
        int A, B, C, Predictor;
    } cases[] = {{10, 10, 10, 10}, {13, 4, 10, 4}, {4, 13, 10, 4}, {0, 10, 5, 5}, {0, 10, 3, 10}, {200, 3, 250, 3}};
    // The Paeth predictor is p = a + b - c, and whichever of a, b, c is nearest p wins. For (13,
    // 4, 10), p = 7 and the distances are 6, 3, 3, so b (above) beats c. For (4, 13, 10) they are
    // 3, 6, 3, and a wins. For (200, 3, 250), p = -47, and b is nearest at 50.
    for (const TCase& c : cases) {
        Bytes row = {std::uint8_t(c.A - c.C), 0};
        const Bytes prev = {std::uint8_t(c.C), std::uint8_t(c.B)};
        ASSERT_TRUE(UnfilterRow(4, row.data(), prev.data(), 2, 1));
        EXPECT_EQ(row[1], c.Predictor) << c.A << " " << c.B << " " << c.C;
    }
}

// ---------------------------------------------------------------------------------------------
// Chunks and damaged files

TEST_F(PngTest, RefusesDamagedFilesWithClearErrors) {
    const Bytes rgbRow = {0, 1, 2, 3, 4, 5, 6};  // filter byte + 2 RGB pixels
    // The zlib framing around the deflate data: header and checksum.
    Bytes wrongSum = Compress(rgbRow), badHeader = wrongSum, wideWindow = wrongSum, dictionary = wrongSum;
    // Flipping a bit of the last byte breaks the Adler-32 check at the end of the zlib stream.
    wrongSum.back() ^= 1;
    // Flipping a bit of the second header byte means the two-byte header is no longer a multiple
    // of 31.
    badHeader[1] ^= 1;
    // 0x88 asks for a window of 2 to the 16 bytes; 0x881C is 31 x 1124, so only the window check
    // can reject it.
    wideWindow[0] = 0x88;
    wideWindow[1] = 0x1C;  // window of 64 KiB, header sum still right
    // 0x78BB is 31 x 997 and has the preset-dictionary bit 0x20 set.
    dictionary[1] = 0xBB;  // preset dictionary flag, header sum still right
    // Each case names the damage and the reason the load must report. For example, a 2 x 2 RGB
    // image inflates to 2 x (1 + 2 x 3) = 14 bytes, so a single 7-byte row ends after 7 of 14.
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Message;
    } cases[] = {
        {"IDAT before IHDR", BuildPng({Idat(rgbRow), Ihdr(2, 1, 8, 2), {"IEND", {}}}), "before the image header"},
        {"PLTE before IHDR", BuildPng({{"PLTE", {1, 2, 3}}, Ihdr(2, 1, 8, 2), Idat(rgbRow)}), "before the image header"},
        {"chunk longer than the file", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", Compress(rgbRow), 5000}}),
         "Error when reading IDAT chunk data. File may be corrupted."},
        {"short IHDR", BuildPng({{"IHDR", Bytes(12, 0)}, Idat(rgbRow)}), "IHDR chunk is too short"},
        {"inflated stream too short", BuildPng({Ihdr(2, 2, 8, 2), Idat(rgbRow), {"IEND", {}}}), "ends after 7 of 14"},
        {"no image data", BuildPng({Ihdr(2, 1, 8, 2), {"IEND", {}}}), "ends after 0 of 7"},
        {"far too little data", BuildPng({Ihdr(5000, 5000, 8, 2), Idat(rgbRow)}), "too short for the image"},
        {"damaged deflate data", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0}}}),
         "damaged"},
        {"wrong checksum", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", wrongSum}}), "damaged (incorrect data check)"},
        {"bad zlib header", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", badHeader}}), "damaged (incorrect header check)"},
        {"window past 32 KiB", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", wideWindow}}), "damaged (invalid window size)"},
        {"preset dictionary", BuildPng({Ihdr(2, 1, 8, 2), {"IDAT", dictionary}}), "damaged (preset dictionary)"},
        {"zero width", BuildPng({Ihdr(0, 1, 8, 2), Idat(rgbRow)}), "zero width or height"},
        {"zero height", BuildPng({Ihdr(2, 0, 8, 2), Idat(rgbRow)}), "zero width or height"},
        {"huge size, tiny data", BuildPng({Ihdr(60000, 60000, 8, 6), Idat(rgbRow)}), "Error while loading"},
        {"RGB depth 4", BuildPng({Ihdr(2, 1, 4, 2), Idat(rgbRow)}), "colour type 2 with bit depth 4"},
        {"palette depth 16", BuildPng({Ihdr(2, 1, 16, 3), Idat(rgbRow)}), "colour type 3 with bit depth 16"},
        {"grey depth 3", BuildPng({Ihdr(2, 1, 3, 0), Idat(rgbRow)}), "colour type 0 with bit depth 3"},
        {"grey+alpha depth 4", BuildPng({Ihdr(2, 1, 4, 4), Idat(rgbRow)}), "colour type 4 with bit depth 4"},
        {"RGBA depth 1", BuildPng({Ihdr(2, 1, 1, 6), Idat(rgbRow)}), "colour type 6 with bit depth 1"},
        {"colour type 5", BuildPng({Ihdr(2, 1, 8, 5), Idat(rgbRow)}), "colour type 5 with bit depth 8"},
    };
    for (const TCase& c : cases) {
        const std::string msg = LoadError(c.File);
        // Every message carries the framework's prefix, followed by the reason the PNG reader
        // gave.
        EXPECT_NE(msg.find("Error while loading images from file"), std::string::npos) << c.Name << ": " << msg;
        EXPECT_NE(msg.find(c.Message), std::string::npos) << c.Name << ": " << msg;
    }
}

TEST_F(PngTest, SkipsUnknownChunksAndIgnoresCrcAndTrailingData) {
    // Filter 1 (Sub) adds the pixel to its left: the second pixel's 1, 1, 1 on top of 10, 20, 30
    // gives 11, 21, 31.
    const Bytes rows = {1, 10, 20, 30, 1, 1, 1};  // Sub
    Bytes file = BuildPng({Ihdr(2, 1, 8, 2), {"ZZZZ", {1, 2, 3}}, {"tEXt", {'a', 0, 'b'}}, Idat(rows), {"IEND", {}}});
    // The last byte belongs to IEND's CRC. A wrong CRC, an unknown chunk and bytes after IEND must
    // not stop the load.
    file[file.size() - 1] ^= 0xFF;  // IEND's CRC
    file.insert(file.end(), {'j', 'u', 'n', 'k'});
    TImages images = Load(file);
    ASSERT_EQ(images.List.size(), 1u);
    EXPECT_EQ(images.List[0].Format, ifR8G8B8);
    // PixelsOf gives 16-bit samples, so 8-bit values appear multiplied by 257, and a format
    // without alpha shows alpha 65535.
    EXPECT_EQ(PixelsOf(images.List[0]),
              (std::vector<Rgba16>{{10 * 257, 20 * 257, 30 * 257, 65535}, {11 * 257, 21 * 257, 31 * 257, 65535}}));

    TNGFileLoader loader;
    // A GIF signature and a three-byte start of the PNG signature are both refused without
    // throwing.
    EXPECT_FALSE(loader.LoadFile(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
    EXPECT_FALSE(loader.LoadFile(Bytes{0x89, 'P', 'N'}));
}

TEST_F(PngTest, UnknownFilterTypeLeavesItsRowEmpty) {
    // Row 2 is Up-filtered against row 1, which stays all zero after its unknown filter, so row 2
    // unfilters to its stored 1, 1.
    const Bytes rows = {0, 9, 9, 7, 1, 2, 0, 1, 1};  // 2 x 3 grey: row 1 has filter 7, row 2 is Up
    TImages images = Load(BuildPng({Ihdr(2, 3, 8, 0), Idat(rows)}));
    ASSERT_EQ(images.List.size(), 1u);
    const auto* p = static_cast<const std::uint8_t*>(images.List[0].Bits);
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{9, 9, 0, 0, 1, 1}));
}

TEST_F(PngTest, ContentDecidesNotTheName) {
    const fs::path png = Dir.Path / "picture.tga";
    WriteFileBytes(png, BuildPng({Ihdr(1, 1, 8, 0), Idat({0, 5})}));
    TImages images;
    EXPECT_TRUE(Format->LoadFromFileName(png, images.List, true));
    const fs::path shortFile = Dir.Path / "short.png";
    // Seven of the eight signature bytes are not a PNG, so this load throws.
    WriteFileBytes(shortFile, Bytes(PngSignature.begin(), PngSignature.begin() + 7));
    EXPECT_THROW(Format->LoadFromFileName(shortFile, images.List, true), EImagingError);
}

// ---------------------------------------------------------------------------------------------
// Colour types, depths, palette and transparency

TEST_F(PngTest, LowDepthGreyIsScaledAndPaletteIndexesAreKept) {
    // Samples below 8 bits are unpacked from the high bits down and scaled by 255 / (2^depth - 1),
    // that is x 255, x 85 or x 17, while palette indexes are kept as they are. For 0x51 at depth 4
    // this gives 5 x 17 = 85 and 1 x 17 = 17.
    struct TCase {
        int Depth, ColorType;
        Bytes Rows;
        TImageFormat Format;
        Bytes Pixels;
    } cases[] = {
        {1, 0, {0, 0b10110000}, ifGray8, {255, 0, 255, 255}},
        {2, 0, {0, 0b00011011}, ifGray8, {0, 85, 170, 255}},
        {4, 0, {0, 0x0F, 0x51}, ifGray8, {0, 255, 85, 17}},
        {2, 3, {0, 0b11100100}, ifIndex8, {3, 2, 1, 0}},
        {4, 3, {0, 0x0F, 0x51}, ifIndex8, {0, 15, 5, 1}},
    };
    for (const TCase& c : cases) {
        TImages images = Load(BuildPng({Ihdr(4, 1, c.Depth, c.ColorType), {"PLTE", Bytes(48, 7)}, Idat(c.Rows)}));
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, c.Format);
        const auto* p = static_cast<const std::uint8_t*>(images.List[0].Bits);
        EXPECT_EQ(Bytes(p, p + 4), c.Pixels) << "depth " << c.Depth << " type " << c.ColorType;
    }
}

TEST_F(PngTest, ShortPaletteLeavesTheRestOpaqueWhiteAndTrnsGivesAlphas) {
    Bytes plte;
    for (int i = 0; i < 16; ++i) plte.insert(plte.end(), {std::uint8_t(i), std::uint8_t(i * 2), std::uint8_t(i * 3)});
    // Sixteen palette entries (i, 2i, 3i), plus two tRNS alphas, 0 and 100, for entries 0 and 1.
    TImages images = Load(BuildPng({Ihdr(2, 1, 4, 3), {"PLTE", plte}, {"tRNS", {0, 100}}, Idat({0, 0x1F})}));
    ASSERT_EQ(images.List.size(), 1u);
    const TColor32Rec* pal = images.List[0].Palette;
    EXPECT_EQ(pal[0], TColor32Rec(0, 0, 0, 0));
    // Entry 1 is red 1, green 2, blue 3 with alpha 100, given blue first.
    EXPECT_EQ(pal[1], TColor32Rec(3, 2, 1, 100));
    EXPECT_EQ(pal[15], TColor32Rec(45, 30, 15, 255));
    // Entries past the 16 that the PLTE chunk held are opaque white.
    for (int i = 16; i < 256; ++i) EXPECT_EQ(pal[i], TColor32Rec(255, 255, 255, 255)) << i;
}

TEST_F(PngTest, ColourKeyMakesExactlyTheKeyPixelsTransparent) {
    const Bytes rows = {0, 1, 2, 3, 9, 9, 9, 1, 2, 3};  // key (1, 2, 3) at pixels 0 and 2
    // The key is three 16-bit samples: red 1, green 2, blue 3.
    const TChunk key{"tRNS", {0, 1, 0, 2, 0, 3}};
    {
        TImages images = Load(BuildPng({Ihdr(3, 1, 8, 2), key, Idat(rows)}));
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, ifA8R8G8B8);
        EXPECT_EQ(PixelsOf(images.List[0]), (std::vector<Rgba16>{{257, 514, 771, 0},
                                                                 {9 * 257, 9 * 257, 9 * 257, 65535},
                                                                 {257, 514, 771, 0}}));
    }
    {
        TImages images = Load(BuildPng({Ihdr(3, 1, 8, 2), key, {"bKGD", {0, 200, 0, 100, 0, 50}}, Idat(rows)}));
        ASSERT_EQ(images.List.size(), 1u);
        // With bKGD, a keyed pixel takes the background colour (200, 100, 50) while staying
        // transparent; other pixels keep their own colour.
        EXPECT_EQ(PixelOf(images.List[0], 0, 0), (Rgba16{200 * 257, 100 * 257, 50 * 257, 0}));
        EXPECT_EQ(PixelOf(images.List[0], 1, 0), (Rgba16{9 * 257, 9 * 257, 9 * 257, 65535}));
    }
    {
        // 16-bit grey with key 0x1234.
        TImages images = Load(BuildPng({Ihdr(2, 1, 16, 0), {"tRNS", {0x12, 0x34}}, Idat({0, 0x12, 0x34, 0x12, 0x35})}));
        // The key match is exact: 0x1235, one step away from the key, stays opaque.
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, ifA16Gray16);
        EXPECT_EQ(PixelsOf(images.List[0]), (std::vector<Rgba16>{{0x1234, 0x1234, 0x1234, 0}, {0x1235, 0x1235, 0x1235, 65535}}));
    }
    {
        // 1-bit grey: the key 1 is scaled like the samples.
        TImages images = Load(BuildPng({Ihdr(2, 1, 1, 0), {"tRNS", {0, 1}}, Idat({0, 0b01000000})}));
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, ifA8Gray8);
        const auto* p = static_cast<const std::uint8_t*>(images.List[0].Bits);
        // The key 1 is scaled like the 1-bit samples, to 255, so grey bytes 0 and 255 become (0,
        // alpha 255) and (255, alpha 0).
        EXPECT_EQ(Bytes(p, p + 4), (Bytes{0, 255, 255, 0}));
    }
    {
        // RGBA ignores a tRNS chunk.
        TImages images = Load(BuildPng({Ihdr(1, 1, 8, 6), {"tRNS", {0, 1, 0, 2, 0, 3}}, Idat({0, 1, 2, 3, 40})}));
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, ifA8R8G8B8);
        EXPECT_EQ(PixelOf(images.List[0], 0, 0), (Rgba16{257, 514, 771, 40 * 257}));
    }
}

TEST_F(PngTest, IntrapixelDifferencingIsUndoneAfterUnfiltering) {
    // Pixels (10, 20, 30) over (15, 25, 35), stored as red - green, green, blue - green; the second
    // row is Up-filtered against the stored (differenced) first row.
    TChunk ihdr = Ihdr(1, 2, 8, 2);
    // Byte 11 of the IHDR data is the filter method, and 64 selects intrapixel differencing.
    ihdr.Data[11] = 64;
    // Row 1 is stored as 10 - 20 = 246 (mod 256), 20, 30 - 20 = 10. Row 2 adds 0, 5, 0 to that,
    // giving 246, 25, 10. Undoing the differences gives 246 + 25 = 271, that is 15, then 25, then
    // 10 + 25 = 35.
    const Bytes rows = {0, 246, 20, 10, 2, 0, 5, 0};
    TImages images = Load(BuildPng({ihdr, Idat(rows)}));
    ASSERT_EQ(images.List.size(), 1u);
    EXPECT_EQ(PixelsOf(images.List[0]),
              (std::vector<Rgba16>{{10 * 257, 20 * 257, 30 * 257, 65535}, {15 * 257, 25 * 257, 35 * 257, 65535}}));
}

// Every colour type and depth, interlaced or not, written by Pillow or ImageMagick.
TEST_F(PngTest, ReadsFilesOfOtherProgramsAsImageMagickDecodesThem) {
    const std::map<std::string, TImageFormat> files = {
        {"gray1", ifGray8},          {"gray2", ifGray8},         {"gray4", ifGray8},
        {"gray8", ifGray8},          {"gray16", ifGray16},       {"graya8", ifA8Gray8},
        {"graya16", ifA16Gray16},    {"rgb8", ifR8G8B8},         {"rgb16", ifR16G16B16},
        {"rgba8", ifA8R8G8B8},       {"rgba16", ifA16R16G16B16}, {"pal1", ifIndex8},
        {"pal2", ifIndex8},          {"pal4", ifIndex8},         {"pal8", ifIndex8},
        {"pal8_trns", ifIndex8},     {"rgb8_key", ifA8R8G8B8},   {"gray8_key", ifA8Gray8},
        {"rgba8_adam7", ifA8R8G8B8}, {"gray2_adam7", ifGray8},   {"rgb16_adam7", ifR16G16B16},
        {"pal8_adam7", ifIndex8},
    };
    // Fixture files of 13 x 11 pixels, each beside a .rgba16 file holding the pixels an external
    // decoder produced.
    const fs::path& dir = ExternalFixtures();
    for (const auto& [name, format] : files) {
        const fs::path file = dir / (name + ".png");
        TImages images;
        ASSERT_TRUE(Format->LoadFromFileName(file, images.List, false)) << name;
        ASSERT_EQ(images.List.size(), 1u) << name;
        EXPECT_EQ(images.List[0].Format, format) << name;
        EXPECT_EQ(images.List[0].Width, 13);
        EXPECT_EQ(images.List[0].Height, 11);
        const std::vector<Rgba16> expected = ReadRgba16(file.string() + ".rgba16");
        ASSERT_EQ(expected.size(), 13u * 11u) << name;
        EXPECT_EQ(PixelsOf(images.List[0]), expected) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

const TImageFormat kWritable[] = {ifIndex8,    ifGray8,        ifA8Gray8,   ifGray16,      ifA16Gray16, ifR8G8B8,
                                  ifA8R8G8B8,  ifR16G16B16,    ifA16R16G16B16, ifB16G16R16, ifA16B16G16R16};

TEST_F(PngTest, RoundTripsEveryWritableFormatWithEveryFilterChoice) {
    for (TImageFormat f : kWritable) {
        for (int preFilter = 0; preFilter <= 6; ++preFilter) {
            // The seed differs for each format and filter choice, so each round trip sees
            // different pixel data.
            TOwnedImage src(13, 7, f, static_cast<unsigned>(f * 10 + preFilter));
            // Pre-filters 0 to 4 force that filter, 5 picks one by format and 6 picks one per row.
            Png().PreFilter = preFilter;
            TImages back = Load(Save(src.Image));
            ASSERT_EQ(back.List.size(), 1u);
            const TImageData& img = back.List[0];
            // B16G16R16 and A16B16G16R16 come back in the red-last twins PNG decodes to.
            const TImageFormat expected = f == ifB16G16R16 ? ifR16G16B16 : f == ifA16B16G16R16 ? ifA16R16G16B16 : f;
            EXPECT_EQ(img.Format, expected) << FormatNameOf(f);
            EXPECT_EQ(PixelsOf(img), PixelsOf(src.Image)) << FormatNameOf(f) << " filter " << preFilter;
        }
    }
}

// Large frames are inflated in batches, beside a thread that decodes them: every filter, pixel
// size and the colour-keyed path come out as small frames do, and a stream that breaks off part
// of the way or whose checksum is wrong still fails with its error.
TEST_F(PngTest, LargeImagesDecodeInBatchesAsSmallOnesDo) {
    // Sizes large enough to be inflated in batches, including a 3 x 120000 image whose rows are
    // short and many.
    struct TCase {
        TImageFormat Format;
        int Width, Height;
    } cases[] = {{ifA8R8G8B8, 700, 500}, {ifR16G16B16, 400, 500}, {ifGray8, 1500, 900}, {ifR8G8B8, 3, 120000}};
    for (const TCase& c : cases) {
        TOwnedImage src(c.Width, c.Height, c.Format, static_cast<unsigned>(c.Width));
        Png().PreFilter = 6;  // every filter, row by row
        const Bytes file = Save(src.Image);
        TImages back = Load(file);
        ASSERT_EQ(back.List.size(), 1u);
        EXPECT_EQ(PixelsOf(back.List[0]), PixelsOf(src.Image)) << FormatNameOf(c.Format);

        // The loader gives the written file's compressed image data, which the cases below cut
        // short or damage.
        TNGFileLoader loader;
        ASSERT_TRUE(loader.LoadFile(file));
        const Bytes data = loader.Frames[0]->ImageData;
        const TChunk header = Ihdr(static_cast<std::uint32_t>(c.Width), static_cast<std::uint32_t>(c.Height),
                                   c.Format == ifR16G16B16 ? 16 : 8,
                                   c.Format == ifGray8 ? 0 : c.Format == ifA8R8G8B8 ? 6 : 2);
        // Two thirds of the compressed bytes, so the stream ends partway through the image.
        const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() * 2 / 3));
        Bytes wrongSum = data;
        // The last byte is part of the Adler-32 checksum.
        wrongSum.back() ^= 1;
        const std::string cutMsg = LoadError(BuildPng({header, {"IDAT", cut}}));
        EXPECT_NE(cutMsg.find("PNG image data ends after"), std::string::npos) << FormatNameOf(c.Format) << ": " << cutMsg;
        const std::string sumMsg = LoadError(BuildPng({header, {"IDAT", wrongSum}}));
        EXPECT_NE(sumMsg.find("incorrect data check"), std::string::npos) << FormatNameOf(c.Format) << ": " << sumMsg;
    }
    // An RGB image with a colour key decodes into a buffer of its own first.
    TOwnedImage rgb(800, 600, ifR8G8B8, 3);
    const auto* first = static_cast<const std::uint8_t*>(rgb.Image.Bits);
    Png().PreFilter = 4;
    TNGFileLoader loader;
    ASSERT_TRUE(loader.LoadFile(Save(rgb.Image)));
    // R8G8B8 bytes are blue, green, red, so first[2], first[1] and first[0] make the key the first
    // pixel's own red, green and blue.
    const TImages keyed = Load(BuildPng({Ihdr(800, 600, 8, 2), {"tRNS", {0, first[2], 0, first[1], 0, first[0]}},
                                         {"IDAT", loader.Frames[0]->ImageData}}));
    ASSERT_EQ(keyed.List.size(), 1u);
    EXPECT_EQ(keyed.List[0].Format, ifA8R8G8B8);
    // The first pixel matches the key, so its alpha is 0; the far corner keeps its colour and is
    // opaque.
    EXPECT_EQ(PixelOf(keyed.List[0], 0, 0)[3], 0);
    EXPECT_EQ(PixelOf(keyed.List[0], 799, 599), (Rgba16{PixelOf(rgb.Image, 799, 599)[0], PixelOf(rgb.Image, 799, 599)[1],
                                                         PixelOf(rgb.Image, 799, 599)[2], 65535}));
}

TEST_F(PngTest, OtherProgramsReadWhatWeWrite) {
    for (TImageFormat f : kWritable) {
        TOwnedImage src(13, 7, f, static_cast<unsigned>(f));
        Png().PreFilter = 6;
        const fs::path file = Dir.Path / ("ours_" + FormatNameOf(f) + ".png");
        ASSERT_TRUE(Format->SaveToFileName(file, TDynImageDataArray{src.Image}, true));
        // An external PNG checker must accept the file; its output is silenced and only the exit
        // code counts.
        EXPECT_EQ(RunQuiet("pngcheck -q '" + file.string() + "'"), 0) << FormatNameOf(f);
        // An external decoder must read the same pixels as the source image.
        EXPECT_EQ(MagickDecode(file), PixelsOf(src.Image)) << FormatNameOf(f);
    }
}

// The frame of a file we wrote: header, chunk types in order and the filter byte of each row.
struct TWritten {
    // Header of the first frame as the loader read it.
    TImageHeader Header;
    std::vector<std::string> Chunks;
    // Filter type byte of each row, in row order.
    Bytes FilterBytes;
    // The whole inflated image data, filter bytes included.
    Bytes Rows;
    bool HasTrns = false;
    std::size_t PlteSize = 0, TrnsSize = 0;
};

TWritten Inspect(const Bytes& file) {
    TWritten w;
    // Walks the chunks after the 8-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, hence the step of 12 + length.
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t len = std::uint32_t(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(pos + 4), file.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        w.Chunks.push_back(type);
        if (type == "PLTE") w.PlteSize = len;
        if (type == "tRNS") w.TrnsSize = len;
        pos += 12 + len;
    }
    TNGFileLoader loader;
    EXPECT_TRUE(loader.LoadFile(file));
    if (loader.Frames.empty()) return w;
    const TFrameInfo& f = *loader.Frames[0];
    w.Header = f.IHDR;
    const TPngLayout l = PngFrameLayout(f.IHDR, f.Width, f.Height);
    w.Rows = InflateImageData(f.ImageData, l.InflatedSize);
    // Each row is RowBytes plus its leading filter byte, so row y's filter byte sits at y x
    // (RowBytes + 1).
    for (std::uint32_t y = 0; y < f.Height; ++y) w.FilterBytes.push_back(w.Rows[y * (l.RowBytes + 1)]);
    return w;
}

TEST_F(PngTest, WriterHeaderAndFilterChoiceFollowTheFormat) {
    struct TCase {
        TImageFormat Format;
        int PreFilter;
        int Depth, ColorType, Filter;  // Filter -1: adaptive, checked below
    } cases[] = {
        {ifR8G8B8, 5, 8, 2, 4},        {ifA8R8G8B8, 5, 8, 6, 4},     {ifGray8, 5, 8, 0, 0},
        {ifA8Gray8, 5, 8, 4, 0},       {ifIndex8, 5, 8, 3, 0},       {ifIndex8, 6, 8, 3, 0},
        {ifGray16, 5, 16, 0, 0},       {ifA16Gray16, 2, 16, 4, 2},   {ifR16G16B16, 5, 16, 2, 4},
        {ifA16B16G16R16, 1, 16, 6, 1}, {ifR8G8B8, 3, 8, 2, 3},       {ifB16G16R16, 0, 16, 2, 0},
        {ifA16R16G16B16, 9, 16, 6, 4},
    };
    // Pre-filter 5 gives Paeth (4) for colour formats and None (0) for grey, grey with alpha and
    // indexed formats, and indexed images also get 0 from 6. Pre-filters 0 to 4 force that filter,
    // and 9, outside the range, acts as 5.
    for (const TCase& c : cases) {
        TOwnedImage src(5, 4, c.Format, 1);
        Png().PreFilter = c.PreFilter;
        const TWritten w = Inspect(Save(src.Image));
        EXPECT_EQ(w.Header.BitDepth, c.Depth) << FormatNameOf(c.Format);
        EXPECT_EQ(w.Header.ColorType, c.ColorType) << FormatNameOf(c.Format);
        EXPECT_EQ(w.Header.InterlaceMethod, 0);
        // With a fixed choice, every one of the four rows carries the same filter byte.
        EXPECT_EQ(w.FilterBytes, Bytes(4, std::uint8_t(c.Filter))) << FormatNameOf(c.Format) << " " << c.PreFilter;
    }
}

TEST_F(PngTest, AdaptiveFilterTakesTheCheapestRowLowestFilterOnTies) {
    // A flat row: Sub and Paeth both cost one pixel, Sub (1) wins the tie; the next rows equal the
    // one above, so Up costs nothing.
    TImageData img;
    CreateImage(6, 3, ifR8G8B8, img);
    std::memset(img.Bits, 200, static_cast<std::size_t>(img.Size));
    Png().PreFilter = 6;
    const TWritten w = Inspect(Save(img));
    ReleaseImage(img);
    EXPECT_EQ(w.FilterBytes, (Bytes{1, 2, 2}));
}

TEST_F(PngTest, WriterSampleOrderAndChunks) {
    // One pixel given by its bytes in memory: red-last formats are exchanged, red-first ones not,
    // and 16-bit samples go big-endian.
    struct TCase {
        // Each case writes one pixel with pre-filter 0, so the row is a 0 filter byte followed by
        // the samples.
        TImageFormat Format;
        Bytes Memory, Row;
    } cases[] = {
        {ifR16G16B16, {1, 0, 2, 0, 3, 0}, {0, 0, 3, 0, 2, 0, 1}},
        {ifB16G16R16, {1, 0, 2, 0, 3, 0}, {0, 0, 1, 0, 2, 0, 3}},
        {ifA16R16G16B16, {1, 0, 2, 0, 3, 0, 4, 0}, {0, 0, 3, 0, 2, 0, 1, 0, 4}},
        {ifA16B16G16R16, {1, 0, 2, 0, 3, 0, 4, 0}, {0, 0, 1, 0, 2, 0, 3, 0, 4}},
        {ifR8G8B8, {1, 2, 3}, {0, 3, 2, 1}},
        {ifA8R8G8B8, {1, 2, 3, 4}, {0, 3, 2, 1, 4}},
        {ifA16Gray16, {1, 0, 2, 0}, {0, 0, 1, 0, 2}},
        {ifA8Gray8, {1, 2}, {0, 1, 2}},
    };
    for (const TCase& c : cases) {
        TImageData img;
        CreateImage(1, 1, c.Format, img);
        std::memcpy(img.Bits, c.Memory.data(), c.Memory.size());
        Png().PreFilter = 0;
        const TWritten w = Inspect(Save(img));
        ReleaseImage(img);
        // 16-bit samples go high byte first, so the memory word 3 (bytes 3, 0) is written as 0, 3.
        EXPECT_EQ(w.Rows, c.Row) << FormatNameOf(c.Format);
        // Non-indexed images get no chunks besides IHDR, IDAT and IEND.
        EXPECT_EQ(w.Chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
    // Index8: the whole palette, and tRNS only when some entry is not opaque.
    TImageData img;
    CreateImage(2, 2, ifIndex8, img);
    for (int i = 0; i < 256; ++i) img.Palette[i] = TColor32Rec(std::uint8_t(i), 0, 0, 255);
    TWritten w = Inspect(Save(img));
    EXPECT_EQ(w.Chunks, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    // All 256 entries of 3 bytes each, 768 bytes.
    EXPECT_EQ(w.PlteSize, 768u);
    img.Palette[200].A = 0;
    w = Inspect(Save(img));
    ReleaseImage(img);
    EXPECT_EQ(w.Chunks, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // A single non-opaque entry makes the writer emit alphas for all 256 entries.
    EXPECT_EQ(w.TrnsSize, 256u);
}

TEST_F(PngTest, OptionsAreRegisteredAndBroughtIntoRange) {
    // The defaults the PNG format registers are pre-filter 5, compression level 5 and -1 for
    // animated loading.
    EXPECT_EQ(ReadOption(ImagingPNGPreFilter), 5);
    EXPECT_EQ(ReadOption(ImagingPNGCompressLevel), 5);
    EXPECT_EQ(ReadOption(ImagingPNGLoadAnimated), -1);
    Png().CompressLevel = 3;
    // The option reads the format's field live, since registered variables are read by address.
    EXPECT_EQ(ReadOption(ImagingPNGCompressLevel), 3);

    struct TCase {
        int PreFilter, Level, Quality, WantPreFilter, WantLevel, WantQuality;
    } cases[] = {{7, 10, 0, 5, 5, 90}, {6, 9, 100, 6, 9, 100}, {0, 0, 1, 0, 0, 1}, {-1, -3, 101, -1, 5, 90}};
    // Out-of-range values are brought back into range. Pre-filter 7 becomes 5 while -1 stays,
    // levels outside 0 to 9 become 5, and quality outside 1 to 100 becomes 90.
    for (const TCase& c : cases) {
        Png().PreFilter = c.PreFilter;
        Png().CompressLevel = c.Level;
        Png().Quality = c.Quality;
        Png().ValidateOptions();
        EXPECT_EQ(Png().PreFilter, c.WantPreFilter);
        EXPECT_EQ(Png().CompressLevel, c.WantLevel);
        EXPECT_EQ(Png().Quality, c.WantQuality);
    }
    // Level 0 stores: the file is larger than the pixels.
    TOwnedImage src(32, 32, ifA8R8G8B8, 5);
    Png().CompressLevel = 0;
    Png().PreFilter = 0;
    // 32 x 32 x 4 = 4096 bytes of pixels; stored deflate blocks add filter bytes and framing on
    // top, so the file is larger.
    EXPECT_GT(Save(src.Image).size(), 32u * 32u * 4u);
}

TEST_F(PngTest, ImagesOfOtherFormatsAreAdaptedBeforeWriting) {
    struct TCase {
        TImageFormat From, To;
    } cases[] = {{ifGray32, ifGray16},       {ifA32R32G32B32F, ifA16R16G16B16}, {ifR32F, ifR16G16B16},
                 {ifX8R8G8B8, ifR8G8B8},     {ifR5G6B5, ifR8G8B8},              {ifA4R4G4B4, ifA8R8G8B8},
                 {ifDXT5, ifA8R8G8B8}};
    // Formats the writer cannot hold are converted to a writable one before saving, for example
    // 32-bit grey to 16-bit grey and DXT5 to A8R8G8B8.
    for (const TCase& c : cases) {
        TImageData img;
        CreateImage(4, 4, c.From, img);
        Png().PreFilter = 5;
        TImages back = Load(Save(img));
        ReleaseImage(img);
        ASSERT_EQ(back.List.size(), 1u);
        EXPECT_EQ(back.List[0].Format, c.To) << FormatNameOf(c.From);
    }
}

TEST_F(PngTest, WriterFreesTheCopyItCouldNotUse) {
    // A descendant whose adaptation leaves the copy unwritable: the save fails and the copy is freed.
    struct TNoAdaptation : TPNGFileFormat {
        // Overrides adaptation with nothing, so the R5G6B5 copy stays in a format the writer
        // cannot store.
        void AdaptImageForSave(TImageData&, const TFormatDescriptor&) override {}
    };
    TNoAdaptation format;
    TOwnedImage src(4, 4, ifR5G6B5, 2);
    // The save reports failure and no file is left behind.
    EXPECT_FALSE(format.SaveToFileName(Dir.Path / "refused.png", TDynImageDataArray{src.Image}, true));
    EXPECT_FALSE(fs::exists(Dir.Path / "refused.png"));
}

// ---------------------------------------------------------------------------------------------
// Small files that must not cost gigabytes

TEST_F(PngTest, PaletteAndTransparencyLongerThanTheFormatAllowsAreRefused) {
    const Bytes row = {0, 0};  // 1 x 1 palette image
    // Each over-long chunk must be refused by its byte count: 257 colours are 771 bytes and 257
    // alphas are 257 bytes, one more than 256 entries allow.
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Message;
    } cases[] = {
        {"PLTE of 257 colours", BuildPng({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(771, 1)}, Idat(row)}),
         "PLTE chunk holds 771 bytes"},
        {"tRNS of 257 alphas", BuildPng({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(768, 1)}, {"tRNS", Bytes(257, 1)}, Idat(row)}),
         "tRNS chunk holds 257 bytes"},
        {"huge PLTE then frames",
         BuildPng({Ihdr(1, 1, 8, 3), Actl(2), {"PLTE", Bytes(200000, 1)}, Fctl(0, 1, 1), Idat(row), Fctl(1, 1, 1),
                   Fdat(2, row)}),
         "PLTE chunk holds 200000 bytes"},
    };
    for (const TCase& c : cases) {
        const std::string msg = LoadError(c.File);
        EXPECT_NE(msg.find(c.Message), std::string::npos) << c.Name << ": " << msg;
    }
    // The largest ones the format allows still load.
    TImages images = Load(BuildPng({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(768, 1)}, {"tRNS", Bytes(256, 7)}, Idat(row)}));
    ASSERT_EQ(images.List.size(), 1u);
    // The 256th entry takes its alpha 7 from the last tRNS byte.
    EXPECT_EQ(images.List[0].Palette[255], TColor32Rec(1, 1, 1, 7));
}

TEST_F(PngTest, FrameControlsWithoutImageDataDoNotPileUpFrames) {
    // Each fcTL used to make a frame (with its own copy of the palette) whether or not any image
    // data followed; a run of them is where the animation stops.
    const Bytes row = {0, 0};
    std::vector<TChunk> chunks = {Ihdr(1, 1, 8, 3), Actl(3), {"PLTE", Bytes(768, 1)}, Fctl(0, 1, 1), Idat(row),
                                  Fctl(1, 1, 1), Fdat(2, row)};
    // 5000 frame controls follow the last frame's data with no data of their own.
    for (std::uint32_t i = 0; i < 5000; ++i) chunks.push_back(Fctl(3 + i, 1, 1));
    chunks.push_back({"IEND", {}});
    TNGFileLoader loader;
    ASSERT_TRUE(loader.LoadFile(BuildPng(chunks)));
    // Only the two frames that have image data remain.
    EXPECT_EQ(loader.Frames.size(), 2u);
}

TEST_F(PngTest, OnlyTheFirstImageIsDecodedWhenOnlyTheFirstIsAsked) {
    // The second frame's data is damaged: a load of every image fails, the first image alone loads.
    const Bytes row = {0, 0};
    // The fdAT chunk carries sequence number 2 and then damaged deflate bytes.
    const Bytes file = BuildPng({Ihdr(1, 1, 8, 0), Actl(2), Fctl(0, 1, 1), Idat({0, 77}), Fctl(1, 1, 1),
                                 {"fdAT", {0, 0, 0, 2, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0}}, {"IEND", {}}});
    EXPECT_NE(LoadError(file).find("damaged"), std::string::npos);
    const fs::path p = Dir.Path / "first.png";
    WriteFileBytes(p, file);
    TImages images;
    // true asks for the first image only, so the damaged second frame is never decoded.
    ASSERT_TRUE(Format->LoadFromFileName(p, images.List, true));
    ASSERT_EQ(images.List.size(), 1u);
    // The single grey pixel holds 77, as stored.
    EXPECT_EQ(static_cast<const std::uint8_t*>(images.List[0].Bits)[0], 77);
}

// ---------------------------------------------------------------------------------------------
// Damaged files

TEST_F(PngTest, MutatedFilesFailCleanly) {
    const fs::path& dir = ExternalFixtures();
    // The seeds span several colour types, an interlaced file, a 16-bit file, keyed files and a
    // hand-built keyed file with bKGD.
    std::vector<Bytes> seeds;
    for (const char* name : {"rgba8", "pal4", "gray2_adam7", "rgb16", "rgb8_key", "pal8_trns"})
        seeds.push_back(ReadFileBytes(dir / (std::string(name) + ".png")));
    seeds.push_back(BuildPng({Ihdr(3, 1, 8, 2), {"tRNS", {0, 1, 0, 2, 0, 3}}, {"bKGD", {0, 9, 0, 9, 0, 9}},
                              Idat({0, 1, 2, 3, 9, 9, 9, 1, 2, 3}), {"IEND", {}}}));
    // FuzzLoads is given 3000 and a callback that loads each file it produces, with every image
    // requested.
    FuzzLoads(seeds, 3000, Dir.Path, [&](const fs::path& file) {
        TImages images;
        Format->LoadFromFileName(file, images.List, false);
    });
}

}  // namespace
}  // namespace txdv::imaging
