// The IMG panel as a user meets it: "Abrir IMG", lines painted with their icons and sizes, a click
// that opens a dictionary from the archive, the search box, the "Acción" menu and the keys.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QTimer>

#include "editor/controls/marlobtn.h"
#include "editor/controls/qvr_edit.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/txd_test_support.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/list_icons.h"
#include "editor/qt_test_support.h"
#include "platform/img_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using platform::testing::EntryBytes;
using platform::testing::MakeImgArchive;
using testing::At;
using testing::Contains;
using testing::DictionaryBytes;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::TextureNames;

// Each test gets a private folder holding a "gta3" archive of six entries: a model, two
// dictionaries (one with an upper-case name) and three entries of other kinds. It also gets an
// editor state, a scripted UI, and a window holding the panel.
struct ImgPanelWidget : ::testing::Test {
    fs::path folder = TestFolder("img_panel_widget");
    // The path MakeImgArchive returns; OpenImgFile and IMGLoadImg later take it directly.
    fs::path dir = MakeImgArchive(folder, "gta3",
                                  {{"cars.dff", EntryBytes(3 * 2048, 1)},
                                   {"CARS.TXD", DictionaryBytes({"wheel", "body"})},
                                   {"bikes.txd", DictionaryBytes({"seat"})},
                                   {"hit.col", EntryBytes(10, 2)},
                                   {"walk.ifp", EntryBytes(5000, 3)},
                                   {"carrier.dat", EntryBytes(1, 4)}});
    EditorState state;
    ScriptedUiPort ui;
    QWidget window;
    // The panel is a child of window, so Qt deletes it with the window and no delete is needed.
    TImgPanel* panel = new TImgPanel(state, &window);
    // changes counts every OnChanged call, and opened counts only the calls that report an opened
    // dictionary.
    int changes = 0;
    int opened = 0;

    void SetUp() override {
        panel->SetUi(ui);
        window.resize(220, 300);
        panel->setGeometry(0, 0, 220, 300);
        // Text without antialiasing, so its pixels take exactly the colours the panel sets.
        panel->ListBox1->setFont(testing::CrispFont(panel->ListBox1->font()));
        panel->OnChanged = [this](bool dictionary) {
            ++changes;
            opened += dictionary ? 1 : 0;
        };
        // The window must be shown and active so clicks and key presses reach focused widgets.
        ASSERT_TRUE(testing::ShowActive(window));
    }
    // Queues the archive as the open dialog's answer and then clicks "Abrir IMG". Requiring six
    // rows makes sure every entry got listed.
    void OpenArchive() {
        ui.openNames.push_back(folder / "gta3.img");
        QTest::mouseClick(panel->btn_openimg, Qt::LeftButton);
        ASSERT_EQ(panel->ListBox1->model()->rowCount(), 6);
    }
    // The rectangle is in viewport coordinates, which is where ClickLine aims.
    QRect LineRect(int line) const {
        return panel->ListBox1->visualRect(panel->ListBox1->model()->index(line, 0));
    }
    void ClickLine(int line, Qt::KeyboardModifiers modifiers = {}) {
        // The click goes to the viewport, where the list view receives its mouse events.
        QTest::mouseClick(panel->ListBox1->viewport(), Qt::LeftButton, modifiers, LineRect(line).center());
    }
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (int i = 0; i < panel->ListBox1->model()->rowCount(); ++i)
            if (panel->ListBox1->selectionModel()->isRowSelected(i)) rows.push_back(i);
        return rows;
    }
    int CurrentRow() const { return panel->ListBox1->currentIndex().row(); }
    // Renders the viewport into an image for the pixel checks.
    QImage ListPixels() { return testing::Grab(*panel->ListBox1->viewport()); }
};

