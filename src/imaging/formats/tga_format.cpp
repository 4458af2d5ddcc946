// Truevision Targa reader and writer.
#include "imaging/formats/tga_format.h"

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

// The fixed header read and written in one piece; the fields are taken from it by offset: 0 ID
// length, 1 map type, 2 image type, 5 map length, 7 map entry bits, 12 and 14 width and height, 16
// depth, 17 descriptor.
constexpr std::size_t HeaderSize = 18;
// SkipTrailer treats two bytes holding this little-endian value as the start of an extension area
// and skips the remaining 493 bytes of it.
constexpr std::uint16_t ExtensionAreaSize = 495;
constexpr std::size_t FooterSize = 26;
// Only its 16 visible characters are compared, at offset 8 of the footer; the string's terminating
// zero is never read.
constexpr char FooterSignature[] = "TRUEVISION-XFILE";
constexpr std::uint8_t DescriptorTopDown = 0x20;
constexpr std::int32_t MaxSide = 65535; // sides are unsigned 16-bit fields

// Accepts types 0 to 3 (raw) and 9 to 11 (run-length); every accepted RLE type is its raw type
// plus 8.
constexpr bool IsKnownImageType(std::uint8_t Type) { return Type <= 3 || (Type >= 9 && Type <= 11); }
constexpr bool IsRleType(std::uint8_t Type) { return Type >= 9 && Type <= 11; }

// Depth alone decides here. A 16-bit depth maps to the alpha-carrying format; ReadImages later
// drops it to X1R5G5B5 when no pixel sets the alpha bit.
TImageFormat FormatForDepth(std::uint8_t Depth) {
    switch (Depth) {
    case 8: return ifGray8;
    case 15: return ifX1R5G5B5;
    case 16: return ifA1R5G5B5;
    case 24: return ifR8G8B8;
    case 32: return ifA8R8G8B8;
    default: return ifUnknown;
    }
}

// Colour-mapped types (1, 9) always read as Index8 and grey types (3, 11) as Gray8, whatever the
// depth. Any type the switch leaves unresolved, including 0, falls back to the depth, so type 2 at
// depth 24 gives R8G8B8. A type 1 file at depth 16 still gives Index8, and ReadImages then refuses
// it through its one-byte check.
TImageFormat FormatForHeader(std::uint8_t Type, std::uint8_t Depth) {
    TImageFormat format = ifUnknown;
    switch (Type) {
    case 1:
    case 9: format = ifIndex8; break;
    case 3:
    case 11: format = ifGray8; break;
    case 2:
    case 10: format = Depth == 8 ? ifUnknown : FormatForDepth(Depth); break;
    default: break;
    }
    return format != ifUnknown ? format : FormatForDepth(Depth);
}

// Channels are passed in file byte order. A 16-bit entry holds three 5-bit fields, lowest first,
// with bit 15 as a one-bit alpha: 0x7FFF gives 255 in each colour and alpha 0. Entry widths other
// than 16, 24 and 32 give a default record.
TColor32Rec DecodeMapEntry(const std::uint8_t* E, std::uint8_t EntryBits) {
    switch (EntryBits) {
    case 16: {
        const std::uint16_t v = GetLE16(E);
        return TColor32Rec(ExpandChannelTo8(v & 31, 31), ExpandChannelTo8((v >> 5) & 31, 31),
                           ExpandChannelTo8((v >> 10) & 31, 31), (v & 0x8000) ? 255 : 0);
    }
    case 24: return TColor32Rec(E[0], E[1], E[2], 255);
    case 32: return TColor32Rec(E[0], E[1], E[2], E[3]);
    default: return TColor32Rec();
    }
}

