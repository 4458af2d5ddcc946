#pragma once
// Shared by the PNG and DDS suites: a private temp folder, files made by Pillow and ImageMagick,
// pixels as 16-bit RGBA for comparison with what ImageMagick decodes, and a mutation fuzzer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imaging/file_format.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"

namespace txdv::imaging::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rgba16 = std::array<std::uint16_t, 4>;

inline fs::path MakeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("txdv_" + tag + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct TTempDir {
    fs::path Path;
    explicit TTempDir(const std::string& tag) : Path(MakeTempDir(tag)) {}
    ~TTempDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

inline Bytes ReadFileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The Python that has Pillow and numpy (a user-level python3 earlier on PATH may not).
inline std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

inline int RunQuiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Runs the fixture script once per test program into a folder that lives until exit.
inline const fs::path& ExternalFixtures() {
    static const TTempDir dir("pngdds_fixtures");
    static const bool made = RunQuiet(Python() + " " TXDV_SCRIPTS_DIR "/make_png_dds_fixtures.py " +
                                 dir.Path.string()) == 0;
    if (!made) throw std::runtime_error("make_png_dds_fixtures.py failed");
    return dir.Path;
}

// ImageMagick's 16-bit RGBA decode of the first image of a file.
inline std::vector<Rgba16> MagickDecode(const fs::path& file) {
    const fs::path out = file.string() + ".im.rgba16";
    if (RunQuiet("convert '" + file.string() + "[0]' -depth 16 -endian MSB 'rgba:" + out.string() + "'") != 0) return {};
    const Bytes raw = ReadFileBytes(out);
    std::vector<Rgba16> px(raw.size() / 8);
    for (std::size_t i = 0; i < px.size(); ++i)
        for (int c = 0; c < 4; ++c) px[i][c] = static_cast<std::uint16_t>(raw[i * 8 + c * 2] << 8 | raw[i * 8 + c * 2 + 1]);
    return px;
}

inline std::vector<Rgba16> ReadRgba16(const fs::path& file) {
    const Bytes raw = ReadFileBytes(file);
    std::vector<Rgba16> px(raw.size() / 8);
    for (std::size_t i = 0; i < px.size(); ++i)
        for (int c = 0; c < 4; ++c) px[i][c] = static_cast<std::uint16_t>(raw[i * 8 + c * 2] << 8 | raw[i * 8 + c * 2 + 1]);
    return px;
}

// One pixel of an image as 16-bit red, green, blue, alpha, read from the bytes by the documented
// layouts of the formats (not through the library's own pixel functions).
inline Rgba16 PixelOf(const TImageData& img, int x, int y) {
    TFormatDescriptor info;
    QueryFormatInfo(img.Format, info);
    const auto* p = static_cast<const std::uint8_t*>(img.Bits) + (std::size_t(y) * img.Width + x) * info.PixelBytes;
    auto w = [&](int i) { return static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8); };
    auto b = [&](int i) { return static_cast<std::uint16_t>(p[i] * 257); };
    switch (img.Format) {
        case ifIndex8: {
            const TColor32Rec c = img.Palette[p[0]];
            return {std::uint16_t(c.R * 257), std::uint16_t(c.G * 257), std::uint16_t(c.B * 257), std::uint16_t(c.A * 257)};
        }
        case ifGray8: return {b(0), b(0), b(0), 65535};
        case ifA8Gray8: return {b(0), b(0), b(0), b(1)};
        case ifGray16: return {w(0), w(0), w(0), 65535};
        case ifA16Gray16: return {w(0), w(0), w(0), w(1)};
        case ifR8G8B8:
        case ifX8R8G8B8: return {b(2), b(1), b(0), 65535};
        case ifA8R8G8B8: return {b(2), b(1), b(0), b(3)};
        case ifR16G16B16: return {w(2), w(1), w(0), 65535};
        case ifA16R16G16B16: return {w(2), w(1), w(0), w(3)};
        case ifB16G16R16: return {w(0), w(1), w(2), 65535};
        case ifA16B16G16R16: return {w(0), w(1), w(2), w(3)};
        default: {
            const TColor32Rec c = ReadPixelArgb(img, x, y);
            return {std::uint16_t(c.R * 257), std::uint16_t(c.G * 257), std::uint16_t(c.B * 257), std::uint16_t(c.A * 257)};
        }
    }
}

inline std::vector<Rgba16> PixelsOf(const TImageData& img) {
    std::vector<Rgba16> px;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x) px.push_back(PixelOf(img, x, y));
    return px;
}

// Largest difference of any channel, in 8-bit steps.
inline int MaxDifference8(const std::vector<Rgba16>& a, const std::vector<Rgba16>& b) {
    if (a.size() != b.size()) return 1 << 30;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a[i][c] / 257 - b[i][c] / 257));
    return worst;
}

// Owns the images of a load.
struct TImages {
    TDynImageDataArray List;
    ~TImages() { ReleaseImageArray(List); }
};

// Fills an image of any plain format with reproducible noise (and a noisy palette for Index8).
inline void FillNoise(TImageData& img, unsigned seed) {
    std::mt19937 rng(seed);
    auto* p = static_cast<std::uint8_t*>(img.Bits);
    for (std::int32_t i = 0; i < img.Size; ++i) p[i] = static_cast<std::uint8_t>(rng());
    if (img.Palette != nullptr)
        for (int i = 0; i < 256; ++i)
            img.Palette[i] = TColor32Rec(std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()));
}

// An image of noise, released with the scope.
struct TOwnedImage {
    TImageData Image;
    TOwnedImage(int w, int h, TImageFormat f, unsigned seed) {
        CreateImage(w, h, f, Image);
        FillNoise(Image, seed);
    }
    ~TOwnedImage() { ReleaseImage(Image); }
    TOwnedImage(const TOwnedImage&) = delete;
    TOwnedImage& operator=(const TOwnedImage&) = delete;
};

// Feeds mutated copies of each seed file to load(); load may only fail with EImagingError.
// Mutations: bit flips, truncations, and 32-bit fields (chunk lengths, sizes) grown or replaced.
inline void FuzzLoads(const std::vector<Bytes>& seeds, int rounds, const fs::path& dir,
                      const std::function<void(const fs::path&)>& load) {
    std::mt19937 rng(12345);
    const fs::path file = dir / "fuzz.bin";
    for (int r = 0; r < rounds; ++r) {
        Bytes b = seeds[static_cast<std::size_t>(r) % seeds.size()];
        const int kind = static_cast<int>(rng() % 4);
        if (kind == 0) {
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        } else if (kind == 1) {
            b.resize(rng() % b.size());
        } else {
            const std::size_t at = (rng() % (b.size() / 4)) * 4 + (kind == 3 ? rng() % 4 : 0);
            if (at + 4 <= b.size()) {
                static constexpr std::uint32_t kValues[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000, 255};
                std::uint32_t v = (rng() % 2) ? kValues[rng() % std::size(kValues)] : static_cast<std::uint32_t>(rng());
                for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
                if (rng() % 2) std::reverse(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
            }
        }
        WriteFileBytes(file, b);
        try {
            load(file);
        } catch (const EImagingError&) {
        }
    }
}

}  // namespace txdv::imaging::testing
