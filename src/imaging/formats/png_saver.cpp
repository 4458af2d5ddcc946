// The chunk engine's writing side: frames built from images, and the files made of them.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/checked.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_common.h"
#include "imaging/imaging.h"

// The swizzle of 32-bit pixels below reads each pixel into a uint32_t. It depends on the first
// byte in memory being the low byte.
static_assert(std::endian::native == std::endian::little, "pixel byte orders below assume a little-endian host");

namespace txdv::imaging {

using namespace png_detail;

// Values 0 to 4 pass through unchanged. For example, 6 on an 8-bit indexed header gives pfNone.
// Every other value, 5 or out of range, gives Paeth for RGB and RGBA and no filter otherwise.
int WriterFilterFor(std::int32_t preFilter, const TImageHeader& h) {
    if (preFilter >= 0 && preFilter <= 4) return preFilter;
    if (preFilter == 6) return (h.BitDepth >= 8 && h.ColorType != ctIndexed) ? pfAdaptive : pfNone;
    return (h.ColorType == ctRGB || h.ColorType == ctRGBA) ? pfPaeth : pfNone;
}

namespace {

// Pixels of an image row in PNG sample order (big-endian, red first).
void PixelsToRaw(TImageFormat f, std::size_t pixelBytes, const std::uint8_t* src, std::size_t count,
                 std::uint8_t* dst) {
    switch (f) {
        case ifIndex8:
        case ifGray8:
        case ifA8Gray8:
            // Formats with one-byte samples are copied unchanged.
            std::memcpy(dst, src, count * pixelBytes);
            break;
        case ifR8G8B8:
            // The source holds blue first, so bytes 0 and 2 are exchanged.
            for (std::size_t i = 0; i < count; ++i, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        case ifA8R8G8B8:
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t v;
                std::memcpy(&v, src + i * 4, 4);
                // A pixel with B,G,R,A in memory reads as 0xAARRGGBB. This turns it into
                // 0xAABBGGRR, which is R,G,B,A in memory.
                v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
                std::memcpy(dst + i * 4, &v, 4);
            }
            break;
        case ifGray16:
        case ifA16Gray16:
        case ifB16G16R16:
        case ifA16B16G16R16:
            // Red-first already (or grey): only the byte order changes.
            for (std::size_t i = 0; i < count * pixelBytes; i += 2) {
                dst[i] = src[i + 1];
                dst[i + 1] = src[i];
            }
            break;
        case ifR16G16B16:
        case ifA16R16G16B16:
            for (std::size_t i = 0; i < count; ++i, src += pixelBytes, dst += pixelBytes)
                ExchangeRgb16Pixel(src, dst, pixelBytes == 8);
            break;
        default:
            // Any format not listed above is refused.
            PngError("Format " + FormatNameOf(f) + " cannot be written as PNG.");
    }
}

std::uint64_t FilteredCost(const std::uint8_t* row, std::size_t n) {
    std::uint64_t sum = 0;
    // Each byte counts as the magnitude of its signed value, so 0xFF costs 1 and 0x80 costs 128.
    // Rows of small differences therefore score lowest.
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i]))));
    return sum;
}

std::vector<std::uint8_t> DeflateAll(std::span<const std::uint8_t> data, int level, bool filtered) {
    z_stream zs{};
    // Filtered rows are small differences: the filtered strategy packs them tighter.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) PngError("Cannot start compressing PNG image data at level " + std::to_string(level) + ".");
    // The buffer is sized with deflateBound, so a single deflate call with Z_FINISH can hold all
    // the output.
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The written size is taken before deflateEnd releases the stream.
    const std::size_t written = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) PngError("Compressing PNG image data failed (error " + std::to_string(rc) + ").");
    out.resize(written);
    return out;
}

}  // namespace

