/*
 * Paints a 16x16 size grip and resizes its top-level window from the bottom-right corner while the
 * left button drags it. A press first asks the window system to carry out the resize. Only when
 * that is refused does the grip track the mouse itself: it stores the press position and the
 * starting size on the press, resizes on each move, and stops on release.
 */
#include "editor/gui/size_grip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "editor/controls/canvas.h"

namespace txdv::editor {

TSizeGrip::TSizeGrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image5"));
    setFixedSize(sizeHint());
    setCursor(Qt::SizeFDiagCursor);
}

void TSizeGrip::paintEvent(QPaintEvent*) {
    // Three diagonal ridges towards the corner, each a light line above two dark ones.
    QPainter painter(this);
    const int right = width() - 1, bottom = height() - 1;
    for (int ridge = 0; ridge < 3; ++ridge) {
        // d is 3, 7 and 11, so the ridges sit four pixels apart, measured from the corner.
        const int d = 4 * ridge + 3;
        painter.setPen(ButtonHighlightColor());
        painter.drawLine(right - d - 1, bottom, right, bottom - d - 1);
        painter.setPen(ButtonShadowColor());
        painter.drawLine(right - d, bottom, right, bottom - d);
        painter.drawLine(right - d + 1, bottom, right, bottom - d + 1);
    }
}

void TSizeGrip::Image5MouseDown(QMouseEvent* event) {
    QWidget* w = window();
    if (event->button() != Qt::LeftButton || w->isMaximized() || w->isFullScreen()) return;
    // startSystemResize returns false where the platform cannot take the resize, and then the
    // manual drag below is set up.
    if (QWindow* handle = w->windowHandle(); handle && handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge)) return;
    dragging_ = true;
    pressedAt_ = event->globalPosition().toPoint();
    startSize_ = w->size();
}

void TSizeGrip::mousePressEvent(QMouseEvent* event) { Image5MouseDown(event); }

void TSizeGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const QPoint moved = event->globalPosition().toPoint() - pressedAt_;
    // The size is the starting size plus the total movement since the press, not a sum of small
    // steps, so it does not drift; resize keeps it within the window's minimum and maximum sizes.
    window()->resize(startSize_ + QSize(moved.x(), moved.y()));
}

void TSizeGrip::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

} // namespace txdv::editor
