// Decoding a PNG frame: its layout, inflating, unfiltered rows to pixels, palette and colour key.
#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "common/checked.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_common.h"
#include "imaging/imaging.h"

// RawToPixels writes pixels as little-endian memory, both through its byte swaps and through its
// 32-bit word shuffle, so the build stops on any other host.
static_assert(std::endian::native == std::endian::little, "pixel byte orders below assume a little-endian host");

namespace txdv::imaging {

using namespace png_detail;

namespace {

// Adam7 passes.
constexpr std::uint32_t kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr std::uint32_t kPassCol[7] = {0, 4, 0, 2, 0, 1, 0};
// Pass p covers rows kPassRow[p], kPassRow[p] + kPassRowStep[p], and so on, and columns the same
// way. The second pass starts at column 4 with steps of 8, and the last pass takes every pixel of
// the odd rows.
constexpr std::uint32_t kPassRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr std::uint32_t kPassColStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Counts the positions start, start + step, and so on below size. With size 10, start 4 and step 8
// this is (10 - 4 + 7) / 8 = 1, column 4 only. A start at or past size gives 0, so a small image
// skips that pass entirely.
std::uint32_t PassExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return start < size ? (size - start + step - 1) / step : 0;
}

// Bits are rounded up to whole bytes: width 5 at 2 bits per pixel is 10 bits, so 2 bytes. The
// multiply is checked, so a huge width raises instead of wrapping.
std::size_t PackedRowBytes(std::uint32_t width, int bitsPerPixel) {
    const auto bits = CheckedMul<std::uint64_t>(width, static_cast<std::uint64_t>(bitsPerPixel));
    return CheckedCast<std::size_t>((bits + 7) / 8);
}


}  // namespace

namespace {

std::string SizeText(std::string_view name, std::uint32_t width, std::uint32_t height) {
    return std::string(name) + " size " + std::to_string(width) + " x " + std::to_string(height);
}

// An image record's size is a signed 32-bit number of bytes.
void CheckImageBytes(std::string_view name, std::uint32_t width, std::uint32_t height, std::size_t pixelBytes) {
    const std::uint64_t bytes = std::uint64_t{width} * height * pixelBytes;  // below 2^31 * 2^31 * 16
    // For example, 30000 x 30000 at 4 bytes per pixel is 3,600,000,000 bytes, which is over the
    // 2,147,483,647 limit, so it raises.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        PngError(SizeText(name, width, height) + " needs " + std::to_string(bytes) + " bytes, more than the " +
                 std::to_string(std::numeric_limits<std::int32_t>::max()) + " an image can hold.");
}

}  // namespace

// Maps the header's colour type and bit depth to a decoded format and packed bit width, then
// derives filter unit, row bytes and the exact inflated size. It raises on any frame that cannot
// become an image.
TPngLayout PngFrameLayout(const TImageHeader& header, std::uint32_t width, std::uint32_t height,
                          std::string_view name) {
    if (width == 0 || height == 0)
        PngError(std::string(name) + " has a zero width or height (" + std::to_string(width) + " x " +
                 std::to_string(height) + ").");
    // Bounding both sides to the signed 32-bit range lets DecodeFrameToImage cast them to int32_t
    // without loss.
    if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        PngError(SizeText(name, width, height) + " is too large.");

    TPngLayout l;
    const int d = header.BitDepth;
    // Depths below 8 are packed several samples to a byte. They still decode to one byte per pixel
    // (Gray8 or Index8), while BitsPerPixel keeps the packed width for sizing rows.
    const bool lowDepth = d == 1 || d == 2 || d == 4 || d == 8;
    switch (header.ColorType) {
        case ctGray:
            if (lowDepth) l = {ifGray8, d};
            else if (d == 16) l = {ifGray16, 16};
            break;
        case ctRGB:
            if (d == 8) l = {ifR8G8B8, 24};
            else if (d == 16) l = {ifR16G16B16, 48};
            break;
        case ctIndexed:
            if (lowDepth) l = {ifIndex8, d};
            break;
        case ctGrayAlpha:
            if (d == 8) l = {ifA8Gray8, 16};
            else if (d == 16) l = {ifA16Gray16, 32};
            break;
        case ctRGBA:
            if (d == 8) l = {ifA8R8G8B8, 32};
            else if (d == 16) l = {ifA16R16G16B16, 64};
            break;
        default:
            break;
    }
    // Any pair not matched above is refused here, for example RGB at depth 4, indexed at depth 16,
    // or a colour type outside the five.
    if (l.Format == ifUnknown)
        PngError("PNG colour type " + std::to_string(header.ColorType) + " with bit depth " + std::to_string(d) +
                 " is not supported.");

    // FilterUnit is how far back PNG filters look, at least one byte: 24 bits gives 3 and 2 bits
    // rounds up to 1. PixelBytes takes the same value, since low depths expand to one byte and the
    // other layouts keep their width.
    l.FilterUnit = static_cast<std::size_t>((l.BitsPerPixel + 7) / 8);
    l.PixelBytes = l.FilterUnit;
    l.RowBytes = PackedRowBytes(width, l.BitsPerPixel);
    CheckImageBytes(name, width, height, l.PixelBytes);
    // Each non-empty Adam7 pass is its own run of rows, each row with a filter-type byte. The
    // total is therefore the sum of ph * (packed pass row + 1). A 1 x 1 image has only the first
    // pass, so one 8-bit grey pixel inflates to 2 bytes.
    if (header.InterlaceMethod == 1) {
        std::uint64_t total = 0;
        for (int p = 0; p < 7; ++p) {
            const std::uint32_t pw = PassExtent(width, kPassCol[p], kPassColStep[p]);
            const std::uint32_t ph = PassExtent(height, kPassRow[p], kPassRowStep[p]);
            if (pw == 0 || ph == 0) continue;
            total = CheckedAdd<std::uint64_t>(total,
                                              CheckedMul<std::uint64_t>(ph, PackedRowBytes(pw, l.BitsPerPixel) + 1));
        }
        l.InflatedSize = CheckedCast<std::size_t>(total);
    } else {
        // Non-interlaced rows carry one filter byte each: 100 rows of 300 bytes inflate to 100 *
        // 301 = 30,100 bytes.
        l.InflatedSize = CheckedCast<std::size_t>(CheckedMul<std::uint64_t>(height, l.RowBytes + 1));
    }
    return l;
}

