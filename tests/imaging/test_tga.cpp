// Targa reader and writer: files from Pillow and ImageMagick, round trips read elsewhere, the
// bytes the writer puts out, RLE packets both ways, origins, trailers, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bmp_tga_support.h"
#include "imaging/formats/formats.h"
#include "imaging/formats/tga_format.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_options.h"

namespace {

using namespace bmptga_test;
namespace tga = txdv::imaging::tga;

// Fixture for the Targa tests: gtest builds a new one for each test, so each test gets its own
// format object and its own temporary directory.
class TgaTest : public ::testing::Test {
protected:
    std::unique_ptr<TImageFileFormat> Owned = MakeTargaFormat();
    // The concrete type is needed to reach UseRLE and ReadImages. Owned is declared first, so it
    // is set up before this reference is bound. If the factory returned another format, the cast
    // would throw std::bad_cast and the test would fail in construction.
    TTargaFileFormat& Format = dynamic_cast<TTargaFileFormat&>(*Owned);
    TempDir Dir;

    // Saves Image as the only image of the file, expects the save to succeed, and hands back the
    // raw bytes so tests can check header fields and packets directly.
    Bytes Save(const TImageData& Image, const std::string& Name = "out.tga") {
        EXPECT_TRUE(Format.SaveToFileName(Dir / Name, {Image}, true));
        return ReadFile(Dir / Name);
    }
};

// An 18-byte header and what follows it.
Bytes TgaFile(std::uint8_t Type, std::uint8_t Depth, int Width, int Height, std::uint8_t Descriptor,
              const Bytes& Body, std::uint8_t MapType = 0, std::uint16_t MapLength = 0, std::uint8_t MapBits = 0) {
    // The body starts at offset 18. Every header byte not set below stays zero, so the ID length,
    // the map start and the origin are all zero. Width and height go into 16-bit fields, so a
    // negative side wraps: Height -2 is written as 65534.
    Bytes f(18 + Body.size(), 0);
    std::copy(Body.begin(), Body.end(), f.begin() + 18);
    f[1] = MapType;
    f[2] = Type;
    PutLE(f, 5, MapLength, 2);
    f[7] = MapBits;
    PutLE(f, 12, static_cast<std::uint32_t>(Width), 2);
    PutLE(f, 14, static_cast<std::uint32_t>(Height), 2);
    f[16] = Depth;
    f[17] = Descriptor;
    return f;
}

// --- Files of other programs -------------------------------------------------------------------

TEST_F(TgaTest, ReadsEveryVariantAsOtherProgramsDecodeIt) {
    ExpectFixturesReadAsOthersDecodeThem(Format, Dir, "tga/", 20);
}

// --- Round trips and files read elsewhere ------------------------------------------------------

struct WriterCase {
    TImageFormat Format;
    bool Rle;
};

// Parameterised over WriterCase, so the same round trip runs for each writable format, once raw
// and once with RLE.
class TgaWriterTest : public TgaTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(TgaWriterTest, RoundTripIsExactAndOtherProgramsReadTheSamePixels) {
    const auto [format, rle] = GetParam();
    Format.UseRLE = rle ? OptionTrue : OptionFalse;
    // One pixel wide is the encoder's worst case; 300 wide splits runs and raw packets.
    for (auto [w, h] : {std::pair{1, 1}, {1, 40}, {7, 5}, {300, 3}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        OwnedImage src(w, h, format);
        FillPattern(src.Image, static_cast<std::uint32_t>(w * 7 + format));
        auto* p = src.Bits();
        // b is the bytes per pixel, found from the buffer size: a 7 x 5 R8G8B8 image has Size 105,
        // so b is 3.
        const int b = src.Image.Size / (w * h);
        // Every eleventh pixel is copied into the two after it, which gives runs of three equal
        // pixels among differing ones, so the encoder must make both run and raw packets. The
        // bound keeps both copies inside the buffer, so a 1 x 1 image is left unchanged.
        for (int i = 0; i + 3 * b <= src.Image.Size; i += 11 * b) {
            std::memcpy(p + i + b, p + i, static_cast<std::size_t>(b));
            std::memcpy(p + i + 2 * b, p + i, static_cast<std::size_t>(b));
        }
        // Byte 1 is the high byte of the first little-endian 16-bit pixel, so this sets its top
        // bit and the file holds at least one pixel with that bit on.
        if (format == ifA1R5G5B5) p[1] |= 0x80;

        const fs::path file = Dir / "rt.tga";
        ASSERT_TRUE(Format.SaveToFileName(file, {src.Image}, true));
        Loaded back;
        ASSERT_TRUE(Load(Format, file, back));
        // The reader must give back the very format that was saved, not a widened one; only then
        // can the byte comparison below be exact.
        EXPECT_EQ(back->Format, format);
        ASSERT_EQ(back->Size, src.Image.Size);
        EXPECT_EQ(0, std::memcmp(back->Bits, src.Image.Bits, static_cast<std::size_t>(src.Image.Size)));
        if (format == ifIndex8) {
            // 1024 bytes covers all 256 palette entries at four bytes each, so the alpha bytes are
            // compared too.
            EXPECT_EQ(0, std::memcmp(back->Palette, src.Image.Palette, 1024));
        }
        // Pillow takes 16-bit pixels as colour only; ImageMagick reads their alpha bit.
        EXPECT_TRUE(PixelsMatch(src.Image, format == ifA1R5G5B5 ? DecodeWithMagick(file, Dir)
                                                                : DecodeWithPillow(file, Dir)));
    }
}

// Ten cases: five formats, each saved both raw and with RLE.
INSTANTIATE_TEST_SUITE_P(EveryWritableFormat, TgaWriterTest,
                         ::testing::Values(WriterCase{ifIndex8, false}, WriterCase{ifIndex8, true},
                                           WriterCase{ifGray8, false}, WriterCase{ifGray8, true},
                                           WriterCase{ifA1R5G5B5, false}, WriterCase{ifA1R5G5B5, true},
                                           WriterCase{ifR8G8B8, false}, WriterCase{ifR8G8B8, true},
                                           WriterCase{ifA8R8G8B8, false}, WriterCase{ifA8R8G8B8, true}));

// --- Header bytes ------------------------------------------------------------------------------

TEST_F(TgaTest, WriterHeaderFields) {
    struct Case {
        TImageFormat Format;
        bool Rle;
        Bytes Header; // bytes 0..7 and 16..17; width 3 and height 2 are checked apart
    };
    // Byte 2 is the image type: 1 indexed, 2 true colour, 3 grey, plus 8 with RLE (9, 10, 11).
    // Indexed files have map type 1 and 256 entries (bytes 5 and 6 are 0 and 1) of 24 bits. Byte
    // 17 combines 0x20 for top-down rows with the alpha bit count: 1 for A1R5G5B5 and 8 for
    // A8R8G8B8.
    const Case cases[] = {
        {ifIndex8, false, {0, 1, 1, 0, 0, 0, 1, 24, 8, 0x20}},
        {ifIndex8, true, {0, 1, 9, 0, 0, 0, 1, 24, 8, 0x20}},
        {ifGray8, false, {0, 0, 3, 0, 0, 0, 0, 0, 8, 0x20}},
        {ifGray8, true, {0, 0, 11, 0, 0, 0, 0, 0, 8, 0x20}},
        {ifA1R5G5B5, false, {0, 0, 2, 0, 0, 0, 0, 0, 16, 0x21}},
        {ifR8G8B8, true, {0, 0, 10, 0, 0, 0, 0, 0, 24, 0x20}},
        {ifA8R8G8B8, false, {0, 0, 2, 0, 0, 0, 0, 0, 32, 0x28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.Format) + (c.Rle ? " RLE" : ""));
        Format.UseRLE = c.Rle ? OptionTrue : OptionFalse;
        OwnedImage img(3, 2, c.Format);
        const Bytes f = Save(img.Image);
        ASSERT_GE(f.size(), 18u);
        Bytes h(f.begin(), f.begin() + 8);
        h.insert(h.end(), {f[16], f[17]});
        EXPECT_EQ(h, c.Header);
        EXPECT_EQ(GetLE(f, 8, 4), 0u); // origin
        EXPECT_EQ(GetLE(f, 12, 2), 3u);
        EXPECT_EQ(GetLE(f, 14, 2), 2u);
        // Without RLE the size is exact: header, 768 palette bytes for indexed images, then the
        // pixels, with no trailer. A raw 3 x 2 Gray8 file is 18 + 6 = 24 bytes. RLE sizes are not
        // checked.
        const std::size_t map = c.Format == ifIndex8 ? 768 : 0;
        if (!c.Rle) {
            EXPECT_EQ(f.size(), 18 + map + static_cast<std::size_t>(img.Image.Size));
        }
    }
}

TEST_F(TgaTest, PaletteIsWrittenAsThreeBytesWithoutAlpha) {
    OwnedImage img(1, 1, ifIndex8);
    img.Image.Palette[0] = TColor32Rec(1, 2, 3, 4);
    img.Image.Palette[255] = TColor32Rec(7, 8, 9, 10);
    const Bytes f = Save(img.Image);
    // Only the first and last entries are checked. Their fourth values, 4 and 10, must not reach
    // the file, which holds three bytes per entry.
    EXPECT_EQ(Bytes(f.begin() + 18, f.begin() + 21), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(f.begin() + 18 + 765, f.begin() + 18 + 768), (Bytes{7, 8, 9}));
}

// Sides are unsigned 16-bit fields: 40000 pixels wide is a valid file, both ways.
TEST_F(TgaTest, SidesAboveThirtyTwoThousandAreReadAndWritten) {
    // 40000 x 2 grey bytes. The values of i * 7 / 3 step by 2 or 3, so neighbouring bytes differ
    // even after wrapping at 256, and the two rows differ, which makes a shift or a row swap
    // visible.
    Bytes body(40000 * 2);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 / 3);
    WriteFile(Dir / "wide.tga", TgaFile(3, 8, 40000, 2, 0x20, body));
    Loaded img;
    ASSERT_TRUE(Load(Format, Dir / "wide.tga", img));
    ASSERT_EQ(img.Images.size(), 1u);
    EXPECT_EQ(img.Images[0].Width, 40000);
    EXPECT_EQ(img.Images[0].Height, 2);
    const auto* bits = static_cast<const std::uint8_t*>(img.Images[0].Bits);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bits));

    // Saving again must write 40000 into the width field, a value beyond the signed 16-bit range.
    const Bytes saved = Save(img.Images[0], "again.tga");
    EXPECT_EQ(GetLE(saved, 12, 2), 40000u);
    Loaded again;
    ASSERT_TRUE(Load(Format, Dir / "again.tga", again));
    ASSERT_EQ(again.Images.size(), 1u);
    EXPECT_EQ(again.Images[0].Width, 40000);
    EXPECT_EQ(std::memcmp(again.Images[0].Bits, bits, body.size()), 0);
}

