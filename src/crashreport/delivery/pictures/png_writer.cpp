/*
 * Encodes a 32-bit bitmap as an indexed PNG file held in memory. ColourPngOf and GreyPngOf each
 * fill a zeroed buffer of filter-0 rows made by NewRowData. While filling it they flip the
 * bitmap's bottom-up memory order to PNG's top-first order, taking indices from TPaletteMapper or
 * from the 16 grey levels. BuildPngFile then deflates that buffer into a zlib stream and wraps it,
 * with IHDR and PLTE, in chunks written by WritePngChunk. An empty vector is the failure result at
 * every step and passes straight through to the caller.
 */
#include "crashreport/delivery/pictures/png_writer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/foundation/codecs/zip.h"

namespace txdv::vel {
namespace {

constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// A PNG chunk's length must stay below 2^31.
constexpr std::uint64_t MaxChunkLength = 0x7FFFFFFF;

// Most significant byte first, the order PNG and zlib both use for their 32-bit fields.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Length, type, data, and the CRC-32 over type and data.
void WritePngChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t length) {
    // The length is cast to 32 bits; BuildPngFile has already checked IDAT against MaxChunkLength.
    PutU32(out, static_cast<std::uint32_t>(length));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length != 0) out.insert(out.end(), data, data + length);
    // The CRC is read back from out itself, starting at the type bytes just appended, so type and
    // data need no second buffer; the 0xFFFFFFFF preset and the final inversion make it the
    // standard CRC-32.
    const std::uint32_t crc = ~Crc32Update(0xFFFFFFFFu, out.data() + typeAt, length + 4);
    PutU32(out, crc);
}

// Row data of height rows, top first, each a filter byte 0 and rowBytes of indices; empty when it
// would not fit deflate's 32-bit lengths.
std::vector<std::uint8_t> NewRowData(std::int32_t height, std::size_t rowBytes) {
    // A negative height becomes a value above 2^32 here and so gives the empty result, and a zero
    // height gives an empty vector too. Example: height 3 and rowBytes 5 make 18 bytes. The zero
    // fill matters: every filter byte must stay 0, and GreyPngOf ORs nibbles into the rows.
    const std::uint64_t size = static_cast<std::uint64_t>(height) * (rowBytes + 1);
    if (size > std::numeric_limits<std::uint32_t>::max()) return {};
    try {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

TPaletteMapper::TPaletteMapper(std::span<const TPaletteEntry> palette) : Palette(palette), Cache(32768, -1) {}

std::uint8_t TPaletteMapper::Map(const std::uint8_t* bgrx) {
    const int b = bgrx[0], g = bgrx[1], r = bgrx[2];
    // Five bits per channel, red lowest and blue highest, give 32768 cells. Example: r 200, g 100,
    // b 50 give 25 | 12<<5 | 6<<10 = 25 + 384 + 6144 = 6553.
    std::int16_t& cell = Cache[static_cast<std::size_t>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10))];
    if (cell < 0) {
        int best = std::numeric_limits<int>::max();
        // Index 0 is the answer for an empty palette. Once set, a cell is never searched again, so
        // later pixels of the cell get this index even when another entry is nearer to them.
        cell = 0;
        for (std::size_t i = 0; i < Palette.size(); ++i) {
            const TPaletteEntry& e = Palette[i];
            const int d = std::abs(e.R - r) + std::abs(e.G - g) + std::abs(e.B - b);
            if (d < best) {
                best = d;
                cell = static_cast<std::int16_t>(i);
            }
        }
    }
    return static_cast<std::uint8_t>(cell);
}

std::uint8_t NearestGreyLevel(std::uint8_t grey) {
    std::size_t best = 0;
    // The strict < keeps the lower index on a tie. Example: grey 40 is 12 from level 28 and 12
    // from level 52, so the result is index 1.
    for (std::size_t i = 1; i < GreyLevels.size(); ++i) {
        if (std::abs(GreyLevels[i] - grey) < std::abs(GreyLevels[best] - grey)) best = i;
    }
    return static_cast<std::uint8_t>(best);
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t length) {
    constexpr std::uint32_t Base = 65521;
    // 5552 bytes is the longest run whose sums cannot pass 32 bits before the modulo.
    constexpr std::size_t Run = 5552;
    std::uint32_t a = 1, b = 0;
    while (length > 0) {
        const std::size_t n = length < Run ? length : Run;
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= Base;
        b %= Base;
        data += n;
        length -= n;
    }
    // Empty data gives 1 (b 0, a 1).
    return (b << 16) | a;
}