namespace {

// A frame's zlib stream read out in pieces of any size; a stream that is damaged or ends before
// the frame's rows do raises. The deflate data is inflated raw: the Adler-32 of the rows is the
// reader's to sum (a helper thread may do it beside the inflating) and to check at the end.
class TPngInflater {
public:
    TPngInflater(std::span<const std::uint8_t> compressed, std::size_t expected)
        : input_(compressed), expected_(expected) {
        // When the rows need more bytes than InflateReach gives for this many compressed bytes,
        // the frame is refused before any inflating starts.
        if (expected > InflateReach(compressed.size()))
            PngError("PNG image data is too short for the image (" + std::to_string(compressed.size()) +
                     " compressed bytes for " + std::to_string(expected) + " bytes of rows).");
        // The zlib header, checked as zlib does (a shorter stream ends before its first row).
        if (compressed.size() >= 2) {
            // The two header bytes read as one 16-bit number must be a multiple of 31. The low
            // nibble of the first byte must name deflate, and its high nibble must not exceed 7. A
            // preset dictionary is refused, as none can be supplied.
            const unsigned cmf = compressed[0], flg = compressed[1];
            if ((cmf * 256 + flg) % 31 != 0) Damaged("incorrect header check");
            if ((cmf & 15) != Z_DEFLATED) Damaged("unknown compression method");
            if ((cmf >> 4) > 7) Damaged("invalid window size");
            if ((flg & 0x20) != 0) Damaged("preset dictionary");
        }
        // Inflating starts after the two header bytes. With a stream of 0 or 1 bytes, inPos_ is
        // already the end, so Read finds no input and reports that the data ends early.
        inPos_ = compressed.size() >= 2 ? 2 : compressed.size();
        // Negative window bits make zlib read raw deflate with no header or trailer. That is why
        // the header is checked above and the trailer in CheckSum.
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) PngError("Cannot start decompressing PNG image data.");
    }
    ~TPngInflater() { inflateEnd(&zs_); }
    TPngInflater(const TPngInflater&) = delete;
    TPngInflater& operator=(const TPngInflater&) = delete;

    // Fills out[0, n) with the next n bytes of rows.
    void Read(std::uint8_t* out, std::size_t n) {
        // zlib counts in 32-bit units: at most 1 GiB per call.
        constexpr std::size_t kStep = std::size_t{1} << 30;
        std::size_t got = 0;
        // Input is handed to zlib in pieces of at most 1 GiB, and only once the previous piece is
        // used up. Output is capped the same way per call, because avail_in and avail_out are
        // 32-bit counts.
        while (got < n && !ended_) {
            if (zs_.avail_in == 0 && inPos_ < input_.size()) {
                const std::size_t k = std::min(kStep, input_.size() - inPos_);
                zs_.next_in = const_cast<Bytef*>(input_.data() + inPos_);
                zs_.avail_in = static_cast<uInt>(k);
                inPos_ += k;
            }
            const std::size_t chunk = std::min(kStep, n - got);
            zs_.next_out = out + got;
            zs_.avail_out = static_cast<uInt>(chunk);
            const int rc = inflate(&zs_, Z_SYNC_FLUSH);
            got += chunk - zs_.avail_out;
            // Records whether the latest inflate call reached the end of the deflate data;
            // CheckSum looks only when it did.
            streamEnd_ = rc == Z_STREAM_END;
            // A buffer error with no compressed bytes left means the input is exhausted. The loop
            // stops, and the shortfall test below reports it as data that ends early rather than
            // as damage.
            if (streamEnd_ || (rc == Z_BUF_ERROR && zs_.avail_in == 0 && inPos_ >= input_.size())) {
                ended_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                Damaged(zs_.msg != nullptr ? std::string(zs_.msg) : "error " + std::to_string(rc));
            }
        }
        // done_ adds up over every call, so the message counts the whole frame. If 400 bytes came
        // earlier and this call gets 200 of the 600 asked for, it reports 600 of the expected
        // total.
        done_ += got;
        if (got < n)
            PngError("PNG image data ends after " + std::to_string(done_) + " of " + std::to_string(expected_) +
                     " bytes.");
    }

