// Twnd_Vostrane driven as a user drives it: menus, the texture list, the preview with its slider,
// views and zoom, the export button, and the close question.
#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include "editor/controls/checkbox_32.h"
#include "editor/controls/qvr_captionedit.h"
#include "editor/controls/trackbar_32.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/bitmap_image.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/preview_image.h"
#include "editor/gui/txd_list_view.h"
#include "editor/gui/wnd_export_button.h"
#include "editor/gui/program_windows.h"
#include "editor/gui/wnd_vostrane.h"
#include "editor/qt_test_support.h"
#include "../core/scripted_ui_port.h"
#include "../core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDxt;
using testing::MakeUncompressed;
using testing::ScriptedUiPort;
using testing::TestFolder;

// A dictionary file written by the core: a DXT1 texture with 4 levels, a 32-bit one with alpha,
// an 8-bit one and a 256-wide one for zooming.
fs::path WriteDictionary(const std::string& folderName) {
    // Each caller passes its own folder name, so tests do not share a file; the name city.txd is
    // what the window titles checked later show. The core's SaveTxd writes the file, so every
    // window test also reads what the writer produced.
    const fs::path folder = TestFolder(folderName);
    EditorState source;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeDxt("road", 64, 64, 1, 4, 0));
    list.push_back(MakeUncompressed("glass", 32, 32, PixelFormat::Bit32, 1, 2));
    list.push_back(MakeUncompressed("sign", 16, 16, PixelFormat::Bit8, 0, 3));
    list.push_back(MakeUncompressed("sky", 256, 64, PixelFormat::Bit32, 0, 4));
    testing::SetTextures(source, std::move(list));
    // The save gets a plain scripted port of its own, because no window exists yet whose events
    // would need handling.
    ScriptedUiPort ui;
    SaveTxd(source, ui, folder / "city.txd");
    return folder / "city.txd";
}

// Scripted answers, with the window's events really handled when a job lets them through.
class PumpingUiPort : public ScriptedUiPort {
public:
    // Runs the base class's scripted step first and then drains Qt's queue. Repaints, zero-length
    // timers and posted mouse events therefore run while a job waits on the port; the
    // export-button and dialog tests depend on this.
    void ProcessEvents() override {
        ScriptedUiPort::ProcessEvents();
        QCoreApplication::processEvents();
    }
};

// Each test gets a fresh port and window. Members are destroyed in reverse order of declaration,
// so window_ goes before ui_ and the port outlives the window it was handed.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is set before show(), so anything the first showing does already answers from
        // the script.
        window_.SetUi(ui_);
        window_.show();
    }
    void Open() {
        // Every test using Open() rewrites the same main_window folder. An ASSERT inside this void
        // helper only returns from the helper, so a failed open lets the calling test carry on.
        window_.OpenFile(WriteDictionary("main_window").string());
        ASSERT_EQ(window_.State.ImageCount, 4);
    }
    PumpingUiPort ui_;
    Twnd_Vostrane window_;
};

TEST_F(MainWindow, StartsEmptyWithEditingOff) {
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("TXD vostrane"));
    // The window opens at a fixed size of 1133 x 473, with nothing loaded.
    EXPECT_EQ(window_.size(), QSize(1133, 473));
    // These controls act on a dictionary, so each stays disabled until one is open; only the open
    // and panel buttons work on an empty window.
    for (QWidget* w : std::initializer_list<QWidget*>{window_.TxdList, window_.btn_save, window_.btn_export1,
                                                       window_.btn_zoomin, window_.gameid, window_.large_preview})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(window_.btn_open->isEnabled());
    EXPECT_TRUE(window_.btn_imgpanl->isEnabled());
    // A whole menu is switched on and off through its menuAction, not through the QMenu widget.
    EXPECT_FALSE(window_.Imagen->menuAction()->isEnabled());
    EXPECT_FALSE(window_.Savetxd1->isEnabled());
    EXPECT_FALSE(window_.SaveTXDas1->isEnabled());
    // QComboBox reports -1 when no entry is chosen, so the version box starts blank rather than on
    // a game.
    EXPECT_EQ(window_.gameid->currentIndex(), -1);
    EXPECT_FALSE(window_.mipmapbar->isEnabled());
    EXPECT_EQ(window_.lbl_mipmaplvl->text(), QStringLiteral("No mipmaps"));
    // The large-preview button starts down and its action has run: entries are 118 high.
    EXPECT_TRUE(window_.large_preview->isChecked());
    // This is the same 118 the list test later reads from a row's visual rectangle.
    EXPECT_EQ(window_.ListDelegate().ItemHeight(), 118);
}

