// Byte layout of written textures and dictionaries for each game version.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using testing::U16;
using testing::U32;

// Writes one texture through WriteTextureNative into a fresh MemoryStream and returns the bytes. A
// nonzero count makes the block open with the struct's size 4, the version and the count, while
// zero makes it open with a 12-byte header of type 3, size 0 and the version. Either way the
// texture chunk type sits at offset 12, so every field offset below holds for both.
std::vector<std::uint8_t> Block(const Ttxdimagepack& t, std::uint32_t version, int count = 0) {
    MemoryStream s;
    WriteTextureNative(t, s, count, version);
    return s.Data();
}

// Moves the textures into a new EditorState, sets its RwVersion and returns the whole file
// BuildTxd makes from it.
std::vector<std::uint8_t> Dictionary(std::vector<std::unique_ptr<Ttxdimagepack>> textures, std::uint32_t version) {
    EditorState state;
    testing::SetTextures(state, std::move(textures));
    state.RwVersion = version;
    return BuildTxd(state).Data();
}

TEST(TxdWriter, OneUncompressedTextureForGTAVC) {
    auto t = MakeUncompressed("wall", 32, 32, PixelFormat::Bit32, 0);
    const auto pixels = testing::PixelBytes(t->Picture);
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(std::move(t));
    const auto f = Dictionary(std::move(list), RwVersionGTAVC);
    // 4264 is made of 16 bytes before the texture block (the 12-byte 0x16 header and the struct's
    // type word), 128 bytes of block header, 4096 pixel bytes (32 x 32 x 4) and two 12-byte
    // headers at the end.
    ASSERT_EQ(f.size(), 4264u);
    EXPECT_EQ(U32(f, 0), 0x16u);
    // Chunk sizes leave out their own 12-byte headers, so the root counts 4264 - 12 = 4252.
    EXPECT_EQ(U32(f, 4), 4252u);
    EXPECT_EQ(U32(f, 8), RwVersionGTAVC);
    // At 12 is a struct chunk of type 1 holding 4 bytes: the texture count 1 at 24 and, for this
    // version, a 0 word at 26.
    EXPECT_EQ(U32(f, 12), 1u);
    EXPECT_EQ(U32(f, 16), 4u);
    EXPECT_EQ(U32(f, 20), RwVersionGTAVC);
    EXPECT_EQ(U16(f, 24), 1);
    EXPECT_EQ(U16(f, 26), 0);
    EXPECT_EQ(U32(f, 28), 0x15u);
    // The texture chunk at 28 runs from 40 to 4252. Its size 4212 therefore also covers the type-3
    // header at 4240 that follows its struct, and the inner struct at 40 holds 4188 bytes, 52 to
    // 4240.
    EXPECT_EQ(U32(f, 32), 4212u);
    EXPECT_EQ(U32(f, 44), 4188u);
    EXPECT_EQ(U32(f, 52), 8u);       // platform
    EXPECT_EQ(U32(f, 56), 0u);       // filter of a 32-bit picture
    // The name field starts at 60 and must hold zeros after "wall" for this string to end there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[60])), "wall");
    EXPECT_EQ(U32(f, 124), 0x600u);  // raster without alpha
    EXPECT_EQ(U32(f, 128), 0u);      // alpha word
    EXPECT_EQ(U16(f, 132), 32);
    EXPECT_EQ(U16(f, 134), 32);
    // Depth 32 sits at 136, the byte at 138 is 4 and the compression byte at 139 is 0.
    EXPECT_EQ(f[136], 32);
    EXPECT_EQ(f[138], 4);
    EXPECT_EQ(f[139], 0);
    // The level size word, 32 x 32 x 4 = 4096, comes just before the pixels at 144.
    EXPECT_EQ(U32(f, 140), 4096u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), f.begin() + 144));
    // Two type-3 headers close the file: one for the texture at 4240 and one for the dictionary at
    // 4252, and 4252 + 12 = 4264 is the end.
    for (std::size_t at : {4240u, 4252u}) {
        EXPECT_EQ(U32(f, at), 3u);
        EXPECT_EQ(U32(f, at + 4), 0u);
        EXPECT_EQ(U32(f, at + 8), RwVersionGTAVC);
    }
}

