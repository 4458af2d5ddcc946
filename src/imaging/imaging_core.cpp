/*
 * Keeps a compile-time table of pixel-format descriptors, each holding size rules and pixel
 * read/write functions, and manages image records built from it. FormatRow turns a format code
 * into a table row, and every size, validity and allocation step goes through that row's function
 * pointers. CreateImage pads the dimensions with the row's size adjuster, computes the byte size,
 * then allocates zeroed pixels and, for indexed rows, a 256-entry palette. IsImageValid treats a
 * record as valid only when its stored Size equals the size the row computes for its dimensions,
 * and ReleaseImage frees memory only for such records. Failures are rethrown as EImagingError with
 * a formatted message.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "imaging/imaging.h"
#include "imaging/imaging_utility.h"
#include "imaging/pixel_functions.h"

namespace txdv::imaging {

// Keeps only the part of the path after the last '/', so "src/imaging/x.cpp" is reported as
// "x.cpp"; a path with no '/' is passed through whole.
void FailImagingAssertion(const char* file, int line) {
    const char* slash = std::strrchr(file, '/');
    throw EImagingAssertion(slash != nullptr ? slash + 1 : file, line);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Sizes.

int32_t PlainDataSize(TImageFormat Format, int32_t Width, int32_t Height) {
    // An unknown format gives 0 bytes; otherwise the size is width times height times bytes per
    // pixel, so a 10x3 R8G8B8 image takes 10*3*3 = 90 bytes.
    const TFormatDescriptor* row = FormatRow(Format);
    if (row == nullptr) return 0;
    return CheckedMul(Width, Height, row->PixelBytes);
}

void KeepSize(TImageFormat, int32_t&, int32_t&) {}

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: 1 becomes 4, 5 becomes 8,
// and 8 stays 8.
int32_t RoundUpToBlock(int32_t Side) {
    return CheckedAdd(Side, int32_t{3}) & ~int32_t{3};
}

// CreateImage calls this before it computes the size, so a 5x5 block image is stored as 8x8 and
// always holds whole 4x4 blocks.
void BlockAdjustSize(TImageFormat, int32_t& Width, int32_t& Height) {
    Width = RoundUpToBlock(Width);
    Height = RoundUpToBlock(Height);
}

// Bytes per 4x4 block over 16 pixels, as numerator/denominator of the pixel count. The pixel
// count itself must fit 32 bits: such an image could never be decoded.
int32_t BlockDataSize(int32_t Width, int32_t Height, int32_t Numerator, int32_t Denominator) {
    // The product goes through 64 bits so that multiplying by the numerator cannot overflow before
    // the division. Example for DXT1 at 5x5: padded to 8x8, which is 64 pixels; 64*1/2 = 32 bytes,
    // or four 8-byte blocks.
    const int32_t pixels = CheckedMul(RoundUpToBlock(Width), RoundUpToBlock(Height));
    return CheckedCast<int32_t>(static_cast<int64_t>(pixels) * Numerator / Denominator);
}

// Half a byte per pixel, which is 8 bytes per 4x4 block.
int32_t Block8DataSize(TImageFormat, int32_t Width, int32_t Height) { return BlockDataSize(Width, Height, 1, 2); }
// One byte per pixel, which is 16 bytes per 4x4 block.
int32_t Block16DataSize(TImageFormat, int32_t Width, int32_t Height) { return BlockDataSize(Width, Height, 1, 1); }
// A quarter byte per pixel, which is 4 bytes per 4x4 block.
int32_t Block4DataSize(TImageFormat, int32_t Width, int32_t Height) { return BlockDataSize(Width, Height, 1, 4); }

// ---------------------------------------------------------------------------------------------
// The table.

constexpr TChannelMasks MasksOf(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // Packs the channels upward from bit 0 in the order blue, green, red, alpha. For R5G6B5 this
    // gives blue shift 0 with mask 0x1F, green shift 5 with mask 0x7E0, and red shift 11 with mask
    // 0xF800. A channel with no bits gets a Max of 1 instead of 0, so every Max stays nonzero.
    TChannelMasks m;
    m.AlphaBits = a;
    m.RedBits = r;
    m.GreenBits = g;
    m.BlueBits = b;
    m.BlueShift = 0;
    m.GreenShift = b;
    m.RedShift = static_cast<uint8_t>(g + b);
    m.AlphaShift = static_cast<uint8_t>(r + g + b);
    auto max = [](uint8_t bits) { return static_cast<uint32_t>((1u << bits) - 1); };
    m.AlphaMask = max(a) << m.AlphaShift;
    m.RedMask = max(r) << m.RedShift;
    m.GreenMask = max(g) << m.GreenShift;
    m.BlueMask = max(b) << m.BlueShift;
    auto atLeastOne = [&](uint8_t bits) { return static_cast<uint8_t>(bits == 0 ? 1 : max(bits)); };
    m.AlphaMax = atLeastOne(a);
    m.RedMax = atLeastOne(r);
    m.GreenMax = atLeastOne(g);
    m.BlueMax = atLeastOne(b);
    return m;
}

constexpr TChannelMasks MasksX5R1G1B1 = MasksOf(0, 1, 1, 1);
constexpr TChannelMasks MasksR3G3B2 = MasksOf(0, 3, 3, 2);
constexpr TChannelMasks MasksR5G6B5 = MasksOf(0, 5, 6, 5);
constexpr TChannelMasks MasksA1R5G5B5 = MasksOf(1, 5, 5, 5);
constexpr TChannelMasks MasksA4R4G4B4 = MasksOf(4, 4, 4, 4);
constexpr TChannelMasks MasksX1R5G5B5 = MasksOf(0, 5, 5, 5);
constexpr TChannelMasks MasksX4R4G4B4 = MasksOf(0, 4, 4, 4);

enum Flag : unsigned { G = 1, A = 2, F = 4, M = 8, S = 16, I = 32, B = 64 };

enum class Pixels { Argb, Bytes, Floats, Generic, None };

enum class Sizes { Plain, Block8, Block16, Block4 };

// Builds one descriptor at compile time. At most 15 characters of the name are copied. Rows with
// Pixels::None get none of the four pixel accessors.
constexpr TFormatDescriptor Row(TImageFormat code, const char* name, int32_t bytes, int32_t channels, unsigned flags,
                                Pixels pixels, const TChannelMasks* masks = nullptr, TImageFormat twin = 0,
                                TImageFormat decoded = 0) {
    TFormatDescriptor d;
    d.Code = code;
    for (int i = 0; name[i] != '\0' && i < 15; ++i) d.Name[i] = name[i];
    d.PixelBytes = bytes;
    d.Channels = channels;
    d.PaletteSize = (flags & I) ? 256 : 0;
    d.IsGray = flags & G;
    d.HasAlpha = flags & A;
    d.IsFloat = flags & F;
    d.HasChannelMasks = flags & M;
    d.RedBlueSwapped = flags & S;
    d.SwapTwin = twin;
    d.IsIndexed = flags & I;
    d.IsBlockFormat = flags & B;
    d.ChannelMasks = masks;
    d.DecodedFormat = decoded;
    Sizes sizes = Sizes::Plain;
    // DXT1 and ATI1N use 8 bytes per block, BTC uses 4, and every other block code uses 16.
    if (flags & B) sizes = (code == ifDXT1 || code == ifATI1N) ? Sizes::Block8 : code == ifBTC ? Sizes::Block4 : Sizes::Block16;
    switch (sizes) {
    case Sizes::Plain: d.DataSizeFn = PlainDataSize; d.AdjustSizeFn = KeepSize; break;
    case Sizes::Block8: d.DataSizeFn = Block8DataSize; d.AdjustSizeFn = BlockAdjustSize; break;
    case Sizes::Block16: d.DataSizeFn = Block16DataSize; d.AdjustSizeFn = BlockAdjustSize; break;
    case Sizes::Block4: d.DataSizeFn = Block4DataSize; d.AdjustSizeFn = BlockAdjustSize; break;
    }
    switch (pixels) {
    case Pixels::Argb:
        d.ReadPixel32Fn = detail::ReadPixel32Argb;
        d.WritePixel32Fn = detail::WritePixel32Argb;
        d.ReadPixelFloatFn = detail::ReadPixelFloatArgb;
        d.WritePixelFloatFn = detail::WritePixelFloatArgb;
        break;
    case Pixels::Bytes:
        d.ReadPixel32Fn = detail::ReadPixel32Bytes;
        d.WritePixel32Fn = detail::WritePixel32Bytes;
        d.ReadPixelFloatFn = detail::ReadPixelFloatBytes;
        d.WritePixelFloatFn = detail::WritePixelFloatBytes;
        break;
    case Pixels::Floats:
        d.ReadPixel32Fn = ReadPixel32Generic;
        d.WritePixel32Fn = WritePixel32Generic;
        d.ReadPixelFloatFn = detail::ReadPixelFloatFloats;
        d.WritePixelFloatFn = detail::WritePixelFloatFloats;
        break;
    case Pixels::Generic:
        d.ReadPixel32Fn = ReadPixel32Generic;
        d.WritePixel32Fn = WritePixel32Generic;
        d.ReadPixelFloatFn = ReadPixelFloatGeneric;
        d.WritePixelFloatFn = WritePixelFloatGeneric;
        break;
    case Pixels::None: break;
    }
    return d;
}

using P = Pixels;

// Block rows list 0 bytes per pixel because their size comes from the block functions, and they
// name the format they decode to. The twin argument links each red/blue-swapped row to its partner
// in both directions, for example R16G16B16 and B16G16R16.
constexpr TFormatDescriptor Rows[FormatRowCount] = {
    Row(ifIndex8, "Index8", 1, 1, A | I, P::Generic),
    Row(ifGray8, "Gray8", 1, 1, G, P::Bytes),
    Row(ifA8Gray8, "A8Gray8", 2, 2, G | A, P::Bytes),
    Row(ifGray16, "Gray16", 2, 1, G, P::Generic),
    Row(ifGray32, "Gray32", 4, 1, G, P::Generic),
    Row(ifGray64, "Gray64", 8, 1, G, P::Generic),
    Row(ifA16Gray16, "A16Gray16", 4, 2, G | A, P::Generic),
    Row(ifX5R1G1B1, "X5R1G1B1", 1, 3, M, P::Generic, &MasksX5R1G1B1),
    Row(ifR3G3B2, "R3G3B2", 1, 3, M, P::Generic, &MasksR3G3B2),
    Row(ifR5G6B5, "R5G6B5", 2, 3, M, P::Generic, &MasksR5G6B5),
    Row(ifA1R5G5B5, "A1R5G5B5", 2, 4, A | M, P::Generic, &MasksA1R5G5B5),
    Row(ifA4R4G4B4, "A4R4G4B4", 2, 4, A | M, P::Generic, &MasksA4R4G4B4),
    Row(ifX1R5G5B5, "X1R5G5B5", 2, 3, M, P::Generic, &MasksX1R5G5B5),
    Row(ifX4R4G4B4, "X4R4G4B4", 2, 3, M, P::Generic, &MasksX4R4G4B4),
    Row(ifR8G8B8, "R8G8B8", 3, 3, 0, P::Bytes),
    Row(ifA8R8G8B8, "A8R8G8B8", 4, 4, A, P::Argb),
    Row(ifX8R8G8B8, "X8R8G8B8", 4, 3, 0, P::Bytes),
    Row(ifR16G16B16, "R16G16B16", 6, 3, 0, P::Generic, nullptr, ifB16G16R16),
    Row(ifA16R16G16B16, "A16R16G16B16", 8, 4, A, P::Generic, nullptr, ifA16B16G16R16),
    Row(ifB16G16R16, "B16G16R16", 6, 3, S, P::Generic, nullptr, ifR16G16B16),
    Row(ifA16B16G16R16, "A16B16G16R16", 8, 4, A | S, P::Generic, nullptr, ifA16R16G16B16),
    Row(ifR32F, "R32F", 4, 1, F, P::Floats),
    Row(ifA32R32G32B32F, "A32R32G32B32F", 16, 4, A | F, P::Floats, nullptr, ifA32B32G32R32F),
    Row(ifA32B32G32R32F, "A32B32G32R32F", 16, 4, A | F | S, P::Floats, nullptr, ifA32R32G32B32F),
    Row(ifR16F, "R16F", 2, 1, F, P::Generic),
    Row(ifA16R16G16B16F, "A16R16G16B16F", 8, 4, A | F, P::Generic, nullptr, ifA16B16G16R16F),
    Row(ifA16B16G16R16F, "A16B16G16R16F", 8, 4, A | F | S, P::Generic, nullptr, ifA16R16G16B16F),
    Row(ifDXT1, "DXT1", 0, 4, A | B, P::None, nullptr, 0, ifA8R8G8B8),
    Row(ifDXT3, "DXT3", 0, 4, A | B, P::None, nullptr, 0, ifA8R8G8B8),
    Row(ifDXT5, "DXT5", 0, 4, A | B, P::None, nullptr, 0, ifA8R8G8B8),
    Row(ifBTC, "BTC", 0, 1, B, P::None, nullptr, 0, ifGray8),
    Row(ifATI1N, "ATI1N", 0, 1, B, P::None, nullptr, 0, ifGray8),
    Row(ifATI2N, "ATI2N", 0, 2, B, P::None, nullptr, 0, ifA8R8G8B8),
};

// Each row is stored under its own code. Codes without a row stay null, which FormatRow reports as
// unknown. The DefaultFormat row is stored a second time under ifDefault, so code ifDefault
// resolves to the default row.
constexpr TFormatTable MakeFormatTable() {
    TFormatTable table{};
    for (const TFormatDescriptor& row : Rows) {
        table[static_cast<size_t>(row.Code)] = &row;
        if (row.Code == DefaultFormat) table[ifDefault] = &row;
    }
    return table;
}

constexpr TFormatTable Table = MakeFormatTable();

// ---------------------------------------------------------------------------------------------

// Thousands grouped with "," and no decimals.
std::string GroupedNumber(int64_t value) {
    // Groups the digits of the absolute value; the sign is put back in front at the end.
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        // After digit i, n-i-1 digits remain, and a comma goes in when that count is a multiple of
        // 3. For 1234567 (n = 7) this happens after i = 0 and after i = 3, giving "1,234,567". The
        // i+1 < n test stops a comma after the last digit, where the remaining count is 0.
        if ((n - i - 1) % 3 == 0 && i + 1 < n) out += ',';
    }
    return value < 0 ? "-" + out : out;
}

void* AllocZeroed(int32_t bytes) {
    void* block = std::calloc(static_cast<size_t>(bytes), 1);
    // A null result becomes std::bad_alloc, so the catch blocks in CreateImage and DuplicateImage
    // turn it into an imaging error.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

} // namespace

const TFormatTable& FormatTable() { return Table; }

const TFormatDescriptor* FormatRow(TImageFormat Format) {
    // A code outside 0..MaxFormatCode, or one that falls in a gap of the table, gives null.
    if (Format < 0 || Format > MaxFormatCode) return nullptr;
    return Table[static_cast<size_t>(Format)];
}

// Covers only the real rows; the ifDefault alias is not in the span.
std::span<const TFormatDescriptor> FormatRows() { return std::span<const TFormatDescriptor>(Rows); }

TChannelMasks MakeChannelMasks(uint8_t AlphaBits, uint8_t RedBits, uint8_t GreenBits, uint8_t BlueBits) {
    // The assertion keeps the four channels within one 32-bit pixel.
    TXDV_IMAGING_ASSERT(AlphaBits + RedBits + GreenBits + BlueBits <= 32);
    return MasksOf(AlphaBits, RedBits, GreenBits, BlueBits);
}

int32_t DataSizeOf(TImageFormat Format, int32_t Width, int32_t Height) {
    const TFormatDescriptor* row = FormatRow(Format);
    return row == nullptr ? 0 : row->DataSizeFn(Format, Width, Height);
}

void AdjustSizeOf(TImageFormat Format, int32_t& Width, int32_t& Height) {
    if (const TFormatDescriptor* row = FormatRow(Format)) row->AdjustSizeFn(Format, Width, Height);
}

bool IsFormatCodeValid(TImageFormat Format) noexcept { return FormatRow(Format) != nullptr; }

bool QueryFormatInfo(TImageFormat Format, TFormatDescriptor& Info) noexcept {
    // Info is reset first, so a failed lookup leaves a default descriptor rather than stale data.
    Info = TFormatDescriptor{};
    const TFormatDescriptor* row = FormatRow(Format);
    if (row == nullptr) return false;
    Info = *row;
    return true;
}

std::string FormatNameOf(TImageFormat Format) {
    const TFormatDescriptor* row = FormatRow(Format);
    if (row == nullptr) return "Unknown and unsupported format";
    // strnlen is bounded by the array size, so reading the name never runs past the array.
    return std::string(row->Name, strnlen(row->Name, sizeof(row->Name)));
}

void RaiseImagingError(const char* Msg, ...) {
    va_list args;
    va_start(args, Msg);
    va_list copy;
    va_copy(copy, args);
    // The first call has no buffer and only measures the text. It uses a va_copy because each
    // vsnprintf consumes its argument list, and the second call still needs the original.
    const int length = std::vsnprintf(nullptr, 0, Msg, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size passed is the length plus one because vsnprintf writes a terminator; std::string
    // keeps room for it at text[size]. A negative length, which means a formatting error, leaves
    // the text empty.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, Msg, args);
    va_end(args);
    // The cause goes on after formatting, so a "%" in its message stays text.
    if (ActiveException()) text += " Exception Message: " + ActiveExceptionMessage();
    throw EImagingError(text);
}

std::string DescribeImage(const TImageData& Image) {
    char buffer[512];
    if (!IsImageValid(Image)) {
        std::snprintf(buffer, sizeof buffer, "Access violation encountered when getting info on image at address %p.",
                      static_cast<const void*>(&Image));
        return buffer;
    }
    // Sizes above 8192 bytes are shown in KiB, rounded down by the shift: 10000 bytes becomes "9
    // KiB", while 8192 is shown as "8,192 B". snprintf cuts any longer text to 511 characters.
    const bool inKiB = Image.Size > 8192;
    const std::string size = GroupedNumber(inKiB ? Image.Size >> 10 : Image.Size);
    std::snprintf(buffer, sizeof buffer,
                  "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %s %s, Bits @%p, Palette @%p.",
                  static_cast<const void*>(&Image), Image.Width, Image.Height, FormatNameOf(Image.Format).c_str(),
                  size.c_str(), inKiB ? "KiB" : "B", Image.Bits, static_cast<const void*>(Image.Palette));
    return buffer;
}

bool IsImageValid(const TImageData& Image) noexcept {
    try {
        // The pixel pointer is not checked. Validity rests only on positive dimensions, a known
        // format, and a stored Size that matches the size computed from the dimensions. Any
        // exception from that computation counts as invalid.
        if (Image.Width <= 0 || Image.Height <= 0) return false;
        const TFormatDescriptor* row = FormatRow(Image.Format);
        if (row == nullptr || row->DataSizeFn == nullptr) return false;
        return row->DataSizeFn(Image.Format, Image.Width, Image.Height) == Image.Size;
    } catch (...) {
        return false;
    }
}

void ClearImageRecord(TImageData& Image) noexcept { Image = TImageData{}; }

void ReleaseImage(TImageData& Image) {
    // Memory is freed only for a valid record; an invalid record is just cleared.
    if (IsImageValid(Image)) {
        ReleaseBlockIfSet(Image.Bits);
        ReleaseBlockIfSet(Image.Palette);
    }
    ClearImageRecord(Image);
}

void ReleaseImageArray(TDynImageDataArray& Images) {
    if (Images.empty()) return;
    for (TImageData& image : Images) ReleaseImage(image);
    Images.clear();
}

// A destructor may run while an exception is already on its way; releasing must never add a second.
TScopedImage::~TScopedImage() {
    try {
        ReleaseImage(Image);
    } catch (...) {
    }
}

// Hands the image to the caller and leaves the guard with a cleared record, which ReleaseImage
// treats as invalid, so the destructor frees nothing.
TImageData TScopedImage::Take() noexcept {
    TImageData taken = Image;
    ClearImageRecord(Image);
    return taken;
}

TScopedImageArray::~TScopedImageArray() {
    try {
        ReleaseImageArray(Images);
    } catch (...) {
    }
}

TImageGuard::~TImageGuard() {
    if (!Active_) return;
    try {
        ReleaseImage(Image_);
    } catch (...) {
    }
}

bool AreAllImagesValid(const TDynImageDataArray& Images) noexcept {
    // An empty array counts as invalid.
    if (Images.empty()) return false;
    for (const TImageData& image : Images)
        if (!IsImageValid(image)) return false;
    return true;
}

bool CreateImage(int32_t Width, int32_t Height, TImageFormat Format, TImageData& Image) {
    TXDV_IMAGING_ASSERT(Width > 0 && Height > 0);
    TXDV_IMAGING_ASSERT(IsFormatCodeValid(Format));
    // Whatever Image held is released before anything else, so it is gone even when the creation
    // below fails.
    ReleaseImage(Image);
    TImageData made;
    try {
        made.Width = Width;
        made.Height = Height;
        made.Format = Format == ifDefault ? DefaultFormat : Format;
        const TFormatDescriptor& row = *FormatRow(made.Format);
        // Block formats are padded here, so the stored Width and Height can be larger than the
        // ones requested.
        row.AdjustSizeFn(made.Format, made.Width, made.Height);
        made.Size = row.DataSizeFn(made.Format, made.Width, made.Height);
        // Returning here leaves Image as the cleared record that ReleaseImage produced.
        if (made.Size <= 0) return false;
        made.Bits = AllocZeroed(made.Size);
        if (row.PaletteSize > 0) made.Palette = static_cast<TColor32Rec*>(AllocZeroed(row.PaletteSize * 4));
    } catch (...) {
        ReleaseBlockIfSet(made.Bits);
        // The error is raised inside the catch block, so RaiseImagingError adds the message of the
        // exception that caused it.
        RaiseImagingError("Error while creating image data with params: Width=%d Height=%d Format=%s.", Width,
                          Height, FormatNameOf(Format).c_str());
    }
    Image = made;
    return IsImageValid(Image);
}

bool DuplicateImage(const TImageData& Source, TImageData& Clone) {
    if (!IsImageValid(Source)) return false;
    if (&Source == &Clone) return true; // already its own copy; clearing it first would lose the pixels
    TImageData copy = Source;
    try {
        const TFormatDescriptor& row = *FormatRow(Source.Format);
        // The copy is built completely before Clone is touched, so a failure here leaves Clone
        // unchanged.
        copy.Bits = AllocZeroed(Source.Size);
        copy.Palette = nullptr;
        if (Source.Bits != nullptr) std::memcpy(copy.Bits, Source.Bits, static_cast<size_t>(Source.Size));
        if (row.PaletteSize > 0) {
            copy.Palette = static_cast<TColor32Rec*>(AllocZeroed(row.PaletteSize * 4));
            if (Source.Palette != nullptr)
                std::memcpy(copy.Palette, Source.Palette, static_cast<size_t>(row.PaletteSize) * 4);
        }
    } catch (...) {
        // copy.Bits still equals Source.Bits when the first allocation threw, and those pixels
        // must not be freed.
        if (copy.Bits != Source.Bits) ReleaseBlockIfSet(copy.Bits);
        RaiseImagingError("Error while cloning image. %s", DescribeImage(Source).c_str());
    }
    // A clone that shares the source's pixels must not free them.
    if (IsImageValid(Clone) && Clone.Bits != Source.Bits)
        ReleaseImage(Clone);
    else
        ClearImageRecord(Clone);
    Clone = copy;
    return true;
}

} // namespace txdv::imaging