TFrameInfo& TNGFileSaver::AddFrameOf(const TImageData& image) {
    TFormatDescriptor info;
    if (!IsImageValid(image) || !QueryFormatInfo(image.Format, info)) PngError("Cannot write an invalid image as PNG.");
    TImageHeader h;
    h.Width = static_cast<std::uint32_t>(image.Width);
    h.Height = static_cast<std::uint32_t>(image.Height);
    // Depth is bits per pixel divided by the channel count. For example, 8 bytes of RGBA give 64 /
    // 4 = 16, and 2 bytes of grey with alpha give 16 / 2 = 8.
    const int bits = info.PixelBytes * 8;
    if (info.IsGray) {
        h.ColorType = info.HasAlpha ? ctGrayAlpha : ctGray;
        h.BitDepth = static_cast<std::uint8_t>(info.HasAlpha ? bits / 2 : bits);
    } else if (info.IsIndexed) {
        h.ColorType = ctIndexed;
        // Indexed images are always written at depth 8.
        h.BitDepth = 8;
    } else if (info.HasAlpha) {
        h.ColorType = ctRGBA;
        h.BitDepth = static_cast<std::uint8_t>(bits / 4);
    } else {
        h.ColorType = ctRGB;
        h.BitDepth = static_cast<std::uint8_t>(bits / 3);
    }

    // n is the packed bytes of one row. The filter unit u is the pixel size, which is 1 for
    // indexed images.
    const std::size_t n = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.PixelBytes);
    const std::size_t u = static_cast<std::size_t>(info.PixelBytes);
    const auto* pixels = static_cast<const std::uint8_t*>(image.Bits);
    const int filter = WriterFilterFor(PreFilter, h);

    // Each row takes n + 1 bytes, one for its filter type. The row-count multiply is checked.
    std::vector<std::uint8_t> rows(CheckedMul<std::size_t>(n + 1, static_cast<std::size_t>(image.Height)));
    // prev starts as zeros, which the filters require for the first row.
    std::vector<std::uint8_t> prev(n, 0), cur(n);
    std::vector<std::uint8_t> trial;
    if (filter == pfAdaptive) trial.resize(5 * n);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        PixelsToRaw(image.Format, u, pixels + std::size_t(y) * n, static_cast<std::size_t>(image.Width), cur.data());
        std::uint8_t* out = rows.data() + std::size_t(y) * (n + 1);
        if (filter == pfAdaptive) {
            int best = 0;
            std::uint64_t bestCost = std::numeric_limits<std::uint64_t>::max();
            // Strict < means a tie goes to the lower-numbered filter.
            for (int f = 0; f < 5; ++f) {
                FilterRow(f, cur.data(), prev.data(), trial.data() + f * n, n, u);
                const std::uint64_t cost = FilteredCost(trial.data() + f * n, n);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = f;
                }
            }
            out[0] = static_cast<std::uint8_t>(best);
            std::memcpy(out + 1, trial.data() + best * n, n);
        } else {
            out[0] = static_cast<std::uint8_t>(filter);
            FilterRow(filter, cur.data(), prev.data(), out + 1, n, u);
        }
        // The row just converted becomes the previous row. The old prev is overwritten by the next
        // conversion.
        std::swap(prev, cur);
    }

    TFrameInfo& f = AddFrame(fkPNG);
    f.IHDR = h;
    f.Width = h.Width;
    f.Height = h.Height;
    // Z_FILTERED is chosen whenever a filter other than none is asked for, adaptive included, even
    // if every row picked None.
    f.ImageData = DeflateAll(rows, CompressLevel, filter != pfNone);

    if (info.IsIndexed && image.Palette != nullptr) {
        // The entry count comes from the format descriptor, not from the image.
        const int entries = info.PaletteSize;
        f.HasPalette = true;
        f.PaletteEntries = entries;
        f.Palette.resize(std::size_t(entries) * 3);
        bool anyAlpha = false;
        for (int i = 0; i < entries; ++i) {
            f.Palette[i * 3] = image.Palette[i].R;
            f.Palette[i * 3 + 1] = image.Palette[i].G;
            f.Palette[i * 3 + 2] = image.Palette[i].B;
            anyAlpha = anyAlpha || image.Palette[i].A != 255;
        }
        // tRNS is written only when some entry is not fully opaque, and then it holds one alpha
        // byte for every entry.
        if (anyAlpha) {
            f.HasTransparency = true;
            f.Transparency.resize(static_cast<std::size_t>(entries));
            for (int i = 0; i < entries; ++i) f.Transparency[i] = image.Palette[i].A;
        }
    }
    return f;
}

