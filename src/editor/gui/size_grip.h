#pragma once
// Image5: the size grip in the main window's lower right corner. Pressing the mouse on it starts
// resizing the window from that corner.
#include <QPoint>
#include <QSize>
#include <QWidget>

class QMouseEvent;

namespace txdv::editor {

class TSizeGrip : public QWidget {
public:
    explicit TSizeGrip(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

    // Hands the resize to the window system where it can take it; elsewhere the window follows
    // the mouse until the button is released. A maximised or full-screen window keeps its size.
    void Image5MouseDown(QMouseEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPoint pressedAt_;
    QSize startSize_;
};

} // namespace txdv::editor