    // adler32_z takes a size_t length, so runs longer than 4 GiB need no splitting.
    static std::uint32_t Adler(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
        return static_cast<std::uint32_t>(adler32_z(adler, p, n));
    }
    // zlib's starting value for an Adler-32 sum, which every running sum here is built on.
    static std::uint32_t FirstAdler() { return static_cast<std::uint32_t>(adler32_z(0, nullptr, 0)); }

    // Compares the Adler-32 of every row read with the stream's own, when the stream ended with
    // the rows and its checksum is there (a stream with more data than the rows is not read on).
    void CheckSum(std::uint32_t adler) const {
        // After the stream end, next_in points just past the deflate data, where the big-endian
        // Adler-32 trailer sits. A trailer shorter than 4 bytes is not compared.
        if (!streamEnd_) return;
        const std::size_t at = static_cast<std::size_t>(zs_.next_in - input_.data());
        if (input_.size() - at >= 4 && ReadBE32(input_.data() + at) != adler) Damaged("incorrect data check");
    }

private:
    [[noreturn]] static void Damaged(const std::string& why) { PngError("PNG image data is damaged (" + why + ")."); }

    std::span<const std::uint8_t> input_;
    std::size_t expected_;
    z_stream zs_{};
    std::size_t inPos_ = 0;
    std::size_t done_ = 0;
    bool ended_ = false;
    bool streamEnd_ = false;
};

}  // namespace

// Inflates a whole frame into one buffer of exactly expected bytes, then checks the sum over all
// of it.
std::vector<std::uint8_t> InflateImageData(std::span<const std::uint8_t> compressed, std::size_t expected) {
    TPngInflater inflater(compressed, expected);
    std::vector<std::uint8_t> out(expected);
    inflater.Read(out.data(), expected);
    inflater.CheckSum(TPngInflater::Adler(TPngInflater::FirstAdler(), out.data(), out.size()));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Row conversion between PNG sample order and the image formats

namespace {

// Writes count pixels of a raw (unfiltered, big-endian, red-first) row into dest, one pixel every
// step bytes, in the byte order of the decoded format.
void RawToPixels(const TImageHeader& h, const TPngLayout& l, const std::uint8_t* src, std::size_t count,
                 std::uint8_t* dst, std::size_t step) {
    const int d = h.BitDepth;
    // Samples are packed most significant bit first, and sample i starts at bit i * d. At d = 2,
    // sample 5 is at bit 10, so it is byte 1 shifted right by 8 - 2 - 2 = 4. Grey is stretched to
    // 0..255 by 255, 85 or 17, since 1, 3 or 15 times that is 255. Palette indices keep a scale of
    // 1.
    if (d < 8) {
        const int mask = (1 << d) - 1;
        const int scale = h.ColorType == ctGray ? (d == 1 ? 255 : d == 2 ? 85 : 17) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(d);
            const int v = (src[bit >> 3] >> (8 - d - static_cast<int>(bit & 7))) & mask;
            dst[i * step] = static_cast<std::uint8_t>(v * scale);
        }
        return;
    }
    switch (l.Format) {
        case ifGray8:
        case ifIndex8:
        case ifA8Gray8:
            // A step equal to the pixel size means the destination pixels are adjacent, as in
            // non-interlaced rows and the last Adam7 pass, so the whole run is one copy.
            if (step == l.PixelBytes) {
                std::memcpy(dst, src, count * l.PixelBytes);
            } else {
                for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * step, src + i * l.PixelBytes, l.PixelBytes);
            }
            break;
        case ifR8G8B8:
            for (std::size_t i = 0; i < count; ++i, src += 3, dst += step) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        case ifA8R8G8B8:
            // At a step of 4, each pixel is shuffled as one word. The bytes R G B A load as
            // 0xAABBGGRR on this host, and moving bits 0-7 to 16-23 and bits 16-23 to 0-7 leaves
            // memory as B G R A.
            if (step == 4) {
                for (std::size_t i = 0; i < count; ++i) {
                    std::uint32_t v;
                    std::memcpy(&v, src + i * 4, 4);
                    // R G B A -> B G R A
                    v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
                    std::memcpy(dst + i * 4, &v, 4);
                }
            } else {
                for (std::size_t i = 0; i < count; ++i, src += 4, dst += step) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = src[3];
                }
            }
            break;
        case ifGray16:
        case ifA16Gray16: {
            // Each 16-bit sample turns from big- to little-endian by exchanging its two bytes.
            // Grey-alpha has two such words per pixel.
            const std::size_t words = l.PixelBytes / 2;
            for (std::size_t i = 0; i < count; ++i, src += l.PixelBytes, dst += step)
                for (std::size_t w = 0; w < words; ++w) {
                    dst[2 * w] = src[2 * w + 1];
                    dst[2 * w + 1] = src[2 * w];
                }
            break;
        }
        case ifR16G16B16:
        case ifA16R16G16B16: {
            // Words R G B (A) big-endian -> B G R (A) little-endian.
            const bool alpha = l.Format == ifA16R16G16B16;
            for (std::size_t i = 0; i < count; ++i, src += l.PixelBytes, dst += step) ExchangeRgb16Pixel(src, dst, alpha);
            break;
        }
        default:
            PngError("Unsupported PNG pixel layout.");
    }
}

