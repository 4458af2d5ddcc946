/*
 * Per-pixel reads and writes for plain (non-block) image formats, driven by the TFormatDescriptor
 * that FormatRow returns for a format. Family helpers decode one pixel to a 64-bit colour, to a
 * grey and alpha word pair, or to floats. The generic functions pick a helper from the
 * descriptor's flags and convert to 8-bit ARGB or to float, and the detail functions are narrower
 * versions with the same parameters for particular rows. The public calls find the descriptor,
 * check the coordinates through PixelAddress and then call a generic function. Palette helpers and
 * channel exchange build on the same pieces; channel exchange decodes block formats first.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/checked.h"
#include "common/errors.h"
#include "imaging/imaging.h"
#include "imaging/block_codecs.h"
#include "imaging/imaging_utility.h"
#include "imaging/pixel_functions.h"

namespace txdv::imaging {

namespace {

// Little-endian loads and stores, independent of host byte order.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// memcpy reads a float from any byte address without alignment or aliasing problems.
float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// 16-bit to 8-bit narrowing (truncating); WidenByteToWord is its exact counterpart.
uint8_t Narrow(uint16_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) * 255 / 65535); }

// x rounded to nearest (halves to even) and clamped to 0..Max; NaN counts as 0.
uint32_t RoundClamp(long double x, uint32_t Max) {
    if (!(x > 0)) return 0;
    if (x >= Max) return Max;
    // Under the default rounding mode 127.5 gives 128 and 126.5 gives 126; the early returns keep
    // the cast in range.
    return static_cast<uint32_t>(std::nearbyintl(x));
}

// 0.5 scales to 127.5 and rounds to 128; inputs above 1 give 255 and negative ones give 0.
uint8_t FloatToByte(float v) { return static_cast<uint8_t>(RoundClamp(static_cast<long double>(v) * 255, 255)); }
uint16_t FloatToWord(float v) { return static_cast<uint16_t>(RoundClamp(static_cast<long double>(v) * 65535, 65535)); }
// Both multiply by their scale in long double and round once to float.
float ByteToFloat(uint8_t v) { return static_cast<float>(v * static_cast<long double>(ByteToFloatScale)); }
float WordToFloat(uint16_t v) { return static_cast<float>(v * static_cast<long double>(WordToFloatScale)); }

uint8_t GrayByteOf(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>(RoundClamp(GrayWeightedSum(r, g, b), 255));
}

const TFormatDescriptor& RowOf(const TImageData& Image) {
    const TFormatDescriptor* row = FormatRow(Image.Format);
    TXDV_IMAGING_ASSERT(row != nullptr);
    return *row;
}

// Address of pixel (X, Y) of a plain-format image; raises RangeError outside the image.
uint8_t* PixelAddress(const TImageData& Image, const TFormatDescriptor& Row, int32_t X, int32_t Y) {
    // The offset is formed in 64 bits and checked against Image.Size. A 100-wide, 4-byte image
    // puts (3, 2) at (2 x 100 + 3) x 4 = 812, which needs a Size of at least 816; null Bits also
    // raises RangeError.
    CheckIndex(X, Image.Width);
    CheckIndex(Y, Image.Height);
    const int64_t offset = (static_cast<int64_t>(Y) * Image.Width + X) * Row.PixelBytes;
    if (Image.Bits == nullptr || offset + Row.PixelBytes > Image.Size) throw RangeError();
    return static_cast<uint8_t*>(Image.Bits) + offset;
}

// Plain (non-block) row of an image for per-pixel calls.
const TFormatDescriptor& PixelRowOf(const TImageData& Image) {
    const TFormatDescriptor& row = RowOf(Image);
    TXDV_IMAGING_ASSERT(!row.IsBlockFormat);
    return row;
}

// These are formats whose channels are one byte each at fixed offsets, so a channel exchange can
// swap raw bytes.
bool IsByteFormat(TImageFormat f) { return f == ifA8R8G8B8 || f == ifR8G8B8; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Rounding and half floats.

int32_t RoundHalfEven(long double Value) {
    // With the default rounding mode halves go to even, so 2.5 gives 2 and 3.5 gives 4. A result
    // outside int32_t range, or NaN, throws OverflowError.
    const long double r = std::nearbyintl(Value);
    if (!(r >= -2147483648.0L && r <= 2147483647.0L)) throw OverflowError();
    return static_cast<int32_t>(r);
}

long double GrayWeightedSum(long double Red, long double Green, long double Blue) {
    return Red * static_cast<long double>(GrayWeightRed) + Green * static_cast<long double>(GrayWeightGreen) +
           Blue * static_cast<long double>(GrayWeightBlue);
}

float HalfToFloat(uint16_t Half) {
    // The sign moves to bit 31, and the exponent is rebiased by 112, the gap between the float
    // bias 127 and the half bias 15. So 0x3C00 has exponent 15 and becomes 1.0f.
    const uint32_t sign = static_cast<uint32_t>(Half & 0x8000u) << 16;
    const uint32_t exponent = (Half >> 10) & 0x1Fu;
    uint32_t mantissa = Half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity and NaN keep their mantissa in the top bits of the float mantissa.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Denormal: normalise so the leading 1 becomes the implicit bit.
        int e = 113;
        // A mantissa of 1 needs ten shifts, leaving e at 103 and the value 2^-24, the smallest
        // half denormal.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

uint16_t FloatToHalf(float Value) {
    const uint32_t bits = std::bit_cast<uint32_t>(Value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        if (mantissa == 0) return sign | 0x7C00u;
        // A float NaN keeps the top ten mantissa bits. When those are all zero, 0x200 is set so
        // the result stays NaN instead of turning into infinity.
        const uint16_t payload = static_cast<uint16_t>(mantissa >> 13);
        return sign | 0x7C00u | (payload != 0 ? payload : 0x200u);
    }
    // Rebias from float to half: 1.0f has exponent 127, which gives e 15 and the half 0x3C00
    // below.
    const int32_t e = exponent - 127 + 15;
    if (e >= 31) return sign | 0x7C00u;
    if (e <= -10) return 0; // below the smallest denormal
    // Halves with e at 0 or below are denormal. The implicit bit is restored and shifted down by
    // 14 - e, so a float of 2^-15 (e 0) becomes mantissa 512, which is 2^-15 in half denormal
    // units of 2^-24.
    if (e <= 0) {
        const uint32_t full = mantissa | 0x800000u;
        const int shift = 14 - e;
        uint32_t m = full >> shift;
        m += (full >> (shift - 1)) & 1u; // ties away from zero
        return static_cast<uint16_t>(sign | m);
    }
    uint32_t h = static_cast<uint32_t>(e) << 10 | (mantissa >> 13);
    h += (mantissa >> 12) & 1u; // a carry rolls into the exponent, up to infinity
    return static_cast<uint16_t>(sign | h);
}

// ---------------------------------------------------------------------------------------------
// Building blocks per family.

TColor64Rec ReadPixel64(const void* Pixel, const TFormatDescriptor& Info) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    TColor64Rec c;
    // PixelBytes picks the layout. 1 or 2 bytes are packed fields described by ChannelMasks, 3 or
    // 4 bytes are B, G, R and an optional A, and 6 or 8 bytes hold the same order in 16-bit words.
    // Every result uses 16-bit channels.
    switch (Info.PixelBytes) {
    case 1:
    case 2: {
        TXDV_IMAGING_ASSERT(Info.ChannelMasks != nullptr);
        const TChannelMasks& m = *Info.ChannelMasks;
        const uint32_t v = Info.PixelBytes == 1 ? p[0] : Load16(p);
        auto channel = [v](uint32_t mask, uint8_t shift, uint8_t max) {
            return WidenByteToWord(ExpandChannelTo8((v & mask) >> shift, max));
        };
        c.B = channel(m.BlueMask, m.BlueShift, m.BlueMax);
        c.G = channel(m.GreenMask, m.GreenShift, m.GreenMax);
        c.R = channel(m.RedMask, m.RedShift, m.RedMax);
        c.A = channel(m.AlphaMask, m.AlphaShift, m.AlphaMax);
        break;
    }
    case 3:
    case 4:
        c.B = WidenByteToWord(p[0]);
        c.G = WidenByteToWord(p[1]);
        c.R = WidenByteToWord(p[2]);
        if (Info.PixelBytes == 4) c.A = WidenByteToWord(p[3]);
        break;
    case 6:
    case 8:
        c.B = Load16(p);
        c.G = Load16(p + 2);
        c.R = Load16(p + 4);
        if (Info.PixelBytes == 8) c.A = Load16(p + 6);
        break;
    default: TXDV_IMAGING_ASSERT(false);
    }
    // Formats without alpha read as fully opaque. The red-blue swap comes last so the record holds
    // true red and blue.
    if (!Info.HasAlpha) c.A = 65535;
    if (Info.RedBlueSwapped) std::swap(c.R, c.B);
    return c;
}

void WritePixel64(void* Pixel, const TFormatDescriptor& Info, TColor64Rec Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    // Swapping before packing mirrors ReadPixel64, so a read followed by a write keeps the same
    // channel order.
    if (Info.RedBlueSwapped) std::swap(Color.R, Color.B);
    switch (Info.PixelBytes) {
    case 1:
    case 2: {
        TXDV_IMAGING_ASSERT(Info.ChannelMasks != nullptr);
        const TChannelMasks& m = *Info.ChannelMasks;
        auto channel = [](uint16_t c, uint8_t bits, uint8_t shift) {
            // Keeps the top bits of the channel's high byte, then moves them to the field's shift.
            // For a 5-bit field, 0xFFFF gives (255 << 5) >> 8 = 31.
            const uint32_t high = c >> 8;
            return ((high << bits) >> 8) << shift;
        };
        const uint32_t v = channel(Color.B, m.BlueBits, m.BlueShift) | channel(Color.G, m.GreenBits, m.GreenShift) |
                           channel(Color.R, m.RedBits, m.RedShift) | channel(Color.A, m.AlphaBits, m.AlphaShift);
        if (Info.PixelBytes == 1)
            p[0] = static_cast<uint8_t>(v);
        else
            Store16(p, static_cast<uint16_t>(v));
        break;
    }
    case 3:
    case 4:
        p[0] = Narrow(Color.B);
        p[1] = Narrow(Color.G);
        p[2] = Narrow(Color.R);
        if (Info.PixelBytes == 4) p[3] = Narrow(Color.A);
        break;
    case 6:
    case 8:
        Store16(p, Color.B);
        Store16(p + 2, Color.G);
        Store16(p + 4, Color.R);
        if (Info.PixelBytes == 8) Store16(p + 6, Color.A);
        break;
    default: TXDV_IMAGING_ASSERT(false);
    }
}

void ReadGrayPixel(const void* Pixel, const TFormatDescriptor& Info, uint16_t& Gray, uint16_t& Alpha) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    // Alpha starts opaque, so formats without an alpha word report 65535.
    Alpha = 65535;
    switch (Info.Code) {
    case ifGray8: Gray = WidenByteToWord(p[0]); break;
    case ifA8Gray8:
        Gray = WidenByteToWord(p[0]);
        Alpha = WidenByteToWord(p[1]);
        break;
    case ifGray16: Gray = Load16(p); break;
    case ifA16Gray16:
        Gray = Load16(p);
        Alpha = Load16(p + 2);
        break;
    // The 32- and 64-bit grey formats are read from their highest 16-bit word only.
    case ifGray32: Gray = Load16(p + 2); break;
    case ifGray64: Gray = Load16(p + 6); break;
    default: TXDV_IMAGING_ASSERT(false);
    }
}

void WriteGrayPixel(void* Pixel, const TFormatDescriptor& Info, uint16_t Gray, uint16_t Alpha) {
    auto* p = static_cast<uint8_t*>(Pixel);
    switch (Info.Code) {
    case ifGray8: p[0] = Narrow(Gray); break;
    case ifA8Gray8:
        p[0] = Narrow(Gray);
        p[1] = Narrow(Alpha);
        break;
    case ifGray16: Store16(p, Gray); break;
    case ifA16Gray16:
        Store16(p, Gray);
        Store16(p + 2, Alpha);
        break;
    // The low words repeat the grey value so full white stays full scale in the wide formats.
    case ifGray32:
        Store16(p, Gray);
        Store16(p + 2, Gray);
        break;
    case ifGray64:
        for (int i = 0; i < 4; ++i) Store16(p + 2 * i, Gray);
        break;
    default: TXDV_IMAGING_ASSERT(false);
    }
}

TColorFPRec ReadFloatPixel(const void* Pixel, const TFormatDescriptor& Info) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    TColorFPRec c;
    // PixelBytes picks the layout. 4 is one float and 2 is one half, both read into R, while 16
    // and 8 hold four floats or four halves in B, G, R, A order.
    switch (Info.PixelBytes) {
    case 4: c.R = LoadFloat(p); break;
    case 16:
        c.B = LoadFloat(p);
        c.G = LoadFloat(p + 4);
        c.R = LoadFloat(p + 8);
        c.A = LoadFloat(p + 12);
        break;
    case 2: c.R = HalfToFloat(Load16(p)); break;
    case 8:
        c.B = HalfToFloat(Load16(p));
        c.G = HalfToFloat(Load16(p + 2));
        c.R = HalfToFloat(Load16(p + 4));
        c.A = HalfToFloat(Load16(p + 6));
        break;
    default: TXDV_IMAGING_ASSERT(false);
    }
    if (!Info.HasAlpha) c.A = 1.0f;
    if (Info.RedBlueSwapped) std::swap(c.R, c.B);
    return c;
}

void WriteFloatPixel(void* Pixel, const TFormatDescriptor& Info, const TColorFPRec& Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    // Works on a copy, so the red-blue swap leaves the caller's colour unchanged.
    TColorFPRec c = Color;
    if (Info.RedBlueSwapped) std::swap(c.R, c.B);
    switch (Info.PixelBytes) {
    case 4: StoreFloat(p, c.R); break;
    case 16:
        StoreFloat(p, c.B);
        StoreFloat(p + 4, c.G);
        StoreFloat(p + 8, c.R);
        StoreFloat(p + 12, c.A);
        break;
    case 2: Store16(p, FloatToHalf(c.R)); break;
    case 8:
        Store16(p, FloatToHalf(c.B));
        Store16(p + 2, FloatToHalf(c.G));
        Store16(p + 4, FloatToHalf(c.R));
        Store16(p + 6, FloatToHalf(c.A));
        break;
    default: TXDV_IMAGING_ASSERT(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Generic functions.

TColor32Rec ReadPixel32Generic(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette) {
    // Checks run in order: first the two 8-bit ARGB formats by code, then float, grey and indexed
    // by flag. Any other format goes through the 16-bit path, and each channel is narrowed to a
    // byte.
    const auto* p = static_cast<const uint8_t*>(Pixel);
    if (Info.Code == ifA8R8G8B8) return TColor32Rec(p[0], p[1], p[2], p[3]);
    if (Info.Code == ifR8G8B8) return TColor32Rec(p[0], p[1], p[2], 255);
    if (Info.IsFloat) {
        const TColorFPRec f = ReadFloatPixel(Pixel, Info);
        return TColor32Rec(FloatToByte(f.B), FloatToByte(f.G), FloatToByte(f.R), FloatToByte(f.A));
    }
    if (Info.IsGray) {
        uint16_t gray, alpha;
        ReadGrayPixel(Pixel, Info, gray, alpha);
        const uint8_t g = Narrow(gray);
        return TColor32Rec(g, g, g, Narrow(alpha));
    }
    if (Info.IsIndexed) {
        TXDV_IMAGING_ASSERT(Palette != nullptr);
        // Indexed pixels are one byte, and the result is the palette entry that byte selects.
        return Palette[p[0]];
    }
    const TColor64Rec c = ReadPixel64(Pixel, Info);
    return TColor32Rec(Narrow(c.B), Narrow(c.G), Narrow(c.R), Narrow(c.A));
}

void WritePixel32Generic(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColor32Rec Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    if (Info.Code == ifA8R8G8B8 || Info.Code == ifR8G8B8) {
        // Copies the record's leading PixelBytes bytes straight into the pixel, so the 3-byte
        // format drops alpha.
        std::memcpy(p, &Color, static_cast<size_t>(Info.PixelBytes));
    } else if (Info.IsGray) {
        // Grey takes the weighted sum of red, green and blue as a byte, widened to a word along
        // with the alpha.
        WriteGrayPixel(Pixel, Info, WidenByteToWord(GrayByteOf(Color.R, Color.G, Color.B)), WidenByteToWord(Color.A));
    } else if (Info.IsIndexed) {
        TXDV_IMAGING_ASSERT(Palette != nullptr);
        const int32_t index = NearestPaletteIndex(Palette, Info.PaletteSize, Color);
        // NearestPaletteIndex returns -1 only when no entry qualifies. That case raises RangeError
        // and nothing is written.
        if (index < 0) throw RangeError();
        p[0] = static_cast<uint8_t>(index);
    } else if (Info.IsFloat) {
        WriteFloatPixel(Pixel, Info, TColorFPRec{ByteToFloat(Color.B), ByteToFloat(Color.G), ByteToFloat(Color.R),
                                                 ByteToFloat(Color.A)});
    } else {
        WritePixel64(Pixel, Info, TColor64Rec{WidenByteToWord(Color.B), WidenByteToWord(Color.G), WidenByteToWord(Color.R), WidenByteToWord(Color.A)});
    }
}

// Unlike the 32-bit reader there is no byte-format shortcut, so the 8-bit ARGB formats reach the
// last line and are scaled from 16-bit words.
TColorFPRec ReadPixelFloatGeneric(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette) {
    if (Info.IsFloat) return ReadFloatPixel(Pixel, Info);
    if (Info.IsGray) {
        uint16_t gray, alpha;
        ReadGrayPixel(Pixel, Info, gray, alpha);
        const float g = WordToFloat(gray);
        return TColorFPRec{g, g, g, WordToFloat(alpha)};
    }
    if (Info.IsIndexed) {
        TXDV_IMAGING_ASSERT(Palette != nullptr);
        const TColor32Rec e = Palette[static_cast<const uint8_t*>(Pixel)[0]];
        return TColorFPRec{ByteToFloat(e.B), ByteToFloat(e.G), ByteToFloat(e.R), ByteToFloat(e.A)};
    }
    const TColor64Rec c = ReadPixel64(Pixel, Info);
    return TColorFPRec{WordToFloat(c.B), WordToFloat(c.G), WordToFloat(c.R), WordToFloat(c.A)};
}

void WritePixelFloatGeneric(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette, TColorFPRec Color) {
    if (Info.IsFloat) {
        WriteFloatPixel(Pixel, Info, Color);
    } else if (Info.IsGray) {
        // The weighted sum is scaled straight to 0..65535 rather than through a byte.
        const auto gray = static_cast<uint16_t>(RoundClamp(GrayWeightedSum(Color.R, Color.G, Color.B) * 65535, 65535));
        WriteGrayPixel(Pixel, Info, gray, FloatToWord(Color.A));
    } else if (Info.IsIndexed) {
        TXDV_IMAGING_ASSERT(Palette != nullptr);
        const TColor32Rec c(FloatToByte(Color.B), FloatToByte(Color.G), FloatToByte(Color.R), FloatToByte(Color.A));
        const int32_t index = NearestPaletteIndex(Palette, Info.PaletteSize, c);
        if (index < 0) throw RangeError();
        static_cast<uint8_t*>(Pixel)[0] = static_cast<uint8_t>(index);
    } else {
        WritePixel64(Pixel, Info,
                     TColor64Rec{FloatToWord(Color.B), FloatToWord(Color.G), FloatToWord(Color.R), FloatToWord(Color.A)});
    }
}

// ---------------------------------------------------------------------------------------------
// Row-specific functions.

namespace detail {

// These row-specific variants share the generic signature but ignore the descriptor or palette
// where their row needs neither. The 4-byte ARGB pair copies the record as raw bytes.
TColor32Rec ReadPixel32Argb(const void* Pixel, const TFormatDescriptor&, const TColor32Rec*) {
    TColor32Rec c;
    std::memcpy(&c, Pixel, 4);
    return c;
}

void WritePixel32Argb(void* Pixel, const TFormatDescriptor&, const TColor32Rec*, TColor32Rec Color) {
    std::memcpy(Pixel, &Color, 4);
}

TColorFPRec ReadPixelFloatArgb(const void* Pixel, const TFormatDescriptor&, const TColor32Rec*) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    return TColorFPRec{ByteToFloat(p[0]), ByteToFloat(p[1]), ByteToFloat(p[2]), ByteToFloat(p[3])};
}

void WritePixelFloatArgb(void* Pixel, const TFormatDescriptor&, const TColor32Rec*, TColorFPRec Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    // Element i of the colour goes to byte i, the same order ReadPixelFloatArgb reads them back
    // in.
    for (int i = 0; i < 4; ++i) p[i] = FloatToByte(Color[i]);
}

TColor32Rec ReadPixel32Bytes(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    // Handles one- or two-byte grey with an optional alpha byte; otherwise the pixel is three
    // bytes in B, G, R order.
    if (Info.IsGray) return TColor32Rec(p[0], p[0], p[0], Info.HasAlpha ? p[1] : 255);
    return TColor32Rec(p[0], p[1], p[2], 255);
}

void WritePixel32Bytes(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*, TColor32Rec Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    if (Info.IsGray) {
        p[0] = GrayByteOf(Color.R, Color.G, Color.B);
        if (Info.HasAlpha) p[1] = Color.A;
    } else {
        p[0] = Color.B;
        p[1] = Color.G;
        p[2] = Color.R;
    }
}

TColorFPRec ReadPixelFloatBytes(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*) {
    const auto* p = static_cast<const uint8_t*>(Pixel);
    if (Info.IsGray) {
        const float g = ByteToFloat(p[0]);
        return TColorFPRec{g, g, g, Info.HasAlpha ? ByteToFloat(p[1]) : 1.0f};
    }
    return TColorFPRec{ByteToFloat(p[0]), ByteToFloat(p[1]), ByteToFloat(p[2]), 1.0f};
}

void WritePixelFloatBytes(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*, TColorFPRec Color) {
    auto* p = static_cast<uint8_t*>(Pixel);
    if (Info.IsGray) {
        p[0] = static_cast<uint8_t>(RoundClamp(GrayWeightedSum(Color.R, Color.G, Color.B) * 255, 255));
        if (Info.HasAlpha) p[1] = FloatToByte(Color.A);
    } else {
        p[0] = FloatToByte(Color.B);
        p[1] = FloatToByte(Color.G);
        p[2] = FloatToByte(Color.R);
    }
}

TColorFPRec ReadPixelFloatFloats(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*) {
    return ReadFloatPixel(Pixel, Info);
}

void WritePixelFloatFloats(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec*, TColorFPRec Color) {
    WriteFloatPixel(Pixel, Info, Color);
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Public per-pixel calls.

void ReadPixelBytes(const TImageData& Image, int32_t X, int32_t Y, void* Dest) {
    // A raw copy with no conversion. A descriptor with zero PixelBytes returns before the
    // coordinates are checked.
    TXDV_IMAGING_ASSERT(Dest != nullptr);
    const TFormatDescriptor& row = RowOf(Image);
    if (row.PixelBytes == 0) return;
    std::memcpy(Dest, PixelAddress(Image, row, X, Y), static_cast<size_t>(row.PixelBytes));
}

void WritePixelBytes(const TImageData& Image, int32_t X, int32_t Y, const void* Source) {
    TXDV_IMAGING_ASSERT(Source != nullptr);
    const TFormatDescriptor& row = RowOf(Image);
    if (row.PixelBytes == 0) return;
    std::memcpy(PixelAddress(Image, row, X, Y), Source, static_cast<size_t>(row.PixelBytes));
}

TColor32Rec ReadPixelArgb(const TImageData& Image, int32_t X, int32_t Y) {
    // PixelRowOf asserts a non-block row before PixelAddress checks the coordinates.
    const TFormatDescriptor& row = PixelRowOf(Image);
    return ReadPixel32Generic(PixelAddress(Image, row, X, Y), row, Image.Palette);
}

void WritePixelArgb(const TImageData& Image, int32_t X, int32_t Y, TColor32Rec Color) {
    const TFormatDescriptor& row = PixelRowOf(Image);
    WritePixel32Generic(PixelAddress(Image, row, X, Y), row, Image.Palette, Color);
}

TColorFPRec ReadPixelFloat(const TImageData& Image, int32_t X, int32_t Y) {
    const TFormatDescriptor& row = PixelRowOf(Image);
    return ReadPixelFloatGeneric(PixelAddress(Image, row, X, Y), row, Image.Palette);
}

void WritePixelFloat(const TImageData& Image, int32_t X, int32_t Y, const TColorFPRec& Color) {
    const TFormatDescriptor& row = PixelRowOf(Image);
    WritePixelFloatGeneric(PixelAddress(Image, row, X, Y), row, Image.Palette, Color);
}

void TranslatePixel(const void* SourcePixel, void* DestPixel, TImageFormat SourceFormat, TImageFormat DestFormat,
                    const TColor32Rec* SourcePalette, const TColor32Rec* DestPalette) {
    TXDV_IMAGING_ASSERT(SourcePixel != nullptr && DestPixel != nullptr);
    const TFormatDescriptor* source = FormatRow(SourceFormat);
    const TFormatDescriptor* dest = FormatRow(DestFormat);
    TXDV_IMAGING_ASSERT(source != nullptr && dest != nullptr && !source->IsBlockFormat && !dest->IsBlockFormat);
    // Float is the common intermediate, so any two plain formats convert through one read and one
    // write.
    WritePixelFloatGeneric(DestPixel, *dest, DestPalette, ReadPixelFloatGeneric(SourcePixel, *source, SourcePalette));
}

void LimitFloatColor(TColorFPRec& Color) {
    for (int i = 0; i < 4; ++i) {
        float& v = Color[i];
        // Values above 1 become 1, and the negated test sends negatives and NaN to 0.
        if (v > 1.0f)
            v = 1.0f;
        else if (!(v >= 0.0f))
            v = 0.0f;
    }
}

void CopyStridedRows(const void* Source, void* Dest, int32_t Width, int32_t SourceStride, int32_t BytesPerPixel,
                     int32_t RowCount) {
    TXDV_IMAGING_ASSERT(Source != nullptr && Dest != nullptr);
    TXDV_IMAGING_ASSERT(Width >= 0 && BytesPerPixel >= 0 && RowCount >= 0);
    // Destination rows are packed rowBytes apart, while the source advances by SourceStride. Width
    // 10 at 3 bytes with stride 32 copies 30 bytes per row and skips 2 source bytes.
    const size_t rowBytes = static_cast<size_t>(CheckedMul(Width, BytesPerPixel));
    const auto* s = static_cast<const uint8_t*>(Source);
    auto* d = static_cast<uint8_t*>(Dest);
    for (int32_t y = 0; y < RowCount; ++y) {
        std::memcpy(d, s, rowBytes);
        d += rowBytes;
        s += SourceStride;
    }
}

// ---------------------------------------------------------------------------------------------
// Palettes.

void CopyPaletteEntries(const TColor32Rec* Source, TColor32Rec* Dest, int32_t SourceIndex, int32_t DestIndex,
                        int32_t Count) {
    TXDV_IMAGING_ASSERT(Source != nullptr && Dest != nullptr);
    TXDV_IMAGING_ASSERT(SourceIndex >= 0 && DestIndex >= 0 && Count >= 0);
    try {
        // memmove allows the two ranges to overlap, as when entries shift within one palette.
        std::memmove(Dest + DestIndex, Source + SourceIndex, static_cast<size_t>(Count) * sizeof(TColor32Rec));
    } catch (...) {
        RaiseImagingError("Error while copying %d entries from palette @%p to @%p", Count,
                          static_cast<const void*>(Source), static_cast<const void*>(Dest));
    }
}

int32_t NearestPaletteIndex(const TColor32Rec* Palette, int32_t Entries, TColor32Rec Color) {
    TXDV_IMAGING_ASSERT(Palette != nullptr);
    // An exact match wins first. Otherwise the entry with the smallest sum of absolute channel
    // differences wins, and ties keep the lower index; (10, 20, 30, 255) against (12, 18, 30, 255)
    // scores 2 + 2 + 0 + 0 = 4.
    for (int32_t i = 0; i < Entries; ++i)
        if (Palette[i] == Color) return i;
    int32_t best = -1;
    // With a strict comparison against 4 x 255, a candidate must score below 1020. Entries of 0 or
    // below return -1.
    int32_t bestDistance = 4 * 255;
    for (int32_t i = 0; i < Entries; ++i) {
        const TColor32Rec& e = Palette[i];
        const int32_t distance = std::abs(e.R - Color.R) + std::abs(e.G - Color.G) + std::abs(e.B - Color.B) +
                                 std::abs(e.A - Color.A);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void FillGrayPalette(TColor32Rec* Palette, int32_t Entries) {
    TXDV_IMAGING_ASSERT(Palette != nullptr);
    for (int32_t i = 0; i < Entries; ++i) {
        // Entry i gets i in red, green and blue with opaque alpha, which gives a 0 to 255 ramp for
        // a 256-entry palette.
        const auto v = static_cast<uint8_t>(i);
        Palette[i] = TColor32Rec(v, v, v, 255);
    }
}

void ExchangePaletteChannels(TColor32Rec* Palette, int32_t Entries, int32_t ChannelA, int32_t ChannelB) {
    TXDV_IMAGING_ASSERT(Palette != nullptr);
    TXDV_IMAGING_ASSERT(ChannelA >= 0 && ChannelA < 4 && ChannelB >= 0 && ChannelB < 4);
    for (int32_t i = 0; i < Entries; ++i) std::swap(Palette[i][ChannelA], Palette[i][ChannelB]);
}

// ---------------------------------------------------------------------------------------------
// Channel exchange.

namespace {

template <class Fn>
void ForEachPixel(TImageData& Image, const TFormatDescriptor& Row, Fn fn) {
    // Assumes Width x Height pixels packed PixelBytes apart, with no row padding.
    auto* p = static_cast<uint8_t*>(Image.Bits);
    const int64_t count = static_cast<int64_t>(Image.Width) * Image.Height;
    for (int64_t i = 0; i < count; ++i, p += Row.PixelBytes) fn(p);
}

void ExchangeChannelsIn(TImageData& Image, const TFormatDescriptor& Row, int32_t A, int32_t B) {
    if (Row.IsBlockFormat) {
        // No per-pixel access in blocks: decode, exchange in the default format, encode again.
        const TFormatDescriptor& plain = *FormatRow(Row.DecodedFormat);
        const size_t count = static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height);
        std::vector<uint8_t> decoded(count * static_cast<size_t>(plain.PixelBytes));
        // The whole image is decoded into the descriptor's DecodedFormat. Each pixel is exchanged
        // through that row's own 32-bit functions with no palette, and the buffer is then encoded
        // back into the same format.
        DecodeBlockFormat(Image, decoded.data(), Image.Format);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* p = decoded.data() + i * static_cast<size_t>(plain.PixelBytes);
            TColor32Rec c = plain.ReadPixel32Fn(p, plain, nullptr);
            std::swap(c[A], c[B]);
            plain.WritePixel32Fn(p, plain, nullptr, c);
        }
        EncodeBlockFormat(decoded.data(), Image, Image.Format);
        return;
    }
    if (Image.Bits == nullptr) throw RangeError("Image has no pixel data");
    // In the 8-bit formats, channel numbers double as byte offsets, so bytes are swapped directly
    // unless channel 3 is involved.
    if (IsByteFormat(Row.Code) && A != 3 && B != 3) {
        ForEachPixel(Image, Row, [A, B](uint8_t* p) { std::swap(p[A], p[B]); });
    } else if (Row.Code == ifR8G8B8) {
        throw RangeError("R8G8B8 has no alpha channel");
    } else if (Row.IsIndexed) {
        if (Image.Palette == nullptr) throw RangeError("Image has no palette");
        // Indexed images change only their palette entries; the pixel indices stay as they are.
        ExchangePaletteChannels(Image.Palette, Row.PaletteSize, A, B);
    } else if (Row.IsFloat) {
        ForEachPixel(Image, Row, [&Row, A, B](uint8_t* p) {
            TColorFPRec c = ReadFloatPixel(p, Row);
            std::swap(c[A], c[B]);
            WriteFloatPixel(p, Row, c);
        });
    } else if (Row.IsGray) {
        // Grey fills channels 0-2 alike, so only a swap against alpha changes anything.
        if (Row.HasAlpha && (A == 3 || B == 3)) {
            ForEachPixel(Image, Row, [&Row](uint8_t* p) {
                uint16_t gray, alpha;
                ReadGrayPixel(p, Row, gray, alpha);
                // Writing the alpha as grey and the grey as alpha performs the exchange.
                WriteGrayPixel(p, Row, alpha, gray);
            });
        }
    } else {
        ForEachPixel(Image, Row, [&Row, A, B](uint8_t* p) {
            // Packed and 16-bit formats go through a 64-bit colour, so narrower fields pass
            // through full 16-bit channels.
            TColor64Rec c = ReadPixel64(p, Row);
            std::swap(c[A], c[B]);
            WritePixel64(p, Row, c);
        });
    }
}

} // namespace

bool ExchangeChannels(TImageData& Image, int32_t ChannelA, int32_t ChannelB) {
    TXDV_IMAGING_ASSERT(ChannelA >= 0 && ChannelA < 4 && ChannelB >= 0 && ChannelB < 4);
    // Returns false without touching the image when it is invalid or both channels are the same.
    // Returns true after a completed exchange.
    if (!IsImageValid(Image) || ChannelA == ChannelB) return false;
    try {
        ExchangeChannelsIn(Image, *FormatRow(Image.Format), ChannelA, ChannelB);
    } catch (...) {
        // Any failure, including a RangeError from the branches above, is reported again through
        // RaiseImagingError with a description of the image.
        RaiseImagingError("Error while swapping channels of image. %s", DescribeImage(Image).c_str());
    }
    return true;
}

} // namespace txdv::imaging
