// What an entry of the texture list draws, and its thumbnails rendered once per change.
#include <gtest/gtest.h>

#include <cstring>

#include "editor/core/editing/texture_render.h"
#include "editor/core/window/txd_list_item.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;

// The line height passed to every layout call, and a small entry 300 wide and 48 tall.
constexpr int TextHeight = 13;
const ListRect Item{0, 0, 300, 48};

TEST(TxdListItem, ItemHeights) {
    // 48 for the small list entries and 118 for the large preview entries.
    EXPECT_EQ(TxdListItemHeightFor(false), 48);
    EXPECT_EQ(TxdListItemHeightFor(true), 118);
}

TEST(TxdListItem, TextsForEachKindOfTexture) {
    struct Case {
        std::unique_ptr<Ttxdimagepack> texture;
        const char* line2;
        const char* line3;
    };
    // The cases cover 8, 16 and 32 bits uncompressed, DXT3 with alpha and DXT1 without. The alpha
    // name is the texture name with "a" appended, and the trailing space in the uncompressed
    // format texts is compared exactly.
    Case cases[] = {
        {MakeUncompressed("wall", 64, 64, PixelFormat::Bit8, 0), "No alpha channel", "size: 64*64, 8pp "},
        {MakeUncompressed("wall", 64, 64, PixelFormat::Bit16, 0), "No alpha channel", "size: 64*64, 16Bit "},
        {MakeUncompressed("wall", 32, 16, PixelFormat::Bit32, 1), "Alpha: \"walla\"", "size: 32*16, 32Bit "},
        {MakeDxt("wall", 64, 64, 3, 1, 1), "Alpha: \"walla\"", "size: 64*64, Compressed DXT3"},
        {MakeDxt("wall", 64, 64, 1, 1, 0), "No alpha channel", "size: 64*64, Compressed DXT1"},
    };
    for (const Case& c : cases) {
        // A small entry has two plain lines and one bold size line. The alpha line is red only
        // when the texture has alpha, and such textures get the mixed view as their thumbnail.
        const auto d = LayoutTxdListItem(*c.texture, Item, false, false, false, TextHeight);
        ASSERT_EQ(d.Lines.size(), 2u);
        ASSERT_EQ(d.BoldLines.size(), 1u);
        EXPECT_EQ(d.Lines[0].Text, "Name: \"wall\"");
        EXPECT_EQ(d.Lines[1].Text, c.line2);
        EXPECT_EQ(d.Lines[1].Colour, c.texture->HasAlpha ? ListColour::Red : ListColour::ButtonText);
        EXPECT_EQ(d.BoldLines[0].Text, c.line3);
        EXPECT_TRUE(d.BoldLines[0].Bold);
        EXPECT_EQ(d.ThumbnailView, c.texture->HasAlpha ? ViewMixed : ViewImage);
    }
}

TEST(TxdListItem, LargePreviewSplitsSizeAndFormatOverTwoLines) {
    auto dxt = MakeDxt("road", 128, 64, 5, 4, 1);
    // The large layout puts the size with its level count and the format on separate bold lines,
    // at 3 + 2 * 13 = 29 and 3 + 3 * 13 = 42, the third and fourth text rows below the 3 pixel
    // inset.
    auto d = LayoutTxdListItem(*dxt, {0, 0, 300, 118}, false, false, true, TextHeight);
    ASSERT_EQ(d.BoldLines.size(), 2u);
    EXPECT_EQ(d.BoldLines[0].Text, "128*64, 4 Mipmaps");
    EXPECT_EQ(d.BoldLines[1].Text, "Compressed DXT5");
    EXPECT_EQ(d.BoldLines[0].Y, 3 + 2 * TextHeight);
    EXPECT_EQ(d.BoldLines[1].Y, 3 + 3 * TextHeight);

    auto plain = MakeUncompressed("road", 8, 8, PixelFormat::Bit8, 0);
    // For an uncompressed texture the second large line holds the format text alone.
    d = LayoutTxdListItem(*plain, {0, 0, 300, 118}, false, false, true, TextHeight);
    EXPECT_EQ(d.BoldLines[1].Text, "8pp ");
}

