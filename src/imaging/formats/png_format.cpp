// Portable Network Graphics: the chunk engine and TPNGFileFormat.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <zlib.h>

#include "common/checked.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_format.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_options.h"

static_assert(std::endian::native == std::endian::little, "pixel byte orders below assume a little-endian host");

namespace txdv::imaging {

namespace {

[[noreturn]] void PngError(const std::string& msg) { throw EImagingError(msg); }

std::uint32_t ReadBE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint16_t ReadBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

bool TypeIs(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

std::string TypeText(const std::uint8_t* type) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (type[i] >= 32 && type[i] < 127) ? static_cast<char>(type[i]) : '?';
    return s;
}

// Adam7 passes.
constexpr std::uint32_t kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr std::uint32_t kPassCol[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr std::uint32_t kPassColStep[7] = {8, 8, 4, 4, 2, 2, 1};

std::uint32_t PassExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return start < size ? (size - start + step - 1) / step : 0;
}

std::size_t PackedRowBytes(std::uint32_t width, int bitsPerPixel) {
    const auto bits = CheckedMul<std::uint64_t>(width, static_cast<std::uint64_t>(bitsPerPixel));
    return CheckedCast<std::size_t>((bits + 7) / 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handler and loader

void TNGFileHandler::Clear() {
    FileType = ngPNG;
    Frames.clear();
    MngHeader = {};
    AnimFrameCount = 0;
    AnimPlayCount = 0;
    GlobalPalette.clear();
    GlobalPaletteEntries = 0;
    GlobalTransparency.clear();
}

TFrameInfo& TNGFileHandler::AddFrame(int kind) {
    Frames.push_back(std::make_unique<TFrameInfo>());
    Frames.back()->FrameKind = kind;
    return *Frames.back();
}

bool TNGFileLoader::LoadFile(std::span<const std::uint8_t> data) {
    Clear();
    if (data.size() < 8) return false;
    if (std::equal(PngSignature.begin(), PngSignature.end(), data.begin()))
        FileType = ngPNG;
    else if (std::equal(MngSignature.begin(), MngSignature.end(), data.begin()))
        FileType = ngMNG;
    else if (std::equal(JngSignature.begin(), JngSignature.end(), data.begin()))
        FileType = ngJNG;
    else
        return false;

    std::size_t pos = 8;
    bool firstChunk = true;
    while (data.size() - pos >= 8) {
        const std::uint32_t length = ReadBE32(&data[pos]);
        const std::uint8_t* type = &data[pos + 4];
        pos += 8;
        const bool isMngHeader = FileType == ngMNG && firstChunk;
        firstChunk = false;

        static constexpr const char* kActedOn[] = {"IHDR", "fcTL", "JHDR", "IDAT", "fdAT", "JDAT", "JDAA", "PLTE",
                                                   "tRNS", "bKGD", "acTL", "IEND", "MEND"};
        const bool acted = isMngHeader || std::any_of(std::begin(kActedOn), std::end(kActedOn),
                                                       [&](const char* n) { return TypeIs(type, n); });
        if (!acted) {
            // Unknown chunks, critical or not, are stepped over.
            const std::uint64_t next = std::uint64_t{pos} + length + 4;
            if (next > data.size()) break;
            pos = static_cast<std::size_t>(next);
            continue;
        }
        if (length > data.size() - pos)
            PngError("Error when reading " + TypeText(type) + " chunk data. File may be corrupted.");
        const std::span<const std::uint8_t> chunk = data.subspan(pos, length);
        pos += length;
        // Every frame a frame control makes gets its own copy of these, so their size is what
        // the format allows and no more.
        const std::size_t longest = TypeIs(type, "PLTE") ? MaxPaletteBytes : TypeIs(type, "tRNS") ? MaxTransparencyBytes : 0;
        if (longest != 0 && chunk.size() > longest)
            PngError("The " + TypeText(type) + " chunk holds " + std::to_string(chunk.size()) + " bytes, more than the " +
                     std::to_string(longest) + " the format allows. File may be corrupted.");
        pos += std::min<std::size_t>(4, data.size() - pos);  // the CRC is not compared

        TFrameInfo* last = Frames.empty() ? nullptr : Frames.back().get();
        auto needFrame = [&]() -> TFrameInfo& {
            if (last == nullptr)
                PngError("The " + TypeText(type) + " chunk comes before the image header. File may be corrupted.");
            return *last;
        };
        auto needLength = [&](std::size_t n) {
            if (chunk.size() < n)
                PngError("The " + TypeText(type) + " chunk is too short (" + std::to_string(chunk.size()) +
                         " bytes). File may be corrupted.");
        };

        if (isMngHeader) {
            for (std::size_t i = 0; i < MngHeader.size() && i * 4 + 4 <= chunk.size(); ++i)
                MngHeader[i] = ReadBE32(&chunk[i * 4]);
        } else if (TypeIs(type, "IHDR")) {
            needLength(13);
            TFrameInfo& f = AddFrame(fkPNG);
            f.IHDR.Width = ReadBE32(&chunk[0]);
            f.IHDR.Height = ReadBE32(&chunk[4]);
            f.IHDR.BitDepth = chunk[8];
            f.IHDR.ColorType = chunk[9];
            f.IHDR.CompressionMethod = chunk[10];
            f.IHDR.FilterMethod = chunk[11];
            f.IHDR.InterlaceMethod = chunk[12];
            f.Width = f.IHDR.Width;
            f.Height = f.IHDR.Height;
        } else if (TypeIs(type, "JHDR")) {
            needLength(16);
            TFrameInfo& f = AddFrame(fkJNG);
            std::copy_n(chunk.begin(), 16, f.JHDR.begin());
            f.Width = ReadBE32(&chunk[0]);
            f.Height = ReadBE32(&chunk[4]);
        } else if (TypeIs(type, "fcTL")) {
            needLength(26);
            if (Frames.empty())
                PngError("The fcTL chunk comes before the image header. File may be corrupted.");
            TFrameControl fc;
            fc.SeqNumber = ReadBE32(&chunk[0]);
            fc.Width = ReadBE32(&chunk[4]);
            fc.Height = ReadBE32(&chunk[8]);
            fc.XOffset = ReadBE32(&chunk[12]);
            fc.YOffset = ReadBE32(&chunk[16]);
            fc.DelayNumer = ReadBE16(&chunk[20]);
            fc.DelayDenom = ReadBE16(&chunk[22]);
            fc.DisposeOp = chunk[24];
            fc.BlendOp = chunk[25];
            TFrameInfo* target = nullptr;
            if (Frames.size() == 1 && Frames[0]->ImageData.empty()) {
                target = Frames[0].get();
            } else if (Frames.size() > 1 && Frames.back()->ImageData.empty()) {
                // The frame before got no image data: this control replaces its control, so frames
                // never outnumber the data chunks that fill them.
                target = Frames.back().get();
            } else {
                const TFrameInfo& first = *Frames[0];
                TFrameInfo& f = AddFrame(first.FrameKind);
                f.IHDR = first.IHDR;
                f.JHDR = first.JHDR;
                f.Palette = first.Palette;
                f.PaletteEntries = first.PaletteEntries;
                f.HasPalette = first.HasPalette;
                f.Transparency = first.Transparency;
                f.HasTransparency = first.HasTransparency;
                target = &f;
            }
            target->FrameControl = fc;
            target->Width = fc.Width;
            target->Height = fc.Height;
        } else if (TypeIs(type, "IDAT")) {
            TFrameInfo& f = needFrame();
            f.ImageData.insert(f.ImageData.end(), chunk.begin(), chunk.end());
        } else if (TypeIs(type, "fdAT")) {
            TFrameInfo& f = needFrame();
            if (chunk.size() > 4) f.ImageData.insert(f.ImageData.end(), chunk.begin() + 4, chunk.end());
        } else if (TypeIs(type, "JDAT")) {
            TFrameInfo& f = needFrame();
            f.JpegData.insert(f.JpegData.end(), chunk.begin(), chunk.end());
        } else if (TypeIs(type, "JDAA")) {
            TFrameInfo& f = needFrame();
            f.JpegAlphaData.insert(f.JpegAlphaData.end(), chunk.begin(), chunk.end());
        } else if (TypeIs(type, "PLTE")) {
            if (FileType == ngMNG && last == nullptr) {
                GlobalPalette.assign(chunk.begin(), chunk.end());
                GlobalPaletteEntries = static_cast<int>(chunk.size() / 3);
            } else {
                TFrameInfo& f = needFrame();
                if (!f.HasPalette) {
                    f.HasPalette = true;
                    if (chunk.empty() && FileType == ngMNG) {
                        f.Palette = GlobalPalette;
                        f.PaletteEntries = GlobalPaletteEntries;
                        f.HasPalette = GlobalPaletteEntries > 0;
                    } else {
                        f.Palette.assign(chunk.begin(), chunk.end());
                        f.PaletteEntries = static_cast<int>(chunk.size() / 3);
                    }
                }
            }
        } else if (TypeIs(type, "tRNS")) {
            if (FileType == ngMNG && last == nullptr) {
                GlobalTransparency.assign(chunk.begin(), chunk.end());
            } else {
                TFrameInfo& f = needFrame();
                if (!f.HasTransparency) {
                    f.HasTransparency = true;
                    if (chunk.empty() && FileType == ngMNG) {
                        f.Transparency = GlobalTransparency;
                        f.HasTransparency = !GlobalTransparency.empty();
                    } else {
                        f.Transparency.assign(chunk.begin(), chunk.end());
                    }
                }
            }
        } else if (TypeIs(type, "bKGD")) {
            TFrameInfo& f = needFrame();
            if (!f.HasBackground) {
                f.HasBackground = true;
                f.Background.assign(chunk.begin(), chunk.end());
            }
        } else if (TypeIs(type, "acTL")) {
            needLength(8);
            FileType = ngAPNG;
            AnimFrameCount = ReadBE32(&chunk[0]);
            AnimPlayCount = ReadBE32(&chunk[4]);
        } else if (TypeIs(type, "MEND")) {
            break;
        } else if (TypeIs(type, "IEND")) {
            if (FileType != ngMNG) break;
        }
    }
    // A frame control at the end that no image data followed is no frame.
    if (Frames.size() > 1 && Frames.back()->FrameControl.Width != 0 && Frames.back()->ImageData.empty() &&
        Frames.back()->FrameKind == fkPNG)
        Frames.pop_back();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frame layout and inflating

TPngLayout PngFrameLayout(const TImageHeader& header, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        PngError("PNG image has a zero width or height (" + std::to_string(width) + " x " +
                 std::to_string(height) + ").");
    if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        PngError("PNG image size " + std::to_string(width) + " x " + std::to_string(height) + " is too large.");

    TPngLayout l;
    const int d = header.BitDepth;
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
    if (l.Format == ifUnknown)
        PngError("PNG colour type " + std::to_string(header.ColorType) + " with bit depth " + std::to_string(d) +
                 " is not supported.");

    l.FilterUnit = static_cast<std::size_t>((l.BitsPerPixel + 7) / 8);
    l.PixelBytes = l.FilterUnit;
    l.RowBytes = PackedRowBytes(width, l.BitsPerPixel);
    // The image record's size is a signed 32-bit number.
    (void)CheckedCast<std::int32_t>(CheckedMul<std::uint64_t>(width, height, l.PixelBytes));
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
        l.InflatedSize = CheckedCast<std::size_t>(CheckedMul<std::uint64_t>(height, l.RowBytes + 1));
    }
    return l;
}

std::vector<std::uint8_t> InflateImageData(std::span<const std::uint8_t> compressed, std::size_t expected) {
    // Deflate cannot expand data more than about 1032:1; a claim beyond that is refused before
    // anything that large is allocated.
    const std::uint64_t reachable = std::uint64_t{compressed.size()} * 1032 + 1024;
    if (expected > reachable)
        PngError("PNG image data is too short for the image (" + std::to_string(compressed.size()) +
                 " compressed bytes for " + std::to_string(expected) + " bytes of rows).");

    std::vector<std::uint8_t> out(expected);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) PngError("Cannot start decompressing PNG image data.");
    std::size_t inPos = 0;
    std::size_t outPos = 0;
    int rc = Z_OK;
    // zlib counts in 32-bit units: feed at most 1 GiB per call.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    while (outPos < expected) {
        if (zs.avail_in == 0 && inPos < compressed.size()) {
            const std::size_t n = std::min(kStep, compressed.size() - inPos);
            zs.next_in = const_cast<Bytef*>(compressed.data() + inPos);
            zs.avail_in = static_cast<uInt>(n);
            inPos += n;
        }
        const std::size_t outChunk = std::min(kStep, expected - outPos);
        zs.next_out = out.data() + outPos;
        zs.avail_out = static_cast<uInt>(outChunk);
        rc = inflate(&zs, Z_SYNC_FLUSH);
        outPos += outChunk - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inPos >= compressed.size()) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            const std::string why = zs.msg != nullptr ? zs.msg : "error " + std::to_string(rc);
            inflateEnd(&zs);
            PngError("PNG image data is damaged (" + why + ").");
        }
    }
    inflateEnd(&zs);
    if (outPos < expected)
        PngError("PNG image data ends after " + std::to_string(outPos) + " of " + std::to_string(expected) +
                 " bytes.");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Filters

namespace {

inline std::uint8_t PaethPredict(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Sub, Average and Paeth across whole pixels: the dependency chain runs from pixel to pixel, so
// all channels of one pixel are reconstructed at once in 16-bit lanes.
template <std::size_t U, int Filter>
void UnfilterPixels(std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    static_assert(U >= 2 && U <= 8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    auto load = [&](const std::uint8_t* p) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, U);
        return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), zero);
    };
    auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // Left of the first pixel everything is zero.
    __m128i a = zero;
    __m128i c = zero;
    for (std::size_t i = 0; i + U <= n; i += U) {
        const __m128i x = load(row + i);
        __m128i pred;
        if constexpr (Filter == 1) {
            pred = a;
        } else if constexpr (Filter == 3) {
            pred = _mm_srli_epi16(_mm_add_epi16(a, load(prev + i)), 1);
        } else {
            const __m128i b = load(prev + i);
            const __m128i pa = absolute(_mm_sub_epi16(b, c));
            const __m128i pb = absolute(_mm_sub_epi16(a, c));
            const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            const __m128i takeA = _mm_cmpeq_epi16(pa, smallest);
            const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, smallest));
            const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
            pred = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                _mm_and_si128(takeC, c));
            c = b;
        }
        const __m128i d = _mm_and_si128(_mm_add_epi16(x, pred), low);
        const auto out = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(d, zero)));
        std::memcpy(row + i, &out, U);
        a = d;
    }
}