TEST_F(MainWindow, MenuCaptionsShortcutsAndStates) {
    struct Entry {
        QAction* action;
        const char* caption;
        const char* shortcut;
    };
    // An empty shortcut string stands for an action with no key; QKeySequence's text for an empty
    // sequence is also empty.
    const Entry entries[] = {
        {window_.CreatenewTXD1, "Nuevo", "Ctrl+N"},
        {window_.Open1, "Abrir", "Ctrl+O"},
        {window_.Savetxd1, "Guardar", "Ctrl+S"},
        {window_.SaveTXDas1, "Guardar Como...", ""},
        {window_.ToggleIMGEditor1, "Alternar Editor de IMG", "Ctrl+I"},
        {window_.UVFlip1, "Archivo UV Flip Dff", ""},
        {window_.Batchconvert1, "Convertidor de Lotes...", ""},
        {window_.Dffcheck1, "Cheque de Dff", ""},
        {window_.Debuginfo1, "Debug / Mostrar Encabezados de Imagen", ""},
        {window_.Exit1, "Salir", ""},
        {window_.New1, "Nuevo", "Ins"},
        {window_.ExportBMP1, "Exportar BMP", ""},
        {window_.Exportalltexturestobmps1, "Exportar Todas las Texturas a GMP", ""},
        {window_.ExportTGA1, "Exportar TGA", ""},
        {window_.Exportalltexturestotga1, "Exportar Todas las Texturas a Imágenes TGA", ""},
        {window_.SpecialProcessing1, ":: Procesamiento Especial ::", ""},
        {window_.Decompressallimages1, "Descomprimir Todas las Imagenes", ""},
        {window_.Compressallimages1, "Comprimir Todas las Imágenes", ""},
        {window_.AddMipmapstoallimages1, "Añadir Mipmaps a Todas las Imágenes", "Shift+L"},
        {window_.Addmipmapstosuggestedimages1, "Añadir Mipmaps a las Imágenes Sugeridas", "Shift+M"},
        {window_.Removeallmipmaps1, "Eliminar Todos los mipmaps", "Shift+N"},
        {window_.renamealphastobeZmodelercompatible1, "Renombra a Alfas para que sea Compatible con Zmodeler",
         "Ctrl+Z"},
        {window_.Properties1, "Propiedades", "Ctrl+P"},
        {window_.Delete1, "Borrar", "Del"},
        {window_.Duplicate1, "Duplicar", "Ctrl+Ins"},
        {window_.Insertimagefromtemplate1, "Insertar Imagen Desde Plantillas", ""},
        {window_.Addtotemplates1, "Añadir a las Plantillas", ""},
        {window_.Edittemplates1, "Editar Plantillas", ""},
        {window_.About2, "Acerca de...", ""},
        {window_.PNG1, "PNG", ""},
        {window_.Exportalltexturestopngimages1, "Exportar Todas las Texturas a Imágenes PNG", ""},
        {window_.BMP1, "BMP", ""},
        {window_.Exportalltexturestobmps2, "Exportar Todas las Texturas a Imágenes BMP", ""},
        {window_.TGA1, "TGA", ""},
        {window_.Exportalltexturestotga2, "Exportar Todas las Texturas a Imágenes TGA", ""},
    };
    for (const Entry& e : entries) {
        // Captions are decoded from UTF-8, so accented ones such as Añadir and Imágenes compare
        // equal to what the window set.
        EXPECT_EQ(e.action->text(), QString::fromUtf8(e.caption));
        // PortableText gives names like Ctrl+N or Shift+L on every platform. Streaming the caption
        // names the failing row, because the table has 35 entries.
        EXPECT_EQ(e.action->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(e.shortcut))
            << e.caption;
    }
    // The menu bar holds exactly three top-level entries, in this order.
    const QList<QAction*> top = window_.menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QStringLiteral("Archivo"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("Imagen"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("Acerca de..."));
    // The default action is the entry a menu marks as the one to run when it is opened.
    EXPECT_EQ(window_.Archivo->defaultAction(), window_.Open1);
    EXPECT_EQ(window_.Imagen->defaultAction(), window_.ExportBMP1);
    // Batch convert is present in the menu but never visible; the IMG test file reaches it only by
    // calling its handler.
    EXPECT_FALSE(window_.Batchconvert1->isVisible());
    EXPECT_FALSE(window_.SpecialProcessing1->isEnabled());
    EXPECT_EQ(window_.Plantillas->menuAction()->text(), QStringLiteral("Plantillas"));
    // The templates submenu hangs inside Imagen through its own menuAction.
    EXPECT_TRUE(window_.Imagen->actions().contains(window_.Plantillas->menuAction()));
    // Tool buttons: captions and hints.
    EXPECT_EQ(window_.btn_open->text(), QStringLiteral("Abrir TXD"));
    EXPECT_EQ(window_.btn_open->toolTip(), QStringLiteral("Abrir Archivo TXD"));
    EXPECT_EQ(window_.btn_flip->text(), QStringLiteral("Dar la Vuelta!"));
    EXPECT_EQ(window_.btn_export1->toolTip(), QStringLiteral("Exportar Imagenes."));
    EXPECT_EQ(window_.btn_zoomin->toolTip(), QStringLiteral("Acercar la Imagen"));
    EXPECT_EQ(window_.TxdList->toolTip(), QStringLiteral("Lista de Texturas"));
    EXPECT_EQ(window_.txdview->toolTip(), QStringLiteral("La Textura"));
}

TEST_F(MainWindow, OpenShowsTheTexturesAndSelectsTheFirst) {
    Open();
    // The title shows only the file name, not the folder it sits in.
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("TXD Vostrane: city.txd"));
    EXPECT_TRUE(window_.TxdList->isEnabled());
    EXPECT_TRUE(window_.Imagen->menuAction()->isEnabled());
    // WriteDictionary's file puts the box on index 2, the same index the new SAN ANDREAS
    // dictionary shows in the dialogs test.
    EXPECT_EQ(window_.gameid->currentIndex(), 2);
    ASSERT_EQ(window_.TxdList->model()->rowCount(), 4);
    EXPECT_EQ(window_.TxdList->model()->index(1, 0).data().toString(), QStringLiteral("glass"));
    EXPECT_EQ(window_.Selected(), 0);
    EXPECT_TRUE(window_.mipmapbar->isEnabled());
    // The label reads "shown level / levels", counting from 1; road has 4 levels and opens at its
    // full-size picture.
    EXPECT_EQ(window_.lbl_mipmaplvl->text(), QStringLiteral("1 / 4"));
    // At zoom 1 the preview widget takes the picture's own size: 64 x 64 for road.
    EXPECT_EQ(window_.txdview->size(), QSize(64, 64));
}