TEST(TxdWriter, UncompressedHeaderFieldsByVersionDepthAndAlpha) {
    struct Case {
        std::uint32_t version;
        PixelFormat format;
        std::uint8_t alpha;
        std::uint32_t platform, filter, raster, alphaWord;
        std::uint8_t depth, compression;
    };
    // Before SAN ANDREAS the platform is 8 and the alpha word equals the alpha flag. SAN ANDREAS
    // uses platform 9, filter 0x1101 and a Direct3D format code in the alpha word (21 with alpha,
    // 22 without for 32-bit and 8-bit). Raster 0x500/0x600 is 32-bit with/without alpha and
    // 0x300/0x200 is 16-bit; 8-bit pictures add 0x2000. The compression byte is 1 only for SAN
    // ANDREAS pictures with alpha.
    const Case cases[] = {
        {RwVersionGTA3, PixelFormat::Bit32, 0, 8, 0, 0x600, 0, 32, 0},
        {RwVersionGTA3, PixelFormat::Bit32, 1, 8, 0, 0x500, 1, 32, 0},
        {RwVersionGTAVC, PixelFormat::Bit16, 0, 8, 0x1106, 0x200, 0, 16, 0},
        {RwVersionVCXbox, PixelFormat::Bit16, 1, 8, 0x1106, 0x300, 1, 16, 0},
        {0x0C02FFFF, PixelFormat::Bit8, 1, 8, 0x1102, 0x2500, 1, 8, 0},
        {RwVersionSA, PixelFormat::Bit32, 0, 9, 0x1101, 0x600, 22, 32, 0},
        {RwVersionSA, PixelFormat::Bit32, 1, 9, 0x1101, 0x500, 21, 32, 1},
        {RwVersionSA, PixelFormat::Bit8, 0, 9, 0x1101, 0x2600, 22, 8, 0},
        // 16-bit pictures under their own Direct3D formats: A4R4G4B4 and R5G6B5.
        {RwVersionSA, PixelFormat::Bit16, 1, 9, 0x1101, 0x300, 26, 16, 1},
        {RwVersionSA, PixelFormat::Bit16, 0, 9, 0x1101, 0x200, 23, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.version << " depth " << std::dec
                                          << Bitmap::BitsPerPixelOf(c.format) << " alpha " << int(c.alpha));
        auto t = MakeUncompressed("t", 4, 2, c.format, c.alpha);
        t->MipmapCount = 3;  // only level 0 is stored, and the count written says so
        const auto b = Block(*t, c.version);
        // d is the level-0 byte count of the 4 x 2 picture: 32 for 32-bit, 16 for 16-bit and 8 for
        // 8-bit. 8-bit pictures also carry a 1024-byte palette.
        const std::uint32_t d = 4 * 2 * c.depth / 8, pal = c.depth == 8 ? 1024 : 0;
        // The block size is 128 header bytes plus palette plus pixels, for example 128 + 1024 + 8
        // = 1160 for 8-bit.
        ASSERT_EQ(b.size(), 128 + pal + d);
        // The texture chunk size is the block minus its 12-byte lead-in and the chunk's own
        // 12-byte header, plus the 12-byte type-3 header written after the block: 128 - 24 + 12 =
        // 116.
        EXPECT_EQ(U32(b, 16), d + 116 + pal);
        // The struct's content runs from 36 to the block's end, hence 128 - 36 = 92 plus the data.
        EXPECT_EQ(U32(b, 28), d + 92 + pal);
        EXPECT_EQ(U32(b, 36), c.platform);
        EXPECT_EQ(U32(b, 40), c.filter);
        EXPECT_EQ(U32(b, 108), c.raster);
        EXPECT_EQ(U32(b, 112), c.alphaWord);
        EXPECT_EQ(b[120], c.depth);
        EXPECT_EQ(b[121], 1);
        EXPECT_EQ(b[123], c.compression);
        // The level size word sits at 124, or behind the palette at 124 + 1024 = 1148 for 8-bit
        // pictures.
        EXPECT_EQ(U32(b, c.depth == 8 ? 1148 : 124), d);
    }
}

