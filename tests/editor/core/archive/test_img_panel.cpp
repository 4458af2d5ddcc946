// The IMG panel: opening archives, what each line draws, opening and saving a dictionary inside
// an archive, and the commands of the "Acción" menu.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/core/archive/img_panel.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/img_test_support.h"
#include "platform/temp_folder.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using platform::testing::EntryBytes;
using platform::testing::ImgFileSpec;
using platform::testing::MakeImgArchive;
using platform::testing::Padded;
using testing::DictionaryBytes;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::TextureNames;
using testing::WriteBytes;

// Each test starts with a fresh six-entry archive on disk, opened in a panel connected to the
// state and the scripted UI.
struct ImgPanelTest : ::testing::Test {
    fs::path folder = TestFolder("img_panel");
    // Two dictionaries, one with an upper-case name, and one entry of each other kind.
    // "carrier.dat" also contains "car", though it comes after cars.dff.
    std::vector<ImgFileSpec> files = {
        {"cars.dff", EntryBytes(3000, 1)},         {"CARS.TXD", DictionaryBytes({"wheel", "body"})},
        {"bikes.txd", DictionaryBytes({"seat"})},       {"hit.col", EntryBytes(10, 2)},
        {"walk.ifp", EntryBytes(5000, 3)},         {"carrier.dat", EntryBytes(1, 4)},
    };
    fs::path dir;
    EditorState state;
    ScriptedUiPort ui;
    ImgPanel panel;

    void SetUp() override {
        // The helper returns the directory file of the archive, while the panel is opened through
        // the .img beside it.
        dir = MakeImgArchive(folder, "gta3", files);
        ConnectImgPanel(state, ui, panel);
        // SetUp fails the test at once if the archive cannot be opened, since every later step
        // needs it.
        ASSERT_TRUE(OpenImgFile(state, ui, panel, folder / "gta3.img"));
    }
    // Reloads the archive from disk into a new object, so the names reflect what was written, not
    // what the panel holds.
    std::vector<std::string> ArchiveNames() {
        platform::ImgArchive again;
        again.IMGLoadImg(dir);
        std::vector<std::string> names;
        for (int i = 0; i < again.IMGFileCount(); ++i) {
            platform::ImgDirEntry e;
            again.IMGGetThisFile(e, i);
            names.push_back(e.NameText());
        }
        return names;
    }
    // Exports through a fresh archive into one scratch file, which each call overwrites.
    std::vector<std::uint8_t> ArchiveEntry(int index) {
        platform::ImgArchive again;
        again.IMGLoadImg(dir);
        again.IMGExportFile(index, folder / "entry.bin");
        return ReadBytes(folder / "entry.bin");
    }
    // Clears every line first, so only the listed lines end up selected. Indices must be below
    // Lines.size().
    void Select(std::initializer_list<int> lines) {
        panel.Selected.assign(panel.Lines.size(), false);
        for (int l : lines) panel.Selected[static_cast<std::size_t>(l)] = true;
    }
};