TEST_F(MainWindow, ListEntriesDrawTheirThumbnailAndTheRedAlphaLine) {
    Open();
    // Lets the list lay out and paint before its viewport is grabbed.
    QApplication::processEvents();
    const QImage list = testing::Grab(*window_.TxdList->viewport());
    // Row 1 is glass, the 32-bit texture with alpha.
    const QRect row1 = window_.TxdList->visualRect(window_.TxdList->model()->index(1, 0));
    ASSERT_TRUE(row1.isValid());
    const QFontMetrics metrics(window_.TxdList->font());
    // Recomputes the delegate's layout for that row. The QRect is turned into
    // left/top/right/bottom edges with +1, because a QRect's right and bottom are inclusive; the
    // line height comes from the list's own font.
    const TxdListItemDrawing d =
        LayoutTxdListItem(*window_.State.Images[1], {row1.left(), row1.top(), row1.right() + 1, row1.bottom() + 1},
                          false, false, true, metrics.height());
    // The alpha line of "glass" is red (its letters' edges are smoothed), the name line is not.
    const auto reddish = [&](const ListText& line) {
        // Scans a band one text line tall and 60 pixels wide from the line's origin. Any strongly
        // red pixel counts, because smoothing blends the letters' edges into the background.
        for (int y = line.Y; y < line.Y + metrics.height(); ++y)
            for (int x = line.X; x < line.X + 60; ++x) {
                const QColor c = testing::At(list, x, y);
                if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
            }
        return false;
    };
    EXPECT_TRUE(reddish(d.Lines[1]));
    EXPECT_FALSE(reddish(d.Lines[0]));
    // Rows span the full viewport width.
    EXPECT_EQ(row1.width(), window_.TxdList->viewport()->width());
    EXPECT_EQ(row1.height(), 118);
    // The thumbnail shows the texture in the mixed view, stretched into its rectangle.
    const Bitmap expected = RenderPictureStretched(*window_.State.Images[1], ViewMixed, d.Thumbnail.Width(),
                                                   d.Thumbnail.Height());
    const QImage thumb = ToQImage(expected);
    // Three samples are taken: the top-left corner, an inner point and the bottom-right corner of
    // the thumbnail.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{10, 20}, std::pair{d.Thumbnail.Width() - 1, d.Thumbnail.Height() - 1}})
        EXPECT_EQ(list.pixel(d.Thumbnail.Left + x, d.Thumbnail.Top + y) | 0xFF000000u, thumb.pixel(x, y) | 0xFF000000u);
    // Thumbnails are made once: painting again renders none.
    const std::size_t renders = window_.ListDelegate().Thumbnails().Renders();
    window_.TxdList->viewport()->repaint();
    EXPECT_EQ(window_.ListDelegate().Thumbnails().Renders(), renders);
    // With the large preview off the entries are 48 high.
    QTest::mouseClick(window_.large_preview, Qt::LeftButton);
    EXPECT_EQ(window_.TxdList->visualRect(window_.TxdList->model()->index(1, 0)).height(), 48);
}

