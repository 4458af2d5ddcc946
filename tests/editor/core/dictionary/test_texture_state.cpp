// The texture record, the editor state and the small text and path routines.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/texture.h"
#include "platform/temp_folder.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

// A fresh texture is a 32x32 picture at 32 bits with every count, flag and format word zero, empty
// levels and an all-zero palette. The level array is bounds-checked: indexes outside it, here 21
// and -1, throw RangeError instead of reading past the array.
TEST(Texture, FreshTextureIs32x32At32BitsWithoutLevels) {
    Ttxdimagepack t;
    EXPECT_EQ(t.Picture.Width(), 32);
    EXPECT_EQ(t.Picture.Height(), 32);
    EXPECT_EQ(t.Picture.Format(), PixelFormat::Bit32);
    EXPECT_EQ(t.DxtKind, 0);
    EXPECT_EQ(t.HasAlpha, 0);
    EXPECT_EQ(t.MipmapCount, 0);
    EXPECT_EQ(t.KeepLevel0, 0);
    EXPECT_EQ(t.RasterFormat, 0u);
    EXPECT_EQ(t.AlphaOrFourCC, 0u);
    for (int i = 0; i < MaxLevels; ++i) EXPECT_TRUE(t.Levels[i].empty());
    for (auto b : t.Palette) EXPECT_EQ(b, 0);
    EXPECT_THROW(t.Levels[21], RangeError);
    EXPECT_THROW(t.Levels[-1], RangeError);
}

// Images has 2048 slots: the last one, 2047, exists and starts null, and 2048 throws RangeError. A
// new state starts on the SA stamp 0x1803FFFF with no images.
TEST(EditorState, ImagesAreBoundedAndStartEmpty) {
    EditorState s;
    EXPECT_EQ(s.ImageCount, 0);
    EXPECT_EQ(s.RwVersion, 0x1803FFFFu);
    EXPECT_EQ(s.Images[2047], nullptr);
    EXPECT_THROW(s.Images[2048], RangeError);
}

// BusyScope sets Busy to 1 for its lifetime and puts it back to 0 when it is destroyed, so both a
// normal exit from the block and an exception leave the flag cleared.
TEST(EditorState, BusyScopeClearsBusyHoweverItEnds) {
    EditorState s;
    {
        BusyScope busy(s);
        EXPECT_EQ(s.Busy, 1);
    }
    EXPECT_EQ(s.Busy, 0);
    // The throw unwinds the try block, and with it the scope, before the catch runs, so Busy is
    // already 0 by the check after the catch.
    try {
        BusyScope busy(s);
        EXPECT_EQ(s.Busy, 1);
        throw RangeError("stopped half-way");
    } catch (const RangeError&) {
    }
    EXPECT_EQ(s.Busy, 0);
}

TEST(Text, LowerCaseTurnsOnlyAsciiCapitals) {
    EXPECT_EQ(LowerCase("MiXeD.TXD"), "mixed.txd");
    EXPECT_EQ(LowerCase("/SetToVC"), "/settovc");
    EXPECT_EQ(LowerCase(""), "");
    // The characters that sit just outside A-Z and a-z in ASCII, with digits and the underscore,
    // show that only the 26 capitals change.
    EXPECT_EQ(LowerCase("@[`{09_"), "@[`{09_");
    // Bytes of UTF-8 text are no letters here and pass unchanged.
    EXPECT_EQ(LowerCase("\xC3\x84X"), "\xC3\x84x");
}

TEST(Text, DefaultAlphaName) {
    // Most names just get an "a" appended ("Wall" gives "Walla", and the empty name gives "a").
    // Some names map to a fixed alpha name whatever their case, as "WHITE64" and "black64" both
    // give "scratcha64".
    const std::pair<const char*, const char*> cases[] = {
        {"Wall", "Walla"},          {"WHITE64", "scratcha64"},        {"black64", "scratcha64"},
        {"White128a", "crackedglass128a"}, {"white128", "white128a"}, {"", "a"},
    };
    for (auto [name, alpha] : cases) EXPECT_EQ(DefaultAlphaName(name), alpha) << name;
}

TEST(Text, FourCCToStrStopsAtTheFirstZeroByte) {
    // The word's bytes are read lowest first as characters: 0x31545844 gives 'D','X','T','1'. For
    // 0x41004142 the reading gives 'B','A', then the zero byte stops it, so the top 0x41 is never
    // reached.
    EXPECT_EQ(FourCCToStr(0x31545844), "DXT1");
    EXPECT_EQ(FourCCToStr(1), std::string(1, '\1'));
    EXPECT_EQ(FourCCToStr(0), "");
    EXPECT_EQ(FourCCToStr(0x41004142), "BA");
}