// MNG intrapixel differencing: red and blue carry their difference to green.
void UndoIntrapixel(const TImageHeader& h, std::uint8_t* row, std::size_t count) {
    // Works on the raw big-endian samples, stepping by 3 or 4 channels and leaving alpha alone.
    // Sums wrap: a stored red of 250 with green 10 gives (250 + 10) mod 256 = 4. The 16-bit sums
    // are masked to 0xFFFF the same way.
    const std::size_t channels = h.ColorType == ctRGBA ? 4 : 3;
    if (h.BitDepth == 8) {
        for (std::size_t i = 0; i < count; ++i, row += channels) {
            row[0] = static_cast<std::uint8_t>(row[0] + row[1]);
            row[2] = static_cast<std::uint8_t>(row[2] + row[1]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i, row += channels * 2) {
            const unsigned g = ReadBE16(row + 2);
            const unsigned r = (ReadBE16(row) + g) & 0xFFFF;
            const unsigned b = (ReadBE16(row + 4) + g) & 0xFFFF;
            row[0] = static_cast<std::uint8_t>(r >> 8);
            row[1] = static_cast<std::uint8_t>(r);
            row[4] = static_cast<std::uint8_t>(b >> 8);
            row[5] = static_cast<std::uint8_t>(b);
        }
    }
}

// The next row unfilters against this one as it stands, so the differences are undone on a copy.
const std::uint8_t* Undifferenced(const TImageHeader& h, const std::uint8_t* row, std::size_t count,
                                  std::size_t rowBytes, std::vector<std::uint8_t>& scratch) {
    // scratch must hold at least rowBytes. Both callers size it to the full RowBytes, and a pass
    // row is never longer than a full row.
    std::memcpy(scratch.data(), row, rowBytes);
    UndoIntrapixel(h, scratch.data(), count);
    return scratch.data();
}

// One row of a non-interlaced frame: its filter-type byte and data (unfiltered in place against
// prev) into the pixels of dest.
void DecodeOneRow(const TImageHeader& h, std::uint32_t width, const TPngLayout& l, std::uint8_t* raw,
                  const std::uint8_t* prev, std::uint8_t* dest, std::vector<std::uint8_t>& scratch) {
    // raw[0] is the row's filter type. The filtered bytes after it are turned into the unfiltered
    // row in place, so the next row can use them as its previous row.
    std::uint8_t* row = raw + 1;
    // An unknown filter leaves the row empty.
    if (!UnfilterRow(raw[0], row, prev, l.RowBytes, l.FilterUnit)) std::memset(row, 0, l.RowBytes);
    // Callers size scratch to zero unless intrapixel differencing applies, so its emptiness is the
    // signal.
    const bool intrapixel = !scratch.empty();
    RawToPixels(h, l, intrapixel ? Undifferenced(h, row, width, l.RowBytes, scratch) : row, width, dest, l.PixelBytes);
}

}  // namespace