TEST_F(ImgPanelTest, OpeningListsTheEntriesAndUntiesDictionariesOfTheArchiveOpenBefore) {
    EXPECT_EQ(panel.Lines, ArchiveNames());
    EXPECT_EQ(panel.Lines[1], "CARS.TXD");
    EXPECT_EQ(panel.ImgDirFile, dir);
    EXPECT_TRUE(panel.ActionEnabled);
    EXPECT_TRUE(panel.PanelVisible);
    EXPECT_EQ(panel.Focused, 0);
    EXPECT_EQ(panel.SelectedCount(), 0);

    // Opening a dictionary from this archive ties it to the archive (SameImgLoaded 1).
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 2));
    EXPECT_EQ(state.SameImgLoaded, 1);
    // The search box's text is searched at once; the directory is found whatever its case and
    // made writable as the archive attribute alone would be.
    fs::rename(dir, folder / "GTA3.DIR");
    fs::permissions(folder / "GTA3.DIR", fs::perms::owner_read | fs::perms::group_read);
    panel.SearchText = "WALK";
    // The search text set beforehand is applied during the open. "WALK" finds "walk.ifp", so the
    // search ignores case.
    ASSERT_TRUE(OpenImgFile(state, ui, panel, folder / "gta3.img"));
    dir = folder / "GTA3.DIR";
    EXPECT_EQ(panel.ImgDirFile, dir);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_FALSE(panel.Archive.ReadOnly());
    // Reopening an archive unties the dictionary taken from the earlier one.
    EXPECT_EQ(state.SameImgLoaded, 0);
    EXPECT_EQ(panel.Focused, 4);
    EXPECT_EQ(panel.SelectedCount(), 1);

    // An archive that cannot be read keeps the one open.
    EXPECT_FALSE(OpenImgFile(state, ui, panel, folder / "nothing.img"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("nothing.dir"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(panel.Lines.size(), files.size());
    EXPECT_EQ(panel.ImgDirFile, dir);
}

TEST_F(ImgPanelTest, EachLineDrawsItsIconNameAndSizeInTheGivenColours) {
    // The stored value is doubled into kilobytes. 0xFFFFFFFF gives 8589934590, twice 4294967295,
    // so the product does not wrap at 32 bits.
    EXPECT_EQ(ImgSizeText(3), "6Kb");
    EXPECT_EQ(ImgSizeText(0), "0Kb");
    EXPECT_EQ(ImgSizeText(0xFFFFFFFF), "8589934590Kb");
    // Icons depend only on the last extension, in any case. "txd" with no dot and "e.txd.bak" fall
    // back to icon 4, like .dat.
    const std::pair<const char*, int> icons[] = {{"a.txd", 0}, {"A.DFF", 1}, {"b.Col", 2}, {"c.ifp", 3},
                                                 {"d.dat", 4}, {"txd", 4},   {"e.txd.bak", 4}};
    for (const auto& [name, icon] : icons) EXPECT_EQ(ImgIconForName(name), icon) << name;

    // With the line's right edge at 150, the size text starts 38 pixels to its left, at 112. The
    // name starts at 18, right of the icon.
    const LineRect rect{0, 36, 150, 54};
    const ImgLineDrawing plain = ListBox1DrawItem(panel, 1, rect, false);
    EXPECT_FALSE(plain.Highlight);
    EXPECT_EQ(plain.Icon.Index, 0);
    EXPECT_EQ(plain.Icon.Y, 36);
    EXPECT_EQ(plain.Name.Text, "CARS.TXD");
    EXPECT_EQ(plain.Name.X, 18);
    EXPECT_EQ(plain.Name.Colour, 0x000000u);
    EXPECT_EQ(plain.Size.X, 150 - 38);
    EXPECT_EQ(plain.Size.Colour, 0x008000u);
    // A selected line is highlighted and switches to white for the name and bright green for the
    // size.
    const ImgLineDrawing selected = ListBox1DrawItem(panel, 0, rect, true);
    EXPECT_TRUE(selected.Highlight);
    EXPECT_EQ(selected.Size.Text, "4Kb"); // 3000 bytes take 2 sectors
    EXPECT_EQ(selected.Name.Colour, 0xFFFFFFu);
    EXPECT_EQ(selected.Size.Colour, 0x00FF00u);
}

TEST_F(ImgPanelTest, ClickingADictionaryEntryOpensItAndOtherEntriesOnlyAsk) {
    // Clicking a model entry opens nothing.
    EXPECT_FALSE(ListBox1Click(state, ui, panel, 0)); // cars.dff
    EXPECT_EQ(state.ImageCount, 0);
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 1)); // CARS.TXD
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"wheel", "body"}));
    EXPECT_EQ(state.FromImg, 1);
    EXPECT_EQ(state.ImgIndex, 1);
    // A dictionary taken from an archive is worked on as "temp.txd" in the platform temp folder.
    EXPECT_EQ(state.CurrentFile, fs::path(platform::GetTempFolder() + "temp.txd"));
    EXPECT_TRUE(ui.questions.empty());

    // With changes: asked once; No opens the next entry, Cancel stays, a model only asks.
    filehaschanged(state);
    ui.answers = {MsgAnswer::No};
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 2));
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"seat"}));
    EXPECT_EQ(state.ImgIndex, 2);
    filehaschanged(state);
    ui.answers = {MsgAnswer::Cancel};
    EXPECT_FALSE(ListBox1Click(state, ui, panel, 1));
    ui.answers = {MsgAnswer::No};
    EXPECT_FALSE(ListBox1Click(state, ui, panel, 0));
    EXPECT_EQ(ui.questions.size(), 3u);
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"seat"}));
    // The question was not answered by saving, so the open dictionary stays marked changed.
    EXPECT_EQ(state.FileChanged, 1);
    // Focus follows the last clicked line even when the click opened nothing.
    EXPECT_EQ(panel.Focused, 0);
}