TEST_F(TgaTest, TooLargeSidesAreRefusedWithTheirRealSize) {
    // At 4 bytes per pixel, 65535 x 65535 needs about 17 GB, and the file carries only 64 bytes of
    // pixels. The header alone must lead to the refusal, and the message must show the sides as
    // read.
    WriteFile(Dir / "huge.tga", TgaFile(2, 32, 65535, 65535, 0x20, Bytes(64, 0)));
    Loaded img;
    try {
        Load(Format, Dir / "huge.tga", img);
        ADD_FAILURE() << "a 65535 x 65535 32-bit image was not refused";
    } catch (const EImagingError& e) {
        EXPECT_NE(std::string(e.what()).find("65535 x 65535"), std::string::npos) << e.what();
    }
    // A refused file leaves no images in the result.
    EXPECT_TRUE(img.Images.empty());
}

TEST_F(TgaTest, WriterRefusesSidesBeyondSixteenBits) {
    // 65536 does not fit the 16-bit width field. The writer must throw before it creates the file.
    OwnedImage wide(65536, 1, ifGray8);
    EXPECT_THROW(Format.SaveToFileName(Dir / "wide.tga", {wide.Image}, true), EImagingError);
    EXPECT_FALSE(fs::exists(Dir / "wide.tga"));
}

