// Dropped files, the import of images by texture name, the "/build" job and the command line of
// the main window's first showing.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/core/dff_test_support.h"
#include "editor/core/jobs/command_line_jobs.h"
#include "editor/core/jobs/dropped_files.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/img_test_support.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::ModelWith;
using testing::PixelBytes;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::TextureNames;
using testing::WriteBytes;

// An image file of w x h pixels; with alpha, some pixels are see-through.
void MakeImage(const fs::path& file, int w, int h, bool alpha, std::uint32_t seed) {
    // Writes the alpha channel of every 4-byte pixel, starting at index 3. With alpha, offsets
    // where i % 8 == 3 get 7 and all others 255. For example, i = 3 (pixel 0) gives 7, i = 7
    // (pixel 1) gives 255 and i = 11 (pixel 2) gives 7, so every other pixel is see-through.
    auto t = MakeUncompressed("x", w, h, PixelFormat::Bit32, 0, seed);
    for (std::size_t i = 3; i < t->Picture.DataSize(); i += 4) t->Picture.Data()[i] = alpha && i % 8 == 3 ? 7 : 255;
    // A failing ASSERT in a void helper returns only from this helper; the calling test goes on.
    ASSERT_TRUE(ExportImageFile(*t, file));
}

// Starts each test with a DXT texture "WALL" and an uncompressed 16-bit "road", in a dictionary
// whose current file is city.txd in the test folder.
struct Dropped : ::testing::Test {
    fs::path folder = TestFolder("dropped");
    EditorState state;
    ScriptedUiPort ui;
    ImgPanel panel;

    void SetUp() override {
        std::vector<std::unique_ptr<Ttxdimagepack>> textures;
        textures.push_back(MakeDxt("WALL", 8, 8, 3, 2, 1, 1));
        textures.push_back(MakeUncompressed("road", 4, 4, PixelFormat::Bit16, 0, 2));
        testing::SetTextures(state, std::move(textures));
        state.CurrentFile = folder / "city.txd";
    }
};

TEST_F(Dropped, FindTextureByNameComparesTheBareFileNameInLowerCase) {
    const std::pair<const char*, int> cases[] = {{"wall.png", 0},        {"/some/where/Wall.TGA", 0},
                                                 {"ROAD", 1},            {"road.old.png", -1},
                                                 {"walls.png", -1},      {"", -1}};
    for (const auto& [file, index] : cases) EXPECT_EQ(FindTextureByName(state, file), index) << file;
}

TEST_F(Dropped, ImagesReplaceTheTextureOfTheirNameOrAreAppended) {
    MakeImage(folder / "wall.png", 8, 8, false, 11);
    MakeImage(folder / "Brick.tga", 4, 2, true, 12);
    MakeImage(folder / "glass.png", 2, 2, false, 13);
    MakeImage(folder / "sign.bmp", 2, 4, false, 14);
    // A copy of WALL's second level is kept to show that the replacement rebuilds the levels.
    const auto levelsBefore = state.Images[0]->Levels[1];
    // gone.png does not exist and is passed over without a message.
    QVR_dragdrop1filesdropped(state, ui, panel,
                              {folder / "wall.png", folder / "gone.png", folder / "Brick.tga", folder / "glass.png",
                               folder / "sign.bmp"});
    EXPECT_TRUE(ui.messages.empty());
    // A file whose name matches a texture replaces it in place. The others are appended in drop
    // order, each named after its file stem with the file's case.
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"WALL", "road", "Brick", "glass", "sign"}));
    // WALL keeps its name and kind; its picture and levels come from the file.
    const Ttxdimagepack& wall = *state.Images[0];
    EXPECT_EQ(wall.DxtKind, Dxt3);
    EXPECT_EQ(wall.MipmapCount, 2);
    EXPECT_NE(wall.Levels[1], levelsBefore);
    EditorState fromFile;
    ImportImagesByName(fromFile, ui, {{folder / "wall.png", "w"}});
    // Importing the same file into an empty state gives the expected pixels for the replaced
    // texture.
    EXPECT_EQ(PixelBytes(wall.Picture), PixelBytes(fromFile.Images[0]->Picture));
    // The appended ones are uncompressed; alpha where the file has it.
    const Ttxdimagepack& brick = *state.Images[2];
    EXPECT_EQ(brick.DxtKind, DxtNone);
    EXPECT_EQ(brick.HasAlpha, 1);
    // The mask name is the texture name followed by "a".
    EXPECT_EQ(brick.AlphaName, "Bricka");
    EXPECT_EQ(brick.Picture.Width(), 4);
    EXPECT_EQ(state.Images[3]->HasAlpha, 0);
    EXPECT_EQ(state.Images[3]->AlphaName, "");
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_TRUE(state.EditingEnabled);
}

