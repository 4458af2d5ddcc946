/*
 * Reproduces Windows canvas drawing with a QPainter by filling whole-pixel rectangles. Lines,
 * polylines, rectangles, 3D frames and focus rectangles are all built from fillRect calls, so no
 * pen width or antialiasing enters. Canvas keeps only the pen position, which MoveTo sets and
 * LineTo advances. The colour helpers and TransparentByTopLeft stand apart from it.
 */
#include "editor/controls/canvas.h"

#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace txdv::editor {

namespace {
// Eight bits a channel, as the window system's colours are.
QColor SystemColour(QPalette::ColorRole role) {
    // Rebuilding the colour from rgb() drops alpha and any finer precision, leaving an opaque
    // 8-bit colour from the active group.
    return QColor(QApplication::palette().color(QPalette::Active, role).rgb());
}
} // namespace

QColor ButtonFaceColor() { return SystemColour(QPalette::Button); }
QColor ButtonShadowColor() { return SystemColour(QPalette::Dark); }
QColor ButtonHighlightColor() { return SystemColour(QPalette::Light); }

void Canvas::Pixel(int x, int y, const QColor& color) { painter_.fillRect(QRect(x, y, 1, 1), color); }

void Canvas::FillRect(const QRect& rect, const QColor& color) {
    // Empty and inverted rectangles are skipped.
    if (rect.isValid()) painter_.fillRect(rect, color);
}

void Canvas::LineTo(int x, int y) {
    const QPoint from = pos_;
    pos_ = QPoint(x, y);
    if (from == pos_) return;
    if (from.y() == y) {
        // One fill for the common straight cases.
        const int x0 = from.x() < x ? from.x() : x + 1;
        const int x1 = from.x() < x ? x - 1 : from.x();
        painter_.fillRect(QRect(x0, y, x1 - x0 + 1, 1), PenColor);
        return;
    }
    if (from.x() == x) {
        const int y0 = from.y() < y ? from.y() : y + 1;
        const int y1 = from.y() < y ? y - 1 : from.y();
        painter_.fillRect(QRect(x, y0, 1, y1 - y0 + 1), PenColor);
        return;
    }
    // Bresenham, stopping short of the end point.
    int cx = from.x(), cy = from.y();
    // dy is kept negative so that err weighs both axes at once. The loop test fails on reaching
    // the end point, before that pixel is drawn.
    const int dx = std::abs(x - cx), dy = -std::abs(y - cy);
    const int sx = cx < x ? 1 : -1, sy = cy < y ? 1 : -1;
    int err = dx + dy;
    while (cx != x || cy != y) {
        Pixel(cx, cy, PenColor);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            cx += sx;
        }
        if (e2 <= dx) {
            err += dx;
            cy += sy;
        }
    }
}

void Canvas::Polyline(std::span<const QPoint> points) {
    if (points.empty()) return;
    MoveTo(points[0].x(), points[0].y());
    for (std::size_t i = 1; i < points.size(); ++i) LineTo(points[i].x(), points[i].y());
}

void Canvas::Rectangle(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return;
    // The inside is filled only when something lies within the outline. For (0, 0, 4, 3) the fill
    // is (1, 1, 2, 1), the rows are y 0 and y 2, and the columns are x 0 and x 3.
    if (w > 2 && h > 2) painter_.fillRect(QRect(left + 1, top + 1, w - 2, h - 2), BrushColor);
    painter_.fillRect(QRect(left, top, w, 1), PenColor);
    painter_.fillRect(QRect(left, bottom - 1, w, 1), PenColor);
    painter_.fillRect(QRect(left, top, 1, h), PenColor);
    painter_.fillRect(QRect(right - 1, top, 1, h), PenColor);
}

void Canvas::Frame3D(int width, int height, const QColor& topColor, const QColor& bottomColor) {
    PenColor = topColor;
    const QPoint upperLeft[] = {{0, height - 1}, {0, 0}, {width - 1, 0}};
    // The left column runs up from the bottom-left pixel; the top row then stops short of the
    // top-right pixel.
    Polyline(upperLeft);
    PenColor = bottomColor;
    // Ending at -1 makes the bottom row reach x 0. Both the top-right and bottom-left corners
    // therefore end in bottomColor, the latter painted over.
    const QPoint lowerRight[] = {{width - 1, 0}, {width - 1, height - 1}, {-1, height - 1}};
    Polyline(lowerRight);
}

void Canvas::DrawFocusRect(const QRect& rect) {
    if (!rect.isValid()) return;
    painter_.save();
    // Difference with white inverts the colour and leaves alpha alone, like the XOR of the
    // focus rectangle.
    painter_.setCompositionMode(QPainter::CompositionMode_Difference);
    const auto dot = [&](int x, int y) {
        // Only pixels with even x + y are touched, so the dots sit on a fixed grid whatever the
        // rectangle's position.
        if (((x + y) & 1) == 0) painter_.fillRect(QRect(x, y, 1, 1), Qt::white);
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        dot(x, rect.top());
        // A single row or column is drawn once, because a second Difference pass would undo the
        // first.
        if (rect.bottom() != rect.top()) dot(x, rect.bottom());
    }
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        dot(rect.left(), y);
        if (rect.right() != rect.left()) dot(rect.right(), y);
    }
    painter_.restore();
}

void Canvas::Draw(int x, int y, const QImage& image) {
    if (!image.isNull()) painter_.drawImage(QPoint(x, y), image);
}

void Canvas::StretchDraw(const QRect& target, const QImage& image) {
    if (image.isNull() || !target.isValid()) return;
    painter_.save();
    // Without smooth transforms the image is scaled nearest-neighbour, so pixels stay hard-edged.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.drawImage(target, image);
    painter_.restore();
}

QImage TransparentByTopLeft(const QImage& glyph) {
    if (glyph.isNull() || glyph.width() == 0 || glyph.height() == 0) return {};
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the comparison. Every matching pixel becomes fully transparent 0, the
    // top-left one included.
    const QRgb key = out.pixel(0, 0) & 0x00FFFFFFu;
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((row[x] & 0x00FFFFFFu) == key) row[x] = 0;
        }
    }
    return out;
}

} // namespace txdv::editor