// --- RLE packets -------------------------------------------------------------------------------

TEST(TgaRleEncoder, Rows) {
    struct Case {
        const char* Name;
        int BytesPerPixel;
        Bytes Row, Packets;
    };
    // 300 equal bytes give runs of 128, 128 and 44 pixels, with headers 0x80 | (n - 1): 0xFF, 0xFF
    // and 0x80 | 43. The 130 distinct bytes give a raw packet of 128 (header 127) and then one of
    // 2 (header 1) for bytes 128 and 129.
    Bytes same300(300, 7), distinct130(130);
    for (std::size_t i = 0; i < distinct130.size(); ++i) distinct130[i] = static_cast<std::uint8_t>(i);
    Bytes distinctPackets = {127};
    distinctPackets.insert(distinctPackets.end(), distinct130.begin(), distinct130.begin() + 128);
    distinctPackets.insert(distinctPackets.end(), {1, 128, 129});
    const Case cases[] = {
        {"runs and raw pixels", 1, {'A', 'A', 'A', 'B', 'C', 'C'}, {0x82, 'A', 0x00, 'B', 0x81, 'C'}},
        {"runs are capped at 128", 1, same300, {0xFF, 7, 0xFF, 7, 0x80 | 43, 7}},
        {"raw packets are capped at 128", 1, distinct130, distinctPackets},
        {"a raw packet stops before a pair", 1, {1, 2, 3, 3}, {0x01, 1, 2, 0x81, 3}},
        {"a single pixel is raw", 1, {9}, {0x00, 9}},
        {"whole pixels are compared", 3, {1, 2, 3, 1, 2, 3, 1, 2, 4}, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
    };
    for (const auto& c : cases) {
        const int width = static_cast<int>(c.Row.size()) / c.BytesPerPixel;
        // RleRowBound sizes the buffer for the worst case; EncodeRleRow returns the bytes it
        // wrote, and the vector is cut to that length.
        Bytes out(tga::RleRowBound(width, c.BytesPerPixel));
        out.resize(tga::EncodeRleRow(c.Row.data(), width, c.BytesPerPixel, out.data()));
        EXPECT_EQ(out, c.Packets) << c.Name;
    }
}

TEST(TgaRleDecoder, Packets) {
    struct Case {
        const char* Name;
        Bytes Data;
        std::size_t Count;
        Bytes Pixels;
        std::size_t Consumed, Produced;
    };
    // Expected outputs: a run header 0x85 means six pixels but is cut to the three asked for,
    // after consuming 2 bytes. A raw packet of four consumes all 5 bytes even when only two pixels
    // are kept. Decoding stops at Count without reading the next packet. When the data runs out,
    // Pixels reports how many were made and the remaining pixels stay zero. A run header with no
    // pixel value after it is counted in Consumed but adds no pixels.
    const Case cases[] = {
        {"runs and raw packets", {0x82, 5, 0x01, 6, 7}, 5, {5, 5, 5, 6, 7}, 5, 5},
        {"a run past the last pixel is clipped", {0x85, 4}, 3, {4, 4, 4}, 2, 3},
        {"a raw packet past the last pixel is clipped", {0x03, 1, 2, 3, 4, 9}, 2, {1, 2}, 5, 2},
        {"stops at the last pixel and leaves the rest", {0x81, 3, 0x00, 8}, 2, {3, 3}, 2, 2},
        {"data ends inside a raw packet", {0x03, 1, 2}, 4, {1, 2, 0, 0}, 3, 2},
        {"data ends before a run's pixel", {0x80, 1, 0x85}, 4, {1, 0, 0, 0}, 2, 1},
    };
    for (const auto& c : cases) {
        Bytes pixels(c.Count, 0);
        const auto r = tga::DecodeRle(c.Data, pixels.data(), c.Count, 1);
        EXPECT_EQ(pixels, c.Pixels) << c.Name;
        EXPECT_EQ(r.Consumed, c.Consumed) << c.Name;
        EXPECT_EQ(r.Pixels, c.Produced) << c.Name;
    }
}

// --- What the reader makes of headers ----------------------------------------------------------

TEST_F(TgaTest, DescriptorBitFiveDecidesTheRowOrder) {
    // Only bit 5 (0x20) matters: 0x1F sets every lower bit and still reads bottom-up. Bottom-up
    // rows {1,2}, {3,4}, {5,6} come back as {5,6}, {3,4}, {1,2}.
    const struct {
        std::uint8_t Descriptor;
        bool Flipped;
    } cases[] = {{0x00, true}, {0x08, true}, {0x1F, true}, {0x20, false}, {0x28, false}, {0x3F, false}};
    for (const auto& c : cases) {
        WriteFile(Dir / "o.tga", TgaFile(3, 8, 2, 3, c.Descriptor, {1, 2, 3, 4, 5, 6}));
        Loaded img;
        ASSERT_TRUE(Load(Format, Dir / "o.tga", img));
        const Bytes expected = c.Flipped ? Bytes{5, 6, 3, 4, 1, 2} : Bytes{1, 2, 3, 4, 5, 6};
        EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(img->Bits), static_cast<const std::uint8_t*>(img->Bits) + 6),
                  expected)
            << "descriptor " << int(c.Descriptor);
    }
}