TEST_F(Dropped, MissingUnreadableAndTooManyFilesChangeNothingButTheMark) {
    // Files that do not exist add nothing and raise no message, yet the dictionary is still marked
    // as changed.
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "gone.png", folder / "lost.tga"});
    EXPECT_EQ(state.ImageCount, 2);
    EXPECT_EQ(state.FileChanged, 1);
    EXPECT_TRUE(ui.messages.empty());

    WriteBytes(folder / "junk.png", {1, 2, 3, 4});
    WriteBytes(folder / "road.png", {1, 2, 3, 4});
    const auto roadBefore = PixelBytes(state.Images[1]->Picture);
    // Files that exist but cannot be read give one message each, and road keeps its pixels.
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "junk.png", folder / "road.png"});
    EXPECT_EQ(state.ImageCount, 2);
    EXPECT_EQ(PixelBytes(state.Images[1]->Picture), roadBefore);
    EXPECT_EQ(ui.messages.size(), 2u);

    MakeImage(folder / "extra.png", 2, 2, false, 3);
    MakeImage(folder / "road2.png", 2, 2, false, 4);
    // Fills the dictionary up to MaxImages with empty textures, so no dropped image can be
    // appended.
    for (int i = state.ImageCount; i < MaxImages; ++i) state.Images[i] = std::make_unique<Ttxdimagepack>();
    state.ImageCount = MaxImages;
    ui.messages.clear();
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "extra.png", folder / "road2.png"});
    EXPECT_EQ(state.ImageCount, MaxImages);
    ASSERT_EQ(ui.messages.size(), 1u);
    // Both files are refused with a single message that contains the limit, not one message per
    // file.
    EXPECT_NE(ui.messages[0].find("2048"), std::string::npos);
}

TEST_F(Dropped, TheFirstFileDecidesModelsDictionariesAndArchives) {
    // A model first: that model is flipped, nothing else happens.
    const auto model = testing::MakeDff(ModelWith(testing::DffSA, {{"wall", ""}}));
    WriteBytes(folder / "house.dff", model.bytes);
    MakeImage(folder / "road.png", 2, 2, false, 1);
    // A model as first file is flipped, and the rest of the list is ignored: road.png is not
    // imported, so road keeps its width of 4.
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "house.dff", folder / "road.png"});
    EXPECT_NE(ReadBytes(folder / "house.dff"), model.bytes);
    EXPECT_EQ(state.Images[1]->Picture.Width(), 4);
    EXPECT_EQ(state.FileChanged, 1);

    // A dictionary: opened (after the save question), and counted as changed.
    WriteBytes(folder / "SKY.TXD", testing::DictionaryBytes({"sky"}));
    // The dictionary holds changes, so opening another one asks whether to save; the scripted No
    // drops the changes.
    ui.answers = {MsgAnswer::No};
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "SKY.TXD"});
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"sky"}));
    EXPECT_EQ(state.FileChanged, 1);

    // An archive, by its .img or its .dir.
    platform::testing::MakeImgArchive(folder, "gta3", {{"a.txd", {}}, {"b.dff", {}}});
    // The listing of the archive's entries goes into the panel. The .dir file is taken even with
    // its extension in upper case.
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "gta3.DIR"});
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"a.txd", "b.dff"}));
    EXPECT_EQ(state.SameImgLoaded, 0);
    // A SAN ANDREAS archive: one .img.
    platform::testing::MakeVer2Archive(folder, "sa", {{"c.txd", {}}});
    // The version-2 archive, a single .img file, is found under a name given in other case, and
    // the panel records its format.
    QVR_dragdrop1filesdropped(state, ui, panel, {folder / "SA.IMG"});
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"c.txd"}));
    EXPECT_EQ(panel.Archive.Format(), platform::ImgFormat::Version2);
}

// Writes house.dff as a VC model with the given materials; Built opens the house.txd that the job
// writes beside the model.
struct BuildJob : ::testing::Test {
    fs::path folder = TestFolder("build_job");
    ScriptedUiPort ui;

    void Model(const std::vector<testing::DffMaterialPlan>& materials) {
        WriteBytes(folder / "house.dff", testing::MakeDff(ModelWith(testing::DffVC, materials)).bytes);
    }
    EditorState Built() {
        EditorState s;
        EXPECT_TRUE(OpenTxd(s, ui, folder / "house.txd"));
        return s;
    }
};

