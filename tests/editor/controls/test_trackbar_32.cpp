// TTrackbar_32: the platform's drawing in Normal, and the custom styles' channel, thumb, glyph
// and focus rectangle.
#include <gtest/gtest.h>

#include <QTest>

#include "editor/controls/trackbar_32.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

using testing::At;
using testing::Grab;

// Every colour differs from the others, so one pixel read tells which part of the bar painted it.
const QColor kFace(0x30, 0x30, 0x70), kThumb(0x10, 0xA0, 0x10), kTrack(0xA0, 0x20, 0x20), kLight(0xF0, 0xF0, 0x20),
    kShadow(0x20, 0x70, 0x70), kBorder(0x60, 0x00, 0x90);

// Sets the style first, then every colour, on a 200 x 40 bar that tests may resize afterwards.
void Colour(TTrackbar_32& bar, T___drawstyle style) {
    bar.resize(200, 40);
    bar.SetDrawstyle(style);
    bar.SetColor(kFace);
    bar.SetThumbcolor(kThumb);
    bar.SetTrackcolor(kTrack);
    bar.SetColor_light(kLight);
    bar.SetColor_shadow(kShadow);
    bar.SetBordercolor(kBorder);
}

// An 8 x 8 glyph: magenta all round, including the transparent corner colour, with blue at rows
// and columns 2 to 5.
QImage MagentaGlyph() {
    QImage glyph(8, 8, QImage::Format_RGB32);
    glyph.fill(Qt::magenta);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) glyph.setPixel(x, y, qRgb(0, 0, 255));
    return glyph;
}

// Range 0 to 10 with ticks below, matching the plain slider built for comparison in the next test.
TEST(Trackbar32, StartsAsTheToolkitTrackBar) {
    TTrackbar_32 bar;
    EXPECT_EQ(bar.orientation(), Qt::Horizontal);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 10);
    EXPECT_EQ(bar.tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(bar.Drawstyle(), T___drawstyle::Normal);
    EXPECT_TRUE(bar.DrawFocusRect());
    EXPECT_FALSE(bar.Enableselrange());
    EXPECT_FALSE(bar.Autohint());
    EXPECT_EQ(bar.bordercolor(), QColor(Qt::black));
}

// In Normal style the glyph and track colour are kept but unused. The bar must draw exactly like a
// QSlider set up the same way.
TEST(Trackbar32, NormalLeavesThePlatformDrawingAloneEvenWithAGlyph) {
    TTrackbar_32 bar;
    bar.resize(200, 40);
    bar.setValue(3);
    bar.SetGlyph(MagentaGlyph());
    bar.SetTrackcolor(Qt::red);
    QSlider plain(Qt::Horizontal);
    plain.resize(200, 40);
    plain.setRange(0, 10);
    plain.setTickPosition(QSlider::TicksBelow);
    plain.setTickInterval(1);
    plain.setValue(3);
    // The style caches the pieces it draws, and its very first drawing can differ by a shade.
    Grab(plain);
    // Equality of the two images means every pixel matches, not just a sample of them.
    EXPECT_EQ(Grab(bar), Grab(plain));
}