TEST_F(MainWindow, SliderLevelsAndViews) {
    Open();
    // Level 2 of the 64x64 DXT1 texture is 16x16.
    window_.mipmapbar->setValue(3);
    EXPECT_EQ(window_.lbl_mipmaplvl->text(), QStringLiteral("3 / 4"));
    EXPECT_EQ(window_.txdview->size(), QSize(16, 16));
    // A texture without levels: the slider goes back and off.
    window_.Select(1);
    EXPECT_FALSE(window_.mipmapbar->isEnabled());
    // The slider is put back to 1, not merely disabled, so a later texture with levels starts at
    // full size.
    EXPECT_EQ(window_.mipmapbar->value(), 1);
    EXPECT_EQ(window_.lbl_mipmaplvl->text(), QStringLiteral("No mipmaps"));
    EXPECT_EQ(window_.txdview->size(), QSize(32, 32));

    struct Case {
        QToolButton* button;
        int view;
    };
    // The order alpha, mixed, image ends on the plain image view. Each button sets both ViewMode
    // and the preview.
    const Case cases[] = {{window_.btn_view_alpha, ViewAlpha}, {window_.btn_view_alphamix, ViewMixed},
                          {window_.btn_view_image, ViewImage}};
    for (const Case& c : cases) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(window_.State.ViewMode, c.view);
        Bitmap expected;
        RenderPicture(*window_.State.Images[1], expected, c.view);
        // Both images go to RGB32, so alpha handling cannot make equal colours differ.
        const QImage shown = window_.txdview->Picture().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, ToQImage(expected).convertToFormat(QImage::Format_RGB32)) << c.view;
    }
}

TEST_F(MainWindow, ZoomInToEightTimesAndBack) {
    Open();
    // Index 3 is sky, the 256-wide texture.
    window_.Select(3);  // 256 wide
    std::vector<int> widths;
    // Each width is read right after its click. The expected list traces the steps: in
    // 256→512→1024→2048, then a fourth click stays at 2048 (8x); out 1024→512→256→128, then a
    // fifth stays at 128 (half size).
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(window_.btn_zoomin, Qt::LeftButton);
        widths.push_back(window_.txdview->width());
    }
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(window_.btn_zoomout, Qt::LeftButton);
        widths.push_back(window_.txdview->width());
    }
    EXPECT_EQ(widths, (std::vector<int>{512, 1024, 2048, 2048, 1024, 512, 256, 128, 128}));
    // After the last step the view is at half size, and it still reports that it stretches the
    // picture into its box.
    EXPECT_TRUE(window_.txdview->Stretch());
}

// Closes the pop-up menu as soon as one is open, as a user who clicks elsewhere; it looks for
// one every 20 ms for as long as a window test waits at the most.
void CloseMenuWhenOpen(int triesLeft = testing::WindowWaitMs / 20) {
    // Each try either closes the active popup or schedules one more try 20 ms later, so the chain
    // stops once a menu was closed or the tries run out. Arm it before the click, so the timer
    // fires inside whatever loop keeps the menu open.
    QTimer::singleShot(20, [triesLeft] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        else if (triesLeft > 0)
            CloseMenuWhenOpen(triesLeft - 1);
    });
}

// Mouse events queued as the window system delivers them, so a click's handler that waits for
// events sees the ones after it.
void PostMouse(QWidget* target, std::initializer_list<QEvent::Type> types) {
    // The point (5, 5) lies inside the button. The global position is derived from it, as a real
    // event carries both.
    const QPointF at(5, 5);
    for (QEvent::Type type : types) {
        // Press and double-click events carry the left button as held; a release carries no held
        // button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        // Posted events must live on the heap; the queue takes ownership and deletes each one
        // after delivery.
        QApplication::postEvent(target, new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton, held,
                                                        Qt::NoModifier));
    }
}

