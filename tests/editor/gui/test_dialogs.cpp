// The dialogs driven as a user drives them: texture properties, templates, new image and about,
// and the windows the program block makes.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "editor/controls/checkbox_32.h"
#include "editor/controls/marlobtn.h"
#include "editor/controls/qvr_captionedit.h"
#include "editor/core/window/about.h"
#include "editor/core/editing/templates.h"
#include "editor/gui/program_windows.h"
#include "editor/gui/wnd_newimage.h"
#include "editor/gui/wnd_pelk_about.h"
#include "editor/gui/wnd_templates.h"
#include "editor/gui/wnd_txdproperties.h"
#include "editor/qt_test_support.h"
#include "../core/scripted_ui_port.h"
#include "../core/txd_test_support.h"
#include "../core/xdg_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using testing::TestFolder;

// Builds the values a texture would bring into the dialog: the name "wall", one mipmap out of at
// most five, and compression flags derived from the combo item. Item 0 is uncompressed, any other
// item is compressed, and only item 3 sets UseDxt5. For example, ValuesFor(true, 3, "walla") gives
// Compressed true, UseDxt5 true and Dxt5Enabled true.
TxdPropertiesValues ValuesFor(bool alpha, int item, const char* alphaName) {
    TxdPropertiesValues v;
    v.Name = "wall";
    v.AlphaName = alphaName;
    v.Mipmaps = std::string("1");  // assigning the literal makes GCC 12 see a false -Wrestrict overlap
    v.MaxMipmaps = 5;
    v.UsesAlpha = alpha;
    v.Dxt5Enabled = alpha;
    v.CompressionItem = item;
    v.Compressed = item != 0;
    v.UseDxt5 = item == 3;
    return v;
}