TEST_F(ImgPanelTest, SavingADictionaryFromAnEntryPutsItBackUntilAnotherArchiveIsOpened) {
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 1));
    state.Images[0]->Name = "rim";
    filehaschanged(state);
    Savetxd1Click(state, ui);
    EXPECT_EQ(state.FileChanged, 0);
    EXPECT_TRUE(ui.messages.empty());
    // The saved temp file, padded, now fills entry 1 of the archive on disk.
    EXPECT_EQ(ArchiveEntry(1), Padded(ReadBytes(state.CurrentFile)));
    // The other entries are untouched.
    EXPECT_EQ(ArchiveEntry(0), Padded(files[0].data));
    EXPECT_EQ(ArchiveEntry(2), Padded(files[2].data));
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 2));
    // Opening another entry and coming back reads entry 1 from disk again, proving the new name
    // was stored.
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 1));
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"rim", "body"}));

    // Another archive: the save is refused and writes nothing.
    const fs::path other = MakeImgArchive(folder, "other", {{"x.txd", DictionaryBytes({"x"})}});
    ASSERT_TRUE(OpenImgFile(state, ui, panel, other));
    // Opening another archive unties the dictionary, so this save must leave the first archive's
    // bytes exactly as they were.
    const auto before = ReadBytes(dir);
    state.Images[0]->Name = "tyre";
    filehaschanged(state);
    Savetxd1Click(state, ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "You cannot save changes after you open another img file!");
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_EQ(ReadBytes(dir), before);
}