TEST(TxdWriter, EightBitBlockHasPaletteThenSizeThenIndexes) {
    auto t = MakeUncompressed("pal", 8, 4, PixelFormat::Bit8, 0);
    const auto b = Block(*t, RwVersionGTA3);
    // Palette bytes go in unchanged from 124, then the index count 8 x 4 = 32 at 1148, then one
    // index byte per pixel from 1152 = 128 + 1024.
    ASSERT_EQ(b.size(), 1152u + 32u);
    EXPECT_TRUE(std::equal(t->Palette.begin(), t->Palette.end(), b.begin() + 124));
    EXPECT_EQ(U32(b, 1148), 32u);
    const auto pixels = testing::PixelBytes(t->Picture);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), b.begin() + 1152));
}

// Only the 12-byte lead-in differs between a block given a count and one given 0; the texture
// chunk type 0x15 follows at 12 in both.
TEST(TxdWriter, LeadInOfFirstTextureAndOfTemplates) {
    auto t = MakeUncompressed("t", 1, 1, PixelFormat::Bit32, 0);
    const auto first = Block(*t, RwVersionSA, 7);
    EXPECT_EQ(U32(first, 0), 4u);
    EXPECT_EQ(U32(first, 4), RwVersionSA);
    EXPECT_EQ(U16(first, 8), 7);
    EXPECT_EQ(U16(first, 10), 0);
    // With count 0 the block opens with an empty type-3 header before the texture chunk.
    const auto other = Block(*t, RwVersionSA, 0);
    EXPECT_EQ(U32(other, 0), 3u);
    EXPECT_EQ(U32(other, 4), 0u);
    EXPECT_EQ(U32(other, 8), RwVersionSA);
    EXPECT_EQ(U32(other, 12), 0x15u);
}

// A 32-character name fills its whole field with no terminator, and a 40-character alpha name is
// cut to 32 bytes so that nothing spills into the raster word at 108.
TEST(TxdWriter, NamesFillTheirFieldsAndAreCutAt32) {
    auto t = MakeUncompressed(std::string(32, 'n'), 1, 1, PixelFormat::Bit32, 0);
    t->AlphaName = std::string(40, 'm');
    const auto b = Block(*t, RwVersionGTA3);
    // The name field spans 44 to 76 and the alpha name field spans 76 to 108.
    EXPECT_EQ(std::string(b.begin() + 44, b.begin() + 76), std::string(32, 'n'));
    EXPECT_EQ(std::string(b.begin() + 76, b.begin() + 108), std::string(32, 'm'));
    EXPECT_EQ(U32(b, 108), 0x600u);  // the next field untouched by the long name
}

