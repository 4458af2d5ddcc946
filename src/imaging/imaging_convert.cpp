/*
 * Converts image pixel data between formats and reduces colour images to palettes by median cut.
 * ChangeImageFormat picks one of three paths: a channel swap for twin formats, a decode and
 * re-encode through working copies for block formats, or ConvertPlain. ConvertPlain either
 * rewrites some four-byte formats in their own block or fills fresh zeroed buffers through a
 * converter chosen from the Converters grid by source and target family. Before a converter runs
 * pixel by pixel, a table of every source value or a per-channel table for packed targets is
 * tried. Indexed targets from colour sources go through MedianCutReduce, whose thread-local state
 * lets a caller clear, count, build a palette and map pixels in separate calls, in that order.
 */
#include "imaging/imaging_convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "common/checked.h"
#include "imaging/block_codecs.h"
#include "imaging/imaging.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {

namespace {

// ---------------------------------------------------------------------------------------------
// Memory and temporary images.

struct FreeDeleter {
    // Blocks are released with std::free, matching the calloc in AllocZeroed and the std::free
    // calls in ConvertPlain.
    void operator()(void* Block) const noexcept { std::free(Block); }
};
using TBlock = std::unique_ptr<void, FreeDeleter>;

// Zero-filled block in the allocator ReleaseImage frees with; nullptr for 0 bytes.
TBlock AllocZeroed(size_t Bytes) {
    if (Bytes == 0) return nullptr;
    void* block = std::calloc(Bytes, 1);
    // Throws instead of returning null, so an allocation failure reaches ChangeImageFormat's catch
    // and the image is left as it was.
    if (block == nullptr) throw std::bad_alloc();
    return TBlock(block);
}

// Gives Image the contents of Replacement and frees what Image held.
void ReplaceImage(TImageData& Image, TScopedImage& Replacement) {
    // The old contents are released before Image is overwritten, so nothing leaks and nothing is
    // freed twice.
    ReleaseImage(Image);
    Image = Replacement.Take();
}

// ---------------------------------------------------------------------------------------------
// Families and pixel runs.

enum class TFamily { Other, Gray, Float, Indexed };

// The first matching flag wins, in the order indexed, grey, float; every other format falls into
// Other.
TFamily FamilyOf(const TFormatDescriptor& Info) {
    if (Info.IsIndexed) return TFamily::Indexed;
    if (Info.IsGray) return TFamily::Gray;
    if (Info.IsFloat) return TFamily::Float;
    return TFamily::Other;
}

// Count pixels of format SI at Src converted into format DI at Dst (zero-filled beforehand).
struct TPixelRun {
    const uint8_t* Src;
    uint8_t* Dst;
    size_t Count;
    const TFormatDescriptor& SI;
    const TFormatDescriptor& DI;
    // Read only when the source is indexed; the converter indexes it with ReadIndex results.
    const TColor32Rec* SrcPal;
    // Written only when the target is indexed; it arrives zero-filled with the target's palette
    // size.
    TColor32Rec* DstPal;
};

using TConverter = void (*)(const TPixelRun&);

// Rounds to nearest, halves to even: the FPU's default mode, used directly because saving and
// restoring the FP environment for every channel made float conversions crawl.
int64_t RoundEven(long double Value) {
    // A NaN becomes 0, and the clamp in Word then keeps it in range.
    return std::isnan(Value) ? 0 : std::llrint(Value);
}

uint16_t Word(long double Value) {
    // Clamped after rounding, so -3.2 gives 0 and 70000.4 gives 65535.
    return static_cast<uint16_t>(std::clamp(RoundEven(Value), int64_t{0}, int64_t{65535}));
}

// A channel of 0..1 times 65535, rounded; the product is exact in a double.
uint16_t WordOfUnit(float Value) {
    return static_cast<uint16_t>(std::clamp(std::lrint(static_cast<double>(Value) * 65535.0), 0L, 65535L));
}

// The grey weights are 32-bit floats, so each is a whole multiple of 2^-27: the weighted sum of
// integer channels is an exact fixed-point number, rounded here without any float arithmetic.
constexpr int GrayFractionBits = 27;
constexpr double GrayScale = 134217728.0;  // 2^27
constexpr int64_t GrayFixedRed = static_cast<int64_t>(GrayWeightRed * GrayScale);
constexpr int64_t GrayFixedGreen = static_cast<int64_t>(GrayWeightGreen * GrayScale);
constexpr int64_t GrayFixedBlue = static_cast<int64_t>(GrayWeightBlue * GrayScale);
// Proves that the casts above dropped nothing, so the fixed-point weights equal the float weights
// exactly.
static_assert(GrayFixedRed == GrayWeightRed * GrayScale && GrayFixedGreen == GrayWeightGreen * GrayScale &&
              GrayFixedBlue == GrayWeightBlue * GrayScale);

// red x 0.299 + green x 0.587 + blue x 0.114 rounded to nearest, halves to even.
int64_t RoundedGray(uint32_t Red, uint32_t Green, uint32_t Blue) {
    // The channels are promoted to int64_t; even 65535 in each channel times about 2^27 stays far
    // below the 64-bit limit.
    const int64_t sum = Red * GrayFixedRed + Green * GrayFixedGreen + Blue * GrayFixedBlue;
    // Adding just under a half carries exactly when the fraction is above a half, or a half on an
    // odd whole number.
    const int64_t odd = (sum >> GrayFractionBits) & 1;
    // With 27 fraction bits, 2.5 (fraction exactly a half on an even 2) gains 2^26 - 1 and stays
    // 2, while 3.5 gains 2^26 and carries to 4.
    return (sum + (int64_t{1} << (GrayFractionBits - 1)) - 1 + odd) >> GrayFractionBits;
}

uint8_t GrayByte(uint8_t Red, uint8_t Green, uint8_t Blue) {
    // The clamp keeps a sum of weights slightly above one from wrapping past the byte range.
    return static_cast<uint8_t>(std::min<int64_t>(RoundedGray(Red, Green, Blue), 255));
}

uint16_t GrayWord(uint16_t Red, uint16_t Green, uint16_t Blue) {
    return static_cast<uint16_t>(std::min<int64_t>(RoundedGray(Red, Green, Blue), 65535));
}

float Scaled(uint32_t Value, float Scale) {
    // The product is formed in long double and rounded to float only once.
    return static_cast<float>(static_cast<long double>(Value) * Scale);
}

uint32_t ReadIndex(const uint8_t* Pixel, const TFormatDescriptor& Info) {
    uint32_t index = Pixel[0];
    // Two-byte indexes are little-endian: the low byte first.
    if (Info.PixelBytes == 2) index |= static_cast<uint32_t>(Pixel[1]) << 8;
    // CheckIndex compares the index with the palette size before the converters use it to index
    // SrcPal.
    CheckIndex(index, Info.PaletteSize);
    return index;
}

void WriteIndex(uint8_t* Pixel, const TFormatDescriptor& Info, uint32_t Index) {
    Pixel[0] = static_cast<uint8_t>(Index);
    if (Info.PixelBytes == 2) Pixel[1] = static_cast<uint8_t>(Index >> 8);
}

// Each converter steps through the run pixel by pixel; F gets the source and destination pixel.
template <class F>
void ForEachPixel(const TPixelRun& Run, F&& Convert) {
    const size_t sb = static_cast<size_t>(Run.SI.PixelBytes);
    const size_t db = static_cast<size_t>(Run.DI.PixelBytes);
    const uint8_t* src = Run.Src;
    uint8_t* dst = Run.Dst;
    // Both pointers advance by their own format's pixel size, so source and target may differ in
    // width.
    for (size_t i = 0; i < Run.Count; ++i, src += sb, dst += db) Convert(src, dst);
}

// ---------------------------------------------------------------------------------------------
// Converters, by (source family, target family).

// A8R8G8B8 and X8R8G8B8 into each other or into R8G8B8 are copied in place (ConvertInPlace).
void OtherToOther(const TPixelRun& Run) {
    // A three-byte source into a four-byte target copies the first three bytes unchanged and sets
    // the fourth to 255 when the target has alpha, else to 0.
    if (Run.SI.PixelBytes == 3 && Run.DI.PixelBytes == 4) {
        const uint8_t fourth = Run.DI.HasAlpha ? 255 : 0;
        ForEachPixel(Run, [fourth](const uint8_t* s, uint8_t* d) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = fourth;
        });
    } else {
        // Every other pair goes through the 16-bit-per-channel colour that ReadPixel64 and
        // WritePixel64 share.
        ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) { WritePixel64(d, Run.DI, ReadPixel64(s, Run.SI)); });
    }
}

