// TMarlobtn: placement, painting of borders, glyph and caption, and mouse and key input.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "editor/controls/canvas.h"
#include "editor/controls/marlobtn.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

using testing::At;
using testing::Grab;

// Each case checks the gap between the glyph's right edge and the caption's left edge. With spacer
// 2 the gap is 4 (two spacers). Traced: {40,16} gives 4. {41,16} has an odd total but the text is
// wider, so it also gives 4. {15,16} and {7,20} have odd totals with the glyph wider, so they give
// 3. {0,16} gives 4.
TEST(MarlobtnPlacement, GlyphAndCaptionSitSideBySideAroundTheMiddle) {
    struct Case {
        int textWidth, glyphWidth, gap;
    };
    // Two spacers apart; with an odd total the truncated halves take one pixel back only when
    // the glyph is the wider of the two.
    for (const Case c : {Case{40, 16, 4}, Case{41, 16, 4}, Case{15, 16, 3}, Case{0, 16, 4}, Case{7, 20, 3}}) {
        const MarlobtnPlacement p = PlaceMarlobtn({83, 23}, {c.textWidth, 13}, {c.glyphWidth, 16}, 2, false);
        EXPECT_EQ(p.Caption.x() - (p.Glyph.x() + c.glyphWidth), c.gap) << c.textWidth << " " << c.glyphWidth;
        // The vertical middle of a 23-pixel button is 11. The caption rises by half its height of
        // 13 (6) and the glyph by half of 16 (8), so both are centred on row 11 whatever their
        // widths.
        EXPECT_EQ(p.Caption.y(), 11 - 6);
        EXPECT_EQ(p.Glyph.y(), 11 - 8);
    }
    // With no glyph and spacer 0 the caption alone is centred: 83 / 2 = 41, minus half of 40 = 20,
    // gives x 21. Half of 13 gives y 11 - 6 = 5.
    const MarlobtnPlacement centred = PlaceMarlobtn({83, 23}, {40, 13}, {}, 0, false);
    EXPECT_EQ(centred.Caption, QPoint(41 - 20, 5));
    const MarlobtnPlacement down = PlaceMarlobtn({83, 23}, {40, 13}, {16, 16}, 2, true);
    const MarlobtnPlacement up = PlaceMarlobtn({83, 23}, {40, 13}, {16, 16}, 2, false);
    // The pressed state only shifts glyph and caption one pixel right and down; it does not change
    // how they are laid out.
    EXPECT_EQ(down.Caption, up.Caption + QPoint(1, 1));
    EXPECT_EQ(down.Glyph, up.Glyph + QPoint(1, 1));
}