template <std::size_t U>
void UnfilterRowT(int ft, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    if (ft == 2) {
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
        return;
    }
    if constexpr (U >= 2) {
        if (ft == 1) UnfilterPixels<U, 1>(row, prev, n);
        else if (ft == 3) UnfilterPixels<U, 3>(row, prev, n);
        else if (ft == 4) UnfilterPixels<U, 4>(row, prev, n);
    } else if (n > 0) {
        if (ft == 1) {
            for (std::size_t i = 1; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
        } else if (ft == 3) {
            row[0] = static_cast<std::uint8_t>(row[0] + (prev[0] >> 1));
            for (std::size_t i = 1; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - 1] + prev[i]) >> 1));
        } else if (ft == 4) {
            row[0] = static_cast<std::uint8_t>(row[0] + prev[0]);
            for (std::size_t i = 1; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + PaethPredict(row[i - 1], prev[i], prev[i - 1]));
        }
    }
}

}  // namespace

bool UnfilterRow(int filterType, std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                 std::size_t unit) {
    if (filterType < 0 || filterType > 4) return false;
    if (filterType == 0) return true;
    switch (unit) {
        case 1: UnfilterRowT<1>(filterType, row, prev, rowBytes); break;
        case 2: UnfilterRowT<2>(filterType, row, prev, rowBytes); break;
        case 3: UnfilterRowT<3>(filterType, row, prev, rowBytes); break;
        case 4: UnfilterRowT<4>(filterType, row, prev, rowBytes); break;
        case 6: UnfilterRowT<6>(filterType, row, prev, rowBytes); break;
        case 8: UnfilterRowT<8>(filterType, row, prev, rowBytes); break;
        default: PngError("Unsupported PNG filter unit of " + std::to_string(unit) + " bytes.");
    }
    return true;
}

