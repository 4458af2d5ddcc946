/*
 * Draws the editor's list icons with QPainter on transparent 16x16 images instead of loading them
 * from files. Each private function paints one icon onto a fresh image from Blank, and the
 * dictionary and other-file icons share the folded sheet drawn by Page. The two public lookups
 * build their icon arrays once, on the first call, as function-local statics. They return the icon
 * at an index and throw std::out_of_range for any index outside the array.
 */
#include "editor/gui/list_icons.h"

#include <array>
#include <stdexcept>
#include <string>

#include <QPainter>
#include <QPolygon>

namespace txdv::editor {
namespace {

// Every icon shares this edge length, and the drawing coordinates below assume it, since their
// points reach 15.
constexpr int IconSize = 16;

// Each icon starts fully transparent, so only the painted shapes show over the list's background.
QImage Blank() {
    QImage image(IconSize, IconSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A sheet of paper with a folded corner, the common ground of the file icons.
void Page(QPainter& p, const QColor& paper) {
    // The corners run clockwise from the top left, and the corner cut off between (10,0) and
    // (14,4) is the fold, which is filled grey below.
    const QPolygon outline({QPoint(2, 0), QPoint(10, 0), QPoint(14, 4), QPoint(14, 15), QPoint(2, 15)});
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.setBrush(paper);
    p.drawPolygon(outline);
    p.setBrush(QColor(0xD0, 0xD0, 0xD0));
    // The fold is drawn after the sheet so that it lies over the sheet's edge, and it keeps the
    // grey pen set above.
    p.drawPolygon(QPolygon({QPoint(10, 0), QPoint(10, 4), QPoint(14, 4)}));
}

QImage TxdIcon() {
    QImage image = Blank();
    QPainter p(&image);
    Page(p, Qt::white);
    // A little picture: sky, sun and a hill.
    p.fillRect(QRect(4, 6, 9, 7), QColor(0x6C, 0xA8, 0xE8));
    p.fillRect(QRect(10, 7, 2, 2), QColor(0xF8, 0xD0, 0x20));
    // With no pen the hill has no outline, like the sky and sun above it, which fillRect paints
    // without the pen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x90, 0x30));
    p.drawPolygon(QPolygon({QPoint(4, 13), QPoint(7, 9), QPoint(10, 13)}));
    return image;
}

QImage DffIcon() {
    QImage image = Blank();
    QPainter p(&image);
    // A cube seen from above a corner.
    p.setPen(QColor(0x70, 0x38, 0x00));
    p.setBrush(QColor(0xF8, 0xB0, 0x50));
    // The top face comes first, then the left and right faces, which share the edge from (8,7) to
    // (8,15); each face is darker than the last, which gives the shading.
    p.drawPolygon(QPolygon({QPoint(1, 4), QPoint(8, 1), QPoint(15, 4), QPoint(8, 7)}));
    p.setBrush(QColor(0xE0, 0x80, 0x20));
    p.drawPolygon(QPolygon({QPoint(1, 4), QPoint(8, 7), QPoint(8, 15), QPoint(1, 12)}));
    p.setBrush(QColor(0xB0, 0x60, 0x10));
    p.drawPolygon(QPolygon({QPoint(8, 7), QPoint(15, 4), QPoint(15, 12), QPoint(8, 15)}));
    return image;
}

QImage ColIcon() {
    QImage image = Blank();
    QPainter p(&image);
    // A shield: what the game bumps into.
    p.setPen(QColor(0x80, 0x10, 0x10));
    p.setBrush(QColor(0xE0, 0x40, 0x30));
    p.drawPolygon(QPolygon({QPoint(2, 1), QPoint(14, 1), QPoint(14, 8), QPoint(8, 15), QPoint(2, 8)}));
    p.setPen(Qt::white);
    p.drawLine(8, 3, 8, 11);
    p.drawLine(4, 6, 12, 6);
    return image;
}

QImage IfpIcon() {
    QImage image = Blank();
    QPainter p(&image);
    // A strip of film: animations.
    p.setPen(QColor(0x30, 0x10, 0x50));
    p.setBrush(QColor(0x70, 0x40, 0xB0));
    p.drawRect(1, 2, 14, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The sprocket holes sit at x = 3, 6, 9 and 12, on row 3 along the top of the strip and on row
    // 11 along the bottom.
    for (int x = 3; x < 14; x += 3) {
        p.drawRect(x, 3, 1, 1);
        p.drawRect(x, 11, 1, 1);
    }
    p.setBrush(QColor(0xD8, 0xC8, 0xF0));
    p.drawRect(3, 5, 4, 5);
    p.drawRect(9, 5, 4, 5);
    return image;
}

QImage OtherIcon() {
    QImage image = Blank();
    QPainter p(&image);
    Page(p, QColor(0xF4, 0xF4, 0xF4));
    p.setPen(QColor(0x90, 0x90, 0x90));
    // These are four grey text lines, at y = 6, 8, 10 and 12.
    for (int y = 6; y <= 12; y += 2) p.drawLine(4, y, 11, y);
    return image;
}

QImage FoundIcon() {
    QImage image = Blank();
    QPainter p(&image);
    // Antialiasing and round caps smooth the 3-pixel strokes of the tick and the cross, while the
    // other icons are drawn pixel-exact.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x10, 0x90, 0x10), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygon({QPoint(3, 8), QPoint(7, 12), QPoint(13, 3)}));
    return image;
}

QImage NotFoundIcon() {
    QImage image = Blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(4, 4, 12, 12);
    p.drawLine(12, 4, 4, 12);
    return image;
}

} // namespace

QImage ImgEntryIcon(int index) {
    // The array is built once, on the first call, and its order must match the indices the header
    // promises.
    static const std::array<QImage, 5> icons = {TxdIcon(), DffIcon(), ColIcon(), IfpIcon(), OtherIcon()};
    // The signed comparison makes a negative index throw as well.
    if (index < 0 || index >= static_cast<int>(icons.size())) throw std::out_of_range("no IMG list icon " + std::to_string(index));
    return icons[static_cast<std::size_t>(index)];
}

QImage CheckIcon(int index) {
    static const std::array<QImage, 2> icons = {FoundIcon(), NotFoundIcon()};
    if (index < 0 || index >= static_cast<int>(icons.size())) throw std::out_of_range("no check icon " + std::to_string(index));
    return icons[static_cast<std::size_t>(index)];
}

} // namespace txdv::editor
