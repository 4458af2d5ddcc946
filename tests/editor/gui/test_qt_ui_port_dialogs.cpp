// The file dialogs of the Qt UiPort: the open dialog in which several files are chosen at once.
#include <gtest/gtest.h>

#include <filesystem>

#include <QFileDialog>
#include <QTimer>

#include "editor/core/archive/img_panel.h"
#include "editor/core/txd_test_support.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_progress.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;

struct QtUiPortDialogs : ::testing::Test {
    fs::path folder = testing::TestFolder("qt_ui_port_dialogs");
    QWidget main;
    Twnd_progress progress;
    QtUiPort ui{progress, &main};

    void SetUp() override {
        for (const char* name : {"a.dff", "b.col", "c.txt"}) testing::WriteBytes(folder / name, {1, 2, 3});
    }
    // Answers the dialog that comes up next: picks names (or cancels with an empty text).
    void Answer(const QString& names, QStringList* filters = nullptr) {
        QTimer::singleShot(0, [=, this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
            if (filters) *filters = dialog->nameFilters();
            if (names.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(ToQString(folder));
            dialog->selectFile(names);
            static_cast<QDialog*>(dialog)->accept();  // as the Open button does
        });
    }
};

TEST_F(QtUiPortDialogs, OpenFilesDialogGivesEveryChosenFile) {
    QStringList filters;
    Answer(QStringLiteral("\"a.dff\" \"b.col\""), &filters);
    const auto chosen = ui.OpenFilesDialog(ImgFilesFilter, folder / "x");
    EXPECT_EQ(chosen, (std::vector<fs::path>{folder / "a.dff", folder / "b.col"}));
    EXPECT_EQ(filters, QStringList{QStringLiteral("*.col;*.dff;*.txd;*.ifp;*.dat (*.col *.dff *.txd *.ifp *.dat)")});

    Answer(QString());
    EXPECT_TRUE(ui.OpenFilesDialog(ImgFilesFilter, folder / "x").empty());
}

} // namespace
} // namespace txdv::editor
