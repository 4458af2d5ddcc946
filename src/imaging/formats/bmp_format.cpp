// Windows bitmap reader and writer.
#include "imaging/formats/bmp_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility> // checked.h needs std::in_range and std::cmp_less
#include <vector>

#include "common/checked.h"
#include "imaging/formats/format_io.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

namespace txdv::imaging {

namespace {

// Sizes of the fixed file header and of the info headers, which are told apart by the 32-bit size
// field that opens each one. The 12-byte OS/2 header holds 16-bit width and height.
constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t Os2HeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;
constexpr std::uint32_t V4HeaderSize = 108;
// Fields past the V4 header (colour space details) are skipped by the seeks that follow.
constexpr std::uint32_t MaxHeaderRead = V4HeaderSize - 4;

// Values of the compression field at offset 16 of a Windows info header. An OS/2 header has no
// such field and keeps CompressionNone.
constexpr std::uint32_t CompressionNone = 0;
constexpr std::uint32_t CompressionRle8 = 1;
constexpr std::uint32_t CompressionRle4 = 2;
constexpr std::uint32_t CompressionBitFields = 3;

constexpr std::int32_t PixelsPerMetre = 2835; // 72 dpi
// A code's count byte caps one run at this many pixels; ReadImages uses it to bound what rleSize
// bytes of codes can paint.
constexpr std::int64_t MaxRlePixelsPerCode = 255;
// Skip codes may legitimately leave most of a picture blank (an end-of-bitmap alone is a valid
// empty image), so sizes up to this many pixels are read whatever their codes paint.
constexpr std::int64_t RleSparsePixelLimit = std::int64_t{4096} * 4096;
// The writer gathers RLE output in a buffer and writes it out each time it grows past this many
// bytes.
constexpr std::size_t RleFlushSize = 8192;

// Header fields brought to one shape for OS/2 and Windows headers. Width and Height are 64-bit, so
// negating a height of INT32_MIN cannot overflow.
struct TBitmapHeader {
    std::int64_t Width = 0;
    std::int64_t Height = 0; // negative: rows top-down
    std::uint32_t Bits = 0;
    std::uint32_t Compression = CompressionNone;
    std::uint32_t ImageSize = 0;
    std::uint32_t ColorsUsed = 0;
    std::uint32_t RedMask = 0;
    // Zero when the header has no alpha mask, either because it is too short or because the mask
    // is clear; ReadImages then calls DropUnusedAlpha.
    std::uint32_t AlphaMask = 0;
    bool Os2 = false;
};

// Picks the in-memory format. Depths of 1, 4 and 8 all become one index byte per pixel, which
// StoreRow and DecodeRle produce. For 16 bits, red mask 0x0F00 selects 4-4-4-4 and 0xF800 selects
// 5-6-5. Any other mask, including 0 when no masks were read, selects 1-5-5-5. Any other depth,
// such as 0 or 2, throws before anything is allocated.
TImageFormat FormatForBits(const TBitmapHeader& H) {
    switch (H.Bits) {
    case 1:
    case 4:
    case 8:
        return ifIndex8;
    case 16:
        if (H.RedMask == 0x0F00) return H.AlphaMask != 0 ? ifA4R4G4B4 : ifX4R4G4B4;
        return H.RedMask == 0xF800 ? ifR5G6B5 : ifA1R5G5B5;
    case 24:
        return ifR8G8B8;
    case 32:
        return ifA8R8G8B8;
    default:
        throw EImagingError("Bitmap has an unsupported bit count " + std::to_string(H.Bits));
    }
}

// A 16- or 32-bit file without an alpha mask whose alpha bits are all clear carries no alpha.
void DropUnusedAlpha(TImageData& Image) {
    // Alpha sits in bit 15 of a little-endian 1-5-5-5 pixel (high bit of byte 1) and in byte 3 of
    // a 32-bit pixel. A single set bit keeps the alpha format. Otherwise only the format tag
    // changes and the pixels stay as they are.
    const auto* p = static_cast<const std::uint8_t*>(Image.Bits);
    const std::size_t pixels = static_cast<std::size_t>(Image.Width) * static_cast<std::size_t>(Image.Height);
    if (Image.Format == ifA1R5G5B5) {
        for (std::size_t i = 0; i < pixels; ++i)
            if (p[i * 2 + 1] & 0x80) return;
        Image.Format = ifX1R5G5B5;
    } else if (Image.Format == ifA8R8G8B8) {
        for (std::size_t i = 0; i < pixels; ++i)
            if (p[i * 4 + 3] != 0) return;
        Image.Format = ifX8R8G8B8;
    }
}

// Expands one file row of 1-, 4- or 8-bit indexes, or copies a row of wider pixels.
void StoreRow(const std::uint8_t* Row, std::uint8_t* Dest, std::int32_t Width, std::uint32_t Bits,
              std::int32_t PixelBytes) {
    // For 1 bit, pixel x is bit 7 - (x & 7) of byte x >> 3, so x = 10 reads bit 5 of byte 1. For 4
    // bits, the high nibble comes first. Depths of 8 bits and up are copied Width * PixelBytes
    // bytes at a time.
    switch (Bits) {
    case 1:
        for (std::int32_t x = 0; x < Width; ++x) Dest[x] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        for (std::int32_t x = 0; x < Width; ++x) Dest[x] = (x & 1) ? Row[x >> 1] & 0x0F : Row[x >> 1] >> 4;
        break;
    default:
        std::memcpy(Dest, Row, static_cast<std::size_t>(Width) * static_cast<std::size_t>(PixelBytes));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RLE8 / RLE4

namespace bmp {

// The loop runs while rows remain and a whole 2-byte code is left, so a trailing odd byte is
// ignored.
void DecodeRle(std::span<const std::uint8_t> Data, bool FourBit, std::uint8_t* Pixels, std::int32_t Width,
               std::int32_t Height, bool TopDown) {
    const std::size_t n = Data.size();
    std::size_t pos = 0;
    // Deltas can push x and the row far out; 64 bits keep them from wrapping.
    std::int64_t row = 0;
    std::int64_t x = 0;
    auto rowPixels = [&]() {
        // For bottom-up data with Height 4, data row 0 lands in pixel row 3.
        const std::int64_t y = TopDown ? row : Height - 1 - row;
        return Pixels + y * Width;
    };
    // Pixels left in the row from x; a run that starts past the row is a damaged file.
    auto roomInRow = [&]() -> std::int64_t {
        // x equal to Width is allowed; it leaves no room, so the run paints nothing.
        if (x > Width) throw RangeError("RLE run starts beyond the end of its row");
        return Width - x;
    };

    while (row < Height && pos + 2 <= n) {
        const std::uint8_t count = Data[pos];
        const std::uint8_t value = Data[pos + 1];
        pos += 2;
        if (count > 0) {
            // An encoded run repeats value count times, clipped at the row's end. In RLE4 the
            // pixels alternate between high and low nibble: count 5 with value 0x12 paints 1 2 1 2
            // 1.
            const std::int64_t painted = std::min<std::int64_t>(count, roomInRow());
            std::uint8_t* dst = rowPixels() + x;
            for (std::int64_t k = 0; k < painted; ++k)
                dst[k] = FourBit ? ((k & 1) == 0 ? value >> 4 : value & 0x0F) : value;
            x += painted;
            continue;
        }
        switch (value) {
        case 0: // end of line
            ++row;
            x = 0;
            break;
        case 1: // end of bitmap
            return;
        case 2: // delta
            // A delta escape without its two offset bytes ends decoding.
            if (pos + 2 > n) return;
            // A delta moves x right by the first byte and moves forward by the second byte's count
            // of data rows. A row past Height ends the loop at its next test.
            x += Data[pos];
            row += Data[pos + 1];
            pos += 2;
            break;
        default: { // absolute run of `value` pixels
            // An absolute run of value pixels follows literally. RLE4 packs two pixels per byte,
            // so 5 pixels take 3 bytes. The run is cut to the bytes still in Data and to the room
            // left in the row.
            const std::size_t runBytes = FourBit ? (value + 1u) / 2u : value;
            const std::size_t available = std::min(runBytes, n - pos);
            const std::int64_t pixelsHeld = FourBit ? static_cast<std::int64_t>(available) * 2 : available;
            const std::int64_t painted = std::min<std::int64_t>({value, pixelsHeld, roomInRow()});
            std::uint8_t* dst = rowPixels() + x;
            for (std::int64_t k = 0; k < painted; ++k) {
                if (FourBit) {
                    const std::uint8_t b = Data[pos + static_cast<std::size_t>(k / 2)];
                    dst[k] = (k & 1) == 0 ? b >> 4 : b & 0x0F;
                } else {
                    dst[k] = Data[pos + static_cast<std::size_t>(k)];
                }
            }
            x += painted;
            // Literal runs are padded to whole 16-bit words.
            pos += runBytes + (runBytes & 1);
            break;
        }
        }
    }
}

// Greedy encoding. A run of 2 or more equal pixels, up to 255, becomes a count/value pair. At a
// lone pixel, the code measures the stretch in which each pixel differs from the next. If the
// stretch is 3 or more, it becomes an absolute run, because counts 0 to 2 after the 0 escape mean
// end of line, end of bitmap and delta. For example, 5 5 5 7 8 9 9 gives 3 5, 1 7, 1 8, 2 9.
void EncodeRle8Row(const std::uint8_t* Row, std::int32_t Width, std::vector<std::uint8_t>& Out) {
    std::int32_t x = 0;
    while (x < Width) {
        const std::int32_t limit = std::min(Width - x, 255);
        std::int32_t run = 1;
        while (run < limit && Row[x + run] == Row[x]) ++run;
        if (run == 1) {
            // Positions whose pixel differs from the next one; the row's last pixel counts as differing.
            std::int32_t literal = 0;
            // The test on the last pixel comes first, so Row[x + literal + 1] is never read past
            // the row.
            while (literal < limit && (x + literal == Width - 1 || Row[x + literal] != Row[x + literal + 1]))
                ++literal;
            if (literal >= 3) {
                Out.push_back(0);
                Out.push_back(static_cast<std::uint8_t>(literal));
                Out.insert(Out.end(), Row + x, Row + x + literal);
                // The odd-length pad byte matches the decoder's skip to whole 16-bit words.
                if (literal & 1) Out.push_back(0);
                x += literal;
                continue;
            }
        }
        Out.push_back(static_cast<std::uint8_t>(run));
        Out.push_back(Row[x]);
        x += run;
    }
}

} // namespace bmp

// ---------------------------------------------------------------------------------------------
// The format

TBitmapFileFormat::TBitmapFileFormat() {
    Name = "Windows Bitmap Image";
    LoadSupported = true;
    SaveSupported = true;
    HoldsManyImages = false;
    SetMasks("*.bmp,*.dib");
    // Formats written without conversion; AdaptImageForSave maps other formats onto these.
    for (TImageFormat f : {ifIndex8, ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4, ifX1R5G5B5, ifX4R4G4B4, ifR8G8B8, ifA8R8G8B8,
                           ifX8R8G8B8})
        SupportedFormats.set(static_cast<std::size_t>(f));
    // Binds option ImagingBitmapRLE to UseRLE, which WriteImages reads.
    PublishOption(ImagingBitmapRLE, &UseRLE);
}

bool TBitmapFileFormat::RecognizesData(TImagingHandle Handle) {
    if (Handle == nullptr) return false;
    const TFormatIo io(Handle);
    std::uint8_t head[FileHeaderSize];
    // The stream goes back by the bytes actually read, so a short stream keeps its position too.
    // Only a full 14-byte header that starts with BM is taken.
    const std::size_t got = io.ReadSome(head, sizeof head);
    io.SeekBy(-static_cast<std::int64_t>(got));
    return got == sizeof head && head[0] == 'B' && head[1] == 'M';
}

bool TBitmapFileFormat::ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool /*OnlyFirst*/) {
    const TFormatIo io(Handle);
    // Offsets in the file count from start, so a bitmap that begins partway into a stream still
    // reads correctly.
    const std::int64_t start = io.Position();
    const std::int64_t end = io.Size();

    std::uint8_t fileHeader[FileHeaderSize];
    io.ReadExact(fileHeader, sizeof fileHeader, "Bitmap file header");
    // fileSize only matters when an RLE file leaves ImageSize at 0.
    const std::uint32_t fileSize = GetLE32(fileHeader + 2);
    const std::uint32_t dataOffset = GetLE32(fileHeader + 10);

    // Zero-filled, so mask fields beyond a short header read as 0.
    std::uint8_t info[V4HeaderSize] = {};
    io.ReadExact(info, 4, "Bitmap info header");
    const std::uint32_t headerSize = GetLE32(info);
    TBitmapHeader h;
    // The OS/2 header has width, height, planes and bit count, each 16 bits; planes at offset 8
    // are skipped.
    if (headerSize == Os2HeaderSize) {
        io.ReadExact(info + 4, 8, "Bitmap info header");
        h.Os2 = true;
        h.Width = GetLE16(info + 4);
        h.Height = GetLE16(info + 6);
        h.Bits = GetLE16(info + 10);
    } else {
        // Shorter headers than width, height, planes and bit count are not bitmaps.
        if (headerSize < 16) throw EImagingError("Bitmap info header has an invalid size " + std::to_string(headerSize));
        // At most 104 more bytes are read, enough for a V4 header. A larger header, for example
        // 124 bytes, has its tail passed over when ReadImages seeks to the palette or data.
        io.ReadExact(info + 4, std::min(headerSize - 4, MaxHeaderRead), "Bitmap info header");
        h.Width = static_cast<std::int32_t>(GetLE32(info + 4));
        h.Height = static_cast<std::int32_t>(GetLE32(info + 8));
        h.Bits = GetLE16(info + 14);
        h.Compression = GetLE32(info + 16);
        h.ImageSize = GetLE32(info + 20);
        h.ColorsUsed = GetLE32(info + 32);
        // A 40-byte header with bit fields is followed by the three masks. Reading them to offset
        // 40 puts them where a V4 header holds its own masks.
        if (h.Compression == CompressionBitFields && headerSize == InfoHeaderSize)
            io.ReadExact(info + 40, 12, "Bitmap colour masks");
        h.RedMask = GetLE32(info + 40);
        h.AlphaMask = GetLE32(info + 52);
    }

    // The bit count and compression are checked before any size arithmetic, and both throw on
    // values the reader cannot handle.
    const TImageFormat format = FormatForBits(h);
    switch (h.Compression) {
    case CompressionNone:
    case CompressionBitFields:
        break;
    case CompressionRle8:
    case CompressionRle4:
        // The decoder writes one byte per pixel: a run-length file of any other depth is damaged.
        if (h.Bits != (h.Compression == CompressionRle8 ? 8u : 4u))
            throw EImagingError("Bitmap compression " + std::to_string(h.Compression) + " does not fit " +
                                std::to_string(h.Bits) + " bits per pixel");
        break;
    default:
        throw EImagingError("Bitmap has an unsupported compression " + std::to_string(h.Compression));
    }

    const bool topDown = h.Height < 0;
    const std::int64_t width = h.Width;
    const std::int64_t height = topDown ? -h.Height : h.Height;
    TFormatDescriptor fmt;
    FormatInfoOf(format, fmt);
    CheckedImageSize(width, height, fmt.PixelBytes, "Bitmap");

    // Everything the file points at must lie inside it before anything is allocated.
    std::size_t paletteEntries = 0;
    // OS/2 palette entries are 3 bytes and Windows entries 4, the fourth being unused.
    const std::size_t entryBytes = h.Os2 ? 3 : 4;
    const std::int64_t palettePos = start + FileHeaderSize + headerSize;
    if (h.Bits <= 8) {
        // With ColorsUsed 0, or in OS/2, the palette has 1 << Bits entries; a 4-bit file has 16
        // entries (64 bytes). A stated count is capped at 256 so it fits the image palette.
        paletteEntries = h.Os2 || h.ColorsUsed == 0 ? std::size_t{1} << h.Bits
                                                    : std::min<std::size_t>(h.ColorsUsed, 256);
        if (palettePos + static_cast<std::int64_t>(paletteEntries * entryBytes) > end)
            throw EImagingError("Bitmap palette is truncated");
    }
    const std::int64_t dataPos = start + dataOffset;
    if (dataPos > end) throw EImagingError("Bitmap pixel data offset " + std::to_string(dataOffset) + " lies beyond the file");
    const std::int64_t dataAvailable = end - dataPos;
    // File rows are padded to 4 bytes. Width 10 at 4 bits is 40 bits, giving stride 8 and rowBytes
    // 5.
    const std::int64_t stride = (width * h.Bits + 31) / 32 * 4;
    const std::int64_t rowBytes = (width * h.Bits + 7) / 8;
    std::int64_t rleSize = 0;
    if (h.Compression == CompressionRle8 || h.Compression == CompressionRle4) {
        // The run data size is ImageSize, or else what fileSize says follows the data offset,
        // clamped to the bytes the stream actually has.
        rleSize = h.ImageSize != 0 ? std::int64_t{h.ImageSize} : std::int64_t{fileSize} - dataOffset;
        rleSize = std::clamp<std::int64_t>(rleSize, 0, dataAvailable);
        // No 2-byte code paints more than 255 pixels; end-of-line, delta and end-of-bitmap codes
        // only move past pixels. Counting what they skip would bound nothing (a lone end-of-bitmap
        // "covers" any size), so a large picture beyond what its codes could paint is refused here.
        if (width * height > std::max(RleSparsePixelLimit, rleSize / 2 * MaxRlePixelsPerCode))
            throw EImagingError("Bitmap run-length data of " + std::to_string(rleSize) + " bytes cannot fill " +
                                std::to_string(width) + " x " + std::to_string(height) + " pixels");
    } else if ((height - 1) * stride + rowBytes > dataAvailable) {
        throw EImagingError("Bitmap pixel data is truncated");
    }

    TImageData image;
    if (!CreateImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format, image))
        throw EImagingError("Bitmap image could not be created");
    // Frees the image if a later read or decode throws; Keep hands it over.
    TImageGuard guard(image);
    auto* bits = static_cast<std::uint8_t*>(image.Bits);

    if (paletteEntries > 0) {
        std::vector<std::uint8_t> raw(paletteEntries * entryBytes);
        io.Seek(palettePos);
        io.ReadExact(raw.data(), raw.size(), "Bitmap palette");
        for (std::size_t i = 0; i < paletteEntries; ++i) {
            const std::uint8_t* e = raw.data() + i * entryBytes;
            // Alpha is set opaque, so the unused fourth byte of a Windows entry is ignored.
            image.Palette[i] = TColor32Rec(e[0], e[1], e[2], 255);
        }
        // Entries past those read are made opaque too.
        for (int i = 0; i < fmt.PaletteSize; ++i) image.Palette[i].A = 255;
    }

    io.Seek(dataPos);
    if (h.Compression == CompressionRle8 || h.Compression == CompressionRle4) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(rleSize));
        io.ReadExact(data.data(), data.size(), "Bitmap pixel data");
        bmp::DecodeRle(data, h.Compression == CompressionRle4, bits, image.Width, image.Height, topDown);
    } else {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
        const std::size_t imageRow = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(fmt.PixelBytes);
        for (std::int64_t i = 0; i < height; ++i) {
            // Rows follow one another from dataPos. A short read is allowed as long as the row's
            // pixel bytes arrived, which matters for the last row's padding.
            if (io.ReadSome(row.data(), row.size()) < static_cast<std::size_t>(rowBytes))
                throw EImagingError("Bitmap pixel data is truncated");
            // Bottom-up files store the last picture row first.
            const std::int64_t y = topDown ? i : height - 1 - i;
            StoreRow(row.data(), bits + static_cast<std::size_t>(y) * imageRow, image.Width, h.Bits, fmt.PixelBytes);
        }
    }

