// Windows bitmap reader and writer: files from Pillow and ImageMagick, round trips, the bytes the
// writer puts out, the RLE packets both ways, damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "common/errors.h"

#include "bmp_tga_support.h"
#include "imaging/formats/bmp_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging_options.h"

namespace {

using namespace bmptga_test;
namespace bmp = txdv::imaging::bmp;

// Shared fixture for the bitmap tests: it holds one bitmap format object and a temporary
// directory, and every saved or hand-built file is written into that directory before it is
// loaded.
class BmpTest : public ::testing::Test {
protected:
    std::unique_ptr<TImageFileFormat> Owned = MakeBitmapFormat();
    // Format is a reference into the object held by Owned, so Owned must stay declared first and
    // be initialised first; the reference cast throws std::bad_cast if the factory returns another
    // format type.
    TBitmapFileFormat& Format = dynamic_cast<TBitmapFileFormat&>(*Owned);
    TempDir Dir;

    // Uses EXPECT rather than ASSERT, so a failed save still goes on to read back whatever file
    // exists, and the test then fails on its contents instead of stopping here.
    Bytes Save(const TImageData& Image, const std::string& Name = "out.bmp") {
        EXPECT_TRUE(Format.SaveToFileName(Dir / Name, {Image}, true));
        return ReadFile(Dir / Name);
    }
};

// A small bitmap built field by field, for the cases no other program writes.
struct BmpBuilder {
    std::int32_t Width = 2, Height = 2;
    std::uint16_t Bits = 8;
    std::uint32_t Compression = 0, ColorsUsed = 0, ImageSize = 0;
    std::uint32_t HeaderSize = 40;
    Bytes Palette;
    Bytes Data;