TEST_F(ImgPanelTest, AnArchiveThatRefusesTheDictionaryLeavesItMarkedChanged) {
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 1));
    // Without the .img, putting the dictionary back fails. The changed flag stays set so the edit
    // is not lost.
    fs::remove(folder / "gta3.img");
    filehaschanged(state);
    Savetxd1Click(state, ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("could not be put back"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(state.FileChanged, 1);
}

TEST_F(ImgPanelTest, SearchFocusesTheFirstLineContainingTheTextAndAddsItToTheSelection) {
    Select({5});
    inp_findChange(panel, "car");
    EXPECT_EQ(panel.Focused, 0);
    inp_findChange(panel, "TXD");
    EXPECT_EQ(panel.Focused, 1);
    EXPECT_EQ(panel.Selected, (std::vector<bool>{true, true, false, false, false, true}));
    inp_findChange(panel, "");
    inp_findChange(panel, "nothing like it");
    EXPECT_EQ(panel.Focused, 1);
    EXPECT_EQ(panel.SelectedCount(), 3);
}

TEST_F(ImgPanelTest, DeleteRemovesSelectedLinesFromTheLastAndKeepsTheOpenEntryTied) {
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 2)); // bikes.txd
    // Lines 1 and 5 selected, 3 focused but not selected: 5 goes first, then 1.
    Select({1, 5});
    panel.Focused = 3;
    // Deleting from the last line first keeps the lower indices valid while lines are removed.
    Delete1Click(state, ui, panel);
    const std::vector<std::string> left = {"cars.dff", "bikes.txd", "hit.col", "walk.ifp"};
    EXPECT_EQ(panel.Lines, left);
    EXPECT_EQ(ArchiveNames(), left);
    EXPECT_EQ(panel.Focused, 2);
    EXPECT_EQ(panel.SelectedCount(), 0);
    // The data moves with its name: walk.ifp's bytes are now at entry 3.
    EXPECT_EQ(ArchiveEntry(3), Padded(files[4].data));
    // The open dictionary moved from entry 2 to entry 1 and is still saved there.
    EXPECT_EQ(state.ImgIndex, 1);
    state.Images[0]->Name = "saddle";
    filehaschanged(state);
    Savetxd1Click(state, ui);
    // The save goes to entry 1, where bikes.txd now lives, and leaves entry 0 unchanged.
    EXPECT_EQ(ArchiveEntry(1), Padded(ReadBytes(platform::GetTempFolder() + "temp.txd")));
    EXPECT_EQ(ArchiveEntry(0), Padded(files[0].data));

    // Removing the open entry itself unties the dictionary: a save asks for a name.
    Select({1});
    Delete1Click(state, ui, panel);
    EXPECT_EQ(state.FromImg, 0);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"cars.dff", "hit.col", "walk.ifp"}));
    const auto dirBefore = ReadBytes(dir);
    // With the dictionary untied, the save dialog's answer "kept" becomes "kept.txd", and the
    // archive directory stays untouched.
    ui.saveNames.push_back(folder / "kept");
    Savetxd1Click(state, ui);
    EXPECT_TRUE(fs::exists(folder / "kept.txd"));
    EXPECT_EQ(ReadBytes(dir), dirBefore);
}

TEST_F(ImgPanelTest, ExportWritesSelectedAndFocusedEntriesIntoTheChosenFolder) {
    const fs::path out = TestFolder("img_panel_export");
    Select({0, 3});
    panel.Focused = 4;
    // Only the folder of the chosen name is used; the file part plays no role.
    ui.saveNames.push_back(out / "just select folder where you want to extract");
    Export1Click(state, ui, panel);
    for (std::size_t i : {0u, 3u, 4u}) EXPECT_EQ(ReadBytes(out / files[i].name), Padded(files[i].data)) << i;
    // CARS.TXD was neither selected nor focused, so it is not exported.
    EXPECT_FALSE(fs::exists(out / "CARS.TXD"));

    // A name that would leave the folder is skipped.
    platform::ImgDirEntry e;
    panel.Archive.IMGGetThisFile(e, 5);
    e.SetName("../escape.dat");
    panel.Archive.IMGSetThisFile(5, e);
    Select({5});
    ui.saveNames.push_back(out / "x");
    Export1Click(state, ui, panel);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("../escape.dat"), std::string::npos);
    EXPECT_FALSE(fs::exists(out.parent_path() / "escape.dat"));
}

TEST_F(ImgPanelTest, AddAppendsEveryChosenFileAndReportsTheOnesItCannotRead) {
    WriteBytes(folder / "bus.dff", EntryBytes(100, 7));
    WriteBytes(folder / "bus.txd", EntryBytes(3000, 8));
    // The missing file in the middle is reported, but the files on either side of it are still
    // added.
    ui.openNameLists.push_back({folder / "bus.dff", folder / "missing.col", folder / "bus.txd"});
    Add1Click(state, ui, panel);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("missing.col"), std::string::npos);
    EXPECT_EQ(panel.Lines.size(), files.size() + 2);
    EXPECT_EQ(panel.Lines.back(), "bus.txd");
    // Focus moves to the last file added, bus.txd.
    EXPECT_EQ(panel.Focused, static_cast<int>(files.size()) + 1);
    EXPECT_EQ(ArchiveNames(), panel.Lines);
    EXPECT_EQ(ArchiveEntry(static_cast<int>(files.size())), Padded(EntryBytes(100, 7)));
    // The scripted list of names is now used up, so the dialog counts as cancelled and the archive
    // is unchanged.
    Add1Click(state, ui, panel); // cancelled
    EXPECT_EQ(ArchiveNames(), panel.Lines);
}

