/*
 * Builds PNG byte streams by hand for the PNG suites. BuildPng writes a signature, then for each
 * chunk a big-endian length, the four type bytes, the data and a zlib CRC-32 over type and data.
 * Ihdr, Idat, Fctl, Fdat and Actl each return a TChunk that a test lists in file order and passes
 * to BuildPng; Idat and Fdat deflate rows that are already filtered. A chunk's LengthOverride
 * writes a length that disagrees with its data, while the CRC still covers the real data.
 */
#pragma once
// Hand-made PNG files for the PNG suites: chunks (with an optional false length) put together
// behind a signature, and the chunks of the image data and of animations.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/png_chunks.h"
#include "png_dds_test_util.h"

namespace txdv::imaging::testing {

// Writes the most significant byte first, as PNG stores its integers; for example 0x0000010A gives
// 00 00 01 0A.
inline void Be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

struct TChunk {
    std::string Type;
    Bytes Data;
    // 0xFFFFFFFF stands for "no override", so that one value can never be written as a false
    // length.
    std::uint32_t LengthOverride = 0xFFFFFFFF;
};

inline Bytes BuildPng(const std::vector<TChunk>& chunks, const std::array<std::uint8_t, 8>& signature = PngSignature) {
    Bytes out(signature.begin(), signature.end());
    for (const TChunk& c : chunks) {
        Be32(out, c.LengthOverride != 0xFFFFFFFF ? c.LengthOverride : static_cast<std::uint32_t>(c.Data.size()));
        // The CRC covers type and data but not the length, so hashing starts here.
        const std::size_t typeAt = out.size();
        out.insert(out.end(), c.Type.begin(), c.Type.end());
        out.insert(out.end(), c.Data.begin(), c.Data.end());
        // The CRC is taken over the real data size even when the length is overridden, so only the
        // length field is false.
        Be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(4 + c.Data.size()))));
    }
    return out;
}

inline TChunk Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0) {
    Bytes d;
    Be32(d, w);
    Be32(d, h);
    // Bit depth, colour type, compression method 0, filter method 0, then the interlace method.
    d.insert(d.end(), {std::uint8_t(depth), std::uint8_t(colorType), 0, 0, std::uint8_t(interlace)});
    return {"IHDR", d};
}

inline Bytes Compress(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    // compress lowers n to the bytes it wrote, and the resize drops the rest of the compressBound
    // room.
    compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

inline TChunk Idat(const Bytes& rawRows) { return {"IDAT", Compress(rawRows)}; }

inline TChunk Fctl(std::uint32_t seq, std::uint32_t w, std::uint32_t h, std::uint32_t x = 0, std::uint32_t y = 0,
                   int dispose = 0, int blend = 0) {
    Bytes d;
    // The fcTL fields in order: sequence number, width, height, x offset and y offset.
    for (std::uint32_t v : {seq, w, h, x, y}) Be32(d, v);
    // A 16-bit delay numerator of 1 and denominator of 3, big-endian, then the dispose and blend
    // operations.
    d.insert(d.end(), {0, 1, 0, 3, std::uint8_t(dispose), std::uint8_t(blend)});
    return {"fcTL", d};
}

inline TChunk Fdat(std::uint32_t seq, const Bytes& rawRows) {
    const Bytes z = Compress(rawRows);
    Bytes d(4 + z.size());
    // The sequence number goes big-endian into the first four bytes, ahead of the zlib stream.
    for (int i = 0; i < 4; ++i) d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
    std::copy(z.begin(), z.end(), d.begin() + 4);
    return {"fdAT", d};
}

inline TChunk Actl(std::uint32_t frames, std::uint32_t plays = 0) {
    Bytes d;
    // Frame count, then play count; in APNG a play count of 0 means the animation loops forever.
    Be32(d, frames);
    Be32(d, plays);
    return {"acTL", d};
}

}  // namespace txdv::imaging::testing
