#pragma once
// What a texture block stores, decided once from its header before any of its data is read: the
// kind of data, the palette, the pixel layout, the block format and the levels. The reader reads
// the data by this description and the writer writes by it, so the two cannot drift apart. A
// combination of header fields that is not in the tables is refused here; nothing downstream
// guesses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace txdv::editor {

// A texture block or dictionary that cannot be read: cut short, a size or count that cannot be
// right, or a layout this program does not know. The message says what was wrong.
class TxdFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header fields that decide the layout (offsets 36 to 123 of a texture block).
struct TextureHeaderFields {
    std::uint32_t Platform = 0;
    std::uint32_t RasterFormat = 0;
    // Platforms 8 and 5: the has-alpha flag. Platform 9: the Direct3D format (a number or a fourcc).
    std::uint32_t AlphaWord = 0;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t Depth = 0;
    std::uint8_t LevelCount = 0;
    // Platform 8: the DXT kind. Platform 9: flags (1 alpha, 2 cube, 8 compressed). Platform 5: the
    // Xbox's own format code of a compressed texture.
    std::uint8_t Compression = 0;
};

// The fields of the first 124 bytes of a texture block.
TextureHeaderFields HeaderFieldsOf(std::span<const std::uint8_t, 124> header);

enum class StoredData {
    Palette, // palette entries (red, green, blue, alpha), then one index per pixel
    Pixels,  // pixels of one of the layouts below
    Blocks,  // DXT blocks
};

// Uncompressed pixels, channels named from the top bit of the little-endian value down.
enum class PixelLayout { None, A8R8G8B8, X8R8G8B8, R5G6B5, A1R5G5B5, X1R5G5B5, A4R4G4B4, L8, A8L8 };

struct TextureLayout {
    StoredData Data = StoredData::Pixels;
    PixelLayout Pixels = PixelLayout::None;
    // Palette: 32 entries for PAL4, 256 for PAL8.
    int PaletteEntries = 0;
    // Bits each stored pixel takes: an index (4 packs two a byte, low half first, or 8) or a pixel.
    int BitsPerPixel = 0;
    // Blocks: 1 to 5. DXT2 and DXT4 have the blocks of DXT3 and DXT5 (with premultiplied colour).
    std::uint8_t DxtKind = 0;
    // Levels the header says are stored, at least 1.
    int Levels = 1;
    // The stored pixels or palette entries carry alpha (false for X8R8G8B8, R5G6B5, X1R5G5B5, L8 and
    // palettes of format 888).
    bool DataAlpha = false;
    // The texture's has-alpha flag, 0 or 1.
    std::uint8_t HasAlpha = 0;
    // Xbox: one data-size word counts every level, which follow each other without size words;
    // uncompressed levels are swizzled (the bits of x and y interleaved, x lowest).
    bool Xbox = false;

    // Bytes of stored level `level` of a width x height texture: each side halved level times,
    // never below 1; blocks counted whole.
    std::size_t LevelBytes(int width, int height, int level) const;
    // Bytes of the palette.
    std::size_t PaletteBytes() const { return static_cast<std::size_t>(PaletteEntries) * 4; }
};

// The layout of a texture block from its header. Raises TxdFormatError, naming the texture and the
// field, for a combination the tables do not hold.
TextureLayout DescribeTexture(const TextureHeaderFields& header, const std::string& textureName);

// libsquish's flags for the blocks of a DXT kind (1 DXT1; 2, 3 DXT3; 4, 5 DXT5; any other DXT1).
int SquishFlagsForKind(int dxtKind);

} // namespace txdv::editor
