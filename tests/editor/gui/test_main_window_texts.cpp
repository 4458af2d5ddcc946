// The main window's texts as a user reads them: long texture names before the thumbnails, the
// IMG panel's sizes and names, every caption at the smallest window and while the preview gives
// way to the list, and the look of the IMG panel's buttons while a job runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "editor/controls/marlobtn.h"
#include "editor/core/dictionary/txd_writer.h"
#include "editor/gui/img_panel_widget.h"
#include "editor/gui/program_windows.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/txd_list_view.h"
#include "editor/gui/wnd_vostrane.h"
#include "editor/qt_test_support.h"
#include "../core/scripted_ui_port.h"
#include "../core/txd_test_support.h"
#include "platform/img_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUiPort;
using testing::TestFolder;

// Two textures whose names fill the 32 characters of their fields.
fs::path WriteLongNames() {
    EditorState source;
    std::vector<std::unique_ptr<Ttxdimagepack>> list;
    for (const char* name : {"vehicle_generic_detail_wheel_128", "building_facade_windows_dirty_64"}) {
        list.push_back(testing::MakeUncompressed(name, 64, 64, PixelFormat::Bit32, 1));
        list.back()->AlphaName = std::string(name).substr(0, 31) + "a";
    }
    testing::SetTextures(source, std::move(list));
    ScriptedUiPort ui;
    const fs::path file = TestFolder("long_names") / "long.txd";
    SaveTxd(source, ui, file);
    return file;
}

// A caption shows whole: the widget is shown and at least as wide as its text needs.
void ExpectWhole(const QWidget* w, const char* what) {
    EXPECT_TRUE(w->isVisible()) << what;
    if (const auto* b = qobject_cast<const QToolButton*>(w)) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << what;
    } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
        EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(l->text())) << what;
    } else if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what;
    } else if (const auto* m = dynamic_cast<const TMarlobtn*>(w)) {
        EXPECT_GE(m->width(), QFontMetrics(m->font()).horizontalAdvance(m->Caption()) + 4) << what;
    }
}

void ExpectEveryCaptionWhole(Twnd_Vostrane& window) {
    for (QToolButton* b : window.ToolBar1->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (b->objectName() != QStringLiteral("qt_toolbar_ext_button")) ExpectWhole(b, qPrintable(b->toolTip()));
    for (QWidget* w : std::initializer_list<QWidget*>{window.btn_view_image, window.btn_view_alpha,
                                                      window.btn_view_alphamix, window.lbl_mipmaplvl, window.gameid,
                                                      window.imgpanel->btn_openimg, window.imgpanel->btn_imgactions})
        ExpectWhole(w, qPrintable(w->objectName() + w->toolTip()));
    for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(w->isVisible()) << "tool buttons went into the overflow menu";
}

struct MainWindowTexts : ::testing::Test {
    ScriptedUiPort ui;
    Twnd_Vostrane window;
    void SetUp() override {
        window.SetUi(ui);
        ASSERT_TRUE(testing::ShowActive(window));
    }
    void TearDown() override { window.State.FileChanged = 0; }
};

TEST_F(MainWindowTexts, LongTextureNamesAreCutBeforeTheThumbnail) {
    window.OpenFile(WriteLongNames().string());
    ASSERT_EQ(window.State.ImageCount, 2);
    for (bool large : {true, false}) {
        if (window.large_preview->isChecked() != large) QTest::mouseClick(window.large_preview, Qt::LeftButton);
        QApplication::processEvents();
        const QImage list = testing::Grab(*window.TxdList->viewport());
        const QRect row = window.TxdList->visualRect(window.TxdList->model()->index(1, 0));  // not selected
        const QFontMetrics metrics(window.TxdList->font());
        const TxdListItemDrawing d = LayoutTxdListItem(*window.State.Images[1],
                                                       {row.left(), row.top(), row.right() + 1, row.bottom() + 1},
                                                       false, false, large, metrics.height());
        const int right = d.Lines[0].Right;
        ASSERT_LT(right, d.Frame.Left);
        const QColor face = window.TxdList->palette().color(QPalette::Button);
        // Between the texts and the thumbnail's frame there is nothing but the entry's face ...
        const QRect gap(right, d.Lines[0].Y, d.Frame.Left - right, d.BoldLines.back().Y + metrics.height() - d.Lines[0].Y);
        EXPECT_EQ(testing::ColoursIn(list, gap), QSet<QRgb>{face.rgb() | 0xFF000000u}) << large;
        // ... and the names reach up to it: cut there, with the ellipsis at the end.
        for (const ListText& line : d.Lines) {
            const QRect end(right - 8, line.Y, 8, metrics.height());
            EXPECT_GT(testing::ColoursIn(list, end).size(), 1) << line.Text << large;
        }
    }
}

TEST_F(MainWindowTexts, WhenASplitterMovesThePreviewGivesWayFirst) {
    window.OpenFile(WriteLongNames().string());
    QApplication::processEvents();
    const int listWidth = window.TxdList->width();
    const int previewWidth = window.ScrollBox1->width();
    // Widening the IMG panel by 200 pixels takes them from the preview alone.
    QWidget* handle = window.Splitter2->handle(1);
    const QPoint from(handle->width() / 2, 100);
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, from + QPoint(200, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(200, 0));
    QApplication::processEvents();
    EXPECT_EQ(window.imgpanel->width(), 150 + 200);
    EXPECT_EQ(window.TxdList->width(), listWidth);
    EXPECT_EQ(window.ScrollBox1->width(), previewWidth - 200);
    // The view buttons went above the slider and the version box, every caption whole.
    EXPECT_LT(window.btn_view_image->mapTo(&window, QPoint()).y(), window.gameid->mapTo(&window, QPoint()).y());
    ExpectEveryCaptionWhole(window);
    // Narrowing the window later still keeps the list as it is while the preview can give way.
    window.resize(window.width() - 50, window.height());
    QApplication::processEvents();
    EXPECT_EQ(window.TxdList->width(), listWidth);
}

TEST_F(MainWindowTexts, TheSmallestWindowKeepsEveryCaptionWhole) {
    window.OpenFile(WriteLongNames().string());
    // As a window system without a window manager does: the window is simply made smaller.
    window.windowHandle()->resize(640, 360);
    const QSize least = window.minimumSizeHint();
    // The window takes the small size first and then grows back.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return window.size() == window.windowHandle()->size() && window.width() >= least.width() &&
               window.height() >= least.height();
    }, testing::WindowWaitMs));
    QApplication::processEvents();
    EXPECT_GT(least.width(), 640);
    EXPECT_LT(least.width(), 1133);
    ExpectEveryCaptionWhole(window);
}