TEST_F(ImgPanelTest, ReplaceWorksOnTheFocusedLineAndKeepsItsName) {
    WriteBytes(folder / "new.ifp", EntryBytes(7000, 9));
    Select({2, 4});
    panel.Focused = 4;
    // Each Replace takes the next scripted name: the first call gets new.ifp, the second the
    // missing gone.ifp.
    ui.openNames = {folder / "new.ifp", folder / "gone.ifp"};
    Import1Click(state, ui, panel);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "This option cannot work with multiple files selected, it will replace the file that "
                              "has focus (dotted frame)");
    EXPECT_EQ(ArchiveEntry(4), Padded(EntryBytes(7000, 9)));
    // The entry keeps its own name; the chosen file's name is not used.
    EXPECT_EQ(ArchiveNames()[4], "walk.ifp");
    // The entry after the replaced one keeps its bytes although the new data is larger.
    EXPECT_EQ(ArchiveEntry(5), Padded(files[5].data));
    Select({4});
    Import1Click(state, ui, panel);
    EXPECT_EQ(ui.messages.back(), "lol no such file :P");
    // The failed second Replace leaves the entry as the first one wrote it.
    EXPECT_EQ(ArchiveEntry(4), Padded(EntryBytes(7000, 9)));
}

TEST_F(ImgPanelTest, RenameStoresANameThatFitsTheFieldAndRefusesALongerOne) {
    panel.Focused = 3;
    // The scripted answers are: a name that is too long, one of exactly 23 characters (19 before
    // ".col"), and a cancel.
    ui.inputs = {std::string("loadscreens_renamed_long_name.txd"), std::string("a_collision_file_23.col"),
                 std::nullopt};
    Rename1Click(ui, panel);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("loadscreens_renamed_long_name.txd"), std::string::npos) << ui.messages[0];
    // The refusal names the rejected text and the limit, and leaves both the line and the archive
    // entry as they were.
    EXPECT_NE(ui.messages[0].find("at most 23"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(panel.Lines[3], "hit.col");
    EXPECT_EQ(ArchiveNames()[3], "hit.col");
    Rename1Click(ui, panel);
    EXPECT_EQ(panel.Lines[3], "a_collision_file_23.col");
    EXPECT_EQ(ArchiveNames()[3], "a_collision_file_23.col");
    // A cancelled input changes nothing and shows no message.
    Rename1Click(ui, panel); // cancelled
    EXPECT_EQ(ArchiveNames()[3], "a_collision_file_23.col");
    EXPECT_EQ(ui.messages.size(), 1u);
}

// A SAN ANDREAS archive is one .img: its dictionaries open from it and are saved back into it,
// again and again, without the archive growing.
TEST(ImgPanel, ASanAndreasArchiveTakesBackTheDictionaryTakenOutOfIt) {
    const fs::path folder = TestFolder("img_panel_v2");
    const std::vector<ImgFileSpec> files = {{"cars.dff", EntryBytes(3000, 1)},
                                            {"CARS.TXD", DictionaryBytes({"wheel", "body"})},
                                            {"bikes.txd", DictionaryBytes({"seat"})}};
    // Here the returned path is the .img itself, which also becomes the panel's ImgDirFile.
    const fs::path img = platform::testing::MakeVer2Archive(folder, "gta3", files);
    EditorState state;
    ScriptedUiPort ui;
    ImgPanel panel;
    ConnectImgPanel(state, ui, panel);
    ASSERT_TRUE(OpenImgFile(state, ui, panel, img));
    EXPECT_EQ(panel.ImgDirFile, img);
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"cars.dff", "CARS.TXD", "bikes.txd"}));
    const auto entry = [&](int index) {
        platform::ImgArchive again;
        again.IMGLoadImg(img);
        again.IMGExportFile(index, folder / "entry.bin");
        return ReadBytes(folder / "entry.bin");
    };

    // Saving the same entry twice with new names must leave the file size unchanged each time.
    const auto length = fs::file_size(img);
    for (const char* name : {"rim", "hub"}) {
        ASSERT_TRUE(ListBox1Click(state, ui, panel, 1));
        state.Images[0]->Name = name;
        filehaschanged(state);
        Savetxd1Click(state, ui);
        // Each round saves cleanly, rewrites only entry 1, and leaves entries 0 and 2 as built.
        EXPECT_TRUE(ui.messages.empty()) << ui.messages[0];
        EXPECT_EQ(state.FileChanged, 0);
        EXPECT_EQ(entry(1), Padded(ReadBytes(state.CurrentFile)));
        EXPECT_EQ(entry(0), Padded(files[0].data));
        EXPECT_EQ(entry(2), Padded(files[2].data));
        EXPECT_EQ(fs::file_size(img), length);
    }
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 2));
    ASSERT_TRUE(ListBox1Click(state, ui, panel, 1));
    // Reopening shows the second save's name, "hub", so the last write is the one kept.
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"hub", "body"}));

    // A file that is neither kind of archive is named as such, and the open one stays.
    WriteBytes(folder / "plain.img", EntryBytes(4096, 5));
    EXPECT_FALSE(OpenImgFile(state, ui, panel, folder / "plain.img"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("archive format is not recognised"), std::string::npos) << ui.messages[0];
    EXPECT_EQ(panel.ImgDirFile, img);
    EXPECT_EQ(panel.Lines.size(), 3u);
}

