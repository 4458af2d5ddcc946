#pragma once
// Checked integer arithmetic: sizes computed from untrusted widths, heights and counts must never wrap.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/errors.h"

namespace txdv {

template <std::integral T>
[[nodiscard]] constexpr T CheckedAdd(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) throw OverflowError();
    return r;
}

template <std::integral T>
[[nodiscard]] constexpr T CheckedSub(T a, T b) {
    T r{};
    if (__builtin_sub_overflow(a, b, &r)) throw OverflowError();
    return r;
}

template <std::integral T>
[[nodiscard]] constexpr T CheckedMul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) throw OverflowError();
    return r;
}

// Product of several factors, e.g. CheckedMul(width, height, bytesPerPixel).
template <std::integral T, std::integral... Rest>
[[nodiscard]] constexpr T CheckedMul(T a, T b, Rest... rest) {
    return CheckedMul<T>(CheckedMul<T>(a, b), static_cast<T>(rest)...);
}

// Converts between integer types, raising OverflowError when the value does not fit.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr To CheckedCast(From v) {
    if (!std::in_range<To>(v)) throw OverflowError();
    return static_cast<To>(v);
}

// Raises RangeError unless 0 <= index < count.
template <std::integral T, std::integral U>
constexpr void CheckIndex(T index, U count) {
    if (std::cmp_less(index, 0) || !std::cmp_less(index, count)) throw RangeError();
}

} // namespace txdv
