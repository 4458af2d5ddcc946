// Rendering textures in the three views, stored DXT levels, and the 8-bit index copy.
#include <gtest/gtest.h>

#include <cstring>

#include <squish.h>

#include "editor/core/editing/texture_render.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;
using testing::ScriptedUiPort;

// Narrows each int to one byte so pixel rows can be written as literals; a value outside 0 to 255
// would wrap.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The cases pin Mul255 as a product over 255 that is exact at both ends and rounds down between
// them: 100 × 100 / 255 ≈ 39.2 gives 39, and 1 × 254 / 255 ≈ 0.996 gives 0, not 1.
TEST(Mul255, ScalesByteByByte) {
    struct Case {
        int a, b, product;
    };
    const Case cases[] = {{0, 255, 0}, {255, 255, 255}, {128, 255, 128}, {255, 128, 128},
                          {100, 100, 39}, {254, 254, 253}, {1, 254, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Mul255(static_cast<std::uint8_t>(c.a), static_cast<std::uint8_t>(c.b)), c.product)
            << c.a << " x " << c.b;
}

// Two 32-bit pixels in blue, green, red, alpha order, the first with alpha 128 and the second
// opaque. The alpha view spreads each alpha over all four bytes. The mixed view scales the colour
// bytes by alpha, so 200 × 128 / 255 gives 100, 100 gives 50 and 50 gives 25, while the opaque
// pixel is kept.
TEST(RenderTexture, ThirtyTwoBitPictureInEachView) {
    auto t = MakeUncompressed("p", 2, 1, PixelFormat::Bit32, 1);
    const auto pixels = Bytes({200, 100, 50, 128, 10, 20, 30, 255});
    std::copy(pixels.begin(), pixels.end(), t->Picture.Data());
    struct Case {
        int view;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {ViewImage, pixels},
        {ViewAlpha, Bytes({128, 128, 128, 128, 255, 255, 255, 255})},
        {ViewMixed, Bytes({100, 50, 25, 128, 10, 20, 30, 255})},
    };
    ScriptedUiPort ui;
    for (const Case& c : cases) {
        // The target starts as a 7 × 7 8-bit bitmap, so the checks show that RenderTexture
        // replaces its size and format with the texture's.
        Bitmap target(7, 7, PixelFormat::Bit8);
        RenderTexture(*t, target, c.view, false, 1, ui);
        EXPECT_EQ(target.Format(), PixelFormat::Bit32);
        EXPECT_EQ(target.Width(), 2);
        EXPECT_EQ(PixelBytes(target), c.expected) << "view " << c.view;
    }
}

TEST(RenderTexture, EightBitPictureGetsTheTexturePaletteOrItsAlphaAsGrey) {
    auto t = MakeUncompressed("p", 3, 2, PixelFormat::Bit8, 1, 9);
    ScriptedUiPort ui;
    // For an 8-bit picture the indexes are copied untouched and only the palette changes. The
    // alpha view turns each entry into a grey of its alpha, while the image and mixed views both
    // keep the entry's colour unscaled. Entries 0, 77 and 255 check both ends and the middle of
    // the table.
    for (int view : {ViewImage, ViewAlpha, ViewMixed}) {
        SCOPED_TRACE(view);
        Bitmap target;
        RenderTexture(*t, target, view, false, 1, ui);
        ASSERT_EQ(target.Format(), PixelFormat::Bit8);
        EXPECT_EQ(PixelBytes(target), PixelBytes(t->Picture));
        for (std::size_t i : {0u, 77u, 255u}) {
            const std::uint8_t* e = &t->Palette[4 * i];
            // Palette bytes run red, green, blue, alpha, and the expected entry puts red in bits
            // 16 to 23 with 0x01000000 set above it; an alpha of 0x40 in the alpha view gives
            // 0x01404040.
            const std::uint32_t rgb = view == ViewAlpha ? e[3] * 0x010101u
                                                        : (std::uint32_t{e[0]} << 16 | e[1] << 8 | e[2]);
            EXPECT_EQ(target.Palette()[i], 0x01000000u | rgb) << i;
        }
    }
}

TEST(RenderTexture, SixteenBitPictures) {
    // Each 16-bit value holds four 4-bit fields, read from the top as alpha, red, green and blue.
    // A nibble is widened by a left shift of four, so 0xF becomes 0xF0, not 0xFF. For example,
    // 0xF123 gives blue 0x30, green 0x20, red 0x10 and alpha 0xF0, and the mixed view leaves these
    // colours unscaled.
    const std::uint16_t values[] = {0xF123, 0x5FED};
    struct Case {
        std::uint8_t hasAlpha;
        int view;
        PixelFormat format;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        // The alpha view takes the top nibble, whatever the texture's alpha flag says.
        {1, ViewAlpha, PixelFormat::Bit32, Bytes({0xF0, 0xF0, 0xF0, 0xF0, 0x50, 0x50, 0x50, 0x50})},
        {0, ViewAlpha, PixelFormat::Bit32, Bytes({0xF0, 0xF0, 0xF0, 0xF0, 0x50, 0x50, 0x50, 0x50})},
        {1, ViewImage, PixelFormat::Bit32, Bytes({0x30, 0x20, 0x10, 0xF0, 0xD0, 0xE0, 0xF0, 0x50})},
        {1, ViewMixed, PixelFormat::Bit32, Bytes({0x30, 0x20, 0x10, 0xF0, 0xD0, 0xE0, 0xF0, 0x50})},
        // Without alpha the picture stays as it is: R5G6B5.
        {0, ViewImage, PixelFormat::Bit16, Bytes({0x23, 0xF1, 0xED, 0x5F})},
    };
    ScriptedUiPort ui;
    for (const Case& c : cases) {
        auto t = MakeUncompressed("s", 2, 1, PixelFormat::Bit16, c.hasAlpha);
        // Copies the two values in host byte order, so the expected Bit16 bytes 0x23, 0xF1 assume
        // a little-endian machine.
        std::memcpy(t->Picture.Data(), values, 4);
        Bitmap target;
        RenderTexture(*t, target, c.view, false, 1, ui);
        SCOPED_TRACE(::testing::Message() << "alpha " << int{c.hasAlpha} << " view " << c.view);
        EXPECT_EQ(target.Format(), c.format);
        EXPECT_EQ(PixelBytes(target), c.expected);
    }
}

// A stored level decoded by libsquish, blue first.
std::vector<std::uint8_t> DecodeLevel(const Ttxdimagepack& t, int index, int w, int h) {
    // Four bytes per pixel cover the whole level at the size the caller gives.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    squish::DecompressImage(out.data(), w, h, t.Levels[index].data(), testing::SquishFlags(t.DxtKind));
    // libsquish writes red first, so swapping bytes 0 and 2 of each pixel gives the order
    // RenderTexture produces.
    for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
}

TEST(RenderTexture, DxtLevelsAtTheirOwnSize) {
    auto t = MakeDxt("d", 64, 64, 1, 4, 0, 3);
    ScriptedUiPort ui;
    Bitmap target;
    // Slider 3 shows level 2, decoded from Levels[2] at a quarter of the picture's sides.
    RenderTexture(*t, target, ViewImage, false, 3, ui);
    ASSERT_EQ(target.Width(), 16);
    ASSERT_EQ(target.Height(), 16);
    EXPECT_EQ(PixelBytes(target), testing::Opaque(DecodeLevel(*t, 2, 16, 16)));

    // The thumbnail, and a slider beyond the stored levels, show level 0.
    for (auto [thumbnail, level] : {std::pair{true, 3}, std::pair{false, 9}}) {
        RenderTexture(*t, target, ViewImage, thumbnail, level, ui);
        EXPECT_EQ(target.Width(), 64);
        EXPECT_EQ(PixelBytes(target), PixelBytes(t->Picture));
    }
    // Neither fallback adds a message, unlike a level whose data is too short.
    EXPECT_TRUE(ui.messages.empty());
}

TEST(RenderTexture, ViewsApplyToADecodedLevel) {
    auto t = MakeDxt("d", 16, 8, 5, 2, 1, 4);
    ScriptedUiPort ui;
    // Slider 2 maps to level 1, stored at half of 16 × 8 on each side, which is 8 × 4.
    const auto level = DecodeLevel(*t, 1, 8, 4);
    Bitmap target;
    RenderTexture(*t, target, ViewAlpha, false, 2, ui);
    ASSERT_EQ(target.DataSize(), level.size());
    for (std::size_t i = 0; i < level.size(); i += 4)
        ASSERT_EQ(target.Data()[i], level[i + 3]) << i;
    RenderTexture(*t, target, ViewMixed, false, 2, ui);
    for (std::size_t i = 0; i < level.size(); i += 4)
        ASSERT_EQ(target.Data()[i + 2], Mul255(level[i + 2], level[i + 3])) << i;
}

TEST(RenderTexture, ShortLevelFallsBackToLevelZeroWithAMessage) {
    auto t = MakeDxt("d", 32, 32, 1, 3, 0);
    // Seven bytes cannot hold even one DXT block, so decoding level 1 fails.
    t->Levels[1].resize(7);
    ScriptedUiPort ui;
    Bitmap target;
    // Slider 2 asks for the damaged level 1, so the render falls back to the full 32 × 32 level 0
    // and reports this once.
    RenderTexture(*t, target, ViewImage, false, 2, ui);
    EXPECT_EQ(target.Width(), 32);
    EXPECT_EQ(PixelBytes(target), PixelBytes(t->Picture));
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind from position 0 can match only at the start, so this checks the message's prefix.
    EXPECT_EQ(ui.messages[0].rfind("could not decompress mipmap ", 0), 0u);
}

TEST(Rawpixelcopy, CopiesIndexesAtAnOffsetAndRefusesOtherFormats) {
    Bitmap source(2, 2, PixelFormat::Bit8);
    const auto indexes = Bytes({1, 2, 3, 4});
    std::copy(indexes.begin(), indexes.end(), source.Data());
    Bitmap target(3, 3, PixelFormat::Bit8);
    ScriptedUiPort ui;
    // The 2 × 2 indexes land at column 1, row 1 of the 3 × 3 target, filling bytes 4, 5, 7 and 8
    // in row-major order.
    rawpixelcopy(source, target, 1, 1, ui);
    EXPECT_EQ(PixelBytes(target), Bytes({0, 0, 0, 0, 1, 2, 0, 3, 4}));
    // What does not fit stays outside.
    rawpixelcopy(source, target, 2, 2, ui);
    // Only the source's top-left index fits, so the 4 in the corner becomes 1 and no message is
    // given.
    EXPECT_EQ(PixelBytes(target), Bytes({0, 0, 0, 0, 1, 2, 0, 3, 1}));
    EXPECT_EQ(PixelIndex8(target, 2, 2), 1);
    EXPECT_TRUE(ui.messages.empty());

    Bitmap wide(2, 2, PixelFormat::Bit32);
    // A 32-bit bitmap as both source and target draws one message per side, source first, and
    // copies nothing, so all 16 bytes stay zero.
    rawpixelcopy(wide, wide, 0, 0, ui);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"rawpixelcopy from error, not 8 bit image!",
                                                     "rawpixelcopy to error, not 8 bit image!"}));
    EXPECT_EQ(PixelBytes(wide), std::vector<std::uint8_t>(16, 0));
}

} // namespace
} // namespace txdv::editor
