#pragma once
// 4x4 block codecs: DXT1, DXT3, DXT5, BTC, ATI1N and ATI2N.
//
// The codecs work on raw buffers so that conversion, the DDS reader and tests can call them without
// an image record. Block data is stored row of blocks after row of blocks, left to right, and covers
// ceil(width / 4) x ceil(height / 4) blocks. Decoded pixels are A8R8G8B8 (bytes blue, green, red,
// alpha) for DXT1/DXT3/DXT5/ATI2N and Gray8 for BTC/ATI1N, rows top to bottom without padding.
//
// Sides that are not multiples of 4 are handled: decoding writes only the pixels inside the image,
// encoding fills the missing pixels of an edge block by repeating the last column and row.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/imaging_types.h"

namespace txdv::imaging {

// Bytes of one 4x4 block of a block format code (220..225): 8, 16 or 4; 0 for any other code.
[[nodiscard]] int BlockFormatBlockBytes(int format) noexcept;

// Format code the block format decodes to: 88 (A8R8G8B8) or 40 (Gray8); 0 for any other code.
[[nodiscard]] int BlockFormatDecodedFormat(int format) noexcept;

// Bytes of block data for an image of width x height (partial blocks count whole).
// Raises RangeError for a code that is not a block format or a negative side, OverflowError when the
// size does not fit.
[[nodiscard]] std::size_t BlockFormatDataSize(int format, int width, int height);

// Bytes of decoded pixels for an image of width x height in the block format's decoded format.
// Same errors as BlockFormatDataSize.
[[nodiscard]] std::size_t BlockFormatDecodedSize(int format, int width, int height);

// Decodes the blocks of a width x height image in `format` into `dest` (decoded format, see above).
// `source` must hold at least BlockFormatDataSize bytes and `dest` at least BlockFormatDecodedSize
// bytes, else RangeError is raised before anything is written. A side of 0 decodes nothing.
void DecodeBlockFormat(std::span<const std::uint8_t> source, int width, int height,
                       std::span<std::uint8_t> dest, int format);

// Encodes a width x height image of the decoded format from `source` into blocks of `format` in
// `dest`. Buffer sizes are checked as for DecodeBlockFormat (RangeError before anything is written).
void EncodeBlockFormat(std::span<const std::uint8_t> source, int width, int height,
                       std::span<std::uint8_t> dest, int format);

// The same on image records, as the block path of format conversion uses them.
// Decodes Source (an image in block format Format) into DestBits, the pixels of an image of Source's
// size in the decoded format, created by the caller. RangeError when Source.Size is short of its data.
void DecodeBlockFormat(const TImageData& Source, void* DestBits, TImageFormat Format);
// Encodes SourceBits, the pixels of an image of Dest's size in the decoded format, into the blocks of
// Dest (an image in block format Format, created by the caller). RangeError when Dest.Size is short.
void EncodeBlockFormat(const void* SourceBits, TImageData& Dest, TImageFormat Format);

} // namespace txdv::imaging
