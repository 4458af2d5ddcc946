// The templates dialog's columns and lines, its thumbnails, and inserting a template from it.
#include <gtest/gtest.h>

#include "editor/core/editing/templates.h"
#include "editor/core/window/templates_dialog.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::PixelBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;

TEST(TemplatesDialog, ColumnsAreTheWidthDividedByTheItemHeight) {
    // The item height is 180: 540 / 180 = 3, 402 and 359 round down to 2 and 1, and any width
    // under 180, 0 or negative gives no column.
    const std::pair<int, int> cases[] = {{540, 3}, {402, 2}, {360, 2}, {359, 1}, {180, 1}, {179, 0}, {0, 0}, {-5, 0}};
    for (auto [width, columns] : cases) EXPECT_EQ(TemplateListColumns(width), columns) << width;
}

TEST(TemplatesDialog, ALineShowsTheNameAboveThePicture) {
    // The caption keeps the inner dot and drops only ".template". The text sits 3 pixels inside
    // the rectangle {180, 0, 360, 180} and the picture begins 12 pixels lower, at 15. The last
    // argument makes the item sunken.
    const auto d = LayoutTemplateItem("old.brick.template", {180, 0, 360, 180}, true);
    EXPECT_EQ(d.Caption, "old.brick");
    EXPECT_TRUE(d.Sunken);
    EXPECT_EQ(d.Text, (ListRect{183, 3, 357, 177}));
    EXPECT_EQ(d.Picture, (ListRect{183, 15, 357, 177}));
    EXPECT_FALSE(LayoutTemplateItem("a.template", {0, 0, 180, 180}, false).Sunken);
}

TEST(TemplatesDialog, ThumbnailsAreReadFromTheFileAndNeverAskAnything) {
    const fs::path folder = TestFolder("template_thumbnails");
    auto t = MakeDxt("glass", 32, 32, 3, 1, 1);
    ASSERT_TRUE(SaveTemplate(*t, RwVersionSA, folder, "glass"));
    const Bitmap got = TemplateThumbnail(folder / "glass.template", 40, 30);
    // The thumbnail is read back from the saved file and must equal the texture rendered straight
    // to 40 by 30.
    EXPECT_EQ(PixelBytes(got), PixelBytes(RenderPictureStretched(*t, ViewImage, 40, 30)));

    // No UI port is passed, so a file that cannot be parsed and a file that is not there can only
    // give an empty bitmap.
    testing::WriteBytes(folder / "broken.template", {1, 2, 3, 4});
    EXPECT_TRUE(TemplateThumbnail(folder / "broken.template", 40, 30).Empty());
    EXPECT_TRUE(TemplateThumbnail(folder / "missing.template", 40, 30).Empty());
}

TEST(TemplatesDialog, InsertAppendsTheChosenTemplateWhenThereIsRoom) {
    const fs::path folder = TestFolder("template_insert");
    auto t = MakeUncompressed("brick", 8, 8, PixelFormat::Bit32, 1);
    ASSERT_TRUE(SaveTemplate(*t, RwVersionSA, folder, "brick"));
    EditorState state;
    ScriptedUiPort ui;

    // A chooser returning nullopt is a cancelled pick: false is returned, nothing is added and
    // FileChanged stays 0.
    EXPECT_FALSE(Insertimagefromtemplate1Click(state, ui, [] { return std::nullopt; }));
    EXPECT_EQ(state.ImageCount, 0);
    EXPECT_EQ(state.FileChanged, 0);

    // The inserted texture is named "brick" and FileChanged becomes 1.
    EXPECT_TRUE(Insertimagefromtemplate1Click(state, ui, [&] { return folder / "brick.template"; }));
    ASSERT_EQ(state.ImageCount, 1);
    EXPECT_EQ(state.Images[0]->Name, "brick");
    EXPECT_EQ(state.FileChanged, 1);

    state.ImageCount = MaxImages;  // only the count matters to the check
    // At MaxImages the insert is refused and exactly one message is shown.
    EXPECT_FALSE(Insertimagefromtemplate1Click(state, ui, [&] { return folder / "brick.template"; }));
    EXPECT_EQ(ui.messages.size(), 1u);
    // The count goes back to the single image that is really held.
    state.ImageCount = 1;
}

} // namespace
} // namespace txdv::editor
