#pragma once
// The texture dictionary file (.txd): a RenderWare chunk stream holding one dictionary chunk
// with its textures. All integers little-endian.
//
// File: dictionary chunk header (0x16, file size - 12, stamp), struct header (1, 4, stamp),
// texture count (u16), device id (u16: 2 for SAN ANDREAS, else 0), the textures, then the empty
// extension chunk of the last texture and that of the dictionary (3, 0, stamp each).
//
// Each texture is a 12-byte lead-in and its texture-native chunk. The lead-in of the first
// texture is bytes 16..27 of the file; that of every other one is the extension chunk closing
// the texture before it. Offsets from the start of the lead-in are below.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace txdv::editor {

inline constexpr std::uint32_t ChunkStruct = 0x01;
inline constexpr std::uint32_t ChunkExtension = 0x03;
inline constexpr std::uint32_t ChunkTextureNative = 0x15;
inline constexpr std::uint32_t ChunkTextureDictionary = 0x16;

// Size of the dictionary header before the first texture's lead-in.
inline constexpr std::size_t DictionaryHeaderSize = 16;
// The texture block up to the compression byte, and with the data-size word.
inline constexpr std::size_t TextureHeaderSize = 124;
inline constexpr std::size_t TextureHeaderWithSize = 128;
inline constexpr std::size_t PaletteSize = 1024;
// The texture-native size is D + 116, the struct size D + 92 (plus the palette).
inline constexpr std::uint32_t TextureNativeOverhead = 116;
inline constexpr std::uint32_t TextureStructOverhead = 92;
// Files shorter than this hold no texture.
inline constexpr std::size_t MinimumDictionarySize = 41;

// Platform ids.
inline constexpr std::uint32_t PlatformD3D8 = 8;
inline constexpr std::uint32_t PlatformD3D9 = 9;
inline constexpr std::uint32_t PlatformXbox = 5;

// Raster format flags.
inline constexpr std::uint32_t RasterFormat1555 = 0x100;
inline constexpr std::uint32_t RasterFormat565 = 0x200;
inline constexpr std::uint32_t RasterFormat4444 = 0x300;
inline constexpr std::uint32_t RasterFormatLum8 = 0x400;
inline constexpr std::uint32_t RasterFormat8888 = 0x500;
inline constexpr std::uint32_t RasterFormat888 = 0x600;
inline constexpr std::uint32_t RasterFormat555 = 0xA00;
// Bits 8 to 11 hold one of the pixel formats above; the flags sit above them.
inline constexpr std::uint32_t RasterFormatPixelMask = 0xF00;
inline constexpr std::uint32_t RasterFormatPal8 = 0x2000;
inline constexpr std::uint32_t RasterFormatPal4 = 0x4000;
inline constexpr std::uint32_t RasterFormatMipmap = 0x8000;

// Alpha/format words with a meaning of their own.
inline constexpr std::uint32_t FourCCDxt1 = 0x31545844; // "DXT1"
inline constexpr std::uint32_t FourCCDxt2 = 0x32545844; // "DXT2"
inline constexpr std::uint32_t FourCCDxt3 = 0x33545844; // "DXT3"
inline constexpr std::uint32_t FourCCDxt4 = 0x34545844; // "DXT4"
inline constexpr std::uint32_t FourCCDxt5 = 0x35545844; // "DXT5"
inline constexpr std::uint32_t AlphaWordSAWithAlpha = 21;
inline constexpr std::uint32_t AlphaWordSANoAlpha = 22;
// The Direct3D 9 formats of 16-bit pictures.
inline constexpr std::uint32_t Direct3DR5G6B5 = 23;
inline constexpr std::uint32_t Direct3DA4R4G4B4 = 26;

// Mask-name field of a SAN ANDREAS DXT texture with alpha.
inline constexpr std::array<std::uint8_t, 32> SAMaskNameBytes = {
    0x00, 0x06, 0x00, 0x05, 0x00, 0x04, 0xF0, 0x0F, 0x00, 0x06, 0x00, 0x05, 0x00, 0x04, 0xF0, 0x0F,
    0x80, 0x06, 0x00, 0x05, 0x00, 0x04, 0xF0, 0x0F, 0x00, 0x06, 0xC0, 0x04, 0x80, 0x03, 0xF0, 0x0F};

// Field offsets inside a texture block (from the start of its lead-in).
namespace tex {
inline constexpr std::size_t LeadIn1 = 0;       // u32: 4 first texture, 3 (extension id) others
inline constexpr std::size_t LeadIn2 = 4;       // u32: stamp first texture, extension size others
inline constexpr std::size_t LeadIn3 = 8;       // u16: texture count, or low half of the stamp
inline constexpr std::size_t LeadIn4 = 10;      // u16: device id, or high half of the stamp
inline constexpr std::size_t NativeId = 12;
inline constexpr std::size_t NativeSize = 16;
inline constexpr std::size_t NativeVersion = 20;
inline constexpr std::size_t StructId = 24;
inline constexpr std::size_t StructSize = 28;
inline constexpr std::size_t StructVersion = 32;
inline constexpr std::size_t Platform = 36;
inline constexpr std::size_t FilterFlags = 40;
inline constexpr std::size_t Name = 44;
inline constexpr std::size_t MaskName = 76;
inline constexpr std::size_t NameLength = 32;
inline constexpr std::size_t RasterFormat = 108;
inline constexpr std::size_t AlphaWord = 112;
inline constexpr std::size_t Width = 116;
inline constexpr std::size_t Height = 118;
inline constexpr std::size_t Depth = 120;
inline constexpr std::size_t MipmapCount = 121;
inline constexpr std::size_t RasterType = 122;
inline constexpr std::size_t Compression = 123;
inline constexpr std::size_t DataSize = 124;
// Where the rows of an 8-bit texture begin (after the palette and the data-size word).
inline constexpr std::size_t PalettedData = 1152;
} // namespace tex

inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline void PutU16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace txdv::editor
