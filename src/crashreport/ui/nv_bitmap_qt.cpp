/*
 * Copies pixels between the crash reporter's bitmaps and QImage row by row and draws a bitmap
 * through a QPainter by way of a temporary image. Both sides use 4-byte RGB32 pixels, so each row
 * is a single memcpy.
 */
#include "crashreport/ui/nv_bitmap_qt.h"

#include <cstring>

namespace txdv::vel {

QImage NVBitmapToImage(const INVBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) return image;
    // Width times 4 bytes: an image 100 pixels wide copies 400 bytes per row, reading the bitmap's
    // rows in top-down order.
    const auto rowBytes = static_cast<std::size_t>(bitmap.Width()) * 4;
    for (int y = 0; y < bitmap.Height(); ++y) std::memcpy(image.scanLine(y), bitmap.TopDownRow(y), rowBytes);
    return image;
}

NVBitmapPtr NVBitmapFromImage(const QImage& image) {
    if (image.isNull()) return nullptr;
    // Any other format is converted first so the rows match the bitmap's 4-byte layout.
    const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    NVBitmapPtr bitmap = CreateNVBitmap(rgb.width(), rgb.height());
    if (!bitmap) return nullptr;
    const auto rowBytes = static_cast<std::size_t>(rgb.width()) * 4;
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(bitmap->TopDownRow(y), rgb.constScanLine(y), rowBytes);
    return bitmap;
}

bool PaintTo(const INVBitmap& bitmap, QPainter& painter, int x, int y) {
    if (!painter.isActive()) return false;
    painter.drawImage(x, y, NVBitmapToImage(bitmap));
    return true;
}

} // namespace txdv::vel
