// TQVR_edit and TQVR_CaptionEdit: typed keys, alignment, border, caret, caption and options.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "editor/controls/align_speed_button.h"
#include "editor/controls/canvas.h"
#include "editor/controls/qvr_captionedit.h"
#include "editor/controls/qvr_edit.h"
#include "editor/qt_test_support.h"

namespace txdv::editor {
namespace {

using testing::At;
using testing::Grab;

TEST(QvrEdit, NumbersOnlyTakesDigitsAndMinusAndLeavesZeroWhenEmptied) {
    TQVR_edit e;
    e.SetNumbersonly(true);
    // Worked: of "a1b-2.x 3" only 1, -, 2 and 3 remain, giving "1-23"; letters, dot and space are
    // dropped.
    QTest::keyClicks(&e, QStringLiteral("a1b-2.x 3"));
    EXPECT_EQ(e.text(), QStringLiteral("1-23"));
    // Clipboard keys are typed characters too, and are dropped.
    e.selectAll();
    // With everything selected, Ctrl+X would cut it all; the text staying whole shows the key was
    // dropped.
    QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(e.text(), QStringLiteral("1-23"));
    // Moving and deleting still work.
    QTest::keyClick(&e, Qt::Key_Home);
    // Home then Delete takes away the leading 1.
    QTest::keyClick(&e, Qt::Key_Delete);
    EXPECT_EQ(e.text(), QStringLiteral("-23"));

    e.setText(QStringLiteral("7"));
    e.end(false);
    // Deleting the only character leaves "0", selected, so the next digit typed replaces it.
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), QStringLiteral("0"));
    EXPECT_EQ(e.selectedText(), QStringLiteral("0"));

    // Without numbers-only an emptied edit stays empty: the zero belongs to that mode alone.
    TQVR_edit plain;
    QTest::keyClicks(&plain, QStringLiteral("ab"));
    QTest::keyClick(&plain, Qt::Key_Backspace);
    QTest::keyClick(&plain, Qt::Key_Backspace);
    EXPECT_EQ(plain.text(), QString());
}

TEST(QvrEdit, KeypressHandlerCanSwallowOrChangeAKey) {
    TQVR_edit e;
    int downs = 0, ups = 0;
    e.OnKeydown = [&](QObject*, QKeyEvent*) { ++downs; };
    e.OnKeyUp = [&](QObject*, QKeyEvent*) { ++ups; };
    // A null character swallows the key and a changed one is typed instead: "xay" gives "by". The
    // key-down and key-up handlers still run for all three keys, the swallowed x included.
    e.OnKeypress = [](QObject*, QChar& key) {
        if (key == u'x') key = QChar();
        if (key == u'a') key = u'b';
    };
    QTest::keyClicks(&e, QStringLiteral("xay"));
    EXPECT_EQ(e.text(), QStringLiteral("by"));
    EXPECT_EQ(downs, 3);
    EXPECT_EQ(ups, 3);
}

TEST(QvrEdit, AlignmentPlacesTheTextAndCentresItVertically) {
    struct Case {
        TAlignment alignment;
        Qt::Alignment horizontal;
    };
    for (const Case c : {Case{TAlignment::LeftJustify, Qt::AlignLeft}, Case{TAlignment::RightJustify, Qt::AlignRight},
                         Case{TAlignment::Center, Qt::AlignHCenter}}) {
        TQVR_edit e;
        e.resize(200, 60);
        e.setText(QStringLiteral("12"));
        e.SetAlignment(c.alignment);
        EXPECT_EQ(e.Alignment(), c.alignment);
        EXPECT_EQ(e.alignment(), c.horizontal | Qt::AlignVCenter);
        e.setCursorPosition(0);
        // The edit is painted once before its caret position is read, as in each test here that
        // reads CaretPosition.
        e.grab();
        const int x = e.CaretPosition().x();
        if (c.alignment == TAlignment::LeftJustify) {
            // Worked for 200 px: before the first character the caret sits under 20 when
            // left-justified, over 160 when right-justified, within 20 of 100 when centred.
            EXPECT_LT(x, 20);
        } else if (c.alignment == TAlignment::RightJustify) {
            EXPECT_GT(x, 160);
        } else {
            EXPECT_NEAR(x, 100, 20);
        }
        // The caret's top plus half the font's height must lie within 2 of 30, the middle of the
        // 60 px height.
        EXPECT_NEAR(e.CaretPosition().y() + e.fontMetrics().height() / 2, 30, 2);
    }
}