void FilterRow(int filterType, const std::uint8_t* src, const std::uint8_t* prev, std::uint8_t* dest,
               std::size_t n, std::size_t u) {
    const std::size_t head = std::min(u, n);
    switch (filterType) {
        case pfNone:
            std::memcpy(dest, src, n);
            break;
        case pfSub:
            std::memcpy(dest, src, head);
            for (std::size_t i = u; i < n; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - src[i - u]);
            break;
        case pfUp:
            for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - prev[i]);
            break;
        case pfAverage:
            for (std::size_t i = 0; i < head; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - (prev[i] >> 1));
            for (std::size_t i = u; i < n; ++i)
                dest[i] = static_cast<std::uint8_t>(src[i] - ((src[i - u] + prev[i]) >> 1));
            break;
        case pfPaeth:
            for (std::size_t i = 0; i < head; ++i) dest[i] = static_cast<std::uint8_t>(src[i] - prev[i]);
            for (std::size_t i = u; i < n; ++i)
                dest[i] = static_cast<std::uint8_t>(src[i] - PaethPredict(src[i - u], prev[i], prev[i - u]));
            break;
        default:
            PngError("Unknown PNG filter " + std::to_string(filterType) + ".");
    }
}

// ---------------------------------------------------------------------------------------------
// Row conversion between PNG sample order and the image formats