// Greenish pixels: the size texts of the IMG list.
int GreenPixels(const QImage& image, const QRect& area) {
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.green() > c.red() + 30 && c.green() > c.blue() + 30) ++count;
        }
    return count;
}

TEST_F(MainWindowTexts, ImgPanelSizesShowWholeAndLongNamesAreCutBeforeThem) {
    const fs::path folder = TestFolder("img_texts");
    platform::testing::MakeImgArchive(folder, "gta3",
                                      {{"generic_vehicle_big.txd", platform::testing::EntryBytes(500 * 2048, 1)},
                                       {"a.dff", platform::testing::EntryBytes(100, 2)}});
    ASSERT_TRUE(window.imgpanel->OpenImgFile(folder / "gta3.img"));
    QListView& list = *window.imgpanel->ListBox1;
    list.selectionModel()->clearSelection();
    list.setCurrentIndex({});
    for (int panelWidth : {150, 320}) {
        window.Splitter2->setSizes({panelWidth, window.width() - panelWidth});
        QApplication::processEvents();
        const QImage shown = testing::Grab(*list.viewport());
        const QRect row = list.visualRect(list.model()->index(0, 0));
        const ImgLineTexts texts = window.imgpanel->LineTexts(0);
        ASSERT_EQ(texts.Size, QStringLiteral("1000Kb"));
        // The size text, drawn alone on the list's face, has as many green pixels as in the list.
        QImage whole(200, row.height(), QImage::Format_RGB32);
        whole.fill(list.palette().color(QPalette::Active, QPalette::Base));
        {
            QPainter p(&whole);
            p.setFont(list.font());
            p.setPen(QColor(0x00, 0x80, 0x00));
            p.drawText(whole.rect(), Qt::AlignLeft | Qt::AlignTop, texts.Size);
        }
        EXPECT_EQ(GreenPixels(shown, texts.SizeRect.intersected(row)), GreenPixels(whole, whole.rect())) << panelWidth;
        EXPECT_LE(texts.SizeRect.left() + QFontMetrics(list.font()).horizontalAdvance(texts.Size), row.right() + 1);
        // A name too long for the narrow panel ends with an ellipsis before the size, the wide
        // panel shows it whole; nothing dark lies beyond it.
        if (panelWidth == 150)
            EXPECT_TRUE(texts.Name.endsWith(QChar(0x2026))) << texts.Name.toStdString();
        else
            EXPECT_EQ(texts.Name, QStringLiteral("generic_vehicle_big.txd"));
        EXPECT_LT(texts.NameRect.right(), texts.SizeRect.left());
        const QRect beyond(texts.NameRect.right() + 1, row.top(), row.right() - texts.NameRect.right(), row.height());
        for (QRgb c : testing::ColoursIn(shown, beyond))
            EXPECT_FALSE(qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100) << panelWidth;
    }
    // A short entry keeps the column: its size starts where the long one's does.
    EXPECT_EQ(window.imgpanel->LineTexts(1).SizeRect.left(), window.imgpanel->LineTexts(0).SizeRect.left());
}

TEST(MainWindowJob, TheImgPanelButtonsLookDisabledWhileAJobDisablesTheWindow) {
    auto windows = CreateProgramWindows();
    Twnd_Vostrane& window = *windows->Main;
    window.show();
    TMarlobtn& open = *window.imgpanel->btn_openimg;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::WindowWaitMs));
    const QImage enabled = testing::Grab(open);
    open.SetEnabled(false);
    const QImage disabled = testing::Grab(open);
    open.SetEnabled(true);
    ASSERT_NE(enabled, disabled);

    windows->Ui->ProgressShow("Loading images...", 3);
    ASSERT_FALSE(window.isEnabled());
    EXPECT_EQ(testing::Grab(open), disabled);
    windows->Ui->ProgressHide();
    EXPECT_EQ(testing::Grab(open), enabled);
}

} // namespace
} // namespace txdv::editor