// Before SAN ANDREAS the compression byte is the DXT kind, and the raster carries 0x8000 because
// four levels are stored. VC XBOX stores one level under platform 5 and depth 32, with compression
// 12, 14 or 15 and no 0x8000. SAN ANDREAS puts the FourCC in the alpha word and 8 or 9, by alpha,
// in the compression byte.
TEST(TxdWriter, DxtHeaderFieldsByVersionKindAndAlpha) {
    struct Case {
        std::uint32_t version;
        int kind;
        std::uint8_t alpha;
        std::uint32_t platform, filter, raster, alphaWord;
        std::uint8_t depth, count, compression;
    };
    // Four stored levels each time.
    const Case cases[] = {
        {RwVersionGTAVC, 1, 0, 8, 0x1102, 0x8200, 0, 16, 4, 1},
        {RwVersionGTA3, 3, 1, 8, 0x1106, 0x8300, 1, 16, 4, 3},
        {RwVersionGTA3, 5, 0, 8, 0x1106, 0x8300, 0, 16, 4, 5},
        {RwVersionVCXbox, 1, 0, 5, 0x1102, 0x200, 0, 32, 1, 12},
        {RwVersionVCXbox, 3, 1, 5, 0x1102, 0x300, 1, 32, 1, 14},
        {RwVersionVCXbox, 5, 1, 5, 0x1102, 0x300, 1, 32, 1, 15},
        {RwVersionSA, 1, 0, 9, 6, 0x8200, FourCCDxt1, 16, 4, 8},
        {RwVersionSA, 1, 1, 9, 6, 0x8100, FourCCDxt1, 16, 4, 9},
        {RwVersionSA, 3, 0, 9, 6, 0x8300, FourCCDxt3, 16, 4, 8},
        {RwVersionSA, 5, 1, 9, 6, 0x8300, FourCCDxt5, 16, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.version << " DXT" << c.kind << " alpha " << int(c.alpha));
        auto t = MakeDxt("d", 16, 16, c.kind, 4, c.alpha);
        const auto b = Block(*t, c.version);
        // d adds level 0 and each further stored level with its 4-byte size word. Only the first
        // c.count levels count, so for VC XBOX it is level 0 alone.
        std::uint32_t d = static_cast<std::uint32_t>(t->Levels[0].size());
        for (int i = 1; i < c.count; ++i) d += static_cast<std::uint32_t>(t->Levels[i].size()) + 4;
        ASSERT_EQ(b.size(), 128 + d);
        EXPECT_EQ(U32(b, 16), d + 116);
        EXPECT_EQ(U32(b, 28), d + 92);
        EXPECT_EQ(U32(b, 36), c.platform);
        EXPECT_EQ(U32(b, 40), c.filter);
        EXPECT_EQ(U32(b, 108), c.raster);
        EXPECT_EQ(U32(b, 112), c.alphaWord);
        EXPECT_EQ(b[120], c.depth);
        EXPECT_EQ(b[121], c.count);
        EXPECT_EQ(b[123], c.compression);
        // The word at 124 gives the size of level 0 only; the sizes of further levels come inline,
        // each before its level.
        EXPECT_EQ(U32(b, 124), t->Levels[0].size());
        // This holds even on VC XBOX, where the count written is 1.
        EXPECT_EQ(t->MipmapCount, 4);  // the texture keeps its own count
        // Level 0, then each further level behind its size word.
        std::size_t at = 128;
        for (int i = 0; i < c.count; ++i) {
            if (i > 0) {
                EXPECT_EQ(U32(b, at), t->Levels[i].size());
                at += 4;
            }
            EXPECT_TRUE(std::equal(t->Levels[i].begin(), t->Levels[i].end(), b.begin() + static_cast<long>(at)));
            at += t->Levels[i].size();
        }
        // Only SAN ANDREAS checks the alpha name field: with alpha it must equal SAMaskNameBytes,
        // and without alpha it must be all zeros.
        if (c.version == RwVersionSA) {
            const std::vector<std::uint8_t> mask(b.begin() + 76, b.begin() + 108);
            if (c.alpha)
                EXPECT_TRUE(std::equal(mask.begin(), mask.end(), SAMaskNameBytes.begin()));
            else
                EXPECT_EQ(mask, std::vector<std::uint8_t>(32, 0));
        }
    }
}

