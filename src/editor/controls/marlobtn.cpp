/*
 * Draws and drives an owner-painted push button. Each setter stores a property and repaints, and
 * Paint places the caption and glyph through PlaceMarlobtn, greys the glyph with GlyphGrey when
 * the button looks disabled, then draws border, corners and focus rectangle over them. The mouse
 * and key handlers set down_ (toggling it in check-box mode), run OnClick through InvokeHandler
 * and then open the click popup, checking a QPointer first because a handler may delete the
 * button. focused_ gates the focus rectangle, and spaceHeld_ ties a space release to a space press
 * seen here.
 */
#include "editor/controls/marlobtn.h"

#include <cmath>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include "editor/controls/canvas.h"

namespace txdv::editor {

// Example: an 83x23 button, text 40x13, glyph 16x16, spacer 2 gives Glyph (41-28-2, 11-8) = (11,3)
// and Caption (41+(-24)/2+2, 11-6) = (31,5).
MarlobtnPlacement PlaceMarlobtn(QSize button, QSize text, QSize glyph, int spacer, bool down) {
    // C++ division truncates toward zero, as the placement was designed.
    const int w = button.width(), h = button.height();
    const int tw = text.width(), th = text.height();
    MarlobtnPlacement p;
    if (!glyph.isEmpty()) {
        const int gw = glyph.width();
        p.Glyph = QPoint(w / 2 - (tw + gw) / 2 - spacer, h / 2 - glyph.height() / 2);
        p.Caption = QPoint(w / 2 + (gw - tw) / 2 + spacer, h / 2 - th / 2);
    } else {
        // Without a glyph the caption is still moved right by spacer.
        p.Caption = QPoint(w / 2 - tw / 2 + spacer, h / 2 - th / 2);
    }
    // A pressed button shifts both points one pixel down and right; Glyph is shifted even when
    // there is no glyph.
    if (down) {
        p.Caption += QPoint(1, 1);
        p.Glyph += QPoint(1, 1);
    }
    return p;
}

// Example: (0, 0, 255) gives 28.05, which rounds to 28.
int GlyphGrey(int red, int green, int blue) {
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(0.3 * red + 0.59 * green + 0.11 * blue));
}

// Paint fills every clip rectangle with color_ first, which is what lets WA_OpaquePaintEvent skip
// the background clear.
TMarlobtn::TMarlobtn(QWidget* parent) : QWidget(parent), color_(ButtonFaceColor()) {
    resize(83, 23);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMarlobtn::SetCaption(const QString& caption) {
    caption_ = caption;
    repaint();
}

// A deep copy, so later changes to the caller's image do not show here. A non-empty glyph resets
// spacer_ to 2, so SetSpacer must come after SetGlyph to keep its value.
void TMarlobtn::SetGlyph(const QImage& glyph) {
    glyph_ = glyph.copy();
    if (!glyph_.isNull() && !glyph_.size().isEmpty()) spacer_ = 2;
    update();
}

void TMarlobtn::SetSpacer(int spacer) {
    spacer_ = spacer;
    update();
}

void TMarlobtn::SetColor(const QColor& color) {
    color_ = color;
    // Re-setting the glyph also resets spacer_ to 2 whenever a glyph is present.
    SetGlyph(glyph_);
    repaint();
}

void TMarlobtn::SetColor_light(const QColor& color) {
    colorLight_ = color;
    SetGlyph(glyph_);
    repaint();
}

void TMarlobtn::SetColor_shadow(const QColor& color) {
    colorShadow_ = color;
    SetGlyph(glyph_);
    repaint();
}

void TMarlobtn::SetBordercolor(const QColor& color) {
    borderColor_ = color;
    repaint();
}

void TMarlobtn::SetFlat(bool flat) {
    flat_ = flat;
    repaint();
}

void TMarlobtn::SetRoundededges(bool rounded) {
    roundedEdges_ = rounded;
    repaint();
}

void TMarlobtn::SetDown(bool down) {
    down_ = down;
    repaint();
}

void TMarlobtn::SetCheckbox(bool checkbox) {
    checkbox_ = checkbox;
    repaint();
}

void TMarlobtn::SetDrawFocusrect(bool draw) {
    drawFocusRect_ = draw;
    repaint();
}

void TMarlobtn::SetInflateFocusRect(int inflate) {
    inflateFocusRect_ = inflate;
    update();
}

void TMarlobtn::SetNoBottomDownBorder(bool noBorder) {
    noBottomDownBorder_ = noBorder;
    update();
}

void TMarlobtn::SetEnabled(bool enabled) {
    enabled_ = enabled;
    repaint();
}

void TMarlobtn::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The Qt enabled state matters because Paint combines it with enabled_.
    if (event->type() == QEvent::EnabledChange) update();
}