void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    // A PNG chunk length may not exceed 2^31 - 1.
    if (data.size() > 0x7FFFFFFFu) PngError("PNG chunk " + std::string(type) + " is too large.");
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typePos = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the four type bytes and the data, not the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + typePos, 4 + data.size());
    PutBE32(out, static_cast<std::uint32_t>(crc));
}

namespace {

// Signature, IHDR, and the palette and transparency chunks of a frame.
std::vector<std::uint8_t> StartFile(const TFrameInfo& f, std::size_t dataSize) {
    std::vector<std::uint8_t> out(PngSignature.begin(), PngSignature.end());
    // The 128 spare bytes cover the signature, chunk headers, CRCs and IEND.
    out.reserve(dataSize + f.Palette.size() + f.Transparency.size() + 128);
    std::vector<std::uint8_t> ihdr;
    PutBE32(ihdr, f.IHDR.Width);
    PutBE32(ihdr, f.IHDR.Height);
    // The 13-byte IHDR body mirrors the layout the loader reads.
    ihdr.insert(ihdr.end(), {f.IHDR.BitDepth, f.IHDR.ColorType, f.IHDR.CompressionMethod, f.IHDR.FilterMethod,
                             f.IHDR.InterlaceMethod});
    AppendChunk(out, "IHDR", ihdr);
    if (f.HasPalette) AppendChunk(out, "PLTE", f.Palette);
    if (f.HasTransparency) AppendChunk(out, "tRNS", f.Transparency);
    return out;
}

}  // namespace

// Writes only the first frame; any others are ignored.
std::vector<std::uint8_t> TNGFileSaver::SaveSingleImage() const {
    if (Frames.empty()) PngError("No PNG frame to write.");
    const TFrameInfo& f = *Frames.front();
    std::vector<std::uint8_t> out = StartFile(f, f.ImageData.size());
    AppendChunk(out, "IDAT", f.ImageData);
    AppendChunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> TNGFileSaver::SaveAnimation() const {
    if (Frames.empty()) PngError("No PNG frame to write.");
    std::size_t dataSize = 0;
    // Each frame is allowed 64 extra bytes for its fcTL and fdAT overhead.
    for (const auto& f : Frames) dataSize += f->ImageData.size() + 64;
    std::vector<std::uint8_t> out = StartFile(*Frames.front(), dataSize);
    std::vector<std::uint8_t> chunk;
    // The frame and play counts are written as stored in the handler, not derived from
    // Frames.size().
    PutBE32(chunk, AnimFrameCount);
    PutBE32(chunk, AnimPlayCount);
    AppendChunk(out, "acTL", chunk);
    // fcTL and fdAT share one counter. Frame 0 gets fcTL 0, frame 1 gets fcTL 1 and fdAT 2, and
    // frame 2 gets fcTL 3 and fdAT 4.
    std::uint32_t sequence = 0;
    for (std::size_t k = 0; k < Frames.size(); ++k) {
        const TFrameInfo& f = *Frames[k];
        const TFrameControl& fc = f.FrameControl;
        chunk.clear();
        for (std::uint32_t v : {sequence++, fc.Width, fc.Height, fc.XOffset, fc.YOffset}) PutBE32(chunk, v);
        // Both delays are written as big-endian 16-bit values.
        chunk.insert(chunk.end(), {static_cast<std::uint8_t>(fc.DelayNumer >> 8), static_cast<std::uint8_t>(fc.DelayNumer),
                                   static_cast<std::uint8_t>(fc.DelayDenom >> 8), static_cast<std::uint8_t>(fc.DelayDenom),
                                   fc.DisposeOp, fc.BlendOp});
        AppendChunk(out, "fcTL", chunk);
        // The first frame is the default image too, so viewers without animation show it.
        if (k == 0) {
            AppendChunk(out, "IDAT", f.ImageData);
        } else {
            chunk.clear();
            PutBE32(chunk, sequence++);
            // fdAT carries the sequence number before the deflate data, which matches the 4 bytes
            // the loader skips.
            chunk.insert(chunk.end(), f.ImageData.begin(), f.ImageData.end());
            AppendChunk(out, "fdAT", chunk);
        }
    }
    // IEND closes the file after the last frame.
    AppendChunk(out, "IEND", {});
    return out;
}

}  // namespace txdv::imaging
