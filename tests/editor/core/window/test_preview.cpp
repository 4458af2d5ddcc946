// The preview: levels shown through the slider, its label, views and zoom.
#include <gtest/gtest.h>

#include "editor/core/window/preview.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;
using testing::ScriptedUiPort;
using testing::SetTextures;

// Wraps one texture in a list and hands it to SetTextures, so the tests that need a single texture
// find it at index 0.
void Hold(EditorState& state, std::unique_ptr<Ttxdimagepack> texture) {
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(std::move(texture));
    SetTextures(state, std::move(list));
}

// The fourth argument of MakeDxt is the DXT kind and the fifth is the level count, so the first
// texture has 4 levels, the second 2, and the uncompressed third reports a count of 0.
TEST(Preview, SliderFollowsTheSelectedTexturesLevels) {
    EditorState state;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeDxt("four", 64, 64, 1, 4, 0));
    list.push_back(MakeDxt("two", 32, 32, 3, 2, 1));
    list.push_back(MakeUncompressed("none", 16, 8, PixelFormat::Bit32, 0));  // MipmapCount 0
    SetTextures(state, std::move(list));
    ScriptedUiPort ui;
    PreviewState p;

    // A fresh PreviewState shows level 1, so the first click labels "1 / 4" and keeps the natural
    // width of 64.
    TxdListClick(state, p, 0, ui);
    EXPECT_TRUE(p.SliderEnabled);
    EXPECT_EQ(p.SliderMaximum, 4);
    EXPECT_EQ(p.Label, "1 / 4");
    EXPECT_EQ(p.Width, 64);

    // Position 3 shows level 2, decoded at a quarter of the picture's size.
    p.SliderPosition = 3;
    // Clicking the same entry again re-renders at the new position; 64 halved twice gives the 16
    // by 16 picture, and the width follows it.
    TxdListClick(state, p, 0, ui);
    EXPECT_EQ(p.Label, "3 / 4");
    EXPECT_EQ(p.Picture.Width(), 16);
    EXPECT_EQ(p.Picture.Height(), 16);
    EXPECT_EQ(p.Width, 16);
    Bitmap expected;
    // The reference passes the slider position 3 straight to RenderTexture as its level argument,
    // just as the preview does.
    RenderTexture(*state.Images[0], expected, ViewImage, false, 3, ui);
    EXPECT_EQ(PixelBytes(p.Picture), PixelBytes(expected));

    // A texture with 2 levels moves the slider down to 2.
    p.SliderPosition = 4;
    // The position of 4 is past the new maximum, so it is clamped to 2; level 2 of a 32 pixel
    // texture is 16 wide.
    TxdListClick(state, p, 1, ui);
    EXPECT_EQ(p.SliderPosition, 2);
    EXPECT_EQ(p.SliderMaximum, 2);
    EXPECT_EQ(p.Label, "2 / 2");
    EXPECT_EQ(p.Picture.Width(), 16);

    // A count of 0 is one level: no error, slider off.
    TxdListClick(state, p, 2, ui);
    // With a single level the position and maximum both drop to 1, and the width and height return
    // to the full 16 by 8 picture; the empty message list shows that no error was reported.
    EXPECT_EQ(p.SliderPosition, 1);
    EXPECT_EQ(p.SliderMaximum, 1);
    EXPECT_FALSE(p.SliderEnabled);
    EXPECT_EQ(p.Label, "No mipmaps");
    EXPECT_EQ(p.Width, 16);
    EXPECT_EQ(p.Height, 8);
    EXPECT_TRUE(ui.messages.empty());
}