TEST(QvrEdit, FlatDrawsAOnePixelSunkenEdge) {
    TQVR_edit e;
    e.resize(100, 24);
    e.SetFlat(true);
    // One pixel is taken from each side: 100 by 24 leaves (1, 1, 98, 22).
    EXPECT_EQ(e.ClientRect(), QRect(1, 1, 98, 22));
    const QImage image = Grab(e);
    // Top and left edges are the shadow colour, right and bottom the highlight; the corners at
    // (99, 0) and (0, 23) belong to the highlight edges.
    EXPECT_EQ(At(image, 0, 0), ButtonShadowColor());
    EXPECT_EQ(At(image, 0, 22), ButtonShadowColor());
    EXPECT_EQ(At(image, 98, 0), ButtonShadowColor());
    EXPECT_EQ(At(image, 99, 0), ButtonHighlightColor());
    EXPECT_EQ(At(image, 99, 23), ButtonHighlightColor());
    EXPECT_EQ(At(image, 0, 23), ButtonHighlightColor());
    EXPECT_EQ(At(image, 1, 1), QColor(e.palette().color(QPalette::Base).rgb()));
}

TEST(QvrEdit, CaretBitmapStandsInForTheCaretWhileFocused) {
    // A flash time of 0 stops blinking; the last line sets it back to 1000.
    QApplication::setCursorFlashTime(0);  // no blinking: the caret stays on
    QWidget window;
    TQVR_edit e(&window);
    // A second edit, so focus can be moved away later.
    TQVR_edit other(&window);
    e.resize(100, 24);
    other.move(0, 30);
    QImage caret(3, 12, QImage::Format_RGB32);
    caret.fill(Qt::white);
    e.SetInput_caret(caret);
    ASSERT_TRUE(testing::ShowActive(window));
    e.setFocus();
    ASSERT_TRUE(e.hasFocus());
    EXPECT_TRUE(e.CaretShown());
    e.grab();
    // A point inside the 3 by 12 bitmap: one pixel right of and four below the caret's position.
    const QPoint inCaret = e.CaretPosition() + QPoint(1, 4);
    // White caret pixels invert the white background.
    EXPECT_EQ(At(Grab(e), inCaret.x(), inCaret.y()), QColor(Qt::black));

    // A black caret leaves the text alone, and the edit's own caret is not drawn either.
    caret.fill(Qt::black);
    e.SetInput_caret(caret);
    const QImage image = Grab(e);
    // Five pixels across the caret's place all keep the Base colour.
    for (int x = inCaret.x() - 2; x <= inCaret.x() + 2; ++x)
        EXPECT_EQ(At(image, x, inCaret.y()), QColor(e.palette().color(QPalette::Base).rgb())) << x;

    other.setFocus();
    // Once focus has gone the caret is hidden, and a new white bitmap changes nothing drawn.
    EXPECT_FALSE(e.CaretShown());
    caret.fill(Qt::white);
    e.SetInput_caret(caret);
    EXPECT_EQ(At(Grab(e), inCaret.x(), inCaret.y()), QColor(e.palette().color(QPalette::Base).rgb()));
    QApplication::setCursorFlashTime(1000);
}

