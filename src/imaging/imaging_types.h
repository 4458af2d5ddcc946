#pragma once
// Types shared by the whole imaging library: the image record, the pixel-format table rows,
// the colour forms and the library's exceptions.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace txdv::imaging {

// ---------------------------------------------------------------------------------------------
// Pixel format codes. One constant per row of the format table; code 1 means "the default
// format" (A8R8G8B8) wherever a code is accepted.
using TImageFormat = int32_t;

inline constexpr TImageFormat ifUnknown = 0;
inline constexpr TImageFormat ifDefault = 1;
inline constexpr TImageFormat ifIndex8 = 10;
inline constexpr TImageFormat ifGray8 = 40;
inline constexpr TImageFormat ifA8Gray8 = 41;
inline constexpr TImageFormat ifGray16 = 42;
inline constexpr TImageFormat ifGray32 = 43;
inline constexpr TImageFormat ifGray64 = 44;
inline constexpr TImageFormat ifA16Gray16 = 45;
inline constexpr TImageFormat ifX5R1G1B1 = 80;
inline constexpr TImageFormat ifR3G3B2 = 81;
inline constexpr TImageFormat ifR5G6B5 = 82;
inline constexpr TImageFormat ifA1R5G5B5 = 83;
inline constexpr TImageFormat ifA4R4G4B4 = 84;
inline constexpr TImageFormat ifX1R5G5B5 = 85;
inline constexpr TImageFormat ifX4R4G4B4 = 86;
inline constexpr TImageFormat ifR8G8B8 = 87;
inline constexpr TImageFormat ifA8R8G8B8 = 88;
inline constexpr TImageFormat ifX8R8G8B8 = 89;
inline constexpr TImageFormat ifR16G16B16 = 90;
inline constexpr TImageFormat ifA16R16G16B16 = 91;
inline constexpr TImageFormat ifB16G16R16 = 92;
inline constexpr TImageFormat ifA16B16G16R16 = 93;
inline constexpr TImageFormat ifR32F = 170;
inline constexpr TImageFormat ifA32R32G32B32F = 171;
inline constexpr TImageFormat ifA32B32G32R32F = 172;
inline constexpr TImageFormat ifR16F = 173;
inline constexpr TImageFormat ifA16R16G16B16F = 174;
inline constexpr TImageFormat ifA16B16G16R16F = 175;
inline constexpr TImageFormat ifDXT1 = 220;
inline constexpr TImageFormat ifDXT3 = 221;
inline constexpr TImageFormat ifDXT5 = 222;
inline constexpr TImageFormat ifBTC = 223;
inline constexpr TImageFormat ifATI1N = 224;
inline constexpr TImageFormat ifATI2N = 225;

// Highest code the format table has a slot for.
inline constexpr TImageFormat MaxFormatCode = 225;
// Number of formats that have a row.
inline constexpr int FormatRowCount = 33;

// ---------------------------------------------------------------------------------------------
// Colour forms.

// 32-bit colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TColor32 = uint32_t;

// The same colour seen as its bytes in memory order: blue, green, red, alpha.
struct TColor32Rec {
    uint8_t B = 0, G = 0, R = 0, A = 0;

    constexpr TColor32Rec() = default;
    constexpr TColor32Rec(uint8_t b, uint8_t g, uint8_t r, uint8_t a) : B(b), G(g), R(r), A(a) {}
    constexpr explicit TColor32Rec(TColor32 c)
        : B(static_cast<uint8_t>(c)), G(static_cast<uint8_t>(c >> 8)), R(static_cast<uint8_t>(c >> 16)),
          A(static_cast<uint8_t>(c >> 24)) {}

