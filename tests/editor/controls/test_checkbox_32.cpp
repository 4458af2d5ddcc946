// Tcheckbox_32: push-like look, word wrap, flat box and clicks anywhere on it.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include "editor/controls/canvas.h"
#include "editor/controls/checkbox_32.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

using testing::At;
using testing::Grab;

// A new box is expected to wrap words and to be neither push-like nor flat, so every later test
// that wants one line, the push look or the flat box turns that on or off itself.
TEST(Checkbox32, StartsWrappingNeitherPushLikeNorFlat) {
    Tcheckbox_32 box;
    EXPECT_TRUE(box.wordwrap());
    EXPECT_FALSE(box.button());
    EXPECT_FALSE(box.Flat());
}

// For both the raised and the flat look, the push-like box must draw pixel for pixel like a
// checkable QPushButton of the same text and size, unchecked and checked. Word wrap goes off first
// so the caption lies on one line, as the push button's does.
TEST(Checkbox32, PushLikeLooksLikeAPushButtonThatStaysPressedWhileChecked) {
    for (const bool flat : {false, true}) {
        Tcheckbox_32 box;
        box.setText(QStringLiteral("Comprimido:"));
        box.resize(100, 26);
        box.SetWordwrap(false);
        box.SetButton(true);
        box.SetFlat(flat);
        QPushButton push(QStringLiteral("Comprimido:"));
        push.resize(100, 26);
        push.setCheckable(true);
        push.setFlat(flat);
        Grab(push);  // the style caches what it draws; compare settled drawings
        for (const bool checked : {false, true}) {
            box.setChecked(checked);
            push.setChecked(checked);
            EXPECT_EQ(Grab(box), Grab(push)) << "flat " << flat << " checked " << checked;
        }
        // Unchecked again, so the click below moves it from unchecked to checked and `up` is the
        // drawing it must differ from.
        box.setChecked(false);
        const QImage up = Grab(box);
        QTest::mouseClick(&box, Qt::LeftButton);
        EXPECT_TRUE(box.isChecked());
        EXPECT_NE(Grab(box), up);
    }
}

// The rows of the image that hold pixels of the text colour.
int InkRows(const QImage& image, const QColor& ink) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The first 20 columns are not searched; only ink from x = 20 rightwards counts towards a
        // row.
        for (int x = 20; x < image.width(); ++x) {
            if (QColor(image.pixel(x, y)) == ink) {
                ++rows;
                // One matching pixel is enough; the break makes each row count at most once.
                break;
            }
        }
    }
    return rows;
}

TEST(Checkbox32, LongCaptionWrapsOntoFurtherLines) {
    Tcheckbox_32 box;
    box.setFont(testing::CrispFont(box.font()));
    box.setText(QStringLiteral("Usar la compresion DXT5 con alfa para esta textura"));
    box.resize(120, 80);
    // Rebuilt from rgb() so it is an opaque RGB colour like those QColor makes from image pixels,
    // since QColor equality also compares the colour spec.
    const QColor ink(box.palette().color(QPalette::WindowText).rgb());
    const int lineRows = InkRows(Grab(box), ink);
    box.SetWordwrap(false);
    const int singleRows = InkRows(Grab(box), ink);
    ASSERT_GT(singleRows, 0);
    // Worked: if the one-line caption fills 10 rows of ink, the wrapped one at 120 px wide must
    // fill more than 20, which takes at least three lines.
    EXPECT_GT(lineRows, 2 * singleRows);
    // The push-like box wraps too.
    box.SetWordwrap(true);
    box.SetButton(true);
    // The push-like look draws its caption in ButtonText, not WindowText, so its ink is sought in
    // that colour.
    EXPECT_GT(InkRows(Grab(box), QColor(box.palette().color(QPalette::ButtonText).rgb())), 2 * singleRows);
}

TEST(Checkbox32, WholeControlTakesClicks) {
    Tcheckbox_32 box;
    box.setText(QStringLiteral("Se usa alfa, en dos lineas de texto largo"));
    box.resize(90, 60);
    // (85, 55) lies 5 px in from the bottom-right corner of the 90 by 60 box, far from the
    // indicator on the left.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(85, 55));
    EXPECT_TRUE(box.isChecked());
    // Space clears it again, so key and mouse act on the same checked state.
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_FALSE(box.isChecked());
}

TEST(Checkbox32, FlatBoxHasOneDarkLineRoundIt) {
    Tcheckbox_32 box;
    box.setText(QStringLiteral("x"));
    box.resize(80, 24);
    box.SetFlat(true);
    QStyleOptionButton option;
    option.initFrom(&box);
    // The indicator's rectangle comes from the current style, built from the box's own option, so
    // the test follows wherever that style places it.
    const QRect r = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    QImage image = Grab(box);
    // Opposite corners of the indicator rectangle must both be the shadow colour: the line runs
    // all round.
    EXPECT_EQ(At(image, r.left(), r.top()), ButtonShadowColor());
    EXPECT_EQ(At(image, r.right(), r.bottom()), ButtonShadowColor());
    const QColor base(box.palette().color(QPalette::Base).rgb());
    EXPECT_EQ(At(image, r.left() + 1, r.top() + 1), base);
    // The whole inside is one colour while unchecked, so the line is exactly one pixel wide and
    // nothing else is drawn within it.
    EXPECT_EQ(testing::ColoursIn(image, r.adjusted(1, 1, -1, -1)).size(), 1);
    box.setChecked(true);
    image = Grab(box);
    // Once checked, the inside holds the text colour as well.
    EXPECT_TRUE(testing::Contains(image, r.adjusted(1, 1, -1, -1), box.palette().color(QPalette::WindowText)));
}

} // namespace
} // namespace txdv::editor
