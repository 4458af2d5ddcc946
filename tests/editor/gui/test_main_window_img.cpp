// The main window with the IMG panel, the DFF commands, dropped files and batch convert, driven as
// a user drives them: a dictionary opened from an archive and saved back into it, files dropped
// on the window, the model commands of the file menu and the hidden batch convert.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "editor/controls/marlobtn.h"
#include "editor/core/dff_test_support.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/txd_test_support.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/program_windows.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/size_grip.h"
#include "editor/gui/wnd_convert.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/gui/wnd_vostrane.h"
#include "editor/qt_test_support.h"
#include "platform/img_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using platform::testing::EntryBytes;
using testing::DictionaryBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::TextureNames;
using testing::WriteBytes;

// Scripted answers, with the windows' events really handled when a job lets them through.
struct PumpingUiPort : ScriptedUiPort {
    // As in the main window tests, the scripted step runs first and then Qt's queue is drained, so
    // timers, repaints and dialog events run while a job waits.
    void ProcessEvents() override {
        ScriptedUiPort::ProcessEvents();
        QCoreApplication::processEvents();
    }
};

struct MainWindowImg : ::testing::Test {
    // The members are built in this order: the folder, all windows, the reference into them, then
    // the port.
    fs::path folder = TestFolder("main_window_img");
    std::unique_ptr<ProgramWindows> windows = CreateProgramWindows();
    Twnd_Vostrane& window = *windows->Main;
    PumpingUiPort ui;

    void SetUp() override {
        window.SetUi(ui);
        // The DFF check window gets the scripted port too, because it asks for its own files.
        windows->DffCheck->SetUi(ui);
        // Entry order matters: 0 is cars.dff, 1 is CARS.TXD (wheel, body), 2 is bikes.txd (seat).
        platform::testing::MakeImgArchive(folder, "gta3",
                                          {{"cars.dff", EntryBytes(3000, 1)},
                                           {"CARS.TXD", DictionaryBytes({"wheel", "body"})},
                                           {"bikes.txd", DictionaryBytes({"seat"})}});
        // The window must be shown and active, because the tests check keyboard focus.
        ASSERT_TRUE(testing::ShowActive(window));
    }
    // The flag is cleared so the windows are torn down with no changes pending.
    void TearDown() override { window.State.FileChanged = 0; }
    void ClickEntry(int line) {
        QListView* list = window.imgpanel->ListBox1;
        // The click lands at the centre of the line's rectangle, in viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(line, 0)).center());
    }
    // Drops the files on the window as the desktop does.
    void Drop(const std::vector<fs::path>& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const fs::path& f : files) urls << QUrl::fromLocalFile(ToQString(f));
        mime.setUrls(urls);
        // The enter event comes first, as on a desktop, so the window can accept the drag before
        // the drop. Both events are sent at once and the mime data outlives them.
        QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
    }
    std::uint32_t EntryVersion(int index) {
        platform::ImgArchive archive;
        // The archive is read again from its .dir file on each call, so the value reflects what is
        // on disk.
        archive.IMGLoadImg(folder / "gta3.dir");
        archive.IMGExportFile(index, folder / "entry.txd");
        const auto bytes = testing::ReadBytes(folder / "entry.txd");
        // The 32-bit value at byte 8 of the exported entry is what the tests compare to the
        // RenderWare version constants.
        return testing::U32(bytes, 8);
    }
};

