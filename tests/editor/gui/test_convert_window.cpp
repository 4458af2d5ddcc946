// Twnd_convert as a user meets it: folders picked in the folder lists, the input's dictionaries
// listed, a job run from its button with the main window hidden meanwhile, and "Abortar".
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QStorageInfo>
#include <QTreeView>

#include "editor/controls/marlobtn.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/txd_test_support.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_convert.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::WriteBytes;

// Window events during a job: the test's own action, then whatever the windows have pending.
struct JobUiPort : ScriptedUiPort {
    // Called from inside the job through ProcessEvents. The test's action runs after the base
    // port's handling and before Qt delivers pending events, so clicks made during a job reach the
    // window while it runs.
    std::function<void()> during;
    void ProcessEvents() override {
        ScriptedUiPort::ProcessEvents();
        if (during) during();
        QCoreApplication::processEvents();
    }
};

// Returns bare file names in a sorted set, so the comparisons do not depend on the order of the
// directory.
std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The main window is a plain widget whose visibility follows the window's show callback, and shown
// records every value passed to it.
struct ConvertWindow : ::testing::Test {
    fs::path in = TestFolder("convert_window_in");
    fs::path out = TestFolder("convert_window_out");
    QWidget main;
    JobUiPort ui;
    std::vector<bool> shown;
    Twnd_convert window{ui, [this](bool show) {
                            shown.push_back(show);
                            main.setVisible(show);
                        }};

    // city.txd holds three textures at the GTA VC version and FARM.TXD holds one, "hay". notes.txt
    // and the folder sub.txd.d must be left out of the list, while the upper-case extension is
    // listed.
    void SetUp() override {
        EditorState s;
        std::vector<std::unique_ptr<Ttxdimagepack>> textures;
        textures.push_back(MakeUncompressed("brick", 8, 8, PixelFormat::Bit32, 1, 1));
        textures.push_back(MakeUncompressed("road", 8, 8, PixelFormat::Bit32, 0, 2));
        textures.push_back(MakeUncompressed("grass", 8, 8, PixelFormat::Bit32, 0, 3));
        testing::SetTextures(s, std::move(textures));
        s.RwVersion = RwVersionGTAVC;
        WriteBytes(in / "city.txd", BuildTxd(s).Data());
        WriteBytes(in / "FARM.TXD", testing::DictionaryBytes({"hay"}));
        WriteBytes(in / "notes.txt", {'h', 'i'});
        fs::create_directory(in / "sub.txd.d");
        main.show();
        window.show();
        // The folders are set only after the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::WindowWaitMs));
        window.SetInputFolder(in);
        window.SetOutputFolder(out);
    }
    // Sorted, so the check does not depend on the order in which the folder was read.
    QStringList Listed() const {
        QStringList names;
        for (int i = 0; i < window.files_in->count(); ++i) names << window.files_in->item(i)->text();
        names.sort();
        return names;
    }
};

TEST_F(ConvertWindow, IsTheDesignedWindow) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Convertidor de Lote"));
    EXPECT_EQ(window.btn_tga->Caption(), QStringLiteral("Extraer Todo TGA's"));
    EXPECT_EQ(window.btn_bmp->Caption(), QStringLiteral("Extraer Todo BMP's"));
    EXPECT_EQ(window.btn_compress->Caption(), QStringLiteral("Comprimir DXT"));
    EXPECT_EQ(window.AlignSpeedButton5->Caption(), QStringLiteral("Descomprimir"));
    EXPECT_EQ(window.AlignSpeedButton3->Caption(), QStringLiteral("Abortar"));
    // Differing minimum and maximum sizes mean the window can be resized.
    EXPECT_NE(window.minimumSize(), window.maximumSize());  // sizeable
    EXPECT_GT(window.drive_in->count(), 0);
}