namespace {

// Writes count pixels of a raw (unfiltered, big-endian, red-first) row into dest, one pixel every
// step bytes, in the byte order of the decoded format.
void RawToPixels(const TImageHeader& h, const TPngLayout& l, const std::uint8_t* src, std::size_t count,
                 std::uint8_t* dst, std::size_t step) {
    const int d = h.BitDepth;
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
            for (std::size_t i = 0; i < count; ++i, src += l.PixelBytes, dst += step) {
                dst[0] = src[5];
                dst[1] = src[4];
                dst[2] = src[3];
                dst[3] = src[2];
                dst[4] = src[1];
                dst[5] = src[0];
                if (alpha) {
                    dst[6] = src[7];
                    dst[7] = src[6];
                }
            }
            break;
        }
        default:
            PngError("Unsupported PNG pixel layout.");
    }
}

// MNG intrapixel differencing: red and blue carry their difference to green.
void UndoIntrapixel(const TImageHeader& h, std::uint8_t* row, std::size_t count) {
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
    std::memcpy(scratch.data(), row, rowBytes);
    UndoIntrapixel(h, scratch.data(), count);
    return scratch.data();
}

}  // namespace

void DecodePngRows(const TImageHeader& h, std::uint32_t width, std::uint32_t height, const TPngLayout& l,
                   std::span<std::uint8_t> inflated, std::span<std::uint8_t> dest) {
    const std::size_t destRow = std::size_t{width} * l.PixelBytes;
    if (inflated.size() < l.InflatedSize || dest.size() < destRow * height)
        throw RangeError("PNG row buffers are smaller than the image");
    const bool intrapixel = h.FilterMethod == 64 && (h.ColorType == ctRGB || h.ColorType == ctRGBA);
    std::vector<std::uint8_t> zeros(l.RowBytes, 0);
    std::vector<std::uint8_t> scratch(intrapixel ? l.RowBytes : 0);
    std::uint8_t* raw = inflated.data();

    if (h.InterlaceMethod != 1) {
        const std::uint8_t* prev = zeros.data();
        for (std::uint32_t y = 0; y < height; ++y) {
            const int ft = raw[0];
            std::uint8_t* row = raw + 1;
            if (!UnfilterRow(ft, row, prev, l.RowBytes, l.FilterUnit)) {
                // An unknown filter leaves the row empty.
                std::memset(row, 0, l.RowBytes);
            }
            RawToPixels(h, l, intrapixel ? Undifferenced(h, row, width, l.RowBytes, scratch) : row, width,
                        dest.data() + y * destRow, l.PixelBytes);
            prev = row;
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
            const std::size_t y = kPassRow[p] + std::size_t{r} * kPassRowStep[p];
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
    std::uint8_t bytes[8] = {};
    std::copy_n(data.begin(), std::min<std::size_t>(8, data.size()), bytes);
    std::array<std::uint32_t, 3> v{ReadBE16(bytes), ReadBE16(bytes + 2), ReadBE16(bytes + 4)};
    if (isRgbFrame) std::swap(v[0], v[2]);
    if (h.ColorType == ctGray && h.BitDepth < 8) v[0] *= h.BitDepth == 1 ? 255 : h.BitDepth == 2 ? 85 : 17;
    return v;
}

// Builds the alpha twin of a keyed image: key pixels get alpha 0 and the background colour.
void ApplyColorKey(const std::vector<std::uint8_t>& base, TImageFormat baseFormat, const std::array<std::uint32_t, 3>& key,
                   const std::array<std::uint32_t, 3>& repl, TImageData& image) {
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

void DecodeFrameToImage(const TFrameInfo& frame, TImageData& image) {
    ReleaseImage(image);
    const TImageHeader& h = frame.IHDR;
    const TPngLayout l = PngFrameLayout(h, frame.Width, frame.Height);
    std::vector<std::uint8_t> inflated = InflateImageData(frame.ImageData, l.InflatedSize);
    const auto w = static_cast<std::int32_t>(frame.Width);
    const auto ht = static_cast<std::int32_t>(frame.Height);
    const bool isRgbFrame = h.ColorType == ctRGB || h.ColorType == ctRGBA;

    const TImageFormat keyed = frame.HasTransparency ? AlphaTwinOf(l.Format) : ifUnknown;
    TImageGuard guard(image);
    if (keyed != ifUnknown) {
        std::vector<std::uint8_t> base(std::size_t(w) * std::size_t(ht) * l.PixelBytes);
        DecodePngRows(h, frame.Width, frame.Height, l, inflated, base);
        inflated = {};
        const auto key = ReadKeySamples(frame.Transparency, h, isRgbFrame);
        const auto repl = frame.HasBackground ? ReadKeySamples(frame.Background, h, isRgbFrame) : key;
        if (!CreateImage(w, ht, keyed, image)) PngError("Cannot create the PNG image.");
        ApplyColorKey(base, l.Format, key, repl, image);
    } else {
        if (!CreateImage(w, ht, l.Format, image)) PngError("Cannot create the PNG image.");
        DecodePngRows(h, frame.Width, frame.Height, l, inflated,
                      {static_cast<std::uint8_t*>(image.Bits), static_cast<std::size_t>(image.Size)});
    }

    if (l.Format == ifIndex8) {
        TColor32Rec* pal = image.Palette;
        for (int i = 0; i < 256; ++i) pal[i] = TColor32Rec(255, 255, 255, 255);
        const int entries = std::min(frame.PaletteEntries, 256);
        for (int i = 0; i < entries && std::size_t(i) * 3 + 2 < frame.Palette.size(); ++i)
            pal[i] = TColor32Rec(frame.Palette[i * 3 + 2], frame.Palette[i * 3 + 1], frame.Palette[i * 3], 255);
        if (frame.HasTransparency) {
            const std::size_t alphas = std::min<std::size_t>(frame.Transparency.size(), 256);
            for (std::size_t i = 0; i < alphas; ++i) pal[i].A = frame.Transparency[i];
        }
    }
    guard.Keep();
}

// ---------------------------------------------------------------------------------------------
// Writing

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
            std::memcpy(dst, src, count * pixelBytes);
            break;
        case ifR8G8B8:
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
            for (std::size_t i = 0; i < count; ++i, src += pixelBytes, dst += pixelBytes) {
                dst[0] = src[5];
                dst[1] = src[4];
                dst[2] = src[3];
                dst[3] = src[2];
                dst[4] = src[1];
                dst[5] = src[0];
                if (pixelBytes == 8) {
                    dst[6] = src[7];
                    dst[7] = src[6];
                }
            }
            break;
        default:
            PngError("Format " + FormatNameOf(f) + " cannot be written as PNG.");
    }
}

std::uint64_t FilteredCost(const std::uint8_t* row, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i]))));
    return sum;
}

