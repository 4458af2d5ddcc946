#pragma once
// Helpers of the window tests: pixels of a widget as drawn, and focus.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace txdv::editor::testing {

// How long a window test waits at the most for the window system (a window shown, exposed or
// active, a change it makes): a net far above what a loaded machine takes, never a pause.
inline constexpr int WindowWaitMs = 60000;

// The widget as drawn, one image pixel per widget pixel.
inline QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline QColor At(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// The colours found in a rectangle of the image.
inline QSet<QRgb> ColoursIn(const QImage& image, const QRect& area) {
    QSet<QRgb> colours;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) colours.insert(image.pixel(x, y) | 0xFF000000u);
    return colours;
}

inline bool Contains(const QImage& image, const QRect& area, const QColor& colour) {
    return ColoursIn(image, area).contains(colour.rgb() | 0xFF000000u);
}

// Shows the widget's window and makes it the active one, so its widgets can take the focus.
inline bool ShowActive(QWidget& widget) {
    QWidget* window = widget.window();
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, WindowWaitMs);
}

// A font that draws text without antialiasing, so text pixels take exactly the pen colour.
inline QFont CrispFont(QFont font) {
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace txdv::editor::testing
