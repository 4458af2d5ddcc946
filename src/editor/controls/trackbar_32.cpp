/*
 * Paints a QSlider in one of its own styles over the style's painting. QSlider draws first; for
 * any style but Normal, PaintCustom fills the whole widget with the background colour. It then
 * draws channel, thumb, focus rectangle and glyph from the groove and handle rectangles that
 * ChannelRect and ThumbRect get from the style. The thumb is a rectangle when ticks are on both
 * sides, and otherwise a five-sided pointer aimed at the ticks, with edges lit by
 * DrawPointerEdges. Colour setters repaint at once, other setters schedule an update, and mouse
 * overrides pass events on to the On* callbacks.
 */
#include "editor/controls/trackbar_32.h"

#include <array>

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QToolTip>

#include "editor/controls/canvas.h"

namespace txdv::editor {
namespace {

// NoTicks and ticks below or right map to BottomRight, since only TicksBothSides and TicksAbove
// are told apart.
enum class TickSide { Both, BottomRight, TopLeft };

using Outline = std::array<QPoint, 5>;

// The five-sided pointer inside the thumb rectangle, its tip toward the ticks.
Outline PointerOutline(const TrackRect& t, TickSide side, bool vertical) {
    // Converts to inclusive corners. Example: thumb Left 0, Top 0, Right 11, Bottom 20 with ticks
    // below gives r 10, b 19, h 5, mid 5 and the outline (0,0) (10,0) (10,14) (5,19) (0,14).
    const int l = t.Left, top = t.Top, r = t.Right - 1, b = t.Bottom - 1;
    if (!vertical) {
        // h is half the thumb's width, so the slanted edges rise h pixels over h pixels and meet
        // at mid.
        const int h = (r - l + 1) / 2, mid = l + (r - l) / 2;
        if (side == TickSide::TopLeft) return {{{l, b}, {l, top + h}, {mid, top}, {r, top + h}, {r, b}}};
        return {{{l, top}, {r, top}, {r, b - h}, {mid, b}, {l, b - h}}};
    }
    // Vertical bars use the same shape turned on its side: h is half the height and the tip points
    // left or right.
    const int h = (b - top + 1) / 2, mid = top + (b - top) / 2;
    if (side == TickSide::TopLeft) return {{{r, top}, {r, b}, {l + h, b}, {l, mid}, {l + h, top}}};
    return {{{l, top}, {r - h, top}, {r, mid}, {r - h, b}, {l, b}}};
}

// Draws the pointer's edges that face up and left in light, the others in shadow.
void DrawPointerEdges(Canvas& canvas, const Outline& p, const QColor& light, const QColor& shadow) {
    // area2 is the shoelace sum, twice the signed area. Its sign gives the outline's winding. For
    // the sample outline above it is 0 + 140 + 120 + 70 + 0 = 330.
    long area2 = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const QPoint& a = p[i];
        const QPoint& b = p[(i + 1) % p.size()];
        area2 += static_cast<long>(a.x()) * b.y() - static_cast<long>(b.x()) * a.y();
    }
    const auto facesUpLeft = [&](const QPoint& a, const QPoint& b) {
        const int dx = b.x() - a.x(), dy = b.y() - a.y();
        // The normal is chosen by the winding, so it turns the same way for every edge. In the
        // sample, the top edge (0,0)-(10,0) gets (0,-10) and is lit, and the right edge gets
        // (14,0) and is shaded.
        const int nx = area2 > 0 ? dy : -dy, ny = area2 > 0 ? -dx : dx;
        return nx + ny < 0 || (nx + ny == 0 && nx < 0);
    };
    // Light edges are drawn first and shadow edges second, so a corner shared by both ends up in
    // shadow.
    for (const bool lightPass : {true, false}) {
        canvas.PenColor = lightPass ? light : shadow;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const QPoint& a = p[i];
            const QPoint& b = p[(i + 1) % p.size()];
            if (facesUpLeft(a, b) != lightPass) continue;
            canvas.MoveTo(a.x(), a.y());
            canvas.LineTo(b.x(), b.y());
            // The end point is set explicitly so each segment is drawn up to and including its
            // last pixel.
            canvas.Pixel(b.x(), b.y(), canvas.PenColor);
        }
    }
}

} // namespace

// Every colour starts from the button colours except the border, which starts black. The range is
// 0 to 10, with a page step of 2 and a tick at every value below the bar.
TTrackbar_32::TTrackbar_32(QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      color_(ButtonFaceColor()),
      thumbColor_(ButtonFaceColor()),
      trackColor_(ButtonFaceColor()),
      colorLight_(ButtonHighlightColor()),
      colorShadow_(ButtonShadowColor()) {
    // The toolkit track bar's defaults.
    setRange(0, 10);
    setPageStep(2);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QSlider::sliderMoved, this, [this](int value) {
        if (!autohint_) return;
        const TrackRect t = ThumbRect();
        // While dragging with Autohint on, the value tip appears at the thumb's bottom-right
        // corner, mapped to screen coordinates.
        QToolTip::showText(mapToGlobal(QPoint(t.Right, t.Bottom)), QString::number(value), this);
    });
}