TEST_F(BuildJob, TakesTheModelsFolderFirstThenTheFolderBesideIt) {
    // "wall" is used twice and "Glass" is in mixed case. The dictionary gets each name once, in
    // lower case and in order of first use.
    Model({{"wall", "walla"}, {"Glass", ""}, {"sign", ""}, {"wall", ""}});
    fs::create_directories(folder / "house");
    MakeImage(folder / "house" / "wall.tga", 4, 4, false, 1);
    MakeImage(folder / "wall.tga", 8, 8, false, 2);  // not taken: the model's folder has one
    MakeImage(folder / "GLASS.TGA", 2, 2, true, 3);  // found whatever its case
    EditorState state;
    // "/BUILD" shows that the switch is matched in any case. The job returns 0 even though
    // sign.tga is missing.
    ASSERT_EQ(RunCommandLineJob(state, ui, {"/BUILD", (folder / "house.dff").string()}), 0);
    const EditorState built = Built();
    EXPECT_EQ(TextureNames(built), (std::vector<std::string>{"wall", "glass"}));
    // The dictionary is stamped SA even though the model is VC.
    EXPECT_EQ(built.RwVersion, RwVersionSA);
    EXPECT_EQ(built.Images[0]->Picture.Width(), 4);
    // GLASS.TGA has see-through pixels, so its texture gets alpha and the mask name "glassa".
    EXPECT_EQ(built.Images[1]->HasAlpha, 1);
    EXPECT_EQ(built.Images[1]->AlphaName, "glassa");
    ASSERT_EQ(ui.messages.size(), 1u); // sign.tga is nowhere
    EXPECT_NE(ui.messages[0].find("sign.tga"), std::string::npos);
}

TEST_F(BuildJob, OnlyOneTgaPresentBuildsADictionaryOfThatTexture) {
    Model({{"wall", ""}, {"glass", ""}});
    fs::create_directories(folder / "house");
    MakeImage(folder / "house" / "wall.tga", 4, 4, false, 1);
    EditorState state;
    // Any file of the model's name will do: the model is the .dff beside it.
    WriteBytes(folder / "house.txt", {});
    // The job looks for the .dff that has the same stem as the path it is given, here house.txt.
    // glass.tga is missing, yet one found image is enough to build the dictionary.
    ASSERT_EQ(RunBuildJob(state, ui, folder / "house.txt"), 0);
    EXPECT_EQ(TextureNames(Built()), (std::vector<std::string>{"wall"}));
}

TEST_F(BuildJob, FailuresWriteNothing) {
    EditorState state;
    // There is no model yet, so the job fails.
    EXPECT_EQ(RunBuildJob(state, ui, folder / "house.dff"), 1); // no such file
    Model({{"wall", ""}, {"../../escape", ""}});
    MakeImage(folder.parent_path() / "escape.tga", 2, 2, false, 1);
    // escape.tga exists two folders up, but a name containing ".." is never joined into a path.
    // With wall.tga also missing no image is found, and nothing is written.
    EXPECT_EQ(RunBuildJob(state, ui, folder / "house.dff"), 1); // no TGA found; the unsafe name is not looked up
    EXPECT_FALSE(fs::exists(folder / "house.txd"));
    // A lone 12-byte chunk header whose size field claims more bytes than follow it.
    WriteBytes(folder / "house.dff", {0x10, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0x03, 0x10});
    EXPECT_EQ(RunBuildJob(state, ui, folder / "house.dff"), 1); // the model lies about its size
    EXPECT_FALSE(fs::exists(folder / "house.txd"));
    // The total of messages over the three failed runs.
    EXPECT_EQ(ui.messages.size(), 5u);
}

TEST(FormShowCommandLine, JobsEndTheProgramAndAFileIsOpened) {
    const fs::path folder = TestFolder("form_show");
    EditorState state;
    ScriptedUiPort ui, jobUi;
    // Job arguments run the job with jobUi, and its exit code is returned so the program can end.
    EXPECT_EQ(FormShowCommandLine(state, ui, jobUi, {"/build", (folder / "none.dff").string()}), 1);
    EXPECT_EQ(jobUi.messages.size(), 1u);
    // No arguments return nullopt, which lets the window carry on.
    EXPECT_EQ(FormShowCommandLine(state, ui, jobUi, {}), std::nullopt);
    EXPECT_TRUE(ui.messages.empty());
    // A missing file opens nothing and says so.
    EXPECT_EQ(FormShowCommandLine(state, ui, jobUi, {(folder / "none.txd").string()}), std::nullopt);
    EXPECT_EQ(ui.messages.size(), 1u);
    WriteBytes(folder / "sky.txd", testing::DictionaryBytes({"sky"}));
    // An existing dictionary is opened into the state and becomes the current file, with no new
    // message.
    EXPECT_EQ(FormShowCommandLine(state, ui, jobUi, {(folder / "sky.txd").string()}), std::nullopt);
    EXPECT_EQ(state.ImageCount, 1);
    EXPECT_EQ(state.CurrentFile, folder / "sky.txd");
    EXPECT_EQ(ui.messages.size(), 1u);
}

} // namespace
} // namespace txdv::editor
