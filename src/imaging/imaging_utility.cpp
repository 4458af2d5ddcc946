/*
 * Free-standing helpers with no shared mutable state beyond a CRC-32 lookup table that is built at
 * compile time for Crc32Accumulate. Conversions whose result cannot fit throw OverflowError, and
 * the mipmap and rectangle sums go through CheckedAdd. The three clipping entry points shrink
 * coordinates in place, one axis at a time. Copy clipping moves the source and destination starts
 * together, and stretch clipping also rescales the opposite size to keep the ratio.
 */
#include "imaging/imaging_utility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "common/errors.h"

namespace txdv::imaging {

void ReleaseBlock(void*& Block) noexcept {
    if (Block != nullptr) {
        std::free(Block);
        Block = nullptr;
    }
}

void ReleaseBlockIfSet(void* Block) noexcept {
    if (Block != nullptr) std::free(Block);
}

std::exception_ptr ActiveException() noexcept { return std::current_exception(); }

// Rethrowing inside a local try is what reaches the message. A std::exception gives what(), any
// other thrown type gives "Unknown exception", and a call with no active exception returns an
// empty string.
std::string ActiveExceptionMessage() {
    std::exception_ptr active = std::current_exception();
    if (!active) return {};
    try {
        std::rethrow_exception(active);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

std::string ExtensionWithoutDot(const std::string& FileName) {
    // The dot is searched together with the path separators, so a dot in a directory name is
    // ignored: "dir.d/file" finds the slash and returns "", while "a.tar.gz" finds the last dot
    // and returns "gz", and "name." returns ".".
    const size_t pos = FileName.find_last_of("./\\:");
    if (pos == std::string::npos || FileName[pos] != '.') return {};
    if (pos + 1 == FileName.size()) return ".";
    return FileName.substr(pos + 1);
}

bool MatchesWildcard(const std::string& Subject, const std::string& Mask, bool CaseSensitive) {
    if (Mask.empty()) return true;
    auto same = [CaseSensitive](char a, char b) {
        if (CaseSensitive) return a == b;
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    // Greedy walk with one back-track point: the last "*" seen and where its run ends in the
    // subject. Same answers as trying every position, without the exponential cost.
    size_t s = 0, m = 0;
    size_t starMask = std::string::npos, starSubject = 0;
    while (s < Subject.size()) {
        if (m < Mask.size() && Mask[m] == '*') {
            while (m < Mask.size() && Mask[m] == '*') ++m;
            if (m == Mask.size()) return true;
            starMask = m;
            starSubject = s;
        } else if (m < Mask.size() && (Mask[m] == '?' || same(Mask[m], Subject[s]))) {
            ++m;
            ++s;
        } else if (starMask != std::string::npos) {
            m = starMask;
            s = ++starSubject;
        } else {
            return false;
        }
    }
    while (m < Mask.size() && (Mask[m] == '*' || Mask[m] == '?')) ++m;
    return m == Mask.size();
}

int32_t LimitInt(int32_t Value, int32_t Low, int32_t High) {
    if (Value < Low) return Low;
    if (Value > High) return High;
    return Value;
}

uint8_t LimitToByte(int32_t Value) { return static_cast<uint8_t>(LimitInt(Value, 0, 255)); }

uint16_t LimitTo16Bit(int32_t Value) { return static_cast<uint16_t>(LimitInt(Value, 0, 65535)); }

int32_t PowerOfTwo(int32_t Exponent) {
    CheckIndex(Exponent, 31);
    return int32_t{1} << Exponent;
}

int32_t ExponentOfTwo(int32_t Value) {
    for (int32_t e = 0; e <= 30; ++e)
        if (Value == (int32_t{1} << e)) return e;
    return -1;
}

namespace {
int32_t ToInt32(double v) {
    // The negated test also rejects NaN, which fails both comparisons. So NaN and values outside
    // int32_t range throw OverflowError instead of reaching the cast.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw OverflowError();
    return static_cast<int32_t>(v);
}
} // namespace

int32_t RoundDown(float Value) { return ToInt32(std::floor(static_cast<double>(Value))); }

int32_t RoundUp(float Value) { return ToInt32(std::ceil(static_cast<double>(Value))); }

void OrderPair(int32_t& A, int32_t& B) noexcept {
    if (B < A) ExchangeValues(A, B);
}

uint16_t ScaleWord(uint16_t Value, uint16_t Numerator, uint16_t Denominator) {
    if (Denominator == 0) throw OverflowError("Division by zero");
    // Two 16-bit factors multiply without overflow in 32 bits: 40000 x 3 / 2 gives 60000, and
    // 50000 x 2 / 1 gives 100000, which the next line caps at 65535.
    const uint32_t r = static_cast<uint32_t>(Value) * Numerator / Denominator;
    // A result past 16 bits would otherwise wrap to a small value.
    return r > 65535 ? uint16_t{65535} : static_cast<uint16_t>(r);
}

uint16_t ReverseBytes16(uint16_t Value) noexcept { return static_cast<uint16_t>(Value << 8 | Value >> 8); }

uint32_t ReverseBytes32(uint32_t Value) noexcept {
    return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

void ReverseBytes16Array(void* Data, size_t Count) noexcept {
    auto* p = static_cast<uint8_t*>(Data);
    for (size_t i = 0; i < Count; ++i, p += 2) std::swap(p[0], p[1]);
}

void ReverseBytes32Array(void* Data, size_t Count) noexcept {
    auto* p = static_cast<uint8_t*>(Data);
    for (size_t i = 0; i < Count; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

namespace {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

// Repeats the Width little-endian bytes of Value over ByteCount bytes; a tail takes the low bytes.
void FillPattern(void* Dest, size_t ByteCount, uint32_t Value, size_t Width) noexcept {
    uint8_t pattern[4];
    for (size_t i = 0; i < 4; ++i) pattern[i] = static_cast<uint8_t>(Value >> (8 * i));
    auto* p = static_cast<uint8_t*>(Dest);
    for (size_t i = 0; i < ByteCount; ++i) p[i] = pattern[i % Width];
}
} // namespace

void Crc32Accumulate(uint32_t& Crc, const void* Data, size_t Size) noexcept {
    const auto* p = static_cast<const uint8_t*>(Data);
    uint32_t crc = Crc;
    for (size_t i = 0; i < Size; ++i) crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    Crc = crc;
}

void FillBytes(void* Dest, size_t ByteCount, uint8_t Value) noexcept {
    if (ByteCount > 0) std::memset(Dest, Value, ByteCount);
}

void FillWords(void* Dest, size_t ByteCount, uint16_t Value) noexcept { FillPattern(Dest, ByteCount, Value, 2); }

void FillLongs(void* Dest, size_t ByteCount, uint32_t Value) noexcept { FillPattern(Dest, ByteCount, Value, 4); }

int32_t MipLevelCount(int32_t Width, int32_t Height) {
    if (Width <= 0 || Height <= 0) return 0;
    int32_t count = 1;
    while (Width > 1 || Height > 1) {
        Width = std::max(Width / 2, 1);
        Height = std::max(Height / 2, 1);
        ++count;
    }
    return count;
}

int32_t MipChainLength(int32_t Size, int32_t Levels) {
    int32_t total = Size;
    for (int32_t k = 1; k < Levels; ++k) {
        // Shifts of 31 or more are undefined for int32_t, so those levels take -1 or 0 directly;
        // max then lifts each level to 1 and min caps it at Size. Size 16 with 3 levels gives 16 +
        // 8 + 4 = 28, and Size 4 with 5 levels gives 4 + 2 + 1 + 1 + 1 = 9.
        const int32_t level = k < 31 ? (Size >> k) : (Size < 0 ? -1 : 0);
        total = CheckedAdd(total, std::min(std::max(level, 1), Size));
    }
    return total;
}

TRect RectFromSize(int32_t X, int32_t Y, int32_t Width, int32_t Height) {
    return TRect{X, Y, CheckedAdd(X, Width), CheckedAdd(Y, Height)};
}

namespace {
void ClipAxis(int32_t& Start, int32_t& Size, int32_t ClipStart, int32_t ClipEnd) {
    // Start -5 with Size 20 against 0..10 becomes Start 0, Size 15, and then Size 10. A start past
    // ClipEnd drives Size negative, and the last line sets it to 0. The 64-bit sum avoids int32_t
    // overflow.
    if (Start < ClipStart) {
        Size -= ClipStart - Start;
        Start = ClipStart;
    }
    if (static_cast<int64_t>(Start) + Size > ClipEnd) Size = ClipEnd - Start;
    if (Size < 0) Size = 0;
}

// One axis of a copy. Source and destination move together, so the pixel that lands on a
// destination position is always the one it would be without clipping, whichever start was
// negative.
void ClipCopyAxis(int32_t& S, int32_t& D, int32_t& N, int32_t L, int32_t C0, int32_t C1) {
    // Take source 0, destination -3 and size 10, in an 8-wide source clipped to 0..100. The
    // destination cut moves the source to 3 and the size to 7, then the source edge trims the size
    // to 5, so source 3..7 lands on destination 0..4.
    if (D < C0) {
        const int32_t k = C0 - D;
        S += k;
        N -= k;
        D = C0;
    }
    // A negative source start shifts the destination forward by the same amount, so the
    // destination stays inside the left clip edge set above.
    if (S < 0) {
        D -= S;
        N += S;
        S = 0;
    }
    if (static_cast<int64_t>(S) + N > L) N = L - S;
    if (static_cast<int64_t>(D) + N > C1) N = C1 - D;
}

int32_t RoundNear(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

void ClipStretchAxis(int32_t& S, int32_t& N, int32_t& D, int32_t& M, int32_t L, int32_t C0, int32_t C1) {
    if (N <= 0 || M <= 0) return; // nothing to draw; no ratio to keep
    // r is destination pixels per source pixel. Take source 0 size 10 drawn at -10 size 20, with
    // left clip 0: r is 2, and the 10 cut destination pixels skip 5 source pixels, leaving source
    // 5 size 5 drawn at 0 size 10.
    const double r = static_cast<double>(M) / N;
    if (D < C0) {
        const int32_t k = C0 - D;
        M -= k;
        const int32_t skipped = RoundNear(k / r);
        S += skipped;
        N -= skipped;
        D = C0;
    }
    if (S < 0) {
        const int32_t moved = RoundNear(-S * r);
        N += S;
        D += moved;
        M -= moved;
        S = 0;
    }
    // End trims rescale the opposite size by the fraction kept instead of using r again. The N > 0
    // and M > 0 tests avoid dividing by zero after earlier cuts.
    if (static_cast<int64_t>(S) + N > L && N > 0) {
        const int32_t newN = L - S;
        M = RoundNear(static_cast<double>(newN) / N * M);
        N = newN;
    }
    if (static_cast<int64_t>(D) + M > C1 && M > 0) {
        const int32_t newM = C1 - D;
        N = RoundNear(static_cast<double>(newM) / M * N);
        M = newM;
    }
}
} // namespace

void ClipToRect(int32_t& X, int32_t& Y, int32_t& Width, int32_t& Height, const TRect& Clip) {
    // Clip.Right and Clip.Bottom act as exclusive ends, one past the last usable position.
    ClipAxis(X, Width, Clip.Left, Clip.Right);
    ClipAxis(Y, Height, Clip.Top, Clip.Bottom);
}

void ClipCopyRects(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX, int32_t& DstY,
                   int32_t SrcImageWidth, int32_t SrcImageHeight, const TRect& DstClip) {
    ClipCopyAxis(SrcX, DstX, Width, SrcImageWidth, DstClip.Left, DstClip.Right);
    ClipCopyAxis(SrcY, DstY, Height, SrcImageHeight, DstClip.Top, DstClip.Bottom);
}

void ClipStretchRects(int32_t& SrcX, int32_t& SrcY, int32_t& SrcWidth, int32_t& SrcHeight, int32_t& DstX,
                      int32_t& DstY, int32_t& DstWidth, int32_t& DstHeight, int32_t SrcImageWidth,
                      int32_t SrcImageHeight, const TRect& DstClip) {
    ClipStretchAxis(SrcX, SrcWidth, DstX, DstWidth, SrcImageWidth, DstClip.Left, DstClip.Right);
    ClipStretchAxis(SrcY, SrcHeight, DstY, DstHeight, SrcImageHeight, DstClip.Top, DstClip.Bottom);
}

} // namespace txdv::imaging