// Worked 16-bit cases: 0x4210 has 16 in each 5-bit channel, and 16 * 255 / 31 = 131.6 rounds to
// 132. In 0x7FFF the top bit is clear, so alpha is 0; in 0xFC1F it is set, so alpha is 255.
TEST_F(TgaTest, ColourMapEntries) {
    // 16-bit entries: the top bit is the alpha and each 5-bit channel widens to the nearest byte;
    // 24-bit opaque; 32-bit with their own alpha.
    const struct {
        std::uint8_t Bits;
        Bytes Entry;
        TColor32Rec Colour;
    } cases[] = {
        {16, {0xFF, 0x7F}, TColor32Rec(255, 255, 255, 0)},
        {16, {0x1F, 0xFC}, TColor32Rec(255, 0, 255, 255)},
        {16, {0x10, 0x42}, TColor32Rec(132, 132, 132, 0)},
        {24, {1, 2, 3}, TColor32Rec(1, 2, 3, 255)},
        {32, {1, 2, 3, 4}, TColor32Rec(1, 2, 3, 4)},
    };
    for (const auto& c : cases) {
        // Each file has one map entry followed by the single pixel, index 0, so the pixel reads
        // the entry under test.
        Bytes body = c.Entry;
        body.push_back(0);
        WriteFile(Dir / "m.tga", TgaFile(1, 8, 1, 1, 0x20, body, 1, 1, c.Bits));
        Loaded img;
        ASSERT_TRUE(Load(Format, Dir / "m.tga", img));
        EXPECT_EQ(img->Palette[0], c.Colour) << int(c.Bits);
    }

    // A map longer than the image palette, and a map in a true-colour file: both are stepped over.
    Bytes body(300 * 3, 0x11);
    // 300 entries of three bytes come before the pixel 0x42. The reader must step over all 900
    // bytes even though only 256 fit the palette.
    body.push_back(0x42);
    WriteFile(Dir / "m.tga", TgaFile(1, 8, 1, 1, 0x20, body, 1, 300, 24));
    Loaded longMap;
    ASSERT_TRUE(Load(Format, Dir / "m.tga", longMap));
    EXPECT_EQ(static_cast<const std::uint8_t*>(longMap->Bits)[0], 0x42);
    body = Bytes(4 * 3, 0x11);
    body.insert(body.end(), {9, 8, 7});
    // A true-colour file with a four-entry map: the 12 map bytes must be skipped so that the pixel
    // reads 9, 8, 7.
    WriteFile(Dir / "m.tga", TgaFile(2, 24, 1, 1, 0x20, body, 1, 4, 24));
    Loaded trueColour;
    ASSERT_TRUE(Load(Format, Dir / "m.tga", trueColour));
    EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(trueColour->Bits), static_cast<const std::uint8_t*>(trueColour->Bits) + 3),
              (Bytes{9, 8, 7}));
}

