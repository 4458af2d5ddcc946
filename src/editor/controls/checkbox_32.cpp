/*
 * Paints Tcheckbox_32 through the current style, either as a push button that toggles or as a
 * check box, with word wrap and a flat look as options. PushButtonOption turns the box's state
 * into push-button style options, and sizeHint and paintEvent both use it so size and painting
 * agree. The flat check box draws its own square and tick with Canvas. Every setter goes through
 * Changed, which asks for a new layout and a repaint.
 */
#include "editor/controls/checkbox_32.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "editor/controls/canvas.h"

namespace txdv::editor {
namespace {

// The options a push button with this state would be drawn with.
QStyleOptionButton PushButtonOption(const QCheckBox& box, bool flat) {
    QStyleOptionButton option;
    option.initFrom(&box);
    // Down adds Sunken and checked adds On, so a checked button is drawn pressed; only a button
    // that is neither flat nor down is Raised.
    option.features = flat ? QStyleOptionButton::Flat : QStyleOptionButton::None;
    if (box.isDown()) option.state |= QStyle::State_Sunken;
    if (box.isChecked()) option.state |= QStyle::State_On;
    if (!flat && !box.isDown()) option.state |= QStyle::State_Raised;
    option.text = box.text();
    option.icon = box.icon();
    option.iconSize = box.iconSize();
    return option;
}

void DrawFocus(QStylePainter& painter, const QWidget& widget, QStyle::SubElement element,
               const QStyleOptionButton& option) {
    if (!widget.hasFocus()) return;
    QStyleOptionFocusRect focus;
    focus.initFrom(&widget);
    focus.rect = widget.style()->subElementRect(element, &option, &widget);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

} // namespace

Tcheckbox_32::Tcheckbox_32(QWidget* parent) : QCheckBox(parent) {}

void Tcheckbox_32::Changed() {
    // updateGeometry is needed because sizeHint changes with the button flag.
    updateGeometry();
    update();
}

void Tcheckbox_32::SetWordwrap(bool wordwrap) {
    wordwrap_ = wordwrap;
    Changed();
}

void Tcheckbox_32::SetButton(bool button) {
    button_ = button;
    Changed();
}

void Tcheckbox_32::SetFlat(bool flat) {
    flat_ = flat;
    Changed();
}

QSize Tcheckbox_32::sizeHint() const {
    // As a check box the base size hint stands. As a button it is the style's push-button size
    // around the text, measured as drawn with mnemonics.
    if (!button_) return QCheckBox::sizeHint();
    const QStyleOptionButton option = PushButtonOption(*this, flat_);
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
}

void Tcheckbox_32::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    const int wrap = wordwrap_ ? Qt::TextWordWrap : Qt::TextSingleLine;
    if (button_) {
        QStyleOptionButton option = PushButtonOption(*this, flat_);
        // Without wrapping, the style draws the whole button. With wrapping, the style draws only
        // the bevel and the text is drawn here, so TextWordWrap can be passed.
        if (!wordwrap_) {
            painter.drawControl(QStyle::CE_PushButton, option);
            return;
        }
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        QRect text = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        // When the button is pressed or checked, the text moves with the bevel by the style's
        // button shift.
        if (isDown() || isChecked()) {
            text.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
        }
        style()->drawItemText(&painter, text, Qt::AlignCenter | Qt::TextShowMnemonic | wrap, palette(),
                              isEnabled(), this->text(), QPalette::ButtonText);
        DrawFocus(painter, *this, QStyle::SE_PushButtonFocusRect, option);
        return;
    }

    QStyleOptionButton option;
    initStyleOption(&option);
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    if (flat_) {
        // A flat box: one dark line round a plain square, the tick inside.
        Canvas canvas(painter);
        const QRect box = indicator.rect;
        canvas.PenColor = ButtonShadowColor();
        // A pressed or disabled square takes the button face; any other takes the base colour.
        canvas.BrushColor = isDown() || !isEnabled() ? ButtonFaceColor() : palette().color(QPalette::Base);
        // Canvas rectangles exclude right and bottom while QRect's are inclusive, hence the +1.
        canvas.Rectangle(box.left(), box.top(), box.right() + 1, box.bottom() + 1);
        if (checkState() != Qt::Unchecked) {
            // A partially checked or disabled box draws its tick in the shadow colour.
            canvas.PenColor = checkState() == Qt::Checked && isEnabled() ? palette().color(QPalette::WindowText)
                                                                         : ButtonShadowColor();
            // The tick is three stacked polylines centred on a 7-pixel cell; for a 13-pixel box x
            // is left + 3. Each line goes down-right two pixels, then up-right five.
            const int x = box.left() + (box.width() - 7) / 2, y = box.top() + (box.height() - 7) / 2;
            for (int dy = 0; dy < 3; ++dy) {
                canvas.MoveTo(x, y + 2 + dy);
                canvas.LineTo(x + 2, y + 4 + dy);
                canvas.LineTo(x + 7, y - 1 + dy);
            }
        }
    } else {
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
    }
    // The text area comes from the style, flat or not.
    const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    style()->drawItemText(&painter, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | wrap, palette(),
                          isEnabled(), this->text(), QPalette::WindowText);
    DrawFocus(painter, *this, QStyle::SE_CheckBoxFocusRect, option);
}

} // namespace txdv::editor