TEST_F(MainWindowImg, PanelSitsAtTheLeftBesideSplitter2) {
    EXPECT_EQ(window.Splitter2->widget(0), window.imgpanel);
    EXPECT_EQ(window.imgpanel->width(), 150);
    // The panel's right edge lies left of the texture list's left edge, in window coordinates.
    EXPECT_LT(window.imgpanel->geometry().right(), window.TxdList->mapTo(&window, QPoint(0, 0)).x());
    // The size grip in the lower right corner resizes the window.
    const QPoint corner = window.Image5->mapTo(&window, QPoint(window.Image5->width(), window.Image5->height()));
    EXPECT_GE(corner.x(), window.width() - 4);
    EXPECT_GE(corner.y(), window.height() - 4);
    const QSize before = window.size();
    // Dragging the grip by (30, 20) grows the window by exactly that much.
    QTest::mousePress(window.Image5, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(window.Image5, QPoint(35, 25));
    QTest::mouseRelease(window.Image5, Qt::LeftButton, {}, QPoint(35, 25));
    EXPECT_EQ(window.size(), before + QSize(30, 20));
}

TEST_F(MainWindowImg, DictionaryFromAnEntryIsSavedBackIntoTheArchive) {
    // The scripted open dialog answers with the archive's .img file.
    ui.openNames.push_back(folder / "gta3.img");
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    ClickEntry(1);
    EXPECT_EQ(TextureNames(window.State), (std::vector<std::string>{"wheel", "body"}));
    EXPECT_EQ(window.TxdList->model()->rowCount(), 2);
    EXPECT_EQ(window.Selected(), 0);
    // The title names the extracted temporary file, not the entry's name.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TXD Vostrane: temp.txd"));
    // Focus stays on the entry list after the click.
    EXPECT_TRUE(window.imgpanel->ListBox1->hasFocus());

    // For SAN ANDREAS, saved with the tool button: the archive's entry 1 is the new dictionary.
    ASSERT_EQ(EntryVersion(1), RwVersionGTAVC);
    window.gameid->activated(GameIdSA);
    QTest::mouseClick(window.btn_save, Qt::LeftButton);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(window.State.FileChanged, 0);
    // Only entry 1 is rewritten; entry 2 keeps its bytes.
    EXPECT_EQ(EntryVersion(1), RwVersionSA);
    EXPECT_EQ(EntryVersion(2), RwVersionGTAVC);

    // Once another archive is open, the save is refused and the archive stays as it is.
    window.gameid->activated(GameIdGTA3);
    ui.answers.push_back(MsgAnswer::No);  // the changes are not saved before opening it
    // The same archive, opened through its .dir file, still counts as another archive.
    ui.openNames.push_back(folder / "gta3.dir");
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    QTest::mouseClick(window.btn_save, Qt::LeftButton);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "You cannot save changes after you open another img file!");
    // The refused save leaves entry 1 as it was last written.
    EXPECT_EQ(EntryVersion(1), RwVersionSA);
}

TEST_F(MainWindowImg, FileDialogsOfADictionaryFromAnArchiveStartBesideTheArchive) {
    ui.openNames.push_back(folder / "gta3.img");
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    ClickEntry(1);
    ASSERT_EQ(window.State.FromImg, 1);
    // Not in the private temporary folder, which goes at exit.
    window.SaveTXDas1->trigger();
    window.ExportTGA1->trigger();
    // Three names are proposed in order: the panel's open dialog, Save As, then the TGA export.
    ASSERT_EQ(ui.proposedNames.size(), 3u);
    EXPECT_EQ(ui.proposedNames[1].parent_path(), folder);
    // The TGA export proposes the selected texture, wheel, beside the archive.
    EXPECT_EQ(ui.proposedNames[2], folder / "wheel");
}

TEST_F(MainWindowImg, PanelAndModelDialogsStartBesideTheArchiveOrDictionaryOrWhereTheyWereLastUsed) {
    const fs::path txdFolder = TestFolder("dialogs_dictionary");
    WriteBytes(txdFolder / "city.txd", DictionaryBytes({"road"}));
    window.OpenFile((txdFolder / "city.txd").string());
    TImgPanel& panel = *window.imgpanel;
    const auto proposed = [&](const std::function<void()>& command) {
        const std::size_t before = ui.proposedNames.size();
        command();
        EXPECT_EQ(ui.proposedNames.size(), before + 1);
        // Returns the first name this command proposed, not the last one.
        return ui.proposedNames.size() > before ? ui.proposedNames[before] : fs::path();
    };
    const auto openImg = [&] { QTest::mouseClick(panel.btn_openimg, Qt::LeftButton); };
    // Before any archive is open, "Abrir IMG" starts beside the dictionary.
    EXPECT_EQ(proposed(openImg), txdFolder);
    ui.openNames.push_back(folder / "gta3.img");
    openImg();
    // The first entry has focus, and its name is what Reemplazar proposes below.
    ASSERT_EQ(panel.Panel.Focused, 0);  // cars.dff

    const fs::path chosen = TestFolder("dialogs_chosen");
    const struct {
        const char* dialog;
        std::function<void()> command;
        fs::path start;  // with the archive and the dictionary open
        fs::path name;   // the name proposed in it
        std::function<void(const fs::path& folder)> choose;  // scripts a file chosen in folder
    } cases[] = {
        {"Añadir", [&] { panel.Add1->trigger(); }, folder, "",
         [&](const fs::path& f) {
             WriteBytes(f / "new.col", EntryBytes(10, 2));
             ui.openNameLists.push_back({f / "new.col"});
         }},
        {"Abrir IMG", openImg, folder, "",
         [&](const fs::path& f) {
             platform::testing::MakeImgArchive(f, "gta3", {{"cars.dff", EntryBytes(3000, 1)}});
             ui.openNames.push_back(f / "gta3.img");
         }},
        {"Exportar", [&] { panel.Export1->trigger(); }, folder, "just select folder where you want to extract",
         [&](const fs::path& f) { ui.saveNames.push_back(f / "x"); }},
        {"Reemplazar", [&] { panel.Import1->trigger(); }, folder, "cars.dff",
         [&](const fs::path& f) {
             WriteBytes(f / "cars.dff", EntryBytes(100, 3));
             ui.openNames.push_back(f / "cars.dff");
         }},
        {"Cheque de Dff", [&] { window.Dffcheck1->trigger(); }, txdFolder, "",
         [&](const fs::path& f) { ui.openNames.push_back(f / "missing.dff"); }},
        {"Archivo UV Flip Dff", [&] { window.UVFlip1->trigger(); }, txdFolder, "",
         [&](const fs::path& f) { ui.openNames.push_back(f / "missing.dff"); }},
    };
    // An empty name means only the folder is proposed.
    const auto in = [](const fs::path& f, const fs::path& name) { return name.empty() ? f : f / name; };
    for (const auto& c : cases) EXPECT_EQ(proposed(c.command), in(c.start, c.name)) << c.dialog;

    // A file chosen in a folder of each dialog's own: that dialog goes back there, whatever
    // archive or dictionary is opened since.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path own = chosen / std::to_string(i);
        fs::create_directories(own);
        cases[i].choose(own);
        cases[i].command();
    }
    // The archive now open is the one case 1 made.
    EXPECT_EQ(panel.Panel.ImgDirFile.parent_path(), chosen / "1");
    WriteBytes(chosen / "other.txd", DictionaryBytes({"wall"}));
    // Opening another dictionary must not move any dialog away from its own last folder.
    window.OpenFile((chosen / "other.txd").string());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(proposed(cases[i].command), in(chosen / std::to_string(i), cases[i].name)) << cases[i].dialog;
}