std::vector<std::uint8_t> DeflateAll(std::span<const std::uint8_t> data, int level, bool filtered) {
    z_stream zs{};
    // Filtered rows are small differences: the filtered strategy packs them tighter.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) PngError("Cannot start compressing PNG image data at level " + std::to_string(level) + ".");
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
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
    const int bits = info.PixelBytes * 8;
    if (info.IsGray) {
        h.ColorType = info.HasAlpha ? ctGrayAlpha : ctGray;
        h.BitDepth = static_cast<std::uint8_t>(info.HasAlpha ? bits / 2 : bits);
    } else if (info.IsIndexed) {
        h.ColorType = ctIndexed;
        h.BitDepth = 8;
    } else if (info.HasAlpha) {
        h.ColorType = ctRGBA;
        h.BitDepth = static_cast<std::uint8_t>(bits / 4);
    } else {
        h.ColorType = ctRGB;
        h.BitDepth = static_cast<std::uint8_t>(bits / 3);
    }

    const std::size_t n = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.PixelBytes);
    const std::size_t u = static_cast<std::size_t>(info.PixelBytes);
    const auto* pixels = static_cast<const std::uint8_t*>(image.Bits);
    const int filter = WriterFilterFor(PreFilter, h);

    std::vector<std::uint8_t> rows(CheckedMul<std::size_t>(n + 1, static_cast<std::size_t>(image.Height)));
    std::vector<std::uint8_t> prev(n, 0), cur(n);
    std::vector<std::uint8_t> trial;
    if (filter == pfAdaptive) trial.resize(5 * n);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        PixelsToRaw(image.Format, u, pixels + std::size_t(y) * n, static_cast<std::size_t>(image.Width), cur.data());
        std::uint8_t* out = rows.data() + std::size_t(y) * (n + 1);
        if (filter == pfAdaptive) {
            int best = 0;
            std::uint64_t bestCost = std::numeric_limits<std::uint64_t>::max();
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
        std::swap(prev, cur);
    }

    TFrameInfo& f = AddFrame(fkPNG);
    f.IHDR = h;
    f.Width = h.Width;
    f.Height = h.Height;
    f.ImageData = DeflateAll(rows, CompressLevel, filter != pfNone);

    if (info.IsIndexed && image.Palette != nullptr) {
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
        if (anyAlpha) {
            f.HasTransparency = true;
            f.Transparency.resize(static_cast<std::size_t>(entries));
            for (int i = 0; i < entries; ++i) f.Transparency[i] = image.Palette[i].A;
        }
    }
    return f;
}