// Fill must only load the controls. An alpha name that stays empty while alpha is on shows that no
// change handler ran during filling.
TEST(PropertiesDialog, FillingRunsNoReaction) {
    Twnd_txdproperties d;
    d.Fill(ValuesFor(true, 0, ""));  // alpha on, name empty: a reaction would fill it
    EXPECT_EQ(d.alphaedit->text(), QString());
    EXPECT_EQ(d.compressiontype->currentIndex(), 0);
    EXPECT_TRUE(d.chk_dxt5->isEnabled());
    EXPECT_EQ(d.lblmipmapslbl->text(), QStringLiteral("Max 5"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Popiedades de la Imagen"));
    EXPECT_EQ(d.nameedit->Caption(), QStringLiteral(" Nombre"));
    EXPECT_EQ(d.compressiontype->count(), 4);
    EXPECT_FALSE(d.compressiontype->isEnabled());
    EXPECT_FALSE(d.CheckListBox1->isVisible());
}

// Each case fills a fresh dialog, makes one click, and then compares the combo item, the alpha
// name and whether the DXT5 box is enabled. The table's own comments give the item order the cases
// rely on: 1 is DXT1, 2 is DXT3 and 3 is DXT5.
TEST(PropertiesDialog, ReactionsToTheUser) {
    struct Case {
        const char* what;
        bool alpha;
        int item;
        const char* alphaName;
        std::function<void(Twnd_txdproperties&)> act;
        int itemAfter;
        const char* alphaNameAfter;
        bool dxt5EnabledAfter;
    };
    // Turns a pointer to a widget member into an action that clicks that widget at (4, 4), a point
    // inside even a small check box.
    const auto click = [](auto member) {
        return [member](Twnd_txdproperties& d) { QTest::mouseClick(d.*member, Qt::LeftButton, {}, QPoint(4, 4)); };
    };
    const Case cases[] = {
        {"compress without alpha", false, 0, "", click(&Twnd_txdproperties::btn_compressed),
         1, "", false},
        {"compress with alpha", true, 0, "walla", click(&Twnd_txdproperties::btn_compressed),
         2, "walla", true},
        {"uncompress", true, 2, "walla", click(&Twnd_txdproperties::btn_compressed),
         0, "walla", true},
        {"dxt5 on", true, 2, "walla", click(&Twnd_txdproperties::chk_dxt5),
         3, "walla", true},
        // Alpha on with an empty alpha name: the name is filled, compression stays.
        {"alpha on", false, 1, "", click(&Twnd_txdproperties::alphabox),
         1, "walla", true},
        // Alpha off with a name: cleared, and the compression follows (DXT3 becomes DXT1).
        {"alpha off", true, 2, "walla", click(&Twnd_txdproperties::alphabox),
         1, "", false},
    };
    // A new dialog per case keeps one case's state out of the next, and it is shown before Fill so
    // the clicks go to visible widgets.
    for (const Case& c : cases) {
        Twnd_txdproperties d;
        d.show();
        d.Fill(ValuesFor(c.alpha, c.item, c.alphaName));
        c.act(d);
        EXPECT_EQ(d.compressiontype->currentIndex(), c.itemAfter) << c.what;
        EXPECT_EQ(d.alphaedit->text(), QString::fromLatin1(c.alphaNameAfter)) << c.what;
        EXPECT_EQ(d.chk_dxt5->isEnabled(), c.dxt5EnabledAfter) << c.what;
        // The icon follows: image 1 for any compression.
        const QImage icon = d.icon->pixmap().toImage();
        // Only the presence of a pixmap is checked; which image it holds is not compared.
        ASSERT_FALSE(icon.isNull()) << c.what;
        d.hide();
    }
}

// Clicking the "Max 5" label copies MaxMipmaps into the mipmap edit, so the 99 typed before
// becomes 5.
TEST(PropertiesDialog, MaxButtonEnterAndEscape) {
    Twnd_txdproperties d;
    // The dialog must be shown and active so key presses reach the focused edit.
    ASSERT_TRUE(testing::ShowActive(d));
    d.Fill(ValuesFor(false, 0, ""));
    d.mipmapsedit->setText(QStringLiteral("99"));
    QTest::mouseClick(d.lblmipmapslbl, Qt::LeftButton);
    EXPECT_EQ(d.mipmapsedit->text(), QStringLiteral("5"));

    // Enter in a name edit neither closes the dialog nor changes the text.
    d.nameedit->setFocus();
    // Return is tried in one name edit and keypad Enter in the other.
    QTest::keyClick(d.nameedit, Qt::Key_Return);
    QTest::keyClick(d.alphaedit, Qt::Key_Enter);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.nameedit->text(), QStringLiteral("wall"));

    // Escape cancels: modal result 2.
    int result = -1;
    // exec() blocks in its own event loop, so the Escape press is queued with a zero-delay timer
    // and runs once that loop is running.
    QTimer::singleShot(0, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
    result = d.exec();
    EXPECT_EQ(result, PropertiesCancelResult);
    // The same timer trick for Execute: the click on btn_openimg accepts the dialog, so Execute
    // returns true. Nothing was edited, so v comes back with the item and alpha name it was filled
    // with.
    QTimer::singleShot(0, [&] { QTest::mouseClick(d.btn_openimg, Qt::LeftButton); });
    TxdPropertiesValues v = ValuesFor(true, 3, "walla");
    EXPECT_TRUE(d.Execute(v));
    EXPECT_EQ(v.CompressionItem, 3);
    EXPECT_EQ(v.AlphaName, "walla");
}

// The list keeps 80 pixels less than the dialog's width. Columns() is checked against list widths:
// 402 gives 2, 540 gives 3 and 170 gives 0.
TEST(TemplatesDialog, ColumnsFollowTheListWidth) {
    Twnd_templates d;
    d.SetFolder(TestFolder("templates_columns"));
    d.SetMode(TemplatesMode::Edit);
    d.show();
    EXPECT_EQ(d.ListBox1->width(), d.width() - 80);
    for (auto [width, columns] : {std::pair{402, 2}, std::pair{540, 3}, std::pair{170, 0}}) {
        d.resize(width + 80, 292);
        // Lets the resize reach the layout before the widths are read.
        QApplication::processEvents();
        EXPECT_EQ(d.ListBox1->width(), width);
        EXPECT_EQ(d.Columns(), columns) << width;
    }
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Plantillas de Imagen"));
    EXPECT_FALSE(d.btn_insert->isVisible());
    EXPECT_TRUE(d.btn_ok->isVisible());
    // The mode decides which button shows: Edit shows OK and Insert shows the insert button.
    d.SetMode(TemplatesMode::Insert);
    EXPECT_TRUE(d.btn_insert->isVisible());
    EXPECT_FALSE(d.btn_ok->isVisible());
}

// Three 8x8 32-bit templates saved into a fresh folder fill the list. The scripted UI answers the
// rename prompt in place of a real input box.
TEST(TemplatesDialog, ListsDeletesRenamesAndInserts) {
    const fs::path folder = TestFolder("templates_dialog");
    for (const char* name : {"brick", "glass", "metal"}) {
        auto t = MakeUncompressed(name, 8, 8, PixelFormat::Bit32, 0);
        ASSERT_TRUE(SaveTemplate(*t, RwVersionSA, folder, name));
    }
    ScriptedUiPort ui;
    Twnd_templates d;
    d.SetUi(ui);
    d.SetFolder(folder);
    d.SetMode(TemplatesMode::Insert);
    d.show();
    ASSERT_EQ(d.ListBox1->count(), 3);
    EXPECT_EQ(d.ListBox1->currentRow(), 0);
    // Three columns side by side at 540 pixels.
    d.resize(540 + 80, 292);
    QApplication::processEvents();
    const QRect first = d.ListBox1->visualItemRect(d.ListBox1->item(0));
    const QRect second = d.ListBox1->visualItemRect(d.ListBox1->item(1));
    // Each item is 180 pixels tall. At a width of 540 the second item shares the first one's top
    // and lies to its right, so items run side by side.
    EXPECT_EQ(first.height(), 180);
    EXPECT_EQ(second.top(), first.top());
    EXPECT_GT(second.left(), first.left());

    // Rename the selected one, then delete it.
    const std::string firstName = d.SelectedName();
    // The answer typed into the rename prompt. The file then appears as renamed.template, so the
    // .png the user typed does not end up in its name.
    ui.inputs.push_back(std::string("renamed.png"));
    // OnClick is called directly, with the button as its sender, in place of a mouse click.
    d.btn_rename->OnClick(d.btn_rename);
    EXPECT_TRUE(fs::is_regular_file(folder / "renamed.template"));
    EXPECT_FALSE(fs::exists(folder / firstName));
    EXPECT_EQ(d.ListBox1->count(), 3);
    // The renamed file's row is looked up by its text rather than assumed, then made current for
    // the delete.
    for (int i = 0; i < d.ListBox1->count(); ++i)
        if (d.ListBox1->item(i)->text() == QStringLiteral("renamed.template")) d.ListBox1->setCurrentRow(i);
    d.btn_delete->OnClick(d.btn_delete);
    EXPECT_FALSE(fs::exists(folder / "renamed.template"));
    EXPECT_EQ(d.ListBox1->count(), 2);

    // Insert gives modal result 4 and the chosen file.
    d.hide();
    // ExecuteInsert runs the dialog modally, so the insert click is queued to run inside that
    // loop. The dialog is hidden first.
    QTimer::singleShot(0, [&] { d.btn_insert->OnClick(d.btn_insert); });
    const auto chosen = d.ExecuteInsert();
    // The result is the path of one of the two remaining template files.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(fs::is_regular_file(*chosen));
}

// Each 38x38 button closes the modal dialog with its own result: 8, 16 and 32 for the depth
// buttons, and 128 for exit.
TEST(NewImageDialog, EachButtonGivesItsResult) {
    Twnd_newimage d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Nueva Imagen"));
    EXPECT_EQ(d.btn_exit->text(), QStringLiteral("SALIR"));
    for (auto [button, result] : {std::pair{d.btn_8, 8}, std::pair{d.btn_16, 16}, std::pair{d.btn_32, 32},
                                   std::pair{d.btn_exit, 128}}) {
        EXPECT_EQ(button->size(), QSize(38, 38));
        // The button is copied into b because, before C++20, a structured binding cannot be
        // captured by a lambda.
        QTimer::singleShot(0, [b = button] { QTest::mouseClick(b, Qt::LeftButton); });
        EXPECT_EQ(d.exec(), result);
    }
}

// The base gives the test its own XDG home folders. folder_ comes from it and holds the data
// folder where the desktop file is written.
class AboutDialog : public testing::PrivateXdgHomes {
protected:
    AboutDialog() : PrivateXdgHomes("about_dialog") {}
};

// Two credit texts, one line and five lines split by \r, show the layout following the credits
// label. The dialog is the label's height plus 129, the buttons sit 74 below the label's height,
// and the minimum and maximum heights are equal so the height is fixed.
TEST_F(AboutDialog, LayoutFollowsTheCredits) {
    Twnd_pelk_about d;
    for (const char* credits : {"one line", "one\rtwo\rthree\rfour\rfive"}) {
        d.Prepare("TXD Vostrane", "Version 0.1", AboutDescription, "", credits);
        const int h = d.Label3->height();
        EXPECT_EQ(d.height(), h + 129) << credits;
        EXPECT_EQ(d.minimumHeight(), d.maximumHeight());
        EXPECT_EQ(d.btn_ok->y(), h + 74);
        EXPECT_EQ(d.asociate->y(), h + 74);
        EXPECT_EQ(d.Label3->width(), d.Label2->width());
        // The credits label starts with a "Credits:" heading line.
        EXPECT_TRUE(d.Label3->text().startsWith(QStringLiteral("Credits:\n")));
        EXPECT_FALSE(d.asociate->isVisibleTo(&d));  // no extension: no check box
    }
    // The name and version are joined by a newline in Label1.
    EXPECT_EQ(d.Label1->text(), QStringLiteral("TXD Vostrane\nVersion 0.1"));
}

TEST_F(AboutDialog, TheCheckBoxMakesAndRemovesTheAssociation) {
    Twnd_pelk_about d;
    // Giving the extension "txd" makes the check box appear, and it starts unchecked because no
    // association exists yet.
    d.Prepare("TXD Vostrane", "Version 0.1", AboutDescription, "txd", "c");
    d.show();
    EXPECT_EQ(d.asociate->text(), QStringLiteral("Asociate txd files with TXD Vostrane"));
    EXPECT_TRUE(d.asociate->isVisible());
    EXPECT_FALSE(d.asociate->isChecked());

    // The click lands at x 4, half-way down, so it hits the box itself.
    QTest::mouseClick(d.asociate, Qt::LeftButton, {}, QPoint(4, d.asociate->height() / 2));
    // A store on the default file reads what the dialog wrote, and IsAssociated checks that txd
    // points to ProgramPath().
    const platform::KeyStore store(platform::KeyStore::DefaultFile());
    EXPECT_TRUE(IsAssociated(store, "txd", ProgramPath()));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "data" / "applications" / "txdvostrane-txd.desktop"));

    // Opened again, the box shows the association.
    Twnd_pelk_about again;
    // A second dialog reads the existing association during Prepare.
    again.Prepare("TXD Vostrane", "Version 0.1", AboutDescription, "txd", "c");
    EXPECT_TRUE(again.asociate->isChecked());

    // A second click on the first dialog unchecks it. That removes the association, the .txd key
    // and the desktop file.
    QTest::mouseClick(d.asociate, Qt::LeftButton, {}, QPoint(4, d.asociate->height() / 2));
    EXPECT_FALSE(IsAssociated(store, "txd", ProgramPath()));
    EXPECT_FALSE(store.KeyExists("HKEY_CLASSES_ROOT\\.txd"));
    EXPECT_FALSE(fs::exists(folder_ / "data" / "applications" / "txdvostrane-txd.desktop"));
}

TEST(ProgramWindows, MadeInStartUpOrder) {
    // Created lists the class names of the windows in the order they were made, and Main is the
    // main window.
    auto windows = CreateProgramWindows();
    EXPECT_EQ(windows->Created, (std::vector<std::string>{"Twnd_Vostrane", "Twnd_txdproperties", "Twnd_progress",
                                                         "Twnd_newimage", "Twnd_dffcheck", "Twnd_pelk_about",
                                                         "Twnd_templates"}));
    EXPECT_EQ(windows->Main->windowTitle(), QStringLiteral("TXD vostrane"));
}

} // namespace
} // namespace txdv::editor
