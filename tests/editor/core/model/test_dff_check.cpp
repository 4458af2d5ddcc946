// The DFF check: the model's and the dictionary's lists and the found / not-found marks.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/core/dff_test_support.h"
#include "editor/core/model/dff_check.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDff;
using testing::MakeUncompressed;
using testing::ModelWith;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::WriteBytes;

// Turns each entry into its text followed by " +" when Found is set and " -" when it is not.
std::vector<std::string> Texts(const std::vector<Tcheck>& list) {
    std::vector<std::string> t;
    for (const Tcheck& l : list) t.push_back(l.Text + (l.Found ? " +" : " -"));
    return t;
}

// wall and Glass have alpha and so carry the masks "walla" and "Glassa". The current file gives
// the name shown in the TXD label.
struct DffCheck : ::testing::Test {
    fs::path folder = TestFolder("dff_check");
    EditorState state;
    ScriptedUiPort ui;
    DffCheckLists lists;

    void SetUp() override {
        std::vector<std::unique_ptr<Ttxdimagepack>> textures;
        textures.push_back(MakeUncompressed("wall", 4, 4, PixelFormat::Bit32, 1));  // mask "walla"
        textures.push_back(MakeUncompressed("Road", 4, 4, PixelFormat::Bit32, 0));
        textures.push_back(MakeUncompressed("Glass", 4, 4, PixelFormat::Bit32, 1)); // mask "Glassa"
        testing::SetTextures(state, std::move(textures));
        state.CurrentFile = folder / "city.txd";
    }
    // Writes the model, queues its path as the next answer of the open dialog, and runs the DFF
    // check on it.
    bool Check(const std::string& file, const testing::DffModelPlan& plan) {
        WriteBytes(folder / file, MakeDff(plan).bytes);
        ui.openNames.push_back(folder / file);
        return Dffcheck1Click(lists, state, ui);
    }
};

TEST_F(DffCheck, ListsMatchTheMaterialsAndMarkWhatTheDictionaryHas) {
    // The model side is lower-cased and holds each name once, so "Wall" and "WALL" make one entry.
    // A mark means the other side has the same name.
    ASSERT_TRUE(Check("house.dff", ModelWith(testing::DffVC, {{"Wall", "WallA"}, {"door", "doora"}, {"WALL", ""}})));
    EXPECT_EQ(lists.Label1, "DFF: house.dff");
    EXPECT_EQ(lists.Label2, "TXD: city.txd");
    EXPECT_EQ(Texts(lists.list_dffimages), (std::vector<std::string>{"wall +", "door -"}));
    EXPECT_EQ(Texts(lists.list_dffalphas), (std::vector<std::string>{"walla +", "doora -"}));
    EXPECT_EQ(Texts(lists.list_txdimages), (std::vector<std::string>{"wall +", "road -", "glass -"}));
    EXPECT_EQ(Texts(lists.list_txdalphas), (std::vector<std::string>{"walla +", "glassa -"}));

    // "Refresh" after the dictionary changed: only the dictionary side is read again.
    state.Images[1]->Name = "DOOR";
    // Refresh builds the dictionary lists again from the state and marks both sides anew, without
    // asking for a model.
    btn_redoClick(lists, state);
    EXPECT_EQ(Texts(lists.list_dffimages), (std::vector<std::string>{"wall +", "door +"}));
    EXPECT_EQ(Texts(lists.list_txdimages), (std::vector<std::string>{"wall +", "door +", "glass -"}));
}

TEST_F(DffCheck, ASecondModelReplacesBothModelLists) {
    // "doormask" breaks the "<name>a" pattern, and the dictionary's masks are matched against the
    // model's mask names.
    ASSERT_TRUE(Check("a.dff", ModelWith(testing::DffSA, {{"wall", "walla"}, {"door", "doormask"}})));
    ASSERT_TRUE(Check("b.dff", ModelWith(testing::DffGTA3, {{"glass", ""}})));
    EXPECT_EQ(lists.Label1, "DFF: b.dff");
    EXPECT_EQ(Texts(lists.list_dffimages), (std::vector<std::string>{"glass +"}));
    // b.dff's single material has no mask, and empty names are not listed.
    EXPECT_TRUE(lists.list_dffalphas.empty());
    // The dictionary lists stay, but their marks are set anew against the new model, which has no
    // masks.
    EXPECT_EQ(Texts(lists.list_txdalphas), (std::vector<std::string>{"walla -", "glassa -"}));
}

TEST_F(DffCheck, CancelledOrUnreadableModelsChangeNothing) {
    ASSERT_TRUE(Check("a.dff", ModelWith(testing::DffSA, {{"wall", ""}})));
    // No name is queued, so the dialog counts as cancelled and the check returns false.
    EXPECT_FALSE(Dffcheck1Click(lists, state, ui)); // cancelled
    // A header whose size field is far larger than the file.
    WriteBytes(folder / "bad.dff", {0x10, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0x03, 0x18});
    ui.openNames.push_back(folder / "bad.dff");
    EXPECT_FALSE(Dffcheck1Click(lists, state, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("bad.dff"), std::string::npos);
    // After the failed reads the lists still show the first model.
    EXPECT_EQ(Texts(lists.list_dffimages), (std::vector<std::string>{"wall +"}));
}

TEST(MarkListMatches, ComparesTheNameAndTheNameWithoutFolderAndExtensionInLowerCase) {
    const std::vector<Tcheck> list = {{"road", false}, {"wall", false}, {"sign.01", false}};
    struct Case {
        const char* name;
        int index;
    };
    // The index of the first entry is returned when the name, or its stem with the folder (either
    // slash) and extension removed, equals the entry in lower case. Entries themselves are not
    // cut, so "sign" does not find "sign.01", while "sign.01" finds it whole.
    for (const Case& c : {Case{"wall", 1}, Case{"WALL", 1}, Case{"Wall.BMP", 1}, Case{"maps\\wall.tga", 1},
                          Case{"sign.01", 2}, Case{"sign", -1}, Case{"", -1}, Case{"door", -1}})
        EXPECT_EQ(MarkListMatches(list, c.name), c.index) << c.name;
}

TEST(list_dffimagesDrawItem, TextAtEighteenPixelsAndTheMarkAtTheLeftEdge) {
    // The text starts 18 pixels right of the rectangle's left edge (10 + 18 = 28) at its top. The
    // icon sits at the left edge and uses index 0 for found and 1 for not found.
    const auto found = list_dffimagesDrawItem({"wall", true}, {10, 32, 200, 48});
    EXPECT_EQ(found.Text.Text, "wall");
    EXPECT_EQ(found.Text.X, 28);
    EXPECT_EQ(found.Text.Y, 32);
    EXPECT_EQ(found.Icon.Index, 0);
    EXPECT_EQ(found.Icon.X, 10);
    EXPECT_EQ(list_dffimagesDrawItem({"door", false}, {10, 32, 200, 48}).Icon.Index, 1);
}

} // namespace
} // namespace txdv::editor
