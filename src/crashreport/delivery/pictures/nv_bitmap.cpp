/*
 * Implements INVBitmap with one class holding an info header and a zero-filled pixel vector, built
 * only through CreateNVBitmap. BMP output writes the headers and pixels as held; PNG output
 * chooses by size between the PNG writer's colour and grey encodings; saving makes the bytes first
 * and hands them whole to the platform writer; resizing fills a new bitmap with the Mitchell
 * resampler. Allocation and write failures are caught and returned as nil, empty bytes or false.
 */
#include "crashreport/delivery/pictures/nv_bitmap.h"

#include <new>
#include <span>

#include "crashreport/delivery/pictures/mitchell_resample.h"
#include "crashreport/delivery/pictures/png_writer.h"
#include "crashreport/foundation/text/texts.h"
#include "platform/file_io.h"

namespace txdv::vel {
namespace {

// Appends the low byte first: 54 over 4 bytes gives 54, 0, 0, 0.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The colour PNG's size above which the grey PNG is tried, by format; 0 for no cap.
std::size_t PngSizeCap(int format) {
    switch (format) {
    case PngCap51200: return 51200;
    case PngCap102400: return 102400;
    case PngCap204800: return 204800;
    case PngCap307200: return 307200;
    default: return 0;
    }
}

// Empty bytes, as from a failed conversion, write nothing and give false; a standard exception
// from the write also becomes false.
bool WriteWhole(const WideString& fileName, const std::vector<std::uint8_t>& bytes) {
    if (fileName.empty() || bytes.empty()) return false;
    try {
        platform::ReplaceFileContents(WideToUtf8(fileName), bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class TINVBitmap final : public INVBitmap {
public:
    TINVBitmap(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels)
        : Bits(std::move(pixels)) {
        Info.Width = width;
        Info.Height = height;
        // Taken from the vector, which CreateNVBitmap keeps within MaxBitmapDataSize, so it fits
        // the 32-bit field.
        Info.SizeImage = static_cast<std::uint32_t>(Bits.size());
    }

    std::int32_t Width() const override { return Info.Width; }
    std::int32_t Height() const override { return Info.Height; }
    const TBitmapInfoHeader& Header() const override { return Info; }
    std::uint8_t* Pixels() override { return Bits.data(); }
    const std::uint8_t* Pixels() const override { return Bits.data(); }

    std::vector<std::uint8_t> ToBmpBytes() const override {
        std::vector<std::uint8_t> out;
        // Reserving everything up front means the appends below stay within capacity, so this is
        // the only allocation that can fail.
        try {
            out.reserve(54 + Bits.size());
        } catch (const std::bad_alloc&) {
            return {};
        }
        PutLe(out, 0x4D42, 2);  // "BM"
        // 54 is the 14-byte file header plus the 40-byte info header.
        PutLe(out, 54 + static_cast<std::uint64_t>(Info.SizeImage), 4);
        PutLe(out, 0, 4);   // two reserved words
        PutLe(out, 54, 4);  // pixel offset
        PutLe(out, Info.Size, 4);
        PutLe(out, static_cast<std::uint32_t>(Info.Width), 4);
        PutLe(out, static_cast<std::uint32_t>(Info.Height), 4);
        PutLe(out, Info.Planes, 2);
        PutLe(out, Info.BitCount, 2);
        PutLe(out, Info.Compression, 4);
        PutLe(out, Info.SizeImage, 4);
        PutLe(out, static_cast<std::uint32_t>(Info.XPelsPerMeter), 4);
        PutLe(out, static_cast<std::uint32_t>(Info.YPelsPerMeter), 4);
        PutLe(out, Info.ClrUsed, 4);
        PutLe(out, Info.ClrImportant, 4);
        out.insert(out.end(), Bits.begin(), Bits.end());
        return out;
    }

    std::vector<std::uint8_t> ToPngBytes(int format) override {
        std::vector<std::uint8_t> colour;
        if (format != PngGrey) colour = ColourPngOf(*this);
        const std::size_t cap = PngSizeCap(format);
        // Colour wins when it was made and is within any cap; otherwise the smaller non-empty PNG
        // wins: with PngCap51200, colour 80000 bytes and grey 30000 give grey, while grey 90000
        // gives colour.
        if (format != PngGrey && !colour.empty() && (cap == 0 || colour.size() <= cap)) return colour;
        // After this the bitmap itself is grey, even if the colour bytes are returned.
        std::vector<std::uint8_t> grey = GreyPngOf(*this);
        if (colour.empty() || (!grey.empty() && grey.size() < colour.size())) return grey;
        return colour;
    }

    bool SaveAsBmp(const WideString& fileName) const override { return WriteWhole(fileName, ToBmpBytes()); }

    bool SaveAsPng(const WideString& fileName, int format) override {
        return WriteWhole(fileName, ToPngBytes(format));
    }

    NVBitmapPtr Resized(std::int32_t width, std::int32_t height) const override {
        if (width <= 0 || height <= 0) return nullptr;
        const std::int64_t w = Info.Width, h = Info.Height;
        // In 64 bits: height * 65536 alone passes 32 bits from 32,768 on.
        const std::int64_t fitWidth = static_cast<std::int64_t>(height) * w / h;
        const std::int64_t fitHeight = static_cast<std::int64_t>(width) * h / w;
        std::int64_t newWidth = width, newHeight = height;
        // The side needing the greater shrink is kept and the other derived: 800 x 600 into 400 x
        // 400 gives fitWidth 533 and fitHeight 300; 400 < 533, and 600 * 65536 / 400 = 98304 is
        // below 800 * 65536 / 400 = 131072, so the result is 400 x 300.
        if (height < fitHeight || width < fitWidth) {
            if (h * 65536 / height < w * 65536 / width)
                newHeight = fitHeight;
            else
                newWidth = fitWidth;
        }
        // A thin picture can round a side to 0: 1000 x 1 into 10 x 10 gives fitHeight 0 and so
        // nil.
        if (newWidth <= 0 || newHeight <= 0) return nullptr;
        NVBitmapPtr result = CreateNVBitmap(static_cast<std::int32_t>(newWidth), static_cast<std::int32_t>(newHeight));
        if (!result) return nullptr;
        // The resampler's buffers can run out of memory; the new bitmap's fourth bytes stay 0.
        try {
            ResampleBitmap(Bits.data(), Info.Width, Info.Height, result->Pixels(), result->Width(), result->Height());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return result;
    }

private:
    TBitmapInfoHeader Info;
    std::vector<std::uint8_t> Bits;
};

} // namespace

NVBitmapPtr CreateNVBitmap(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    // The 64-bit product is exact for any positive sides; 32768 x 32768 gives 4294967296, past the
    // limit, so nil.
    const std::uint64_t size = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    if (size > MaxBitmapDataSize) return nullptr;
    try {
        return std::make_shared<TINVBitmap>(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace txdv::vel
