/*
 * Draws the editor's small pictures with QPainter at run time: ToolIcon paints 16x16 button glyphs
 * onto a transparent canvas from Blank, NewImagePicture paints a 32x32 tinted checkerboard
 * labelled with a bit depth, NewImageGlyph frames that picture, and CompressionIcon shows a fine
 * or a coarse grid of colours. Coordinates are in pixels of the target image, with .5 offsets so
 * one-pixel outlines fall on whole pixels.
 */
#include "editor/gui/glyphs.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace txdv::editor {

namespace {

// Filled transparent because a new QImage's pixels are undefined, and uncovered corners must show
// what lies behind the icon.
QImage Blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The lens spans 2 to 12 with its centre at (7, 7), and the handle runs on from its lower right;
// plus adds a vertical bar through the same centre as the minus bar.
void Magnifier(QPainter& p, bool plus) {
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(210, 230, 250));
    p.drawEllipse(QRectF(2, 2, 10, 10));
    p.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(15, 15));
    p.setPen(QPen(QColor(0, 0, 0), 1.5));
    p.drawLine(QPointF(4.5, 7), QPointF(9.5, 7));
    if (plus) p.drawLine(QPointF(7, 4.5), QPointF(7, 9.5));
}

void Arrow(QPainter& p, bool up) {
    QPainterPath path;
    path.moveTo(8, 2);
    path.lineTo(14, 9);
    path.lineTo(10, 9);
    path.lineTo(10, 14);
    path.lineTo(6, 14);
    path.lineTo(6, 9);
    path.lineTo(2, 9);
    // An upward arrow with its point at (8, 2), shoulders at y 9 and a 4-pixel stem down to y 14;
    // the mirror below maps y to 16 - y, so the point lands at (8, 14).
    path.closeSubpath();
    // Down is up mirrored top to bottom.
    if (!up) path = QTransform(1, 0, 0, -1, 0, 16).map(path);
    p.setPen(QPen(QColor(20, 60, 20), 1));
    p.setBrush(QColor(80, 170, 80));
    p.drawPath(path);
}

// A small picture: sky, sun and hill, in colour, as grey alpha, or mixed.
void Landscape(QPainter& p, int view) {
    // View 1 draws only the frame, filled with a black-to-white gradient from left to right; view
    // 2 repeats view 0's scene in darker colours.
    const QRectF frame(1.5, 2.5, 13, 11);
    if (view == 1) {
        QLinearGradient g(frame.topLeft(), frame.topRight());
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.setBrush(g);
        p.setPen(QColor(60, 60, 60));
        p.drawRect(frame);
        return;
    }
    p.setPen(QColor(60, 60, 60));
    p.setBrush(view == 2 ? QColor(60, 90, 120) : QColor(120, 180, 240));
    p.drawRect(frame);
    p.setPen(Qt::NoPen);
    p.setBrush(view == 2 ? QColor(120, 110, 20) : QColor(250, 220, 40));
    p.drawEllipse(QRectF(9, 4, 4, 4));
    p.setBrush(view == 2 ? QColor(30, 70, 20) : QColor(60, 150, 50));
    // Qt angles are in sixteenths of a degree, so 0 to 180*16 is the upper half of the ellipse: a
    // hill whose top reaches y 9.
    p.drawChord(QRectF(0, 9, 14, 10), 0, 180 * 16);
}

} // namespace

QIcon ToolIcon(ToolGlyph glyph) {
    QImage image = Blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
    case ToolGlyph::ZoomIn: Magnifier(p, true); break;
    case ToolGlyph::ZoomOut: Magnifier(p, false); break;
    case ToolGlyph::Up: Arrow(p, true); break;
    case ToolGlyph::Down: Arrow(p, false); break;
    case ToolGlyph::ImgPanel:
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(QColor(120, 150, 200));
        p.drawRect(QRectF(1.5, 1.5, 5, 13));
        break;
    case ToolGlyph::LargePreview:
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(QColor(120, 180, 240));
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case ToolGlyph::ViewImage: Landscape(p, 0); break;
    case ToolGlyph::ViewAlpha: Landscape(p, 1); break;
    case ToolGlyph::ViewMixed: Landscape(p, 2); break;
    }
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

QImage NewImagePicture(int index) {
    static const QColor tints[] = {QColor(200, 90, 60), QColor(70, 150, 70), QColor(60, 110, 200)};
    // Indices outside 0 to 2 take the nearest end, so 5 gives the third tint and the label 32.
    const QColor tint = tints[std::clamp(index, 0, 2)];
    QImage image(32, 32, QImage::Format_ARGB32);
    QPainter p(&image);
    // Four by four cells of 8 pixels cover the whole image, so it needs no fill first; ((x + y) /
    // 8) % 2 alternates them, e.g. the cell at x 8, y 0 gives 1 and the lighter tint.
    for (int y = 0; y < 32; y += 8)
        for (int x = 0; x < 32; x += 8) p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? tint.lighter(150) : tint);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    static const char* labels[] = {"8", "16", "32"};
    p.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(labels[std::clamp(index, 0, 2)]));
    p.end();
    return image;
}

QImage NewImageGlyph(int index) {
    QImage image = Blank(32);
    QPainter p(&image);
    // The 32x32 picture is scaled into 28x28 at (2, 2), leaving room for the outline around it.
    p.drawImage(QRect(2, 2, 28, 28), NewImagePicture(index));
    p.setPen(QColor(60, 60, 60));
    p.drawRect(QRect(1, 1, 29, 29));
    p.end();
    return image;
}

QImage CompressionIcon(int index) {
    QImage image = Blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Index 0 is a 6x6 grid of 4-pixel cells and any other index a 3x3 grid of 8-pixel cells over
    // the same 24x24 square; hues are (x*12 + y*5) % 360, e.g. x 16, y 8 gives 232.
    if (index == 0) {
        // A plain picture: every pixel kept.
        for (int y = 0; y < 24; y += 4)
            for (int x = 0; x < 24; x += 4)
                p.fillRect(4 + x, 4 + y, 4, 4, QColor::fromHsv((x * 12 + y * 5) % 360, 160, 230));
        p.setPen(QColor(60, 60, 60));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 3.5, 24, 24));
    } else {
        // The same picture pressed into blocks.
        for (int y = 0; y < 24; y += 8)
            for (int x = 0; x < 24; x += 8)
                p.fillRect(4 + x, 4 + y, 8, 8, QColor::fromHsv((x * 12 + y * 5) % 360, 160, 230));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 3.5, 24, 24));
        // Two red strokes at x 16, one above and one below the frame.
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(QPointF(16, 0.5), QPointF(16, 6));
        p.drawLine(QPointF(16, 26), QPointF(16, 31.5));
    }
    p.end();
    return image;
}

} // namespace txdv::editor
