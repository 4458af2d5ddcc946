// Twnd_dffcheck as a user meets it: a model chosen from "Cheque de Dff", its textures and masks
// beside the dictionary's, every line marked found or not, and "Refresh" after the dictionary changed.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLabel>
#include <QListView>

#include "editor/controls/marlobtn.h"
#include "editor/core/dff_test_support.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"
#include "editor/gui/list_icons.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::MakeDff;
using testing::MakeUncompressed;
using testing::ModelWith;
using testing::ScriptedUiPort;
using testing::TestFolder;
using testing::WriteBytes;

struct DffCheckWindow : ::testing::Test {
    fs::path folder = TestFolder("dffcheck_window");
    EditorState state;
    ScriptedUiPort ui;
    Twnd_dffcheck window{state};

    void SetUp() override {
        window.SetUi(ui);
        std::vector<std::unique_ptr<Ttxdimagepack>> textures;
        textures.push_back(MakeUncompressed("Wall", 8, 8, PixelFormat::Bit32, 1));
        textures.push_back(MakeUncompressed("roof", 8, 8, PixelFormat::Bit32, 0));
        testing::SetTextures(state, std::move(textures));
        state.CurrentFile = folder / "house.txd";
        WriteBytes(folder / "house.dff", MakeDff(ModelWith(testing::DffVC, {{"wall", "walla"}, {"door", "doora"},
                                                                            {"Wall", ""}}))
                                             .bytes);
        WriteBytes(folder / "car.dff", MakeDff(ModelWith(testing::DffSA, {{"roof", ""}})).bytes);
    }
    static QStringList Lines(QListView* list) {
        QStringList lines;
        // Reads the display text of column 0 of every row.
        for (int i = 0; i < list->model()->rowCount(); ++i) lines << list->model()->index(i, 0).data().toString();
        return lines;
    }
    // The mark painted at the left edge of a line: the found or the not-found picture.
    static int MarkOf(QListView* list, int line) {
        QApplication::processEvents();  // the list lays its lines out after a change
        const QImage pixels = testing::Grab(*list->viewport());
        const QRect r = list->visualRect(list->model()->index(line, 0));
        // Only fully opaque icon pixels are compared, so blended edges cannot cause a mismatch.
        // Icon 0 is the found mark and icon 1 the not-found mark; -1 means neither was found.
        for (int mark = 0; mark < 2; ++mark) {
            const QImage icon = CheckIcon(mark);
            bool same = true;
            for (int y = 0; y < 16 && same; ++y)
                for (int x = 0; x < 16 && same; ++x)
                    if (qAlpha(icon.pixel(x, y)) == 255)
                        same = testing::At(pixels, r.left() + x, r.top() + y) == QColor(icon.pixel(x, y));
            if (same) return mark;
        }
        return -1;
    }
};

TEST_F(DffCheckWindow, IsTheDesignedWindow) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Cheque de Dff"));
    // The window stays on top and is fixed at 270 pixels wide.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.minimumWidth(), 270);
    EXPECT_EQ(window.maximumWidth(), 270);
    EXPECT_EQ(window.Label1->text(), QStringLiteral(" DFF"));
    EXPECT_EQ(window.Label2->text(), QStringLiteral(" TXD"));
    EXPECT_EQ(window.btn_redo->Caption(), QStringLiteral("Refresh"));
    // Left column the model, right column the dictionary, "Refresh" along the bottom.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::WindowWaitMs));
    EXPECT_LT(window.list_dffimages->x(), window.list_txdimages->x());
    EXPECT_LT(window.list_dffimages->y(), window.list_dffalphas->y());
    EXPECT_LT(window.list_txdalphas->geometry().bottom(), window.btn_redo->y());
    EXPECT_GT(window.btn_redo->width(), 200);
}

TEST_F(DffCheckWindow, CheckShowsTheModelBesideTheDictionaryWithMarks) {
    // The scripted open dialog returns the queued file.
    ui.openNames.push_back(folder / "house.dff");
    window.Dffcheck1Click();
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::WindowWaitMs));
    EXPECT_EQ(window.Label1->text(), QStringLiteral("DFF: house.dff"));
    EXPECT_EQ(window.Label2->text(), QStringLiteral("TXD: house.txd"));
    // The model's "Wall" with an empty mask does not add a line of its own, so only wall and door
    // are listed, and the empty mask is not listed either.
    EXPECT_EQ(Lines(window.list_dffimages), (QStringList{QStringLiteral("wall"), QStringLiteral("door")}));
    EXPECT_EQ(Lines(window.list_dffalphas), (QStringList{QStringLiteral("walla"), QStringLiteral("doora")}));
    // The dictionary's "Wall" is shown as "wall", and only it has an alpha line, since roof has
    // none.
    EXPECT_EQ(Lines(window.list_txdimages), (QStringList{QStringLiteral("wall"), QStringLiteral("roof")}));
    EXPECT_EQ(Lines(window.list_txdalphas), (QStringList{QStringLiteral("walla")}));
    EXPECT_EQ(window.list_dffimages->visualRect(window.list_dffimages->model()->index(0, 0)).height(), DffCheckItemHeight);
    // Model "wall" is found against dictionary "Wall", so matching ignores case; door and doora
    // are marked not found.
    EXPECT_EQ(MarkOf(window.list_dffimages, 0), 0);
    EXPECT_EQ(MarkOf(window.list_dffimages, 1), 1);
    EXPECT_EQ(MarkOf(window.list_dffalphas, 0), 0);
    EXPECT_EQ(MarkOf(window.list_dffalphas, 1), 1);
    EXPECT_EQ(MarkOf(window.list_txdimages, 0), 0);
    EXPECT_EQ(MarkOf(window.list_txdimages, 1), 1);

    // The dictionary gains a door: "Refresh" marks it on both sides.
    state.Images[1]->Name = "DOOR";
    QTest::mouseClick(window.btn_redo, Qt::LeftButton);
    EXPECT_EQ(Lines(window.list_txdimages), (QStringList{QStringLiteral("wall"), QStringLiteral("door")}));
    EXPECT_EQ(MarkOf(window.list_dffimages, 1), 0);
    EXPECT_EQ(MarkOf(window.list_txdimages, 1), 0);

    // A second model replaces both model lists.
    ui.openNames.push_back(folder / "car.dff");
    window.Dffcheck1Click();
    EXPECT_EQ(window.Label1->text(), QStringLiteral("DFF: car.dff"));
    EXPECT_EQ(Lines(window.list_dffimages), (QStringList{QStringLiteral("roof")}));
    EXPECT_TRUE(Lines(window.list_dffalphas).isEmpty());
    // roof is marked not found because the dictionary's roof became DOOR above.
    EXPECT_EQ(MarkOf(window.list_dffimages, 0), 1);
}

TEST_F(DffCheckWindow, CancelledOrUnreadableModelLeavesTheWindowAsItWas) {
    // No queued name means a cancelled dialog, so the window is not shown.
    window.Dffcheck1Click();  // dialog cancelled
    EXPECT_FALSE(window.isVisible());
    WriteBytes(folder / "bad.dff", {0x10, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0x03, 0x18});
    ui.openNames.push_back(folder / "bad.dff");
    // The unreadable model gives one message naming the file, and the labels keep their designed
    // text.
    window.Dffcheck1Click();
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("bad.dff"), std::string::npos);
    EXPECT_EQ(window.Label1->text(), QStringLiteral(" DFF"));
}

} // namespace
} // namespace txdv::editor