TEST(CaptionEditLayout, PartsAndTextAreaFollowCaptionAndOptions) {
    struct Case {
        const char* name;
        bool hasCaption;
        int captionWidth, fixed;
        bool options;
        QRect bevel, label, button;
        int separatorWidth, textLeft, textRight;
    };
    // Worked: a caption 40 wide gives a bevel 44 wide and text from x 46; a fixed size of 60
    // overrides the 140 of the caption, giving a bevel of 61 and text from 63. The 10 px button at
    // x 190 with its 13 px separator pulls the text's right edge from 200 to 187.
    const Case cases[] = {
        {"caption", true, 40, -1, false, {1, 1, 44, 18}, {1, 1, 43, 18}, {190, 0, 0, 20}, 0, 46, 200},
        {"no caption", false, 40, -1, false, {1, 1, 0, 0}, {1, 1, 0, 0}, {190, 0, 0, 20}, 0, 2, 200},
        {"fixed size", true, 140, 60, false, {1, 1, 61, 18}, {1, 1, 60, 18}, {190, 0, 0, 20}, 0, 63, 200},
        {"options", true, 40, -1, true, {1, 1, 44, 18}, {1, 1, 43, 18}, {190, 0, 10, 20}, 13, 46, 187},
        {"options, no caption", false, 0, -1, true, {1, 1, 0, 0}, {1, 1, 0, 0}, {190, 0, 10, 20}, 13, 2, 187},
    };
    for (const Case& c : cases) {
        const CaptionEditLayout l = LayOutCaptionEdit(200, 20, c.hasCaption, c.captionWidth, c.fixed, c.options);
        EXPECT_EQ(l.CaptionBevel, c.bevel) << c.name;
        EXPECT_EQ(l.Label, c.label) << c.name;
        EXPECT_EQ(l.Button, c.button) << c.name;
        // The separator always starts at x 188, one pixel above the client area and 22 high, two
        // more than its 20; only its width changes.
        EXPECT_EQ(l.Separator, QRect(188, -1, c.separatorWidth, 22)) << c.name;
        EXPECT_EQ(l.TextLeft, c.textLeft) << c.name;
        EXPECT_EQ(l.TextTop, 0) << c.name;
        EXPECT_EQ(l.TextRight, c.textRight) << c.name;
        // The text area always spans the full height, 0 to 21.
        EXPECT_EQ(l.TextBottom, 21) << c.name;
    }
}

TEST(CaptionEdit, FixedCaptionSizeGivesTheLabelItsWidth) {
    TQVR_CaptionEdit e;
    e.resize(200, 24);
    e.SetCaption(QStringLiteral(" Nombre"));
    const int automatic = e.CaptionLabel()->width();
    // The automatic width is the caption's advance plus 3.
    EXPECT_EQ(automatic, e.fontMetrics().horizontalAdvance(QStringLiteral(" Nombre")) + 3);
    e.SetFixedCaptionSize(60);
    EXPECT_EQ(e.CaptionLabel()->width(), 60);
    e.SetCaption(QStringLiteral(" Un nombre mucho mas largo que sesenta pixeles"));
    EXPECT_EQ(e.CaptionLabel()->width(), 60);
    // -1 brings back automatic sizing, so the long caption makes the label wider than 60.
    e.SetFixedCaptionSize(-1);
    EXPECT_GT(e.CaptionLabel()->width(), 60);
}

TEST(CaptionEdit, TypedTextNeverRunsUnderTheCaptionOrTheButton) {
    QWidget window;
    TQVR_CaptionEdit e(&window);
    e.resize(180, 24);
    e.SetCaption(QStringLiteral(" Nombre"));
    e.SetOptions(true);
    ASSERT_TRUE(testing::ShowActive(window));
    e.setFocus();
    const QRect client = e.ClientRect();
    const CaptionEditLayout l = e.Layout();
    // The layout's rectangles are in client coordinates; moving them by the client's top-left
    // makes them comparable with the grabbed images.
    const QRect caption = l.CaptionBevel.translated(client.topLeft());
    const QRect button = QRect(l.Separator.left(), 0, client.width() - l.Separator.left(), client.height())
                             .translated(client.topLeft());
    const QImage before = Grab(e);
    // Sixty W's are far wider than 180 px, so the text scrolls; the caption and button areas must
    // come out identical before and after.
    QTest::keyClicks(&e, QString(60, u'W'));
    const QImage after = Grab(e);
    EXPECT_EQ(before.copy(caption), after.copy(caption));
    EXPECT_EQ(before.copy(button), after.copy(button));
    // The cursor stays inside the text area at either end of the long text.
    for (const bool atEnd : {true, false}) {
        if (atEnd)
            e.end(false);
        else
            e.home(false);
        e.grab();
        const int x = e.CaretPosition().x();
        EXPECT_GE(x, client.left() + l.TextLeft);
        EXPECT_LT(x, client.left() + l.TextRight);
    }
}