TEST_F(ConvertWindow, PickedFoldersListTheInputsDictionaries) {
    EXPECT_EQ(window.Convert.InputFolder, in);
    EXPECT_EQ(window.Convert.OutputFolder, out);
    EXPECT_EQ(Listed(), (QStringList{QStringLiteral("FARM.TXD"), QStringLiteral("city.txd")}));
    EXPECT_EQ(window.drive_in->currentText(), QStorageInfo(ToQString(in)).rootPath());
    // A folder without dictionaries leaves the list empty, and a job only hides and shows the main window.
    window.SetInputFolder(out);
    EXPECT_TRUE(Listed().isEmpty());
    QTest::mouseClick(window.btn_tga, Qt::LeftButton);
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    EXPECT_TRUE(FilesIn(out).empty());
}

TEST_F(ConvertWindow, ExtractJobHidesTheMainWindowAndWritesEveryTexture) {
    bool mainHidden = false, buttonsOff = false;
    // The |= keeps each flag true once it has been seen at any event during the job. Abortar must
    // be enabled while the job buttons are not.
    ui.during = [&] {
        mainHidden |= !main.isVisible();
        buttonsOff |= !window.btn_tga->Enabled() && !window.btn_compress->Enabled() && window.AlignSpeedButton3->Enabled();
        // A second click while the job runs starts nothing.
        QTest::mouseClick(window.btn_bmp, Qt::LeftButton);
    };
    QTest::mouseClick(window.btn_tga, Qt::LeftButton);
    EXPECT_TRUE(mainHidden);
    EXPECT_TRUE(buttonsOff);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(window.btn_tga->Enabled());
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    // Three textures from city.txd and one from FARM.TXD give four files. No .bmp file appears, so
    // the second click started nothing.
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"brick.tga", "road.tga", "grass.tga", "hay.tga"}));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ConvertWindow, AbortarStopsAfterTheCurrentTexture) {
    // The files are listed in the file system's order; the job starts with the first of them.
    window.files_in->clear();
    // The widget list is cleared and a fixed order is set, so city.txd runs first. Abortar is
    // clicked once brick.tga exists, and road, grass and all of FARM.TXD are never written.
    window.Convert.files_in = {"city.txd", "FARM.TXD"};
    ui.during = [&] {
        if (fs::exists(out / "brick.tga")) QTest::mouseClick(window.AlignSpeedButton3, Qt::LeftButton);
    };
    QTest::mouseClick(window.btn_tga, Qt::LeftButton);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"brick.tga"}));
    EXPECT_TRUE(main.isVisible());
}

TEST_F(ConvertWindow, ClosingDuringAJobStopsItAndThenCloses) {
    window.Convert.files_in = {"city.txd", "FARM.TXD"};
    ui.during = [&] {
        // The window is closed at the first event, and the job must still report running at every
        // later event.
        if (window.isVisible()) window.close();
        EXPECT_TRUE(window.Running());
    };
    QTest::mouseClick(window.AlignSpeedButton5, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // Only city.txd is written, so the close stops the job before FARM.TXD, and the main window is
    // shown again.
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"city.txd"}));
    EXPECT_TRUE(main.isVisible());
}

TEST_F(ConvertWindow, CompressJobWritesEachDictionaryUnderItsNameForItsVersion) {
    QTest::mouseClick(window.btn_compress, Qt::LeftButton);
    // Each dictionary is written under its own name, upper case kept.
    ASSERT_EQ(FilesIn(out), (std::set<std::string>{"city.txd", "FARM.TXD"}));
    EditorState city;
    ScriptedUiPort quiet;
    ASSERT_TRUE(OpenTxd(city, quiet, out / "city.txd", false));
    // The rewritten city.txd keeps the GTA VC version and all three textures, each now with a
    // nonzero DxtKind.
    EXPECT_EQ(city.RwVersion, RwVersionGTAVC);
    ASSERT_EQ(city.ImageCount, 3);
    for (int i = 0; i < city.ImageCount; ++i) EXPECT_NE(city.Images[i]->DxtKind, 0);
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace txdv::editor
