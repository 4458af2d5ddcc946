// Screen capture off X11 (the offscreen platform stands for Wayland here: nothing can read the
// screen), and the geometry and drawing pieces every platform shares.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWidget>

#include "crashreport/ui/nv_bitmap_qt.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {
namespace {

TEST(ScreenCaptureGeometry, SecondMonitorLeftOfThePrimaryStartsTheVirtualScreen) {
    // The left monitor spans -1280 to 0 and the primary 0 to 1920, so the union is 3200 wide from
    // -1280. The second monitor's rows 56 to 1080 lie inside the primary's 0 to 1080.
    EXPECT_EQ(VirtualScreenRect({QRect(0, 0, 1920, 1080), QRect(-1280, 56, 1280, 1024)}), QRect(-1280, 0, 3200, 1080));
    EXPECT_EQ(VirtualScreenRect({QRect(0, 0, 1280, 1024)}), QRect(0, 0, 1280, 1024));
    // No monitors give an empty rectangle.
    EXPECT_TRUE(VirtualScreenRect({}).isEmpty());
}

// Each entry is a window rectangle and whether it belongs to the program, bottom first. An own
// window loses what foreign windows above it cover, while windows below it and own windows above
// it take nothing away.
TEST(ScreenCaptureGeometry, OwnWindowsLoseWhatLiesAboveThem) {
    struct Case {
        const char* Name;
        std::vector<TStackedWindow> Stack;  // bottom to top
        QRegion Want;
    };
    const QRect own(100, 100, 400, 300);
    const Case cases[] = {
        {"alone", {{own, true}}, QRegion(own)},
        {"foreign window below", {{QRect(0, 0, 300, 300), false}, {own, true}}, QRegion(own)},
        {"half covered", {{own, true}, {QRect(300, 50, 300, 400), false}}, QRegion(QRect(100, 100, 200, 300))},
        {"fully covered", {{own, true}, {QRect(0, 0, 1000, 1000), false}}, QRegion()},
        {"own window over own window",
         {{own, true}, {QRect(400, 300, 200, 200), true}},
         QRegion(own) | QRegion(QRect(400, 300, 200, 200))},
        {"covered one, not the other",
         {{QRect(0, 0, 50, 50), true}, {QRect(0, 0, 60, 60), false}, {own, true}},
         QRegion(own)},
    };
    // In the half-covered case the foreign window starts at x 300, so only x 100 to 300 of the own
    // window stays, 200 wide.
    for (const Case& c : cases) EXPECT_EQ(VisibleOwnRegion(c.Stack), c.Want) << c.Name;
}

TEST(ScreenCapture, WithoutX11OnlyOwnWindowsAreRendered) {
    // Without own windows nothing can be read here, so null; with own windows asked for but none
    // shown, also null.
    EXPECT_EQ(CaptureScreen(false), nullptr);
    EXPECT_EQ(CaptureScreen(true), nullptr);  // no window shown
    QWidget red;
    red.setAutoFillBackground(true);
    QPalette p = red.palette();
    p.setColor(QPalette::Window, Qt::red);
    red.setPalette(p);
    red.setGeometry(40, 30, 120, 80);
    red.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&red, 60000));  // at once; 60 s is a net
    EXPECT_EQ(CaptureScreen(false), nullptr);
    NVBitmapPtr shot = CaptureScreen(true);
    ASSERT_NE(shot, nullptr);
    // The shot covers just the one visible window, so it is the widget's 120 by 80 and red to both
    // corners.
    EXPECT_EQ(shot->Width(), 120);
    EXPECT_EQ(shot->Height(), 80);
    const QImage image = NVBitmapToImage(*shot);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(119, 79), qRgb(255, 0, 0));
    red.showMinimized();
    // A minimized window leaves nothing to render, so the result is null again.
    EXPECT_EQ(CaptureScreen(true), nullptr);
}

// The bitmap keeps rows bottom first; through Qt the top row stays on top.
TEST(NVBitmapQt, RowsKeepTheirPlaceBothWays) {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setPixel(0, 0, qRgb(10, 20, 30));
    image.setPixel(2, 1, qRgb(200, 100, 50));
    NVBitmapPtr bmp = NVBitmapFromImage(image);
    ASSERT_NE(bmp, nullptr);
    // Byte 2 of a pixel holds red, so the top row's first pixel gives 10.
    EXPECT_EQ(bmp->TopDownRow(0)[2], 10);
    // At four bytes per pixel, index 2 × 4 + 2 is red of the third pixel in the first stored row,
    // which is image row 1.
    EXPECT_EQ(bmp->Pixels()[2 * 4 + 2], 200);  // memory starts with the bottom row
    EXPECT_EQ(NVBitmapToImage(*bmp), image);
    // A null image gives no bitmap.
    EXPECT_EQ(NVBitmapFromImage(QImage()), nullptr);
    QImage canvas(5, 5, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // Painting at (1, 2) shifts every pixel by that offset: (0, 0) lands on (1, 2) and (2, 1) on
    // (3, 3).
    EXPECT_TRUE(PaintTo(*bmp, painter, 1, 2));
    painter.end();
    EXPECT_EQ(canvas.pixel(1, 2), qRgb(10, 20, 30));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(200, 100, 50));
}

TEST(DrawMouseCursor, HotSpotLandsOnThePointerAndEdgesClip) {
    TCursorImage cursor;
    cursor.Image = QImage(4, 3, QImage::Format_ARGB32_Premultiplied);
    cursor.Image.fill(Qt::transparent);
    cursor.Image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    cursor.Image.setPixel(3, 2, qRgba(0, 0, 255, 255));
    cursor.Image.setPixel(1, 1, qRgba(64, 0, 0, 128));  // half-covering red, premultiplied
    cursor.HotSpot = QPoint(1, 1);
    cursor.Position = QPoint(20, 30);
    NVBitmapPtr bmp = NVBitmapFromImage([] {
        QImage white(16, 16, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }());
    // The pointer at (20, 30) is (10, 10) in a bitmap whose top-left sits at (10, 20). The hot
    // spot (1, 1) goes there, so cursor pixel (0, 0) lands on (9, 9).
    DrawMouseCursor(*bmp, QPoint(10, 20), cursor);
    const QImage out = NVBitmapToImage(*bmp);
    EXPECT_EQ(out.pixel(9, 9), qRgb(0, 0, 0));       // (0, 0) of the cursor
    EXPECT_EQ(out.pixel(12, 11), qRgb(0, 0, 255));   // (3, 2)
    // Premultiplied red 64 at alpha 128 over white: red 64 + 255 × 127/255 = 191, green and blue 0
    // + 127 = 127.
    EXPECT_EQ(out.pixel(10, 10), qRgb(191, 127, 127));  // the hot spot, blended
    // Transparent cursor pixels leave the white below unchanged.
    EXPECT_EQ(out.pixel(11, 10), qRgb(255, 255, 255));

    cursor.Position = QPoint(10, 20);  // hangs over the top-left corner
    DrawMouseCursor(*bmp, QPoint(10, 20), cursor);
    // Cursor pixel (0, 0) now falls at (-1, -1), off the bitmap, and is clipped, while (3, 2)
    // lands on (2, 1).
    EXPECT_EQ(NVBitmapToImage(*bmp).pixel(2, 1), qRgb(0, 0, 255));
}

} // namespace
} // namespace txdv::vel
