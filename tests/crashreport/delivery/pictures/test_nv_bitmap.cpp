#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crashreport/delivery/bitmap_samples.h"
#include "crashreport/delivery/pictures/mitchell_resample.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/delivery_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(NVBitmap, TwoByTwoBmpIsSeventyBytes) {
    NVBitmapPtr bmp = samples::Solid(2, 2, 1, 2, 3);
    const std::vector<std::uint8_t> bytes = bmp->ToBmpBytes();
    ASSERT_EQ(bytes.size(), 70u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(Le32(bytes, 2), 70u);
    EXPECT_EQ(Le32(bytes, 6), 0u);
    EXPECT_EQ(Le32(bytes, 10), 54u);
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(Le32(bytes, 18), 2u);
    EXPECT_EQ(Le32(bytes, 22), 2u);
    EXPECT_EQ(bytes[26] | bytes[27] << 8, 1);
    EXPECT_EQ(bytes[28] | bytes[29] << 8, 32);
    EXPECT_EQ(Le32(bytes, 30), 0u);
    EXPECT_EQ(Le32(bytes, 34), 16u);
}

// Pillow reads each .bmp with the pixels of the buffer, rows in the right order.
TEST(NVBitmap, PillowReadsEveryBmpWithItsPixels) {
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 2}, {5, 7}, {641, 3}, {17, 300}};
    TempDir dir;
    std::string args;
    for (auto [w, h] : sizes) {
        NVBitmapPtr bmp = samples::Photo(w, h, static_cast<unsigned>(w * 31 + h));
        std::string rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = bmp->TopDownRow(y) + x * 4;
                rgb += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
            }
        const std::string base = (dir / (std::to_string(w) + "x" + std::to_string(h))).string();
        ASSERT_TRUE(bmp->SaveAsBmp(Utf8ToWide(base + ".bmp")));
        EXPECT_EQ(ReadFile(base + ".bmp"), AsString(bmp->ToBmpBytes()));
        WriteFile(base + ".rgb", rgb);
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
        for (const char* ext : {".bmp", ".rgb"}) {
            args += ' ';
            args += Quote(base + ext);
        }
    }
    const CommandResult check = CheckBitmaps("bmp" + args);
    EXPECT_EQ(check.Status, 0) << check.Output;
}

// A save that cannot finish reports false and leaves no file of its own behind.
TEST(NVBitmap, FailedSavesLeaveNothingBehind) {
    TempDir dir;
    NVBitmapPtr bmp = samples::Solid(4, 4, 9, 9, 9);
    const fs::path occupied = dir / "taken.png";
    fs::create_directory(occupied);
    WriteFile(occupied / "inside", "keep");
    EXPECT_FALSE(bmp->SaveAsPng(Utf8ToWide(occupied.string()), PngColour));
    EXPECT_FALSE(bmp->SaveAsBmp(Utf8ToWide((dir / "missing" / "shot.bmp").string())));
    EXPECT_FALSE(bmp->SaveAsBmp(u""));
    EXPECT_EQ(ReadFile(occupied / "inside"), "keep");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"taken.png"});

    // A good save replaces an older file whole.
    const fs::path file = dir / "shot.png";
    WriteFile(file, std::string(100000, 'x'));
    ASSERT_TRUE(bmp->SaveAsPng(Utf8ToWide(file.string()), PngGrey));
    EXPECT_EQ(ReadFile(file), AsString(bmp->ToPngBytes(PngGrey)));
}

struct ResizeCase {
    int W, H, AskW, AskH;
    int WantW, WantH;  // 0: nil
};

TEST(NVBitmap, ResizedFitsInsideWithTheAspectKept) {
    const ResizeCase cases[] = {
        {200, 100, 100, 100, 100, 50},
        {100, 200, 100, 100, 50, 100},
        {200, 100, 400, 400, 400, 200},
        {200, 100, 400, 200, 400, 200},
        // 40,000 * 65536 passes 32 bits: only 64-bit arithmetic picks the width here.
        {400, 40000, 100, 100, 1, 100},
        {1, 1, 7, 7, 7, 7},
        {2, 1, 5, 5, 5, 2},
        {1, 2, 3, 3, 1, 3},
        {200, 100, 0, 100, 0, 0},
        {200, 100, 100, -4, 0, 0},
        {3, 1, 1, 1, 0, 0},  // a height of 0 would be needed
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " into " << c.AskW << "x" << c.AskH);
        NVBitmapPtr out = samples::Solid(c.W, c.H, 1, 2, 3)->Resized(c.AskW, c.AskH);
        if (c.WantW == 0) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->Width(), c.WantW);
        EXPECT_EQ(out->Height(), c.WantH);
    }
}

// One colour stays exactly that colour at every scale (the weights of each pixel sum to one), also
// from sources of one or two pixels whose mirrored filter taps fall outside them twice.
TEST(NVBitmap, ResizedKeepsAFlatColour) {
    const std::pair<int, int> sources[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {200, 100}, {1920, 1080}};
    const std::pair<int, int> targets[] = {{1, 1}, {5, 5}, {64, 64}, {800, 450}, {7, 3}};
    for (auto [sw, sh] : sources)
        for (auto [tw, th] : targets) {
            NVBitmapPtr out = samples::Solid(sw, sh, 250, 128, 3)->Resized(tw, th);
            if (!out) continue;  // too thin to keep the aspect
            for (int i = 0; i < out->Width() * out->Height(); ++i) {
                const std::uint8_t* p = out->Pixels() + i * 4;
                ASSERT_EQ(p[2], 250) << sw << "x" << sh << " -> " << tw << "x" << th;
                ASSERT_EQ(p[1], 128);
                ASSERT_EQ(p[0], 3);
            }
        }
}

// A ramp halved keeps its slope: output column i shows source column 2i (away from the edges).
TEST(NVBitmap, ResizedSamplesAtTheScaledPosition) {
    NVBitmapPtr ramp = CreateNVBitmap(256, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x) samples::SetPixel(*ramp, x, y, static_cast<std::uint8_t>(x), 0, 255 - x);
    NVBitmapPtr half = ramp->Resized(128, 128);
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->Width(), 128);
    for (int x = 2; x < 126; ++x) {
        EXPECT_NEAR(half->TopDownRow(2)[x * 4 + 2], 2 * x, 2) << x;
        EXPECT_NEAR(half->TopDownRow(2)[x * 4], 255 - 2 * x, 2) << x;
    }
    NVBitmapPtr twice = ramp->Resized(512, 512);
    ASSERT_NE(twice, nullptr);
    for (int x = 8; x < 500; ++x) EXPECT_NEAR(twice->TopDownRow(5)[x * 4 + 2], x / 2.0, 2) << x;
}

TEST(NVBitmap, ContributorsStayInsideTheSourceLine) {
    for (auto [m, n] : {std::pair{1, 1}, {1, 9}, {2, 1}, {2, 7}, {3, 1}, {1000, 3}, {5, 4000}}) {
        const auto lists = MitchellContributors(m, n);
        ASSERT_EQ(lists.size(), static_cast<std::size_t>(n));
        for (const auto& list : lists) {
            EXPECT_FALSE(list.empty());
            int sum = 0;
            for (const TContributor& c : list) {
                EXPECT_GE(c.Source, 0);
                EXPECT_LT(c.Source, m);
                sum += c.Weight;
            }
            EXPECT_EQ(sum, 65536);
        }
    }
}

} // namespace
} // namespace txdv::vel