// Checks the defaults of a new button and shows that the spacer follows the glyph, not the other
// way round.
TEST(Marlobtn, StartsAsDesignedAndAGlyphSetsTheSpacer) {
    TMarlobtn b;
    EXPECT_EQ(b.size(), QSize(83, 23));
    EXPECT_EQ(b.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(b.font().pointSize(), 8);
    EXPECT_EQ(b.Color(), ButtonFaceColor());
    EXPECT_EQ(b.Color_light(), QColor(0xE8, 0xE8, 0xE8));
    EXPECT_EQ(b.Color_shadow(), QColor(0x8C, 0x8C, 0x8C));
    EXPECT_EQ(b.Bordercolor(), QColor(Qt::black));
    EXPECT_TRUE(b.NoBottomDownBorder());
    EXPECT_TRUE(b.Enabled());
    EXPECT_EQ(b.Spacer(), 0);
    EXPECT_EQ(b.focusPolicy(), Qt::StrongFocus);
    // A null image is not a glyph, so the spacer stays 0.
    b.SetGlyph(QImage());
    EXPECT_EQ(b.Spacer(), 0);
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(Qt::magenta);
    // Any real glyph forces the spacer to 2.
    b.SetGlyph(glyph);
    EXPECT_EQ(b.Spacer(), 2);
    // This value is lost as soon as the glyph is assigned again.
    b.SetSpacer(5);
    b.SetColor(Qt::red);  // re-assigns the glyph, which sets the spacer again
    EXPECT_EQ(b.Spacer(), 2);
}

// One row of the border table: the four style switches, and the pixels whose colour they must
// produce.
struct BorderCase {
    const char* name;
    bool flat, down, noBottomDownBorder, rounded;
    // Expected colours: 'B' border, 'L' light, 'S' shadow, 'C' face.
    struct Pixel {
        int x, y;  // negative: counted from the right or bottom (-1 is the last)
        char colour;
    };
    // The pixels are checked in any order. Each one is read on its own from the same grab.
    std::vector<Pixel> pixels;
};

TEST(Marlobtn, BordersAreDrawnLineByLine) {
    // The light and shadow values match the button's defaults checked earlier. The test never sets
    // them, so these cases also depend on those defaults.
    const QColor face(0x20, 0x40, 0x60), light(0xE8, 0xE8, 0xE8), shadow(0x8C, 0x8C, 0x8C), border(0x10, 0x90, 0x10);
    // In the "down" cases, NoBottomDownBorder decides whether the inner right and bottom lines are
    // painted light or left in the face colour. In the "rounded" case the four corner pixels stay
    // face and the border begins one pixel in.
    const std::vector<BorderCase> cases = {
        {"raised", false, false, true, false,
         {{0, 0, 'B'}, {-1, 0, 'B'}, {-1, -1, 'B'}, {0, -1, 'B'}, {1, 1, 'L'}, {-2, 1, 'L'}, {1, -3, 'L'},
          {1, -2, 'S'}, {-2, -2, 'S'}, {-2, 2, 'S'}, {2, 2, 'C'}}},
        {"down without inner lower right", false, true, true, false,
         {{0, 0, 'B'}, {1, 1, 'S'}, {-2, 1, 'S'}, {1, -3, 'S'}, {-2, -2, 'C'}, {-2, 5, 'C'}, {5, -2, 'C'}}},
        {"down with inner lower right", false, true, false, false,
         {{1, 1, 'S'}, {-2, -2, 'L'}, {-2, 5, 'L'}, {5, -2, 'L'}}},
        {"flat", true, false, true, false,
         {{0, 0, 'L'}, {-2, 0, 'L'}, {0, -1, 'L'}, {-1, 0, 'S'}, {-1, -1, 'S'}, {1, -1, 'S'}, {1, 1, 'C'}}},
        {"flat down", true, true, true, false, {{0, 0, 'S'}, {0, -1, 'S'}, {-1, 0, 'L'}, {-1, -1, 'L'}}},
        {"rounded", false, false, true, true,
         {{0, 0, 'C'}, {-1, 0, 'C'}, {0, -1, 'C'}, {-1, -1, 'C'}, {1, 0, 'B'}, {0, 1, 'B'}}},
    };
    for (const BorderCase& c : cases) {
        // A fresh 40 x 20 button per case keeps settings from leaking between cases.
        TMarlobtn b;
        b.resize(40, 20);
        b.SetColor(face);
        b.SetBordercolor(border);
        b.SetFlat(c.flat);
        b.SetDown(c.down);
        b.SetNoBottomDownBorder(c.noBottomDownBorder);
        b.SetRoundededges(c.rounded);
        const QImage image = Grab(b);
        for (const auto& p : c.pixels) {
            // On this 40 x 20 button, x -2 becomes 38 and y -3 becomes 17.
            const int x = p.x < 0 ? b.width() + p.x : p.x, y = p.y < 0 ? b.height() + p.y : p.y;
            // Any letter other than B, L or S is read as the face colour, so 'C' needs no branch
            // of its own.
            const QColor expected = p.colour == 'B' ? border : p.colour == 'L' ? light : p.colour == 'S' ? shadow : face;
            EXPECT_EQ(At(image, x, y), expected) << c.name << " at " << x << "," << y;
        }
    }
}

// The outer pixels are magenta, which includes the corner the button treats as transparent. A 4 x
// 4 blue block covers rows and columns 6 to 9.
QImage MagentaGlyphWithBlueMiddle() {
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(Qt::magenta);
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x) glyph.setPixel(x, y, qRgb(0, 0, 255));
    return glyph;
}