TEST_F(ImgPanelWidget, StartsEmptyWithActionDisabledAndItsOwnTexts) {
    EXPECT_EQ(panel->btn_openimg->Caption(), QStringLiteral("Abrir IMG"));
    EXPECT_EQ(panel->btn_openimg->toolTip(), QStringLiteral("Abrir Archivo IMG"));
    EXPECT_EQ(panel->btn_imgactions->Caption(), QString::fromUtf8("Acción"));
    EXPECT_EQ(panel->btn_imgactions->toolTip(), QString::fromUtf8("Muestra un Menú de Acciones para el Archivo IMG"));
    EXPECT_EQ(panel->ListBox1->toolTip(), QStringLiteral("Lista de Archivos IMG"));
    EXPECT_EQ(panel->inp_find->toolTip(), QString::fromUtf8("Caja de Búsqueda"));
    // Extended selection allows the ctrl-clicks the later tests use to select several lines.
    EXPECT_EQ(panel->ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_GE(panel->ListBox1->minimumWidth(), 100);
    QStringList entries;
    for (QAction* a : panel->imgactionmenu->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Exportar"), QString::fromUtf8("Añadir"), QStringLiteral("Borrar"),
                                    QStringLiteral("Reemplazar"), QStringLiteral("Cambiar Nombre")}));
    // The action button stays disabled until an archive is open.
    EXPECT_FALSE(panel->btn_imgactions->Enabled());
    EXPECT_EQ(panel->ListBox1->model()->rowCount(), 0);

    // "Acción" does nothing yet, while the list's own pop-up menu is there before any archive.
    QTest::mouseClick(panel->btn_imgactions, Qt::LeftButton);
    EXPECT_FALSE(panel->imgactionmenu->isVisible());
    // Emitting the signal does what a right click at (10, 10) would do.
    emit panel->ListBox1->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(panel->imgactionmenu->isVisible());
    panel->imgactionmenu->hide();
}

TEST_F(ImgPanelWidget, OpeningListsEveryEntryPaintedWithIconNameAndSize) {
    OpenArchive();
    EXPECT_TRUE(panel->btn_imgactions->Enabled());
    EXPECT_EQ(panel->ListBox1->model()->index(1, 0).data().toString(), QStringLiteral("CARS.TXD"));
    // After opening, row 0 is current but no row is selected.
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(LineRect(0).height(), ImgListItemHeight);
    // The opening itself fires OnChanged once.
    EXPECT_EQ(changes, 1);

    ClickLine(3);  // hit.col, selected
    const QImage pixels = ListPixels();
    const QColor base = panel->ListBox1->palette().color(QPalette::Active, QPalette::Base);
    const QColor highlight = panel->ListBox1->palette().color(QPalette::Active, QPalette::Highlight);
    for (int line = 0; line < 6; ++line) {
        SCOPED_TRACE(line);
        const QRect r = LineRect(line);
        const bool selected = line == 3;
        // The size text in its green, 38 pixels from the right; the name left of it in black or white.
        EXPECT_TRUE(Contains(pixels, QRect(r.right() - 37, r.top(), 37, r.height()),
                             selected ? QColor(0x00, 0xFF, 0x00) : QColor(0x00, 0x80, 0x00)));
        // The name area starts 18 pixels in, past the 16-pixel icon, and stops 60 pixels short of
        // the right edge, leaving out the size text. It must not hold the size green of the other
        // state.
        EXPECT_FALSE(Contains(pixels, QRect(r.left() + 18, r.top(), r.width() - 60, r.height()),
                              selected ? QColor(0x00, 0x80, 0x00) : QColor(0x00, 0xFF, 0x00)));
        EXPECT_TRUE(Contains(pixels, QRect(r.left() + 18, r.top(), r.width() - 60, r.height()),
                             selected ? QColor(Qt::white) : QColor(Qt::black)));
        // A pixel between the name and the size, near the bottom, must be the background: the
        // highlight on the selected line and the base colour on the others.
        EXPECT_EQ(At(pixels, r.right() - 45, r.bottom() - 1), selected ? highlight : base);
        // The icon of the entry's extension at the line's top-left corner.
        const QImage icon = ImgEntryIcon(ImgIconForName(panel->Panel.Lines[static_cast<std::size_t>(line)]));
        int same = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (qAlpha(icon.pixel(x, y)) == 255 && At(pixels, r.left() + x, r.top() + y) == QColor(icon.pixel(x, y)))
                    ++same;
        EXPECT_GT(same, 60);
    }
}