TEST_F(MainWindowImg, PanelButtonAndMenuFollowTheArchiveOpenedByADrop) {
    window.ToggleIMGEditor1->trigger();
    ASSERT_FALSE(window.imgpanel->isVisible());
    Drop({folder / "gta3.img"});
    EXPECT_TRUE(window.imgpanel->isVisible());
    EXPECT_TRUE(window.btn_imgpanl->isChecked());
    EXPECT_EQ(window.imgpanel->ListBox1->model()->rowCount(), 3);
    // The entry's check mark stays as the menu last set it.
    EXPECT_FALSE(window.ToggleIMGEditor1->isChecked());
    window.ToggleIMGEditor1->trigger();
    EXPECT_FALSE(window.imgpanel->isVisible());
    window.ToggleIMGEditor1->trigger();
    EXPECT_TRUE(window.imgpanel->isVisible());
    EXPECT_TRUE(window.ToggleIMGEditor1->isChecked());
}

TEST_F(MainWindowImg, ASanAndreasArchiveOpensByDropAndByTheOpenButton) {
    // MakeVer2Archive builds the single-file archive kind used for SAN ANDREAS.
    const fs::path img = platform::testing::MakeVer2Archive(
        folder, "sa", {{"bmx.dff", EntryBytes(100, 2)}, {"bmx.txd", DictionaryBytes({"frame"})}});
    Drop({img});
    // The streamed message is evaluated only when the check fails, that is, when a message exists.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0];
    EXPECT_EQ(window.imgpanel->ListBox1->model()->rowCount(), 2);
    ui.answers.push_back(MsgAnswer::No);  // a drop marks the dictionary changed
    ClickEntry(1);
    EXPECT_EQ(TextureNames(window.State), (std::vector<std::string>{"frame"}));

    // Alternating between the two archive kinds through the open button swaps the list each time:
    // 3 entries, then 2.
    ui.openNames.push_back(folder / "gta3.img");
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    EXPECT_EQ(window.imgpanel->ListBox1->model()->rowCount(), 3);
    ui.openNames.push_back(img);
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    EXPECT_EQ(window.imgpanel->ListBox1->model()->rowCount(), 2);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0];
}