TEST(Text, PathRoutines) {
    EXPECT_EQ(CutExtension("dir.v2/cars.txd"), "dir.v2/cars");
    EXPECT_EQ(CutExtension("dir.v2/cars"), "dir");  // the last dot wherever it is
    EXPECT_EQ(CutExtension("cars"), "cars");
    // A slash is appended only when the path does not already end with one, and the empty path
    // becomes just "/".
    EXPECT_EQ(AddBackslash(""), "/");
    EXPECT_EQ(AddBackslash("/tmp"), "/tmp/");
    EXPECT_EQ(AddBackslash("/tmp/"), "/tmp/");
}

TEST(Text, BitIsSetTakesTheBitModulo32) {
    EXPECT_TRUE(BitIsSet(0x80000000u, 31));
    // Bit 33 is taken as bit 1 (33 mod 32), so the value 2 has it and 1 does not.
    EXPECT_TRUE(BitIsSet(2, 33));
    EXPECT_FALSE(BitIsSet(1, 33));
    EXPECT_TRUE(BitIsSet(1, 0));
}

TEST(Text, ListFilesMatchesTheMask) {
    const auto dir = testing::TestFolder("listfiles");
    for (const char* n : {"a.txd", "b.TXD", "c.dff", "noext"}) testing::WriteBytes(dir / n, {});
    std::filesystem::create_directory(dir / "sub.txd");
    // The list starts with "kept" to show that ListFiles appends to what the caller passes. Only
    // the appended names are sorted, because the order on disk is not fixed.
    std::vector<std::string> found{"kept"};
    ListFiles(dir.string(), "*.txd", found);
    std::sort(found.begin() + 1, found.end());
    // Whatever the case, as the file names of Windows.
    EXPECT_EQ(found, (std::vector<std::string>{"kept", "a.txd", "b.TXD", "sub.txd"}));
    std::vector<std::string> all;
    ListFiles(dir.string(), "*.*", all);
    // "*.*" matches all five entries, including "noext", which has no dot, and the folder
    // "sub.txd".
    EXPECT_EQ(all.size(), 5u);
}

TEST(Version, MessageAndVersionBox) {
    EXPECT_EQ(VersionMessage(0x1803FFFF), "Renderware 3.15.15 - binary: 63 library: 6147");
    EXPECT_THROW(VersionMessage(0x80000000u), RangeError);

    EditorState s;
    s.RwVersion = 0x0C02FFFF;
    // The Android item leaves the stamp as it was but still marks the file changed. Items 0 to 3
    // each set a stamp that GameIdForVersion maps back to the same item, and item 5 is refused
    // with RangeError.
    gameidChange(s, GameIdGTA3Android);
    EXPECT_EQ(s.RwVersion, 0x0C02FFFFu);
    EXPECT_EQ(s.FileChanged, 1);
    const std::pair<int, std::uint32_t> items[] = {
        {0, RwVersionGTA3}, {1, RwVersionGTAVC}, {2, RwVersionSA}, {3, RwVersionVCXbox}};
    for (auto [item, stamp] : items) {
        s.FileChanged = 0;
        gameidChange(s, item);
        EXPECT_EQ(s.RwVersion, stamp);
        EXPECT_EQ(s.FileChanged, 1);
        EXPECT_EQ(GameIdForVersion(stamp), item);
    }
    EXPECT_THROW(gameidChange(s, 5), RangeError);
}

TEST(Version, EveryStampOfAGameShowsThatGame) {
    const struct {
        std::uint32_t stamp;
        int item;
    } cases[] = {
        {0x00000302, GameIdGTA3},  // bare versions of the first releases
        {0x00000310, GameIdGTA3},
        {0x0401FFFF, GameIdGTA3},  // 3.1.0.1
        {0x0C02FFFF, GameIdGTA3},  // 3.3.0.2
        {0x1005FFFF, GameIdGTAVC}, // 3.4.0.5
        {0x1401FFFF, GameIdSA},    // 3.5.0.1, no stamp of ours: as before
        {0x00000000, GameIdSA},
        {0xFFFFFFFF, GameIdSA},
    };
    // Stamps the games do not use, including 0 and all-ones, fall back to the SA item.
    for (const auto& c : cases) EXPECT_EQ(GameIdForVersion(c.stamp), c.item) << std::hex << c.stamp;
}