void TMarlobtn::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    Paint(painter, event->rect());
}

// Order matters here: background, then caption and glyph, then the border over the edges, then the
// corner pixels over the border, then the focus rectangle.
void TMarlobtn::Paint(QPainter& painter, const QRect& clip) {
    Canvas canvas(painter);
    canvas.FillRect(clip, color_);

    painter.setFont(font());
    const QFontMetrics fm(font());
    // An empty caption counts as zero wide, so a lone glyph centres horizontally, less spacer.
    const QSize text(caption_.isEmpty() ? 0 : fm.horizontalAdvance(caption_), fm.height());
    const QSize glyph = glyph_.isNull() ? QSize() : glyph_.size();
    const MarlobtnPlacement at = PlaceMarlobtn(size(), text, glyph, spacer_, down_);
    // A button whose window is disabled (a job is running) looks disabled as well.
    const bool looksEnabled = enabled_ && isEnabled();

    if (!caption_.isEmpty()) {
        // drawText takes a baseline, so the placement's top edge is moved down by the ascent.
        const int baseline = at.Caption.y() + fm.ascent();
        if (looksEnabled) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(at.Caption.x(), baseline, caption_);
        } else {
            // Disabled text is etched: a shadow copy, with a highlight copy one pixel down and
            // right drawn on top of it.
            painter.setPen(ButtonShadowColor());
            painter.drawText(at.Caption.x(), baseline, caption_);
            painter.setPen(ButtonHighlightColor());
            painter.drawText(at.Caption.x() + 1, baseline + 1, caption_);
        }
    }

    if (!glyph.isEmpty()) {
        // Converted to ARGB32 so each scan line can be read as QRgb; greying changes only this
        // copy, and alpha is kept.
        QImage scratch = glyph_.convertToFormat(QImage::Format_ARGB32);
        if (!looksEnabled) {
            for (int y = 0; y < scratch.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(scratch.scanLine(y));
                for (int x = 0; x < scratch.width(); ++x) {
                    const int v = GlyphGrey(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
                    row[x] = qRgba(v, v, v, qAlpha(row[x]));
                }
            }
        }
        canvas.Draw(at.Glyph.x(), at.Glyph.y(), TransparentByTopLeft(scratch));
    }

    const int w = width(), h = height();
    // Swapping light and shadow while down makes the bevel look pressed.
    const QColor& upperLeft = down_ ? colorShadow_ : colorLight_;
    const QColor& lowerRight = down_ ? colorLight_ : colorShadow_;
    if (!flat_) {
        canvas.PenColor = borderColor_;
        const QPoint frame[] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}};
        canvas.Polyline(frame);
        canvas.PenColor = upperLeft;
        canvas.MoveTo(1, 1);
        canvas.LineTo(w - 1, 1);
        canvas.MoveTo(1, 1);
        canvas.LineTo(1, h - 2);
        // With noBottomDownBorder_, which defaults to true, a pressed button leaves out its
        // lower-right bevel lines.
        if (!(down_ && noBottomDownBorder_)) {
            canvas.PenColor = lowerRight;
            canvas.MoveTo(w - 2, h - 2);
            canvas.LineTo(w - 2, 1);
            canvas.MoveTo(w - 2, h - 2);
            canvas.LineTo(0, h - 2);
        }
    } else {
        canvas.PenColor = upperLeft;
        canvas.MoveTo(0, 0);
        canvas.LineTo(w - 1, 0);
        canvas.MoveTo(0, 0);
        canvas.LineTo(0, h);
        canvas.PenColor = lowerRight;
        canvas.MoveTo(w - 1, 0);
        canvas.LineTo(w - 1, h - 1);
        canvas.MoveTo(w - 1, h - 1);
        canvas.LineTo(0, h - 1);
    }

    // Runs after the border so the face colour covers its four corner pixels.
    if (roundedEdges_) {
        canvas.Pixel(0, 0, color_);
        canvas.Pixel(w - 1, 0, color_);
        canvas.Pixel(0, h - 1, color_);
        canvas.Pixel(w - 1, h - 1, color_);
    }

    if (looksEnabled && focused_ && drawFocusRect_) {
        const int inflate = inflateFocusRect_;
        // The rectangle sits 3 pixels in, moved outward by inflate; an 83x23 button with inflate 1
        // gets a 79x19 rectangle at (2,2).
        canvas.DrawFocusRect(rect().adjusted(3, 3, -3, -3).adjusted(-inflate, -inflate, inflate, inflate));
    }
}