TEST_F(MainWindow, ExportButtonWaitsForASecondClickOrAChoice) {
    Open();
    const fs::path folder = TestFolder("export_button");
    constexpr auto Press = QEvent::MouseButtonPress, Release = QEvent::MouseButtonRelease,
                   Double = QEvent::MouseButtonDblClick;

    // A single click: the menu opens after the wait; closed without a choice, the button keeps waiting.
    int menus = 0;
    // Counts each time the export menu is about to show, which tells a menu-opening click from an
    // exporting one.
    QObject::connect(window_.exportmenu, &QMenu::aboutToShow, [&] { ++menus; });
    CloseMenuWhenOpen();
    PostMouse(window_.btn_export1, {Press, Release});
    // Delivers the queued press and release. The button's wait pumps events through the port, and
    // the armed timer closes the menu inside it.
    QApplication::processEvents();
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(window_.ExportButtonState, ExportState::Waiting);

    // So the next click exports BMP at once.
    ui_.saveNames.push_back(folder / "first");
    PostMouse(window_.btn_export1, {Press, Release});
    QApplication::processEvents();
    EXPECT_TRUE(fs::is_regular_file(folder / "first.bmp"));
    EXPECT_EQ(window_.ExportButtonState, ExportState::Done);

    // Two quick clicks: the second exports BMP, no menu.
    ui_.saveNames.push_back(folder / "second");
    // The second press and release are already queued when the first click starts waiting, so they
    // count as the quick second click.
    PostMouse(window_.btn_export1, {Press, Release, Press, Release});
    QApplication::processEvents();
    EXPECT_TRUE(fs::is_regular_file(folder / "second.bmp"));
    EXPECT_EQ(window_.ExportButtonState, ExportState::Idle);

    // A double click exports PNG, no menu.
    ui_.saveNames.push_back(folder / "third");
    // The MouseButtonDblClick in place of the second press is what selects PNG.
    PostMouse(window_.btn_export1, {Press, Release, Double, Release});
    QApplication::processEvents();
    EXPECT_TRUE(fs::is_regular_file(folder / "third.png"));
    EXPECT_EQ(window_.ExportButtonState, ExportState::Idle);
    // Still 1: only the very first click of the test opened the menu.
    EXPECT_EQ(menus, 1);
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MainWindow, CloseQuestionWithEachAnswer) {
    Open();
    struct Case {
        MsgAnswer answer;
        bool writable;
        bool closes;
    };
    // Each row gives the answer to the close question, whether CurrentFile can be written, and
    // whether the window should end up closed.
    const Case cases[] = {
        {MsgAnswer::Cancel, true, false},
        {MsgAnswer::Yes, false, false},  // the save fails and Save As is cancelled: window and changes stay
        {MsgAnswer::Yes, true, true},
        {MsgAnswer::No, true, true},
    };
    const fs::path folder = TestFolder("close_question");
    for (const Case& c : cases) {
        // A successful close hides the window, so it is shown again before each case.
        window_.show();
        // Marking the dictionary changed is what makes close() ask at all.
        window_.State.FileChanged = 1;
        // The unwritable case points into a folder that does not exist, so the save fails.
        window_.State.CurrentFile = c.writable ? folder / "saved.txd" : folder / "no-such-folder" / "x.txd";
        ui_.answers.push_back(c.answer);
        const std::size_t asked = ui_.questions.size();
        // QWidget::close() returns true only when the close event was accepted.
        EXPECT_EQ(window_.close(), c.closes);
        // Exactly one question is asked per close, whatever the answer.
        EXPECT_EQ(ui_.questions.size(), asked + 1);
        EXPECT_EQ(window_.isVisible(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(window_.State.FileChanged, 1);
        }
        // Closing leaves the loaded dictionary in memory, whichever answer was given.
        EXPECT_EQ(window_.State.ImageCount, 4);
    }
    // Only the Yes case with a writable path writes saved.txd; the Cancel case before it writes
    // nothing.
    EXPECT_TRUE(fs::is_regular_file(folder / "saved.txd"));
}

TEST_F(MainWindow, AHugeZoomDrawsOnlyWhatShows) {
    const fs::path folder = TestFolder("huge_zoom");
    EditorState source;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    list.push_back(MakeUncompressed("big", 2048, 2048, PixelFormat::Bit32, 0));
    testing::SetTextures(source, std::move(list));
    // The big file is written through the fixture's own port.
    SaveTxd(source, ui_, folder / "big.txd");
    window_.OpenFile((folder / "big.txd").string());
    // Three clicks take 2048 to 4096, 8192, then 16384 (8x).
    for (int i = 0; i < 3; ++i) QTest::mouseClick(window_.btn_zoomin, Qt::LeftButton);
    ASSERT_EQ(window_.txdview->width(), 16384);
    // A stretched copy of the whole picture would be a gigabyte; the view draws the part it shows.
    rusage before{}, after{};
    // ru_maxrss is the process's peak resident size, in kilobytes on Linux. The growth across one
    // grab must stay under 200 * 1024 KB. A full 16384 x 16384 copy at 4 bytes a pixel would be
    // 1,073,741,824 bytes.
    getrusage(RUSAGE_SELF, &before);
    const QImage shown = testing::Grab(*window_.ScrollBox1->viewport());
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024);  // kilobytes
    const Bitmap& picture = window_.State.Images[0]->Picture;
    const std::uint32_t topLeft = picture.PixelArgb(0, 0) | 0xFF000000u;
    // At 8x, screen pixels 0..7 on each axis fall in texture pixel (0, 0), so (3, 3) must show it;
    // alpha is forced opaque on both sides.
    EXPECT_EQ(shown.pixel(3, 3) | 0xFF000000u, topLeft);  // one texture pixel covers 8x8 screen pixels
}

TEST_F(MainWindow, ImageMenuShortcutsAreQuietWithoutADictionary) {
    // These Image menu commands stay disabled while nothing is open.
    for (QAction* a : {window_.New1, window_.Delete1, window_.Properties1, window_.AddMipmapstoallimages1,
                       window_.Insertimagefromtemplate1})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // Insert is New1's shortcut and Shift+L belongs to AddMipmapstoallimages1. Disabled actions do
    // not fire, so no texture is created.
    QTest::keyClick(&window_, Qt::Key_Insert);
    QTest::keyClick(&window_, Qt::Key_L, Qt::ShiftModifier);
    EXPECT_EQ(window_.State.ImageCount, 0);
    Open();
    EXPECT_TRUE(window_.New1->isEnabled());
    // The special-processing entry stays disabled even with a dictionary open.
    EXPECT_FALSE(window_.SpecialProcessing1->isEnabled());
}

