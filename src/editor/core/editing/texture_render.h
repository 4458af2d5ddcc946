#pragma once
// Rendering a texture into a bitmap for the preview, the list's thumbnails, the templates and the
// BMP export, in one of the three views.
#include <cstdint>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// The views of ViewMode.
inline constexpr int ViewImage = 0;
inline constexpr int ViewAlpha = 1;
inline constexpr int ViewMixed = 2;

// a x b / 255 of two bytes, rounded down.
constexpr std::uint8_t Mul255(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(static_cast<unsigned>(a) * b / 255u);
}
constexpr std::uint8_t ScaleByAlpha(std::uint8_t colour, std::uint8_t alpha) { return Mul255(colour, alpha); }

// Draws the texture into target. level is the slider position (1 shows level 0); for a DXT texture
// a position above 1 shows that stored level decoded at its own size, unless thumbnail is set,
// which always draws level 0. A level that cannot be decoded falls back to level 0.
//   view 0: the picture (a 16-bit picture with HasAlpha 1 expanded from its A4R4G4B4 nibbles);
//   view 1: the alpha as grey (8-bit through the palette's alpha bytes, 16-bit from the top nibble);
//   view 2: 32-bit pixels with blue, green and red scaled by their alpha, other pictures as view 0.
// An 8-bit result keeps 8 bits with a palette whose entries have the flags byte 1 in their top
// byte (a palette entry's flags, not an alpha).
void RenderTexture(const Ttxdimagepack& texture, Bitmap& target, int view, bool thumbnail, int level, UiPort& ui);
// The same for level 0, which needs no decoding and so nothing of the user.
void RenderPicture(const Ttxdimagepack& texture, Bitmap& target, int view);
// Level 0 in a view, stretched to width x height by taking the nearest pixel: what RenderPicture
// followed by a stretch draw shows, without touching every pixel of a large picture. Always
// 32 bits per pixel (blue, green, red, alpha); empty for an empty picture or size.
Bitmap RenderPictureStretched(const Ttxdimagepack& texture, int view, std::int32_t width, std::int32_t height);

// An A4R4G4B4 value as a 32-bit pixel (alpha << 24 | red << 16 | green << 8 | blue), each nibble
// at the top of its byte.
std::uint32_t Argb4444ToBgra(std::uint16_t value);

// Copies the index bytes of an 8-bit source, row by row, into an 8-bit target at column x, row y
// (what does not fit the target is left out). A source that is not 8-bit shows
// "rawpixelcopy from error, not 8 bit image!", a target that is not 8-bit
// "rawpixelcopy to error, not 8 bit image!"; then nothing is copied.
void rawpixelcopy(const Bitmap& source, Bitmap& target, std::int32_t x, std::int32_t y, UiPort& ui);

// The index byte of pixel (x, y) of an 8-bit bitmap. Raises txdv::RangeError outside.
std::uint8_t PixelIndex8(const Bitmap& bitmap, std::int32_t x, std::int32_t y);

} // namespace txdv::editor
