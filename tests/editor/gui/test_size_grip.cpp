// Image5, the size grip: pressing on it and dragging resizes the window from its lower right corner.
#include <gtest/gtest.h>

#include <QGridLayout>

#include "editor/gui/size_grip.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

struct SizeGrip : ::testing::Test {
    QWidget window;
    TSizeGrip* grip = new TSizeGrip;

    void SetUp() override {
        auto* layout = new QGridLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setRowStretch(0, 1);
        layout->setColumnStretch(0, 1);
        layout->addWidget(grip, 1, 1);
        window.resize(300, 200);
        window.setMinimumSize(120, 100);
        ASSERT_TRUE(testing::ShowActive(window));
    }
    void Drag(QPoint by) {
        const QPoint start(8, 8);
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        QTest::mouseMove(grip, start + by);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, start + by);
    }
};

TEST_F(SizeGrip, DraggingResizesTheWindowFromItsLowerRightCorner) {
    EXPECT_EQ(grip->mapTo(&window, QPoint(grip->width(), grip->height())), QPoint(300, 200));
    const QPoint topLeft = window.pos();
    Drag({40, 30});
    EXPECT_EQ(window.size(), QSize(340, 230));
    EXPECT_EQ(window.pos(), topLeft);
    Drag({-400, -400});  // no smaller than the window allows
    EXPECT_EQ(window.size(), QSize(120, 100));
    // Moving the mouse without pressing on the grip changes nothing.
    QTest::mouseMove(grip, QPoint(60, 60));
    EXPECT_EQ(window.size(), QSize(120, 100));
}

TEST_F(SizeGrip, MaximisedWindowKeepsItsSize) {
    window.showMaximized();
    const QSize size = window.size();
    Drag({40, 30});
    EXPECT_EQ(window.size(), size);
}

} // namespace
} // namespace txdv::editor