TEST_F(MainWindow, CommandsWithoutASelectionDoNothing) {
    Open();
    // -1 clears the selection, so each command below has no texture to act on.
    window_.Select(-1);
    ASSERT_EQ(window_.Selected(), -1);
    for (QAction* a : {window_.Properties1, window_.Delete1, window_.Duplicate1})
        a->trigger();
    for (QToolButton* b : {window_.btn_flip, window_.btn_up, window_.btn_down, window_.btn_import1})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(window_.State.ImageCount, 4);
    // FileChanged at 0 shows that none of the commands touched the dictionary.
    EXPECT_EQ(window_.State.FileChanged, 0);
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MainWindow, AFullDictionaryRefusesMoreTexturesWithAMessage) {
    Open();
    window_.Select(0);
    // With the count at MaxImages the duplicate is refused with a message before anything is
    // added.
    window_.State.ImageCount = MaxImages;  // only the count matters to the checks
    window_.Duplicate1->trigger();
    // The real count is restored straight after the command, before anything else reads it.
    window_.State.ImageCount = 4;
    ASSERT_EQ(ui_.messages.size(), 1u);
    // The refusal message states the limit as 2048.
    EXPECT_NE(ui_.messages[0].find("2048"), std::string::npos);
    // Slot 4 exists but stays empty, so no copy was stored.
    EXPECT_FALSE(window_.State.Images[4]);
}

TEST_F(MainWindow, AFileThatCannotBeOpenedLeavesTheDictionary) {
    Open();
    const fs::path bad = TestFolder("bad_open") / "broken.txd";
    // Sixty bytes of 0xFF make a file the reader cannot parse.
    testing::WriteBytes(bad, std::vector<std::uint8_t>(60, 0xFF));
    window_.OpenFile(bad.string());
    ASSERT_EQ(ui_.messages.size(), 1u);
    // The error message names the file that failed.
    EXPECT_NE(ui_.messages[0].find("broken.txd"), std::string::npos);
    // The failed open leaves the earlier dictionary and title in place.
    EXPECT_EQ(window_.State.ImageCount, 4);
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("TXD Vostrane: city.txd"));
}

TEST_F(MainWindow, CommandErrorsAreShownAndTheProgramGoesOn) {
    Open();
    window_.State.RwVersion = 0x80000000u;  // the version message refuses it
    // BitBtn1Click shows the dictionary's RenderWare version as a message.
    window_.BitBtn1Click();
    ASSERT_EQ(ui_.messages.size(), 1u);
    window_.State.RwVersion = RwVersionSA;
    window_.BitBtn1Click();
    // With the SA stamp the message is this exact text, shown after the earlier error.
    EXPECT_EQ(ui_.messages.back(), "Renderware 3.15.15 - binary: 63 library: 6147");
}

TEST_F(MainWindow, VersionBoxChoiceMarksTheDictionaryChanged) {
    Open();
    // Calling the activated signal directly acts like a user's choice. setCurrentIndex would not
    // emit activated, and the handler would not run.
    window_.gameid->activated(4);
    EXPECT_EQ(window_.State.RwVersion, RwVersionSA);
    EXPECT_EQ(window_.State.FileChanged, 1);
    // Index 1 picks the GTAVC stamp, so the box maps each index to its own constant.
    window_.gameid->activated(1);
    EXPECT_EQ(window_.State.RwVersion, RwVersionGTAVC);
}

TEST_F(MainWindow, EveryStampOfAGameShowsThatGameInTheVersionBox) {
    const struct {
        std::uint32_t stamp;
        const char* shown;
    } cases[] = {{0x0C02FFFF, "GTA3"}, {0x0401FFFF, "GTA3"}, {0x00000310, "GTA3"}, {0x1005FFFF, "GTAVC"},
                 {0x1803FFFF, "SAN ANDREAS"}};
    const fs::path folder = TestFolder("version_box");
    for (const auto& c : cases) {
        EditorState source;
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        list.push_back(MakeUncompressed("wall", 8, 8, PixelFormat::Bit32, 0));
        testing::SetTextures(source, std::move(list));
        source.RwVersion = c.stamp;
        // Each stamp gets its own file, named by the stamp in decimal.
        const fs::path file = folder / (std::to_string(c.stamp) + ".txd");
        SaveTxd(source, ui_, file);
        // Each open replaces the previous dictionary without a question, because the previous one
        // was never changed.
        window_.OpenFile(file.string());
        EXPECT_EQ(window_.gameid->currentText(), QString::fromLatin1(c.shown)) << std::hex << c.stamp;
        // The box shows the game, but State keeps the exact stamp read from the file, not a
        // canonical one.
        EXPECT_EQ(window_.State.RwVersion, c.stamp);
        EXPECT_EQ(window_.State.FileChanged, 0);
    }
}