TEST(Trackbar32, SpecialPaintsChannelAndBothSidedThumbInItsColours) {
    TTrackbar_32 bar;
    Colour(bar, T___drawstyle::Special);
    bar.resize(200, 60);
    bar.setTickPosition(QSlider::TicksBothSides);
    bar.setValue(0);
    const QImage image = Grab(bar);
    // Both rectangles use exclusive Right and Bottom: the last pixel of each is read at Right - 1
    // and Bottom - 1.
    const TrackRect c = bar.ChannelRect(), t = bar.ThumbRect();
    // The channel must be taller than 4 pixels so that row Top + 2 lies inside the track fill,
    // below border and shadow.
    ASSERT_GT(c.Bottom - c.Top, 4);
    // Far right of the channel, away from the thumb at 0.
    const int x = c.Right - 3;
    EXPECT_EQ(At(image, 0, 0), kFace);
    // From the top-left inward: border, then shadow one row in, then the track fill. Light closes
    // the inner bottom-right.
    EXPECT_EQ(At(image, x, c.Top), kBorder);
    EXPECT_EQ(At(image, c.Right - 1, c.Bottom - 1), kBorder);
    EXPECT_EQ(At(image, x, c.Top + 1), kShadow);
    EXPECT_EQ(At(image, c.Right - 2, c.Bottom - 2), kLight);
    EXPECT_EQ(At(image, x - 1, c.Top + 2), kTrack);
    // With ticks on both sides the thumb is a plain bevelled box: border outside, light top-left,
    // shadow bottom-right, thumb colour in the middle.
    EXPECT_EQ(At(image, t.Left, t.Top), kBorder);
    EXPECT_EQ(At(image, t.Left + 1, t.Top + 1), kLight);
    EXPECT_EQ(At(image, t.Right - 2, t.Bottom - 3), kShadow);
    EXPECT_EQ(At(image, (t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2), kThumb);
}

// With ticks on one side, the thumb's tip points toward them, so the tip row and the base row swap
// with the tick side.
TEST(Trackbar32, OneSidedThumbIsAPointerTowardTheTicks) {
    struct Case {
        QSlider::TickPosition ticks;
        bool tipDown;
    };
    for (const Case c : {Case{QSlider::TicksBelow, true}, Case{QSlider::TicksAbove, false}}) {
        TTrackbar_32 bar;
        Colour(bar, T___drawstyle::Special);
        bar.setTickPosition(c.ticks);
        bar.setValue(5);
        const QImage image = Grab(bar);
        const TrackRect t = bar.ThumbRect();
        // The centre column, counting Right as exclusive; for example, Left 10 and Right 21 give
        // 10 + 10 / 2 = 15.
        const int mid = t.Left + (t.Right - 1 - t.Left) / 2;
        const int tipY = c.tipDown ? t.Bottom - 1 : t.Top;
        const int baseY = c.tipDown ? t.Top : t.Bottom - 1;
        EXPECT_EQ(At(image, mid, tipY), kBorder);
        // Beside the tip lies the filled thumb rectangle, outside the pointer.
        EXPECT_EQ(At(image, t.Left, tipY), kThumb);
        // The base corner lies on the outline, while the tip-row corner lies outside the pointer
        // and shows the thumb fill.
        EXPECT_EQ(At(image, t.Left, baseY), kBorder);
        EXPECT_EQ(At(image, t.Left + 1, (t.Top + t.Bottom) / 2), kLight);
        EXPECT_EQ(At(image, t.Right - 2, (t.Top + t.Bottom) / 2), kShadow);
    }
}

// In Flat style, the channel is shadow along its top, light along its bottom, and track colour
// inside.
TEST(Trackbar32, FlatAndLineStylesPaintTheirChannels) {
    TTrackbar_32 bar;
    Colour(bar, T___drawstyle::Flat);
    bar.setValue(0);
    QImage image = Grab(bar);
    TrackRect c = bar.ChannelRect();
    const int x = c.Right - 4;
    EXPECT_EQ(At(image, x, c.Top), kShadow);
    EXPECT_EQ(At(image, c.Left + 30, c.Bottom - 1), kLight);
    EXPECT_EQ(At(image, x, c.Top + 1), kTrack);

    // The unknown style draws a wedge instead of a box. The test reads ChannelRect again after the
    // style change.
    bar.SetDrawstyle(T___drawstyle::unknown);
    image = Grab(bar);
    c = bar.ChannelRect();
    // The wedge: a shadow slope up to the right, light down its right end and along the bottom.
    EXPECT_EQ(At(image, c.Left, c.Bottom - 1), kShadow);
    EXPECT_EQ(At(image, c.Right - 2, c.Top + 1), kLight);
    // The bottom light line is read on row Bottom itself, not Bottom - 1.
    EXPECT_EQ(At(image, c.Left + 40, c.Bottom), kLight);
}

TEST(Trackbar32, VerticalSpecialChannelUsesTheTransposedChannel) {
    TTrackbar_32 bar;
    Colour(bar, T___drawstyle::Special);
    bar.setOrientation(Qt::Vertical);
    bar.resize(40, 200);
    bar.setValue(0);
    const TrackRect c = bar.ChannelRect();
    // The points take their coordinates crosswise from the channel's fields (x from Left and
    // Bottom, y from Top and Right). The asserts make sure they still form a box before any pixel
    // is read.
    const int x1 = c.Left + 8, y1 = c.Top - 8, x2 = c.Bottom, y2 = c.Right - 4;
    ASSERT_LT(x1, x2);
    ASSERT_LT(y1, y2);
    const QImage image = Grab(bar);
    // The thumb sits at the bottom at the minimum; the channel's top corners are clear.
    EXPECT_EQ(At(image, x1, y1), kBorder);
    EXPECT_EQ(At(image, x2 - 1, y1), kBorder);
    EXPECT_EQ(At(image, x1 + 1, y1 + 1), kShadow);
}

// The count is read straight after each setter, with no event processing in between, so each
// setter must paint synchronously, not just schedule a repaint.
TEST(Trackbar32, SettingAColourRepaintsAtOnce) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    TTrackbar_32 bar;
    Colour(bar, T___drawstyle::Special);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, testing::WindowWaitMs));
    // The filter is installed only after the show-time paints are processed, so those paints are
    // not counted.
    QApplication::processEvents();
    bar.installEventFilter(&counter);
    bar.SetTrackcolor(Qt::cyan);
    EXPECT_EQ(counter.paints, 1);
    bar.SetThumbcolor(Qt::yellow);
    bar.SetBordercolor(Qt::white);
    // Each colour setter paints exactly once: three setters give three paints.
    EXPECT_EQ(counter.paints, 3);
    const TrackRect c = bar.ChannelRect();
    EXPECT_EQ(At(Grab(bar), c.Right - 4, c.Top + 2), QColor(Qt::cyan));
}