    if (h.AlphaMask == 0) DropUnusedAlpha(image);
    Images.push_back(image);
    // The image now belongs to Images; the guard releases nothing.
    guard.Keep();
    return true;
}

// Floats drop to 8 bits per channel. Gray and indexed images without alpha become 8-bit indexes.
// Other masked formats become X1R5G5B5 and the rest 24-bit. Any alpha goes to A8R8G8B8.
void TBitmapFileFormat::AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) {
    TImageFormat target;
    if (Info.IsFloat)
        target = Info.HasAlpha ? ifA8R8G8B8 : ifR8G8B8;
    else if (Info.IsGray || Info.IsIndexed)
        target = Info.HasAlpha ? ifA8R8G8B8 : ifIndex8;
    else
        target = Info.HasAlpha ? ifA8R8G8B8 : Info.HasChannelMasks ? ifX1R5G5B5 : ifR8G8B8;
    ChangeImageFormat(Image, target);
}

bool TBitmapFileFormat::WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, int32_t Index) {
    CheckIndex(Index, Images.size());
    TImageData work;
    bool mustRelease = false;
    // work may be a converted copy of the source; mustRelease tells the guard whether to free it.
    const bool prepared = PrepareImageForSave(Images[static_cast<std::size_t>(Index)], work, mustRelease);
    TImageGuard guard(work, mustRelease);
    if (!prepared) return false;

    TFormatDescriptor info;
    FormatInfoOf(work.Format, info);
    const std::int32_t pixelBytes = info.PixelBytes;
    // The depth follows pixel bytes, so indexes are always written as 8 bits, never 1 or 4.
    const std::uint32_t bitsPerPixel = static_cast<std::uint32_t>(pixelBytes) * 8;
    // Only a V4 header has room for the alpha mask of a 16-bit format with alpha.
    const std::uint32_t headerSize = info.HasAlpha && pixelBytes == 2 ? V4HeaderSize : InfoHeaderSize;
    std::uint32_t compression = CompressionNone;
    // A plain 16-bit file is read back as 1-5-5-5 without masks, so every other 16-bit format
    // needs bit fields.
    if (pixelBytes == 1 && UseRLE != 0)
        compression = CompressionRle8;
    else if (pixelBytes == 2 && (info.HasAlpha || work.Format != ifX1R5G5B5))
        compression = CompressionBitFields;

    // A 40-byte header is followed by the three colour masks.
    const std::size_t maskBytes = compression == CompressionBitFields && headerSize == InfoHeaderSize ? 12 : 0;
    // Zero-filled. ImageSize, file size and data offset are patched after the pixels; colours used
    // stays 0, meaning a full palette.
    std::vector<std::uint8_t> header(FileHeaderSize + headerSize + maskBytes, 0);
    header[0] = 'B';
    header[1] = 'M';
    std::uint8_t* ih = header.data() + FileHeaderSize;
    PutLE32(ih, headerSize);
    PutLE32(ih + 4, static_cast<std::uint32_t>(work.Width));
    // A positive height means bottom-up rows, which is why both pixel loops run from Height - 1
    // down.
    PutLE32(ih + 8, static_cast<std::uint32_t>(work.Height));
    PutLE16(ih + 12, 1);
    PutLE16(ih + 14, bitsPerPixel);
    PutLE32(ih + 16, compression);
    PutLE32(ih + 24, PixelsPerMetre);
    PutLE32(ih + 28, PixelsPerMetre);
    if (compression == CompressionBitFields) {
        const TChannelMasks& m = *info.ChannelMasks;
        // Masks go at offset 40 in both layouts: right after a 40-byte header, or in the V4
        // header's own mask fields.
        std::uint8_t* masks = header.data() + FileHeaderSize + InfoHeaderSize;
        PutLE32(masks, m.RedMask);
        PutLE32(masks + 4, m.GreenMask);
        PutLE32(masks + 8, m.BlueMask);
        if (headerSize == V4HeaderSize) PutLE32(masks + 12, m.AlphaMask);
    }

    const TFormatIo io(Handle);
    const std::int64_t start = io.Position();
    io.Write(header.data(), header.size());
    // The palette is written as raw 4-byte entries, all PaletteSize of them.
    if (info.PaletteSize > 0) io.Write(work.Palette, static_cast<std::size_t>(info.PaletteSize) * 4);
    const std::int64_t dataOffset = io.Position() - start;

    const auto* bits = static_cast<const std::uint8_t*>(work.Bits);
    const std::size_t rowBytes = static_cast<std::size_t>(work.Width) * static_cast<std::size_t>(pixelBytes);
    if (compression == CompressionRle8) {
        std::vector<std::uint8_t> out;
        // The worst row codes each pixel as a 1/value pair, giving 2 * rowBytes, plus 4 bytes for
        // the escapes, so the flush check keeps reallocation rare.
        out.reserve(RleFlushSize + 2 * rowBytes + 4);
        for (std::int32_t y = work.Height - 1; y >= 0; --y) {
            bmp::EncodeRle8Row(bits + static_cast<std::size_t>(y) * rowBytes, work.Width, out);
            // The end-of-line escape closes every row, and end-of-bitmap closes the data.
            out.insert(out.end(), {0, 0});
            if (out.size() >= RleFlushSize) {
                io.Write(out.data(), out.size());
                out.clear();
            }
        }
        out.insert(out.end(), {0, 1});
        io.Write(out.data(), out.size());
    } else {
        // Padding bytes stay zero, because memcpy fills only rowBytes. Width 3 at 24 bits gives
        // stride 12 with 3 pad bytes.
        const std::size_t stride = (static_cast<std::size_t>(work.Width) * bitsPerPixel + 31) / 32 * 4;
        std::vector<std::uint8_t> row(stride, 0);
        for (std::int32_t y = work.Height - 1; y >= 0; --y) {
            std::memcpy(row.data(), bits + static_cast<std::size_t>(y) * rowBytes, rowBytes);
            // Unused bits go out clear, so no reader mistakes them for alpha.
            if (work.Format == ifX8R8G8B8)
                for (std::size_t i = 3; i < rowBytes; i += 4) row[i] = 0;
            else if (work.Format == ifX1R5G5B5)
                for (std::size_t i = 1; i < rowBytes; i += 2) row[i] &= 0x7F;
            io.Write(row.data(), row.size());
        }
    }

    const std::int64_t endPos = io.Position();
    const std::int64_t fileSize = endPos - start;
    // Sizes become known only now. CheckedCast throws if the file outgrows 32 bits.
    PutLE32(header.data() + 2, CheckedCast<std::uint32_t>(fileSize));
    PutLE32(header.data() + 10, CheckedCast<std::uint32_t>(dataOffset));
    PutLE32(ih + 20, CheckedCast<std::uint32_t>(fileSize - dataOffset));
    // The header is rewritten in place, and the stream is left after the bitmap.
    io.Seek(start);
    io.Write(header.data(), header.size());
    io.Seek(endPos);
    return true;
}

std::unique_ptr<TImageFileFormat> MakeBitmapFormat() { return std::make_unique<TBitmapFileFormat>(); }

} // namespace txdv::imaging