// Steps over an extension area and a footer when they follow the pixel data.
void SkipTrailer(const TFormatIo& Io) {
    // Loops so that an extension area followed by a footer are both passed over; it ends once a
    // round finds neither.
    bool found = true;
    while (found) {
        found = false;
        std::uint8_t size[2];
        const std::size_t got = Io.ReadSome(size, sizeof size);
        if (got == sizeof size) {
            // A matching size field means an extension area; the two size bytes are already read,
            // so only the rest is skipped.
            if (GetLE16(size) == ExtensionAreaSize) {
                Io.SeekBy(ExtensionAreaSize - 2);
                found = true;
            } else {
                // These bytes were not an extension area, so step back and let the footer test see
                // them.
                Io.SeekBy(-2);
            }
        }
        std::uint8_t footer[FooterSize];
        if (Io.ReadSome(footer, sizeof footer) == sizeof footer) {
            // The footer starts with two 4-byte offsets, so the signature sits at byte 8. On a
            // mismatch all 26 bytes are put back.
            if (std::memcmp(footer + 8, FooterSignature, 16) == 0)
                found = true;
            else
                Io.SeekBy(-static_cast<std::int64_t>(FooterSize));
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RLE packets

namespace tga {

// A header byte of 128 or more starts a run: one pixel repeated header minus 127 times, so 0x85
// gives 6 copies. A lower byte starts a raw packet of header plus 1 literal pixels.
TRleDecodeResult DecodeRle(std::span<const std::uint8_t> Data, std::uint8_t* Pixels, std::size_t PixelCount,
                           std::int32_t BytesPerPixel) {
    const std::size_t b = static_cast<std::size_t>(BytesPerPixel);
    const std::size_t n = Data.size();
    std::size_t pos = 0;
    std::size_t done = 0;
    while (done < PixelCount && pos < n) {
        const std::uint8_t header = Data[pos];
        if (header >= 128) {
            // n - pos - 1 is what follows the header byte; a run whose single pixel is incomplete
            // stops decoding without consuming the header.
            if (n - pos - 1 < b) break; // the run's pixel is cut off
            ++pos;
            // Clipped to the pixels still wanted, but the run's pixel is consumed in full either
            // way.
            const std::size_t count = std::min<std::size_t>(header - 127u, PixelCount - done);
            for (std::size_t k = 0; k < count; ++k) std::memcpy(Pixels + (done + k) * b, Data.data() + pos, b);
            pos += b;
            done += count;
        } else {
            ++pos;
            // held counts the whole pixels present. A header of 4 asks for 5 pixels, but with 3
            // bytes per pixel and 10 bytes left only 3 are held.
            const std::size_t held = std::min<std::size_t>(header + 1u, (n - pos) / b);
            const std::size_t count = std::min(held, PixelCount - done);
            std::memcpy(Pixels + done * b, Data.data() + pos, count * b);
            // Steps over every held pixel, including ones clipped off by PixelCount, so Consumed
            // ends after the packet.
            pos += held * b;
            done += count;
            // A raw packet cut short by the end of Data ends decoding; the bytes of a partial
            // pixel stay unconsumed.
            if (held < header + 1u) break;
        }
    }
    return {pos, done};
}

// A one-pixel raw packet costs 1 + BytesPerPixel bytes, and no packet costs more per pixel. Width
// x (BytesPerPixel + 1) therefore covers any row; it is computed with the checked helpers.
std::size_t RleRowBound(std::int32_t Width, std::int32_t BytesPerPixel) {
    return CheckedMul<std::size_t>(CheckedCast<std::size_t>(Width), CheckedCast<std::size_t>(BytesPerPixel) + 1);
}

std::size_t EncodeRleRow(const std::uint8_t* Row, std::int32_t Width, std::int32_t BytesPerPixel,
                         std::uint8_t* Out) {
    const std::size_t b = static_cast<std::size_t>(BytesPerPixel);
    const std::size_t width = static_cast<std::size_t>(Width);
    auto same = [&](std::size_t i, std::size_t j) { return std::memcmp(Row + i * b, Row + j * b, b) == 0; };
    std::size_t out = 0;
    std::size_t x = 0;
    while (x < width) {
        // The count field holds 1 to 128 pixels, so no packet covers more.
        const std::size_t limit = std::min<std::size_t>(width - x, 128);
        // Raw pixels stop where a pixel equals its successor, so that pair can start a run.
        std::size_t raw = 0;
        while (raw < limit && (x + raw + 1 == width || !same(x + raw, x + raw + 1))) ++raw;
        // Example row A A A B C: at x = 0, A equals its successor, so raw is 0 and a run follows.
        // At x = 3, B and C differ and C is last, so a raw packet of two (header 0x01) is written.
        if (raw > 0) {
            Out[out++] = static_cast<std::uint8_t>(raw - 1);
            std::memcpy(Out + out, Row + x * b, raw * b);
            out += raw * b;
            x += raw;
            continue;
        }
        // raw was 0 only because pixel x equals pixel x + 1, so every run written here covers at
        // least two pixels; in the example it covers three and gets header 0x82.
        std::size_t run = 1;
        while (run < limit && same(x, x + run)) ++run;
        Out[out++] = static_cast<std::uint8_t>((run - 1) | 0x80);
        std::memcpy(Out + out, Row + x * b, b);
        out += b;
        x += run;
    }
    return out;
}

} // namespace tga

// ---------------------------------------------------------------------------------------------
// The format

TTargaFileFormat::TTargaFileFormat() {
    Name = "Truevision Targa Image";
    LoadSupported = true;
    SaveSupported = true;
    HoldsManyImages = false;
    SetMasks("*.tga");
    // The formats this writer emits; AdaptImageForSave converts anything else to one of them.
    for (TImageFormat f : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8})
        SupportedFormats.set(static_cast<std::size_t>(f));
    // Links the option id to UseRLE, which WriteImages reads when choosing the image type and
    // packing the pixels.
    PublishOption(ImagingTargaRLE, &UseRLE);
}

// Peeks at the header and seeks back by exactly what was read, so the stream position is unchanged
// whether or not the data matches.
bool TTargaFileFormat::RecognizesData(TImagingHandle Handle) {
    if (Handle == nullptr) return false;
    const TFormatIo io(Handle);
    std::uint8_t h[HeaderSize];
    const std::size_t got = io.ReadSome(h, sizeof h);
    // Rewinds before the length test, so a short read is undone as well.
    io.SeekBy(-static_cast<std::int64_t>(got));
    if (got != sizeof h) return false;
    const std::uint8_t depth = h[16];
    const std::uint8_t entryBits = h[7];
    // Only the type, depth and map entry width are checked. Sizes and map contents are left to
    // ReadImages.
    return IsKnownImageType(h[2]) &&
           (depth == 1 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32) &&
           (entryBits == 0 || entryBits == 16 || entryBits == 24 || entryBits == 32);
}

bool TTargaFileFormat::ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool /*OnlyFirst*/) {
    const TFormatIo io(Handle);
    std::uint8_t h[HeaderSize];
    // The header must be complete; ReadExact is given a label for its error.
    io.ReadExact(h, sizeof h, "Targa header");
    const std::uint8_t idLength = h[0];
    const std::uint8_t mapType = h[1];
    const std::uint8_t imageType = h[2];
    const std::uint16_t mapLength = GetLE16(h + 5);
    const std::uint8_t mapEntryBits = h[7];
    const std::uint16_t width = GetLE16(h + 12);
    const std::uint16_t height = GetLE16(h + 14);
    const std::uint8_t depth = h[16];
    const std::uint8_t descriptor = h[17];
    // Skips the image ID field, which precedes the colour map.
    io.SeekBy(idLength);

    if (!IsKnownImageType(imageType))
        throw EImagingError("Targa image type " + std::to_string(imageType) + " is not supported");
    const TImageFormat format = FormatForHeader(imageType, depth);
    TFormatDescriptor fmt;
    FormatInfoOf(format, fmt);
    // Indexes and grey are read a byte per pixel; any other depth (grey with alpha, 16-bit
    // indexes) would come out as a scrambled picture.
    if (format == ifUnknown || (fmt.PixelBytes == 1 && depth != 8))
        throw EImagingError("Targa pixel depth " + std::to_string(depth) + " is not supported for image type " +
                            std::to_string(imageType));
    // Checked size of the decoded pixels. Width and height are 16-bit fields, so pixelCount below
    // cannot exceed 65535 squared.
    const std::size_t size = static_cast<std::size_t>(CheckedImageSize(width, height, fmt.PixelBytes, "Targa image"));
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const bool indexed = imageType == 1 || imageType == 9;

    // Colour map and pixel data must be in the file before the image is allocated.
    std::size_t mapBytes = 0;
    if (mapType == 1) {
        // Example: 256 entries of 24 bits take 768 bytes. Any map is read so the stream reaches
        // the pixels, but only indexed images use it.
        mapBytes = std::size_t{mapLength} * (mapEntryBits / 8u);
        if (indexed && mapLength == 0) throw EImagingError("Targa colour map is empty");
    }
    // Bytes left after the header and ID field; the map and the pixels are checked against it
    // before anything is allocated.
    std::int64_t remaining = io.Remaining();
    if (static_cast<std::int64_t>(mapBytes) > remaining) throw EImagingError("Targa colour map is truncated");
    remaining -= static_cast<std::int64_t>(mapBytes);
    const std::size_t b = static_cast<std::size_t>(fmt.PixelBytes);
    if (IsRleType(imageType)) {
        // Every packet gives at most 128 pixels for one header byte and one pixel.
        const std::size_t leastInput = (pixelCount + 127) / 128 * (1 + b);
        if (static_cast<std::int64_t>(leastInput) > remaining) throw EImagingError("Targa pixel data is truncated");
    } else if (static_cast<std::int64_t>(size) > remaining) {
        throw EImagingError("Targa pixel data is truncated");
    }

    TImageData image;
    if (!CreateImage(width, height, format, image)) throw EImagingError("Targa image could not be created");
    // Releases the image if a later read or check throws; Keep hands it over once it is stored in
    // Images.
    TImageGuard guard(image);
    auto* bits = static_cast<std::uint8_t*>(image.Bits);

    if (mapBytes > 0) {
        std::vector<std::uint8_t> map(mapBytes);
        io.ReadExact(map.data(), map.size(), "Targa colour map");
        if (indexed) {
            // Entries beyond the palette's capacity are ignored, so a long map cannot write past
            // it.
            const std::size_t entries = std::min<std::size_t>(mapLength, static_cast<std::size_t>(fmt.PaletteSize));
            const std::size_t entryBytes = mapEntryBits / 8u;
            for (std::size_t i = 0; i < entries; ++i)
                image.Palette[i] = DecodeMapEntry(map.data() + i * entryBytes, mapEntryBits);
        }
    }

    if (IsRleType(imageType)) {
        // Single-pixel packets take a header byte per pixel: read enough for that worst case.
        const std::size_t worst = CheckedMul(pixelCount, b + 1);
        const std::size_t want = std::min(worst, static_cast<std::size_t>(remaining));
        std::vector<std::uint8_t> data(want);
        const std::size_t got = io.ReadSome(data.data(), data.size());
        const tga::TRleDecodeResult r =
            tga::DecodeRle(std::span<const std::uint8_t>(data.data(), got), bits, pixelCount, fmt.PixelBytes);
        if (r.Pixels < pixelCount) throw EImagingError("Targa pixel data is truncated");
        // Leave the stream right after the last packet.
        io.SeekBy(-static_cast<std::int64_t>(got - r.Consumed));
    } else {
        io.ReadExact(bits, size, "Targa pixel data");
    }

    // Bit 15 of a little-endian 16-bit pixel is bit 7 of its second byte. If no pixel sets it, the
    // image is tagged X1R5G5B5 instead.
    if (image.Format == ifA1R5G5B5) {
        bool anyAlpha = false;
        for (std::size_t i = 0; i < pixelCount && !anyAlpha; ++i) anyAlpha = (bits[i * 2 + 1] & 0x80) != 0;
        if (!anyAlpha) image.Format = ifX1R5G5B5;
    }

    // Done after all pixel bytes are read, while the stream sits at the trailer.
    SkipTrailer(io);

    // Bit 5 of the descriptor marks a top-left origin; without it the rows are stored bottom-up.
    if ((descriptor & DescriptorTopDown) == 0) FlipImageRows(image);

    Images.push_back(image);
    guard.Keep();
    return true;
}

// Grey with alpha and every other alpha format become A8R8G8B8. Indexed stays Index8.
// Channel-masked formats become A1R5G5B5, and the rest become R8G8B8.
void TTargaFileFormat::AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) {
    TImageFormat target;
    if (Info.IsGray)
        target = Info.HasAlpha ? ifA8R8G8B8 : ifGray8;
    else if (Info.IsIndexed)
        target = ifIndex8;
    else if (Info.HasAlpha)
        target = ifA8R8G8B8;
    else if (Info.HasChannelMasks)
        target = ifA1R5G5B5;
    else
        target = ifR8G8B8;
    ChangeImageFormat(Image, target);
}