TEST_F(TgaTest, ReaderStopsAfterTheFooterOrTheLastPacket) {
    // The extension area stores its own size, 495, in its first two bytes. The 26-byte footer has
    // its signature, including the closing NUL, at offset 8.
    Bytes ext(495, 0);
    PutLE(ext, 0, 495, 2);
    Bytes footer(26, 0);
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    const struct {
        const char* Name;
        Bytes File;
        std::size_t Position;
    } cases[] = {
        {"extension area and footer", [&] {
             Bytes f = TgaFile(3, 8, 2, 1, 0x20, {1, 2});
             f.insert(f.end(), ext.begin(), ext.end());
             f.insert(f.end(), footer.begin(), footer.end());
             return f;
         }(), 18 + 2 + 495 + 26},
        {"footer only", [&] {
             Bytes f = TgaFile(3, 8, 2, 1, 0x20, {1, 2});
             f.insert(f.end(), footer.begin(), footer.end());
             return f;
         }(), 18 + 2 + 26},
        {"other bytes behind raw pixels", [&] {
             Bytes f = TgaFile(3, 8, 2, 1, 0x20, {1, 2});
             f.resize(f.size() + 40, 0x55);
             return f;
         }(), 18 + 2},
        {"other bytes behind packets", [&] {
             // Header 0x83 is a run of four pixels with value 1, covering the 4 x 1 image in 2
             // bytes, so the 40 bytes after it must be left unread.
             Bytes f = TgaFile(11, 8, 4, 1, 0x20, {0x83, 1});
             f.resize(f.size() + 40, 0x55);
             return f;
         }(), 18 + 2},
    };
    for (const auto& c : cases) {
        WriteFile(Dir / "t.tga", c.File);
        SelectCurrentIo();
        // The position is read on the same handle the reader used, so it shows exactly how far the
        // reader went.
        TImagingHandle h = FileIO.OpenForReading(Dir / "t.tga");
        TDynImageDataArray images;
        EXPECT_TRUE(Format.ReadImages(h, images, true)) << c.Name;
        EXPECT_EQ(static_cast<std::size_t>(FileIO.GetPosition(h)), c.Position) << c.Name;
        FileIO.CloseFile(h);
        ReleaseImageArray(images);
    }
}