TEST_F(ImgPanelWidget, ClickingADictionaryEntryOpensItAndGivesTheFocusBackToTheList) {
    OpenArchive();
    // Focus is put in the search box first, so the test shows that the click moves it back to the
    // list.
    panel->inp_find->setFocus();
    ClickLine(1);
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"wheel", "body"}));
    // These fields mark the dictionary as loaded from archive entry 1, CARS.TXD.
    EXPECT_EQ(state.FromImg, 1);
    EXPECT_EQ(state.ImgIndex, 1);
    EXPECT_EQ(state.SameImgLoaded, 1);
    EXPECT_TRUE(panel->ListBox1->hasFocus());
    // Two changes so far: the archive opening and the dictionary opening.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(opened, 1);

    // A model entry opens nothing; with changes the save question comes first.
    state.FileChanged = 1;
    ClickLine(0);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, "File has changed, save?");
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"wheel", "body"}));
    // The current row still moves to the clicked line.
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_EQ(opened, 1);

    // Moving along the list with the keys is a click on the line reached.
    state.FileChanged = 0;
    panel->ListBox1->setCurrentIndex(panel->ListBox1->model()->index(1, 0));
    // Down from row 1 reaches row 2, bikes.txd, which opens its single "seat" texture.
    QTest::keyClick(panel->ListBox1, Qt::Key_Down);
    EXPECT_EQ(CurrentRow(), 2);
    EXPECT_EQ(TextureNames(state), (std::vector<std::string>{"seat"}));
    EXPECT_EQ(state.ImgIndex, 2);
}

TEST_F(ImgPanelWidget, SavingTheOpenEntryPutsItBackIntoTheArchive) {
    OpenArchive();
    ClickLine(2);
    ASSERT_EQ(TextureNames(state), (std::vector<std::string>{"seat"}));
    state.Images[0]->Name = "saddle";
    // With the dictionary from entry 2 open, saving to CurrentFile writes it back into the archive
    // without any message.
    SaveTxd(state, ui, state.CurrentFile);
    EXPECT_TRUE(ui.messages.empty());

    EditorState again;
    ScriptedUiPort quiet;
    // A separate archive object, state and UI read the archive again, export entry 2 and open it,
    // proving the renamed texture is in the archive itself.
    platform::ImgArchive archive;
    archive.IMGLoadImg(dir);
    archive.IMGExportFile(2, folder / "back.txd");
    ASSERT_TRUE(OpenTxd(again, quiet, folder / "back.txd", false));
    EXPECT_EQ(TextureNames(again), (std::vector<std::string>{"saddle"}));
}

TEST_F(ImgPanelWidget, SearchFocusesTheFirstMatchAndKeepsTheSelection) {
    OpenArchive();
    ClickLine(4);  // walk.ifp
    // keyClicks types one character at a time and each one runs a search. The upper-case text
    // still finds the lower-case cars.dff.
    QTest::keyClicks(panel->inp_find, QStringLiteral("CAR"));
    // "c" found cars.dff first, "ca" and "car" keep it; walk.ifp stays selected.
    EXPECT_EQ(CurrentRow(), 0);
    // The line found joins the selection instead of replacing it.
    EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 4}));
    QTest::keyClicks(panel->inp_find, QStringLiteral("r"));  // "CARR": carrier.dat
    EXPECT_EQ(CurrentRow(), 5);
    EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 4, 5}));
    // Clearing the box counts as an empty search.
    panel->inp_find->clear();  // an empty search moves nothing
    EXPECT_EQ(CurrentRow(), 5);
    // A search with no match leaves the current row where it was.
    QTest::keyClicks(panel->inp_find, QStringLiteral("zzz"));
    EXPECT_EQ(CurrentRow(), 5);
}