std::vector<std::uint8_t> BuildPngFile(std::uint32_t width, std::uint32_t height, int bitDepth,
                                       std::span<const TPaletteEntry> palette,
                                       const std::vector<std::uint8_t>& rowData) {
    // Zero sizes or empty rows give no file. Rows above 32 bits could not be passed as
    // DeflateBuffer's 32-bit length.
    if (width == 0 || height == 0 || rowData.empty() || rowData.size() > std::numeric_limits<std::uint32_t>::max())
        return {};
    const auto dataLength = static_cast<std::uint32_t>(rowData.size());
    // Room for the deflate output is a tenth more than the input plus 12 bytes. Example: 1000
    // bytes give 1112, so idat starts at 1118 bytes: two header bytes, the room and four for the
    // Adler-32.
    const std::uint64_t room64 = static_cast<std::uint64_t>(dataLength) * 11 / 10 + 12;
    const auto room = static_cast<std::uint32_t>(std::min<std::uint64_t>(room64, std::numeric_limits<std::uint32_t>::max()));
    std::vector<std::uint8_t> idat;
    try {
        idat.resize(static_cast<std::size_t>(room) + 6);
    } catch (const std::bad_alloc&) {
        return {};
    }
    idat[0] = 0x78;  // deflate, 32 KB window
    idat[1] = 0x01;  // fastest compression, no dictionary (0x7801 is a multiple of 31)
    const std::uint32_t packed = DeflateBuffer(rowData.data(), idat.data() + 2, dataLength, room);
    // A return of 0 is taken as failure. The 6 bytes added are the zlib header and the Adler-32,
    // which share the IDAT chunk with the deflate data.
    if (packed == 0 || packed + 6ull > MaxChunkLength) return {};
    const std::uint32_t adler = Adler32(rowData.data(), rowData.size());
    // Cuts idat to the header plus the deflate output, so the checksum of the uncompressed rows
    // lands right after the stream.
    idat.resize(static_cast<std::size_t>(packed) + 2);
    PutU32(idat, adler);

    std::vector<std::uint8_t> out;
    out.reserve(idat.size() + palette.size() * 3 + 64);
    out.insert(out.end(), Signature, Signature + 8);
    std::uint8_t ihdr[13] = {};
    // Width goes into bytes 0-3 and height into bytes 4-7, most significant byte first.
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = static_cast<std::uint8_t>(bitDepth);
    ihdr[9] = 3;  // indexed colour; compression, filter and interlace stay 0
    WritePngChunk(out, "IHDR", ihdr, sizeof ihdr);
    std::vector<std::uint8_t> plte;
    // PLTE holds as many entries as the palette span has: 256 for colour and 16 for grey.
    for (const TPaletteEntry& e : palette) plte.insert(plte.end(), {e.R, e.G, e.B});
    WritePngChunk(out, "PLTE", plte.data(), plte.size());
    WritePngChunk(out, "IDAT", idat.data(), idat.size());
    WritePngChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<std::uint8_t> ColourPngOf(const INVBitmap& bitmap) {
    const std::int32_t w = bitmap.Width(), h = bitmap.Height();
    const auto rowBytes = static_cast<std::size_t>(w);
    std::vector<std::uint8_t> rows = NewRowData(h, rowBytes);
    if (rows.empty()) return {};
    TPalette256 palette{};
    // The palette is built from every pixel before any pixel is mapped.
    QuantizeColors(bitmap.Pixels(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h), palette.data(), 256);
    TPaletteMapper mapper(palette);
    // Pixels are mapped in memory order (bottom row first): the cache keeps the first pixel's answer.
    const std::uint8_t* p = bitmap.Pixels();
    for (std::int32_t y = 0; y < h; ++y) {
        // Memory row y goes to PNG row h-1-y, and the +1 skips that row's filter byte. Example:
        // with h 4, memory row 0 becomes the last PNG row.
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(h - 1 - y) * (rowBytes + 1) + 1;
        for (std::int32_t x = 0; x < w; ++x, p += 4) out[x] = mapper.Map(p);
    }
    return BuildPngFile(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 8, palette, rows);
}

std::vector<std::uint8_t> GreyPngOf(INVBitmap& bitmap) {
    const std::int32_t w = bitmap.Width(), h = bitmap.Height();
    std::array<std::uint8_t, 256> levelOf{};
    // Precomputes the level of each of the 256 grey values, so the pixel loop needs only a table
    // lookup.
    for (int v = 0; v < 256; ++v) levelOf[static_cast<std::size_t>(v)] = NearestGreyLevel(static_cast<std::uint8_t>(v));
    std::uint8_t* p = bitmap.Pixels();
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Changes the bitmap itself: all three channels become the luma, so the loop below reads only
    // byte 0.
    for (std::size_t i = 0; i < count; ++i, p += 4) p[0] = p[1] = p[2] = Luma(p[2], p[1], p[0]);

    // Two pixels per byte, rounded up: width 5 gives 3 bytes, and the last low nibble stays 0.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) + 1) / 2;
    std::vector<std::uint8_t> rows = NewRowData(h, rowBytes);
    if (rows.empty()) return {};
    const std::uint8_t* src = bitmap.Pixels();
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(h - 1 - y) * (rowBytes + 1) + 1;
        for (std::int32_t x = 0; x < w; ++x, src += 4) {
            const std::uint8_t level = levelOf[src[0]];
            // An even x fills the high nibble and an odd x the low one, ORed into the zeroed row.
            out[x / 2] = static_cast<std::uint8_t>(out[x / 2] | ((x & 1) != 0 ? level : level << 4));
        }
    }
    std::array<TPaletteEntry, 16> palette{};
    // Palette index i is grey level i, matching the indices that levelOf produced.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {GreyLevels[i], GreyLevels[i], GreyLevels[i]};
    return BuildPngFile(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4, palette, rows);
}

} // namespace txdv::vel
