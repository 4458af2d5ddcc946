/*
 * Tests LoadNVBitmap against .bmp files built byte by byte. MakeBmp writes both headers
 * little-endian through Put, then an optional palette, then rows padded to four bytes in bottom-up
 * or top-down order. One test writes each bit depth with known colours and compares every pixel
 * read back. Another round-trips a sample picture through SaveAsBmp, and a third feeds cut and
 * patched files, requiring either nil or a picture of positive size.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "crashreport/delivery/bitmap_samples.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/delivery_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Appends the low byte first, for example Put(s, 40, 4) appends 0x28, 0, 0, 0.
void Put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A .bmp with a 40-byte info header, BI_RGB. raw(x, y) gives the stored value of pixel (x, y),
// y counted from the top; height < 0 writes the rows top first.
std::string MakeBmp(int bits, int width, int height, const std::vector<std::uint32_t>& palette,
                    const std::function<std::uint32_t(int, int)>& raw) {
    const int rows = height < 0 ? -height : height;
    // Rows are padded to a multiple of 32 bits. Width 7 gives (7+31)/32*4 = 4 bytes at 1 bit, and
    // (168+31)/32*4 = 24 bytes at 24 bits.
    const int stride = ((width * bits + 31) / 32) * 4;
    // 54 is the 14-byte file header plus the 40-byte info header, and each palette entry adds 4
    // bytes; with 16 entries, pixels start at 118.
    const auto offset = static_cast<std::uint32_t>(54 + palette.size() * 4);
    std::string s = "BM";
    Put(s, offset + static_cast<std::uint64_t>(stride) * rows, 4);
    Put(s, 0, 4);
    Put(s, offset, 4);
    Put(s, 40, 4);
    Put(s, static_cast<std::uint32_t>(width), 4);
    Put(s, static_cast<std::uint32_t>(height), 4);
    Put(s, 1, 2);
    Put(s, static_cast<std::uint64_t>(bits), 2);
    Put(s, 0, 4);
    Put(s, static_cast<std::uint64_t>(stride) * rows, 4);
    Put(s, 2835, 4);
    Put(s, 2835, 4);
    Put(s, palette.size(), 4);
    Put(s, 0, 4);
    for (std::uint32_t c : palette) Put(s, c, 4);
    for (int r = 0; r < rows; ++r) {
        // Bottom-up files store the last picture row first: with 5 rows, file row 0 holds y = 4.
        const int y = height < 0 ? r : rows - 1 - r;
        std::string row(static_cast<std::size_t>(stride), '\0');
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = raw(x, y);
            // Packs sub-byte pixels from the high bits down. At 4 bits, pixel 0 is shifted by 4
            // and pixel 1 by 0. raw values must fit in bits bits.
            if (bits < 8) {
                const int at = x * bits;
                row[static_cast<std::size_t>(at / 8)] = static_cast<char>(
                    static_cast<unsigned char>(row[static_cast<std::size_t>(at / 8)]) | (v << (8 - bits - at % 8)));
            } else {
                // Multi-byte pixels go low byte first, so 0xRRGGBB is stored as blue, green, red.
                for (int b = 0; b < bits / 8; ++b)
                    row[static_cast<std::size_t>(x * bits / 8 + b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
            }
        }
        s += row;
    }
    return s;
}

struct LoadCase {
    const char* Name;
    int Bits;
    int Height;  // negative: rows top first
};

// Every depth the imaging library reads, bottom-up and top-down, loads at the file's width and
// absolute height with the colours the file means.
TEST(LoadNVBitmap, LoadsEveryDepthInEitherRowOrder) {
    const LoadCase cases[] = {{"1 bit", 1, 5},   {"4 bits", 4, 5},   {"8 bits", 8, 5},     {"8 bits top-down", 8, -5},
                              {"16 bits", 16, 5}, {"24 bits", 24, 5}, {"32 bits", 32, 5}, {"32 bits top-down", 32, -5}};
    const int width = 7;
    TempDir dir;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint32_t> palette;
        // Depths up to 8 get 2, 16 or 256 palette entries; deeper files store their colours
        // directly.
        const int entries = c.Bits <= 8 ? 1 << c.Bits : 0;
        for (int i = 0; i < entries; ++i)
            palette.push_back(static_cast<std::uint32_t>(((i * 37) & 0xFF) | ((i * 91) & 0xFF) << 8 | ((i * 13) & 0xFF) << 16));
        // The colour (0xRRGGBB) pixel (x, y) must come back as, and what the file stores for it.
        auto colour = [&](int x, int y) -> std::uint32_t {
            if (entries > 0) return palette[static_cast<std::size_t>((x + 3 * y) % entries)];
            if (c.Bits == 16) return ((x + y) % 2 == 0) ? 0xFF00FFu : 0x00FF00u;  // full-scale 5-bit channels only
            // Channels stay below 256 at 7x5: x*30 is at most 180, y*40 at most 160, and x*y*5 at
            // most 120.
            return static_cast<std::uint32_t>((x * 30) << 16 | (y * 40) << 8 | (x * y * 5));
        };
        auto raw = [&](int x, int y) -> std::uint32_t {
            if (entries > 0) return static_cast<std::uint32_t>((x + 3 * y) % entries);
            // 0x7C1F fills the red and blue 5-bit fields and 0x03E0 the green one. Full-scale
            // fields map to 0xFF exactly, so no rounding rule is assumed.
            if (c.Bits == 16) return ((x + y) % 2 == 0) ? 0x7C1Fu : 0x03E0u;
            return colour(x, y);
        };
        std::string name = "d";
        name += std::to_string(c.Bits);
        name += c.Height < 0 ? "t.bmp" : "b.bmp";
        const fs::path file = dir / name;
        WriteFile(file, MakeBmp(c.Bits, width, c.Height, palette, raw));
        NVBitmapPtr bmp = LoadNVBitmap(Utf8ToWide(file.string()));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bmp->Width(), width);
        // The top-down cases store -5, so 5 is their absolute height.
        ASSERT_EQ(bmp->Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x) {
                // Reads 4 bytes per pixel with blue, green and red in bytes 0 to 2.
                const std::uint8_t* p = bmp->TopDownRow(y) + x * 4;
                const std::uint32_t want = colour(x, y);
                ASSERT_EQ(p[2] << 16 | p[1] << 8 | p[0], static_cast<int>(want)) << "pixel " << x << "," << y;
            }
    }
}

TEST(LoadNVBitmap, ReadsBackWhatSaveAsBmpWrote) {
    TempDir dir;
    NVBitmapPtr photo = samples::Photo(37, 21, 4);
    const WideString file = Utf8ToWide((dir / "shot.bmp").string());
    ASSERT_TRUE(photo->SaveAsBmp(file));
    NVBitmapPtr back = LoadNVBitmap(file);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->Width(), 37);
    ASSERT_EQ(back->Height(), 21);
    // Only the first three bytes of each pixel are compared.
    for (int i = 0; i < 37 * 21; ++i)
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(back->Pixels()[i * 4 + ch], photo->Pixels()[i * 4 + ch]) << i;
}

// Broken files load or give nil; they never crash or read outside the file (ASan watches).
TEST(LoadNVBitmap, BrokenFilesGiveNilOrAPicture) {
    TempDir dir;
    const std::string good = MakeBmp(24, 9, 6, {}, [](int x, int y) { return static_cast<std::uint32_t>(x * 1000 + y); });
    std::vector<std::pair<std::string, std::string>> files;
    // The cuts give an empty file, one inside the file header, one just after it, one inside the
    // info header, headers only, part of a row, and one byte short.
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{14}, std::size_t{30}, std::size_t{54},
                            std::size_t{60}, good.size() - 1})
        files.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // The patched fields sit at 10 (pixel offset), 14 (info header size), 18 (width) and 22
    // (height).
    files.push_back({"header size 0x7FFFFFF0", patched(14, 0x7FFFFFF0)});
    files.push_back({"height INT_MIN", patched(22, static_cast<std::uint32_t>(INT_MIN))});
    files.push_back({"height -6 with bottom-up data", patched(22, static_cast<std::uint32_t>(-6))});
    files.push_back({"width 2^31-1", patched(18, 0x7FFFFFFF)});
    files.push_back({"height 2^31-1", patched(22, 0x7FFFFFFF)});
    files.push_back({"pixel offset past the end", patched(10, 0xFFFFFFF0)});
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "broken.bmp";
        WriteFile(file, bytes);
        NVBitmapPtr bmp = LoadNVBitmap(Utf8ToWide(file.string()));
        if (bmp) {
            EXPECT_GT(bmp->Width(), 0);
            EXPECT_GT(bmp->Height(), 0);
        }
        // A file shorter than both headers must give nil; longer cuts may still load.
        if (bytes.size() < 54) {
            EXPECT_EQ(bmp, nullptr);
        }
    }
    EXPECT_EQ(LoadNVBitmap(Utf8ToWide((dir / "no such file.bmp").string())), nullptr);
    EXPECT_EQ(LoadNVBitmap(u""), nullptr);
}

} // namespace
} // namespace txdv::vel