void OtherToGray(const TPixelRun& Run) {
    if ((Run.SI.PixelBytes == 3 || Run.SI.PixelBytes == 4) && Run.DI.Code == ifGray8) {
        // Bytes 2, 1 and 0 are taken as red, green and blue; any fourth byte is ignored because
        // Gray8 has no alpha.
        ForEachPixel(Run, [](const uint8_t* s, uint8_t* d) { d[0] = GrayByte(s[2], s[1], s[0]); });
        return;
    }
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColor64Rec c = ReadPixel64(s, Run.SI);
        WriteGrayPixel(d, Run.DI, GrayWord(c.R, c.G, c.B), c.A);
    });
}

void OtherToFloat(const TPixelRun& Run) {
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColor64Rec c = ReadPixel64(s, Run.SI);
        TColorFPRec f;
        // Each of the four 16-bit channels, alpha included, is scaled by WordToFloatScale.
        for (int ch = 0; ch < 4; ++ch) f[ch] = Scaled(c[ch], WordToFloatScale);
        WriteFloatPixel(d, Run.DI, f);
    });
}

void GrayToOther(const TPixelRun& Run) {
    if (Run.SI.Code == ifGray8 && (Run.DI.PixelBytes == 3 || Run.DI.PixelBytes == 4)) {
        const bool four = Run.DI.PixelBytes == 4;
        const uint8_t fourth = Run.DI.HasAlpha ? 255 : 0;
        ForEachPixel(Run, [four, fourth](const uint8_t* s, uint8_t* d) {
            // The grey byte is copied into all three colour bytes.
            d[0] = d[1] = d[2] = s[0];
            if (four) d[3] = fourth;
        });
        return;
    }
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        uint16_t gray = 0, alpha = 0;
        ReadGrayPixel(s, Run.SI, gray, alpha);
        TColor64Rec c;
        // Grey fills the three colour channels; alpha from the grey format passes through.
        c.B = c.G = c.R = gray;
        c.A = alpha;
        WritePixel64(d, Run.DI, c);
    });
}

void GrayToGray(const TPixelRun& Run) {
    if (Run.SI.Code == ifGray8 && Run.DI.Code == ifGray16) {
        ForEachPixel(Run, [](const uint8_t* s, uint8_t* d) {
            const uint16_t w = WidenByteToWord(s[0]);
            std::memcpy(d, &w, 2);
        });
    } else if (Run.SI.Code == ifGray16 && Run.DI.Code == ifGray8) {
        ForEachPixel(Run, [](const uint8_t* s, uint8_t* d) {
            uint16_t w;
            std::memcpy(&w, s, 2);
            // Keeps only the high byte of the 16-bit grey.
            d[0] = static_cast<uint8_t>(w >> 8);
        });
    } else {
        // Any other grey pair passes grey and alpha through as 16-bit words.
        ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
            uint16_t gray = 0, alpha = 0;
            ReadGrayPixel(s, Run.SI, gray, alpha);
            WriteGrayPixel(d, Run.DI, gray, alpha);
        });
    }
}

void GrayToFloat(const TPixelRun& Run) {
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        uint16_t gray = 0, alpha = 0;
        ReadGrayPixel(s, Run.SI, gray, alpha);
        TColorFPRec f;
        f.B = f.G = f.R = Scaled(gray, WordToFloatScale);
        f.A = Scaled(alpha, WordToFloatScale);
        WriteFloatPixel(d, Run.DI, f);
    });
}