// An empty panel with no archive: every command must return without touching anything.
TEST(ImgPanel, WithoutLinesTheCommandsChangeNothing) {
    EditorState state;
    ScriptedUiPort ui;
    ImgPanel panel;
    ui.saveNames.push_back(TestFolder("img_empty") / "x");
    Export1Click(state, ui, panel);
    Delete1Click(state, ui, panel);
    Rename1Click(ui, panel);
    Import1Click(state, ui, panel);
    // Export, Delete and Rename are silent. Only Replace shows its multi-selection warning, so one
    // message.
    EXPECT_EQ(ui.messages.size(), 1u); // the selection message of Replace
    // Add hands the files over all the same; without an archive that is refused.
    ui.openNameLists.push_back({TXDV_FIXTURES_DIR});
    Add1Click(state, ui, panel);
    EXPECT_EQ(ui.messages.size(), 2u);
    EXPECT_TRUE(panel.Lines.empty());
}

// Starts visible and unchecked. A toggle hides it, with the entry still unchecked. The button
// shows it again, and two more toggles leave it visible with the entry checked.
TEST(ImgPanel, PanelButtonAndMenuEntry) {
    ImgPanel panel;
    EXPECT_TRUE(panel.PanelVisible);
    EXPECT_FALSE(panel.MenuChecked);
    ToggleIMGEditor1Click(panel);
    EXPECT_FALSE(panel.PanelVisible);
    EXPECT_FALSE(panel.MenuChecked);
    btn_imgpanlClick(panel, true);
    EXPECT_TRUE(panel.PanelVisible);
    ToggleIMGEditor1Click(panel);
    ToggleIMGEditor1Click(panel);
    EXPECT_TRUE(panel.PanelVisible);
    EXPECT_TRUE(panel.MenuChecked);
}

} // namespace
} // namespace txdv::editor