TEST_F(MainWindow, ThePreviewNeverShowsATextureOfAnotherDictionary) {
    Open();
    ASSERT_FALSE(window_.txdview->Picture().isNull());
    // With the headers shown, the user stops at the first texture of the next dictionary.
    window_.Debuginfo1->trigger();
    ASSERT_EQ(window_.State.DebugInfo, 1);
    // Answering No stops the load at its first texture.
    ui_.answers.push_back(MsgAnswer::No);
    window_.OpenFile(WriteDictionary("stale_preview").string());
    ASSERT_EQ(ui_.questions.size(), 1u);
    // After the stopped load nothing is loaded: the list, the preview picture, the preview size
    // and the slider are all reset, not left on the old textures.
    EXPECT_EQ(window_.State.ImageCount, 0);
    EXPECT_EQ(window_.TxdList->model()->rowCount(), 0);
    EXPECT_TRUE(window_.txdview->Picture().isNull());
    EXPECT_EQ(window_.txdview->size(), QSize(0, 0));
    EXPECT_FALSE(window_.mipmapbar->isEnabled());
    EXPECT_EQ(window_.lbl_mipmaplvl->text(), QStringLiteral("No mipmaps"));
    // The second trigger turns the header display back off.
    window_.Debuginfo1->trigger();
}

TEST_F(MainWindow, FileDialogsStartBesideTheDictionaryOrWhereTheyWereLastUsed) {
    Open();
    // The dictionary's own folder is what the dialogs are expected to start in.
    const fs::path folder = window_.State.CurrentFile.parent_path();
    ASSERT_TRUE(folder.is_absolute());
    window_.Select(0);  // road
    // Runs the command, expects exactly one proposed name, and returns the newest one, or an empty
    // path when none came.
    const auto proposed = [&](const std::function<void()>& command) {
        const std::size_t before = ui_.proposedNames.size();
        command();
        EXPECT_EQ(ui_.proposedNames.size(), before + 1);
        return ui_.proposedNames.empty() ? fs::path() : ui_.proposedNames.back();
    };
    const auto openClick = [&] { QTest::mouseClick(window_.btn_open, Qt::LeftButton); };
    const auto saveAs = [&] { window_.SaveTXDas1->trigger(); };
    const auto exportTga = [&] { window_.ExportTGA1->trigger(); };
    const auto exportAll = [&] { window_.Exportalltexturestotga1->trigger(); };
    const auto import = [&] { QTest::mouseClick(window_.btn_import1, Qt::LeftButton); };
    EXPECT_EQ(proposed(openClick), folder);
    // Save As proposes the dictionary's current name, while the TGA export and the import propose
    // the selected texture's name.
    EXPECT_EQ(proposed(saveAs), folder / "city.txd");
    EXPECT_EQ(proposed(exportTga), folder / "road");
    // The export-all dialog proposes a placeholder file name inside the folder.
    EXPECT_EQ(proposed(exportAll), folder / "just select folder where you want to extract");
    EXPECT_EQ(proposed(import), folder / "road");

    // A file chosen elsewhere: that dialog goes back there, the others stay beside the dictionary.
    const fs::path elsewhere = TestFolder("dialogs_elsewhere");
    // The scripted answer already carries .tga, and the file is written exactly there.
    ui_.saveNames.push_back(elsewhere / "road.tga");
    exportTga();
    ASSERT_TRUE(fs::is_regular_file(elsewhere / "road.tga"));
    // The TGA dialog now starts where its last file went, while export-all still starts beside the
    // dictionary: each dialog keeps its own folder.
    EXPECT_EQ(proposed(exportTga), elsewhere / "road");
    EXPECT_EQ(proposed(exportAll), folder / "just select folder where you want to extract");
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MainWindow, PanelButtonAndMenuEntryShowAndHideTheImgPanel) {
    // The panel starts shown, but the menu entry starts unchecked.
    EXPECT_TRUE(window_.imgpanel->isVisible());
    EXPECT_FALSE(window_.ToggleIMGEditor1->isChecked());
    // The trigger hides the panel and unchecks the button. The entry stays unchecked, so its check
    // mark does not follow the panel.
    window_.ToggleIMGEditor1->trigger();
    EXPECT_FALSE(window_.imgpanel->isVisible());
    EXPECT_FALSE(window_.btn_imgpanl->isChecked());
    EXPECT_FALSE(window_.ToggleIMGEditor1->isChecked());
    QTest::mouseClick(window_.btn_imgpanl, Qt::LeftButton);
    EXPECT_TRUE(window_.imgpanel->isVisible());
}

// Clicks a control of the modal dialog that the next command opens.
void ClickInDialogSoon(QWidget* control) {
    // A zero-length timer fires once the next command's modal loop runs. Using control as the
    // context object drops the call if the control is destroyed first, and (4, 4) lies inside the
    // control.
    QTimer::singleShot(0, control, [control] { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, 4)); });
}

// The main window with the dialogs made at start-up.
struct MainWindowDialogs : ::testing::Test {
    // All program windows are built as at start-up. windows is declared before window, so the
    // reference binds to an object that already exists.
    std::unique_ptr<ProgramWindows> windows = CreateProgramWindows();
    Twnd_Vostrane& window = *windows->Main;
    PumpingUiPort ui;
    void SetUp() override {
        // The port is set before showing, as in the single-window fixture.
        window.SetUi(ui);
        window.show();
    }
};