TEST(TxdListItem, GeometryOfTextsFrameAndThumbnail) {
    auto t = MakeUncompressed("a", 4, 4, PixelFormat::Bit32, 0);
    struct Case {
        ListRect item;
        bool large;
        ListRect frame, thumbnail;
    };
    // Shrunk rectangle: left 10+5, top 48+3, right 310-3; s = item height - 4.
    const Case cases[] = {
        {{10, 48, 310, 96}, false, {307 - 44 - 2, 51, 305, 51 + 41}, {307 - 44 - 1, 52, 304, 51 + 40}},
        {{10, 48, 310, 166}, true, {307 - 114 - 2, 51, 305, 51 + 111}, {307 - 114 - 1, 52, 304, 51 + 110}},
    };
    for (const Case& c : cases) {
        // For the small item s = 48 - 4 = 44, so the thumbnail spans 262 to 304 and 52 to 91,
        // which is 42 by 39. For the large item s = 114, giving 112 by 109. These are the sizes
        // the thumbnail tests below render.
        const auto d = LayoutTxdListItem(*t, c.item, false, false, c.large, TextHeight);
        EXPECT_EQ(d.Inner, (ListRect{15, 51, 307, c.item.Bottom - 3}));
        EXPECT_EQ(d.Frame, c.frame);
        EXPECT_EQ(d.Thumbnail, c.thumbnail);
        // The thumbnail fills the frame's inside exactly.
        EXPECT_EQ(d.Thumbnail.Left, d.Frame.Left + 1);
        EXPECT_EQ(d.Thumbnail.Right, d.Frame.Right - 1);
        EXPECT_EQ(d.Thumbnail.Bottom, d.Frame.Bottom - 1);
        EXPECT_EQ(d.Lines[0].X, 15);
        EXPECT_EQ(d.Lines[0].Y, 51);
        EXPECT_EQ(d.Lines[1].Y, 51 + TextHeight);
    }
}

// The same texture is laid out plain, then with the selected and focused flags both set.
TEST(TxdListItem, SelectionAndFocusChangeColoursAndEdges) {
    auto t = MakeUncompressed("a", 4, 4, PixelFormat::Bit32, 1);
    auto plain = LayoutTxdListItem(*t, Item, false, false, false, TextHeight);
    EXPECT_EQ(plain.Background, ListColour::ButtonFace);
    EXPECT_FALSE(plain.Sunken);
    EXPECT_FALSE(plain.FocusRect);
    EXPECT_EQ(plain.Lines[0].Colour, ListColour::ButtonText);

    auto chosen = LayoutTxdListItem(*t, Item, true, true, false, TextHeight);
    EXPECT_EQ(chosen.Background, ListColour::Highlight);
    EXPECT_TRUE(chosen.Sunken);
    EXPECT_TRUE(chosen.FocusRect);
    EXPECT_EQ(chosen.Lines[0].Colour, ListColour::HighlightText);
    EXPECT_EQ(chosen.Lines[1].Colour, ListColour::Red);  // the alpha line stays red
    EXPECT_EQ(chosen.BoldLines[0].Colour, ListColour::HighlightText);
}

// RenderPicture, then the nearest source pixel for each target pixel, as 32 bits.
Bitmap StretchedReference(const Ttxdimagepack& t, int view, int w, int h) {
    Bitmap full;
    RenderPicture(t, full, view);
    // Converting to 32 bits makes every pixel 4 bytes wide, which the memcpy offsets rely on.
    full.SetPixelFormat(PixelFormat::Bit32);
    Bitmap out(w, h, PixelFormat::Bit32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Samples the source at each target pixel's centre: for a 37 pixel source and a 42
            // pixel target, x = 0 gives 1 * 37 / 84 = 0, and x = 41 gives 83 * 37 / 84 = 36, the
            // last source column.
            const int sx = (2 * x + 1) * full.Width() / (2 * w), sy = (2 * y + 1) * full.Height() / (2 * h);
            std::memcpy(out.ScanLine(y) + 4 * x, full.ScanLine(sy) + 4 * sx, 4);
        }
    return out;
}