TEST_F(TgaTest, DamagedFilesAreRefusedWithAnError) {
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"short header", Bytes(17, 0)},
        {"zero width", TgaFile(2, 24, 0, 1, 0x20, Bytes(3, 0))},
        {"height 65534, two rows of data", TgaFile(2, 24, 1, -2, 0x20, Bytes(6, 0))},
        {"unknown depth", TgaFile(2, 1, 1, 1, 0x20, Bytes(3, 0))},
        {"grey with alpha", TgaFile(3, 16, 1, 1, 0x28, Bytes(2, 0))},
        {"16-bit indexes", TgaFile(1, 16, 1, 1, 0x20, Bytes(5, 0), 1, 1, 24)},
        {"unknown image type", TgaFile(4, 8, 1, 1, 0x20, Bytes(3, 0))},
        {"indexed with an empty colour map", TgaFile(1, 8, 1, 1, 0x20, {0}, 1, 0, 24)},
        {"colour map truncated", TgaFile(1, 8, 1, 1, 0x20, Bytes(10, 0), 1, 256, 24)},
        {"raw pixels truncated", TgaFile(2, 24, 4, 4, 0x20, Bytes(47, 0))},
        {"packets truncated", TgaFile(10, 24, 4, 4, 0x20, {0x8F, 1, 2})},
        {"packets end early", TgaFile(10, 24, 4, 1, 0x20, {0x03, 1, 2, 3, 4, 5, 6})},
        {"huge size, little data", TgaFile(11, 8, 32767, 32767, 0x20, {0xFF, 1, 0xFF, 1})},
    };
    // Worked cases: 4 x 4 at 24 bits needs 48 raw bytes and gets 47. Four raw pixels need 12 bytes
    // and get 6. Two full runs give 256 pixels of the 32767 x 32767 asked for. Each must throw and
    // leave no images.
    for (const auto& c : cases) {
        WriteFile(Dir / "bad.tga", c.File);
        Loaded img;
        EXPECT_THROW(Load(Format, Dir / "bad.tga", img), EImagingError) << c.Name;
        EXPECT_TRUE(img.Images.empty()) << c.Name;
    }
}

// --- Images the writer does not take as they are -----------------------------------------------