TEST(CaptionEdit, EmptyCaptionLeavesTheWholeWidthFromTwoPixelsIn) {
    TQVR_CaptionEdit e;
    e.resize(150, 24);
    // isVisibleTo the edit itself needs no shown window.
    EXPECT_FALSE(e.CaptionLabel()->isVisibleTo(&e));
    EXPECT_FALSE(e.OptionsButton()->isVisibleTo(&e));
    EXPECT_EQ(e.Layout().TextLeft, 2);
    e.setCursorPosition(0);
    e.grab();
    // With no caption the caret at position 0 sits two pixels inside the client area.
    EXPECT_EQ(e.CaretPosition().x(), e.ClientRect().left() + 2);
}

TEST(CaptionEdit, OptionsButtonDropsDownTheLinesAndAChoiceReplacesTheText) {
    QWidget window;
    TQVR_CaptionEdit e(&window);
    e.resize(150, 24);
    e.SetCaption(QStringLiteral(" mipmaps"));
    e.SetOptions(true);
    e.SetOptionsList({QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("9")});
    e.setText(QStringLiteral("2"));
    ASSERT_TRUE(testing::ShowActive(window));
    TAlignSpeedButton* button = e.OptionsButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->width(), 10);
    EXPECT_EQ(button->text(), QStringLiteral("8"));
    QTest::mouseClick(button, Qt::LeftButton);
    QMenu* menu = e.OptionsMenu();
    ASSERT_TRUE(menu->isVisible());
    // The menu opens at the button's top-right corner, in global coordinates.
    EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(button->width(), 0)));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->text(), QStringLiteral("4"));
    // Choosing the second line replaces the text "2" with "4".
    items[1]->trigger();
    EXPECT_EQ(e.text(), QStringLiteral("4"));
    menu->hide();
    // The menu is built anew from the lines on each click.
    e.SetOptionsList({QStringLiteral("only")});
    QTest::mouseClick(button, Qt::LeftButton);
    // The same menu object is used again, holding only the one new line.
    ASSERT_EQ(menu->actions().size(), 1);
    menu->hide();
}

TEST(CaptionEdit, ButtonClickHandlerReplacesTheMenuWhileEnabled) {
    QWidget window;
    TQVR_CaptionEdit e(&window);
    e.resize(150, 24);
    e.SetOptions(true);
    e.SetOptionsList({QStringLiteral("1")});
    int calls = 0;
    e.OnButtonClick = [&](QObject* sender) {
        // The handler is given the caption edit itself as sender, not its button.
        EXPECT_EQ(sender, &e);
        ++calls;
    };
    ASSERT_TRUE(testing::ShowActive(window));
    QTest::mouseClick(e.OptionsButton(), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    // While a handler is assigned the click goes to it alone and the menu stays hidden.
    EXPECT_FALSE(e.OptionsMenu()->isVisible());
    // A choice made while the handler is assigned goes to the handler too.
    e.btnclick(e.OptionsMenu()->addAction(QStringLiteral("x")));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(e.text(), QString());
    // Disabled, the button's own behaviour comes back.
    e.setEnabled(false);
    // Disabled, the same call shows the menu instead of calling the handler.
    e.btnclick(e.OptionsButton());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(e.OptionsMenu()->isVisible());
    e.OptionsMenu()->hide();
}

} // namespace
} // namespace txdv::editor