void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    if (data.size() > 0x7FFFFFFFu) PngError("PNG chunk " + std::string(type) + " is too large.");
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typePos = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + typePos, 4 + data.size());
    PutBE32(out, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> TNGFileSaver::SaveSingleImage() const {
    if (Frames.empty()) PngError("No PNG frame to write.");
    const TFrameInfo& f = *Frames.front();
    std::vector<std::uint8_t> out(PngSignature.begin(), PngSignature.end());
    out.reserve(f.ImageData.size() + f.Palette.size() + f.Transparency.size() + 128);
    const std::uint32_t w = f.IHDR.Width, h = f.IHDR.Height;
    const std::array<std::uint8_t, 13> ihdr = {
        std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
        std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
        f.IHDR.BitDepth,       f.IHDR.ColorType,      f.IHDR.CompressionMethod, f.IHDR.FilterMethod,
        f.IHDR.InterlaceMethod};
    AppendChunk(out, "IHDR", ihdr);
    if (f.HasPalette) AppendChunk(out, "PLTE", f.Palette);
    if (f.HasTransparency) AppendChunk(out, "tRNS", f.Transparency);
    AppendChunk(out, "IDAT", f.ImageData);
    AppendChunk(out, "IEND", {});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Format objects

namespace {

// The rest of the file from the handle's position, in one piece: the chunk engine then checks every
// length against this one buffer.
std::vector<std::uint8_t> ReadRestOfFile(const TIOFunctions& io, TImagingHandle handle) {
    const std::int32_t start = io.GetPosition(handle);
    const std::int32_t end = io.SetPosition(handle, 0, smFromEnd);
    io.SetPosition(handle, start, smFromBeginning);
    if (start < 0 || end < start) return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(end - start));
    const std::int32_t got = data.empty() ? 0 : io.ReadBytes(handle, data.data(), static_cast<std::int32_t>(data.size()));
    data.resize(static_cast<std::size_t>(std::max(got, 0)));
    return data;
}

}  // namespace

TNetworkGraphicsFileFormat::TNetworkGraphicsFileFormat() {
    LoadSupported = true;
    SaveSupported = true;
    HoldsManyImages = false;
    for (TImageFormat f : {ifIndex8, ifGray8, ifA8Gray8, ifGray16, ifA16Gray16, ifR8G8B8, ifA8R8G8B8, ifR16G16B16,
                           ifA16R16G16B16, ifB16G16R16, ifA16B16G16R16})
        SupportedFormats.set(static_cast<std::size_t>(f));
}

TImageFormatSet TNetworkGraphicsFileFormat::SupportedFormatSet() const {
    if (LossyCompression == 0) return SupportedFormats;
    TImageFormatSet lossy;
    for (TImageFormat f : {ifGray8, ifA8Gray8, ifR8G8B8, ifA8R8G8B8}) lossy.set(static_cast<std::size_t>(f));
    return lossy;
}

void TNetworkGraphicsFileFormat::AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info) {
    TImageFormat target;
    if (LossyCompression != 0) {
        if (Info.IsGray) target = Info.HasAlpha ? ifA8Gray8 : ifGray8;
        else target = Info.HasAlpha ? ifA8R8G8B8 : ifR8G8B8;
    } else if (Info.IsGray) {
        target = Info.HasAlpha ? (Info.PixelBytes > 2 ? ifA16Gray16 : ifA8Gray8) : ifGray16;
    } else if (Info.IsFloat) {
        target = Info.HasAlpha ? ifA16B16G16R16 : ifB16G16R16;
    } else if (Info.HasAlpha || Info.IsBlockFormat) {
        target = ifA8R8G8B8;
    } else {
        target = ifR8G8B8;
    }
    ChangeImageFormat(Image, target);
}