TEST(Marlobtn, GlyphDrawsWithoutItsCornerColourAndGreysWhenDisabled) {
    TMarlobtn b;
    b.SetGlyph(MagentaGlyphWithBlueMiddle());
    // Without a caption: glyph x = 41 - 8 - 2, y = 11 - 8.
    const QPoint at(31, 3);
    QImage image = Grab(b);
    EXPECT_FALSE(testing::Contains(image, image.rect(), Qt::magenta));
    // Offset 7 lands inside the blue block (6 to 9), so that pixel must keep the glyph's own
    // colour.
    EXPECT_EQ(At(image, at.x() + 7, at.y() + 7), QColor(0, 0, 255));
    // Offset 1 lands on magenta, which must not be drawn, so the button face shows through.
    EXPECT_EQ(At(image, at.x() + 1, at.y() + 1), b.Color());

    // Disabling must grey the visible glyph pixels while the transparent colour still shows the
    // face.
    b.SetEnabled(false);
    image = Grab(b);
    // The grey value goes into all three channels, so a disabled glyph pixel is a neutral grey.
    const int grey = GlyphGrey(0, 0, 255);
    EXPECT_EQ(grey, 28);
    EXPECT_EQ(At(image, at.x() + 7, at.y() + 7), QColor(grey, grey, grey));
    EXPECT_EQ(At(image, at.x() + 1, at.y() + 1), b.Color());
    // White maps to itself, and a dark red maps to 30; these two fix the conversion at two more
    // points.
    EXPECT_EQ(GlyphGrey(255, 255, 255), 255);
    EXPECT_EQ(GlyphGrey(100, 0, 0), 30);
}

TEST(Marlobtn, DisabledCaptionIsEtchedInShadowAndHighlight) {
    TMarlobtn b;
    b.resize(120, 30);
    // The crisp font lets the test look for the exact caption colours instead of blended ones.
    b.setFont(testing::CrispFont(b.font()));
    b.SetCaption(QStringLiteral("Exportar"));
    // Keeping 3 pixels in from each edge leaves the border and bevel lines out of every colour
    // search.
    const QRect inside = b.rect().adjusted(3, 3, -3, -3);
    QImage image = Grab(b);
    // When enabled, the caption is black and no shadow colour appears inside the border.
    EXPECT_TRUE(testing::Contains(image, inside, Qt::black));
    EXPECT_FALSE(testing::Contains(image, inside, ButtonShadowColor()));

    // When disabled, black is gone and the caption appears twice, in both the shadow and the
    // highlight colour.
    b.SetEnabled(false);
    image = Grab(b);
    EXPECT_FALSE(testing::Contains(image, inside, Qt::black));
    EXPECT_TRUE(testing::Contains(image, inside, ButtonShadowColor()));
    EXPECT_TRUE(testing::Contains(image, inside, ButtonHighlightColor()));
}

TEST(Marlobtn, EmptyCaptionAndNoGlyphDrawJustTheButton) {
    TMarlobtn b;
    b.SetColor(QColor(0x20, 0x40, 0x60));
    const QImage image = Grab(b);
    // Two pixels in is past the border and bevel. With nothing to draw, only the face colour may
    // remain there.
    EXPECT_EQ(testing::ColoursIn(image, b.rect().adjusted(2, 2, -2, -2)).size(), 1);
}

// Counts the three callbacks. Each lambda captures this, so the counts land in the recorder that
// attached them.
struct Recorder {
    int clicks = 0, downs = 0, ups = 0;
    void Attach(TMarlobtn& b) {
        b.OnClick = [this](QObject*) { ++clicks; };
        b.OnMouseDown = [this](QObject*, QMouseEvent*) { ++downs; };
        b.OnMouseUp = [this](QObject*, QMouseEvent*) { ++ups; };
    }
};

TEST(Marlobtn, MouseClicksPressAndRelease) {
    TMarlobtn b;
    Recorder r;
    r.Attach(b);
    const QPoint inside(10, 10);
    // A left press sets Down at once. The click only comes on release.
    QTest::mousePress(&b, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(b.Down());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 1);

    // Pressed inside, released outside: no click.
    QTest::mousePress(&b, Qt::LeftButton, {}, inside);
    // A release outside the button still lifts it, but it does not click.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(200, 60));
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 1);

    // The right button neither presses nor clicks.
    QTest::mouseClick(&b, Qt::RightButton, {}, inside);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 1);
    // OnMouseDown and OnMouseUp fire for every press and release, including the right button's:
    // presses at the two left clicks plus the right click make 3 of each.
    EXPECT_EQ(r.downs, 3);
    EXPECT_EQ(r.ups, 3);
}

// In check-box mode each completed click flips Down instead of lifting it on release.
TEST(Marlobtn, CheckboxModeTogglesOnEachClick) {
    TMarlobtn b;
    b.SetCheckbox(true);
    Recorder r;
    r.Attach(b);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(b.Down());
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 2);
    // In check-box mode a release outside still clicks.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(200, 60));
    // Here the release outside still counts as a click and flips Down, so the button stays down
    // with 3 clicks.
    EXPECT_TRUE(b.Down());
    EXPECT_EQ(r.clicks, 3);
}