TEST(Thumbnail, StretchedRenderingMatchesRenderingThenStretching) {
    std::vector<std::unique_ptr<Ttxdimagepack>> textures;
    // The odd sizes and the 3 by 90 target make the stretch both enlarge and shrink, with each
    // uncompressed depth and a DXT texture in every view.
    textures.push_back(MakeUncompressed("p8", 37, 23, PixelFormat::Bit8, 1, 3));
    textures.push_back(MakeUncompressed("p16", 50, 40, PixelFormat::Bit16, 1, 4));
    textures.push_back(MakeUncompressed("p16n", 50, 40, PixelFormat::Bit16, 0, 5));
    textures.push_back(MakeUncompressed("p32", 300, 7, PixelFormat::Bit32, 1, 6));
    textures.push_back(MakeDxt("dxt", 64, 64, 5, 3, 1));
    for (const auto& t : textures)
        for (int view : {ViewImage, ViewAlpha, ViewMixed})
            for (auto [w, h] : {std::pair{42, 39}, std::pair{112, 109}, std::pair{3, 90}}) {
                const Bitmap got = RenderPictureStretched(*t, view, w, h);
                ASSERT_EQ(got.Format(), PixelFormat::Bit32);
                ASSERT_EQ(got.Width(), w);
                ASSERT_EQ(got.Height(), h);
                EXPECT_EQ(PixelBytes(got), PixelBytes(StretchedReference(*t, view, w, h)))
                    << t->Name << " view " << view << " " << w << "x" << h;
            }
    // An empty source and a zero target width both give an empty result.
    Ttxdimagepack empty;
    empty.Picture.Reset(0, 0, PixelFormat::Bit32);
    EXPECT_TRUE(RenderPictureStretched(empty, ViewImage, 42, 39).Empty());
    EXPECT_TRUE(RenderPictureStretched(*textures[0], ViewImage, 0, 39).Empty());
}

TEST(ThumbnailCache, RendersOncePerChange) {
    auto a = MakeUncompressed("a", 64, 64, PixelFormat::Bit32, 0, 1);
    auto b = MakeUncompressed("b", 64, 64, PixelFormat::Bit32, 1, 2);
    ThumbnailCache cache;
    // Five paints of two entries render only twice, once for each texture, view and size.
    for (int paint = 0; paint < 5; ++paint) {
        cache.Get(*a, ViewImage, 42, 39);
        cache.Get(*b, ViewMixed, 42, 39);
    }
    EXPECT_EQ(cache.Renders(), 2u);

    // A new picture, another size of entry, another view: each renders again once.
    a->Picture.Reset(32, 32, PixelFormat::Bit32);
    cache.Get(*a, ViewImage, 42, 39);
    cache.Get(*a, ViewImage, 42, 39);
    EXPECT_EQ(cache.Renders(), 3u);
    cache.Get(*a, ViewImage, 112, 109);
    EXPECT_EQ(cache.Renders(), 4u);
    cache.Get(*b, ViewImage, 42, 39);
    EXPECT_EQ(cache.Renders(), 5u);

    // Changes in place are announced by the list's owner.
    testing::FillPattern(b->Picture, 9);
    const Bitmap before = cache.Get(*b, ViewImage, 42, 39);
    EXPECT_EQ(cache.Renders(), 5u);
    cache.Forget(*b);
    const Bitmap after = cache.Get(*b, ViewImage, 42, 39);
    EXPECT_EQ(cache.Renders(), 6u);
    EXPECT_NE(PixelBytes(before), PixelBytes(after));
    EXPECT_EQ(PixelBytes(after), PixelBytes(RenderPictureStretched(*b, ViewImage, 42, 39)));

    // Clear empties the cache, and the next Get renders again.
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    cache.Get(*a, ViewImage, 42, 39);
    EXPECT_EQ(cache.Renders(), 7u);
}

} // namespace
} // namespace txdv::editor