void TNetworkGraphicsFileFormat::ValidateOptions() {
    if (PreFilter > 6) PreFilter = 5;
    // zlib refuses levels below -1, so a negative level would fail every save.
    if (CompressLevel > 9 || CompressLevel < 0) CompressLevel = 5;
    if (Quality < 1 || Quality > 100) Quality = 90;
}

TPNGFileFormat::TPNGFileFormat() {
    Name = "Portable Network Graphics";
    HoldsManyImages = true;
    std::copy(PngSignature.begin(), PngSignature.end(), Signature.begin());
    SetMasks("*.png");
    AddOption(ImagingPNGPreFilter, &PreFilter);
    AddOption(ImagingPNGCompressLevel, &CompressLevel);
    AddOption(ImagingPNGLoadAnimated, &LoadAnimated);
}

bool TPNGFileFormat::RecognizesData(TImagingHandle Handle) {
    if (Handle == nullptr) return false;
    TIOFunctions io;
    ReadIoFunctions(io);
    std::array<std::uint8_t, 8> head{};
    const std::int32_t got = io.ReadBytes(Handle, head.data(), 8);
    io.SetPosition(Handle, -got, smFromCurrent);
    return got == 8 && head == Signature;
}

bool TPNGFileFormat::ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst) {
    TIOFunctions io;
    ReadIoFunctions(io);
    TNGFileLoader loader;
    if (!loader.LoadFile(ReadRestOfFile(io, Handle))) return false;
    if (loader.Frames.empty()) return false;
    // The other frames would be decoded only to be thrown away (and could fail the load).
    Images.resize(OnlyFirst ? 1 : loader.Frames.size());
    for (std::size_t i = 0; i < Images.size(); ++i) {
        const TFrameInfo& frame = *loader.Frames[i];
        // JPEG-coded frames are collected but not decoded: they stay empty records.
        if (frame.FrameKind == fkPNG) DecodeFrameToImage(frame, Images[i]);
    }
    return true;
}

bool TPNGFileFormat::WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, std::int32_t /*Index*/) {
    TIOFunctions io;
    ReadIoFunctions(io);
    const std::int32_t first = SaveFirstIndex;
    CheckIndex(first, Images.size());
    TImageData work;
    bool mustRelease = false;
    const bool prepared = PrepareImageForSave(Images[static_cast<std::size_t>(first)], work, mustRelease);
    TImageGuard workGuard(work, mustRelease);
    if (!prepared) return false;

    TNGFileSaver saver;
    saver.PreFilter = PreFilter;
    saver.CompressLevel = CompressLevel;
    saver.LossyAlpha = LossyAlpha != 0;
    saver.Quality = Quality;
    saver.Progressive = Progressive != 0;
    saver.AddFrameOf(work);
    const std::vector<std::uint8_t> bytes = saver.SaveSingleImage();
    const auto count = CheckedCast<std::int32_t>(bytes.size());
    return io.PutBytes(Handle, bytes.data(), count) == count;
}

std::unique_ptr<TImageFileFormat> MakePngFormat() { return std::make_unique<TPNGFileFormat>(); }

}  // namespace txdv::imaging
