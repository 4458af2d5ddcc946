#pragma once
// Byte helpers shared by the parts of the PNG engine (internal to the formats).
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/imaging_types.h"

namespace txdv::imaging::png_detail {

[[noreturn]] inline void PngError(const std::string& msg) { throw EImagingError(msg); }

inline std::uint32_t ReadBE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline std::uint16_t ReadBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// One pixel of 16-bit words between PNG's big-endian red, green, blue (alpha) and the library's
// little-endian blue, green, red (alpha): the same byte moves serve both ways.
inline void ExchangeRgb16Pixel(const std::uint8_t* src, std::uint8_t* dst, bool alpha) {
    for (int i = 0; i < 6; ++i) dst[i] = src[5 - i];
    if (alpha) {
        dst[6] = src[7];
        dst[7] = src[6];
    }
}

}  // namespace txdv::imaging::png_detail