    [[nodiscard]] constexpr TColor32 Color() const {
        return static_cast<TColor32>(B) | static_cast<TColor32>(G) << 8 | static_cast<TColor32>(R) << 16 |
               static_cast<TColor32>(A) << 24;
    }
    // Channel by memory position: 0 blue, 1 green, 2 red, 3 alpha.
    constexpr uint8_t& operator[](int i) { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    constexpr uint8_t operator[](int i) const { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    friend constexpr bool operator==(const TColor32Rec&, const TColor32Rec&) = default;
};
static_assert(sizeof(TColor32Rec) == 4);

// Four 16-bit channels in the order blue, green, red, alpha.
struct TColor64Rec {
    uint16_t B = 0, G = 0, R = 0, A = 0;

    constexpr uint16_t& operator[](int i) { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    constexpr uint16_t operator[](int i) const { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    friend constexpr bool operator==(const TColor64Rec&, const TColor64Rec&) = default;
};
static_assert(sizeof(TColor64Rec) == 8);

// Four floats in the order blue, green, red, alpha; 0.0 to 1.0 is the normal range.
struct TColorFPRec {
    float B = 0, G = 0, R = 0, A = 0;

    constexpr float& operator[](int i) { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    constexpr float operator[](int i) const { return i == 0 ? B : i == 1 ? G : i == 2 ? R : A; }
    friend constexpr bool operator==(const TColorFPRec&, const TColorFPRec&) = default;
};
static_assert(sizeof(TColorFPRec) == 16);

// ---------------------------------------------------------------------------------------------
// The image record. Kept by value, passed by reference. An all-zero record is the empty image.
// Bits and Palette are owned by the record; copying the record by value shares them. Both are
// std::malloc/std::calloc blocks and ReleaseImage frees them with std::free: code that swaps in
// new pixel memory allocates it the same way.
struct TImageData {
    int32_t Width = 0;
    int32_t Height = 0;
    TImageFormat Format = ifUnknown;
    int32_t Size = 0;
    void* Bits = nullptr;             // Size bytes, rows top to bottom, no row padding
    TColor32Rec* Palette = nullptr;   // PaletteSize entries for indexed formats, else nullptr
};

using TDynImageDataArray = std::vector<TImageData>;

// ---------------------------------------------------------------------------------------------
// Format table rows.

// Bit layout of a packed 8/16-bit format. Channels are packed alpha highest, blue lowest.
struct TChannelMasks {
    uint8_t AlphaBits = 0, RedBits = 0, GreenBits = 0, BlueBits = 0;
    uint32_t AlphaMask = 0, RedMask = 0, GreenMask = 0, BlueMask = 0;
    uint8_t AlphaShift = 0, RedShift = 0, GreenShift = 0, BlueShift = 0;
    // 2^bits - 1, but at least 1 so a channel of 0 bits never divides by zero.
    uint8_t AlphaMax = 1, RedMax = 1, GreenMax = 1, BlueMax = 1;
};

struct TFormatDescriptor;

using TDataSizeFn = int32_t (*)(TImageFormat Format, int32_t Width, int32_t Height);
using TAdjustSizeFn = void (*)(TImageFormat Format, int32_t& Width, int32_t& Height);
// Pixel functions work on one pixel's bytes. Palette is used by indexed formats only.
using TReadPixel32Fn = TColor32Rec (*)(const void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette);
using TWritePixel32Fn = void (*)(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette,
                                 TColor32Rec Color);
using TReadPixelFloatFn = TColorFPRec (*)(const void* Pixel, const TFormatDescriptor& Info,
                                          const TColor32Rec* Palette);
using TWritePixelFloatFn = void (*)(void* Pixel, const TFormatDescriptor& Info, const TColor32Rec* Palette,
                                    TColorFPRec Color);

struct TFormatDescriptor {
    TImageFormat Code = ifUnknown;
    char Name[16] = {};             // zero-padded
    int32_t PixelBytes = 0;         // 0 for block formats
    int32_t Channels = 0;
    int32_t PaletteSize = 0;        // 256 for Index8, else 0
    bool IsGray = false;
    bool HasAlpha = false;
    bool IsFloat = false;           // 32-bit floats or 16-bit half floats
    bool HasChannelMasks = false;
    bool RedBlueSwapped = false;    // red stored in the lowest channel position
    TImageFormat SwapTwin = ifUnknown;
    bool IsIndexed = false;
    bool IsBlockFormat = false;     // 4x4 blocks, no per-pixel access
    const TChannelMasks* ChannelMasks = nullptr;
    TDataSizeFn DataSizeFn = nullptr;
    TAdjustSizeFn AdjustSizeFn = nullptr;
    TReadPixel32Fn ReadPixel32Fn = nullptr;       // nullptr for block formats
    TReadPixelFloatFn ReadPixelFloatFn = nullptr;
    TWritePixel32Fn WritePixel32Fn = nullptr;
    TWritePixelFloatFn WritePixelFloatFn = nullptr;
    TImageFormat DecodedFormat = ifUnknown;       // for block formats, the plain format they decode to
};

// ---------------------------------------------------------------------------------------------
// Exceptions.

// The library's error: failures of public operations, with the cause's message appended.
class EImagingError : public std::runtime_error {
public:
    explicit EImagingError(const std::string& msg) : std::runtime_error(msg) {}
};

// A broken precondition (nil pointer, bad size, unknown format code). Always compiled in.
class EImagingAssertion : public std::logic_error {
public:
    EImagingAssertion(const std::string& unit, int line)
        : std::logic_error("Assertion failed (" + unit + ", line " + std::to_string(line) + ")"),
          unit_(unit), line_(line) {}
    [[nodiscard]] const std::string& Unit() const { return unit_; }
    [[nodiscard]] int Line() const { return line_; }

private:
    std::string unit_;
    int line_;
};

// Raises EImagingAssertion naming the source unit and line.
[[noreturn]] void FailImagingAssertion(const char* file, int line);

} // namespace txdv::imaging

#define TXDV_IMAGING_ASSERT(cond)                                                   \
    do {                                                                            \
        if (!(cond)) ::txdv::imaging::FailImagingAssertion(__FILE__, __LINE__);     \
    } while (0)
