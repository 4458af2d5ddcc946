#pragma once
// Uncompressed texture data into the picture a texture holds: the picture formats of the texture
// record (8-bit with palette, 16-bit R5G6B5 or A4R4G4B4, 32-bit blue, green, red, alpha) take the
// stored layouts that they match byte for byte; every other layout is widened to 32 bits.
#include <cstddef>
#include <cstdint>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/texture_layout.h"

namespace txdv::editor {

// The picture format that holds pixels of a layout: 16 bits for R5G6B5 without alpha and for
// A4R4G4B4 with alpha (the two meanings a 16-bit picture has), 8 bits with a grey palette for L8,
// else 32 bits.
PixelFormat PictureFormatFor(PixelLayout pixels, std::uint8_t hasAlpha);

// True when the picture takes the stored bytes as they are.
bool StoredAsIs(PixelLayout pixels, std::uint8_t hasAlpha);

// width x height stored pixels (rows top first, no padding) into a picture already sized to them
// in PictureFormatFor's format. Channels of fewer than 8 bits become the nearest 8-bit value.
void StorePixels(const std::uint8_t* data, PixelLayout pixels, Bitmap& picture);

// The Xbox's swizzled order back into rows: the address of pixel (x, y) interleaves the bits of x
// and y, x taking the lowest bit, until the shorter side runs out of bits. Both sides are powers of
// two. dst and src hold width x height pixels of bytesPerPixel bytes.
void UnswizzleXbox(const std::uint8_t* src, std::uint8_t* dst, int width, int height, std::size_t bytesPerPixel);

// Indexes stored two a byte (low half first, each row starting on a byte) into one a byte.
void UnpackIndexes4(const std::uint8_t* src, Bitmap& picture);

// Alpha 255 in every pixel of 4-byte pixels (alpha last).
void MakeOpaque(std::uint8_t* pixels, std::size_t count);

} // namespace txdv::editor
