/*
 * Moves pixels between the core's Bitmap and Qt's QImage: WrapRgb32 views 32-bit pixels in place,
 * ToQImage makes an owned copy through it, and DrawIntoPicture writes an image back at the
 * picture's own depth.
 */
#include "editor/gui/bitmap_image.h"

#include <algorithm>
#include <cstring>

namespace txdv::editor {

// The image borrows the bitmap's buffer and its RowBytes stride, so padded rows line up; any other
// format, or an empty bitmap, gives a null image.
QImage WrapRgb32(const Bitmap& bitmap) {
    if (bitmap.Format() != PixelFormat::Bit32 || bitmap.Empty()) return {};
    return QImage(bitmap.Data(), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.RowBytes()),
                  QImage::Format_RGB32);
}

QImage ToQImage(const Bitmap& bitmap) {
    if (bitmap.Empty()) return {};
    if (bitmap.Format() == PixelFormat::Bit32) return WrapRgb32(bitmap).copy();
    // Other depths are widened on a copy, so the caller's bitmap stays as it was; the final copy()
    // lets the result outlive wide.
    Bitmap wide = bitmap;
    wide.SetPixelFormat(PixelFormat::Bit32);
    return WrapRgb32(wide).copy();
}

void DrawIntoPicture(const QImage& image, Bitmap& picture) {
    if (picture.Empty() || image.isNull()) return;
    const int w = std::min<int>(picture.Width(), image.width());
    const int h = std::min<int>(picture.Height(), image.height());
    if (picture.Format() == PixelFormat::Bit8) {
        const QImage indexed = image.convertToFormat(QImage::Format_Indexed8);
        auto& palette = picture.Palette();
        // Cleared first so entries past Qt's colour table stay 0; each copied entry is forced
        // opaque.
        palette.fill(0);
        const QList<QRgb> table = indexed.colorTable();
        for (qsizetype i = 0; i < std::min<qsizetype>(table.size(), 256); ++i)
            palette[static_cast<std::size_t>(i)] = table[i] | 0xFF000000u;
        for (int y = 0; y < h; ++y) std::memcpy(picture.ScanLine(y), indexed.constScanLine(y), static_cast<std::size_t>(w));
        return;
    }
    // Other depths go through a fresh 32-bit bitmap of the picture's size, filled row by row from
    // the ARGB32 image, then brought to the picture's depth and moved in.
    Bitmap wide(picture.Width(), picture.Height(), PixelFormat::Bit32);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) std::memcpy(wide.ScanLine(y), argb.constScanLine(y), static_cast<std::size_t>(w) * 4);
    wide.SetPixelFormat(picture.Format());
    picture = std::move(wide);
}

} // namespace txdv::editor
