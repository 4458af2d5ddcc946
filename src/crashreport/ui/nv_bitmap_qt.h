#pragma once
// The crash reporter's bitmap seen by Qt: its pixels are QImage::Format_RGB32 bytes (blue,
// green, red, unused on little-endian), only bottom-up.
#include <QImage>
#include <QPainter>

#include "crashreport/delivery/pictures/nv_bitmap.h"

namespace txdv::vel {

// A top-down copy of the bitmap.
QImage NVBitmapToImage(const INVBitmap& bitmap);
// A new bitmap with the image's pixels (converted to RGB32 first when needed); nil for a null image.
NVBitmapPtr NVBitmapFromImage(const QImage& image);
// Draws the whole bitmap with its top-left corner at (x, y); false when the painter is not active.
bool PaintTo(const INVBitmap& bitmap, QPainter& painter, int x, int y);

} // namespace txdv::vel