    // Lays out the 14-byte file header and a HeaderSize-byte info header, all zero to start, then
    // the palette and the pixel data; fields not set here, such as the resolutions at 38 and 42,
    // stay zero.
    Bytes Build() const {
        Bytes b(14 + HeaderSize, 0);
        b[0] = 'B', b[1] = 'M';
        PutLE(b, 14, HeaderSize, 4);
        PutLE(b, 18, static_cast<std::uint32_t>(Width), 4);
        PutLE(b, 22, static_cast<std::uint32_t>(Height), 4);
        PutLE(b, 26, 1, 2);
        PutLE(b, 28, Bits, 2);
        PutLE(b, 30, Compression, 4);
        PutLE(b, 34, ImageSize, 4);
        PutLE(b, 46, ColorsUsed, 4);
        b.insert(b.end(), Palette.begin(), Palette.end());
        // The data offset is written only after the palette is appended, so it points just past
        // it: 14 + 40 + 1024 = 1078 for a full 8-bit palette.
        PutLE(b, 10, static_cast<std::uint32_t>(b.size()), 4);
        b.insert(b.end(), Data.begin(), Data.end());
        // The file size is written last, once the pixel data is in place, so it counts every byte.
        PutLE(b, 2, static_cast<std::uint32_t>(b.size()), 4);
        return b;
    }
};

// Each entry is blue, green, red and a zero reserved byte, all equal to i, so entry i is the grey
// (i, i, i).
Bytes GrayPalette(int Entries) {
    Bytes p;
    for (int i = 0; i < Entries; ++i) p.insert(p.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    return p;
}

// --- Files of other programs -------------------------------------------------------------------

TEST_F(BmpTest, ReadsEveryVariantAsOtherProgramsDecodeIt) {
    ExpectFixturesReadAsOthersDecodeThem(Format, Dir, "bmp/", 18);
}

// --- Round trips and files read elsewhere ------------------------------------------------------

struct WriterCase {
    TImageFormat Format;
    // Whether the writer is asked for run-length output; only the 8-bit indexed case is run both
    // ways.
    bool Rle;
};

class BmpWriterTest : public BmpTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(BmpWriterTest, RoundTripIsExactAndOtherProgramsReadTheSamePixels) {
    const auto [format, rle] = GetParam();
    Format.UseRLE = rle ? OptionTrue : OptionFalse;
    // 300 pixels is more than one 255-pixel RLE run or literal can hold, and a width of 7 leaves
    // 24-bit rows needing padding (21 bytes padded to 24).
    for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {300, 3}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        OwnedImage src(w, h, format);
        // The seed mixes the width and the format, so each size and format gets its own pattern.
        FillPattern(src.Image, static_cast<std::uint32_t>(w * 31 + format));
        auto* p = src.Bits();
        // Keep what a reader can tell apart: runs for RLE, clear unused bits, some alpha set.
        if (rle)
            for (int i = 0; i + 3 < src.Image.Size; i += 7) p[i + 1] = p[i + 2] = p[i];
        const int n = w * h;
        // The writer clears the fourth byte of X8R8G8B8 pixels (see the test below), so the source
        // is cleared first to make the round trip exact.
        if (format == ifX8R8G8B8)
            for (int i = 0; i < n; ++i) p[i * 4 + 3] = 0;
        if (format == ifX1R5G5B5)
            for (int i = 0; i < n; ++i) p[i * 2 + 1] &= 0x7F;
        // Sets one alpha bit, because the reader drops alpha when no pixel uses it and the loaded
        // format would not match.
        if (format == ifA8R8G8B8) p[3] = 0x80;
        if (format == ifA1R5G5B5) p[1] |= 0x80;

        const fs::path file = Dir / "rt.bmp";
        ASSERT_TRUE(Format.SaveToFileName(file, {src.Image}, true));
        if (rle) {
            // Offset 30 is the compression field, and 1 marks 8-bit run-length data.
            EXPECT_EQ(GetLE(ReadFile(file), 30, 4), 1u);
        }
        Loaded back;
        ASSERT_TRUE(Load(Format, file, back));
        EXPECT_EQ(back->Format, format);
        ASSERT_EQ(back->Size, src.Image.Size);
        EXPECT_EQ(0, std::memcmp(back->Bits, src.Image.Bits, static_cast<std::size_t>(src.Image.Size)));
        if (format == ifIndex8) {
            // 1024 bytes are the 256 palette entries of four bytes each.
            EXPECT_EQ(0, std::memcmp(back->Palette, src.Image.Palette, 1024));
        }

        // Pillow knows no 4-bit channels and takes 32-bit pixels without a mask as padded; ImageMagick
        // reads those.
        const bool magick =
            format == ifA4R4G4B4 || format == ifX4R4G4B4 || format == ifA1R5G5B5 || format == ifA8R8G8B8;
        // 4-bit channels and 32-bit pixels with alpha go to ImageMagick; every other format is
        // checked against Pillow's decoding.
        EXPECT_TRUE(PixelsMatch(src.Image, magick ? DecodeWithMagick(file, Dir) : DecodeWithPillow(file, Dir)));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWritableFormat, BmpWriterTest,
                         ::testing::Values(WriterCase{ifIndex8, true}, WriterCase{ifIndex8, false},
                                           WriterCase{ifR5G6B5, false}, WriterCase{ifA1R5G5B5, false},
                                           WriterCase{ifA4R4G4B4, false}, WriterCase{ifX1R5G5B5, false},
                                           WriterCase{ifX4R4G4B4, false}, WriterCase{ifR8G8B8, false},
                                           WriterCase{ifA8R8G8B8, false}, WriterCase{ifX8R8G8B8, false}));

// The writer zeroes unused bits: the fourth byte of each X8R8G8B8 pixel sits at 54 + 3 and 54 + 7,
// right after the 14 + 40 bytes of headers.
TEST_F(BmpTest, UnusedBitsAreWrittenClearSoTheyComeBackAsNoAlpha) {
    OwnedImage x8(2, 1, ifX8R8G8B8);
    std::memcpy(x8.Bits(), "\x10\x20\x30\x99\x40\x50\x60\x77", 8);
    Bytes file = Save(x8.Image);
    EXPECT_EQ(file[54 + 3], 0);
    EXPECT_EQ(file[54 + 7], 0);
    Loaded back;
    ASSERT_TRUE(Load(Format, Dir / "out.bmp", back));
    EXPECT_EQ(back->Format, ifX8R8G8B8);
    EXPECT_EQ(0, std::memcmp(back->Bits, "\x10\x20\x30\x00\x40\x50\x60\x00", 8));

    OwnedImage x1(1, 1, ifX1R5G5B5);
    x1.Bits()[0] = 0x34, x1.Bits()[1] = 0xD2;
    file = Save(x1.Image);
    EXPECT_EQ(file[54], 0x34);
    // 0xD2 with the top bit cleared gives 0x52, so only the unused bit of the X1R5G5B5 pixel
    // changes.
    EXPECT_EQ(file[55], 0x52);
}

// --- Header bytes ------------------------------------------------------------------------------

TEST_F(BmpTest, WriterHeaderFields) {
    struct Case {
        TImageFormat Format;
        bool Rle;
        std::uint32_t HeaderSize, Bits, Compression, DataOffset;
        std::uint32_t Masks[4]; // red, green, blue, alpha when written
    };
    // Compression 0 is plain, 1 is RLE8 and 3 is bit fields; 66 is 54 plus three 4-byte masks
    // after a 40-byte header, 122 is the end of a 108-byte header that holds four masks, and
    // indexed data starts after 1024 palette bytes.
    const Case cases[] = {
        {ifA8R8G8B8, false, 40, 32, 0, 54, {}},
        {ifX8R8G8B8, false, 40, 32, 0, 54, {}},
        {ifR8G8B8, false, 40, 24, 0, 54, {}},
        {ifX1R5G5B5, false, 40, 16, 0, 54, {}},
        {ifR5G6B5, false, 40, 16, 3, 66, {0xF800, 0x07E0, 0x001F, 0}},
        {ifX4R4G4B4, false, 40, 16, 3, 66, {0x0F00, 0x00F0, 0x000F, 0}},
        {ifA1R5G5B5, false, 108, 16, 3, 122, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {ifA4R4G4B4, false, 108, 16, 3, 122, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {ifIndex8, true, 40, 8, 1, 54 + 1024, {}},
        {ifIndex8, false, 40, 8, 0, 54 + 1024, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.Format) + (c.Rle ? " RLE" : ""));
        Format.UseRLE = c.Rle ? OptionTrue : OptionFalse;
        OwnedImage img(3, 2, c.Format);
        const Bytes f = Save(img.Image);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        // Offset 2 holds the whole file size, and offset 34 (checked below) holds the size of the
        // pixel data alone.
        EXPECT_EQ(GetLE(f, 2, 4), f.size());
        EXPECT_EQ(GetLE(f, 10, 4), c.DataOffset);
        EXPECT_EQ(GetLE(f, 14, 4), c.HeaderSize);
        EXPECT_EQ(GetLE(f, 18, 4), 3u);
        // The writer stores a positive height, so its rows go bottom-up.
        EXPECT_EQ(GetLE(f, 22, 4), 2u); // positive: bottom-up
        EXPECT_EQ(GetLE(f, 26, 2), 1u);
        EXPECT_EQ(GetLE(f, 28, 2), c.Bits);
        EXPECT_EQ(GetLE(f, 30, 4), c.Compression);
        EXPECT_EQ(GetLE(f, 34, 4), f.size() - c.DataOffset);
        EXPECT_EQ(GetLE(f, 38, 4), 2835u);
        EXPECT_EQ(GetLE(f, 42, 4), 2835u);
        // The colours-used field is 0 for every case, including the indexed ones.
        EXPECT_EQ(GetLE(f, 46, 4), 0u);
        if (c.Compression == 3) {
            // The masks start at 54 in both layouts: after a 40-byte header, or inside the
            // 108-byte one.
            for (int m = 0; m < (c.HeaderSize == 108 ? 4 : 3); ++m) EXPECT_EQ(GetLE(f, 54 + 4 * m, 4), c.Masks[m]);
        }
        if (c.Compression == 0 && c.Format != ifIndex8) {
            // Rows are rounded up to a multiple of 4 bytes: a width of 3 gives (72 + 31) / 32 * 4
            // = 12 bytes at 24 bits, 12 at 32 bits and 8 at 16 bits.
            const std::size_t stride = (3 * c.Bits + 31) / 32 * 4;
            EXPECT_EQ(f.size() - c.DataOffset, stride * 2);
        }
    }
}

// The top row holds bytes 1 to 9 and the bottom row 10 to 18; the bottom row comes first in the
// file, and each 9-byte row gets 3 zero bytes of padding.
TEST_F(BmpTest, RowsArePaddedAndStoredBottomUp) {
    Format.UseRLE = OptionFalse;
    OwnedImage img(3, 2, ifR8G8B8);
    for (int i = 0; i < 18; ++i) img.Bits()[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes f = Save(img.Image);
    const Bytes expected = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), expected);
}

TEST_F(BmpTest, RleWriterEndsRowsAndImage) {
    OwnedImage img(6, 2, ifIndex8);
    const std::uint8_t rows[] = {1, 1, 2, 2, 2, 2, 5, 5, 5, 7, 8, 9}; // top row first
    std::memcpy(img.Bits(), rows, sizeof rows);
    const Bytes f = Save(img.Image);
    // Bottom row first: a run (3, 5), a literal of 7 8 9 padded to even length, end of line (0,
    // 0); then the top row as runs (2, 1) and (4, 2), end of line, and end of bitmap (0, 1).
    const Bytes expected = {3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 2, 1, 4, 2, 0, 0, 0, 1};
    EXPECT_EQ(Bytes(f.begin() + 54 + 1024, f.end()), expected);
}

// --- RLE packets -------------------------------------------------------------------------------

TEST(BmpRle8Encoder, Rows) {
    struct Case {
        const char* Name;
        Bytes Row, Packets;
    };
    // 300 equal pixels give a full run of 255 and one of 45; the 260 alternating pixels allow no
    // runs, so they must be split into literals.
    Bytes allSame(300, 4), alternating(260);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<std::uint8_t>(i & 1);
    Bytes longLiteral = {0, 255};
    // A 255-pixel literal has an odd count and gets one pad byte; the last five pixels (1 0 1 0 1)
    // form a second literal, also padded.
    longLiteral.insert(longLiteral.end(), alternating.begin(), alternating.begin() + 255);
    longLiteral.insert(longLiteral.end(), {0, 0, 5, 1, 0, 1, 0, 1, 0});
    // Literals of one or two pixels come out as runs, since an absolute packet of length 1 or 2
    // would read as the end-of-bitmap or delta escape; the encoder writes no end-of-line, which
    // the row test above shows is added for each row.
    const Case cases[] = {
        {"run then literal", {5, 5, 5, 7, 8, 9}, {3, 5, 0, 3, 7, 8, 9, 0}},
        {"short literal as runs", {7, 8}, {1, 7, 1, 8}},
        {"literal stops before a run", {7, 8, 9, 9}, {1, 7, 1, 8, 2, 9}},
        {"even literal has no pad", {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4}},
        {"runs are capped at 255", allSame, {255, 4, 45, 4}},
        {"literals are capped at 255", alternating, longLiteral},
        {"single pixel", {9}, {1, 9}},
    };
    for (const auto& c : cases) {
        Bytes out;
        bmp::EncodeRle8Row(c.Row.data(), static_cast<std::int32_t>(c.Row.size()), out);
        EXPECT_EQ(out, c.Packets) << c.Name;
    }
}

TEST(BmpRleDecoder, Packets) {
    struct Case {
        const char* Name;
        bool FourBit, TopDown;
        Bytes Data;
        Bytes Pixels; // 4 x 3, top row first
    };
    // Reading the first case: the 6-pixel run is clipped to the bottom row's 4 pixels, (2, 2)(2,
    // 3) fill the middle row, and (4, 4) fills the top row.
    const Case cases[] = {
        {"runs clipped at the row end, rows bottom-up", false, false,
         {6, 1, 0, 0, 2, 2, 2, 3, 0, 0, 4, 4, 0, 1},
         {4, 4, 4, 4, 2, 2, 3, 3, 1, 1, 1, 1}},
        {"top-down", false, true, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
        {"absolute runs, odd one padded", false, false,
         {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 0, 4, 1, 2, 3, 4},
         {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"delta moves right and up", false, false, {1, 9, 0, 2, 2, 1, 1, 7, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 7, 9, 0, 0, 0}},
        {"end of bitmap stops early", false, false, {4, 1, 0, 1, 4, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        {"data ends in a pair", false, false, {4, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        {"absolute run cut by the end of data", false, false, {0, 4, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0}},
        {"delta below the last row stops", false, false, {0, 2, 0, 9, 4, 1}, Bytes(12, 0)},
        {"rle4 runs alternate nibbles", true, false, {3, 0x12, 0, 0, 4, 0xAB},
         {0, 0, 0, 0, 10, 11, 10, 11, 1, 2, 1, 0}},
        {"rle4 absolute runs", true, false,
         {0, 3, 0x12, 0x30, 0, 0, 0, 4, 0x45, 0x67},
         {0, 0, 0, 0, 4, 5, 6, 7, 1, 2, 3, 0}},
        {"rle4 absolute run of three bytes skips its pad", true, false,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 1, 0x90},
         {0, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        Bytes pixels(12, 0);
        // Decodes into a 4 x 3 buffer of one index per pixel, whatever the bit depth.
        bmp::DecodeRle(c.Data, c.FourBit, pixels.data(), 4, 3, c.TopDown);
        EXPECT_EQ(pixels, c.Pixels) << c.Name;
    }
}

TEST(BmpRleDecoder, RunStartingBeyondItsRowIsRefused) {
    Bytes pixels(12, 0);
    // The delta moves to x = 6 in a 4-pixel row, and the run that follows is refused with
    // RangeError rather than clipped.
    const Bytes run = {0, 2, 6, 0, 2, 1}; // delta six to the right, then a run
    EXPECT_THROW(bmp::DecodeRle(run, false, pixels.data(), 4, 3, false), txdv::RangeError);
    const Bytes literal = {0, 2, 5, 0, 0, 3, 1, 2, 3, 0};
    EXPECT_THROW(bmp::DecodeRle(literal, false, pixels.data(), 4, 3, false), txdv::RangeError);
    // Neither refused stream changed any pixel.
    EXPECT_EQ(pixels, Bytes(12, 0));
}

// --- What the reader makes of headers ----------------------------------------------------------

TEST_F(BmpTest, AlphaIsDroppedOnlyWhenNoPixelUsesIt) {
    struct Case {
        std::uint16_t Bits;
        Bytes Data; // 2 x 1 pixels, padded
        TImageFormat Format;
    };
    // 16-bit pixels are little-endian: 0x7FFF has the top bit clear, while 0x8000 sets it, so the
    // second file counts as having alpha.
    const Case cases[] = {
        {32, {1, 2, 3, 0, 4, 5, 6, 0}, ifX8R8G8B8},
        {32, {1, 2, 3, 0, 4, 5, 6, 1}, ifA8R8G8B8},
        {16, {0xFF, 0x7F, 0x00, 0x00}, ifX1R5G5B5},
        {16, {0xFF, 0x7F, 0x00, 0x80}, ifA1R5G5B5},
    };
    for (const auto& c : cases) {
        BmpBuilder b;
        b.Width = 2, b.Height = 1, b.Bits = c.Bits, b.Data = c.Data;
        WriteFile(Dir / "a.bmp", b.Build());
        Loaded img;
        ASSERT_TRUE(Load(Format, Dir / "a.bmp", img));
        EXPECT_EQ(img->Format, c.Format) << int(c.Bits);
        // Choosing between the alpha and no-alpha formats leaves the pixel bytes as they were in
        // the file.
        EXPECT_EQ(0, std::memcmp(img->Bits, c.Data.data(), c.Data.size()));
    }
}

TEST_F(BmpTest, PaletteEntriesComeFromColoursUsedAndAreOpaque) {
    BmpBuilder b;
    b.Width = 4, b.Height = 1, b.ColorsUsed = 2;
    b.Palette = {10, 20, 30, 0, 40, 50, 60, 0};
    // Indexes 2 and 255 lie past the two stored colours; the reader accepts them and those entries
    // read as opaque black.
    b.Data = {0, 1, 2, 255};
    WriteFile(Dir / "p.bmp", b.Build());
    Loaded img;
    ASSERT_TRUE(Load(Format, Dir / "p.bmp", img));
    EXPECT_EQ(img->Palette[0], TColor32Rec(10, 20, 30, 255));
    EXPECT_EQ(img->Palette[1], TColor32Rec(40, 50, 60, 255));
    EXPECT_EQ(img->Palette[2], TColor32Rec(0, 0, 0, 255));
    EXPECT_EQ(img->Palette[255], TColor32Rec(0, 0, 0, 255));

    // More colours than an image palette holds: the first 256 are taken.
    b.ColorsUsed = 300;
    b.Palette = GrayPalette(256);
    // The 44 entries past 256 hold 9s, so if the reader took them, entry 255 would not be white.
    for (int i = 0; i < 44; ++i) b.Palette.insert(b.Palette.end(), {9, 9, 9, 0});
    WriteFile(Dir / "p.bmp", b.Build());
    Loaded many;
    ASSERT_TRUE(Load(Format, Dir / "p.bmp", many));
    EXPECT_EQ(many->Palette[255], TColor32Rec(255, 255, 255, 255));
}

TEST_F(BmpTest, DamagedFilesAreRefusedWithAnError) {
    struct Case {
        const char* Name;
        void (*Damage)(BmpBuilder&, Bytes&);
    };
    // Each case damages one field of an otherwise valid 3 x 2 8-bit file; for example 0x10000 x
    // 0x10000 is 2^32 pixels, which overflows 32 bits.
    const Case cases[] = {
        {"header size below 12", [](BmpBuilder&, Bytes& f) { PutLE(f, 14, 8, 4); }},
        {"header size past the file", [](BmpBuilder&, Bytes& f) { PutLE(f, 14, 0xFFFFFFF0u, 4); }},
        {"zero width", [](BmpBuilder&, Bytes& f) { PutLE(f, 18, 0, 4); }},
        {"negative width", [](BmpBuilder&, Bytes& f) { PutLE(f, 18, 0xFFFFFFFEu, 4); }},
        {"zero height", [](BmpBuilder&, Bytes& f) { PutLE(f, 22, 0, 4); }},
        {"most negative height", [](BmpBuilder&, Bytes& f) { PutLE(f, 22, 0x80000000u, 4); }},
        {"size overflows", [](BmpBuilder&, Bytes& f) { PutLE(f, 18, 0x10000, 4), PutLE(f, 22, 0x10000, 4); }},
        {"huge size, little data", [](BmpBuilder&, Bytes& f) { PutLE(f, 18, 20000, 4), PutLE(f, 22, 20000, 4); }},
        {"bit count 7", [](BmpBuilder&, Bytes& f) { PutLE(f, 28, 7, 2); }},
        {"compression 4", [](BmpBuilder&, Bytes& f) { PutLE(f, 30, 4, 4); }},
        {"RLE8 on 24 bits", [](BmpBuilder&, Bytes& f) { PutLE(f, 28, 24, 2), PutLE(f, 30, 1, 4); }},
        {"RLE4 on 8 bits", [](BmpBuilder&, Bytes& f) { PutLE(f, 30, 2, 4); }},
        {"pixel data offset past the file", [](BmpBuilder&, Bytes& f) { PutLE(f, 10, 0x7FFFFFFF, 4); }},
        {"pixel data truncated", [](BmpBuilder&, Bytes& f) { f.resize(f.size() - 2); }},
        {"palette truncated", [](BmpBuilder&, Bytes& f) { f.resize(54 + 100); }},
        {"header truncated", [](BmpBuilder&, Bytes& f) { f.resize(30); }},
    };
    for (const auto& c : cases) {
        BmpBuilder b;
        // Width 3 at 8 bits pads each row to 4 bytes, so 8 data bytes are exactly the two rows.
        b.Width = 3, b.Height = 2, b.Palette = GrayPalette(256), b.Data = Bytes(8, 1);
        Bytes f = b.Build();
        c.Damage(b, f);
        WriteFile(Dir / "bad.bmp", f);
        Loaded img;
        EXPECT_THROW(Load(Format, Dir / "bad.bmp", img), EImagingError) << c.Name;
        // A refused file must leave no image behind in the result.
        EXPECT_TRUE(img.Images.empty()) << c.Name;
    }
}

// A large run-length picture cannot be larger than its codes can paint (255 pixels per 2-byte
// code): a tiny file declaring a huge picture is refused before the picture is allocated, while
// ordinary sizes that skip codes leave blank still load.
TEST_F(BmpTest, RunLengthSizeIsBoundedByWhatItsCodesCanPaint) {
    Bytes tiny;
    // 31 runs of 255 pixels plus an end of bitmap make 64 bytes that paint at most 7905 pixels,
    // against about 537 million declared for 23170 x 23170.
    for (int i = 0; i < 31; ++i) tiny.insert(tiny.end(), {0xFF, 0x01});
    tiny.insert(tiny.end(), {0, 1});
    struct Case {
        const char* Name;
        std::uint32_t Compression;
        std::int32_t Width, Height;
        Bytes Data;
        bool Loads;
    };
    const Case cases[] = {
        {"RLE8, 64 bytes for 23170 x 23170", 1, 23170, 23170, tiny, false},
        {"RLE4, 64 bytes for 23170 x 23170", 2, 23170, 23170, tiny, false},
        {"RLE8 top-down, 64 bytes for 23170 x 23170", 1, 23170, -23170, tiny, false},
        {"RLE8, two full runs fill 510 pixels", 1, 510, 1, {0xFF, 1, 0xFF, 2}, true},
        {"RLE8, an end-of-bitmap alone leaves 1024 x 1024 pixels blank", 1, 1024, 1024, {0, 1}, true},
        {"RLE8, 4096 x 4096 is read however little paints it", 1, 4096, 4096, {0, 1}, true},
        {"RLE8, two runs cannot fill 4097 x 4096 pixels", 1, 4097, 4096, {0xFF, 1, 0xFF, 2}, false},
        {"RLE4, 64 bytes paint 32 x 255 pixels", 2, 255, 32, tiny, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BmpBuilder b;
        b.Width = c.Width, b.Height = c.Height, b.Compression = c.Compression;
        // RLE8 goes with 8 bits and a 256-colour palette, RLE4 with 4 bits and 16 colours.
        b.Bits = c.Compression == 1 ? 8 : 4;
        b.Palette = GrayPalette(c.Compression == 1 ? 256 : 16);
        b.Data = c.Data;
        WriteFile(Dir / "rle.bmp", b.Build());
        Loaded img;
        if (!c.Loads) {
            try {
                Load(Format, Dir / "rle.bmp", img);
                ADD_FAILURE() << "not refused";
            } catch (const EImagingError& e) {
                // The message gives the height without its sign, so the top-down case looks for
                // 23170 too.
                const std::string size = std::to_string(c.Width) + " x " + std::to_string(std::abs(c.Height));
                EXPECT_NE(std::string(e.what()).find("cannot fill " + size), std::string::npos) << e.what();
            }
            // After a refusal no image is left in the result.
            EXPECT_TRUE(img.Images.empty());
            continue;
        }
        ASSERT_TRUE(Load(Format, Dir / "rle.bmp", img));
        EXPECT_EQ(img->Width, c.Width);
        // Only positive heights reach this point, so the loaded height is compared unchanged.
        EXPECT_EQ(img->Height, c.Height);
    }
}

TEST_F(BmpTest, RecognisesOnlyTheSignature) {
    // A file with a valid signature but only 4 bytes is refused as well.
    WriteFile(Dir / "short.bmp", {'B', 'M', 0, 0});
    Loaded img;
    EXPECT_THROW(Load(Format, Dir / "short.bmp", img), EImagingError);
    Bytes f = BmpBuilder{}.Build();
    f[1] = 'A';
    WriteFile(Dir / "ba.bmp", f);
    EXPECT_THROW(Load(Format, Dir / "ba.bmp", img), EImagingError);
}

// --- Images the writer does not take as they are -----------------------------------------------

TEST_F(BmpTest, OtherFormatsAreConvertedBeforeSaving) {
    struct Case {
        TImageFormat From, Saved;
    };
    const Case cases[] = {
        {ifGray8, ifIndex8},        {ifA8Gray8, ifA8R8G8B8}, {ifR3G3B2, ifX1R5G5B5},
        {ifA16R16G16B16, ifA8R8G8B8}, {ifR16G16B16, ifR8G8B8}, {ifR32F, ifR8G8B8},
        {ifA32R32G32B32F, ifA8R8G8B8}, {ifDXT1, ifA8R8G8B8},
    };
    Format.UseRLE = OptionFalse;
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.From));
        OwnedImage img(4, 4, c.From);
        // DXT1 is not filled with the pattern, so it is saved as the image was created.
        if (c.From != ifDXT1) FillPattern(img.Image, 5);
        const Bytes f = Save(img.Image);
        Loaded back;
        ASSERT_TRUE(Load(Format, Dir / "out.bmp", back));
        // Formats with alpha may come back without it when the pattern left every alpha clear.
        EXPECT_TRUE(back->Format == c.Saved || (c.Saved == ifA8R8G8B8 && back->Format == ifX8R8G8B8))
            << FormatNameOf(back->Format);
        // The conversion works on a copy and leaves the caller's image in its own format.
        EXPECT_EQ(img.Image.Format, c.From) << "the caller's image must not change";
    }

    // Grey becomes indexes over a grey ramp.
    OwnedImage gray(256, 1, ifGray8);
    for (int i = 0; i < 256; ++i) gray.Bits()[i] = static_cast<std::uint8_t>(i);
    Save(gray.Image);
    Loaded back;
    ASSERT_TRUE(Load(Format, Dir / "out.bmp", back));
    ASSERT_EQ(back->Format, ifIndex8);
    for (int i = 0; i < 256; ++i) {
        // Each grey value must come back as a palette index whose colour is that grey, fully
        // opaque.
        const TColor32Rec c = back->Palette[static_cast<const std::uint8_t*>(back->Bits)[i]];
        EXPECT_EQ(c, TColor32Rec(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255)) << i;
    }
}

TEST_F(BmpTest, OptionTwelveIsTheWritersRleSwitch) {
    // A fresh format reports OptionTrue for the RLE option, and the option follows UseRLE once
    // that is changed.
    EXPECT_EQ(ReadOption(ImagingBitmapRLE), OptionTrue);
    Format.UseRLE = OptionFalse;
    EXPECT_EQ(ReadOption(ImagingBitmapRLE), OptionFalse);
}

// --- Through the editor's two entry points -----------------------------------------------------

TEST(BmpRegistry, FileNameChoosesTheFormatAndContentFindsItAgain) {
    // The format list has to be set up before the file-name and content lookups below can find the
    // bitmap format.
    InitImageFileFormats();
    TempDir dir;
    OwnedImage img(5, 3, ifA8R8G8B8);
    FillPattern(img.Image, 21);
    // A non-zero alpha byte keeps the loaded format A8R8G8B8 instead of X8R8G8B8.
    img.Bits()[3] = 0x40;
    // Both the lower-case .bmp and the upper-case .DIB extension must pick the bitmap writer,
    // which the 'B' at the start of the file confirms.
    for (const char* name : {"a.bmp", "b.DIB"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SaveSingleImageToFile(dir / name, img.Image));
        EXPECT_EQ(ReadFile(dir / name).at(0), 'B');
        TImageData back;
        ASSERT_TRUE(LoadFirstImageFromFile(dir / name, back));
        EXPECT_EQ(back.Format, ifA8R8G8B8);
        EXPECT_EQ(0, std::memcmp(back.Bits, img.Image.Bits, static_cast<std::size_t>(img.Image.Size)));
        // The plain TImageData owns what the load put into it, so it is released by hand on each
        // pass.
        ReleaseImage(back);
    }
}

// --- Damaged copies of valid files -------------------------------------------------------------

TEST_F(BmpTest, MutatedFilesNeverCrashTheReader) {
    struct Source {
        TImageFormat Format;
        bool Rle;
    };
    int seed = 1;
    for (const auto [fmt, rle] : {Source{ifIndex8, true}, Source{ifIndex8, false}, Source{ifA1R5G5B5, false},
                                  Source{ifR8G8B8, false}}) {
        Format.UseRLE = rle ? OptionTrue : OptionFalse;
        OwnedImage img(9, 6, fmt);
        FillPattern(img.Image, 3);
        // Copying earlier bytes forward makes repeats, so the run-length source has runs to
        // encode.
        for (int i = 0; i < img.Image.Size; i += 5) img.Bits()[i] = img.Bits()[i / 2];
        const Bytes valid = Save(img.Image);
        // 122 is the A1R5G5B5 data offset found in the header-field test, and 54 is the end of the
        // 40-byte header; the seed goes up by one for each source.
        FuzzReader(Format, valid, fmt == ifA1R5G5B5 ? 122 : 54, 800, static_cast<std::uint32_t>(seed++));
    }
    // Run-length files of 1 and 4 bits and OS/2 headers come from the fixtures.
    const auto entries = MakeFixtures(Dir, "bmp/");
    // The fixture files must have been written under Dir before ReadFile looks for them; an empty
    // read fails the test before any fuzzing.
    for (const char* name : {"bmp/rle4.bmp", "bmp/4bit_os2.bmp", "bmp/1bit_pil.bmp", "bmp/32bit_v5_im.bmp"}) {
        const Bytes valid = ReadFile(Dir / name);
        ASSERT_FALSE(valid.empty()) << name;
        FuzzReader(Format, valid, 54, 500, static_cast<std::uint32_t>(seed++));
    }
}

} // namespace
