// Reading texture blocks: the alpha/format word against the compression byte, DXT decoding,
// files other tools wrote, and the debug dump.
#include <gtest/gtest.h>

#include "editor/core/dxt/dxt_decode.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::RawDictionary;
using testing::RawTexture;
using testing::ScriptedUiPort;

// Opens the bytes as a dictionary file; the open must succeed.
EditorState OpenBytes(const std::vector<std::uint8_t>& bytes, ScriptedUiPort& ui, const char* name = "t.txd") {
    // Every call writes to the same name in the "reader" folder, so each call overwrites the
    // previous file. If the open fails, the last message is printed.
    const auto dir = testing::TestFolder("reader");
    testing::WriteBytes(dir / name, bytes);
    EditorState state;
    EXPECT_TRUE(OpenTxd(state, ui, dir / name)) << (ui.messages.empty() ? "" : ui.messages.back());
    return state;
}

// Byte i is seed + 13 * i modulo 256, for example 1, 14, 27 for seed 1. Because 13 is odd, any 256
// consecutive bytes are all different.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// Each row gives the platform, raster, alpha/format word, depth, compression byte and level count
// in the file, then the expected kind, alpha flag and level count. On platform 5, the compression
// bytes 12, 14 and 15 map to DXT1, DXT3 and DXT5 in these rows, and each gets one level.
TEST(TxdReader, HeaderFieldsDecideKindAlphaAndLevels) {
    struct Case {
        std::uint32_t platform, raster, alphaWord;
        std::uint8_t depth, compression, count;
        int kind, hasAlpha, mipmaps;
    };
    const Case cases[] = {
        {8, 0x500, 0, 32, 0, 1, 0, 0, 1},             // GTA3/VC uncompressed
        {8, 0x500, 1, 32, 0, 1, 0, 1, 1},
        {8, 0x100, 1, 16, 1, 2, 1, 1, 2},             // VC DXT1 with alpha flag
        {8, 0x300, 0, 16, 3, 3, 3, 0, 3},
        {8, 0x300, 0, 16, 5, 2, 5, 0, 2},             // DXT5 keeps its levels
        {8, 0x300, 0, 16, 2, 1, 2, 0, 1},             // DXT2 and DXT4 are kinds of their own
        {8, 0x300, 1, 16, 4, 1, 4, 1, 1},
        {8, 0x300, 1, 8, 3, 1, 3, 1, 1},              // a compressed texture has no palette at depth 8
        {8, 0x100, 0, 4, 1, 1, 1, 0, 1},
        {9, 0x500, 21, 32, 1, 1, 0, 1, 1},            // SA uncompressed with alpha
        {9, 0x600, 22, 32, 0, 1, 0, 0, 1},
        {9, 0x200, FourCCDxt1, 16, 9, 2, 1, 1, 2},
        {9, 0x200, FourCCDxt1, 16, 8, 2, 1, 0, 2},
        {9, 0x300, FourCCDxt2, 16, 9, 1, 2, 1, 1},
        {9, 0x300, FourCCDxt3, 16, 9, 2, 3, 1, 2},
        {9, 0x300, FourCCDxt3, 16, 8, 2, 3, 0, 2},    // compressed, no alpha flag: as the games store it
        {9, 0x300, FourCCDxt3, 16, 0, 2, 3, 0, 2},    // what earlier versions wrote for DXT3 without alpha
        {9, 0x8300, FourCCDxt5, 16, 8, 2, 5, 0, 2},
        {9, 0x300, FourCCDxt4, 8, 9, 1, 4, 1, 1},
        {9, 0x300, FourCCDxt5, 16, 9, 2, 5, 1, 2},
        {5, 0x600, 0, 32, 12, 1, 1, 0, 1},            // XBOX: the levels its data size holds
        {5, 0x500, 1, 32, 14, 1, 3, 1, 1},
        {5, 0x500, 1, 16, 15, 1, 5, 1, 1},            // XBOX DXT5 stays DXT5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "platform " << c.platform << " word " << c.alphaWord << " compression "
                                          << int(c.compression));
        RawTexture t;
        t.name = "tex";
        t.mask = "mask";
        t.platform = c.platform;
        t.raster = c.raster;
        t.alphaWord = c.alphaWord;
        t.compression = c.compression;
        t.count = c.count;
        t.depth = c.depth;
        const bool dxt = c.kind != 0;
        // A DXT1 block takes 8 bytes and the other kinds 16. Each level here is one block, while
        // an uncompressed level is 64 bytes: 4x4 pixels at 4 bytes each.
        const std::size_t blockBytes = c.kind == 1 ? 8 : 16;
        t.levels.push_back(Bytes(dxt ? blockBytes : 64, 1));
        // Further levels are added only for DXT rows, one block per level.
        for (int i = 1; dxt && i < c.count; ++i) t.levels.push_back(Bytes(blockBytes, static_cast<std::uint8_t>(i)));
        ScriptedUiPort ui;
        const EditorState s = OpenBytes(RawDictionary(RwVersionGTAVC, {t}), ui);
        ASSERT_EQ(s.ImageCount, 1);
        const Ttxdimagepack& r = *s.Images[0];
        EXPECT_EQ(r.DxtKind, c.kind);
        EXPECT_EQ(r.HasAlpha, c.hasAlpha);
        EXPECT_EQ(r.MipmapCount, c.mipmaps);
        EXPECT_EQ(r.AlphaOrFourCC, c.alphaWord);
        // The alpha name becomes "texa" when alpha is found. Otherwise the stored mask name "mask"
        // is kept.
        EXPECT_EQ(r.AlphaName, c.hasAlpha ? "texa" : "mask");
        // Whatever the depth in the file, the picture is 32-bit after reading.
        EXPECT_EQ(r.Picture.Format(), PixelFormat::Bit32);
        // DXT textures keep their raw level 0 blocks. Uncompressed ones keep no level 0 bytes.
        EXPECT_EQ(r.Levels[0], dxt ? t.levels[0] : std::vector<std::uint8_t>{});
        if (dxt) {
            EXPECT_EQ(r.RasterFormat, c.raster);
        }
        for (int i = 1; i < c.mipmaps; ++i) EXPECT_EQ(r.Levels[i], t.levels[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST(TxdReader, Dxt1IsDecodedTopRowFirst) {
    // 16x8: the upper row of blocks red, the lower blue.
    RawTexture t;
    t.name = "sky";
    t.width = 16;
    t.height = 8;
    t.depth = 16;
    t.compression = 1;
    std::vector<std::uint8_t> data;
    for (int block = 0; block < 8; ++block) {
        // 0xF800 and 0x001F are pure red and pure blue in 565. The 16x8 picture is 4x2 blocks, so
        // blocks 0 to 3 form the upper block row.
        const auto b = testing::SolidDxt1Block(block < 4 ? 0xF800 : 0x001F);
        data.insert(data.end(), b.begin(), b.end());
    }
    t.levels.push_back(data);
    ScriptedUiPort ui;
    const EditorState s = OpenBytes(RawDictionary(RwVersionGTAVC, {t}), ui);
    const Bitmap& p = s.Images[0]->Picture;
    ASSERT_EQ(p.Width(), 16);
    ASSERT_EQ(p.Height(), 8);
    // Red at rows 0 to 3 and blue at rows 4 to 7 shows that the first blocks land at the top and
    // are not flipped.
    EXPECT_EQ(p.PixelArgb(0, 0), 0xFFFF0000u);
    EXPECT_EQ(p.PixelArgb(15, 3), 0xFFFF0000u);
    EXPECT_EQ(p.PixelArgb(0, 4), 0xFF0000FFu);
    EXPECT_EQ(p.PixelArgb(15, 7), 0xFF0000FFu);
}

TEST(TxdReader, TinyDxtTexturesDecodeFromOneBlock) {
    for (int side : {1, 2, 3, 5}) {
        RawTexture t;
        t.width = static_cast<std::uint16_t>(side);
        t.height = 1;
        t.depth = 16;
        t.compression = 1;
        std::vector<std::uint8_t> data;
        // Widths 1, 2, 3 and 5 need 1, 1, 1 and 2 blocks, and height 1 still needs a full block
        // row.
        for (int b = 0; b < (side + 3) / 4; ++b) {
            const auto block = testing::SolidDxt1Block(0x07E0);
            data.insert(data.end(), block.begin(), block.end());
        }
        t.levels.push_back(data);
        ScriptedUiPort ui;
        const EditorState s = OpenBytes(RawDictionary(RwVersionGTAVC, {t}), ui);
        EXPECT_EQ(s.Images[0]->Picture.PixelArgb(side - 1, 0), 0xFF00FF00u) << side;
    }
}

TEST(TxdReader, White64WithAlphaGetsItsDefaultMaskName) {
    RawTexture t;
    t.name = "white64";
    t.mask = "anything";
    t.alphaWord = 1;
    t.levels.push_back(Bytes(64, 0));
    ScriptedUiPort ui;
    const EditorState s = OpenBytes(RawDictionary(RwVersionGTA3, {t}), ui);
    // This name is given whatever mask name the file holds.
    EXPECT_EQ(s.Images[0]->AlphaName, "scratcha64");
}

TEST(TxdReader, EightAndSixteenBitTexturesKeepTheirBytes) {
    RawTexture pal;
    pal.name = "pal";
    pal.depth = 8;
    pal.raster = 0x2500;
    pal.alphaWord = 1;
    // 1024 palette bytes are 256 entries of 4 bytes each. The 16 index bytes cover 4x4 pixels, and
    // the 32 bytes of the second texture cover 4x4 pixels at 2 bytes each.
    pal.palette = Bytes(1024, 3);
    pal.levels.push_back(Bytes(16, 9));
    RawTexture hi;
    hi.name = "hi";
    hi.depth = 16;
    hi.levels.push_back(Bytes(32, 4));
    ScriptedUiPort ui;
    const EditorState s = OpenBytes(RawDictionary(RwVersionGTA3, {pal, hi}), ui);
    ASSERT_EQ(s.ImageCount, 2);
    const Ttxdimagepack& a = *s.Images[0];
    EXPECT_EQ(a.Picture.Format(), PixelFormat::Bit8);
    EXPECT_TRUE(std::equal(a.Palette.begin(), a.Palette.end(), pal.palette.begin()));
    EXPECT_EQ(testing::PixelBytes(a.Picture), pal.levels[0]);
    // The bitmap's own palette shows the same colours (file order red, green, blue, alpha).
    const std::uint8_t* e = pal.palette.data() + 4 * 9;
    EXPECT_EQ(a.Picture.PixelArgb(0, 0),
              std::uint32_t(e[3]) << 24 | std::uint32_t(e[0]) << 16 | std::uint32_t(e[1]) << 8 | e[2]);
    EXPECT_EQ(s.Images[1]->Picture.Format(), PixelFormat::Bit16);
    EXPECT_EQ(testing::PixelBytes(s.Images[1]->Picture), hi.levels[0]);
}

TEST(TxdReader, PicturesLargerThanTheFileCanBackAreRefused) {
    // 16384 x 16384 blocks of 16 bytes is 2^32: an int count wraps to 0 there.
    ASSERT_EQ(DxtStorageSize(65535, 65535, squish::kDxt5), std::size_t{1} << 32);
    // 65535 rounds up to 16384 blocks per side, and at 8 bytes per DXT1 block that is half of
    // 2^32.
    ASSERT_EQ(DxtStorageSize(65535, 65535, squish::kDxt1), std::size_t{1} << 31);
    struct Case {
        const char* what;
        std::uint16_t width, height;
        std::uint8_t depth, compression;
        std::size_t dataBytes;
        const char* expected;  // nullptr: the texture opens
    };
    // 8192x8192 pixels at 4 bits need 8192 * 8192 / 2 = 33554432 bytes, so 64 bytes are refused.
    // 8x2 pixels need 8 bytes, which is exactly what is given.
    const Case cases[] = {
        {"largest DXT5 with one block", 65535, 65535, 16, 5, 16, "level 0 of \"big\" holds 16 bytes"},
        {"4 bits per pixel without its rows", 8192, 8192, 4, 0, 64, "holds 64 bytes, its 8192x8192 pixels need 33554432"},
        {"no bits per pixel", 4096, 4096, 0, 0, 64, "depth 0 does not fit a PAL4 texture"},
        {"4 bits per pixel with its rows", 8, 2, 4, 0, 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTexture t;
        t.name = "big";
        t.width = c.width;
        t.height = c.height;
        t.depth = c.depth;
        t.compression = c.compression;
        if (c.compression == 0) {
            t.raster = 0x4500;  // PAL4, whose indexes may take 4 bits
            t.palette = Bytes(128, 2);
        }
        t.levels.push_back(Bytes(c.dataBytes, 1));
        const auto dir = testing::TestFolder("backed");
        testing::WriteBytes(dir / "b.txd", RawDictionary(RwVersionGTAVC, {t}));
        EditorState s;
        ScriptedUiPort ui;
        const bool opened = OpenTxd(s, ui, dir / "b.txd");
        if (c.expected == nullptr) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(s.Images[0]->Picture.Width(), c.width);
            continue;
        }
        EXPECT_FALSE(opened);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_NE(ui.messages[0].find(c.expected), std::string::npos) << ui.messages[0];
        // The refused texture leaves the fresh state with no textures.
        EXPECT_EQ(s.ImageCount, 0);
    }
}

TEST(TxdReader, FilesOfOtherToolsOpen) {
    // GTA3 32-bit texture with stored levels (raster 0x500, alpha word 1), a non-empty extension
    // chunk after it, a VC DXT3 texture with a full chain, all padded to 2048 bytes.
    RawTexture a;
    a.name = "car";
    a.mask = "cara";
    // The raster carries 0x8000 together with three stored levels of 64, 16 and 4 bytes (4x4, 2x2
    // and 1x1 at 4 bytes each), and all three levels are kept.
    a.raster = 0x8500;
    a.alphaWord = 1;
    a.count = 3;
    a.levels = {Bytes(64, 1), Bytes(16, 2), Bytes(4, 3)};
    a.extension = Bytes(20, 5);
    RawTexture b;
    b.name = "glass";
    b.width = b.height = 8;
    b.depth = 16;
    b.compression = 3;
    b.count = 4;
    // 8x8 DXT3 needs 4 blocks of 16 bytes for level 0. Levels 4x4, 2x2 and 1x1 each fit in one
    // 16-byte block.
    b.levels = {Bytes(64, 6), Bytes(16, 7), Bytes(16, 8), Bytes(16, 9)};
    RawTexture c;
    c.name = "last";
    c.raster = 0x600;
    c.levels = {Bytes(64, 10)};
    for (std::uint32_t version : {RwVersionGTA3, 0x0C02FFFFu, 0x00000310u}) {
        SCOPED_TRACE(version);
        const auto bytes = RawDictionary(version, {a, b, c}, 2048);
        // Padding the file to a multiple of 2048 bytes must not break reading or bring any
        // message.
        ASSERT_EQ(bytes.size() % 2048, 0u);
        ScriptedUiPort ui;
        const EditorState s = OpenBytes(bytes, ui);
        ASSERT_EQ(s.ImageCount, 3);
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(s.RwVersion, version);
        EXPECT_EQ(s.GameIdIndex, GameIdForVersion(version));
        EXPECT_EQ(testing::PixelBytes(s.Images[0]->Picture), a.levels[0]);
        EXPECT_EQ(s.Images[0]->HasAlpha, 1);
        EXPECT_EQ(s.Images[0]->MipmapCount, 3);
        EXPECT_EQ(s.Images[1]->Name, "glass");
        EXPECT_EQ(s.Images[1]->DxtKind, 3);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Images[1]->Levels[i], b.levels[static_cast<std::size_t>(i)]);
        EXPECT_EQ(s.Images[2]->Name, "last");
        // 888: the fourth byte of each pixel is no alpha.
        EXPECT_EQ(testing::PixelBytes(s.Images[2]->Picture), testing::Opaque(c.levels[0]));
    }
    // This version word maps to the GTA3 game index.
    EXPECT_EQ(GameIdForVersion(0x0C02FFFF), GameIdGTA3);
}

TEST(TxdReader, DebugDumpListsEveryFieldAndItsNames) {
    RawTexture t;
    t.name = "dump";
    t.filter = 0x1106;
    t.raster = 0x8300;
    t.alphaWord = FourCCDxt1;
    t.depth = 16;
    t.compression = 8;
    t.levels.push_back(Bytes(8, 0));
    const auto bytes = RawDictionary(RwVersionSA, {t});
    // The dump covers the 124 bytes from offset 16 of the file, one field per \r-ended line.
    // Filter 0x1106 prints as 4358 and raster 0x8300 as 33536, each followed by the names of its
    // set flags.
    const std::string dump = DebugDumpText(std::span<const std::uint8_t, 124>(bytes.data() + 16, 124));
    const std::string expected =
        "RwTxdExt - 4\rRWVersion - 402915327\rtexturecount - 1\rdummy - 2\rsplit - 21\r"
        "SizeOfTextureNative - 124\rRWVersiona - 402915327\rTxdStruct - 1\rSizeOfTxdStruct - 100\r"
        "RWVersionb - 402915327\rTXDVersion - 8\r"
        "FilterFlags - 4358(FILTER_LINEAR\rFILTER_MIP_LINEAR\rFILTER_LINEAR_MIP_LINEAR\r)\r"
        "name - dump\ralpha - \r"
        "rasterFormat - 33536(FORMAT_1555\rFORMAT_565\rFORMAT_4444\rFORMAT_EXT_MIPMAP\r)\r"
        "alpha_used - 827611204 (fourcc: DXT1)\rwidth - 4\rheight - 4\rBitsPerPixel - 16\rmipmaps - 1\r"
        "set_to_4 - 4\rdxtcompression - 8\rdata_size - 0\r\rDo you wish to continue loading file?";
    EXPECT_EQ(dump, expected);

    // Words with the top bit set are shown like any other.
    auto high = bytes;
    // Offset 16 + 40 holds the filter flags, and 16 + 108 the raster word after the two 32-byte
    // names.
    PutU32(high, 16 + 40, 0x80000001u);
    PutU32(high, 16 + 108, 0x80008000u);
    const std::string highDump = DebugDumpText(std::span<const std::uint8_t, 124>(high.data() + 16, 124));
    // The values print unsigned, and the top bit adds no name of its own.
    EXPECT_NE(highDump.find("FilterFlags - 2147483649(FILTER_NEAREST\r)"), std::string::npos);
    EXPECT_NE(highDump.find("rasterFormat - 2147516416(FORMAT_EXT_MIPMAP\r)"), std::string::npos);
}

TEST(TxdReader, DecliningInTheDebugDumpKeepsTheTexturesBeforeIt) {
    std::vector<RawTexture> textures(3);
    for (std::size_t i = 0; i < 3; ++i) {
        textures[i].name = "t" + std::to_string(i);
        textures[i].levels.push_back(Bytes(64, static_cast<std::uint8_t>(i)));
    }
    const auto dir = testing::TestFolder("dump");
    testing::WriteBytes(dir / "d.txd", RawDictionary(RwVersionGTAVC, textures));
    EditorState s;
    // With DebugInfo set, a dump question comes before each texture. Answering No stops loading
    // but the open still succeeds with the textures read so far.
    s.DebugInfo = 1;
    ScriptedUiPort ui;
    ui.answers = {MsgAnswer::Yes, MsgAnswer::No};
    ASSERT_TRUE(OpenTxd(s, ui, dir / "d.txd"));
    EXPECT_EQ(ui.questions.size(), 2u);
    EXPECT_EQ(s.StopLoading, 1);
    EXPECT_EQ(s.ImageCount, 1);
    EXPECT_EQ(s.Images[0]->Name, "t0");
    EXPECT_EQ(s.Images[1], nullptr);
    EXPECT_FALSE(ui.progressVisible);

    ui.answers = {MsgAnswer::Yes, MsgAnswer::Yes, MsgAnswer::Yes};
    ASSERT_TRUE(OpenTxd(s, ui, dir / "d.txd"));
    // Two questions from the first open plus three from this one make 5. StopLoading is back to 0.
    EXPECT_EQ(ui.questions.size(), 5u);
    EXPECT_EQ(s.StopLoading, 0);
    EXPECT_EQ(s.ImageCount, 3);
}

TEST(TxdReader, BlockDecodingMatchesLibsquishImageDecoding) {
    std::mt19937 rng(99);
    for (int flags : {squish::kDxt1, squish::kDxt3, squish::kDxt5})
        for (auto [w, h] : {std::pair{1, 1}, {4, 4}, {5, 3}, {16, 8}, {13, 17}}) {
            SCOPED_TRACE(::testing::Message() << flags << " " << w << "x" << h);
            // The sizes include widths and heights that are not multiples of 4. The block bytes
            // are random, so any bit pattern has to decode the same as libsquish.
            std::vector<std::uint8_t> blocks(DxtStorageSize(w, h, flags));
            for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
            std::vector<std::uint8_t> ours(static_cast<std::size_t>(w * h * 4)), theirs(ours.size());
            DecodeDxtImage(ours.data(), w, h, blocks.data(), flags);
            squish::DecompressImage(theirs.data(), w, h, blocks.data(), flags);
            EXPECT_EQ(ours, theirs);
            // Blue first: the same values, red and blue trading places.
            DecodeDxtImage(ours.data(), w, h, blocks.data(), flags, true);
            // Swapping bytes 0 and 2 of each pixel turns libsquish's output into the order that
            // the last argument asks for.
            for (std::size_t i = 0; i < theirs.size(); i += 4) std::swap(theirs[i], theirs[i + 2]);
            EXPECT_EQ(ours, theirs);
        }
    // Every pair of DXT5 alpha ends and of DXT1 colour ends that order the two modes differently.
    for (int flags : {squish::kDxt1, squish::kDxt5}) {
        std::vector<std::uint8_t> blocks;
        // a takes 52 values and b 86, giving 4472 blocks laid in a row 17888 pixels wide and 4
        // high. For DXT1, bytes 0 and 2 are the low bytes of the two colour ends; for DXT5, bytes
        // 0 and 1 are the two alpha ends.
        for (int a = 0; a < 256; a += 5)
            for (int b = 0; b < 256; b += 3) {
                std::vector<std::uint8_t> block(flags == squish::kDxt1 ? 8 : 16);
                for (auto& v : block) v = static_cast<std::uint8_t>(rng());
                block[0] = static_cast<std::uint8_t>(a);
                block[flags == squish::kDxt1 ? 2 : 1] = static_cast<std::uint8_t>(b);
                blocks.insert(blocks.end(), block.begin(), block.end());
            }
        const int w = 4 * static_cast<int>(blocks.size() / (flags == squish::kDxt1 ? 8 : 16));
        std::vector<std::uint8_t> ours(static_cast<std::size_t>(w) * 16), theirs(ours.size());
        DecodeDxtImage(ours.data(), w, 4, blocks.data(), flags);
        squish::DecompressImage(theirs.data(), w, 4, blocks.data(), flags);
        EXPECT_EQ(ours, theirs) << flags;
    }
}

TEST(TxdReader, TexturesAreCopiedByWritingAndReadingBack) {
    // The copy mechanism of duplicate, move and templates: a block with the lead-in of a
    // texture that is not the first, read straight back from memory.
    auto source = testing::MakeDxt("copy", 12, 8, 5, 2, 1, 3);
    MemoryStream stream;
    // The block is written to memory and read back through the same routines that the file open
    // uses.
    WriteTextureNative(*source, stream, 0, RwVersionSA);
    stream.Seek(0);
    Ttxdimagepack copy;
    ScriptedUiPort ui;
    EXPECT_TRUE(ReadTextureNative(copy, stream, ui));
    // Ending exactly at the stream's end shows that the reader consumed the whole block and
    // nothing more.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(copy.Name, "copy");
    EXPECT_EQ(copy.DxtKind, 5);
    EXPECT_EQ(copy.MipmapCount, 2);
    EXPECT_EQ(copy.Levels[1], source->Levels[1]);
    EXPECT_EQ(testing::PixelBytes(copy.Picture), testing::PixelBytes(source->Picture));
    EXPECT_EQ(ui.progressLabels, std::vector<std::string>{"error"});  // the label a DXT read leaves behind

    // Left undecoded on request, then decoded to the same picture.
    stream.Seek(0);
    Ttxdimagepack later;
    EXPECT_TRUE(ReadTextureNative(later, stream, ui, ReadOptions{false, true}));
    // The width is already set before decoding, so DecodeDxtPicture must fill the picture from the
    // stored levels.
    EXPECT_EQ(later.Picture.Width(), 12);
    DecodeDxtPicture(later);
    EXPECT_EQ(testing::PixelBytes(later.Picture), testing::PixelBytes(source->Picture));
}

TEST(TxdReader, RowRoutinesReadBothWays) {
    Bitmap b(2, 3, PixelFormat::Bit8);
    MemoryStream s(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
    // The stream rows 1 2 | 3 4 | 5 6 read bottom-up become the picture rows 5 6, 3 4, 1 2.
    ReadRowsBottomUp(s, b, 2);
    EXPECT_EQ(testing::PixelBytes(b), (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
    MemoryStream out;
    // Writing bottom-up reverses the rows again, giving back the original stream order.
    WriteRowsBottomUp(out, b, 2);
    EXPECT_EQ(out.Data(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    MemoryStream shortStream(std::vector<std::uint8_t>{1, 2, 3});
    // Three bytes cannot fill 2x3 pixels, so the top-down read throws instead of leaving rows half
    // filled.
    EXPECT_THROW(ReadRowsTopDown(shortStream, b, 2), TxdFormatError);
}

} // namespace
} // namespace txdv::editor