bool TTargaFileFormat::WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, int32_t Index) {
    CheckIndex(Index, Images.size());
    TImageData work;
    bool mustRelease = false;
    // work may borrow the source pixels or hold a converted copy; mustRelease tells which, so the
    // guard frees only a copy.
    const bool prepared = PrepareImageForSave(Images[static_cast<std::size_t>(Index)], work, mustRelease);
    TImageGuard guard(work, mustRelease);
    // The guard is built before this return, so a converted copy is freed even when preparation
    // fails.
    if (!prepared) return false;
    if (work.Width > MaxSide || work.Height > MaxSide)
        throw RangeError("Targa images are at most 65535 pixels wide and high");

    TFormatDescriptor info;
    FormatInfoOf(work.Format, info);
    const bool hasMap = info.PaletteSize > 0;
    std::uint8_t h[HeaderSize] = {};
    h[1] = hasMap ? 1 : 0;
    // 1 for indexed, 3 for grey, 2 for true colour, plus 8 when RLE is on, giving 9, 11 or 10.
    h[2] = static_cast<std::uint8_t>((info.IsIndexed ? 1 : info.IsGray ? 3 : 2) + (UseRLE != 0 ? 8 : 0));
    PutLE16(h + 5, hasMap ? static_cast<std::uint32_t>(info.PaletteSize) : 0);
    // The map is always written with 24-bit entries, so palette alpha is not stored.
    h[7] = hasMap ? 24 : 0;
    PutLE16(h + 12, static_cast<std::uint32_t>(work.Width));
    PutLE16(h + 14, static_cast<std::uint32_t>(work.Height));
    // Index8 and Gray8 give 8, A1R5G5B5 gives 16, R8G8B8 gives 24 and A8R8G8B8 gives 32.
    h[16] = static_cast<std::uint8_t>(info.PixelBytes * 8);
    // Rows are written in memory order, so the top-left origin bit is set. The low bits give the
    // alpha bits per pixel: 8 for A8R8G8B8 and 1 for A1R5G5B5.
    h[17] = DescriptorTopDown | (work.Format == ifA8R8G8B8 ? 8 : work.Format == ifA1R5G5B5 ? 1 : 0);

    const TFormatIo io(Handle);
    io.Write(h, sizeof h);
    if (hasMap) {
        // Three bytes per entry, in blue, green, red order to match the 24-bit entry width in the
        // header.
        std::vector<std::uint8_t> map(static_cast<std::size_t>(info.PaletteSize) * 3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(info.PaletteSize); ++i) {
            map[i * 3] = work.Palette[i].B;
            map[i * 3 + 1] = work.Palette[i].G;
            map[i * 3 + 2] = work.Palette[i].R;
        }
        io.Write(map.data(), map.size());
    }

    const auto* bits = static_cast<const std::uint8_t*>(work.Bits);
    if (UseRLE == 0) {
        io.Write(bits, static_cast<std::size_t>(work.Size));
        return true;
    }
    // Sized for the worst case, a one-pixel-wide image where every pixel needs its own packet.
    const std::size_t rowBound = tga::RleRowBound(work.Width, info.PixelBytes);
    // The whole image's worst case; the rows are packed one after another and only the used part
    // is written.
    std::vector<std::uint8_t> out(CheckedMul(rowBound, static_cast<std::size_t>(work.Height)));
    const std::size_t rowBytes = static_cast<std::size_t>(work.Width) * static_cast<std::size_t>(info.PixelBytes);
    std::size_t used = 0;
    // Each row is encoded on its own, so no packet crosses from one row into the next.
    for (std::int32_t y = 0; y < work.Height; ++y)
        used += tga::EncodeRleRow(bits + static_cast<std::size_t>(y) * rowBytes, work.Width, info.PixelBytes,
                                  out.data() + used);
    io.Write(out.data(), used);
    return true;
}

// Factory listed in InitImageFileFormats; each call returns a new format object with its options
// at their defaults.
std::unique_ptr<TImageFileFormat> MakeTargaFormat() { return std::make_unique<TTargaFileFormat>(); }

} // namespace txdv::imaging