void TTrackbar_32::SetDrawstyle(T___drawstyle style) {
    drawstyle_ = style;
    update();
}

void TTrackbar_32::SetColor(const QColor& color) {
    color_ = color;
    update();
}

// repaint paints synchronously, unlike the update used by the other setters.
void TTrackbar_32::PaintNow() { repaint(); }

void TTrackbar_32::SetThumbcolor(const QColor& color) {
    thumbColor_ = color;
    PaintNow();
}

void TTrackbar_32::SetTrackcolor(const QColor& color) {
    trackColor_ = color;
    PaintNow();
}

void TTrackbar_32::SetColor_light(const QColor& color) {
    colorLight_ = color;
    PaintNow();
}

void TTrackbar_32::SetColor_shadow(const QColor& color) {
    colorShadow_ = color;
    PaintNow();
}

void TTrackbar_32::SetBordercolor(const QColor& color) {
    borderColor_ = color;
    PaintNow();
}

void TTrackbar_32::SetGlyph(const QImage& glyph) {
    glyph_ = glyph.copy();
    update();
}

void TTrackbar_32::SetDrawFocusRect(bool draw) {
    drawFocusRect_ = draw;
    update();
}

void TTrackbar_32::SetEnableselrange(bool enable) {
    enableSelRange_ = enable;
    update();
}

// No repaint is needed, since the flag only matters during a drag.
void TTrackbar_32::SetAutohint(bool autohint) { autohint_ = autohint; }

// QRect's right and bottom are inclusive, so 1 is added to each.
TrackRect TTrackbar_32::ChannelRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // Vertical example: a groove at x 5..9, y 10..109 comes back as Left 10, Top 5, Right 110,
    // Bottom 10.
    if (orientation() == Qt::Horizontal) return {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    return {g.top(), g.left(), g.bottom() + 1, g.right() + 1};
}

// Unlike ChannelRect, the axes stay as the widget has them, even for a vertical bar.
TrackRect TTrackbar_32::ThumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect t = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    return {t.left(), t.top(), t.right() + 1, t.bottom() + 1};
}

void TTrackbar_32::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    // Normal keeps the style's look; every other value, unknown included, paints over it.
    if (drawstyle_ == T___drawstyle::Normal) return;
    QPainter painter(this);
    PaintCustom(painter);
}