TEST_F(MainWindowDialogs, PropertiesNewTextureAndNewDictionary) {
    window.OpenFile(WriteDictionary("window_dialogs").string());
    ASSERT_EQ(window.State.ImageCount, 4);

    // Properties of "glass" (32-bit with alpha): compressed becomes DXT3.
    window.Select(1);
    Twnd_txdproperties& properties = *windows->Properties;
    // Queued before the trigger, so it runs inside the properties dialog's modal loop: it ticks
    // compressed, then confirms with btn_openimg.
    QTimer::singleShot(0, &properties, [&] {
        QTest::mouseClick(properties.btn_compressed, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseClick(properties.btn_openimg, Qt::LeftButton);
    });
    window.Properties1->trigger();
    EXPECT_EQ(window.State.Images[1]->DxtKind, Dxt3);
    EXPECT_EQ(window.State.FileChanged, 1);
    // The selection stays on the edited texture.
    EXPECT_EQ(window.Selected(), 1);

    // A new 32-bit texture at the end; the selection stays.
    ClickInDialogSoon(windows->NewImage->btn_32);
    window.New1->trigger();
    ASSERT_EQ(window.State.ImageCount, 5);
    // The new texture is appended at index 4 under a fixed default name.
    EXPECT_EQ(window.State.Images[4]->Name, "32 bit image");
    EXPECT_EQ(window.TxdList->model()->rowCount(), 5);
    EXPECT_EQ(window.Selected(), 1);

    // A new dictionary: the changes are asked about first (No), then one 8-bit texture for SAN ANDREAS.
    ui.answers.push_back(MsgAnswer::No);
    ClickInDialogSoon(windows->NewImage->btn_8);
    window.CreatenewTXD1->trigger();
    ASSERT_EQ(window.State.ImageCount, 1);
    EXPECT_EQ(window.State.Images[0]->Name, "8 bit image");
    EXPECT_EQ(window.State.Images[0]->Picture.Format(), PixelFormat::Bit8);
    // A new dictionary gets version-box index 2.
    EXPECT_EQ(window.gameid->currentIndex(), 2);
    // A dictionary never saved shows an empty file name after the colon.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TXD Vostrane: "));
    EXPECT_EQ(window.Selected(), 0);
    // The flag is cleared so the test leaves no unsaved changes behind.
    window.State.FileChanged = 0;
}

TEST_F(MainWindowDialogs, PropertiesOkWithoutAChangeKeepsEveryLevel) {
    const fs::path file = TestFolder("properties_unchanged") / "levels.txd";
    {
        EditorState source;
        std::vector<std::unique_ptr<Ttxdimagepack>> list;
        // From 128 down to 1 there are 8 levels: 128, 64, 32, 16, 8, 4, 2, 1.
        list.push_back(MakeDxt("road", 128, 128, Dxt1, 8, 0));  // 128x128 down to 1x1
        testing::SetTextures(source, std::move(list));
        SaveTxd(source, ui, file);
    }
    window.OpenFile(file.string());
    ASSERT_EQ(window.State.Images[0]->MipmapCount, 8);
    // The bytes of the smallest level are copied, so any rebuild of the levels would show.
    const std::vector<std::uint8_t> last = window.State.Images[0]->Levels[7];

    Twnd_txdproperties& properties = *windows->Properties;
    QString max, count;
    // The dialog's texts exist only while it is open, so they are read inside the timer before OK
    // is clicked.
    QTimer::singleShot(0, &properties, [&] {
        max = properties.lblmipmapslbl->text();
        count = properties.mipmapsedit->text();
        QTest::mouseClick(properties.btn_openimg, Qt::LeftButton);
    });
    window.Properties1->trigger();
    // The dialog offers a maximum of 8 and shows the current 8.
    EXPECT_EQ(max, QStringLiteral("Max 8"));
    EXPECT_EQ(count, QStringLiteral("8"));
    EXPECT_EQ(window.State.Images[0]->MipmapCount, 8);
    EXPECT_EQ(window.State.Images[0]->Levels[7], last);
    // Confirming without a change leaves the dictionary unchanged and the slider label at its
    // first level.
    EXPECT_EQ(window.State.FileChanged, 0);
    EXPECT_EQ(window.lbl_mipmaplvl->text(), QStringLiteral("1 / 8"));
}

TEST(MainWindowStart, TheDictionaryNamedOnTheCommandLineOpensOnFirstShowing) {
    const fs::path file = WriteDictionary("command_line_window");
    PumpingUiPort ui;
    Twnd_Vostrane window;
    window.SetUi(ui);
    // The path is handed over before the first showing, which is what opens it.
    window.SetCommandLine({file.string()});
    window.show();
    // The open happens after show() returns. QTRY_COMPARE_WITH_TIMEOUT keeps handling events and
    // rechecking until the count is 4 or WindowWaitMs passes.
    QTRY_COMPARE_WITH_TIMEOUT(window.State.ImageCount, 4, testing::WindowWaitMs);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TXD Vostrane: city.txd"));
    EXPECT_EQ(window.Selected(), 0);
    // A file opened from the command line counts as unchanged and raises no message.
    EXPECT_EQ(window.State.FileChanged, 0);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace txdv::editor