// What the games' files store for DXT textures, and so what other readers go by: the raster
// format (1555 for DXT1 with alpha, 565 without, 4444 for DXT3 and DXT5), the compression byte and
// the mipmap flag 0x8000 exactly when more than one level is stored.
TEST(TxdWriter, DxtRasterCompressionAndMipmapFlagMatchTheGamesFiles) {
    // Every combination of version, kind, alpha flag and level count is written, checked and read
    // back.
    const std::uint32_t versions[] = {RwVersionGTA3, RwVersionGTAVC, RwVersionSA, RwVersionVCXbox};
    for (std::uint32_t version : versions)
        for (int kind : {1, 3, 5})
            for (std::uint8_t alpha : {0, 1})
                for (int levels : {1, 3}) {
                    SCOPED_TRACE(::testing::Message() << std::hex << version << std::dec << " DXT" << kind << " alpha "
                                                      << int(alpha) << " levels " << levels);
                    const auto t = MakeDxt("d", 8, 8, kind, levels, alpha);
                    const auto b = Block(*t, version);
                    const bool xbox = version == RwVersionVCXbox, sa = version == RwVersionSA;
                    // VC XBOX keeps only level 0, so with 3 levels made its stored count is 1 and
                    // no 0x8000 appears.
                    const int stored = xbox ? 1 : levels;
                    // For example, DXT1 with alpha and 3 levels on GTA3 gives 0x100 | 0x8000 =
                    // 0x8100.
                    const std::uint32_t format = kind == 1 ? (alpha ? 0x100 : 0x200) : 0x300;
                    EXPECT_EQ(U32(b, 108), format | (stored > 1 ? 0x8000u : 0u));
                    EXPECT_EQ(b[121], stored);
                    const int xboxCode = kind == 1 ? 12 : kind == 3 ? 14 : 15;
                    // The compression byte is 9 with alpha and 8 without on SAN ANDREAS, 12/14/15
                    // for DXT1/3/5 on VC XBOX, and the kind itself on the other versions.
                    EXPECT_EQ(b[123], sa ? (alpha ? 9 : 8) : xbox ? xboxCode : kind);

                    // Read back as it was written.
                    MemoryStream stream(b);
                    Ttxdimagepack r;
                    ScriptedUiPort ui;
                    ASSERT_TRUE(ReadTextureNative(r, stream, ui));
                    EXPECT_EQ(r.DxtKind, kind);
                    EXPECT_EQ(r.HasAlpha, alpha);
                    // Taking the max with 1 lets a read count of 0 stand for a single stored
                    // level.
                    EXPECT_EQ(std::max<int>(r.MipmapCount, 1), stored);
                    EXPECT_EQ(r.Levels[0], t->Levels[0]);
                }
}

// Dictionaries saved before the raster formats, compression bytes and mipmap flags above were
// mended stored DXT1 under 0x100 whatever its alpha, DXT3/DXT5 without alpha under 0 (SAN ANDREAS:
// compression byte 0), VC XBOX under 0x500/0x600, and no mipmap flag outside SAN ANDREAS. They
// read as the same textures as the files written now.
TEST(TxdWriter, TexturesSavedBeforeReadTheSameAsTexturesSavedNow) {
    for (std::uint32_t version : {RwVersionGTA3, RwVersionGTAVC, RwVersionSA, RwVersionVCXbox})
        for (int kind : {1, 3, 5})
            for (std::uint8_t alpha : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << std::hex << version << std::dec << " DXT" << kind << " alpha "
                                                  << int(alpha));
                const auto t = MakeDxt("old", 8, 8, kind, 3, alpha, 7);
                const auto now = Block(*t, version);
                // before starts as a copy of the new bytes. Only the raster word at 108 and, for
                // SAN ANDREAS, the compression byte at 123 are then set to the older values.
                auto before = now;
                const bool dxt1 = kind == 1;
                // For example, DXT3 without alpha on GTA3 gets raster 0, and DXT1 gets 0x100 with
                // or without alpha.
                std::uint32_t raster = dxt1 ? 0x100 : (alpha ? 0x300 : 0);
                if (version == RwVersionVCXbox) raster = alpha ? 0x500 : 0x600;
                if (version == RwVersionSA) {
                    // SAN ANDREAS kept 0x8000 and used 0x200 for every DXT1 and 0x300 otherwise. A
                    // DXT3 or DXT5 without alpha stored compression 0 instead of 8.
                    raster = (dxt1 ? 0x200 : 0x300) | 0x8000;
                    before[123] = alpha ? 9 : (dxt1 ? 8 : 0);
                }
                PutU32(before, 108, raster);
                ScriptedUiPort ui;
                Ttxdimagepack a, b;
                MemoryStream nowStream(now), beforeStream(before);
                ASSERT_TRUE(ReadTextureNative(a, nowStream, ui));
                ASSERT_TRUE(ReadTextureNative(b, beforeStream, ui));
                // Kind, alpha, alpha name, count, levels and picture read from the older bytes
                // must all equal those read from the new bytes.
                EXPECT_EQ(b.DxtKind, a.DxtKind);
                EXPECT_EQ(b.HasAlpha, a.HasAlpha);
                EXPECT_EQ(b.AlphaName, a.AlphaName);
                EXPECT_EQ(b.MipmapCount, a.MipmapCount);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Levels[i], a.Levels[i]) << i;
                EXPECT_EQ(testing::PixelBytes(b.Picture), testing::PixelBytes(a.Picture));
                // The older values must be read without any message through the ui port.
                EXPECT_TRUE(ui.messages.empty());
            }
}

