#pragma once
// The pictures the windows show on buttons and in their image lists, drawn in code.
#include <QIcon>
#include <QImage>

namespace txdv::editor {

enum class ToolGlyph { ZoomIn, ZoomOut, Up, Down, ImgPanel, LargePreview, ViewImage, ViewAlpha, ViewMixed };
QIcon ToolIcon(ToolGlyph glyph);

// The main window's `newimages` list: the placeholder pictures of new 8, 16 and 32-bit textures
// (index 0, 1, 2), 32x32.
QImage NewImagePicture(int index);

// The new image dialog's button glyphs for 8, 16 and 32 bits (index 0, 1, 2).
QImage NewImageGlyph(int index);

// The properties dialog's `ImageList1`: 0 an uncompressed texture, 1 a compressed one; 32x32.
QImage CompressionIcon(int index);

} // namespace txdv::editor