void GrayToIndexed(const TPixelRun& Run) {
    // The target palette is filled before any pixel is written, in both branches.
    FillGrayPalette(Run.DstPal, Run.DI.PaletteSize);
    if (Run.SI.Code == ifGray8 && Run.DI.Code == ifIndex8) {
        // Gray8 into Index8 copies the bytes unchanged, one per pixel, relying on the grey palette
        // just filled.
        std::memcpy(Run.Dst, Run.Src, Run.Count);
        return;
    }
    const int32_t bits = ExponentOfTwo(Run.DI.PaletteSize);
    // bits is the exponent ExponentOfTwo returns for the palette size; the assertion requires it
    // to lie in 0..16.
    TXDV_IMAGING_ASSERT(bits >= 0 && bits <= 16);
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        uint16_t gray = 0, alpha = 0;
        ReadGrayPixel(s, Run.SI, gray, alpha);
        // The top bits of the 16-bit grey select the entry: with 256 entries bits is 8, so grey
        // 0xABCD becomes index 0xAB.
        WriteIndex(d, Run.DI, static_cast<uint32_t>(gray) >> (16 - bits));
    });
}

TColorFPRec ReadLimitedFloat(const uint8_t* Pixel, const TFormatDescriptor& Info) {
    TColorFPRec f = ReadFloatPixel(Pixel, Info);
    // LimitFloatColor adjusts the channels before they are turned into integers; WordOfUnit clamps
    // to 0..65535 as well.
    LimitFloatColor(f);
    return f;
}

void FloatToOther(const TPixelRun& Run) {
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColorFPRec f = ReadLimitedFloat(s, Run.SI);
        TColor64Rec c;
        // Every channel, alpha included, becomes a 16-bit word.
        for (int ch = 0; ch < 4; ++ch) c[ch] = WordOfUnit(f[ch]);
        WritePixel64(d, Run.DI, c);
    });
}

void FloatToGray(const TPixelRun& Run) {
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColorFPRec f = ReadLimitedFloat(s, Run.SI);
        const uint16_t alpha = WordOfUnit(f.A);
        // Grey is the weighted sum of the float channels times 65535, rounded by Word; alpha is
        // converted on its own.
        const uint16_t gray = Word(GrayWeightedSum(f.R, f.G, f.B) * 65535);
        WriteGrayPixel(d, Run.DI, gray, alpha);
    });
}

void FloatToFloat(const TPixelRun& Run) {
    // No limiting here: float channels pass through unchanged apart from the target's storage.
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) { WriteFloatPixel(d, Run.DI, ReadFloatPixel(s, Run.SI)); });
}

void IndexedToOther(const TPixelRun& Run) {
    // R8G8B8 and A8R8G8B8 are written byte by byte from the palette entry, in blue, green, red and
    // then alpha order.
    if (Run.DI.Code == ifR8G8B8 || Run.DI.Code == ifA8R8G8B8) {
        const bool alpha = Run.DI.Code == ifA8R8G8B8;
        ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
            const TColor32Rec e = Run.SrcPal[ReadIndex(s, Run.SI)];
            d[0] = e.B;
            d[1] = e.G;
            d[2] = e.R;
            if (alpha) d[3] = e.A;
        });
        return;
    }
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColor32Rec e = Run.SrcPal[ReadIndex(s, Run.SI)];
        TColor64Rec c;
        // Otherwise each 8-bit palette channel is widened to 16 bits before WritePixel64.
        for (int ch = 0; ch < 4; ++ch) c[ch] = WidenByteToWord(e[ch]);
        WritePixel64(d, Run.DI, c);
    });
}

void IndexedToGray(const TPixelRun& Run) {
    const bool gray8 = Run.DI.Code == ifGray8;
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColor32Rec e = Run.SrcPal[ReadIndex(s, Run.SI)];
        // Grey is computed from the 8-bit palette entry with the exact fixed-point rounding.
        const uint8_t gray = GrayByte(e.R, e.G, e.B);
        // Gray8 drops alpha; other grey targets get widened grey and alpha.
        if (gray8)
            d[0] = gray;
        else
            WriteGrayPixel(d, Run.DI, WidenByteToWord(gray), WidenByteToWord(e.A));
    });
}

void IndexedToFloat(const TPixelRun& Run) {
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) {
        const TColor32Rec e = Run.SrcPal[ReadIndex(s, Run.SI)];
        TColorFPRec f;
        // Palette bytes use ByteToFloatScale, not the word scale.
        for (int ch = 0; ch < 4; ++ch) f[ch] = Scaled(e[ch], ByteToFloatScale);
        WriteFloatPixel(d, Run.DI, f);
    });
}

void IndexedToIndexed(const TPixelRun& Run) {
    // Indexes are carried over unchanged.
    ForEachPixel(Run, [&](const uint8_t* s, uint8_t* d) { WriteIndex(d, Run.DI, ReadIndex(s, Run.SI)); });
    // Only the entries both palettes have are copied; the rest of the target palette stays zero
    // from its zeroed allocation.
    CopyPaletteEntries(Run.SrcPal, Run.DstPal, 0, 0, std::min(Run.SI.PaletteSize, Run.DI.PaletteSize));
}

// The colour-reduction channel mask; 255 until the core has published the option.
uint8_t ReductionMask() {
    const int32_t value = ReadOption(ImagingColorReductionMask);
    // An unset option means no channel bits are masked off.
    if (value == InvalidOption) return 255;
    // Values outside a byte are rejected instead of being truncated.
    if (value < 0 || value > 255) throw RangeError();
    return static_cast<uint8_t>(value);
}

void ReduceToIndexed(const TPixelRun& Run) {
    // The colour count is clamped to 2..4096; the assertion then requires the target palette to
    // hold at least two entries.
    const int32_t colors = std::clamp(Run.DI.PaletteSize, int32_t{2}, int32_t{4096});
    TXDV_IMAGING_ASSERT(Run.DI.PaletteSize >= colors);
    // All steps run in one call, so this conversion clears and replaces any counting a caller left
    // in this thread's median-cut state.
    MedianCutReduce(CheckedCast<int32_t>(Run.Count), Run.Src, Run.Dst, mcAllSteps,
                    reinterpret_cast<uint8_t*>(Run.DstPal), ReductionMask(), colors, Run.DI, Run.SI);
}