TEST(TxdWriter, SANAndreasDxt1WithThreeLevelsInADictionary) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeDxt("road", 16, 16, 1, 3, 0));
    // The three level sizes are taken before the list is moved into the dictionary.
    const std::size_t l0 = list[0]->Levels[0].size(), l1 = list[0]->Levels[1].size(), l2 = list[0]->Levels[2].size();
    const auto f = Dictionary(std::move(list), RwVersionSA);
    // For SAN ANDREAS the 16-bit word after the count holds 2.
    EXPECT_EQ(U16(f, 26), 2);
    EXPECT_EQ(U32(f, 16 + 108), 0x8200u);
    // Block offsets shift by 16 in the file because the block starts at file offset 16. The sizes
    // add level 0 and two further levels, each with its 4-byte size word.
    EXPECT_EQ(U32(f, 16 + 16), l0 + l1 + 4 + l2 + 4 + 116);
    EXPECT_EQ(U32(f, 16 + 28), l0 + l1 + 4 + l2 + 4 + 92);
    // The file is 16 bytes before the block, 128 of block header, the levels, and 24 for the two
    // closing type-3 headers.
    EXPECT_EQ(f.size(), 16 + 128 + l0 + l1 + 4 + l2 + 4 + 24);
    EXPECT_EQ(U32(f, 4), f.size() - 12);
}

TEST(TxdWriter, RefusesWhatTheFileCannotHold) {
    auto wide = MakeUncompressed("w", 65536, 1, PixelFormat::Bit8, 0);
    MemoryStream s;
    // 65536 does not fit the 16-bit width field at 116, so the writer throws RangeError.
    EXPECT_THROW(WriteTextureNative(*wide, s, 0, RwVersionGTA3), RangeError);
    auto deep = MakeDxt("d", 4, 4, 1, 1, 0);
    deep->MipmapCount = 22;
    // A count of 22 is refused even though only one level was made.
    EXPECT_THROW(WriteTextureNative(*deep, s, 0, RwVersionGTA3), RangeError);
    EditorState empty;
    // A dictionary with no textures is refused as well.
    EXPECT_THROW(BuildTxd(empty), RangeError);
    // DXT data too short for the picture would make a file that cannot be read back.
    auto hollow = MakeDxt("h", 8, 8, 3, 1, 1);
    // DXT3 stores 16 bytes per 4 x 4 block, so 8 x 8 needs 4 x 16 = 64 bytes and 63 falls one
    // short.
    hollow->Levels[0].resize(63);
    EXPECT_THROW(WriteTextureNative(*hollow, s, 0, RwVersionSA), TxdSaveError);
    hollow->DxtKind = 1;  // 32 bytes are enough for DXT1
    EXPECT_NO_THROW(WriteTextureNative(*hollow, s, 0, RwVersionSA));
}

} // namespace
} // namespace txdv::editor