TEST_F(MainWindowImg, DroppedFilesOpenImportAndFlip) {
    // A dictionary opens and counts as changed.
    WriteBytes(folder / "town.txd", DictionaryBytes({"wall", "roof"}));
    Drop({folder / "town.txd"});
    EXPECT_EQ(TextureNames(window.State), (std::vector<std::string>{"wall", "roof"}));
    // A dictionary opened by a drop counts as changed, unlike one opened from a menu.
    EXPECT_EQ(window.State.FileChanged, 1);
    EXPECT_EQ(window.TxdList->model()->rowCount(), 2);
    EXPECT_EQ(window.Selected(), 0);

    // Images replace the texture of their name or are added; the selected line stays selected.
    window.Select(1);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(ToQString(folder / "WALL.png")));
    ASSERT_TRUE(red.save(ToQString(folder / "door.png")));
    // WALL.png replaces "wall" although the case differs, and door.png is appended.
    Drop({folder / "WALL.png", folder / "door.png"});
    EXPECT_EQ(TextureNames(window.State), (std::vector<std::string>{"wall", "roof", "door"}));
    // The replaced texture takes the 16 x 16 size of the dropped image.
    EXPECT_EQ(window.State.Images[0]->Picture.Width(), 16);
    EXPECT_EQ(window.TxdList->model()->rowCount(), 3);
    EXPECT_EQ(window.Selected(), 1);

    // A model is flipped; the files after it are left alone.
    const auto model = MakeDff(testing::ModelWith(testing::DffSA, {{"wall", ""}}));
    WriteBytes(folder / "house.dff", model.bytes);
    // The model comes first in the drop; town.txd after it is not opened again.
    Drop({folder / "house.dff", folder / "town.txd"});
    EXPECT_NE(testing::ReadBytes(folder / "house.dff"), model.bytes);
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind from position 0 checks that the message starts with this text.
    EXPECT_EQ(ui.messages[0].rfind("Dff model UV flipped!", 0), 0u);
    EXPECT_EQ(TextureNames(window.State), (std::vector<std::string>{"wall", "roof", "door"}));
}

TEST_F(MainWindowImg, ModelCommandsOfTheFileMenu) {
    const auto model = MakeDff(testing::ModelWith(testing::DffVC, {{"wheel", "wheela"}, {"tyre", ""}}));
    WriteBytes(folder / "car.dff", model.bytes);

    ui.openNames.push_back(folder / "car.dff");
    window.UVFlip1->trigger();
    EXPECT_NE(testing::ReadBytes(folder / "car.dff"), model.bytes);
    ui.openNames.push_back(folder / "car.dff");
    window.UVFlip1->trigger();
    EXPECT_EQ(testing::ReadBytes(folder / "car.dff"), model.bytes);  // 1 - (1 - v) gives these v back

    // With entry 1 open, the dictionary holds wheel and body, which the model's textures are
    // checked against.
    ui.openNames.push_back(folder / "gta3.img");
    QTest::mouseClick(window.imgpanel->btn_openimg, Qt::LeftButton);
    ClickEntry(1);
    ui.openNames.push_back(folder / "car.dff");
    window.Dffcheck1->trigger();
    Twnd_dffcheck& check = *windows->DffCheck;
    EXPECT_TRUE(check.isVisible());
    // The check window opens without blocking the main window.
    EXPECT_FALSE(check.isModal());
    // The model names two textures: wheel is in the dictionary, tyre is not.
    ASSERT_EQ(check.Lists.list_dffimages.size(), 2u);
    EXPECT_TRUE(check.Lists.list_dffimages[0].Found);   // wheel
    EXPECT_FALSE(check.Lists.list_dffimages[1].Found);  // tyre
    EXPECT_EQ(check.list_txdimages->model()->rowCount(), 2);
    // Hidden by hand, because a window that does not block stays open after the command returns.
    check.hide();
}

TEST_F(MainWindowImg, BatchConvertIsReachedOnlyInCodeAndHidesTheWindowWhileItWorks) {
    EXPECT_FALSE(window.Batchconvert1->isVisible());
    const fs::path in = TestFolder("main_window_convert_in");
    const fs::path out = TestFolder("main_window_convert_out");
    WriteBytes(in / "city.txd", DictionaryBytes({"brick", "road"}));
    bool hiddenDuringJob = false;
    // Runs inside the modal loop that Batchconvert1Click starts.
    QTimer::singleShot(0, [&] {
        Twnd_convert* convert = window.ConvertWindow();
        ASSERT_NE(convert, nullptr);
        EXPECT_TRUE(convert->isModal());
        convert->SetInputFolder(in);
        convert->SetOutputFolder(out);
        // This timer is queued before the click and fires while the job pumps events through the
        // port, so it records the window's visibility during the work.
        QTimer::singleShot(0, [&] { hiddenDuringJob = !window.isVisible(); });
        QTest::mouseClick(convert->btn_tga, Qt::LeftButton);
        // Closing the dialog lets Batchconvert1Click return.
        convert->reject();
    });
    window.Batchconvert1Click();
    EXPECT_TRUE(hiddenDuringJob);
    // The main window is shown again once the job ends.
    EXPECT_TRUE(window.isVisible());
    // Each texture of the input dictionary is written as its own TGA file.
    EXPECT_TRUE(fs::exists(out / "brick.tga"));
    EXPECT_TRUE(fs::exists(out / "road.tga"));
}

} // namespace
} // namespace txdv::editor