TEST_F(ImgPanelWidget, ActionMenuWorksOnTheListsSelectionAndRedraws) {
    OpenArchive();
    // "Acción" pops the menu up at its lower left corner.
    QTest::mouseClick(panel->btn_imgactions, Qt::LeftButton);
    ASSERT_TRUE(panel->imgactionmenu->isVisible());
    // The menu's position equals the global position of the button's bottom-left corner.
    EXPECT_EQ(panel->imgactionmenu->pos(), panel->btn_imgactions->mapToGlobal(QPoint(0, panel->btn_imgactions->height())));
    panel->imgactionmenu->hide();

    // Rename the focused line.
    ClickLine(3);
    ui.inputs.push_back("crash.col");
    panel->Rename1->trigger();
    EXPECT_EQ(panel->ListBox1->model()->index(3, 0).data().toString(), QStringLiteral("crash.col"));

    // Delete lines 2 and 5 (ctrl-clicked); the focused line 3 is not selected and stays.
    ClickLine(2);
    ClickLine(5, Qt::ControlModifier);
    ClickLine(3, Qt::ControlModifier);  // selected and focused,
    ClickLine(3, Qt::ControlModifier);  // then only focused
    ASSERT_EQ(SelectedRows(), (std::vector<int>{2, 5}));
    ASSERT_EQ(CurrentRow(), 3);
    // Only the selected rows 2 and 5, bikes.txd and carrier.dat, are removed; the focused
    // crash.col stays.
    panel->Delete1->trigger();
    QStringList lines;
    for (int i = 0; i < panel->ListBox1->model()->rowCount(); ++i) lines << panel->ListBox1->model()->index(i, 0).data().toString();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("cars.dff"), QStringLiteral("CARS.TXD"), QStringLiteral("crash.col"),
                                  QStringLiteral("walk.ifp")}));

    // Add two files chosen together: new lines at the end, the last one focused and in view.
    platform::testing::PutFile(folder / "new.dff", EntryBytes(100, 9));
    platform::testing::PutFile(folder / "new.col", EntryBytes(100, 8));
    ui.openNameLists.push_back({folder / "new.dff", folder / "new.col"});
    panel->Add1->trigger();
    // Four rows plus the two added make six, with new.col, the last one chosen, at row 5.
    ASSERT_EQ(panel->ListBox1->model()->rowCount(), 6);
    EXPECT_EQ(panel->ListBox1->model()->index(5, 0).data().toString(), QStringLiteral("new.col"));
    EXPECT_EQ(CurrentRow(), 5);

    // Export the selection and the focused line into the chosen folder.
    const fs::path out = TestFolder("img_panel_widget_out");
    // Selects cars.dff and then adds crash.col with a ctrl-click.
    ClickLine(0);
    ClickLine(2, Qt::ControlModifier);
    // Only the folder of the chosen save path is used; the two entries are written into it under
    // their own names.
    ui.saveNames.push_back(out / "just select folder where you want to extract");
    panel->Export1->trigger();
    EXPECT_TRUE(fs::exists(out / "cars.dff"));
    EXPECT_TRUE(fs::exists(out / "crash.col"));
    // walk.ifp was not selected, so it is not exported.
    EXPECT_FALSE(fs::exists(out / "walk.ifp"));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ImgPanelWidget, DeletingTheOpenEntryUntiesTheDictionary) {
    OpenArchive();
    ClickLine(2);
    ASSERT_EQ(state.FromImg, 1);
    const int before = changes;
    // Deleting the entry whose dictionary is open clears FromImg and CurrentFile, and fires
    // OnChanged once more.
    panel->Delete1->trigger();
    EXPECT_EQ(state.FromImg, 0);
    EXPECT_TRUE(state.CurrentFile.empty());
    EXPECT_EQ(changes, before + 1);  // the main window shows the untied dictionary
}

TEST_F(ImgPanelWidget, ArchiveThatCannotBeReadLeavesThePanelAsItWas) {
    OpenArchive();
    // A 33-byte directory file of ones and an empty archive file. Opening them fails with one
    // message, and the six rows listed earlier stay.
    platform::testing::PutFile(folder / "bad.dir", std::vector<std::uint8_t>(33, 1));
    platform::testing::PutFile(folder / "bad.img", {});
    EXPECT_FALSE(panel->OpenImgFile(folder / "bad.dir"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(panel->ListBox1->model()->rowCount(), 6);
}

TEST_F(ImgPanelWidget, OpeningAnArchiveShowsTheHiddenPanel) {
    // Clicking the panel button with false hides the panel once Redraw applies it. Opening an
    // archive then shows the panel again and sets PanelButtonDown.
    btn_imgpanlClick(panel->Panel, false);
    panel->Redraw();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->OpenImgFile(dir));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->Panel.PanelButtonDown);
}

} // namespace
} // namespace txdv::editor