// Rows and columns follow the TFamily order (Other, Gray, Float, Indexed), because ConvertPixels
// indexes the grid with the enum values. Colour and float sources reach indexed targets through
// the median-cut reduction.
constexpr TConverter Converters[4][4] = {
    // target:   other           grey           float           indexed
    {OtherToOther, OtherToGray, OtherToFloat, ReduceToIndexed},          // source other
    {GrayToOther, GrayToGray, GrayToFloat, GrayToIndexed},               // source grey
    {FloatToOther, FloatToGray, FloatToFloat, ReduceToIndexed},          // source float
    {IndexedToOther, IndexedToGray, IndexedToFloat, IndexedToIndexed},   // source indexed
};

// ---------------------------------------------------------------------------------------------
// Look-up tables. Every converter except the colour reduction works pixel by pixel, so a source of
// one or two bytes a pixel can be converted once per possible value and then looked up.

// Converts all 2^(8 x source bytes) source values into a table of target pixels.
std::vector<uint8_t> BuildValueTable(TConverter Convert, const TPixelRun& Run) {
    // One entry per possible source value: 256 for one byte, 65536 for two.
    const size_t values = size_t{1} << (8 * Run.SI.PixelBytes);
    std::vector<uint8_t> sources(values * static_cast<size_t>(Run.SI.PixelBytes));
    for (size_t v = 0; v < values; ++v) {
        sources[v * Run.SI.PixelBytes] = static_cast<uint8_t>(v);
        // Two-byte values are laid out little-endian, as LookUp reads them back.
        if (Run.SI.PixelBytes == 2) sources[v * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Each entry holds one target pixel, so a two-byte source into a 16-byte target needs 65536 x
    // 16 bytes, 1 MiB.
    std::vector<uint8_t> table(values * static_cast<size_t>(Run.DI.PixelBytes));
    // The converter runs once over all values, with the run's palettes, so indexed sources are
    // resolved through SrcPal exactly as in a direct conversion.
    Convert({sources.data(), table.data(), values, Run.SI, Run.DI, Run.SrcPal, Run.DstPal});
    return table;
}

template <size_t SB, size_t DB>
void LookUp(const TPixelRun& Run, const uint8_t* Table) {
    ForEachPixel(Run, [Table](const uint8_t* s, uint8_t* d) {
        size_t v = s[0];
        if constexpr (SB == 2) v |= static_cast<size_t>(s[1]) << 8;
        // The source value picks its table entry, whose bytes are copied whole.
        std::memcpy(d, Table + v * DB, DB);
    });
}

template <size_t SB>
void LookUpInto(const TPixelRun& Run, const uint8_t* Table) {
    switch (Run.DI.PixelBytes) {
        case 1: return LookUp<SB, 1>(Run, Table);
        case 2: return LookUp<SB, 2>(Run, Table);
        case 3: return LookUp<SB, 3>(Run, Table);
        case 4: return LookUp<SB, 4>(Run, Table);
        case 6: return LookUp<SB, 6>(Run, Table);
        case 8: return LookUp<SB, 8>(Run, Table);
        // Any target width not listed is treated as 16 bytes.
        default: return LookUp<SB, 16>(Run, Table);
    }
}

bool ConvertByValueTable(TConverter Convert, const TPixelRun& Run) {
    // Indexed targets are excluded, which keeps the colour reduction, whose palette depends on the
    // whole image, off this path.
    if (Run.SI.PixelBytes > 2 || Run.DI.IsIndexed) return false;
    // Building the table must pay for itself.
    if (Run.Count < (size_t{4} << (8 * Run.SI.PixelBytes))) return false;
    const std::vector<uint8_t> table = BuildValueTable(Convert, Run);
    if (Run.SI.PixelBytes == 1)
        LookUpInto<1>(Run, table.data());
    else
        LookUpInto<2>(Run, table.data());
    return true;
}

// A8R8G8B8 into a packed format: every field of the target depends on one source byte only, so the
// target pixel is the OR of four per-channel tables.
bool ConvertArgbToPacked(TConverter Convert, const TPixelRun& Run) {
    // Used only for A8R8G8B8 sources, targets with channel masks and runs of at least 4096 pixels.
    if (Run.SI.Code != ifA8R8G8B8 || !Run.DI.HasChannelMasks || Run.Count < 4096) return false;
    const size_t db = static_cast<size_t>(Run.DI.PixelBytes);
    if (db != 1 && db != 2) return false;
    std::array<uint8_t, 4 * 256 * 4> sources{};
    for (size_t ch = 0; ch < 4; ++ch)
        for (size_t v = 0; v < 256; ++v) sources[(ch * 256 + v) * 4 + ch] = static_cast<uint8_t>(v);
    std::array<uint8_t, 4 * 256 * 2> fields{};
    // 1024 pixels converted at once; fields is large enough for targets of at most two bytes,
    // which the check above ensures.
    Convert({sources.data(), fields.data(), 4 * 256, Run.SI, Run.DI, Run.SrcPal, Run.DstPal});
    std::array<std::array<uint16_t, 256>, 4> table{};
    for (size_t ch = 0; ch < 4; ++ch)
        for (size_t v = 0; v < 256; ++v) {
            const uint8_t* f = &fields[(ch * 256 + v) * db];
            // Two-byte fields are assembled little-endian into one 16-bit value.
            table[ch][v] = static_cast<uint16_t>(db == 2 ? f[0] | f[1] << 8 : f[0]);
        }
    ForEachPixel(Run, [&table, db](const uint8_t* s, uint8_t* d) {
        // The target pixel is the OR of the four fields looked up from the pixel's four bytes.
        const uint16_t p = static_cast<uint16_t>(table[0][s[0]] | table[1][s[1]] | table[2][s[2]] | table[3][s[3]]);
        d[0] = static_cast<uint8_t>(p);
        if (db == 2) d[1] = static_cast<uint8_t>(p >> 8);
    });
    return true;
}

void ConvertPixels(const TPixelRun& Run) {
    // The converter is chosen once per run from the source and target families.
    const TConverter convert = Converters[static_cast<int>(FamilyOf(Run.SI))][static_cast<int>(FamilyOf(Run.DI))];
    // The faster table paths are tried first; each reports whether it handled the run, and the
    // plain per-pixel converter is the fallback.
    if (ConvertByValueTable(convert, Run)) return;
    if (ConvertArgbToPacked(convert, Run)) return;
    convert(Run);
}

// ---------------------------------------------------------------------------------------------
// Conversion paths.

size_t PixelCountOf(const TImageData& Image) {
    // Width times height, multiplied through CheckedMul.
    return CheckedMul(static_cast<size_t>(Image.Width), static_cast<size_t>(Image.Height));
}

// A8R8G8B8 and X8R8G8B8 into each other or into R8G8B8 never grow a pixel and cannot fail half way,
// so they run in the old block: writing fresh memory costs more in page faults than the copy itself.
bool ConvertInPlace(TImageData& Image, const TFormatDescriptor& SI, const TFormatDescriptor& DI) {
    const bool fourBytes = SI.Code == ifA8R8G8B8 || SI.Code == ifX8R8G8B8;
    if (!fourBytes || (DI.Code != ifA8R8G8B8 && DI.Code != ifX8R8G8B8 && DI.Code != ifR8G8B8)) return false;
    // The target size is taken before the pixels move and becomes Image.Size.
    const int32_t size = DataSizeOf(DI.Code, Image.Width, Image.Height);
    const size_t count = PixelCountOf(Image);
    auto* p = static_cast<uint8_t*>(Image.Bits);
    if (DI.Code == ifR8G8B8) {
        // Pixel i moves from 4i to 3i: a 4-byte store there never reaches a pixel not yet read.
        size_t i = 0;
        for (; i + 1 < count; ++i) {
            uint32_t v;
            std::memcpy(&v, p + i * 4, 4);
            // The fourth byte stored lands on the first byte of pixel i + 1's target slot, which
            // the next iteration overwrites.
            std::memcpy(p + i * 3, &v, 4);
        }
        // The last pixel moves only its three bytes; memmove is used because source and target may
        // overlap.
        std::memmove(p + i * 3, p + i * 4, 3);
        // Shrinking is best effort: when realloc fails, the larger block still holds the pixels
        // and is kept.
        if (void* shrunk = std::realloc(Image.Bits, static_cast<size_t>(size))) Image.Bits = shrunk;
    } else if (SI.Code == ifX8R8G8B8) {
        // The source has no alpha, so it reads as opaque.
        for (size_t i = 0; i < count; ++i) p[i * 4 + 3] = 255;
    }
    // A8R8G8B8 to X8R8G8B8 keeps every byte: widening by 257 and narrowing by 255/65535 give it back.
    Image.Format = DI.Code;
    // Format and size change only after the pixels are rewritten.
    Image.Size = size;
    return true;
}

void ConvertPlain(TImageData& Image, const TFormatDescriptor& SI, const TFormatDescriptor& DI) {
    // When the in-place path does not apply, the result is built in new memory.
    if (ConvertInPlace(Image, SI, DI)) return;
    const int32_t size = DataSizeOf(DI.Code, Image.Width, Image.Height);
    // Zero-filled so that bytes a converter does not write, such as padding or unused palette
    // entries, hold zero; a target without a palette gets a null block.
    TBlock bits = AllocZeroed(static_cast<size_t>(size));
    TBlock palette = AllocZeroed(static_cast<size_t>(DI.PaletteSize) * sizeof(TColor32Rec));
    // If any step throws, the TBlocks free the new memory and Image keeps its old contents.
    ConvertPixels({static_cast<const uint8_t*>(Image.Bits), static_cast<uint8_t*>(bits.get()), PixelCountOf(Image), SI,
                   DI, Image.Palette, static_cast<TColor32Rec*>(palette.get())});
    // The old blocks are freed only after the conversion has completed.
    std::free(Image.Bits);
    std::free(Image.Palette);
    Image.Format = DI.Code;
    Image.Size = size;
    Image.Bits = bits.release();
    Image.Palette = static_cast<TColor32Rec*>(palette.release());
}

// Decodes a block image into a new image of its decoded format and size.
void DecodeInto(const TImageData& Image, const TFormatDescriptor& SI, TScopedImage& Decoded) {
    // The decoded image has the source's width and height, in the format SI names as its decoded
    // form.
    CreateImage(Image.Width, Image.Height, SI.DecodedFormat, Decoded.Image);
    // The encoded bytes and the decoded buffer are both passed as spans with their byte sizes.
    DecodeBlockFormat(std::span(static_cast<const uint8_t*>(Image.Bits), static_cast<size_t>(Image.Size)),
                      Image.Width, Image.Height,
                      std::span(static_cast<uint8_t*>(Decoded.Image.Bits), static_cast<size_t>(Decoded.Image.Size)),
                      Image.Format);
}

void ConvertBlockFormat(TImageData& Image, const TFormatDescriptor& SI, const TFormatDescriptor& DI) {
    // The working copies keep Image untouched until the result is complete.
    TScopedImage work;
    // A block source is decoded; a plain source is duplicated so that the original stays
    // untouched.
    if (SI.IsBlockFormat)
        DecodeInto(Image, SI, work);
    else
        DuplicateImage(Image, work.Image);

    if (!DI.IsBlockFormat) {
        // Here the working copy is no longer a block format, so this call takes the plain path.
        ChangeImageFormat(work.Image, DI.Code);
        ReplaceImage(Image, work);
        return;
    }

    // A block target is encoded from its decoded format, so the working copy is first brought into
    // that format.
    ChangeImageFormat(work.Image, DI.DecodedFormat);
    int32_t width = work.Image.Width;
    int32_t height = work.Image.Height;
    // AdjustSizeFn may change the width and height the target format accepts.
    DI.AdjustSizeFn(DI.Code, width, height);
    // Stretched, not padded, so the edges keep their colours.
    if (width != work.Image.Width || height != work.Image.Height) ResizeImageTo(work.Image, width, height, rfNearest);

    TScopedImage encoded;
    // The encoded image is created at the adjusted size, and the working copy has already been
    // resized to match.
    CreateImage(width, height, DI.Code, encoded.Image);
    EncodeBlockFormat(std::span(static_cast<const uint8_t*>(work.Image.Bits), static_cast<size_t>(work.Image.Size)),
                      width, height,
                      std::span(static_cast<uint8_t*>(encoded.Image.Bits), static_cast<size_t>(encoded.Image.Size)),
                      DI.Code);
    // Image is replaced only once encoding has finished.
    ReplaceImage(Image, encoded);
}

// ---------------------------------------------------------------------------------------------
// Median cut.

// Colours are counted in an open-addressing table. Which entry a colour lands in never shows in the
// result: a box's bounds, count and mean do not depend on the order of its entries.
constexpr int32_t NoEntry = -1;

struct TColorEntry {
    TColor32Rec Color;
    uint32_t Count;
    uint32_t Index;  // palette index, once the boxes are cut
};

class TColorTable {
public:
    void Clear() {
        // The slot count starts at 1024 and only doubles, so it is always a power of two and
        // masking with size - 1 wraps a probe.
        Slots_.assign(1024, NoEntry);
        Entries_.clear();
    }
    // The entry of Color, or NoEntry.
    [[nodiscard]] int32_t Find(TColor32Rec Color) const {
        // An empty table, which Add fills on first use, holds no colours.
        if (Slots_.empty()) return NoEntry;
        const uint32_t c = Color.Color();
        // Linear probing ends because Add keeps at least half the slots free, so an empty slot is
        // always reached.
        for (size_t i = SlotOf(c);; i = (i + 1) & (Slots_.size() - 1)) {
            const int32_t e = Slots_[i];
            if (e == NoEntry || Entries_[static_cast<size_t>(e)].Color.Color() == c) return e;
        }
    }
    void Add(TColor32Rec Color) {
        // The table is set up on first use, so a default-constructed table can be added to
        // directly.
        if (Slots_.empty()) Clear();
        const uint32_t c = Color.Color();
        size_t i = SlotOf(c);
        for (;; i = (i + 1) & (Slots_.size() - 1)) {
            const int32_t e = Slots_[i];
            if (e == NoEntry) break;
            if (Entries_[static_cast<size_t>(e)].Color.Color() == c) {
                // A repeated colour only raises its count.
                ++Entries_[static_cast<size_t>(e)].Count;
                return;
            }
        }
        // A slot holds the position of its entry in Entries_, and entries are never removed, so
        // positions stay valid across Grow.
        Slots_[i] = static_cast<int32_t>(Entries_.size());
        Entries_.push_back({Color, 1, 0});
        // At most half full, so probes stay short.
        if (Entries_.size() * 2 > Slots_.size()) Grow();
    }
    [[nodiscard]] std::vector<TColorEntry>& Entries() { return Entries_; }
    [[nodiscard]] const std::vector<TColorEntry>& Entries() const { return Entries_; }

private:
    [[nodiscard]] size_t SlotOf(uint32_t Color) const {
        // Multiplicative hash: the bits from position 32 upward are masked to the slot count.
        return static_cast<size_t>((static_cast<uint64_t>(Color) * 0x9E3779B97F4A7C15ull) >> 32) & (Slots_.size() - 1);
    }
    void Grow() {
        // Doubling discards the old slots and reinserts every entry by probing; entry positions do
        // not change.
        Slots_.assign(Slots_.size() * 2, NoEntry);
        for (size_t e = 0; e < Entries_.size(); ++e) {
            size_t i = SlotOf(Entries_[e].Color.Color());
            while (Slots_[i] != NoEntry) i = (i + 1) & (Slots_.size() - 1);
            Slots_[i] = static_cast<int32_t>(e);
        }
    }

    std::vector<int32_t> Slots_;
    std::vector<TColorEntry> Entries_;
};

// Channels of a box in the order the cut considers them.
enum { chAlpha, chRed, chGreen, chBlue };
// Weights per channel in the order of the enum above; each scales that channel's range when boxes
// compete for a cut.
constexpr std::array<int64_t, 4> ChannelWeights = {1024, 612, 1202, 234};

std::array<int32_t, 4> ChannelsOf(TColor32Rec Color) { return {Color.A, Color.R, Color.G, Color.B}; }

struct TColorBox {
    // Bounds per channel in ChannelsOf order (alpha, red, green, blue).
    std::array<int32_t, 4> Min{};
    std::array<int32_t, 4> Max{};
    // Sum of the counts of the entries in the box, which is the pixel count it covers.
    uint64_t Total = 0;
    // The count-weighted mean colour, set once cutting ends.
    TColor32Rec Color;
    // Positions in the counted table's entries; cleared once palette indexes are assigned.
    std::vector<int32_t> Entries;
};

struct TMedianCut {
    TColorTable Counted;             // colours counted since the last clear
    TColorTable Mapped;              // the colours of the last palette, with their indexes
    uint8_t MappedMask = 255;
    // After cutting, a box's position in this list is its palette index.
    std::vector<TColorBox> Boxes;    // palette order once built
};

// One reduction at a time per thread; the state lives between the steps of split calls.
TMedianCut& MedianCutState() {
    thread_local TMedianCut state;
    return state;
}

void Recompute(TColorBox& Box, const std::vector<TColorEntry>& Entries) {
    // Min starts above and Max below any byte value, so the first entry sets both.
    Box.Min.fill(256);
    Box.Max.fill(-1);
    Box.Total = 0;
    for (int32_t e : Box.Entries) {
        const auto ch = ChannelsOf(Entries[static_cast<size_t>(e)].Color);
        for (size_t c = 0; c < 4; ++c) {
            Box.Min[c] = std::min(Box.Min[c], ch[c]);
            Box.Max[c] = std::max(Box.Max[c], ch[c]);
        }
        Box.Total += Entries[static_cast<size_t>(e)].Count;
    }
}

int64_t WeightedRange(const TColorBox& Box, size_t Channel) {
    // A red range of 100 weighs 61200, while an alpha range of 60 weighs 61440 and is cut first.
    return static_cast<int64_t>(Box.Max[Channel] - Box.Min[Channel]) * ChannelWeights[Channel];
}

int64_t LargestWeightedRange(const TColorBox& Box) {
    int64_t largest = 0;
    for (size_t c = 0; c < 4; ++c) largest = std::max(largest, WeightedRange(Box, c));
    return largest;
}

TColor32Rec ReadColor(const uint8_t* Pixel, const TFormatDescriptor& Info) {
    // A8R8G8B8 pixels are read straight as four bytes; other formats go through the generic reader
    // without a palette.
    if (Info.Code == ifA8R8G8B8) {
        TColor32Rec c;
        std::memcpy(&c, Pixel, 4);
        return c;
    }
    return ReadPixel32Generic(Pixel, Info, nullptr);
}

void CountColors(TMedianCut& State, int32_t PixelCount, const uint8_t* Source, uint8_t Mask,
                 const TFormatDescriptor& SourceInfo) {
    const size_t step = static_cast<size_t>(SourceInfo.PixelBytes);
    // The byte mask is repeated into every channel: 0xF0 becomes 0xF0F0F0F0.
    const uint32_t mask = Mask * 0x01010101u;
    for (int32_t i = 0; i < PixelCount; ++i, Source += step)
        State.Counted.Add(TColor32Rec(ReadColor(Source, SourceInfo).Color() & mask));
}

void CutBoxes(TMedianCut& State, uint8_t Mask, int32_t Colors, TColor32Rec* Palette) {
    std::vector<TColorEntry>& entries = State.Counted.Entries();
    State.Boxes.clear();
    if (!entries.empty()) {
        TColorBox all;
        all.Entries.resize(entries.size());
        for (size_t e = 0; e < entries.size(); ++e) all.Entries[e] = static_cast<int32_t>(e);
        Recompute(all, entries);
        State.Boxes.push_back(std::move(all));
    }

    // Cutting stops at Colors boxes, or earlier when no colours were counted.
    while (!State.Boxes.empty() && std::cmp_less(State.Boxes.size(), Colors)) {
        size_t chosen = 0;
        int64_t largest = LargestWeightedRange(State.Boxes[0]);
        for (size_t b = 1; b < State.Boxes.size(); ++b) {
            const int64_t range = LargestWeightedRange(State.Boxes[b]);
            // Only a strictly larger range replaces the choice, so ties go to the earliest box.
            if (range > largest) {
                largest = range;
                chosen = b;
            }
        }
        // A largest range of zero means every box is a single colour, so no further cut is
        // possible.
        if (largest == 0) break;
        TColorBox& box = State.Boxes[chosen];
        size_t channel = 0;
        while (WeightedRange(box, channel) != largest) ++channel;
        // Since min <= split < max, both halves keep at least one entry: a red range of 10..31
        // splits at 20.
        const int32_t split = (box.Min[channel] + box.Max[channel]) / 2;
        TColorBox upper;
        std::vector<int32_t> lower;
        for (int32_t e : box.Entries) {
            if (ChannelsOf(entries[static_cast<size_t>(e)].Color)[channel] <= split)
                lower.push_back(e);
            else
                upper.Entries.push_back(e);
        }
        // The lower half stays in place and the upper half is appended as a new box.
        box.Entries = std::move(lower);
        Recompute(box, entries);
        Recompute(upper, entries);
        State.Boxes.push_back(std::move(upper));  // invalidates box
    }

    const int32_t unmasked = 255 - Mask;
    for (TColorBox& box : State.Boxes) {
        std::array<uint64_t, 4> sums{};
        for (int32_t e : box.Entries) {
            const TColorEntry& entry = entries[static_cast<size_t>(e)];
            const auto ch = ChannelsOf(entry.Color);
            for (size_t c = 0; c < 4; ++c) sums[c] += static_cast<uint64_t>(ch[c]) * entry.Count;
        }
        std::array<uint8_t, 4> mean{};
        // Floored mean per channel; Total is never zero because every box holds at least one
        // counted entry.
        for (size_t c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>(sums[c] / box.Total);
        box.Color = TColor32Rec(mean[chBlue], mean[chGreen], mean[chRed], mean[chAlpha]);
        // Colours the mask merged into this box must still find it when mapped.
        for (size_t c = 0; c < 4; ++c) {
            box.Min[c] &= Mask;
            // With mask 0xF0, a max of 0x50 becomes 0x5F, so unmasked colours counted as 0x50
            // still fall inside.
            box.Max[c] = (box.Max[c] & Mask) + unmasked;
        }
    }
    // The largest boxes come first; the stable sort keeps cut order among equal totals.
    std::stable_sort(State.Boxes.begin(), State.Boxes.end(),
                     [](const TColorBox& a, const TColorBox& b) { return a.Total > b.Total; });
    for (size_t b = 0; b < State.Boxes.size(); ++b) {
        // Each counted colour records its box's palette index for the exact lookup in MapPixels.
        for (int32_t e : State.Boxes[b].Entries) entries[static_cast<size_t>(e)].Index = static_cast<uint32_t>(b);
        State.Boxes[b].Entries = {};
    }
    // The counted colours now serve the mapping; counting starts afresh.
    State.Mapped = std::move(State.Counted);
    State.MappedMask = Mask;
    State.Counted.Clear();

    // Palette slots beyond the boxes are filled with black at alpha 255.
    for (int32_t i = 0; i < Colors; ++i)
        Palette[i] = std::cmp_less(i, State.Boxes.size()) ? State.Boxes[static_cast<size_t>(i)].Color
                                                          : TColor32Rec(0, 0, 0, 255);
}

// The first box, in palette order, whose bounds hold the colour; 0 when none does.
uint32_t BoxIndexOf(const std::vector<TColorBox>& Boxes, TColor32Rec Color) {
    const auto ch = ChannelsOf(Color);
    for (size_t b = 0; b < Boxes.size(); ++b) {
        const TColorBox& box = Boxes[b];
        // Bounds are inclusive in all four channels.
        if (ch[0] >= box.Min[0] && ch[0] <= box.Max[0] && ch[1] >= box.Min[1] && ch[1] <= box.Max[1] &&
            ch[2] >= box.Min[2] && ch[2] <= box.Max[2] && ch[3] >= box.Min[3] && ch[3] <= box.Max[3])
            return static_cast<uint32_t>(b);
    }
    // An unmatched colour maps to the first, most populous entry.
    return 0;
}

void MapPixels(const TMedianCut& State, int32_t PixelCount, const uint8_t* Source, uint8_t* Dest,
               const TFormatDescriptor& DestInfo, const TFormatDescriptor& SourceInfo) {
    // Without a mask the boxes do not overlap, so a counted colour's own box is the first that holds
    // it; masked boxes were widened and may overlap, so those colours are searched box by box.
    const bool exact = State.MappedMask == 255;
    constexpr size_t CacheSlots = 65536;
    struct TSlot {
        uint32_t Color;
        uint32_t Index;
        bool Used;
    };
    // Masked mapping caches lookups in a direct-mapped table of 65536 slots; exact mapping needs
    // no cache.
    std::vector<TSlot> cache(exact ? 0 : CacheSlots, TSlot{0, 0, false});
    const size_t step = static_cast<size_t>(SourceInfo.PixelBytes);
    const size_t destStep = static_cast<size_t>(DestInfo.PixelBytes);
    const std::vector<TColorEntry>& entries = State.Mapped.Entries();
    for (int32_t i = 0; i < PixelCount; ++i, Source += step, Dest += destStep) {
        const TColor32Rec c = ReadColor(Source, SourceInfo);
        uint32_t index;
        if (exact) {
            const int32_t e = State.Mapped.Find(c);
            // A colour absent from the counted table, for example from pixels not counted, falls
            // back to the box search.
            index = e != NoEntry ? entries[static_cast<size_t>(e)].Index : BoxIndexOf(State.Boxes, c);
        } else {
            const uint32_t color = c.Color();
            // The 32-bit product wraps, and its top 16 bits give a slot in 0..65535.
            TSlot& slot = cache[(color * 2654435761u) >> 16];
            // A colliding colour overwrites the slot, so the cache only spares repeated searches.
            if (!slot.Used || slot.Color != color) slot = {color, BoxIndexOf(State.Boxes, c), true};
            index = slot.Index;
        }
        WriteIndex(Dest, DestInfo, index);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void MedianCutReduce(int32_t PixelCount, const uint8_t* Source, uint8_t* Dest, uint32_t Steps, uint8_t* Palette,
                     uint8_t ChannelMask, int32_t Colors, const TFormatDescriptor& DestInfo,
                     const TFormatDescriptor& SourceInfo) {
    // The same clamp as ReduceToIndexed, so the palette must hold the clamped number of entries.
    Colors = std::clamp(Colors, int32_t{2}, int32_t{4096});
    TMedianCut& state = MedianCutState();
    // The steps run in bit order: clear, count, build, map. Several counting calls can feed one
    // palette when the table is cleared only once.
    if (Steps & mcClearTable) state.Counted.Clear();
    if (Steps & mcCountColors) {
        TXDV_IMAGING_ASSERT(!SourceInfo.IsBlockFormat && !SourceInfo.IsIndexed && SourceInfo.PixelBytes > 0);
        TXDV_IMAGING_ASSERT(PixelCount >= 0 && Source != nullptr);
        CountColors(state, PixelCount, Source, ChannelMask, SourceInfo);
    }
    if (Steps & mcBuildPalette) {
        TXDV_IMAGING_ASSERT(Palette != nullptr);
        // Building without counted colours gives no boxes, and the palette is filled entirely with
        // black at alpha 255.
        CutBoxes(state, ChannelMask, Colors, reinterpret_cast<TColor32Rec*>(Palette));
    }
    if (Steps & mcMapPixels) {
        TXDV_IMAGING_ASSERT(!SourceInfo.IsBlockFormat && !SourceInfo.IsIndexed && SourceInfo.PixelBytes > 0);
        // The target must use one- or two-byte indexes, which WriteIndex writes.
        TXDV_IMAGING_ASSERT(DestInfo.PixelBytes == 1 || DestInfo.PixelBytes == 2);
        TXDV_IMAGING_ASSERT(PixelCount >= 0 && Source != nullptr && Dest != nullptr);
        // Mapping uses the palette from the last build in this thread, not the colours counted
        // since.
        MapPixels(state, PixelCount, Source, Dest, DestInfo, SourceInfo);
    }
}

bool ChangeImageFormat(TImageData& Image, int32_t Format) {
    TXDV_IMAGING_ASSERT(IsFormatCodeValid(Format));
    if (!IsImageValid(Image)) return false;
    // ifDefault is resolved before the format rows are looked up.
    if (Format == ifDefault) Format = DefaultFormat;
    const TFormatDescriptor& SI = *FormatRow(Image.Format);
    const TFormatDescriptor& DI = *FormatRow(Format);
    // Converting to the same format is a no-op that still reports success.
    if (SI.Code == DI.Code) return true;
    try {
        if (SI.SwapTwin == DI.Code && DI.SwapTwin == SI.Code) {
            // Twin formats differ only in the order of two channels, so channels 2 and 0 are
            // swapped in place.
            ExchangeChannels(Image, 2, 0);
            Image.Format = DI.Code;
        } else if (SI.IsBlockFormat || DI.IsBlockFormat) {
            ConvertBlockFormat(Image, SI, DI);
        } else {
            ConvertPlain(Image, SI, DI);
        }
    } catch (...) {
        // Any exception from the three paths is reported through RaiseImagingError with the target
        // format's name and a description of the image.
        RaiseImagingError("Error while converting image to format \"%s\". %s", FormatNameOf(Format).c_str(),
                          DescribeImage(Image).c_str());
    }
    // False is returned only for an invalid image.
    return true;
}

bool FlipImageRows(TImageData& Image) {
    if (!IsImageValid(Image)) return false;
    try {
        const TImageFormat original = Image.Format;
        const bool block = FormatRow(original)->IsBlockFormat;
        // Block formats are flipped in DefaultFormat and encoded back afterwards, since their rows
        // are not stored one by one.
        if (block) ChangeImageFormat(Image, DefaultFormat);
        const size_t rowBytes =
            CheckedMul(static_cast<size_t>(Image.Width), static_cast<size_t>(FormatRow(Image.Format)->PixelBytes));
        auto* bits = static_cast<uint8_t*>(Image.Bits);
        // Rows are swapped in pairs from the outside in; the middle row of an odd height stays
        // put.
        for (int32_t top = 0, bottom = Image.Height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(bits + static_cast<size_t>(top) * rowBytes, bits + static_cast<size_t>(top + 1) * rowBytes,
                             bits + static_cast<size_t>(bottom) * rowBytes);
        // Converting back runs the block encoder again, including any size adjustment the format
        // applies.
        if (block) ChangeImageFormat(Image, original);
    } catch (...) {
        // Failures in either conversion or in the row size product are reported as flipping
        // errors.
        RaiseImagingError("Error while flipping image. %s", DescribeImage(Image).c_str());
    }
    return true;
}

}  // namespace txdv::imaging
