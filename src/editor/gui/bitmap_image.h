#pragma once
// Between the core's bitmaps and Qt's images.
#include <QImage>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/texture.h"

namespace txdv::editor {

// A copy of the bitmap as Qt draws it: opaque RGB32 (a 32-bit bitmap's alpha byte is not drawn,
// as a window system's bitmap draw ignores it); 8-bit pictures through their palette.
QImage ToQImage(const Bitmap& bitmap);

// A 32-bit bitmap seen as an RGB32 image without a copy; valid while the bitmap lives unchanged.
QImage WrapRgb32(const Bitmap& bitmap);

// Draws image into the texture's picture at the picture's depth, from (0, 0): 32 and 24 bits as
// they are, 16 bits as R5G6B5, 8 bits through a palette made for the image (which becomes the
// picture's palette).
void DrawIntoPicture(const QImage& image, Bitmap& picture);

} // namespace txdv::editor