TEST_F(TgaTest, OtherFormatsAreConvertedBeforeSaving) {
    const struct {
        TImageFormat From, Saved;
    } cases[] = {
        {ifGray16, ifGray8},          {ifA8Gray8, ifA8R8G8B8},     {ifR5G6B5, ifA1R5G5B5},
        {ifX8R8G8B8, ifR8G8B8},       {ifA16R16G16B16, ifA8R8G8B8}, {ifR32F, ifR8G8B8},
        {ifDXT1, ifA8R8G8B8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatNameOf(c.From));
        OwnedImage img(4, 4, c.From);
        // DXT1 images are left as allocated; the other formats get a pattern first.
        if (c.From != ifDXT1) FillPattern(img.Image, 9);
        const Bytes f = Save(img.Image);
        ASSERT_GE(f.size(), 18u);
        TFormatDescriptor info;
        QueryFormatInfo(c.Saved, info);
        // The depth byte must match the target format's pixel size in bits, and the type byte must
        // be 3 for grey and 2 otherwise, which also shows the default saves without RLE. The
        // caller's image must keep its format, so the conversion works on a copy.
        EXPECT_EQ(f[16], info.PixelBytes * 8);
        EXPECT_EQ(f[2], info.IsGray ? 3 : 2);
        EXPECT_EQ(img.Image.Format, c.From) << "the caller's image must not change";
    }
}

TEST_F(TgaTest, OptionThirteenIsTheWritersRleSwitch) {
    // ReadOption and UseRLE read one setting: it starts off, and setting the field changes what
    // the option reports.
    EXPECT_EQ(ReadOption(ImagingTargaRLE), OptionFalse);
    Format.UseRLE = OptionTrue;
    EXPECT_EQ(ReadOption(ImagingTargaRLE), OptionTrue);
}

// --- Through the editor's two entry points -----------------------------------------------------

TEST(TgaRegistry, FileNameChoosesTheFormatAndContentFindsItAgain) {
    // Registering the formats lets SaveSingleImageToFile choose Targa from the extension. "b.TGA"
    // checks that upper case chooses it too, and loading must find the format again from the file.
    InitImageFileFormats();
    TempDir dir;
    OwnedImage img(5, 3, ifA8R8G8B8);
    FillPattern(img.Image, 21);
    // Sets byte 3 of the first pixel, the top byte of its 32-bit value, so a load that dropped to
    // 24 bits would fail the comparison.
    img.Bits()[3] = 0x40;
    for (const char* name : {"a.tga", "b.TGA"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SaveSingleImageToFile(dir / name, img.Image));
        EXPECT_EQ(ReadFile(dir / name).at(2), 2); // true colour
        TImageData back;
        ASSERT_TRUE(LoadFirstImageFromFile(dir / name, back));
        EXPECT_EQ(back.Format, ifA8R8G8B8);
        EXPECT_EQ(0, std::memcmp(back.Bits, img.Image.Bits, static_cast<std::size_t>(img.Image.Size)));
        ReleaseImage(back);
    }
}

// --- Damaged copies of valid files -------------------------------------------------------------

TEST_F(TgaTest, MutatedFilesNeverCrashTheReader) {
    // The seed goes up for each input, so no two inputs are mutated the same way.
    std::uint32_t seed = 1;
    for (const auto [fmt, rle] : {WriterCase{ifIndex8, true}, WriterCase{ifA8R8G8B8, true},
                                  WriterCase{ifA1R5G5B5, false}, WriterCase{ifGray8, true}}) {
        Format.UseRLE = rle ? OptionTrue : OptionFalse;
        OwnedImage img(9, 6, fmt);
        FillPattern(img.Image, 4);
        // Copying earlier bytes forward makes repeats, so the RLE saves contain runs as well as
        // raw packets.
        for (int i = 0; i < img.Image.Size; i += 3) img.Bits()[i] = img.Bits()[i / 2];
        FuzzReader(Format, Save(img.Image), 18, 800, seed++);
    }
    MakeFixtures(Dir, "tga/");
    // A fixture with 16-bit map entries and a trailer gives the mutations map and footer parsing
    // to damage.
    const Bytes trailer = ReadFile(Dir / "tga/map16_trailer.tga");
    ASSERT_FALSE(trailer.empty());
    FuzzReader(Format, trailer, 18, 500, seed++);
}

} // namespace