TEST(Trackbar32, FlatFocusRectangleOnlyWhileFocusedAndAskedFor) {
    QWidget window;
    TTrackbar_32 bar(&window);
    // A plain slider takes focus first, so the bar is first seen without focus.
    QSlider other(&window);
    other.move(0, 50);
    Colour(bar, T___drawstyle::Flat);
    // The focus rectangle inverts the face: each channel becomes 255 minus its value.
    const QColor inverted(255 - kFace.red(), 255 - kFace.green(), 255 - kFace.blue());
    ASSERT_TRUE(testing::ShowActive(window));
    other.setFocus();
    EXPECT_EQ(At(Grab(bar), 0, 0), kFace);
    bar.setFocus();
    ASSERT_TRUE(bar.hasFocus());
    EXPECT_EQ(At(Grab(bar), 0, 0), inverted);
    // The rectangle is dotted, so the pixel next to an inverted one keeps the face colour.
    EXPECT_EQ(At(Grab(bar), 1, 0), kFace);
    bar.SetDrawFocusRect(false);
    EXPECT_EQ(At(Grab(bar), 0, 0), kFace);
    // Special never draws one.
    bar.SetDrawFocusRect(true);
    bar.SetDrawstyle(T___drawstyle::Special);
    EXPECT_EQ(At(Grab(bar), 0, 0), kFace);
}

// Every custom style stretches the glyph into the thumb, drops its corner colour, and puts the
// blue centre at the thumb's middle.
TEST(Trackbar32, GlyphIsStretchedIntoTheThumbWithoutItsCornerColour) {
    for (const T___drawstyle style : {T___drawstyle::Special, T___drawstyle::Flat, T___drawstyle::unknown}) {
        TTrackbar_32 bar;
        Colour(bar, style);
        bar.setValue(4);
        bar.SetGlyph(MagentaGlyph());
        const QImage image = Grab(bar);
        const TrackRect t = bar.ThumbRect();
        EXPECT_FALSE(testing::Contains(image, image.rect(), Qt::magenta));
        EXPECT_EQ(At(image, (t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2), QColor(0, 0, 255));
    }
}

TEST(Trackbar32, MouseEventsArePassedOnAndHandlerErrorsSwallowed) {
    TTrackbar_32 bar;
    bar.resize(200, 40);
    int downs = 0;
    // The handler counts the press and then throws. The bar must still process the click itself.
    bar.OnMouseDown = [&](QObject*, QMouseEvent*) {
        ++downs;
        throw std::runtime_error("dropped");
    };
    const TrackRect c = bar.ChannelRect();
    // The click is near the right end of the channel, far from the thumb at 0.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(c.Right - 5, (c.Top + c.Bottom) / 2));
    EXPECT_EQ(downs, 1);
    // The value moved off 0, so the slider's own mouse handling still ran after the exception was
    // swallowed.
    EXPECT_GT(bar.value(), 0);
}

} // namespace
} // namespace txdv::editor
