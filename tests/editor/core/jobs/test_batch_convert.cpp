// Batch convert: the .txd files of a folder, the four jobs, "Abortar", and outputs that stay in
// the output folder under the input names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "editor/core/jobs/batch_convert.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::ReadBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::TextureNames;
using testing::WriteBytes;

// Builds the bytes of a .txd holding the given textures by placing them in a fresh EditorState,
// stamping it with the given RenderWare version and running BuildTxd. The textures are moved in,
// so the caller's vector is left without them.
std::vector<std::uint8_t> Dictionary(std::uint32_t version, std::vector<std::unique_ptr<Ttxdimagepack>> textures) {
    EditorState s;
    testing::SetTextures(s, std::move(textures));
    s.RwVersion = version;
    return BuildTxd(s).Data();
}

// Collects the bare names of the entries directly inside the folder, without recursing. A set
// makes the comparisons independent of the order in which the directory lists its entries.
std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A port whose window events include the user pressing "Abortar" once a file exists.
struct AbortingUiPort : ScriptedUiPort {
    // Must point at the job under test before ProcessEvents can press "Abortar". The fixture sets
    // it in SetUp.
    BatchConvert* convert = nullptr;
    // While this path is empty the port never presses "Abortar".
    fs::path abortWhen;
    // Runs the scripted events first, then checks for the watched file. From the moment that file
    // exists, every later event pump presses "Abortar" again, so the job sees the flag at
    // whichever point it next checks it.
    void ProcessEvents() override {
        ScriptedUiPort::ProcessEvents();
        if (!abortWhen.empty() && fs::exists(abortWhen)) AlignSpeedButton3Click(*convert);
    }
};

// Each test gets an input folder with two dictionaries of different versions, one of them with an
// upper-case extension, and a .txt file that no job may take.
struct BatchConvertTest : ::testing::Test {
    fs::path in = TestFolder("batch_in");
    fs::path out = TestFolder("batch_out");
    BatchConvert convert;
    AbortingUiPort ui;
    // Records every ShowMainWindow call in order: false for each hide, true for each show.
    std::vector<bool> shown;

    void SetUp() override {
        std::vector<std::unique_ptr<Ttxdimagepack>> a;
        a.push_back(MakeUncompressed("brick", 8, 8, PixelFormat::Bit32, 1, 1));
        a.push_back(MakeUncompressed("road", 4, 4, PixelFormat::Bit16, 0, 2));
        WriteBytes(in / "city.txd", Dictionary(RwVersionGTA3, std::move(a)));
        std::vector<std::unique_ptr<Ttxdimagepack>> b;
        b.push_back(MakeDxt("glass", 8, 8, 3, 1, 1, 3));
        WriteBytes(in / "CARS.TXD", Dictionary(RwVersionSA, std::move(b)));
        // Not a dictionary, so it must stay out of the file list.
        WriteBytes(in / "notes.txt", {1, 2, 3});
        convert.InputFolder = in;
        convert.OutputFolder = out;
        convert.ShowMainWindow = [this](bool show) { shown.push_back(show); };
        ui.convert = &convert;
        // Scans InputFolder into files_in. It has to run after InputFolder is set, and again
        // whenever the folder or its contents change.
        dir_inChange(convert, &ui);
    }
};

TEST_F(BatchConvertTest, ListsTheDictionariesOfTheInputFolder) {
    // The extension is matched in any case, so CARS.TXD is listed and notes.txt is not. A set is
    // used because files_in keeps the directory's order.
    EXPECT_EQ(std::set<std::string>(convert.files_in.begin(), convert.files_in.end()),
              (std::set<std::string>{"city.txd", "CARS.TXD"}));
    // getfilename joins the input folder with the listed name at that index.
    EXPECT_EQ(getfilename(convert, 0), in / convert.files_in[0]);
    convert.InputFolder = out;
    dir_inChange(convert);
    EXPECT_TRUE(convert.files_in.empty());
    // Without files every job only hides and shows the main window.
    btn_tgaClick(convert, ui);
    AlignSpeedButton5Click(convert, ui);
    // Two jobs run over no files, and each still hides and then shows the window, giving four
    // entries.
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(FilesIn(out).empty());
}

