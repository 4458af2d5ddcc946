// Twnd_progress and the progress of the Qt UiPort: what a long job shows, and that the main
// window comes back however the job ends.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "editor/core/window/ui_port.h"
#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_progress.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

// Checks the window as laid out: a fixed size (equal minimum and maximum), kept on top, with no
// close or minimise and maximise buttons, a 0 to 100 bar above a 32 by 32 icon, and the icon to
// the left of a word-wrapped label.
TEST(WndProgress, IsTheDesignedWindow) {
    Twnd_progress w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Cargando..."));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.ProgressBar1->minimum(), 0);
    EXPECT_EQ(w.ProgressBar1->maximum(), 100);
    EXPECT_LT(w.ProgressBar1->y(), w.Image1->y());
    EXPECT_EQ(w.Image1->size(), QSize(32, 32));
    EXPECT_FALSE(w.Image1->pixmap().isNull());
    EXPECT_TRUE(w.Label1->wordWrap());
    EXPECT_LT(w.Image1->x(), w.Label1->x());
}

// Each test gets a fresh main widget and progress window; the port disables the widget and shows
// the progress window while a job runs.
class QtProgress : public ::testing::Test {
protected:
    QWidget main_;
    Twnd_progress progress_;
    QtUiPort ui_{progress_, &main_};
};

TEST_F(QtProgress, JobDisablesTheMainWindowAndAdvancesTheBar) {
    main_.show();
    bool pending = false;
    // A zero-delay timer fires only when the event loop runs, so finding the flag set inside the
    // scope shows that starting the job pumped events.
    QTimer::singleShot(0, [&] { pending = true; });
    {
        ProgressScope scope(ui_, "Loading images...", 3);
        EXPECT_TRUE(pending);  // pending events were processed on showing
        EXPECT_FALSE(main_.isEnabled());
        EXPECT_TRUE(progress_.isVisible());
        EXPECT_EQ(progress_.Label1->text(), QStringLiteral("Loading images..."));
        EXPECT_EQ(progress_.ProgressBar1->maximum(), 3);
        EXPECT_EQ(progress_.ProgressBar1->value(), 0);
        for (int i = 1; i <= 3; ++i) {
            pending = false;
            // The flag is re-armed before each Step, so each step must pump events again to set
            // it.
            QTimer::singleShot(0, [&] { pending = true; });
            scope.Step(i);
            EXPECT_EQ(progress_.ProgressBar1->value(), i);
            EXPECT_TRUE(pending);
        }
        // Beyond the end the bar stays full.
        scope.Step(4);
        EXPECT_EQ(progress_.ProgressBar1->value(), 3);
        // Only the label changes here; the bar keeps its full value of 3.
        ui_.ProgressLabel("error");
        EXPECT_EQ(progress_.Label1->text(), QStringLiteral("error"));
    }
    // The scope's end hides the progress window and enables the main widget again.
    EXPECT_TRUE(main_.isEnabled());
    EXPECT_FALSE(progress_.isVisible());
}

// The exception unwinds through the ProgressScope after one step, and its destructor still ends
// the job.
TEST_F(QtProgress, JobThatRaisesPartWayStillGivesTheWindowBack) {
    main_.show();
    EXPECT_THROW(
        {
            ProgressScope scope(ui_, "Saving images...", 9);
            scope.Step(1);
            throw std::runtime_error("disk full");
        },
        std::runtime_error);
    EXPECT_TRUE(main_.isEnabled());
    EXPECT_FALSE(progress_.isVisible());
}

// The inner scope replaces the label, but its end must not re-enable the main widget while the
// outer job is still open.
TEST_F(QtProgress, JobInsideAJobKeepsTheWindowUntilTheOuterEnds) {
    {
        ProgressScope outer(ui_, "Compressing images...", 5);
        {
            ProgressScope inner(ui_, "Saving images...", 1);
            EXPECT_EQ(progress_.Label1->text(), QStringLiteral("Saving images..."));
        }
        EXPECT_FALSE(main_.isEnabled());
        EXPECT_TRUE(progress_.isVisible());
    }
    EXPECT_TRUE(main_.isEnabled());
    EXPECT_FALSE(progress_.isVisible());
    // A stray hide does nothing.
    ui_.ProgressHide();
    EXPECT_TRUE(main_.isEnabled());
}

// A maximum of 0 or -1 must not leave minimum equal to maximum, because a QProgressBar with both
// at 0 draws a busy indicator.
TEST_F(QtProgress, SingleItemAndEmptyJobsShowAnEmptyBar) {
    for (const int maximum : {0, -1}) {
        ProgressScope scope(ui_, "Loading images...", maximum);
        EXPECT_EQ(progress_.ProgressBar1->value(), 0);
        EXPECT_LT(progress_.ProgressBar1->minimum(), progress_.ProgressBar1->maximum());  // not a busy bar
        scope.Step(0);
        EXPECT_EQ(progress_.ProgressBar1->value(), 0);
    }
}

TEST_F(QtProgress, MessageDuringAJobCanBeAnswered) {
    main_.show();
    ProgressScope scope(ui_, "Loading images...", 3);
    bool enabled = false;
    // The message box runs its own modal loop, so this timer fires inside it and can inspect and
    // close the box.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        enabled = box->isEnabled();
        EXPECT_EQ(box->parentWidget(), &progress_);  // above the progress window
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Escape on a Yes/No/Cancel box answers Cancel; the box was enabled even though the job had
    // disabled the main widget.
    EXPECT_EQ(ui_.MessageBox("File has changed, save?", MsgButtons::YesNoCancel), MsgAnswer::Cancel);
    EXPECT_TRUE(enabled);
}

// "Description|patterns" pairs become Qt's "Description (patterns)" joined by ";;", with the
// semicolons in a pattern turned into spaces; an empty filter gives a null QString.
TEST(QtUiPortText, FiltersAndNamesConvert) {
    EXPECT_EQ(QtFileFilter("*.bmp; *.tga;*.png|*.bmp; *.tga;*.png"),
              QStringLiteral("*.bmp; *.tga;*.png (*.bmp *.tga *.png)"));
    EXPECT_EQ(QtFileFilter("TXD files|*.txd|All|*.*"), QStringLiteral("TXD files (*.txd);;All (*.*)"));
    EXPECT_EQ(QtFileFilter(""), QString());
    EXPECT_EQ(ToQString(std::string("caf\xC3\xA9")), QStringLiteral("caf\u00E9"));
    // Bytes that are not valid UTF-8 are read as 8-bit characters, so 0xE9 becomes é.
    EXPECT_EQ(ToQString(std::string("caf\xE9")), QStringLiteral("caf\u00E9"));  // an old 8-bit name
    // A non-ASCII path goes to QString and back unchanged.
    EXPECT_EQ(ToPath(ToQString(std::filesystem::path("/tmp/d\xC3\xAD" "a.txd"))), std::filesystem::path("/tmp/d\xC3\xAD" "a.txd"));
}

} // namespace
} // namespace txdv::editor
