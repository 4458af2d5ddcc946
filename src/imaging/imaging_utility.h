#pragma once
// Small routines the imaging library shares: release helpers, file-name pieces, wildcard
// matching, clamps, rounding, byte order, fills, CRC-32, mipmap arithmetic and clipping.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace txdv::imaging {

// Drops the object and leaves the owner empty.
template <class T>
void ReleaseObject(std::unique_ptr<T>& Object) {
    std::unique_ptr<T> dropped = std::move(Object);
}
// Frees a malloc'ed block when set and clears the pointer.
void ReleaseBlock(void*& Block) noexcept;
void ReleaseBlockIfSet(void* Block) noexcept;

// The exception being handled, nullptr outside a handler; and its message ("" when none).
std::exception_ptr ActiveException() noexcept;
std::string ActiveExceptionMessage();

// Extension of a file name without its dot ("" when none; a lone "." stays).
std::string ExtensionWithoutDot(const std::string& FileName);
// "*" any run, "?" any one character. Empty mask matches everything.
bool MatchesWildcard(const std::string& Subject, const std::string& Mask, bool CaseSensitive);

int32_t LimitInt(int32_t Value, int32_t Low, int32_t High);
uint8_t LimitToByte(int32_t Value);
uint16_t LimitTo16Bit(int32_t Value);
int32_t PowerOfTwo(int32_t Exponent);
// Exponent of 1, 2, 4, ... 2^30; -1 for anything else.
int32_t ExponentOfTwo(int32_t Value);
int32_t RoundDown(float Value);
int32_t RoundUp(float Value);

inline int32_t PickInt(bool Condition, int32_t IfTrue, int32_t IfFalse) { return Condition ? IfTrue : IfFalse; }
inline int32_t ChooseInt(bool Condition, int32_t IfTrue, int32_t IfFalse) { return Condition ? IfTrue : IfFalse; }
inline float PickSingle(bool Condition, float IfTrue, float IfFalse) { return Condition ? IfTrue : IfFalse; }
inline std::string PickString(bool Condition, const std::string& IfTrue, const std::string& IfFalse) {
    return Condition ? IfTrue : IfFalse;
}

template <class T>
void ExchangeValues(T& A, T& B) noexcept {
    T t = A;
    A = B;
    B = t;
}
// Ascending order: exchanges when B < A.
void OrderPair(int32_t& A, int32_t& B) noexcept;
inline int32_t SmallerInt(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t LargerInt(int32_t A, int32_t B) { return A > B ? A : B; }

// Value x Numerator div Denominator in 32 bits, truncating.
uint16_t ScaleWord(uint16_t Value, uint16_t Numerator, uint16_t Denominator);

uint16_t ReverseBytes16(uint16_t Value) noexcept;
uint32_t ReverseBytes32(uint32_t Value) noexcept;
void ReverseBytes16Array(void* Data, size_t Count) noexcept;
void ReverseBytes32Array(void* Data, size_t Count) noexcept;

// Standard reflected CRC-32 update; the caller supplies the initial value and the final inversion.
void Crc32Accumulate(uint32_t& Crc, const void* Data, size_t Size) noexcept;

// Fill ByteCount bytes with the value repeated (little-endian words; a tail takes the low bytes).
void FillBytes(void* Dest, size_t ByteCount, uint8_t Value) noexcept;
void FillWords(void* Dest, size_t ByteCount, uint16_t Value) noexcept;
void FillLongs(void* Dest, size_t ByteCount, uint32_t Value) noexcept;

// Levels of a full mipmap chain: 0 when a side is not positive, 256 x 64 gives 9.
int32_t MipLevelCount(int32_t Width, int32_t Height);
// Size + sum over k = 1..Levels-1 of max(Size >> k, 1), limited to Size per term.
int32_t MipChainLength(int32_t Size, int32_t Levels);

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

TRect RectFromSize(int32_t X, int32_t Y, int32_t Width, int32_t Height);
void ClipToRect(int32_t& X, int32_t& Y, int32_t& Width, int32_t& Height, const TRect& Clip);
// Clips a copy of a Width x Height rectangle from (SrcX, SrcY) of a SrcImageWidth x SrcImageHeight
// source to (DstX, DstY) inside DstClip. A size ending at 0 or below means nothing to copy.
void ClipCopyRects(int32_t& SrcX, int32_t& SrcY, int32_t& Width, int32_t& Height, int32_t& DstX, int32_t& DstY,
                   int32_t SrcImageWidth, int32_t SrcImageHeight, const TRect& DstClip);
// Same for a stretched copy; the ratio of the two sizes is kept while clipping.
void ClipStretchRects(int32_t& SrcX, int32_t& SrcY, int32_t& SrcWidth, int32_t& SrcHeight, int32_t& DstX,
                      int32_t& DstY, int32_t& DstWidth, int32_t& DstHeight, int32_t SrcImageWidth,
                      int32_t SrcImageHeight, const TRect& DstClip);

} // namespace txdv::imaging