TEST_F(BatchConvertTest, ExtractJobsWriteEveryTextureAndMask) {
    btn_tgaClick(convert, ui);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"brick.tga", "road.tga", "glass.tga"}));
    // Byte 16 of a TGA header is the pixel depth; brick was made as a 32-bit texture.
    EXPECT_EQ(ReadBytes(out / "brick.tga")[16], 32); // bits per pixel
    btn_bmpClick(convert, ui);
    // The BMP job adds one picture per texture, plus a mask named "<name>a.bmp" for textures that
    // have alpha. brick and glass have alpha and get masks; road has none.
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"brick.tga", "road.tga", "glass.tga", "brick.bmp", "bricka.bmp",
                                                   "road.bmp", "glass.bmp", "glassa.bmp"}));
    EXPECT_EQ(ReadBytes(out / "bricka.bmp")[0], 'B');
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false, true}));
}

TEST_F(BatchConvertTest, CompressAndDecompressWriteUnderTheInputNamesWithTheirVersions) {
    const auto inputs = std::make_pair(ReadBytes(in / "city.txd"), ReadBytes(in / "CARS.TXD"));
    // Compressing writes each dictionary under its input name into the output folder and keeps
    // each file's own version.
    btn_compressClick(convert, ui, 1);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"city.txd", "CARS.TXD"}));
    EditorState city, cars;
    ASSERT_TRUE(OpenTxd(city, ui, out / "city.txd"));
    ASSERT_TRUE(OpenTxd(cars, ui, out / "CARS.TXD"));
    EXPECT_EQ(city.RwVersion, RwVersionGTA3);
    EXPECT_EQ(cars.RwVersion, RwVersionSA);
    EXPECT_EQ(TextureNames(city), (std::vector<std::string>{"brick", "road"}));
    EXPECT_EQ(city.Images[0]->DxtKind, Dxt3); // with alpha
    // The DXT kind is chosen by alpha: brick has alpha and becomes Dxt3, road has none and becomes
    // Dxt1.
    EXPECT_EQ(city.Images[1]->DxtKind, Dxt1);

    // Decompressing reads the input folder again and overwrites the compressed outputs of the same
    // names.
    AlignSpeedButton5Click(convert, ui);
    EditorState plain;
    ASSERT_TRUE(OpenTxd(plain, ui, out / "CARS.TXD"));
    EXPECT_EQ(plain.Images[0]->DxtKind, DxtNone);
    EXPECT_EQ(plain.RwVersion, RwVersionSA);
    // Neither job ever writes into the input folder.
    EXPECT_EQ(ReadBytes(in / "city.txd"), inputs.first);
    EXPECT_EQ(ReadBytes(in / "CARS.TXD"), inputs.second);
    EXPECT_TRUE(ui.questions.empty());
}

TEST_F(BatchConvertTest, AbortStopsAfterTheCurrentTextureOrFile) {
    // Pressed while the first texture of the first file is written: that file stays, no other.
    const std::string first = convert.files_in[0] == "city.txd" ? "brick" : "glass";
    ui.abortWhen = out / (first + ".tga");
    btn_tgaClick(convert, ui);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{first + ".tga"}));
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));

    // The next job starts with the flag cleared; pressed during the first file's save.
    ui.abortWhen = out / convert.files_in[0];
    btn_compressClick(convert, ui, 1);
    // The .tga left by the aborted job stays, and only the first dictionary is written.
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{first + ".tga", convert.files_in[0]}));
}

TEST_F(BatchConvertTest, TexturesThatCannotBeWrittenAreSkippedAndNamed) {
    std::vector<std::unique_ptr<Ttxdimagepack>> odd;
    // "../escape" would resolve outside the output folder. It is skipped and named in a single
    // message, while the other textures of the file are still written.
    odd.push_back(MakeUncompressed("../escape", 2, 2, PixelFormat::Bit32, 0));
    odd.push_back(MakeUncompressed("fine", 2, 2, PixelFormat::Bit32, 0));
    WriteBytes(in / "odd.txd", Dictionary(RwVersionGTAVC, std::move(odd)));
    dir_inChange(convert, &ui);
    btn_tgaClick(convert, ui);
    EXPECT_TRUE(fs::exists(out / "fine.tga"));
    // This is where "../escape.tga" would land if the name were joined unchecked.
    EXPECT_FALSE(fs::exists(out.parent_path() / "escape.tga"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("../escape"), std::string::npos) << ui.messages[0];

    // A missing output folder stops the job before any file.
    convert.OutputFolder = out / "missing";
    ui.messages.clear();
    btn_compressClick(convert, ui, 1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("missing"), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "missing"));
}

} // namespace
} // namespace txdv::editor
