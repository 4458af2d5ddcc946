#pragma once
// Drawing the way the controls were designed: pixel for pixel as a Windows canvas draws.
// A line leaves out its end point; a rectangle's right and bottom are exclusive; the outline
// takes the pen colour and the inside the brush colour. Antialiasing never enters.
#include <span>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

namespace txdv::editor {

// The window system's colours the controls start with.
QColor ButtonFaceColor();       // button face (system colour 15)
QColor ButtonShadowColor();     // button shadow (system colour 16)
QColor ButtonHighlightColor();  // button highlight (system colour 20)

class Canvas {
public:
    explicit Canvas(QPainter& painter) : painter_(painter) {}

    QColor PenColor;
    QColor BrushColor;

    void MoveTo(int x, int y) { pos_ = QPoint(x, y); }
    // From the pen position to (x, y), without that last pixel; the pen position moves there.
    void LineTo(int x, int y);
    // Lines through the points in turn (the last point itself is left out).
    void Polyline(std::span<const QPoint> points);
    // Outline (left..right-1, top..bottom-1) in the pen colour, the inside in the brush colour.
    void Rectangle(int left, int top, int right, int bottom);
    void FillRect(const QRect& rect, const QColor& color);
    void Pixel(int x, int y, const QColor& color);
    // A one-pixel frame on (0, 0, width, height): top and left in topColor, right and bottom
    // (with both ends) in bottomColor.
    void Frame3D(int width, int height, const QColor& topColor, const QColor& bottomColor);
    // Inverts every other pixel of the rectangle's outline, as the focus rectangle is drawn.
    void DrawFocusRect(const QRect& rect);
    // Draws image at (x, y) (or stretched into target), skipping its fully transparent pixels.
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(const QRect& target, const QImage& image);

private:
    QPainter& painter_;
    QPoint pos_;
};

// The glyph with every pixel of its top-left pixel's colour made transparent; an empty image
// stays empty.
QImage TransparentByTopLeft(const QImage& glyph);

} // namespace txdv::editor