// A disabled button still reports raw mouse events but neither presses nor clicks.
TEST(Marlobtn, DisabledButtonIgnoresClicksButReportsMouseEvents) {
    TMarlobtn b;
    b.SetEnabled(false);
    Recorder r;
    r.Attach(b);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 0);
    EXPECT_EQ(r.downs, 1);
    EXPECT_EQ(r.ups, 1);
    // Keys are ignored as well: neither Space nor Return clicks while disabled.
    QTest::keyClick(&b, Qt::Key_Space);
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_EQ(r.clicks, 0);
}

// Space presses on key-down and clicks on key-up, while Return clicks on key-down.
TEST(Marlobtn, SpaceClicksOnReleaseAndEnterAtOnce) {
    TMarlobtn b;
    Recorder r;
    r.Attach(b);
    QTest::keyPress(&b, Qt::Key_Space);
    EXPECT_TRUE(b.Down());
    // Key repeat while held does nothing more.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&b, &repeat);
    EXPECT_EQ(r.clicks, 0);
    QTest::keyRelease(&b, Qt::Key_Space);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 1);
    // A release without a press on this button is not a click.
    QTest::keyRelease(&b, Qt::Key_Space);
    EXPECT_EQ(r.clicks, 1);
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_EQ(r.clicks, 2);

    // Space in check-box mode toggles once per press-and-release. After the two earlier clicks,
    // this brings the count to 4.
    b.SetCheckbox(true);
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_TRUE(b.Down());
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(r.clicks, 4);
}

// A click with a popup menu attached opens the menu with its top-left corner at the button's
// bottom-left, in screen coordinates.
TEST(Marlobtn, ClickPopupOpensUnderTheButton) {
    QWidget window;
    window.resize(200, 100);
    TMarlobtn b(&window);
    b.move(20, 30);
    QMenu menu;
    menu.addAction(QStringLiteral("PNG"));
    b.SetClickPopup(&menu);
    // The window is shown and activated so that mapToGlobal gives real screen positions and the
    // menu can appear.
    ASSERT_TRUE(testing::ShowActive(window));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.pos(), b.mapToGlobal(QPoint(0, b.height())));
    menu.hide();
    // Return opens the popup just as a mouse click does.
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

// The second button gives focus somewhere to go at the end, so the rectangle's removal can be
// seen.
TEST(Marlobtn, FocusRectangleOnlyWhenFocusedAndAskedFor) {
    QWidget window;
    TMarlobtn b(&window);
    TMarlobtn other(&window);
    other.move(0, 40);
    b.SetColor(QColor(0x20, 0x40, 0x60));
    // Each face channel subtracted from 255: 0xFF - 0x20 = 0xDF, 0xFF - 0x40 = 0xBF, 0xFF - 0x60 =
    // 0x9F.
    const QColor inverted(0xDF, 0xBF, 0x9F);
    ASSERT_TRUE(testing::ShowActive(window));
    b.setFocus();
    ASSERT_TRUE(b.hasFocus());
    // Having focus alone draws nothing; SetDrawFocusrect must also be on.
    EXPECT_EQ(At(Grab(b), 3, 3), b.Color());
    b.SetDrawFocusrect(true);
    EXPECT_EQ(At(Grab(b), 3, 3), inverted);
    EXPECT_EQ(At(Grab(b), 4, 3), b.Color());  // dotted
    // Inflating by 1 moves the rectangle one pixel outward, from (3,3) to (2,2).
    b.SetInflateFocusRect(1);
    EXPECT_EQ(At(Grab(b), 2, 2), inverted);
    other.setFocus();
    // Once focus moves to the other button, the rectangle disappears on the next paint.
    EXPECT_EQ(At(Grab(b), 2, 2), b.Color());
}

TEST(Marlobtn, HandlerThatRaisesDoesNotEscapeTheEvent) {
    TMarlobtn b;
    std::string reported;
    // The reporter receives the exception's message text in place of letting it leave the event
    // handler.
    SetHandlerErrorReporter([&](const std::string& m) { reported = m; });
    b.OnClick = [](QObject*) { throw std::runtime_error("no images inside."); };
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(reported, "no images inside.");
    // The button is lifted even though the click handler threw.
    EXPECT_FALSE(b.Down());
    // Clearing the reporter keeps this lambda, with its captured local, from reaching later tests.
    SetHandlerErrorReporter(nullptr);
}

} // namespace
} // namespace txdv::editor