void TTrackbar_32::PaintCustom(QPainter& painter) {
    Canvas canvas(painter);
    const TrackRect c = ChannelRect();
    const TrackRect t = ThumbRect();
    const bool vertical = orientation() == Qt::Vertical;
    // Side is read from the tick position, so TicksLeft and TicksRight follow TicksAbove and
    // TicksBelow.
    const TickSide side = tickPosition() == QSlider::TicksBothSides ? TickSide::Both
                          : tickPosition() == QSlider::TicksAbove  ? TickSide::TopLeft
                                                                   : TickSide::BottomRight;

    // Filling the whole widget hides the base slider's painting, so everything below is all that
    // shows.
    canvas.PenColor = color_;
    canvas.BrushColor = color_;
    canvas.Rectangle(0, 0, width(), height());

    // Channel.
    switch (drawstyle_) {
    // Draws a border, a shadow frame one pixel in, a light frame offset to the lower right, then
    // the track fill two pixels in. Vertical bars build x and y from the swapped ChannelRect
    // values plus fixed offsets.
    case T___drawstyle::Special: {
        const int x1 = vertical ? c.Left + 8 : c.Left, y1 = vertical ? c.Top - 8 : c.Top;
        const int x2 = vertical ? c.Bottom : c.Right, y2 = vertical ? c.Right - 4 : c.Bottom;
        canvas.PenColor = borderColor_;
        canvas.Rectangle(x1, y1, x2, y2);
        canvas.PenColor = colorShadow_;
        canvas.Rectangle(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
        canvas.PenColor = colorLight_;
        canvas.Rectangle(x1 + 2, y1 + 2, x2 - 1, y2 - 1);
        canvas.PenColor = canvas.BrushColor = trackColor_;
        canvas.Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2);
        break;
    }
    // Draws a shadow frame, a light frame one pixel down and right, then the fill inside.
    case T___drawstyle::Flat: {
        const int x1 = vertical ? c.Left + 8 : c.Left, y1 = c.Top;
        const int x2 = vertical ? c.Bottom : c.Right - 1, y2 = vertical ? c.Right - 1 : c.Bottom;
        canvas.PenColor = colorShadow_;
        canvas.Rectangle(x1, y1, x2, y2);
        canvas.PenColor = colorLight_;
        canvas.Rectangle(x1 + 1, y1 + 1, x2, y2);
        canvas.PenColor = canvas.BrushColor = trackColor_;
        canvas.Rectangle(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
        break;
    }
    // Any other style draws a triangle: a shadow diagonal from bottom-left to top-right, then
    // light lines down the right side and back along the bottom.
    default: {
        const int r = c.Right - 1;
        canvas.PenColor = colorShadow_;
        canvas.MoveTo(c.Left, c.Bottom - 1);
        canvas.LineTo(r - 1, c.Top);
        canvas.PenColor = colorLight_;
        canvas.LineTo(r - 1, c.Bottom);
        canvas.LineTo(c.Left, c.Bottom);
        break;
    }
    }

    // Thumb.
    if (drawstyle_ == T___drawstyle::Special) {
        // Ticks on both sides: a border, a light frame, a shadow on the right and bottom inner
        // edges, then the thumb fill.
        if (side == TickSide::Both) {
            canvas.PenColor = borderColor_;
            canvas.Rectangle(t.Left, t.Top, t.Right, t.Bottom);
            canvas.PenColor = colorLight_;
            canvas.Rectangle(t.Left + 1, t.Top + 1, t.Right - 1, t.Bottom - 1);
            canvas.PenColor = colorShadow_;
            canvas.MoveTo(t.Right - 2, t.Top + 1);
            canvas.LineTo(t.Right - 2, t.Bottom - 2);
            canvas.LineTo(t.Left, t.Bottom - 2);
            canvas.PenColor = canvas.BrushColor = thumbColor_;
            canvas.Rectangle(t.Left + 2, t.Top + 2, t.Right - 2, t.Bottom - 2);
        } else {
            // The whole thumb rectangle is filled first, then the pointer is outlined in the
            // border colour, with a closed polyline that repeats the first point.
            canvas.PenColor = canvas.BrushColor = thumbColor_;
            canvas.Rectangle(t.Left, t.Top, t.Right, t.Bottom);
            const Outline outline = PointerOutline(t, side, vertical);
            canvas.PenColor = borderColor_;
            const QPoint closed[] = {outline[0], outline[1], outline[2], outline[3], outline[4], outline[0]};
            canvas.Polyline(closed);
            const TrackRect inner{t.Left + 1, t.Top + 1, t.Right - 1, t.Bottom - 1};
            // The lit edges follow a pointer one pixel inside the outline, so they do not cover
            // it.
            DrawPointerEdges(canvas, PointerOutline(inner, side, vertical), colorLight_, colorShadow_);
        }
    } else if (side == TickSide::Both) {
        // A raised box for ticks on both sides: light outer rectangle, shadow offset one pixel
        // down and right, then fill.
        canvas.PenColor = colorLight_;
        canvas.Rectangle(t.Left, t.Top, t.Right, t.Bottom);
        canvas.PenColor = colorShadow_;
        canvas.Rectangle(t.Left + 1, t.Top + 1, t.Right, t.Bottom);
        canvas.PenColor = canvas.BrushColor = thumbColor_;
        canvas.Rectangle(t.Left + 1, t.Top + 1, t.Right - 1, t.Bottom - 1);
    } else {
        // With one tick side in the Flat and other styles, only the pointer's edges are drawn,
        // over the background fill.
        DrawPointerEdges(canvas, PointerOutline(t, side, vertical), colorLight_, colorShadow_);
    }

    // The focus rectangle is drawn only in the Flat style.
    if (drawstyle_ == T___drawstyle::Flat && drawFocusRect_ && hasFocus()) canvas.DrawFocusRect(rect());

    // The glyph is drawn last, stretched over the whole thumb rectangle, so it covers the thumb
    // painted above.
    if (!glyph_.isNull())
        canvas.StretchDraw(QRect(t.Left, t.Top, t.Right - t.Left, t.Bottom - t.Top), TransparentByTopLeft(glyph_));
}

// Exceptions from the base press handling or from OnMouseDown stop here and go no further.
void TTrackbar_32::mousePressEvent(QMouseEvent* event) {
    try {
        QSlider::mousePressEvent(event);
        if (OnMouseDown) OnMouseDown(this, event);
    } catch (...) {
        // Errors while handling a press are dropped, as the track bar always did.
    }
}

void TTrackbar_32::mouseReleaseEvent(QMouseEvent* event) {
    try {
        QSlider::mouseReleaseEvent(event);
        if (OnMouseUp) OnMouseUp(this, event);
    } catch (...) {
        // As for a press.
    }
}

// Moves go through InvokeHandler, while press and release use their own catch-all.
void TTrackbar_32::mouseMoveEvent(QMouseEvent* event) {
    QSlider::mouseMoveEvent(event);
    InvokeHandler([&] {
        if (OnMouseMove) OnMouseMove(this, event);
    });
}

} // namespace txdv::editor
