#pragma once
// Helpers shared by the BMP and TGA suites: a private temp folder, files in and out, the outside
// decoders (Pillow, ImageMagick) and a mutation loop that feeds a reader damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/file_format.h"
#include "imaging/imaging.h"

namespace bmptga_test {

using namespace txdv::imaging;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bmptga-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        Path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    fs::path operator/(const std::string& Name) const { return Path / Name; }
    fs::path Path;
};

inline void WriteFile(const fs::path& Path, const Bytes& Data) {
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

inline Bytes ReadFile(const fs::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void PutLE(Bytes& B, std::size_t At, std::uint32_t V, int Size) {
    for (int i = 0; i < Size; ++i) B[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(V >> (8 * i));
}
inline std::uint32_t GetLE(const Bytes& B, std::size_t At, int Size) {
    std::uint32_t v = 0;
    for (int i = 0; i < Size; ++i) v |= static_cast<std::uint32_t>(B.at(At + static_cast<std::size_t>(i))) << (8 * i);
    return v;
}

// The system interpreter: the one that has the distribution's Pillow.
inline std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

inline int Run(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()); }

// Pixels of a file as another program decodes them: 4 bytes red, green, blue, alpha per pixel.
inline Bytes DecodeWithPillow(const fs::path& File, const TempDir& Dir) {
    const fs::path out = Dir / "pillow.rgba";
    const std::string cmd = Python() +
                            " -c \"import sys; from PIL import Image; "
                            "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                            File.string() + "' '" + out.string() + "'";
    if (Run(cmd) != 0) return {};
    return ReadFile(out);
}

inline Bytes DecodeWithMagick(const fs::path& File, const TempDir& Dir) {
    const fs::path out = Dir / "magick.rgba";
    if (Run("convert '" + File.string() + "' -depth 8 'RGBA:" + out.string() + "'") != 0) return {};
    return ReadFile(out);
}

// Whether pixel I of Image shows the colour Rgba[4 I ..] gives, at the precision of Image's
// format: palette entries and 8-bit channels exactly, packed channels in their top bits.
// PaletteBits below 8 compares palette colours in their top bits only.
inline ::testing::AssertionResult PixelsMatch(const TImageData& Image, const Bytes& Rgba, int PaletteBits = 8) {
    const std::size_t n = static_cast<std::size_t>(Image.Width) * static_cast<std::size_t>(Image.Height);
    if (Rgba.size() != n * 4) return ::testing::AssertionFailure() << "decoded " << Rgba.size() << " bytes for " << n << " pixels";
    const auto* p = static_cast<const std::uint8_t*>(Image.Bits);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t r = Rgba[i * 4], g = Rgba[i * 4 + 1], b = Rgba[i * 4 + 2], a = Rgba[i * 4 + 3];
        int got[4] = {0, 0, 0, 0}; // r g b a, scaled like the expectation below
        int want[4] = {r, g, b, a};
        auto packed = [&](int rb, int gb, int bb, int ab) {
            const std::uint32_t v = p[i * 2] | p[i * 2 + 1] << 8;
            got[0] = static_cast<int>(v >> (gb + bb)) & ((1 << rb) - 1);
            got[1] = static_cast<int>(v >> bb) & ((1 << gb) - 1);
            got[2] = static_cast<int>(v) & ((1 << bb) - 1);
            got[3] = ab ? static_cast<int>(v >> (rb + gb + bb)) & ((1 << ab) - 1) : 0;
            want[0] >>= 8 - rb;
            want[1] >>= 8 - gb;
            want[2] >>= 8 - bb;
            want[3] = ab ? want[3] >> (8 - ab) : 0;
        };
        switch (Image.Format) {
        case ifIndex8: {
            const TColor32Rec c = Image.Palette[p[i]];
            got[0] = c.R, got[1] = c.G, got[2] = c.B, got[3] = c.A;
            for (int k = 0; k < 3; ++k) got[k] >>= 8 - PaletteBits, want[k] >>= 8 - PaletteBits;
            break;
        }
        case ifGray8:
            got[0] = got[1] = got[2] = p[i], got[3] = 255;
            break;
        case ifR8G8B8:
            got[0] = p[i * 3 + 2], got[1] = p[i * 3 + 1], got[2] = p[i * 3], got[3] = 255;
            want[3] = 255;
            break;
        case ifX8R8G8B8:
        case ifA8R8G8B8:
            got[0] = p[i * 4 + 2], got[1] = p[i * 4 + 1], got[2] = p[i * 4], got[3] = p[i * 4 + 3];
            if (Image.Format == ifX8R8G8B8) got[3] = want[3] = 255;
            break;
        case ifR5G6B5: packed(5, 6, 5, 0); break;
        case ifX1R5G5B5: packed(5, 5, 5, 0); break;
        case ifA1R5G5B5: packed(5, 5, 5, 1); break;
        case ifX4R4G4B4: packed(4, 4, 4, 0); break;
        case ifA4R4G4B4: packed(4, 4, 4, 4); break;
        default: return ::testing::AssertionFailure() << "no comparison for format " << Image.Format;
        }
        for (int c = 0; c < 4; ++c)
            if (got[c] != want[c])
                return ::testing::AssertionFailure()
                       << "pixel " << i << " (" << i % static_cast<std::size_t>(Image.Width) << ", "
                       << i / static_cast<std::size_t>(Image.Width) << ") channel " << "RGBA"[c] << ": got "
                       << got[c] << ", other program " << want[c];
    }
    return ::testing::AssertionSuccess();
}

struct ManifestEntry {
    std::string Name;
    int Width = 0, Height = 0, Format = 0, PaletteBits = 8;
};

// Runs the fixture script into Dir and returns the entries whose names start with Prefix.
inline std::vector<ManifestEntry> MakeFixtures(const TempDir& Dir, const std::string& Prefix) {
    const std::string script = std::string(TXDV_SCRIPTS_DIR) + "/make_bmp_tga_fixtures.py";
    if (std::system((Python() + " '" + script + "' '" + Dir.Path.string() + "'").c_str()) != 0) return {};
    std::ifstream manifest(Dir / "manifest.txt");
    std::vector<ManifestEntry> entries;
    ManifestEntry e;
    while (manifest >> e.Name >> e.Width >> e.Height >> e.Format >> e.PaletteBits)
        if (e.Name.rfind(Prefix, 0) == 0) entries.push_back(e);
    return entries;
}

// A loaded image released at the end of the scope.
struct Loaded {
    TDynImageDataArray Images;
    ~Loaded() { ReleaseImageArray(Images); }
    const TImageData& operator*() const { return Images.at(0); }
    const TImageData* operator->() const { return &Images.at(0); }
};

inline bool Load(TImageFileFormat& Format, const fs::path& File, Loaded& Out) {
    return Format.LoadFromFileName(File, Out.Images, true);
}

// Reads every fixture whose name starts with Prefix and compares size, format and pixels with what
// the outside decoders made of it; the script must have written at least AtLeast of them.
inline void ExpectFixturesReadAsOthersDecodeThem(TImageFileFormat& Format, const TempDir& Dir,
                                                 const std::string& Prefix, std::size_t AtLeast) {
    const auto entries = MakeFixtures(Dir, Prefix);
    ASSERT_GE(entries.size(), AtLeast) << "fixture script failed (needs Pillow and ImageMagick)";
    for (const auto& e : entries) {
        SCOPED_TRACE(e.Name);
        Loaded img;
        ASSERT_TRUE(Load(Format, Dir / e.Name, img));
        EXPECT_EQ(img->Width, e.Width);
        EXPECT_EQ(img->Height, e.Height);
        EXPECT_EQ(img->Format, e.Format);
        EXPECT_TRUE(PixelsMatch(*img, ReadFile(Dir / (e.Name + ".rgba")), e.PaletteBits));
    }
}

// An image released at the end of the scope.
struct OwnedImage {
    TImageData Image;
    OwnedImage(int W, int H, TImageFormat F) { CreateImage(W, H, F, Image); }
    ~OwnedImage() { ReleaseImage(Image); }
    std::uint8_t* Bits() const { return static_cast<std::uint8_t*>(Image.Bits); }
};

// Fills an image with bytes that change from pixel to pixel and row to row.
inline void FillPattern(TImageData& Image, std::uint32_t Seed) {
    std::mt19937 rng(Seed);
    auto* p = static_cast<std::uint8_t*>(Image.Bits);
    for (int i = 0; i < Image.Size; ++i) p[i] = static_cast<std::uint8_t>(rng() >> 7);
    if (Image.Palette != nullptr)
        for (int i = 0; i < 256; ++i) Image.Palette[i] = TColor32Rec(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 255);
}

// Feeds the reader Count damaged copies of Valid: bit flips, truncations and header fields
// grown to large values. Each load must give an image, false or EImagingError; anything else
// (another exception, a crash, a sanitizer report) fails the test.
inline void FuzzReader(TImageFileFormat& Format, const Bytes& Valid, std::size_t HeaderBytes, int Count,
                       std::uint32_t Seed) {
    TempDir dir;
    const fs::path file = dir / "fuzz.bin";
    std::mt19937 rng(Seed);
    int loaded = 0;
    for (int i = 0; i < Count; ++i) {
        Bytes b = Valid;
        switch (rng() % 4) {
        case 0: // bit flips, mostly in the header
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
                const std::size_t at = rng() % 2 ? rng() % HeaderBytes : rng() % b.size();
                b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            break;
        case 1: // truncation
            b.resize(rng() % b.size());
            break;
        case 2: { // a 16- or 32-bit header field grown large
            const std::size_t at = rng() % (HeaderBytes - 3);
            const std::uint32_t big[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x7FFFu, 0x8000u,
                                         static_cast<std::uint32_t>(b.size()), 0x10000u};
            PutLE(b, at, big[rng() % std::size(big)], rng() % 2 ? 2 : 4);
            break;
        }
        default: // random bytes in the data
            for (int k = 0; k < 8; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        }
        WriteFile(file, b);
        Loaded out;
        try {
            if (Load(Format, file, out)) {
                ASSERT_TRUE(IsImageValid(*out)) << "iteration " << i;
                ++loaded;
            }
        } catch (const EImagingError&) {
        } catch (const std::exception& e) {
            FAIL() << "iteration " << i << ": unexpected exception " << e.what();
        }
    }
    // Some mutations leave a readable file; a loop where none loads has tested little.
    EXPECT_GT(loaded, 0);
}

} // namespace bmptga_test