void TMarlobtn::Click() {
    // Going through InvokeHandler means an exception from OnClick is reported instead of leaving
    // the event handler.
    InvokeHandler([this] {
        if (OnClick) OnClick(this);
    });
}

void TMarlobtn::OpenClickPopup() {
    // Opens at the button's bottom-left in screen coordinates; QPointer makes clickPopup_ null
    // once the menu is deleted.
    if (clickPopup_) clickPopup_->popup(mapToGlobal(QPoint(0, height())));
}

// Only a left press inside the button sets down_, and in check-box mode each such press toggles
// it. OnMouseDown runs even when enabled_ is false.
void TMarlobtn::mousePressEvent(QMouseEvent* event) {
    if (enabled_) {
        setFocus(Qt::MouseFocusReason);
        focused_ = true;
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            down_ = checkbox_ ? !down_ : true;
        repaint();
    }
    InvokeHandler([&] {
        if (OnMouseDown) OnMouseDown(this, event);
    });
}

void TMarlobtn::mouseReleaseEvent(QMouseEvent* event) {
    // self detects whether OnClick deleted the button. In check-box mode a left release clicks
    // wherever the pointer is; otherwise it clicks only inside, so dragging off cancels. The popup
    // opens after every release while enabled_, whichever button was released.
    const QPointer<TMarlobtn> self(this);
    if (enabled_) {
        const bool left = event->button() == Qt::LeftButton;
        if (left && !checkbox_) {
            down_ = false;
            repaint();
        }
        if (left && (checkbox_ || rect().contains(event->position().toPoint()))) Click();
        if (!self) return;
        OpenClickPopup();
    }
    InvokeHandler([&] {
        if (OnMouseUp) OnMouseUp(this, event);
    });
}

void TMarlobtn::keyPressEvent(QKeyEvent* event) {
    if (!enabled_) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        // Space only shows the button down; the click comes on the matching release. Auto-repeats
        // and further presses while the key is held are ignored.
        if (!event->isAutoRepeat() && !spaceHeld_) {
            spaceHeld_ = true;
            down_ = checkbox_ ? !down_ : true;
            repaint();
        }
        event->accept();
        return;
    case Qt::Key_Return:
    // Return and Enter click at once without touching down_. processEvents handles pending events
    // before the popup opens, and self covers the button being deleted in the meantime.
    case Qt::Key_Enter: {
        const QPointer<TMarlobtn> self(this);
        Click();
        QApplication::processEvents();
        if (self) OpenClickPopup();
        event->accept();
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

void TMarlobtn::keyReleaseEvent(QKeyEvent* event) {
    // Only the release of a press this button saw clicks it: a space pressed elsewhere (say on
    // the button that opened this window) is not a click here.
    if (!enabled_ || event->key() != Qt::Key_Space || event->isAutoRepeat() || !spaceHeld_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // A plain button comes back up; a check-box keeps the state its press toggled.
    if (!checkbox_) down_ = false;
    spaceHeld_ = false;
    const QPointer<TMarlobtn> self(this);
    Click();
    QApplication::processEvents();
    if (!self) return;
    OpenClickPopup();
    repaint();
}

void TMarlobtn::focusInEvent(QFocusEvent* event) {
    // focused_ feeds Paint's focus rectangle; mousePressEvent also sets it directly.
    focused_ = true;
    QWidget::focusInEvent(event);
    repaint();
}

void TMarlobtn::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    QWidget::focusOutEvent(event);
    repaint();
}

void TMarlobtn::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Repaints on entering and leaving even though Paint reads no hover state.
    repaint();
}

void TMarlobtn::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    repaint();
}

} // namespace txdv::editor