TEST(Preview, WithoutASelectionThePreviewShowsNothing) {
    EditorState state;
    Hold(state, MakeDxt("a", 256, 128, Dxt1, 3, 0));
    ScriptedUiPort ui;
    // Index -1, index 1 (one past the only texture) and index 2048 all count as no selection. Each
    // pass first selects, moves the slider and zooms, so the checks show a full reset from a
    // changed state.
    for (int selected : {-1, 1, 2048}) {
        PreviewState p;
        TxdListClick(state, p, 0, ui);
        p.SliderPosition = 2;
        btn_zoominClick(p);
        TxdListClick(state, p, selected, ui);
        EXPECT_TRUE(p.AutoSize);
        EXPECT_FALSE(p.Stretch);
        EXPECT_TRUE(p.Picture.Empty());
        EXPECT_EQ(p.Width, 0);
        EXPECT_EQ(p.Height, 0);
        EXPECT_FALSE(p.SliderEnabled);
        EXPECT_EQ(p.SliderMaximum, 1);
        EXPECT_EQ(p.SliderPosition, 1);
        EXPECT_EQ(p.Label, "No mipmaps");
    }
}

TEST(Preview, ViewButtonsRenderTheChosenView) {
    EditorState state;
    Hold(state, MakeUncompressed("a", 8, 8, PixelFormat::Bit32, 1));
    ScriptedUiPort ui;
    PreviewState p;
    // Each view is stored in state.ViewMode and the selected texture at index 0 is rendered with
    // RenderPicture in that view.
    for (int view : {ViewAlpha, ViewMixed, ViewImage}) {
        SetViewMode(state, p, view, 0, ui);
        EXPECT_EQ(state.ViewMode, view);
        Bitmap expected;
        RenderPicture(*state.Images[0], expected, view);
        EXPECT_EQ(PixelBytes(p.Picture), PixelBytes(expected)) << view;
    }
}

// The natural size is 256 by 64. The fourth zoom in leaves 2048, because 2048 is already past
// seven times 256 (1792); the height doubles in step, 64 times 8 giving 512.
TEST(Zoom, InDoublesUpToSevenTimesTheWidthOutHalvesToHalfTheWidth) {
    EditorState state;
    Hold(state, MakeUncompressed("a", 256, 64, PixelFormat::Bit32, 0));
    ScriptedUiPort ui;
    PreviewState p;
    TxdListClick(state, p, 0, ui);

    std::vector<int> widths;
    for (int i = 0; i < 4; ++i) {
        btn_zoominClick(p);
        widths.push_back(p.Width);
    }
    EXPECT_EQ(widths, (std::vector<int>{512, 1024, 2048, 2048}));
    EXPECT_EQ(p.Height, 512);
    EXPECT_FALSE(p.AutoSize);
    EXPECT_TRUE(p.Stretch);

    widths.clear();
    // Zooming out halves the width down to 128, half the natural 256, and further clicks keep 128;
    // the height ends at 64 / 2 = 32.
    for (int i = 0; i < 6; ++i) {
        btn_zoomoutClick(p);
        widths.push_back(p.Width);
    }
    EXPECT_EQ(widths, (std::vector<int>{1024, 512, 256, 128, 128, 128}));
    EXPECT_EQ(p.Height, 32);

    // A new selection or view brings the natural size back.
    TxdListClick(state, p, 0, ui);
    EXPECT_EQ(p.Width, 256);
    EXPECT_TRUE(p.AutoSize);
}

TEST(Zoom, TinyAndEmptyPicturesNeverReachZero) {
    PreviewState p;
    p.Picture.Reset(1, 1, PixelFormat::Bit32);
    p.Width = p.Height = 1;
    // Halving a width of 1 would give 0 in integer division, so it stays 1, while zooming in still
    // doubles it to 2.
    btn_zoomoutClick(p);
    EXPECT_EQ(p.Width, 1);
    btn_zoominClick(p);
    EXPECT_EQ(p.Width, 2);

    PreviewState none;
    none.Picture.Reset(0, 0, PixelFormat::Bit32);
    none.Width = none.Height = 0;
    // A 0 by 0 picture stays at 0 both ways.
    btn_zoominClick(none);
    btn_zoomoutClick(none);
    EXPECT_EQ(none.Width, 0);
}

} // namespace
} // namespace txdv::editor
