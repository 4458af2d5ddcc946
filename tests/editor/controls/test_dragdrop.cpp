// TQVR_dragdrop: which drops are taken and what is reported.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "editor/controls/qvr_dragdrop.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;

class DragDrop : public ::testing::Test {
protected:
    // Each test gets its own folder, named after the process id and the test's name, so tests run
    // one after another or side by side never see each other's files.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("txdv_dragdrop_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        // The handler only records what it was given and how often, for the tests to check.
        drop_.onfilesdropped = [this](int count, const std::vector<fs::path>& list) {
            ++calls_;
            count_ = count;
            list_ = list;
        };
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path MakeFile(const std::string& name) {
        const fs::path p = folder_ / name;
        // Parent folders are made too, so a name with slashes gives a nested file.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    static QUrl Url(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

    // Sends drag-enter and drop as the desktop would; returns whether the drag was accepted.
    bool Drop(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Both events start unaccepted, so isAccepted afterwards shows only what the owner's
        // handling did.
        enter.setAccepted(false);
        QApplication::sendEvent(&owner_, &enter);
        QDropEvent drop(QPointF(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        // The drop is sent even when the enter was refused; calls_ then shows whether the handler
        // was reached anyway.
        QApplication::sendEvent(&owner_, &drop);
        return enter.isAccepted();
    }

    fs::path folder_;
    QWidget owner_;
    // Declared after owner_, so owner_ is built first and destroyed last, outliving the object
    // that changes it.
    TQVR_dragdrop drop_{&owner_};
    int calls_ = 0;
    // -1 tells a test that the handler never ran.
    int count_ = -1;
    std::vector<fs::path> list_;
};

TEST_F(DragDrop, InactiveOwnerRefusesDrops) {
    EXPECT_FALSE(drop_.active());
    EXPECT_FALSE(owner_.acceptDrops());
    EXPECT_FALSE(Drop({Url(MakeFile("a.txd"))}));
    EXPECT_EQ(calls_, 0);
}

TEST_F(DragDrop, ReportsExistingFilesInDropOrderAndCountsEveryItem) {
    drop_.SetActive(true);
    EXPECT_TRUE(owner_.acceptDrops());
    const fs::path b = MakeFile("b.png"), a = MakeFile("a.png");
    // Worked: three items go in, one of them missing; count_ is 3 while the list holds only b and
    // a, in drop order, not sorted by name.
    EXPECT_TRUE(Drop({Url(b), Url(folder_ / "gone.png"), Url(a)}));
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(count_, 3);
    EXPECT_EQ(list_, (std::vector<fs::path>{b, a}));
    EXPECT_EQ(drop_.DropPoint(), QPoint(5, 6));
}

TEST_F(DragDrop, FoldersVanishedFilesAndRemoteNamesReportNothing) {
    drop_.SetActive(true);
    fs::create_directories(folder_ / "textures");
    // A folder, a missing file and a remote URL: none of them is an existing local file, so the
    // handler is not called at all.
    Drop({Url(folder_ / "textures"), Url(folder_ / "gone.txd"), QUrl(QStringLiteral("https://example.org/a.txd"))});
    EXPECT_EQ(calls_, 0);
    EXPECT_TRUE(drop_.Files().empty());
    // Text without file names is not taken at all.
    QMimeData text;
    text.setText(QStringLiteral("a.txd"));
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(&owner_, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(DragDrop, LongNamesAreReadWhole) {
    drop_.SetActive(true);
    // Well past 255 characters in all, with a last part of 200.
    const fs::path deep = MakeFile(std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(196, 'n') + ".tga");
    ASSERT_GT(deep.string().size(), 400u);
    Drop({Url(deep)});
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0], deep);
}

TEST_F(DragDrop, NamesOutsideAsciiKeepTheirBytes) {
    drop_.SetActive(true);
    const fs::path p = MakeFile("textura_\xC3\xB1" "and\xC3\xBA.png");
    // The path's UTF-8 bytes are decoded into the URL, so the reported path must come back byte
    // for byte equal.
    Drop({QUrl::fromLocalFile(QString::fromUtf8(p.string()))});
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0], p);
}

TEST(DragDropOwner, GoingAwayPutsTheOwnerBack) {
    QWidget owner;
    {
        TQVR_dragdrop drop(&owner);
        drop.SetActive(true);
        EXPECT_TRUE(owner.acceptDrops());
    }
    // Leaving the block destroys the dropper, which must turn the owner's acceptDrops back off.
    EXPECT_FALSE(owner.acceptDrops());
    EXPECT_THROW(TQVR_dragdrop(nullptr), std::invalid_argument);
}

} // namespace
} // namespace txdv::editor
