// Every layout of texture the reader takes: what each header describes, files of each layout read
// to the right pixels, files it refuses left alone by every job, and every kind carried through
// the version jobs and /decompress without a pixel or a level lost.
#include <gtest/gtest.h>

#include <squish.h>

#include <filesystem>
#include <random>

#include "editor/core/jobs/command_line_jobs.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/texture_layout.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::RawDictionary;
using testing::RawTexture;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::U16;
using testing::U32;

// The fields are the ones DescribeTexture reads: one level, an 8x8 default size, and the rest left
// at TextureHeaderFields' defaults.
TextureHeaderFields Fields(std::uint32_t platform, std::uint32_t raster, std::uint32_t word, std::uint8_t depth,
                           std::uint8_t compression, std::uint16_t w = 8, std::uint16_t h = 8) {
    TextureHeaderFields f;
    f.Platform = platform;
    f.RasterFormat = raster;
    f.AlphaWord = word;
    f.Width = w;
    f.Height = h;
    f.Depth = depth;
    f.LevelCount = 1;
    f.Compression = compression;
    return f;
}

// On platform 8, the alpha word sets HasAlpha, while the raster's pixel format (8888 or 888 for
// palettes) sets DataAlpha. On platform 9, the word is a Direct3D format or a FourCC, and HasAlpha
// follows the compression byte. On the Xbox (platform 5), compression bytes 12, 14 and 15 give
// DXT1, DXT3 and DXT5.
TEST(DescribeTexture, KnownHeadersGiveTheirLayout) {
    using D = StoredData;
    using P = PixelLayout;
    struct Case {
        const char* what;
        TextureHeaderFields h;
        StoredData data;
        PixelLayout pixels;
        int entries, bits, kind, hasAlpha;
        bool dataAlpha;
    };
    const Case cases[] = {
        {"PAL8 8888", Fields(8, 0x2500, 1, 8, 0), D::Palette, P::None, 256, 8, 0, 1, true},
        {"PAL8 888", Fields(8, 0x2600, 1, 8, 0), D::Palette, P::None, 256, 8, 0, 1, false},
        {"PAL4 at depth 8", Fields(8, 0x4500, 0, 8, 0), D::Palette, P::None, 32, 8, 0, 0, true},
        {"PAL4 at depth 4", Fields(8, 0x4600, 1, 4, 0), D::Palette, P::None, 32, 4, 0, 1, false},
        {"1555", Fields(8, 0x100, 1, 16, 0), D::Pixels, P::A1R5G5B5, 0, 16, 0, 1, true},
        {"565", Fields(8, 0x200, 0, 16, 0), D::Pixels, P::R5G6B5, 0, 16, 0, 0, false},
        {"4444", Fields(8, 0x300, 1, 16, 0), D::Pixels, P::A4R4G4B4, 0, 16, 0, 1, true},
        {"LUM8", Fields(8, 0x400, 0, 8, 0), D::Pixels, P::L8, 0, 8, 0, 0, false},
        {"8888 with mipmap flags", Fields(8, 0x9500, 1, 32, 0), D::Pixels, P::A8R8G8B8, 0, 32, 0, 1, true},
        {"888", Fields(8, 0x600, 0, 32, 0), D::Pixels, P::X8R8G8B8, 0, 32, 0, 0, false},
        {"555", Fields(8, 0xA00, 0, 16, 0), D::Pixels, P::X1R5G5B5, 0, 16, 0, 0, false},
        {"default raster, 32 bits", Fields(8, 0, 0, 32, 0), D::Pixels, P::A8R8G8B8, 0, 32, 0, 0, true},
        {"default raster, 16 bits", Fields(8, 0, 0, 16, 0), D::Pixels, P::R5G6B5, 0, 16, 0, 0, false},
        {"default raster, 16 bits, alpha", Fields(8, 0, 1, 16, 0), D::Pixels, P::A4R4G4B4, 0, 16, 0, 1, true},
        {"default raster, 8 bits", Fields(8, 0, 0, 8, 0), D::Palette, P::None, 256, 8, 0, 0, false},
        {"DXT1 at depth 8", Fields(8, 0x100, 0, 8, 1), D::Blocks, P::None, 0, 0, 1, 0, true},
        {"DXT2", Fields(8, 0x300, 1, 16, 2), D::Blocks, P::None, 0, 0, 2, 1, true},
        {"DXT4 at depth 4", Fields(8, 0x300, 1, 4, 4), D::Blocks, P::None, 0, 0, 4, 1, true},
        {"SA A8R8G8B8", Fields(9, 0x500, 21, 32, 1), D::Pixels, P::A8R8G8B8, 0, 32, 0, 1, true},
        {"SA X8R8G8B8", Fields(9, 0x600, 22, 32, 0), D::Pixels, P::X8R8G8B8, 0, 32, 0, 0, false},
        {"SA R5G6B5", Fields(9, 0x200, 23, 16, 0), D::Pixels, P::R5G6B5, 0, 16, 0, 0, false},
        {"SA X1R5G5B5", Fields(9, 0xA00, 24, 16, 0), D::Pixels, P::X1R5G5B5, 0, 16, 0, 0, false},
        {"SA A1R5G5B5", Fields(9, 0x100, 25, 16, 1), D::Pixels, P::A1R5G5B5, 0, 16, 0, 1, true},
        {"SA A4R4G4B4", Fields(9, 0x300, 26, 16, 1), D::Pixels, P::A4R4G4B4, 0, 16, 0, 1, true},
        {"SA L8", Fields(9, 0x400, 50, 8, 0), D::Pixels, P::L8, 0, 8, 0, 0, false},
        {"SA A8L8", Fields(9, 0, 51, 16, 1), D::Pixels, P::A8L8, 0, 16, 0, 1, true},
        {"SA 16 bits under 21, as earlier versions wrote", Fields(9, 0x300, 21, 16, 1), D::Pixels, P::A4R4G4B4, 0, 16, 0, 1, true},
        {"SA 16 bits under 22, as earlier versions wrote", Fields(9, 0x200, 22, 16, 0), D::Pixels, P::R5G6B5, 0, 16, 0, 0, false},
        {"SA P8", Fields(9, 0x2500, 41, 8, 1), D::Palette, P::None, 256, 8, 0, 1, true},
        {"SA PAL8 under 22", Fields(9, 0x2600, 22, 8, 0), D::Palette, P::None, 256, 8, 0, 0, false},
        {"SA PAL4", Fields(9, 0x4500, 41, 4, 0), D::Palette, P::None, 32, 4, 0, 0, true},
        {"SA DXT1 at depth 8", Fields(9, 0x200, FourCCDxt1, 8, 9), D::Blocks, P::None, 0, 0, 1, 1, true},
        {"SA DXT2", Fields(9, 0x300, FourCCDxt2, 16, 9), D::Blocks, P::None, 0, 0, 2, 1, true},
        {"SA DXT4 without alpha", Fields(9, 0x300, FourCCDxt4, 16, 0), D::Blocks, P::None, 0, 0, 4, 0, true},
        {"Xbox DXT1", Fields(5, 0x600, 0, 32, 12), D::Blocks, P::None, 0, 0, 1, 0, true},
        {"Xbox DXT3", Fields(5, 0x500, 1, 32, 14), D::Blocks, P::None, 0, 0, 3, 1, true},
        {"Xbox DXT5", Fields(5, 0x500, 1, 16, 15), D::Blocks, P::None, 0, 0, 5, 1, true},
        {"Xbox 8888", Fields(5, 0x500, 1, 32, 0, 64, 16), D::Pixels, P::A8R8G8B8, 0, 32, 0, 1, true},
        {"Xbox LUM8", Fields(5, 0x400, 0, 8, 0, 1, 8), D::Pixels, P::L8, 0, 8, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextureLayout l = DescribeTexture(c.h, "t");
        EXPECT_EQ(l.Data, c.data);
        EXPECT_EQ(l.Pixels, c.pixels);
        EXPECT_EQ(l.PaletteEntries, c.entries);
        // Block data has no bits per pixel worth checking, so BitsPerPixel is compared only for
        // pixels and palettes.
        if (c.data != D::Blocks) { EXPECT_EQ(l.BitsPerPixel, c.bits); }
        EXPECT_EQ(l.DxtKind, c.kind);
        EXPECT_EQ(l.HasAlpha, c.hasAlpha);
        EXPECT_EQ(l.DataAlpha, c.dataAlpha);
        EXPECT_EQ(l.Xbox, c.h.Platform == 5);
    }
}

// Each header is refused with a TxdFormatError whose text starts with the texture's name in quotes
// and then states the field and value at fault.
TEST(DescribeTexture, UnknownCombinationsAreRefusedNamingTheTextureAndTheField) {
    struct Case {
        TextureHeaderFields h;
        const char* message;
    };
    const Case cases[] = {
        {Fields(13, 0x500, 1, 32, 0), "unknown platform 13"},
        {Fields(0, 0x500, 1, 32, 0), "unknown platform 0"},
        {Fields(8, 0x100, 0, 16, 6), "compression byte 6 is not known on platform 8"},
        {Fields(8, 0x100, 0, 16, 12), "compression byte 12 is not known on platform 8"},
        {Fields(8, 0x2500, 1, 4, 0), "depth 4 does not fit a PAL8 texture"},
        {Fields(8, 0x4500, 1, 16, 0), "depth 16 does not fit a PAL4 texture"},
        {Fields(8, 0x6500, 1, 8, 0), "both the PAL4 and the PAL8 flag"},
        {Fields(8, 0x2100, 1, 8, 0), "raster format 0x2100 gives the palette a format that is not known"},
        {Fields(8, 0x2100, 1, 8, 1), "raster format 0x2100 gives a compressed texture a palette"},
        {Fields(8, 0x700, 0, 16, 0), "raster format 0x700 is not a pixel format"},
        {Fields(8, 0x500, 0, 16, 0), "depth 16 does not fit the raster format of A8R8G8B8 (32 bits)"},
        {Fields(8, 0x600, 0, 24, 0), "depth 24 does not fit the raster format of X8R8G8B8"},
        {Fields(8, 0, 0, 24, 0), "depth 24 gives no pixel format for the default raster format"},
        {Fields(9, 0x300, 0x31495441, 16, 9), "unknown / unsupported fourcc code: ATI1"},
        {Fields(9, 0x500, 36, 64, 1), "Direct3D format 36 is not supported"},
        {Fields(9, 0x100, 0, 16, 1), "Direct3D format 0 is not supported"},
        {Fields(9, 0x200, 23, 32, 0), "depth 32 does not fit the Direct3D format of R5G6B5 (16 bits)"},
        {Fields(9, 0x2500, 50, 8, 0), "Direct3D format 50 does not go with the palette flags"},
        {Fields(9, 0x500, 21, 32, 3), "cube textures are not supported"},
        {Fields(5, 0x500, 1, 32, 13), "Xbox compression byte 13 is not known"},
        {Fields(5, 0x2500, 1, 8, 0), "Xbox palette textures are not supported"},
        {Fields(5, 0x500, 1, 32, 0, 48, 32), "Xbox texture of 48x32 is not swizzled by powers of two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            DescribeTexture(c.h, "wall");
            // Getting here means DescribeTexture accepted a header that it should have refused.
            ADD_FAILURE() << "not refused";
        } catch (const TxdFormatError& e) {
            const std::string what = e.what();
            // rfind from position 0 matches only a prefix, so the name must open the message.
            EXPECT_EQ(what.rfind("texture \"wall\": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Files of each layout

EditorState OpenFile(const fs::path& file) {
    EditorState s;
    ScriptedUiPort ui;
    // The reader's last message is attached to the failure so that it shows why the file was not
    // opened.
    EXPECT_TRUE(OpenTxd(s, ui, file)) << (ui.messages.empty() ? "" : ui.messages.back());
    return s;
}

EditorState OpenBytes(const std::vector<std::uint8_t>& bytes, const std::string& folder = "layouts") {
    // Every call writes to the same t.txd, replacing the file from the previous case.
    const auto dir = testing::TestFolder(folder);
    testing::WriteBytes(dir / "t.txd", bytes);
    return OpenFile(dir / "t.txd");
}

std::vector<std::uint8_t> Random(std::size_t n, std::uint32_t seed) {
    // A fixed seed gives the same bytes on every run, so a failure repeats.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// Blue-first pixels of blocks as libsquish decodes them.
std::vector<std::uint8_t> Squish(const std::vector<std::uint8_t>& blocks, int w, int h, int flags) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    squish::DecompressImage(px.data(), w, h, blocks.data(), flags);
    // libsquish gives red first. Swapping bytes 0 and 2 of each pixel puts them in the order the
    // pictures keep.
    for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
    return px;
}

// Walks every texture block of a dictionary file by its chunk sizes and size words: the count of
// each must be the count of levels stored, a raster with the mipmap flag must have more than one,
// and the levels must end where the struct does. Returns the level counts.
std::vector<int> StoredLevelCounts(const std::vector<std::uint8_t>& f) {
    std::vector<int> counts;
    // pos always stands 12 bytes before the next texture's native chunk header. For the first
    // texture that is 16, inside the dictionary's 28-byte lead (the texture count is at 24). After
    // that it is the end of the previous texture's struct. After the last texture, 24 bytes must
    // remain.
    std::size_t pos = 16;
    // A word past the end: the sizes led astray.
    const auto U32 = [&](const std::vector<std::uint8_t>& b, std::size_t at) -> std::uint32_t {
        if (at + 4 > b.size()) {
            ADD_FAILURE() << "a size word at " << at << " is past the end of the " << b.size() << " bytes";
            // The huge value sends pos past the end, so the walk and the level loop stop instead
            // of reading out of bounds.
            return 0x7FFFFFFF;
        }
        return testing::U32(b, at);
    };
    const int textures = U16(f, 24);
    for (int t = 0; t < textures && pos < f.size(); ++t) {
        pos += 12;  // lead-in
        EXPECT_EQ(U32(f, pos), ChunkTextureNative);
        const std::uint32_t nativeSize = U32(f, pos + 4);
        pos += 12;
        EXPECT_EQ(U32(f, pos), ChunkStruct);
        const std::uint32_t structSize = U32(f, pos + 4);
        const std::size_t start = pos + 12;
        // The native chunk holds the struct chunk (12-byte header and data) and 12 more bytes, so
        // its size is the struct's plus 24.
        EXPECT_EQ(nativeSize, structSize + 24);
        // Platform is at offset 0 of the struct, the raster at 72, the level count byte at 85, and
        // the data starts at 88.
        const std::uint32_t platform = U32(f, start), raster = U32(f, start + 72);
        // A header cut short stops the walk before the level count is read.
        if (start + 88 > f.size()) break;
        const int levels = f[start + 85];
        EXPECT_GE(levels, 1);
        if ((raster & RasterFormatMipmap) != 0) {
            EXPECT_GT(levels, 1) << "raster 0x" << std::hex << raster;
        }
        std::size_t at = start + 88;
        // The Xbox stores one size word for all its levels. The others store a palette first (1024
        // bytes for 256 entries of 4 bytes, 128 for 32) and then a size word before each level.
        if (platform == PlatformXbox) {
            at += 4 + U32(f, at);
        } else {
            at += (raster & RasterFormatPal8) != 0 ? 1024 : (raster & RasterFormatPal4) != 0 ? 128 : 0;
            for (int l = 0; l < levels && at < f.size(); ++l) at += 4 + U32(f, at);
        }
        // The level sizes must land exactly on the struct's end, or the level count does not match
        // the data.
        EXPECT_EQ(at, start + structSize) << "texture " << t << " says " << levels << " levels";
        counts.push_back(levels);
        pos = start + structSize;
    }
    EXPECT_EQ(pos + 24, f.size());
    return counts;
}

int RunJob(const std::vector<std::string>& args, ScriptedUiPort& ui) {
    // Each job gets a fresh state, so nothing read by one job carries into the next.
    EditorState state;
    return RunCommandLineJob(state, ui, args);
}

TEST(TxdLayouts, Pal4PalettesHold32EntriesAndTheirIndexesAreReadAsStored) {
    // "pal4" stores one index a byte at depth 8, so it can hold 31. "pal4packed" stores two
    // indexes a byte at depth 4. Both have a 128-byte palette of 32 entries.
    RawTexture byte;
    byte.name = "pal4";
    byte.raster = 0x4500;
    byte.alphaWord = 1;
    byte.depth = 8;
    byte.width = 4;
    byte.height = 2;
    byte.palette = Random(128, 1);
    byte.levels = {{0, 1, 2, 3, 15, 14, 13, 31}};
    RawTexture packed = byte;
    packed.name = "pal4packed";
    packed.platform = 9;
    packed.alphaWord = 41;  // D3DFMT_P8
    packed.compression = 1;
    packed.depth = 4;
    packed.levels = {{0x10, 0x32, 0xEF, 0xCD}};  // low half first: 0 1 2 3 / 15 14 13 12
    const auto dir = testing::TestFolder("pal4");
    testing::WriteBytes(dir / "p.txd", RawDictionary(RwVersionGTAVC, {byte, packed}));
    const EditorState s = OpenFile(dir / "p.txd");
    ASSERT_EQ(s.ImageCount, 2);
    // The byte form's 31 is read as stored, not cut to 4 bits. The packed form unpacks low half
    // first.
    const std::vector<std::uint8_t> indexes[] = {{0, 1, 2, 3, 15, 14, 13, 31}, {0, 1, 2, 3, 15, 14, 13, 12}};
    for (int i = 0; i < 2; ++i) {
        const Ttxdimagepack& t = *s.Images[i];
        SCOPED_TRACE(t.Name);
        ASSERT_EQ(t.Picture.Format(), PixelFormat::Bit8);
        EXPECT_EQ(testing::PixelBytes(t.Picture), indexes[i]);
        EXPECT_TRUE(std::equal(byte.palette.begin(), byte.palette.end(), t.Palette.begin()));
        // The palette read in is larger than the 32 stored entries, and everything past the first
        // 128 bytes stays zero.
        EXPECT_TRUE(std::all_of(t.Palette.begin() + 128, t.Palette.end(), [](std::uint8_t b) { return b == 0; }));
        // Pixel (2,1) is index 13 in both textures. Palette entries are stored R, G, B, A, so the
        // expected ARGB is built from e[3], e[0], e[1], e[2].
        const std::uint8_t* e = byte.palette.data() + 4 * 13;
        EXPECT_EQ(t.Picture.PixelArgb(2, 1), std::uint32_t(e[3]) << 24 | std::uint32_t(e[0]) << 16 | std::uint32_t(e[1]) << 8 | e[2]);
    }

    // Saved as the 8-bit form with the palette filled up, the same pixels come back.
    for (const char* job : {"/settosa", "/settovc"}) {
        SCOPED_TRACE(job);
        ScriptedUiPort ui;
        // Each job rewrites p.txd in place. The indexes and palettes must survive both the SA and
        // the VC layout.
        ASSERT_EQ(RunJob({job, (dir / "p.txd").string()}, ui), 0);
        const auto f = ReadBytes(dir / "p.txd");
        EXPECT_EQ(StoredLevelCounts(f), (std::vector<int>{1, 1}));
        const EditorState again = OpenFile(dir / "p.txd");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(testing::PixelBytes(again.Images[i]->Picture), indexes[i]);
            EXPECT_EQ(again.Images[i]->Palette, s.Images[i]->Palette);
        }
    }
}

TEST(TxdLayouts, Dxt2AndDxt4HaveTheBlocksOfDxt3AndDxt5AndKeepTheirKind) {
    // One texture is DXT2 by FourCC on platform 9 and one is DXT4 by compression byte on platform
    // 8. Their random blocks decode as libsquish decodes DXT3 and DXT5, while DxtKind keeps 2 and
    // 4.
    RawTexture two;
    two.name = "two";
    two.platform = 9;
    two.raster = 0x300;
    two.alphaWord = FourCCDxt2;
    two.compression = 9;
    two.depth = 16;
    two.width = two.height = 8;
    two.levels = {Random(64, 2)};
    RawTexture four = two;
    four.name = "four";
    four.platform = 8;
    four.alphaWord = 1;
    four.compression = 4;
    four.levels = {Random(64, 4)};
    const auto dir = testing::TestFolder("dxt24");
    testing::WriteBytes(dir / "d.txd", RawDictionary(RwVersionSA, {two, four}));
    const EditorState s = OpenFile(dir / "d.txd");
    ASSERT_EQ(s.ImageCount, 2);
    EXPECT_EQ(s.Images[0]->DxtKind, 2);
    EXPECT_EQ(s.Images[1]->DxtKind, 4);
    EXPECT_EQ(testing::PixelBytes(s.Images[0]->Picture), Squish(two.levels[0], 8, 8, squish::kDxt3));
    EXPECT_EQ(testing::PixelBytes(s.Images[1]->Picture), Squish(four.levels[0], 8, 8, squish::kDxt5));

    ScriptedUiPort ui;
    ASSERT_EQ(RunJob({"/settosa", (dir / "d.txd").string()}, ui), 0);
    auto f = ReadBytes(dir / "d.txd");
    StoredLevelCounts(f);
    // The first block is 12 bytes of lead, 24 of chunk headers, the 88-byte header and a 4-byte
    // size word, which make 128. Then come the 64 bytes of the 8x8 DXT2's blocks.
    const std::size_t second = 16 + 128 + 64;  // the next block's lead-in
    // In the SA layout the alpha word carries the FourCC. After /settovc, the compression byte
    // carries 2 and 4 instead.
    EXPECT_EQ(U32(f, 16 + tex::AlphaWord), FourCCDxt2);
    EXPECT_EQ(U32(f, second + tex::AlphaWord), FourCCDxt4);
    ASSERT_EQ(RunJob({"/settovc", (dir / "d.txd").string()}, ui), 0);
    f = ReadBytes(dir / "d.txd");
    EXPECT_EQ(f[16 + tex::Compression], 2);
    EXPECT_EQ(f[second + tex::Compression], 4);
    const EditorState again = OpenFile(dir / "d.txd");
    // The blocks come back byte for byte through both jobs, and the DXT4 still decodes to the same
    // pixels.
    EXPECT_EQ(again.Images[0]->Levels[0], two.levels[0]);
    EXPECT_EQ(again.Images[1]->Levels[0], four.levels[0]);
    EXPECT_EQ(testing::PixelBytes(again.Images[1]->Picture), testing::PixelBytes(s.Images[1]->Picture));
}

TEST(TxdLayouts, OtherUncompressedFormatsReadToTheirPixels) {
    // Each case is a 2x1 texture read from its stored bytes. For example, A8L8 {10, 20} is
    // luminance 10 and alpha 20 = 0x14, which gives 0x140A0A0A. Without the alpha flag the same
    // bytes give 0xFF0A0A0A.
    struct Case {
        const char* what;
        std::uint32_t platform, raster, word;
        std::uint8_t depth, compression;
        std::vector<std::uint8_t> stored;  // two pixels
        PixelFormat format;
        std::uint32_t argb0, argb1;  // the picture's two pixels as A8R8G8B8
    };
    const Case cases[] = {
        {"SA L8", 9, 0x400, 50, 8, 0, {0, 200}, PixelFormat::Bit8, 0xFF000000, 0xFFC8C8C8},
        {"LUM8", 8, 0x400, 0, 8, 0, {7, 255}, PixelFormat::Bit8, 0xFF070707, 0xFFFFFFFF},
        {"SA A8L8", 9, 0, 51, 16, 1, {10, 20, 200, 255}, PixelFormat::Bit32, 0x140A0A0A, 0xFFC8C8C8},
        {"SA A8L8 without alpha", 9, 0, 51, 16, 0, {10, 20, 200, 255}, PixelFormat::Bit32, 0xFF0A0A0A, 0xFFC8C8C8},
        // 1555: full scale is 255, and 3 of 31 the nearest 25.
        {"SA A1R5G5B5", 9, 0x100, 25, 16, 1, {0x03, 0xFC, 0xE0, 0x03}, PixelFormat::Bit32, 0xFFFF0019, 0x0000FF00},
        {"SA X1R5G5B5", 9, 0xA00, 24, 16, 0, {0x03, 0x7C, 0x1F, 0x00}, PixelFormat::Bit32, 0xFFFF0019, 0xFF0000FF},
        {"1555 as VC stores it", 8, 0x100, 1, 16, 0, {0x00, 0x80, 0xFF, 0x7F}, PixelFormat::Bit32, 0xFF000000, 0x00FFFFFF},
        {"4444 without alpha", 8, 0x300, 0, 16, 0, {0x21, 0x43, 0xFF, 0x0F}, PixelFormat::Bit32, 0xFF332211, 0xFFFFFFFF},
        {"SA R5G6B5", 9, 0x200, 23, 16, 0, {0x1F, 0xF8, 0xE0, 0x07}, PixelFormat::Bit16, 0xFFFF00FF, 0xFF00FF00},
        {"SA A4R4G4B4", 9, 0x300, 26, 16, 1, {0x21, 0x43, 0x00, 0xF0}, PixelFormat::Bit16, 0x44332211, 0xFF000000},
        // The fourth byte of X8R8G8B8 is no alpha.
        {"SA X8R8G8B8", 9, 0x600, 22, 32, 0, {1, 2, 3, 0, 4, 5, 6, 77}, PixelFormat::Bit32, 0xFF030201, 0xFF060504},
        {"888", 8, 0x600, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 77}, PixelFormat::Bit32, 0xFF030201, 0xFF060504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawTexture t;
        t.name = "t";
        t.platform = c.platform;
        t.raster = c.raster;
        t.alphaWord = c.word;
        t.depth = c.depth;
        t.compression = c.compression;
        t.width = 2;
        t.height = 1;
        t.levels = {c.stored};
        const EditorState s = OpenBytes(RawDictionary(RwVersionSA, {t}));
        ASSERT_EQ(s.ImageCount, 1);
        const Bitmap& p = s.Images[0]->Picture;
        ASSERT_EQ(p.Format(), c.format);
        // A 16-bit picture keeps the stored values; the others are compared as colours.
        if (c.format == PixelFormat::Bit16) {
            EXPECT_EQ(testing::PixelBytes(p), c.stored);
            continue;
        }
        // Pictures that are not 16-bit, including 8-bit luminance, are widened to 32 bits so that
        // every case compares ARGB words.
        const Bitmap wide = PictureAs32Bit(*s.Images[0]);
        EXPECT_EQ(wide.PixelArgb(0, 0), c.argb0);
        EXPECT_EQ(wide.PixelArgb(1, 0), c.argb1);
    }
}

// The Xbox's swizzle of pixel (x, y) of a w x h texture: bits of x and y taken in turn, x first,
// while each side still has bits.
std::size_t XboxAddress(int x, int y, int w, int h) {
    // For 8x4, bits go to places x0, y0, x1, y1, x2, since h has no bit 2. So (5,2) has x0 at
    // place 0 (1), y1 at place 3 (8) and x2 at place 4 (16), and the address is 25.
    std::size_t address = 0;
    int place = 0;
    for (int bit = 0; (1 << bit) < w || (1 << bit) < h; ++bit) {
        if ((1 << bit) < w) address |= std::size_t((x >> bit) & 1) << place++;
        if ((1 << bit) < h) address |= std::size_t((y >> bit) & 1) << place++;
    }
    return address;
}

TEST(TxdLayouts, XboxUncompressedTexturesAreUnswizzled) {
    // Each pixel is stored at its swizzled address as the bytes x, y, 0x55, x+y. The read picture
    // must hold it unswizzled at (x, y). The 1x4 case covers a side with no bits.
    for (auto [w, h] : {std::pair{8, 4}, {4, 8}, {16, 16}, {1, 4}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        RawTexture t;
        t.name = "x";
        t.platform = 5;
        t.raster = 0x500;
        t.alphaWord = 1;
        t.depth = 32;
        t.width = static_cast<std::uint16_t>(w);
        t.height = static_cast<std::uint16_t>(h);
        std::vector<std::uint8_t> stored(static_cast<std::size_t>(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &stored[4 * XboxAddress(x, y, w, h)];
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 0x55;
                p[3] = static_cast<std::uint8_t>(x + y);
            }
        // A second level of filler, with a count of 2, sits after the first, so reading the first
        // level must stop at its own size.
        t.levels = {stored, std::vector<std::uint8_t>(std::max(w / 2, 1) * std::max(h / 2, 1) * 4, 9)};
        t.count = 2;
        const EditorState s = OpenBytes(RawDictionary(RwVersionVCXbox, {t}));
        ASSERT_EQ(s.ImageCount, 1);
        const Bitmap& p = s.Images[0]->Picture;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(p.PixelArgb(x, y), std::uint32_t(x + y) << 24 | 0x550000u | std::uint32_t(y) << 8 | std::uint32_t(x))
                    << x << "," << y;
    }
}

TEST(TxdLayouts, LevelCountWrittenIsTheCountOfLevelsStored) {
    // XBOX: one data size counts all levels, here four of an 8x8 DXT1 (32 + 8 + 8 + 8 bytes).
    RawTexture xbox;
    xbox.name = "xbox";
    xbox.platform = 5;
    xbox.raster = 0x600;
    xbox.depth = 32;
    xbox.compression = 12;
    xbox.width = xbox.height = 8;
    xbox.count = 4;
    xbox.levels = {Random(32, 1), Random(8, 2), Random(8, 3), Random(8, 4)};
    // A count beyond what the data holds: the levels are those it holds.
    RawTexture claims = xbox;
    claims.name = "claims";
    claims.count = 9;
    // Mipmapped textures of other tools, uncompressed with their levels stored, and DXT.
    RawTexture plain;
    plain.name = "plain";
    plain.raster = 0x8500;
    plain.alphaWord = 1;
    plain.width = plain.height = 4;
    plain.count = 3;
    plain.levels = {Random(64, 5), Random(16, 6), Random(4, 7)};
    RawTexture dxt;
    dxt.name = "dxt";
    dxt.raster = 0x8100;
    dxt.depth = 16;
    dxt.compression = 1;
    dxt.width = dxt.height = 8;
    dxt.count = 3;
    dxt.levels = {Random(32, 8), Random(8, 9), Random(8, 10)};

    const auto dir = testing::TestFolder("counts");
    testing::WriteBytes(dir / "xbox.txd", RawDictionary(RwVersionVCXbox, {xbox, claims}));
    testing::WriteBytes(dir / "pc.txd", RawDictionary(RwVersionGTAVC, {plain, dxt}));
    // Both Xbox textures read as four levels. For "claims", the count of 9 gives way to the four
    // levels the shared size word holds.
    const EditorState read = OpenFile(dir / "xbox.txd");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read.Images[i]->MipmapCount, 4);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(read.Images[i]->Levels[l], xbox.levels[static_cast<std::size_t>(l)]);
    }

    struct Case {
        std::vector<std::string> args;
        fs::path written;
        std::vector<int> counts;
    };
    // Both Xbox textures keep four levels under /settosa. On the PC, the mipmapped uncompressed
    // texture is written with one level while the DXT one keeps three. /decompress writes one
    // level for each texture.
    const Case cases[] = {
        {{"/settosa", (dir / "xbox.txd").string()}, dir / "xbox.txd", {4, 4}},
        {{"/decompress", (dir / "xbox.txd").string(), (dir / "flat.txd").string()}, dir / "flat.txd", {1, 1}},
        {{"/settosa", (dir / "pc.txd").string()}, dir / "pc.txd", {1, 3}},
        {{"/decompress", (dir / "pc.txd").string(), (dir / "pcflat.txd").string()}, dir / "pcflat.txd", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ScriptedUiPort ui;
        ASSERT_EQ(RunJob(c.args, ui), 0);
        EXPECT_EQ(StoredLevelCounts(ReadBytes(c.written)), c.counts);
    }
    const EditorState sa = OpenFile(dir / "xbox.txd");
    // After /settosa the second texture, read with a count of 9, still carries the four original
    // levels byte for byte.
    for (int l = 0; l < 4; ++l) EXPECT_EQ(sa.Images[1]->Levels[l], xbox.levels[static_cast<std::size_t>(l)]);
}

TEST(TxdLayouts, TexturesWithoutAlphaAreOpaqueInExtractAndCompress) {
    RawTexture x8;
    x8.name = "x8";
    x8.platform = 9;
    x8.raster = 0x600;
    x8.alphaWord = 22;
    x8.width = x8.height = 4;
    x8.levels = {Random(64, 3)};
    // The fourth bytes are set to their own offsets, 3 to 63, so a reader that took them as alpha
    // would see values far from opaque.
    for (std::size_t i = 3; i < 64; i += 4) x8.levels[0][i] = static_cast<std::uint8_t>(i);  // well below 128
    const auto dir = testing::TestFolder("x8");
    testing::WriteBytes(dir / "x.txd", RawDictionary(RwVersionSA, {x8}));

    ScriptedUiPort ui;
    ASSERT_EQ(RunJob({"/extract", (dir / "x.txd").string()}, ui), 0);
    const auto tga = ReadBytes(dir / "x" / "x8.tga");
    // The TGA is an 18-byte header and 4x4 pixels of 4 bytes. Every fourth byte from 21 on is
    // alpha and must be 255.
    ASSERT_EQ(tga.size(), 18u + 64u);
    for (std::size_t i = 18 + 3; i < tga.size(); i += 4) EXPECT_EQ(tga[i], 255) << i;

    ASSERT_EQ(RunJob({"/compress", (dir / "x.txd").string(), (dir / "c.txd").string()}, ui), 0);
    const EditorState c = OpenFile(dir / "c.txd");
    ASSERT_EQ(c.Images[0]->DxtKind, Dxt1);
    // The compressed texture must be DXT1 with no transparent texels, since the source says it has
    // no alpha.
    const auto decoded = Squish(c.Images[0]->Levels[0], 4, 4, squish::kDxt1);
    for (std::size_t i = 3; i < decoded.size(); i += 4) EXPECT_EQ(decoded[i], 255) << "no DXT1 transparency";
}

// ---------------------------------------------------------------------------------------------
// Refused files

TEST(TxdLayouts, FilesTheReaderRefusesAreLeftAloneByEveryJob) {
    // The good texture comes first and the bad one second, so every message must name "texture 2
    // of 2". Every job must fail with the reason, leave the input byte for byte, and create
    // neither out.txd nor the extraction folder "bad".
    const auto dir = testing::TestFolder("refused");
    RawTexture good;
    good.name = "good";
    good.raster = 0x500;
    good.levels = {Random(64, 1)};
    struct Case {
        const char* what;
        RawTexture bad;
        const char* message;
    };
    std::vector<Case> cases;
    {
        RawTexture t = good;
        t.name = "console";
        t.platform = 13;
        cases.push_back({"platform 13", t, "unknown platform 13"});
        t = good;
        t.name = "ati";
        t.platform = 9;
        t.alphaWord = 0x32495441;  // ATI2
        t.compression = 9;
        cases.push_back({"fourcc ATI2", t, "unknown / unsupported fourcc code: ATI2"});
        t = good;
        t.name = "wide";
        t.platform = 9;
        t.alphaWord = 36;
        cases.push_back({"Direct3D format 36", t, "Direct3D format 36 is not supported"});
        t = good;
        t.name = "odd";
        t.platform = 5;
        t.width = 6;
        // The data is 6x4 pixels at 4 bytes each, 96 bytes, so only the side that is not a power
        // of two is at fault.
        t.levels = {Random(96, 2)};
        cases.push_back({"Xbox 6x4", t, "not swizzled by powers of two"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = RawDictionary(RwVersionGTAVC, {good, c.bad});
        const fs::path file = dir / "bad.txd";
        testing::WriteBytes(file, bytes);
        const std::vector<std::vector<std::string>> jobs = {
            {"/settosa", file.string()},
            {"/settovc", file.string()},
            {"/compress", file.string(), (dir / "out.txd").string()},
            {"/decompress", file.string(), (dir / "out.txd").string()},
            {"/extract", file.string()},
        };
        for (const auto& job : jobs) {
            SCOPED_TRACE(job[0]);
            ScriptedUiPort ui;
            EXPECT_NE(RunJob(job, ui), 0);
            ASSERT_FALSE(ui.messages.empty());
            EXPECT_NE(ui.messages[0].find(c.message), std::string::npos) << ui.messages[0];
            EXPECT_NE(ui.messages[0].find("texture 2 of 2"), std::string::npos) << ui.messages[0];
            EXPECT_EQ(ReadBytes(file), bytes);
            EXPECT_FALSE(fs::exists(dir / "out.txd"));
            EXPECT_FALSE(fs::exists(dir / "bad"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Every kind through the jobs

struct Kind {
    const char* name;
    std::uint32_t platform, raster, word;
    std::uint8_t depth, compression;
    // 0 for no palette, otherwise 32 or 256 entries.
    int paletteEntries;
    int dxt;             // 0, or the block kind
    int bitsPerPixel;    // stored bits of an uncompressed pixel
};

// The header words of a kind for a has-alpha flag.
RawTexture KindTexture(const Kind& k, bool alpha, int levels, std::uint32_t seed) {
    RawTexture t;
    t.name = k.name;
    t.platform = k.platform;
    t.raster = k.raster;
    t.alphaWord = k.word;
    t.depth = k.depth;
    t.compression = k.compression;
    t.width = t.height = 8;
    t.count = static_cast<std::uint8_t>(levels);
    // Palette kinds whose raster names a palette format get 8888 or 888 to match the alpha flag. A
    // zero pixel format is left as it is.
    const std::uint32_t pixelFormat = k.raster & RasterFormatPixelMask;
    if (k.paletteEntries > 0 && pixelFormat != 0)
        t.raster = (k.raster & ~RasterFormatPixelMask) | (alpha ? RasterFormat8888 : RasterFormat888);
    if (levels > 1) t.raster |= RasterFormatMipmap;
    // Each platform says "has alpha" in its own field. Platforms other than D3D9 use the alpha
    // word, 1 or 0. D3D9 DXT uses compression 9, or 8 for DXT1 without alpha, otherwise 0. Other
    // D3D9 formats use compression 1 or 0, except the two alpha words that keep the kind's own
    // byte.
    if (k.platform != PlatformD3D9) {
        t.alphaWord = alpha ? 1 : 0;
    } else if (k.dxt != 0) {
        t.compression = alpha ? 9 : (k.dxt == 1 ? 8 : 0);
    } else if (k.word != AlphaWordSAWithAlpha && k.word != AlphaWordSANoAlpha) {
        t.compression = alpha ? 1 : 0;
    }
    if (k.paletteEntries > 0) t.palette = Random(static_cast<std::size_t>(k.paletteEntries) * 4, seed);
    for (int l = 0; l < levels; ++l) {
        // Levels are 8, 4 and 2 pixels a side. DXT counts whole 4x4 blocks, so side 2 is still one
        // block of 8 or 16 bytes. Uncompressed rows round up to whole bytes, so pal4packed at 8
        // pixels and 4 bits is 4 bytes x 8 rows = 32.
        const int side = std::max(8 >> l, 1);
        const auto blocks = static_cast<std::size_t>((side + 3) / 4 * ((side + 3) / 4));
        const std::size_t bytes = k.dxt != 0 ? blocks * (k.dxt == 1 ? 8 : 16)
                                             : static_cast<std::size_t>((side * k.bitsPerPixel + 7) / 8 * side);
        auto data = Random(bytes, seed + static_cast<std::uint32_t>(l) + 1);
        // PAL4 indexes stored one a byte stay below 16.
        if (k.paletteEntries == 32 && k.bitsPerPixel == 8)
            for (auto& v : data) v &= 15;
        t.levels.push_back(std::move(data));
    }
    return t;
}

// The palette matters only when the picture holds indexes, so it is compared only for 8-bit
// pictures.
void ExpectSameTexture(const Ttxdimagepack& a, const Ttxdimagepack& b) {
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.HasAlpha, a.HasAlpha);
    ASSERT_EQ(b.Picture.Format(), a.Picture.Format());
    EXPECT_EQ(testing::PixelBytes(b.Picture), testing::PixelBytes(a.Picture));
    if (a.Picture.Format() == PixelFormat::Bit8) {
        EXPECT_EQ(b.Palette, a.Palette);
    }
}

TEST(TxdLayouts, EveryKindKeepsItsPixelsAndLevelsThroughTheJobs) {
    const Kind kinds[] = {
        {"pal4", 8, 0x4500, 0, 8, 0, 32, 0, 8},
        {"pal4packed", 8, 0x4500, 0, 4, 0, 32, 0, 4},
        {"pal8", 8, 0x2500, 0, 8, 0, 256, 0, 8},
        {"r5g6b5", 8, 0x200, 0, 16, 0, 0, 0, 16},
        {"a1r5g5b5", 8, 0x100, 0, 16, 0, 0, 0, 16},
        {"a4r4g4b4", 8, 0x300, 0, 16, 0, 0, 0, 16},
        {"x1r5g5b5", 8, 0xA00, 0, 16, 0, 0, 0, 16},
        {"x8r8g8b8", 8, 0x600, 0, 32, 0, 0, 0, 32},
        {"a8r8g8b8", 8, 0x500, 0, 32, 0, 0, 0, 32},
        {"lum8", 8, 0x400, 0, 8, 0, 0, 0, 8},
        {"dxt1", 8, 0x100, 0, 16, 1, 0, 1, 0},
        {"dxt2", 8, 0x300, 0, 16, 2, 0, 2, 0},
        {"dxt3", 8, 0x300, 0, 8, 3, 0, 3, 0},
        {"dxt4", 8, 0x300, 0, 16, 4, 0, 4, 0},
        {"dxt5", 8, 0x300, 0, 4, 5, 0, 5, 0},
        {"sa-pal4", 9, 0x4500, 41, 4, 0, 32, 0, 4},
        {"sa-pal8", 9, 0x2500, 41, 8, 0, 256, 0, 8},
        {"sa-r5g6b5", 9, 0x200, 23, 16, 0, 0, 0, 16},
        {"sa-x1r5g5b5", 9, 0xA00, 24, 16, 0, 0, 0, 16},
        {"sa-a1r5g5b5", 9, 0x100, 25, 16, 0, 0, 0, 16},
        {"sa-a4r4g4b4", 9, 0x300, 26, 16, 0, 0, 0, 16},
        {"sa-x8r8g8b8", 9, 0x600, 22, 32, 0, 0, 0, 32},
        {"sa-a8r8g8b8", 9, 0x500, 21, 32, 1, 0, 0, 32},
        {"sa-l8", 9, 0x400, 50, 8, 0, 0, 0, 8},
        {"sa-a8l8", 9, 0, 51, 16, 0, 0, 0, 16},
        {"sa-dxt1", 9, 0x200, FourCCDxt1, 16, 0, 0, 1, 0},
        {"sa-dxt2", 9, 0x300, FourCCDxt2, 16, 0, 0, 2, 0},
        {"sa-dxt3", 9, 0x300, FourCCDxt3, 8, 0, 0, 3, 0},
        {"sa-dxt4", 9, 0x300, FourCCDxt4, 16, 0, 0, 4, 0},
        {"sa-dxt5", 9, 0x300, FourCCDxt5, 16, 0, 0, 5, 0},
        {"xbox-r5g6b5", 5, 0x200, 0, 16, 0, 0, 0, 16},
        {"xbox-a1r5g5b5", 5, 0x100, 0, 16, 0, 0, 0, 16},
        {"xbox-a4r4g4b4", 5, 0x300, 0, 16, 0, 0, 0, 16},
        {"xbox-x1r5g5b5", 5, 0xA00, 0, 16, 0, 0, 0, 16},
        {"xbox-x8r8g8b8", 5, 0x600, 0, 32, 0, 0, 0, 32},
        {"xbox-a8r8g8b8", 5, 0x500, 0, 32, 0, 0, 0, 32},
        {"xbox-lum8", 5, 0x400, 0, 8, 0, 0, 0, 8},
        {"xbox-dxt1", 5, 0x600, 0, 32, 12, 0, 1, 0},
        {"xbox-dxt3", 5, 0x500, 0, 32, 14, 0, 3, 0},
        {"xbox-dxt5", 5, 0x500, 0, 16, 15, 0, 5, 0},
    };
    const auto dir = testing::TestFolder("every_kind");
    const fs::path file = dir / "k.txd", flat = dir / "flat.txd";
    std::uint32_t seed = 0;
    // Each kind is run at one and at three levels, with and without alpha. It is paired with a
    // plain second texture, and the dictionary version follows the kind's platform.
    for (const Kind& k : kinds)
        for (int levels : {1, 3})
            for (bool alpha : {false, true}) {
                SCOPED_TRACE(::testing::Message() << k.name << " levels " << levels << " alpha " << alpha);
                RawTexture other;
                other.name = "other";
                other.raster = 0x500;
                other.alphaWord = 1;
                // seed is bumped for each random buffer, so every texture in every case gets
                // distinct data.
                other.levels = {Random(64, ++seed)};
                const RawTexture t = KindTexture(k, alpha, levels, ++seed);
                const std::uint32_t version = k.platform == 5 ? RwVersionVCXbox : k.platform == 9 ? RwVersionSA : RwVersionGTAVC;
                testing::WriteBytes(file, RawDictionary(version, {t, other}));
                const EditorState first = OpenFile(file);
                ASSERT_EQ(first.ImageCount, 2);
                // Only DXT kinds keep all their levels through the version jobs. Uncompressed
                // kinds are written with one.
                const int stored = k.dxt != 0 ? levels : 1;
                // MipmapCount may read 0 for a single level, so it is raised to 1 before it is
                // compared.
                if (k.dxt != 0) { EXPECT_EQ(std::max<int>(first.Images[0]->MipmapCount, 1), levels); }

                for (const char* job : {"/settosa", "/settovc"}) {
                    SCOPED_TRACE(job);
                    ScriptedUiPort ui;
                    ASSERT_EQ(RunJob({job, file.string()}, ui), 0) << (ui.messages.empty() ? "" : ui.messages[0]);
                    EXPECT_EQ(StoredLevelCounts(ReadBytes(file)), (std::vector<int>{stored, 1}));
                    const EditorState again = OpenFile(file);
                    ASSERT_EQ(again.ImageCount, 2);
                    ExpectSameTexture(*first.Images[0], *again.Images[0]);
                    ExpectSameTexture(*first.Images[1], *again.Images[1]);
                    EXPECT_EQ(again.Images[0]->DxtKind, first.Images[0]->DxtKind);
                    for (int l = 0; l < stored; ++l) EXPECT_EQ(again.Images[0]->Levels[l], first.Images[0]->Levels[l]) << l;
                }
                ScriptedUiPort ui;
                // /decompress must write every texture uncompressed with one level and the same
                // pixels as the first read.
                ASSERT_EQ(RunJob({"/decompress", file.string(), flat.string()}, ui), 0);
                EXPECT_EQ(StoredLevelCounts(ReadBytes(flat)), (std::vector<int>{1, 1}));
                const EditorState last = OpenFile(flat);
                ASSERT_EQ(last.ImageCount, 2);
                EXPECT_EQ(last.Images[0]->DxtKind, DxtNone);
                ExpectSameTexture(*first.Images[0], *last.Images[0]);
                ExpectSameTexture(*first.Images[1], *last.Images[1]);
            }
}

} // namespace
} // namespace txdv::editor