void DecodePngRows(const TImageHeader& h, std::uint32_t width, std::uint32_t height, const TPngLayout& l,
                   std::span<std::uint8_t> inflated, std::span<std::uint8_t> dest) {
    // Both buffers are checked before the pointer walks below. Destination rows are width *
    // PixelBytes with no padding.
    const std::size_t destRow = std::size_t{width} * l.PixelBytes;
    if (inflated.size() < l.InflatedSize || dest.size() < destRow * height)
        throw RangeError("PNG row buffers are smaller than the image");
    // Filter method 64 with RGB or RGBA selects MNG intrapixel differencing. Other filter methods
    // are decoded as plain PNG rows.
    const bool intrapixel = h.FilterMethod == 64 && (h.ColorType == ctRGB || h.ColorType == ctRGBA);
    // All-zero row that stands in as the row above the first row of the image, and of each pass,
    // as PNG filters expect.
    std::vector<std::uint8_t> zeros(l.RowBytes, 0);
    std::vector<std::uint8_t> scratch(intrapixel ? l.RowBytes : 0);
    std::uint8_t* raw = inflated.data();

    if (h.InterlaceMethod != 1) {
        const std::uint8_t* prev = zeros.data();
        for (std::uint32_t y = 0; y < height; ++y) {
            DecodeOneRow(h, width, l, raw, prev, dest.data() + y * destRow, scratch);
            // The row just unfiltered in place becomes the previous row. It stays valid because
            // later rows are written further on in the buffer.
            prev = raw + 1;
            raw += l.RowBytes + 1;
        }
        return;
    }

    for (int p = 0; p < 7; ++p) {
        const std::uint32_t pw = PassExtent(width, kPassCol[p], kPassColStep[p]);
        const std::uint32_t ph = PassExtent(height, kPassRow[p], kPassRowStep[p]);
        if (pw == 0 || ph == 0) continue;
        const std::size_t rowBytes = PackedRowBytes(pw, l.BitsPerPixel);
        const std::uint8_t* prev = zeros.data();
        for (std::uint32_t r = 0; r < ph; ++r) {
            const int ft = raw[0];
            std::uint8_t* row = raw + 1;
            const bool unfiltered = UnfilterRow(ft, row, prev, rowBytes, l.FilterUnit);
            // Pass rows land on image row kPassRow[p] + r * kPassRowStep[p]; the third row of the
            // first pass is image row 16.
            const std::size_t y = kPassRow[p] + std::size_t{r} * kPassRowStep[p];
            // Pass pixels land at column kPassCol[p] and every kPassColStep[p] pixels after, hence
            // the byte offset and step. The second pass at 3 bytes per pixel writes columns 4, 12,
            // and so on, 24 bytes apart.
            RawToPixels(h, l, unfiltered && intrapixel ? Undifferenced(h, row, pw, rowBytes, scratch) : row, pw, dest.data() + y * destRow + kPassCol[p] * l.PixelBytes,
                        kPassColStep[p] * l.PixelBytes);
            prev = row;
            raw += rowBytes + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Frame to image

namespace {

// Colour key or background as three 16-bit samples in blue, green, red order (grey in [0]).
std::array<std::uint32_t, 3> ReadKeySamples(const std::vector<std::uint8_t>& data, const TImageHeader& h,
                                            bool isRgbFrame) {
    // Copying into a zeroed 8-byte buffer makes missing samples of a short chunk read as 0, for
    // example the green and blue of a 2-byte grey key.
    std::uint8_t bytes[8] = {};
    std::copy_n(data.begin(), std::min<std::size_t>(8, data.size()), bytes);
    std::array<std::uint32_t, 3> v{ReadBE16(bytes), ReadBE16(bytes + 2), ReadBE16(bytes + 4)};
    // PNG stores the key red first, and the swap puts it into the blue-first order of the decoded
    // pixels.
    if (isRgbFrame) std::swap(v[0], v[2]);
    // Low-depth grey keys are scaled like the samples, so a 2-bit key of 3 becomes 255 and still
    // matches.
    if (h.ColorType == ctGray && h.BitDepth < 8) v[0] *= h.BitDepth == 1 ? 255 : h.BitDepth == 2 ? 85 : 17;
    return v;
}

// Builds the alpha twin of a keyed image: key pixels get alpha 0 and the background colour.
void ApplyColorKey(const std::vector<std::uint8_t>& base, TImageFormat baseFormat, const std::array<std::uint32_t, 3>& key,
                   const std::array<std::uint32_t, 3>& repl, TImageData& image) {
    // Reads n pixels of base and writes the alpha twin into image.Bits, which CreateImage sized
    // for the twin format. 8-bit formats compare only the key's low byte. 16-bit samples are
    // compared masked to 16 bits and read and written little-endian, as RawToPixels left them.
    const std::size_t n = std::size_t(image.Width) * std::size_t(image.Height);
    auto* out = static_cast<std::uint8_t*>(image.Bits);
    auto lo = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
    auto put16 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto get16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); };
    const std::uint8_t* in = base.data();
    switch (baseFormat) {
        case ifGray8:
            for (std::size_t i = 0; i < n; ++i, ++in, out += 2) {
                const bool hit = *in == lo(key[0]);
                out[0] = hit ? lo(repl[0]) : *in;
                out[1] = hit ? 0 : 255;
            }
            break;
        case ifGray16:
            for (std::size_t i = 0; i < n; ++i, in += 2, out += 4) {
                const bool hit = get16(in) == (key[0] & 0xFFFF);
                put16(out, hit ? repl[0] : get16(in));
                put16(out + 2, hit ? 0 : 0xFFFF);
            }
            break;
        case ifR8G8B8:
            for (std::size_t i = 0; i < n; ++i, in += 3, out += 4) {
                // An RGB pixel is keyed only when all three samples match; any one differing keeps
                // it opaque.
                const bool hit = in[0] == lo(key[0]) && in[1] == lo(key[1]) && in[2] == lo(key[2]);
                for (int c = 0; c < 3; ++c) out[c] = hit ? lo(repl[c]) : in[c];
                out[3] = hit ? 0 : 255;
            }
            break;
        case ifR16G16B16:
            for (std::size_t i = 0; i < n; ++i, in += 6, out += 8) {
                bool hit = true;
                for (int c = 0; c < 3; ++c) hit = hit && get16(in + 2 * c) == (key[c] & 0xFFFF);
                for (int c = 0; c < 3; ++c) put16(out + 2 * c, hit ? repl[c] : get16(in + 2 * c));
                put16(out + 6, hit ? 0 : 0xFFFF);
            }
            break;
        default:
            break;
    }
}

// Inflates the rows and decodes them into dest. Non-interlaced rows go in batches through buffers
// that stay in the cache, each row unfiltered against the one before while it is still there; an
// interlaced stream is inflated whole first (its passes run across the image).
//
// Inflating is most of the work. For a large frame the calling thread does only that, into a ring
// of a few batches, while a helper thread unfilters and converts the batches already inflated.
void InflateAndDecodeRows(TPngInflater& inflater, const TImageHeader& h, std::uint32_t width, std::uint32_t height,
                          const TPngLayout& l, std::span<std::uint8_t> dest) {
    // The running Adler-32 is extended batch by batch in row order, which is stream order. This
    // holds on the helper thread too, since it decodes batches strictly in sequence.
    std::uint32_t adler = TPngInflater::FirstAdler();
    if (h.InterlaceMethod == 1) {
        std::vector<std::uint8_t> inflated(l.InflatedSize);
        inflater.Read(inflated.data(), inflated.size());
        inflater.CheckSum(TPngInflater::Adler(adler, inflated.data(), inflated.size()));
        DecodePngRows(h, width, height, l, inflated, dest);
        return;
    }
    const std::size_t destRow = std::size_t{width} * l.PixelBytes;
    // Checked before any inflating so the batch writes below stay inside dest.
    if (dest.size() < destRow * height) throw RangeError("PNG row buffers are smaller than the image");
    const bool intrapixel = h.FilterMethod == 64 && (h.ColorType == ctRGB || h.ColorType == ctRGBA);
    std::vector<std::uint8_t> scratch(intrapixel ? l.RowBytes : 0);
    const std::size_t stride = l.RowBytes + 1;
    constexpr std::size_t kBatchBytes = 128 * 1024;
    // Each batch fills about 128 KiB of rows, at least one row and at most the height. A
    // 1000-pixel RGBA row has a stride of 4001 bytes, so a batch holds 131072 / 4001 = 32 rows.
    const std::size_t batch = std::clamp<std::size_t>(kBatchBytes / stride, 1, height);
    // Rounded up, so 100 rows in batches of 32 make 4 batches, and rowsIn gives the last one only
    // 4 rows.
    const std::size_t batches = (height + batch - 1) / batch;
    auto rowsIn = [&](std::size_t b) { return std::min<std::size_t>(batch, height - b * batch); };
    // The row before a batch, unfiltered (zeros before the first row).
    std::vector<std::uint8_t> prev(l.RowBytes, 0);
    auto decodeBatch = [&](std::uint8_t* rows, std::size_t b) {
        adler = TPngInflater::Adler(adler, rows, rowsIn(b) * stride);
        const std::uint8_t* before = prev.data();
        for (std::size_t k = 0; k < rowsIn(b); ++k) {
            std::uint8_t* raw = rows + k * stride;
            DecodeOneRow(h, width, l, raw, before, dest.data() + (b * batch + k) * destRow, scratch);
            before = raw + 1;
        }
        // The batch buffer or ring slot is reused later, so the last unfiltered row is kept as the
        // previous row for the next batch.
        std::memcpy(prev.data(), before, l.RowBytes);
    };

    const auto oneByOne = [&] {
        std::vector<std::uint8_t> rows(batch * stride);
        for (std::size_t b = 0; b < batches; ++b) {
            inflater.Read(rows.data(), rowsIn(b) * stride);
            decodeBatch(rows.data(), b);
        }
        inflater.CheckSum(adler);
    };
    constexpr std::size_t kThreadedBytes = std::size_t{1} << 20;
    // The helper is used only for at least 1 MiB of rows, two or more batches and two or more
    // hardware threads. hardware_concurrency returns 0 when the count is unknown, which also takes
    // the single-thread path.
    if (l.InflatedSize < kThreadedBytes || batches < 2 || std::thread::hardware_concurrency() < 2) return oneByOne();

    // Batch b uses ring slot b % 4, so the inflating thread can run up to four batches ahead of
    // the decoding one.
    constexpr std::size_t kSlots = 4;
    std::vector<std::uint8_t> ring(kSlots * batch * stride);
    auto slot = [&](std::size_t b) { return ring.data() + (b % kSlots) * batch * stride; };
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t inflated = 0, decoded = 0;  // batches
    bool stop = false;
    std::exception_ptr failure;
    std::thread helper;
    const auto decodeAll = [&] {
        try {
            for (std::size_t b = 0; b < batches; ++b) {
                {
                    std::unique_lock lock(mutex);
                    // Each batch is decoded only after it has been inflated. A stop before that
                    // point makes the helper return without touching the slot.
                    changed.wait(lock, [&] { return inflated > b || stop; });
                    if (inflated <= b) return;
                }
                // Decoded outside the lock: the inflating thread will not refill this slot until
                // decoded moves past b.
                decodeBatch(slot(b), b);
                {
                    const std::lock_guard lock(mutex);
                    decoded = b + 1;
                }
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            failure = std::current_exception();
            stop = true;
            changed.notify_all();
        }
    };
    // However inflating ends, the helper is stopped and joined before anything it uses goes away.
    struct TJoin {
        std::thread& Helper;
        std::mutex& Mutex;
        std::condition_variable& Changed;
        bool& Stop;
        ~TJoin() {
            if (!Helper.joinable()) return;
            {
                const std::lock_guard lock(Mutex);
                Stop = true;
            }
            Changed.notify_all();
            Helper.join();
        }
    } join{helper, mutex, changed, stop};
    // If no thread can be started, helper stays unjoinable, so TJoin does nothing and all the work
    // runs here.
    try {
        helper = std::thread(decodeAll);
    } catch (const std::system_error&) {
        return oneByOne();  // no thread to be had: everything on this one
    }
    for (std::size_t b = 0; b < batches; ++b) {
        {
            std::unique_lock lock(mutex);
            // Slot reuse waits on decoding: batch 4 needs batch 0 decoded. The subtraction never
            // wraps, because decoded never exceeds b.
            changed.wait(lock, [&] { return b - decoded < kSlots || stop; });
            // stop can only come from a helper failure here; it breaks out so the failure is
            // rethrown after the join.
            if (stop) break;
        }
        inflater.Read(slot(b), rowsIn(b) * stride);
        {
            const std::lock_guard lock(mutex);
            inflated = b + 1;
        }
        changed.notify_all();
    }
    // Joined before adler is read, since the helper wrote it last. Once joined, TJoin finds
    // nothing left to do.
    helper.join();
    if (failure) std::rethrow_exception(failure);
    inflater.CheckSum(adler);
}

// Only the four layouts without alpha have a twin. For indexed frames the tRNS bytes go to the
// palette, and alpha layouts keep their own alpha.
TImageFormat AlphaTwinOf(TImageFormat f) {
    switch (f) {
        case ifGray8: return ifA8Gray8;
        case ifGray16: return ifA16Gray16;
        case ifR8G8B8: return ifA8R8G8B8;
        case ifR16G16B16: return ifA16R16G16B16;
        default: return ifUnknown;
    }
}

}  // namespace

TImageFormat DecodedFrameFormat(const TFrameInfo& frame) {
    const TImageFormat format = PngFrameLayout(frame.IHDR, frame.Width, frame.Height).Format;
    const TImageFormat keyed = frame.HasTransparency ? AlphaTwinOf(format) : ifUnknown;
    return keyed != ifUnknown ? keyed : format;
}

// For example, a 100 x 50 grey 8-bit frame without tRNS takes 100 * 50 * 1 = 5000 bytes. A keyed
// frame is measured at its twin's pixel size instead.
std::uint64_t DecodedFrameBytes(const TFrameInfo& frame, std::string_view name) {
    if (frame.FrameKind != fkPNG) return 0;
    const TPngLayout l = PngFrameLayout(frame.IHDR, frame.Width, frame.Height, name);
    const TImageFormat keyed = frame.HasTransparency ? AlphaTwinOf(l.Format) : ifUnknown;
    const std::size_t pixelBytes = keyed != ifUnknown ? static_cast<std::size_t>(FormatRow(keyed)->PixelBytes) : l.PixelBytes;
    CheckImageBytes(name, frame.Width, frame.Height, pixelBytes);
    return std::uint64_t{frame.Width} * frame.Height * pixelBytes;
}

std::string FrameName(const TNGFileHandler& file, std::size_t index) {
    if (file.Frames.size() <= 1) return "PNG image";
    return "PNG image " + std::to_string(index + 1) + " of " + std::to_string(file.Frames.size());
}

void DecodeFrameToImage(const TFrameInfo& frame, TImageData& image) {
    // Any earlier content of image is released first, so a failed decode cannot leave stale pixels
    // behind.
    ReleaseImage(image);
    const TImageHeader& h = frame.IHDR;
    const TPngLayout l = PngFrameLayout(h, frame.Width, frame.Height);
    const TImageFormat keyed = frame.HasTransparency ? AlphaTwinOf(l.Format) : ifUnknown;
    // The twin is wider than the layout, so its size is checked before inflating begins.
    if (keyed != ifUnknown) CheckImageBytes("PNG image", frame.Width, frame.Height, FormatRow(keyed)->PixelBytes);
    TPngInflater inflater(frame.ImageData, l.InflatedSize);
    // These casts keep the value, because PngFrameLayout refused sides above the signed 32-bit
    // range.
    const auto w = static_cast<std::int32_t>(frame.Width);
    const auto ht = static_cast<std::int32_t>(frame.Height);
    const bool isRgbFrame = h.ColorType == ctRGB || h.ColorType == ctRGBA;

    TImageGuard guard(image);
    if (keyed != ifUnknown) {
        // Keyed frames decode first into a plain buffer in the unkeyed format, then expand into
        // the twin.
        std::vector<std::uint8_t> base(std::size_t(w) * std::size_t(ht) * l.PixelBytes);
        InflateAndDecodeRows(inflater, h, frame.Width, frame.Height, l, base);
        const auto key = ReadKeySamples(frame.Transparency, h, isRgbFrame);
        // Without a background, key pixels keep their own colour and only become transparent.
        const auto repl = frame.HasBackground ? ReadKeySamples(frame.Background, h, isRgbFrame) : key;
        if (!CreateImage(w, ht, keyed, image)) PngError("Cannot create the PNG image.");
        ApplyColorKey(base, l.Format, key, repl, image);
    } else {
        // The record is filled directly: the rows write every byte of the pixels, so their memory
        // is not cleared first.
        image.Width = w;
        image.Height = ht;
        image.Format = l.Format;
        // Fits in int32_t because CheckImageBytes in PngFrameLayout bounded width * height *
        // PixelBytes to that range.
        image.Size = static_cast<std::int32_t>(std::size_t(w) * std::size_t(ht) * l.PixelBytes);
        image.Bits = std::malloc(static_cast<std::size_t>(image.Size));
        const std::int32_t paletteSize = FormatRow(l.Format)->PaletteSize;
        // The palette comes zeroed from calloc, with its size taken from the format's row.
        if (paletteSize > 0) image.Palette = static_cast<TColor32Rec*>(std::calloc(std::size_t(paletteSize), 4));
        if (image.Bits == nullptr || (paletteSize > 0 && image.Palette == nullptr))
            PngError("Cannot create the PNG image of " + std::to_string(w) + " x " + std::to_string(ht) + ".");
        InflateAndDecodeRows(inflater, h, frame.Width, frame.Height, l,
                             {static_cast<std::uint8_t*>(image.Bits), static_cast<std::size_t>(image.Size)});
    }

    if (l.Format == ifIndex8) {
        TColor32Rec* pal = image.Palette;
        // Every one of the 256 entries starts as opaque white, so indices past the PLTE entries
        // show white.
        for (int i = 0; i < 256; ++i) pal[i] = TColor32Rec(255, 255, 255, 255);
        const int entries = std::min(frame.PaletteEntries, 256);
        // Stops at the declared entry count or at the chunk's bytes, whichever comes first. Each
        // red-first triple is passed blue byte first.
        for (int i = 0; i < entries && std::size_t(i) * 3 + 2 < frame.Palette.size(); ++i)
            pal[i] = TColor32Rec(frame.Palette[i * 3 + 2], frame.Palette[i * 3 + 1], frame.Palette[i * 3], 255);
        if (frame.HasTransparency) {
            const std::size_t alphas = std::min<std::size_t>(frame.Transparency.size(), 256);
            // tRNS alphas apply to the first entries in order, at most 256; entries without one
            // stay opaque.
            for (std::size_t i = 0; i < alphas; ++i) pal[i].A = frame.Transparency[i];
        }
    }
    // Reached only when nothing above threw, so image keeps what was built.
    guard.Keep();
}

}  // namespace txdv::imaging