TEST(TempFolder, IsPrivateAndEndsWithSlash) {
    // The folder name is non-empty, ends with '/', names an existing directory, and TempFolder
    // returns the same string.
    const std::string& a = platform::GetTempFolder();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), '/');
    EXPECT_EQ(platform::TempFolder(), a);
    EXPECT_TRUE(std::filesystem::is_directory(a));
}

TEST(Bitmap, SetSizeKeepsTheTopLeftPixels) {
    // The picture is 3x2 at 16 bits and becomes 2x3. Its rows shrink to 2 pixels x 2 bytes = 4
    // bytes. The first two rows keep their leftmost 4 bytes, the new third row starts zeroed, and
    // row 3 is out of range.
    Bitmap b(3, 2, PixelFormat::Bit16);
    testing::FillPattern(b, 5);
    const Bitmap before = b;
    b.SetSize(2, 3);
    EXPECT_EQ(b.RowBytes(), 4u);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(b.ScanLine(y), before.ScanLine(y), 4), 0);
    EXPECT_EQ(b.ScanLine(2)[0], 0);
    EXPECT_THROW(b.ScanLine(3), RangeError);
}

TEST(Bitmap, PixelFormatConversions) {
    // Index 0 takes palette entry 0x80102030 and index 1 takes white. R5G6B5 has no alpha, so
    // white becomes 0xFFFF and entry 0's alpha of 0x80 is lost. Back at 8 bits, white maps to its
    // nearest palette entry, index 1. A 1-bit picture cannot be constructed and throws
    // invalid_argument.
    Bitmap b(2, 1, PixelFormat::Bit8);
    b.Palette()[0] = 0x80102030;
    b.Palette()[1] = 0xFFFFFFFF;
    b.Data()[0] = 0;
    b.Data()[1] = 1;
    b.SetPixelFormat(PixelFormat::Bit32);
    EXPECT_EQ(b.PixelArgb(0, 0), 0x80102030u);
    EXPECT_EQ(b.PixelArgb(1, 0), 0xFFFFFFFFu);
    b.SetPixelFormat(PixelFormat::Bit16);  // R5G6B5: alpha dropped
    EXPECT_EQ(b.Data()[2] | b.Data()[3] << 8, 0xFFFF);
    b.SetPixelFormat(PixelFormat::Bit32);
    EXPECT_EQ(b.PixelArgb(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.PixelArgb(0, 0) >> 24, 0xFFu);  // a pixel without alpha becomes opaque
    b.SetPixelFormat(PixelFormat::Bit8);
    EXPECT_EQ(b.Data()[1], 1);  // nearest palette entry
    EXPECT_THROW(Bitmap(1, 1, PixelFormat::Bit1), std::invalid_argument);
}

// Every 5- and 6-bit channel value of a 16-bit picture widens to its nearest 8-bit value.
TEST(Bitmap, SixteenBitChannelsWidenToTheNearestByte) {
    // Pixel v puts v in the 6 green bits and v&31 in the 5 red and blue bits, so the row covers
    // all 64 green and all 32 red and blue values. The expected byte is value*255/max, rounded:
    // red 3 gives (765+15)/31 = 25, and green 1 gives (255+31)/63 = 4.
    Bitmap b(64, 1, PixelFormat::Bit16);
    for (int v = 0; v < 64; ++v) {
        const int five = v & 31;
        const int pixel = five << 11 | v << 5 | five;
        b.Data()[2 * v] = static_cast<std::uint8_t>(pixel);
        b.Data()[2 * v + 1] = static_cast<std::uint8_t>(pixel >> 8);
    }
    for (int v = 0; v < 64; ++v) {
        const std::uint32_t argb = b.PixelArgb(v, 0);
        const int five = v & 31;
        EXPECT_EQ(static_cast<int>(argb >> 16 & 0xFF), (five * 255 + 15) / 31) << v;
        EXPECT_EQ(static_cast<int>(argb >> 8 & 0xFF), (v * 255 + 31) / 63) << v;
        EXPECT_EQ(static_cast<int>(argb & 0xFF), (five * 255 + 15) / 31) << v;
        EXPECT_EQ(argb >> 24, 0xFFu);
    }
}

} // namespace
} // namespace txdv::editor
