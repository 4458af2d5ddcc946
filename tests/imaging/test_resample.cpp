/*
 * Exercises the resampling layer from its lowest pieces up: filter kernel values and radii, the
 * per-axis contributor lists built from them, the filtered and nearest stretchers, whole-image
 * scaling driven by the mipmap filter option, mipmap chains, resizing, and the rectangle copy,
 * fill and replace operations. Each test builds images through the Owned wrapper and fills them
 * with a seeded linear congruential sequence or a constant pixel. It then compares raw bytes
 * against hand-computed values or against a second route to the same answer, such as a per-channel
 * gray stretch or a direct resize of the full image. The Resample fixture registers one variable
 * as the filter option before every test and resets it to the linear kernel, so tests that change
 * it through SetFilterOption do not leak into later ones. Broken preconditions are expected as
 * EImagingAssertion throws, while an invalid image record usually makes an operation return false.
 */
#include "imaging/imaging_resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/block_codecs.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample_quad.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {
namespace {

// An image record that releases itself.
struct Owned {
    // Zero-initialised, so a default-constructed Owned holds an empty record that output-producing
    // calls can fill in and that the destructor hands to ReleaseImage.
    TImageData Img{};
    Owned() = default;
    // A failed CreateImage is reported only through EXPECT_TRUE; the object still exists with
    // whatever record CreateImage left.
    Owned(int32_t w, int32_t h, TImageFormat f) { EXPECT_TRUE(CreateImage(w, h, f, Img)); }
    // Copying is deleted so that two wrappers never call ReleaseImage on the same pixel memory.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { ReleaseImage(Img); }

    uint8_t* Bytes() const { return static_cast<uint8_t*>(Img.Bits); }
    // Copies exactly Img.Size bytes, so comparing two snapshots also compares the images' byte
    // sizes.
    std::vector<uint8_t> Snapshot() const { return {Bytes(), Bytes() + Img.Size}; }
    uint8_t* Pixel(int32_t x, int32_t y) const {
        // Assumes rows are packed with no padding: offset = (y * Width + x) * PixelBytes, e.g. (2,
        // 1) in a 5-wide four-byte image is (5 + 2) * 4 = 28.
        return Bytes() + (static_cast<size_t>(y) * Img.Width + x) * FormatRow(Img.Format)->PixelBytes;
    }
};

// Deterministic noise: each byte is the top eight bits of a linear congruential state advanced
// once per byte, so a given seed always rebuilds the same image.
void FillRandom(const TImageData& img, uint32_t seed) {
    auto* p = static_cast<uint8_t*>(img.Bits);
    for (int32_t i = 0; i < img.Size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(seed >> 24);
    }
}

// Copies one pixel of PixelBytes bytes into every position; the buffer behind pixel must hold at
// least that many bytes, and rows are again taken as packed.
void FillConstant(const TImageData& img, const void* pixel) {
    const int32_t bpp = FormatRow(img.Format)->PixelBytes;
    for (int32_t i = 0; i < img.Width * img.Height; ++i)
        std::memcpy(static_cast<uint8_t*>(img.Bits) + static_cast<size_t>(i) * bpp, pixel, bpp);
}

// The same as Owned::Snapshot, for records not held by an Owned, such as the entries of a mipmap
// array.
std::vector<uint8_t> Bytes(const TImageData& img) {
    const auto* p = static_cast<const uint8_t*>(img.Bits);
    return {p, p + img.Size};
}

// The whole of Source stretched by the low-level stretchers to a new image: kernel 0 is the
// nearest stretch, a negative kernel draws nothing.
std::vector<uint8_t> StretchWhole(const TImageData& Source, int32_t dw, int32_t dh, int32_t kernel) {
    // A freshly created image, so a negative kernel returns exactly what CreateImage leaves, which
    // tests use as the result of an operation that should draw nothing.
    Owned out(dw, dh, Source.Format);
    if (kernel == 0)
        StretchPixelsNearest(Source, 0, 0, Source.Width, Source.Height, out.Img, 0, 0, dw, dh);
    else if (kernel > 0)
        StretchFiltered(Source, 0, 0, Source.Width, Source.Height, out.Img, 0, 0, dw, dh, kernel, false);
    return out.Snapshot();
}

// Every test here sees the mipmap/scale filter option through a variable of its own.
class Resample : public ::testing::Test {
protected:
    // Runs before every test; the value is reset before its address is registered, so each test
    // starts from the linear kernel even if an earlier test changed it.
    void SetUp() override {
        filterOption_ = fkLinear;
        AddOption(ImagingMipMapFilter, &filterOption_);
    }
    // Tests change the option only by writing this variable, which reaches the library because the
    // registered address points at it.
    void SetFilterOption(int32_t value) { filterOption_ = value; }

private:
    // Static, so its address stays the same from test to test.
    static inline int32_t filterOption_ = fkLinear;
};

// ---------------------------------------------------------------------------------------------
// Kernels and contributor lists

struct KernelCase {
    // A kernel index as passed to KernelValue, KernelRadius and the stretchers.
    int32_t kernel;
    // Expected kernel value at distance 0 and at distance 1, and the radius beyond which it must
    // be zero (the Gaussian is not held to that).
    float atZero, atOne, radius;
};
// The kernel list reused by the contributor, constant-image and integer-versus-float tests.
const KernelCase kKernels[] = {
    {fkBox, 1.0f, 0.0f, 1.0f},
    {fkLinear, 1.0f, 0.0f, 1.0f},
    {fkCosine, 1.0f, 0.0f, 1.0f},
    {fkHermite, 1.0f, 0.0f, 1.0f},
    {fkQuadratic, 0.75f, 0.125f, 1.5f},
    {fkGaussian, 0.7978846f, 0.1079819f, 1.25f},
    {fkSpline, 2.0f / 3.0f, 1.0f / 6.0f, 2.0f},
    {fkLanczos, 1.0f, 0.0f, 3.0f},
    {fkMitchell, 8.0f / 9.0f, 1.0f / 18.0f, 2.0f},
    {fkCatmullRom, 1.0f, 0.0f, 2.0f},
};

TEST_F(Resample, KernelValuesRadiiAndSymmetry) {
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.kernel);
        EXPECT_NEAR(KernelValue(k.kernel, 0.0f), k.atZero, 1e-6);
        EXPECT_NEAR(KernelValue(k.kernel, 1.0f), k.atOne, 1e-6);
        // Distance -1 is held to the same value as +1, so every kernel must be even; 0.3 against
        // -0.3 checks the same away from whole numbers.
        EXPECT_NEAR(KernelValue(k.kernel, -1.0f), k.atOne, 1e-6);
        EXPECT_FLOAT_EQ(KernelRadius(k.kernel), k.radius);
        // Exact float equality: a kernel must give the identical value for x and -x, not merely a
        // close one.
        EXPECT_FLOAT_EQ(KernelValue(k.kernel, 0.3f), KernelValue(k.kernel, -0.3f));
        // The Gaussian is not required to reach zero at its listed radius, so only the other
        // kernels are checked at and beyond it.
        if (k.kernel != fkGaussian) {
            EXPECT_EQ(KernelValue(k.kernel, k.radius), 0.0f);
            EXPECT_EQ(KernelValue(k.kernel, -k.radius - 0.25f), 0.0f);
        }
    }
    // The box is half open: it takes +0.5 but not -0.5.
    EXPECT_EQ(KernelValue(fkBox, 0.5f), 1.0f);
    EXPECT_EQ(KernelValue(fkBox, -0.5f), 0.0f);
    // Indices below zero or at or above KernelCount count as no kernel: value and radius are both
    // 0 rather than an error.
    for (const int32_t outside : {-1, KernelCount, 1000}) {
        EXPECT_EQ(KernelValue(outside, 0.0f), 0.0f);
        EXPECT_EQ(KernelRadius(outside), 0.0f);
    }
}

TEST_F(Resample, ContributorWeightsSumToOneInsideTheSpan) {
    struct Axis {
        int32_t start, length, dst;
    };
    // Start, length and destination count per axis: enlargements such as 5 to 13, reductions such
    // as 40 to 3, a one-pixel source, and spans that begin inside the line.
    const Axis axes[] = {{0, 7, 7}, {0, 5, 13}, {3, 13, 4}, {2, 40, 3}, {1, 1, 5}, {0, 2, 1}, {4, 3, 64}};
    for (const KernelCase& k : kKernels) {
        for (const Axis& a : axes) {
            SCOPED_TRACE(testing::Message() << "kernel " << k.kernel << " span " << a.start << "+" << a.length
                                            << " -> " << a.dst);
            // The fourth argument lies two past the span's end, yet every contributor must stay
            // inside the span itself, so positions are limited to the span and not to that larger
            // extent.
            const TContributorList list =
                BuildContributorList(a.start, a.length, a.dst, a.start + a.length + 2, k.kernel, false);
            // First holds Count() + 1 offsets into Items; output pixel i uses Items[First[i]] up
            // to, not including, First[i + 1].
            ASSERT_EQ(list.Count(), a.dst);
            for (int32_t i = 0; i < a.dst; ++i) {
                // Strictly increasing offsets mean no output pixel is left without contributors.
                ASSERT_LT(list.First[i], list.First[i + 1]);
                double sum = 0;
                int32_t intSum = 0;
                for (int32_t c = list.First[i]; c < list.First[i + 1]; ++c) {
                    const TContributor& item = list.Items[c];
                    EXPECT_GE(item.Pos, a.start);
                    EXPECT_LT(item.Pos, a.start + a.length);
                    sum += item.Weight;
                    intSum += item.IntWeight;
                }
                EXPECT_NEAR(sum, 1.0, 1e-6);
                // The integer weights must add up to IntWeightOne exactly, which the
                // constant-image test relies on when it demands byte-identical output.
                EXPECT_EQ(intSum, IntWeightOne);
            }
        }
    }
    // An empty source span or a zero destination count gives an empty list rather than an error;
    // an out-of-range kernel, by contrast, is an assertion here, unlike in KernelValue.
    EXPECT_EQ(BuildContributorList(0, 0, 5, 5, fkLinear, false).Count(), 0);
    EXPECT_EQ(BuildContributorList(0, 5, 0, 5, fkLinear, false).Count(), 0);
    EXPECT_THROW((void)BuildContributorList(0, 5, 5, 5, KernelCount, false), EImagingAssertion);
}

TEST_F(Resample, EdgeFlagWrapsAroundTheImage) {
    // Enlarging 4 -> 8 with Catmull-Rom: the first pixel reaches two pixels before the left edge.
    const TContributorList clamped = BuildContributorList(0, 4, 8, 4, fkCatmullRom, false);
    const TContributorList wrapped = BuildContributorList(0, 4, 8, 4, fkCatmullRom, true);
    auto positions = [](const TContributorList& l, int32_t i) {
        std::vector<int32_t> p;
        for (int32_t c = l.First[i]; c < l.First[i + 1]; ++c) p.push_back(l.Items[c].Pos);
        return p;
    };
    // With output centres mapped as (i + 0.5) * 4 / 8 - 0.5, output 0 sits at -0.25; radius 2
    // covers -2.25 to 1.75, so positions -2, -1, 0, 1. Clamped they become 0, 0, 0, 1; wrapped
    // around the 4-pixel line they become 2, 3, 0, 1.
    EXPECT_EQ(positions(clamped, 0), (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(positions(wrapped, 0), (std::vector<int32_t>{2, 3, 0, 1}));
    // A kernel wider than the image never reaches outside it, wrapped or not.
    const TContributorList wide = BuildContributorList(0, 2, 9, 2, fkLanczos, true);
    // Checks the Items array as a whole, every output pixel's contributors at once.
    for (const TContributor& c : wide.Items) {
        EXPECT_GE(c.Pos, 0);
        EXPECT_LT(c.Pos, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Low-level stretchers

TEST_F(Resample, LinearFilterMatchesHandComputedValues) {
    // Reducing (0, 100, 200, 250) to two pixels: weights 1/8, 3/8, 3/8, 1/8 with the edges clamped.
    Owned src(4, 1, ifGray8), dst(2, 1, ifGray8);
    const uint8_t row[] = {0, 100, 200, 250};
    std::memcpy(src.Bytes(), row, 4);
    // At scale 2 the linear kernel widens to radius 2 and weights four pixels: output 0 takes -1,
    // 0, 1, 2 with -1 clamped to 0, giving 0/8 + 0*3/8 + 100*3/8 + 200/8 = 62.5; output 1 takes
    // 1..4 with 4 clamped to 3, giving 12.5 + 75 + 93.75 + 31.25 = 212.5.
    StretchFiltered(src.Img, 0, 0, 4, 1, dst.Img, 0, 0, 2, 1, fkLinear, false);
    EXPECT_EQ(dst.Bytes()[0], 62);   // 62.5, truncated
    EXPECT_EQ(dst.Bytes()[1], 212);  // 212.5, truncated

    // Enlarging (0, 255) to four pixels keeps the edge values.
    Owned two(2, 1, ifGray8), four(4, 1, ifGray8);
    two.Bytes()[1] = 255;
    // Output 1 maps to source 0.25, giving 0.75 * 0 + 0.25 * 255 = 63.75; output 2 maps to 0.75,
    // giving 191.25; both truncate. The outer outputs lie past the pixel centres and meet only
    // clamped copies of the edge pixel.
    StretchFiltered(two.Img, 0, 0, 2, 1, four.Img, 0, 0, 4, 1, fkLinear, false);
    EXPECT_EQ(four.Bytes()[0], 0);
    EXPECT_EQ(four.Bytes()[3], 255);
    EXPECT_EQ(four.Bytes()[1], 63);
    EXPECT_EQ(four.Bytes()[2], 191);
}

TEST_F(Resample, ConstantImageStaysConstantUnderEveryKernel) {
    struct Size {
        int32_t sw, sh, dw, dh;
    };
    const Size sizes[] = {{5, 3, 13, 7}, {13, 11, 4, 3}, {40, 9, 3, 2}, {1, 6, 5, 1}};
    // Mid-range values plus the top values 255 and 65535 and 1.0, so any rounding or overflow at
    // the top of a channel's range would change the output.
    const uint8_t argb[4] = {17, 128, 250, 255};
    const uint16_t words[4] = {1000, 30000, 65535, 54321};
    const float floats[4] = {0.25f, 0.7f, 1.0f, 0.125f};
    struct Format {
        TImageFormat format;
        const void* pixel;
        float tolerance;  // per channel in stored units
    };
    // Byte images take the integer path, the others the float path.
    const Format formats[] = {{ifA8R8G8B8, argb, 0}, {ifR8G8B8, argb, 0}, {ifA16R16G16B16, words, 0},
                              {ifA32R32G32B32F, floats, 1e-6f}};
    for (const Format& f : formats) {
        for (const KernelCase& k : kKernels) {
            for (const Size& s : sizes) {
                SCOPED_TRACE(testing::Message() << FormatNameOf(f.format) << " kernel " << k.kernel << " " << s.sw
                                                << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
                Owned src(s.sw, s.sh, f.format), dst(s.dw, s.dh, f.format), expected(s.dw, s.dh, f.format);
                FillConstant(src.Img, f.pixel);
                FillConstant(expected.Img, f.pixel);
                StretchFiltered(src.Img, 0, 0, s.sw, s.sh, dst.Img, 0, 0, s.dw, s.dh, k.kernel, false);
                // Zero tolerance demands byte-identical output for the byte and 16-bit formats;
                // the float format is compared value by value against floats[i % 4] within 1e-6.
                if (f.tolerance == 0) {
                    ASSERT_EQ(dst.Snapshot(), expected.Snapshot());
                } else {
                    const auto* got = reinterpret_cast<const float*>(dst.Bytes());
                    for (int32_t i = 0; i < s.dw * s.dh * 4; ++i) ASSERT_NEAR(got[i], floats[i % 4], f.tolerance);
                }
            }
        }
    }
}

TEST_F(Resample, ConstantImageStaysConstantInEveryPlainFormat) {
    // Runs over every format row that is neither indexed nor block-compressed.
    for (const TFormatDescriptor& row : FormatRows()) {
        if (row.IsIndexed || row.IsBlockFormat) continue;
        SCOPED_TRACE(FormatNameOf(row.Code));
        // The format's own form of a colour, so the comparison is not about quantisation.
        Owned one(1, 1, row.Code);
        WritePixelFloat(one.Img, 0, 0, TColorFPRec{0.2f, 0.4f, 0.6f, 0.8f});
        // Writing a colour and reading it back gives the value the format can actually hold (a
        // channel of few bits cannot store 0.2 exactly), so the 1e-6 tolerance measures only the
        // filter.
        const TColorFPRec want = ReadPixelFloat(one.Img, 0, 0);
        Owned src(6, 5, row.Code), up(11, 7, row.Code), down(4, 2, row.Code);
        // one.Bytes() is that single pixel in the format's own encoding, copied to all 30 source
        // pixels.
        FillConstant(src.Img, one.Bytes());
        // An enlargement with Catmull-Rom and a reduction with Lanczos, both kernels with negative
        // lobes, whose weights must still cancel on a flat image.
        StretchFiltered(src.Img, 0, 0, 6, 5, up.Img, 0, 0, 11, 7, fkCatmullRom, false);
        StretchFiltered(src.Img, 0, 0, 6, 5, down.Img, 0, 0, 4, 2, fkLanczos, false);
        for (const Owned* out : {&up, &down})
            for (int32_t y = 0; y < out->Img.Height; ++y)
                for (int32_t x = 0; x < out->Img.Width; ++x) {
                    const TColorFPRec got = ReadPixelFloat(out->Img, x, y);
                    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 1e-6) << x << "," << y << " channel " << c;
                }
    }
}

TEST_F(Resample, IntegerAndFloatPathsAgree) {
    // The same picture as bytes and as 16-bit words must come out alike, whatever the kernel.
    Owned bytes(9, 7, ifA8R8G8B8), words(9, 7, ifA16R16G16B16);
    FillRandom(bytes.Img, 7);
    auto* w = static_cast<uint16_t*>(words.Img.Bits);
    // Multiplying by 257 maps 0..255 onto 0..65535 exactly (255 * 257 = 65535), so a word divided
    // by 257.0 is back in byte units for the comparison.
    for (int32_t i = 0; i < 9 * 7 * 4; ++i) w[i] = static_cast<uint16_t>(bytes.Bytes()[i] * 257);
    for (const KernelCase& k : kKernels) {
        for (const auto& [dw, dh] : {std::pair{5, 12}, std::pair{20, 3}}) {
            SCOPED_TRACE(testing::Message() << "kernel " << k.kernel << " -> " << dw << "x" << dh);
            Owned b(dw, dh, ifA8R8G8B8), f(dw, dh, ifA16R16G16B16);
            StretchFiltered(bytes.Img, 0, 0, 9, 7, b.Img, 0, 0, dw, dh, k.kernel, false);
            StretchFiltered(words.Img, 0, 0, 9, 7, f.Img, 0, 0, dw, dh, k.kernel, false);
            const auto* fw = static_cast<const uint16_t*>(f.Img.Bits);
            // Up to three byte steps of difference are allowed between the two paths.
            for (int32_t i = 0; i < dw * dh * 4; ++i)
                ASSERT_NEAR(b.Bytes()[i], fw[i] / 257.0, 3.0) << "channel value " << i;
        }
    }
}

// Four-byte pixels take a path of their own (taps in groups of four, edge positions merged,
// rows in bands side by side when the picture is large); each channel must still come out as the
// same picture does as four one-byte images on their own, to the bit.
TEST_F(Resample, FourBytePixelsComeOutAsEachChannelAlone) {
    struct Case {
        // Source image size, then the rectangle's origin and size inside it.
        int32_t sw, sh, sx, sy, srw, srh;  // source and its rectangle
        // Destination image size, then the rectangle's origin and size inside it.
        int32_t dw, dh, dx, dy, drw, drh;  // destination and its rectangle
        // Passed as the stretch's edge flag, which wraps the kernel around the image instead of
        // clamping it.
        bool edge;
    };
    const Case cases[] = {
        {300, 200, 0, 0, 300, 200, 150, 100, 0, 0, 150, 100, false},
        {300, 200, 0, 0, 300, 200, 37, 23, 0, 0, 37, 23, false},
        {1000, 3, 0, 0, 1000, 3, 2, 1, 0, 0, 2, 1, false},
        {5, 700, 0, 0, 5, 700, 3, 1, 0, 0, 3, 1, false},
        {13, 7, 0, 0, 13, 7, 40, 29, 0, 0, 40, 29, false},
        {13, 7, 0, 0, 13, 7, 40, 29, 0, 0, 40, 29, true},
        {64, 64, 5, 9, 50, 41, 90, 70, 7, 3, 61, 19, false},
        {9, 9, 0, 0, 9, 9, 4, 4, 0, 0, 4, 4, true},
        {3, 2, 0, 0, 3, 2, 7, 9, 0, 0, 7, 9, false},
        {1500, 1400, 0, 0, 1500, 1400, 700, 650, 0, 0, 700, 650, false},
    };
    // Both forms of the horizontal pass, where the processor has the wide one.
    for (const bool wide : {false, true}) {
        // UseWideFiltering returns the mode actually in force, so when the wide form is not
        // available that pass is skipped instead of running the narrow form twice.
        if (UseWideFiltering(wide) != wide) continue;
        for (const int32_t kernel : {fkBox, fkLinear, fkCosine, fkHermite, fkQuadratic, fkGaussian, fkSpline, fkLanczos,
                                     fkMitchell, fkCatmullRom}) {
            for (const Case& c : cases) {
                // Pictures above 100000 pixels, here only 1500x1400, are run for the Lanczos and
                // linear kernels alone.
                if (c.sw * c.sh > 100000 && kernel != fkLanczos && kernel != fkLinear) continue;
                SCOPED_TRACE(testing::Message() << (wide ? "wide" : "narrow") << " kernel " << kernel << " " << c.sw << "x"
                                                << c.sh << " -> " << c.drw << "x" << c.drh << (c.edge ? " wrapped" : ""));
                Owned src(c.sw, c.sh, ifA8R8G8B8), dst(c.dw, c.dh, ifA8R8G8B8);
                FillRandom(src.Img, static_cast<uint32_t>(c.sw * 31 + kernel));
                // The destination starts as noise so that pixels outside the destination rectangle
                // must come through unchanged; expected begins as that same noise.
                FillRandom(dst.Img, 5);
                std::vector<uint8_t> expected = dst.Snapshot();
                StretchFiltered(src.Img, c.sx, c.sy, c.srw, c.srh, dst.Img, c.dx, c.dy, c.drw, c.drh, kernel, c.edge);
                for (int channel = 0; channel < 4; ++channel) {
                    Owned plane(c.sw, c.sh, ifGray8), out(c.dw, c.dh, ifGray8);
                    // Channel c of pixel i sits at byte i * 4 + c of the packed four-byte source.
                    for (int32_t i = 0; i < c.sw * c.sh; ++i) plane.Bytes()[i] = src.Bytes()[i * 4 + channel];
                    StretchFiltered(plane.Img, c.sx, c.sy, c.srw, c.srh, out.Img, c.dx, c.dy, c.drw, c.drh, kernel,
                                    c.edge);
                    // Only the destination rectangle is taken from the gray result; expected keeps
                    // the noise everywhere else.
                    for (int32_t y = c.dy; y < c.dy + c.drh; ++y)
                        for (int32_t x = c.dx; x < c.dx + c.drw; ++x)
                            expected[(y * c.dw + x) * 4 + channel] = *out.Pixel(x, y);
                }
                // The whole destination is compared to the bit, rectangle and surround alike.
                ASSERT_EQ(dst.Snapshot(), expected);
            }
        }
    }
    // Leaves wide filtering requested, since the loop may have ended with it switched off.
    UseWideFiltering(true);
}

TEST_F(Resample, StretchReadsAndWritesOnlyItsRectangles) {
    // A source sub-rectangle stretched into a destination sub-rectangle equals the cropped source
    // stretched on its own; the rest of the destination is untouched.
    Owned src(9, 9, ifA8R8G8B8), dst(8, 10, ifA8R8G8B8), crop(5, 4, ifA8R8G8B8), alone(3, 7, ifA8R8G8B8);
    FillRandom(src.Img, 11);
    FillRandom(dst.Img, 12);
    const std::vector<uint8_t> before = dst.Snapshot();
    // crop is the 5x4 block at (1, 2) of src, copied row by row as 20 bytes per row.
    for (int32_t y = 0; y < 4; ++y) std::memcpy(crop.Pixel(0, y), src.Pixel(1, 2 + y), 5 * 4);
    for (const int32_t kernel : {fkLinear, fkLanczos}) {
        // Source rectangle (1, 2) 5x4 into destination rectangle (2, 3) 3x7; in the 8x10
        // destination it ends at x 5 and y 10, touching the bottom edge.
        StretchFiltered(src.Img, 1, 2, 5, 4, dst.Img, 2, 3, 3, 7, kernel, false);
        StretchFiltered(crop.Img, 0, 0, 5, 4, alone.Img, 0, 0, 3, 7, kernel, false);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 3 && y < 10;
                // Inside pixels compare with the standalone stretch at the same offset; outside
                // ones with the noise saved before the first kernel ran, so the second kernel must
                // also leave the surround alone.
                const uint8_t* want = inside ? alone.Pixel(x - 2, y - 3) : &before[(y * 8 + x) * 4];
                ASSERT_EQ(std::memcmp(dst.Pixel(x, y), want, 4), 0) << kernel << " at " << x << "," << y;
            }
    }
}

TEST_F(Resample, NearestStepsInFixedPoint) {
    Owned three(3, 1, ifGray8), seven(7, 1, ifGray8);
    const uint8_t row[] = {10, 20, 30};
    std::memcpy(three.Bytes(), row, 3);
    StretchPixelsNearest(three.Img, 0, 0, 3, 1, seven.Img, 0, 0, 7, 1);
    // The expected row takes source index floor(x * 3 / 7) for x = 0..6: 0, 0, 0, 1, 1, 2, 2.
    EXPECT_EQ(seven.Snapshot(), (std::vector<uint8_t>{10, 10, 10, 20, 20, 30, 30}));

    // Reducing a column picks every other row; whole 16-byte pixels are moved.
    Owned tall(1, 4, ifA32R32G32B32F), shortImg(1, 2, ifA32R32G32B32F);
    auto* f = static_cast<float*>(tall.Img.Bits);
    for (int32_t i = 0; i < 16; ++i) f[i] = static_cast<float>(i);
    StretchPixelsNearest(tall.Img, 0, 0, 1, 4, shortImg.Img, 0, 0, 1, 2);
    const auto* g = static_cast<const float*>(shortImg.Img.Bits);
    // Rows 0 and 2 of the four-row column, each pixel being four floats: values 0..3 and 8..11.
    EXPECT_EQ(std::vector<float>(g, g + 8), (std::vector<float>{0, 1, 2, 3, 8, 9, 10, 11}));
}

TEST_F(Resample, LowLevelPreconditionsAreAssertions) {
    Owned argb(4, 4, ifA8R8G8B8), gray(4, 4, ifGray8), index(4, 4, ifIndex8), index2(2, 2, ifIndex8),
        dxt(4, 4, ifDXT1), argb2(2, 2, ifA8R8G8B8);
    // Source and destination formats differ.
    EXPECT_THROW(StretchFiltered(argb.Img, 0, 0, 4, 4, gray.Img, 0, 0, 2, 2, fkLinear, false), EImagingAssertion);
    // Indexed images cannot be filtered.
    EXPECT_THROW(StretchFiltered(index.Img, 0, 0, 4, 4, index2.Img, 0, 0, 2, 2, fkLinear, false), EImagingAssertion);
    // The kernel index is out of range.
    EXPECT_THROW(StretchFiltered(argb.Img, 0, 0, 4, 4, argb2.Img, 0, 0, 2, 2, KernelCount, false), EImagingAssertion);
    // A destination rectangle at (1, 1) of size 2x2 runs past the 2x2 image.
    EXPECT_THROW(StretchFiltered(argb.Img, 0, 0, 4, 4, argb2.Img, 1, 1, 2, 2, fkLinear, false), EImagingAssertion);
    // The nearest stretch also requires equal formats.
    EXPECT_THROW(StretchPixelsNearest(argb.Img, 0, 0, 4, 4, gray.Img, 0, 0, 2, 2), EImagingAssertion);
    // Block formats are refused even when both sides match.
    EXPECT_THROW(StretchPixelsNearest(dxt.Img, 0, 0, 4, 4, dxt.Img, 0, 0, 2, 2), EImagingAssertion);
    // A negative source origin is not clipped at this level, unlike in StretchImageRect.
    EXPECT_THROW(StretchPixelsNearest(argb.Img, -1, 0, 4, 4, argb2.Img, 0, 0, 2, 2), EImagingAssertion);
}

// ---------------------------------------------------------------------------------------------
// Whole-image scaling and the filter option

TEST_F(Resample, ScaleImageIntoFollowsTheFilterOption) {
    Owned src(10, 6, ifA8R8G8B8);
    FillRandom(src.Img, 3);
    struct Case {
        int32_t option, kernel;
    };
    // Values the kernel table doesn't have fall back to the linear kernel.
    const Case cases[] = {{0, 0}, {1, fkLinear}, {5, fkGaussian}, {9, fkCatmullRom},
                          {10, fkLinear}, {-3, fkLinear}, {1000, fkLinear}, {InvalidOption, fkLinear}};
    Owned dest(3, 3, ifGray8);  // replaced, not leaked
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Option 0 selects the nearest stretch (kernel 0 in StretchWhole); values inside the
        // kernel table pick the kernel listed beside them, and all others fall back to linear.
        SetFilterOption(c.option);
        ScaleImageInto(src.Img, 7, 4, dest.Img);
        // The destination record is replaced with the source's format and the requested size,
        // whatever it held before.
        ASSERT_EQ(dest.Img.Format, ifA8R8G8B8);
        ASSERT_EQ(dest.Img.Width, 7);
        ASSERT_EQ(dest.Img.Height, 4);
        EXPECT_EQ(dest.Snapshot(), StretchWhole(src.Img, 7, 4, c.kernel));
    }
    TImageData empty{};
    // An all-zero record as the source is an assertion, not a false return.
    EXPECT_THROW(ScaleImageInto(empty, 2, 2, dest.Img), EImagingAssertion);
}

TEST_F(Resample, ScaleImageIntoTheSourceRecordItself) {
    Owned img(6, 6, ifA8R8G8B8);
    FillRandom(img.Img, 5);
    const std::vector<uint8_t> expected = StretchWhole(img.Img, 3, 3, fkLinear);
    // Source and destination are the same record; the result must still equal a stretch of the
    // untouched pixels.
    ScaleImageInto(img.Img, 3, 3, img.Img);
    EXPECT_EQ(img.Snapshot(), expected);
}

TEST_F(Resample, ScaleIndexedImageUsesNearestAndCopiesThePalette) {
    Owned src(4, 2, ifIndex8), dest;
    // Every palette entry differs, so a palette copied out of order or only in part would fail the
    // byte comparison.
    for (int32_t i = 0; i < 256; ++i) src.Img.Palette[i] = TColor32Rec(uint8_t(i), uint8_t(255 - i), 7, 255);
    // Indices 0, 30, ..., 210; row 0 holds 0, 30, 60, 90.
    for (int32_t i = 0; i < 8; ++i) src.Bytes()[i] = static_cast<uint8_t>(i * 30);
    ScaleImageInto(src.Img, 2, 1, dest.Img);
    ASSERT_EQ(dest.Img.Format, ifIndex8);
    // Nearest 4x2 to 2x1 keeps columns 0 and 2 of row 0, giving 0 and 60 and never a blend of
    // indices.
    EXPECT_EQ(dest.Snapshot(), (std::vector<uint8_t>{0, 60}));
    // The destination gets a palette buffer of its own whose 256 four-byte entries match the
    // source's.
    EXPECT_NE(dest.Img.Palette, src.Img.Palette);
    EXPECT_EQ(std::memcmp(dest.Img.Palette, src.Img.Palette, 1024), 0);
}

// ---------------------------------------------------------------------------------------------
// Mipmaps

TEST_F(Resample, MipChainLevelCountsAndSizes) {
    EXPECT_EQ(MipLevelCount(1, 1), 1);
    EXPECT_EQ(MipLevelCount(0, 5), 0);
    // 256x64 halves down to 1 on its longer side: 256, 128, ..., 1 is nine levels; a zero side
    // gives none.
    EXPECT_EQ(MipLevelCount(256, 64), 9);

    Owned img(256, 64, ifA8R8G8B8);
    // Each level halves both sides but never goes below 1, so the height stays 1 from the 4x1
    // level on.
    const std::vector<std::pair<int32_t, int32_t>> full = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                                           {8, 2},    {4, 1},    {2, 1},   {1, 1}};
    struct Case {
        int32_t asked, got;
    };
    // Zero, negative or too-large requests give the full chain of nine; 1..9 give exactly that
    // many levels.
    for (const Case c : {Case{20, 9}, Case{0, 9}, Case{-4, 9}, Case{9, 9}, Case{3, 3}, Case{1, 1}}) {
        SCOPED_TRACE(c.asked);
        TDynImageDataArray mips;
        ASSERT_TRUE(BuildMipLevels(img.Img, c.asked, mips));
        ASSERT_EQ(mips.size(), static_cast<size_t>(c.got));
        for (int32_t i = 0; i < c.got; ++i) {
            EXPECT_EQ(mips[i].Width, full[i].first);
            EXPECT_EQ(mips[i].Height, full[i].second);
            EXPECT_EQ(mips[i].Format, ifA8R8G8B8);
        }
        // The array's images belong to no Owned and are released here.
        ReleaseImageArray(mips);
    }
}

TEST_F(Resample, EveryMipLevelIsResampledFromTheFullImage) {
    // Each level equals a direct resize of the full-size image, for byte and float formats and
    // for the option's linear and Catmull-Rom kernels (the resize filters 1 and 2).
    struct Case {
        TImageFormat format;
        int32_t option, resizeFilter;
    };
    // The option and the resize filter name the same kernel in each case: linear with bilinear,
    // Catmull-Rom with bicubic, and option 0 with nearest.
    for (const Case c : {Case{ifA8R8G8B8, fkLinear, rfBilinear}, Case{ifA16R16G16B16, fkLinear, rfBilinear},
                         Case{ifR8G8B8, fkCatmullRom, rfBicubic}, Case{ifGray8, 0, rfNearest}}) {
        SCOPED_TRACE(testing::Message() << FormatNameOf(c.format) << " option " << c.option);
        SetFilterOption(c.option);
        Owned img(37, 20, c.format);
        FillRandom(img.Img, 99);
        TDynImageDataArray mips;
        ASSERT_TRUE(BuildMipLevels(img.Img, 0, mips));
        // 37x20 gives widths 37, 18, 9, 4, 2, 1 and heights 20, 10, 5, 2, 1, 1: six levels.
        ASSERT_EQ(mips.size(), 6u);
        // Level 0 is a copy in memory of its own, equal to the source byte for byte.
        EXPECT_NE(mips[0].Bits, img.Img.Bits);
        EXPECT_EQ(Bytes(mips[0]), img.Snapshot());
        for (size_t i = 1; i < mips.size(); ++i) {
            Owned direct;
            // Each level is checked against a resize of a fresh duplicate of the full image, so a
            // chain built by halving the previous level would not match.
            ASSERT_TRUE(DuplicateImage(img.Img, direct.Img));
            ASSERT_TRUE(ResizeImageTo(direct.Img, mips[i].Width, mips[i].Height, c.resizeFilter));
            EXPECT_EQ(Bytes(mips[i]), direct.Snapshot()) << "level " << i;
        }
        ReleaseImageArray(mips);
    }
}

// The smallest levels of a large texture average their whole footprint. At 512:1 and beyond,
// 8-bit weights rounded one by one used to vanish and leave one source pixel per level pixel.
TEST_F(Resample, SmallestMipLevelsOfALargeImageMatchTheAreaAverage) {
    // A 2048 square splits into a 4x4 grid of 512-pixel cells; levels 9, 10 and 11 are 4x4, 2x2
    // and 1x1, so each of their pixels covers whole cells.
    constexpr int32_t side = 2048, grid = 4, cell = side / grid;
    Owned img(side, side, ifA8R8G8B8);
    // Noise of a different spread in each channel, so that each channel has a mean of its own.
    uint32_t seed = 2024;
    // The same linear congruential step as FillRandom, returning the top eight bits, 0..255.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    uint64_t inner[4] = {};
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* p = img.Pixel(x, y);
            p[0] = static_cast<uint8_t>(next());
            // Channel 1 spans 0..63 and channel 2 spans 128..255; channel 3 squares a value and
            // scales it back into 0..255, which skews it towards low values.
            p[1] = static_cast<uint8_t>(next() / 4);
            p[2] = static_cast<uint8_t>(128 + next() / 2);
            const uint32_t a = next();
            p[3] = static_cast<uint8_t>(a * a / 255);
            // inner sums the noise before the frame is written; it only supplies the frame colour.
            for (int c = 0; c < 4; ++c) inner[c] += p[c];
        }
    // The kernel's reach past the image is clamped onto the outermost rows and columns, an eighth
    // of the weight per side at these levels. A frame of the mean keeps that from showing, so what
    // is left to see is how well the weights average the footprint.
    uint8_t mean[4];
    // Adding half the pixel count before dividing rounds the mean to the nearest byte.
    for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>((inner[c] + side * side / 2) / (side * side));
    for (int32_t i = 0; i < side; ++i)
        for (uint8_t* p : {img.Pixel(i, 0), img.Pixel(i, side - 1), img.Pixel(0, i), img.Pixel(side - 1, i)})
            std::memcpy(p, mean, 4);
    // Cell sums are taken after the frame is written, so the expected averages include it.
    uint64_t sums[grid][grid][4] = {};
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            for (int c = 0; c < 4; ++c) sums[y / cell][x / cell][c] += img.Pixel(x, y)[c];

    TDynImageDataArray mips;
    ASSERT_TRUE(BuildMipLevels(img.Img, 0, mips));
    // 2048 down to 1 is twelve levels.
    ASSERT_EQ(mips.size(), 12u);
    double worst = 0;
    for (size_t level = 9; level < mips.size(); ++level) {
        const TImageData& m = mips[level];
        // span is 1, 2 and 4 for the 4x4, 2x2 and 1x1 levels.
        const int32_t span = grid / m.Width;  // grid cells per level pixel along each axis
        for (int32_t y = 0; y < m.Height; ++y)
            for (int32_t x = 0; x < m.Width; ++x)
                for (int c = 0; c < 4; ++c) {
                    uint64_t sum = 0;
                    for (int32_t gy = y * span; gy < (y + 1) * span; ++gy)
                        for (int32_t gx = x * span; gx < (x + 1) * span; ++gx) sum += sums[gy][gx][c];
                    // Divides by the pixel count behind one level pixel, e.g. 512 * 512 * 4 * 4
                    // for the 1x1 level.
                    const double average = static_cast<double>(sum) / (double(cell) * cell * span * span);
                    // With got + 0.5 required within 0.75 of the average, got may lie from average
                    // - 1.25 to average + 0.25, the lower side widened for the truncation.
                    const uint8_t got = static_cast<const uint8_t*>(m.Bits)[(y * m.Width + x) * 4 + c];
                    worst = std::max(worst, std::fabs(got - average));
                    // Within a quarter step of the average, less the truncation to a byte.
                    EXPECT_NEAR(got + 0.5, average, 0.75) << m.Width << "x" << m.Height << " at " << x << "," << y
                                                          << " channel " << c;
                }
    }
    // Reports the largest raw distance seen; it asserts nothing.
    std::printf("largest distance from the area average: %.2f\n", worst);
    ReleaseImageArray(mips);
}

TEST_F(Resample, MipChainFromAnImageOfTheChainItself) {
    Owned img(16, 8, ifA8R8G8B8);
    FillRandom(img.Img, 4);
    TDynImageDataArray mips, again;
    ASSERT_TRUE(BuildMipLevels(img.Img, 0, mips));
    ASSERT_TRUE(BuildMipLevels(img.Img, 0, again));
    // mips[0] is at once the source and an entry of the array being rebuilt; the result must equal
    // the chain built from the original image.
    ASSERT_TRUE(BuildMipLevels(mips[0], 0, mips));
    ASSERT_EQ(mips.size(), again.size());
    for (size_t i = 0; i < mips.size(); ++i) EXPECT_EQ(Bytes(mips[i]), Bytes(again[i])) << i;

    // An invalid source leaves the chain as it is.
    TImageData invalid{};
    EXPECT_FALSE(BuildMipLevels(invalid, 3, mips));
    EXPECT_EQ(mips.size(), again.size());
    ReleaseImageArray(mips);
    ReleaseImageArray(again);
}

TEST_F(Resample, IndexedMipLevelsKeepThePalette) {
    Owned img(8, 8, ifIndex8);
    FillGrayPalette(img.Img.Palette, 256);
    // Indices 0..63 laid out row by row, so each byte records its own position y * 8 + x.
    for (int32_t i = 0; i < 64; ++i) img.Bytes()[i] = static_cast<uint8_t>(i);
    TDynImageDataArray mips;
    ASSERT_TRUE(BuildMipLevels(img.Img, 0, mips));
    // 8x8 gives levels of 8, 4, 2 and 1.
    ASSERT_EQ(mips.size(), 4u);
    for (const TImageData& m : mips) {
        EXPECT_EQ(m.Format, ifIndex8);
        EXPECT_EQ(std::memcmp(m.Palette, img.Img.Palette, 1024), 0);
    }
    // Nearest: level 1 takes every other pixel of every other row.
    EXPECT_EQ(static_cast<const uint8_t*>(mips[1].Bits)[5], 2 * 8 + 2);
    ReleaseImageArray(mips);
}

TEST_F(Resample, BlockFormatMipLevelsAreEncodedAgain) {
    Owned img(64, 64, ifDXT1);
    TDynImageDataArray mips;
    ASSERT_TRUE(BuildMipLevels(img.Img, 20, mips));
    ASSERT_EQ(mips.size(), 7u);
    // Seven levels take 64 down to 1; asked for 20 the chain stops at seven, and the last three
    // stay at the 4-pixel block size instead of 4, 2 and 1.
    const int32_t sides[] = {64, 32, 16, 8, 4, 4, 4};
    for (size_t i = 0; i < mips.size(); ++i) {
        EXPECT_EQ(mips[i].Format, ifDXT1);
        EXPECT_EQ(mips[i].Width, sides[i]);
        EXPECT_EQ(mips[i].Height, sides[i]);
    }
    ReleaseImageArray(mips);
}

// ---------------------------------------------------------------------------------------------
// Resize

TEST_F(Resample, ResizeToTheSameSizeOrOfAnInvalidImageDoesNothing) {
    Owned img(5, 4, ifA8R8G8B8);
    FillRandom(img.Img, 1);
    const TImageData record = img.Img;
    const std::vector<uint8_t> before = img.Snapshot();
    // A resize to the current size returns false and keeps the same pixel buffer.
    EXPECT_FALSE(ResizeImageTo(img.Img, 5, 4, rfBilinear));
    EXPECT_EQ(img.Img.Bits, record.Bits);
    EXPECT_EQ(img.Snapshot(), before);

    TImageData invalid{};
    // An invalid image returns false, but a zero or negative target size is an assertion.
    EXPECT_FALSE(ResizeImageTo(invalid, 3, 3, rfBilinear));
    EXPECT_THROW(ResizeImageTo(img.Img, 0, 3, rfBilinear), EImagingAssertion);
    EXPECT_THROW(ResizeImageTo(img.Img, 3, -1, rfBilinear), EImagingAssertion);
    EXPECT_EQ(img.Img.Bits, record.Bits);
}

TEST_F(Resample, FailedResizeNamesTheCauseAndKeepsTheImage) {
    Owned img(5, 4, ifA8R8G8B8);
    FillRandom(img.Img, 6);
    const TImageData record = img.Img;
    const std::vector<uint8_t> before = img.Snapshot();
    try {
        // 100000 x 100000 four-byte pixels is 4e10 bytes; the test expects creating that to fail
        // with an error wrapped in the resize error.
        ResizeImageTo(img.Img, 100000, 100000, rfBilinear);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        const std::string what = e.what();
        // rfind(prefix, 0) == 0 checks that the message begins with the resize text; the creation
        // error's message must appear later in it.
        EXPECT_EQ(what.rfind("Error while resizing image.  Image @", 0), 0u) << what;
        EXPECT_NE(what.find("Exception Message: Error while creating image data with params: Width=100000"),
                  std::string::npos)
            << what;
    }
    // The failed resize leaves the record's pointer, width and pixels as they were.
    EXPECT_EQ(img.Img.Bits, record.Bits);
    EXPECT_EQ(img.Img.Width, 5);
    EXPECT_EQ(img.Snapshot(), before);
}

TEST_F(Resample, ResizeKeepsTheFormatAndAnIndexedPalette) {
    Owned img(4, 4, ifIndex8);
    // Entries differ in their first channel, so entry 200 afterwards identifies this palette.
    for (int32_t i = 0; i < 256; ++i) img.Img.Palette[i] = TColor32Rec(uint8_t(i), 1, 2, 255);
    for (int32_t i = 0; i < 16; ++i) img.Bytes()[i] = static_cast<uint8_t>(i);
    // The pointer is saved to check that resizing keeps the very same palette buffer and contents.
    TColor32Rec* palette = img.Img.Palette;
    // The linear filter is not possible on indexes: nearest is used.
    ASSERT_TRUE(ResizeImageTo(img.Img, 2, 8, rfBilinear));
    EXPECT_EQ(img.Img.Format, ifIndex8);
    EXPECT_EQ(img.Img.Palette, palette);
    EXPECT_EQ(palette[200], TColor32Rec(200, 1, 2, 255));
    // Nearest 4x4 to 2x8: columns 0 and 2, each source row twice, giving 0, 2, 0, 2, 4, 6, 4, 6
    // and so on.
    EXPECT_EQ(img.Snapshot(), (std::vector<uint8_t>{0, 2, 0, 2, 4, 6, 4, 6, 8, 10, 8, 10, 12, 14, 12, 14}));
}

TEST_F(Resample, ResizeOfABlockImageRoundsUpToBlocks) {
    Owned img(8, 8, ifDXT1);
    ASSERT_TRUE(ResizeImageTo(img.Img, 10, 6, rfNearest));
    EXPECT_EQ(img.Img.Format, ifDXT1);
    // 10x6 is rounded up to the next multiple of the 4-pixel block: 12x8.
    EXPECT_EQ(img.Img.Width, 12);
    EXPECT_EQ(img.Img.Height, 8);
    EXPECT_TRUE(IsImageValid(img.Img));
}

// ---------------------------------------------------------------------------------------------
// Rectangle operations

TEST_F(Resample, StretchRectWithEqualSizesCopiesExactly) {
    Owned src(6, 5, ifA8R8G8B8), dst(7, 7, ifA8R8G8B8);
    FillRandom(src.Img, 21);
    FillRandom(dst.Img, 22);
    const std::vector<uint8_t> before = dst.Snapshot();
    // Source (1, 1) 3x2 to destination (2, 4) 3x2; equal sizes give an exact copy even with
    // bicubic, so destination (x, y) holds source (x - 1, y - 3).
    ASSERT_TRUE(StretchImageRect(src.Img, 1, 1, 3, 2, dst.Img, 2, 4, 3, 2, rfBicubic));
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 4 && y < 6;
            const uint8_t* want = inside ? src.Pixel(x - 1, y - 3) : &before[(y * 7 + x) * 4];
            ASSERT_EQ(std::memcmp(dst.Pixel(x, y), want, 4), 0) << x << "," << y;
        }
}

TEST_F(Resample, StretchRectFilters) {
    Owned src(6, 6, ifA8R8G8B8);
    FillRandom(src.Img, 8);
    struct Case {
        int32_t filter, kernel;  // -1: nothing drawn
    };
    // Filter values 3 and -1 name no filter: the call still returns true but draws nothing,
    // leaving the freshly created image.
    for (const Case c : {Case{rfNearest, 0}, Case{rfBilinear, fkLinear}, Case{rfBicubic, fkCatmullRom}, Case{3, -1},
                         Case{-1, -1}}) {
        SCOPED_TRACE(c.filter);
        Owned out(4, 9, ifA8R8G8B8);
        EXPECT_TRUE(StretchImageRect(src.Img, 0, 0, 6, 6, out.Img, 0, 0, 4, 9, c.filter));
        EXPECT_EQ(out.Snapshot(), StretchWhole(src.Img, 4, 9, c.kernel));
    }
}

TEST_F(Resample, StretchRectClipsBothRectangles) {
    // Doubling with nearest: after clipping every destination pixel still shows the source pixel
    // it would show unclipped.
    Owned src(4, 4, ifGray8);
    // Source bytes are 1..16, so a zero in the destination can only mean an unmapped pixel.
    for (int32_t i = 0; i < 16; ++i) src.Bytes()[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        int32_t sx, sy, sw, sh, dx, dy;
        bool drawn;
    };
    // Clipped amounts that keep the 1:2 ratio whole, so the stretch stays an exact doubling.
    const Case cases[] = {
        {0, 0, 4, 4, -2, -2, true},  // destination starts outside
        {0, 0, 4, 4, 2, 4, true},    // destination runs past right and bottom
        {-1, -2, 4, 4, 0, 0, true},  // source starts outside
        {2, 2, 4, 4, 0, 0, true},    // source runs past its image
        {0, 0, 4, 4, 6, 0, false},   // entirely right of the destination
        {4, 0, 2, 2, 0, 0, false},   // entirely right of the source
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy);
        // A fresh destination per case, expected to read as zeros wherever nothing is drawn.
        Owned dst(6, 6, ifGray8);
        EXPECT_EQ(StretchImageRect(src.Img, c.sx, c.sy, c.sw, c.sh, dst.Img, c.dx, c.dy, 2 * c.sw, 2 * c.sh,
                                   rfNearest),
                  c.drawn);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                const int32_t ux = x - c.dx, uy = y - c.dy;  // position in the unclipped destination rect
                // ux / 2 is the source pixel an exact doubling shows; -1 marks positions before
                // the rectangle, and a pixel counts only if it lies inside both the unclipped
                // rectangle and the source image.
                const int32_t sx = c.sx + (ux >= 0 ? ux / 2 : -1), sy = c.sy + (uy >= 0 ? uy / 2 : -1);
                const bool mapped = ux >= 0 && uy >= 0 && ux < 2 * c.sw && uy < 2 * c.sh && sx >= 0 && sy >= 0 &&
                                    sx < 4 && sy < 4;
                const uint8_t want = mapped ? src.Bytes()[sy * 4 + sx] : 0;
                EXPECT_EQ(*dst.Pixel(x, y), want) << x << "," << y;
            }
    }
    TImageData invalid{};
    Owned dst(2, 2, ifGray8);
    // An invalid image on either side gives false.
    EXPECT_FALSE(StretchImageRect(invalid, 0, 0, 1, 1, dst.Img, 0, 0, 2, 2, rfNearest));
    EXPECT_FALSE(StretchImageRect(src.Img, 0, 0, 1, 1, invalid, 0, 0, 2, 2, rfNearest));
}

TEST_F(Resample, StretchRectIntoOtherFormats) {
    // The source is converted to the destination's format first.
    Owned gray(2, 2, ifGray8), argb(4, 4, ifA8R8G8B8);
    std::memset(gray.Bytes(), 128, 4);
    ASSERT_TRUE(StretchImageRect(gray.Img, 0, 0, 2, 2, argb.Img, 0, 0, 4, 4, rfBilinear));
    // Gray 128 must become 128 in each colour channel with full alpha at every filtered pixel.
    for (int32_t i = 0; i < 16; ++i)
        ASSERT_EQ(ReadPixelArgb(argb.Img, i % 4, i / 4), TColor32Rec(128, 128, 128, 255)) << i;

    // An indexed destination gets nearest whatever filter is asked for.
    Owned idx(2, 1, ifIndex8), idx4(4, 1, ifIndex8);
    idx.Bytes()[0] = 3;
    idx.Bytes()[1] = 200;
    ASSERT_TRUE(StretchImageRect(idx.Img, 0, 0, 2, 1, idx4.Img, 0, 0, 4, 1, rfBicubic));
    // Each index is repeated, never blended: 2 to 4 gives 3, 3, 200, 200.
    EXPECT_EQ(idx4.Snapshot(), (std::vector<uint8_t>{3, 3, 200, 200}));

    // A block destination is drawn in the default format and encoded again.
    Owned white(2, 2, ifA8R8G8B8), dxt(8, 8, ifDXT1);
    const uint8_t opaqueWhite[4] = {255, 255, 255, 255};
    FillConstant(white.Img, opaqueWhite);
    ASSERT_TRUE(StretchImageRect(white.Img, 0, 0, 2, 2, dxt.Img, 0, 0, 8, 8, rfBilinear));
    ASSERT_EQ(dxt.Img.Format, ifDXT1);
    // Decoding back to ARGB is how the test reads the DXT1 image; a solid white fill must survive
    // encoding as 0xFFFFFFFF everywhere.
    ASSERT_TRUE(ChangeImageFormat(dxt.Img, ifA8R8G8B8));
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(ReadPixelArgb(dxt.Img, i % 8, i / 8).Color(), 0xFFFFFFFFu) << i;
}

TEST_F(Resample, CopyRectClipsAgainstBothImages) {
    Owned src(6, 5, ifGray8);
    for (int32_t i = 0; i < 30; ++i) src.Bytes()[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        int32_t sx, sy, w, h, dx, dy;
    };
    // In-range copies, negative source or destination origins, rectangles running past either
    // image, zero or negative sizes, and rectangles wholly outside; expected pixels come from the
    // same mapping.
    const Case cases[] = {
        {1, 1, 3, 2, 1, 1},   {0, 0, 6, 5, 0, 0},   {-2, 1, 4, 3, 0, 0},  {1, -1, 3, 3, 2, 0},
        {0, 0, 4, 4, -1, -2}, {3, 2, 9, 9, 2, 1},   {-1, -1, 3, 3, -1, 0}, {0, 0, 3, 3, 5, 0},
        {6, 0, 2, 2, 0, 0},   {0, 0, 0, 3, 0, 0},   {0, 0, 3, -1, 0, 0},  {-3, 0, 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " " << c.w << "x" << c.h << " -> " << c.dx << ","
                                        << c.dy);
        Owned dst(5, 4, ifGray8);
        bool any = false;
        // dst starts as zeros, and pixels the copy does not reach must stay zero.
        std::vector<uint8_t> want(20, 0);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                const int32_t ux = x - c.dx, uy = y - c.dy, sx = c.sx + ux, sy = c.sy + uy;
                if (ux >= 0 && uy >= 0 && ux < c.w && uy < c.h && sx >= 0 && sy >= 0 && sx < 6 && sy < 5) {
                    want[y * 5 + x] = src.Bytes()[sy * 6 + sx];
                    any = true;
                }
            }
        // The return value is true exactly when at least one pixel is copied.
        EXPECT_EQ(CopyImageRect(src.Img, c.sx, c.sy, c.w, c.h, dst.Img, c.dx, c.dy), any);
        EXPECT_EQ(dst.Snapshot(), want);
    }
}

TEST_F(Resample, CopyRectWithinOneImage) {
    // Overlapping rectangles of one image: every pixel lands as it was before the copy started.
    struct Case {
        int32_t sx, sy, dx, dy;
    };
    // Shifts down-right, up-left, up by one and down by two, so copies in both directions over
    // overlapping rows and columns are covered.
    for (const Case c : {Case{0, 0, 1, 1}, Case{1, 1, 0, 0}, Case{0, 1, 0, 0}, Case{0, 0, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy);
        Owned img(6, 6, ifA8R8G8B8);
        FillRandom(img.Img, 31);
        const std::vector<uint8_t> before = img.Snapshot();
        ASSERT_TRUE(CopyImageRect(img.Img, c.sx, c.sy, 4, 4, img.Img, c.dx, c.dy));
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                ASSERT_EQ(std::memcmp(img.Pixel(c.dx + x, c.dy + y), &before[((c.sy + y) * 6 + c.sx + x) * 4], 4), 0);
    }
}

TEST_F(Resample, CopyRectConvertsTheSource) {
    Owned rgb(2, 2, ifR8G8B8), argb(3, 3, ifA8R8G8B8), invalid;
    const uint8_t px[3] = {10, 20, 30};
    FillConstant(rgb.Img, px);
    // A 2x2 RGB block into ARGB at (1, 1) covers (1..2, 1..2); the copy gets alpha 255 and (0, 0)
    // outside stays zero.
    ASSERT_TRUE(CopyImageRect(rgb.Img, 0, 0, 2, 2, argb.Img, 1, 1));
    EXPECT_EQ(ReadPixelArgb(argb.Img, 2, 2), TColor32Rec(10, 20, 30, 255));
    EXPECT_EQ(ReadPixelArgb(argb.Img, 0, 0), TColor32Rec(0, 0, 0, 0));
    EXPECT_EQ(rgb.Img.Format, ifR8G8B8);  // the source itself is left alone
    EXPECT_FALSE(CopyImageRect(invalid.Img, 0, 0, 1, 1, argb.Img, 0, 0));
    EXPECT_FALSE(CopyImageRect(rgb.Img, 0, 0, 1, 1, invalid.Img, 0, 0));
}

TEST_F(Resample, FillRectClipsForEveryPixelSize) {
    // Formats of several pixel sizes, none larger than the 16 bytes that color holds.
    const TImageFormat formats[] = {ifGray8,        ifR5G6B5,         ifR8G8B8, ifA8R8G8B8,
                                    ifR16G16B16, ifA16R16G16B16, ifA32R32G32B32F};
    for (const TImageFormat f : formats) {
        SCOPED_TRACE(FormatNameOf(f));
        const int32_t bpp = FormatRow(f)->PixelBytes;
        Owned img(7, 5, f);
        FillRandom(img.Img, 17);
        const std::vector<uint8_t> before = img.Snapshot();
        uint8_t color[16];
        for (int32_t i = 0; i < 16; ++i) color[i] = static_cast<uint8_t>(0xA0 + i);
        // Rectangle (-2, 3) 5x9 clips to x 0..2 and y 3..4 of the 7x5 image; the first bpp bytes
        // of color are the fill pixel.
        ASSERT_TRUE(FillImageRect(img.Img, -2, 3, 5, 9, color));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                const bool inside = x < 3 && y >= 3;
                const uint8_t* want = inside ? color : &before[(y * 7 + x) * bpp];
                ASSERT_EQ(std::memcmp(img.Pixel(x, y), want, bpp), 0) << x << "," << y;
            }
    }
}

TEST_F(Resample, FillAndReplaceWithNothingToDoOrBadArguments) {
    Owned img(4, 4, ifA8R8G8B8);
    FillRandom(img.Img, 2);
    const std::vector<uint8_t> before = img.Snapshot();
    const uint8_t color[4] = {1, 2, 3, 4};
    // Empty after clipping: true, nothing changed.
    EXPECT_TRUE(FillImageRect(img.Img, 4, 0, 2, 2, color));
    EXPECT_TRUE(FillImageRect(img.Img, 0, 0, 0, 3, color));
    EXPECT_TRUE(FillImageRect(img.Img, -5, -5, 3, 3, color));
    // before.data() serves as the colour to find, i.e. the first pixel's bytes.
    EXPECT_TRUE(ReplaceRectColor(img.Img, 0, 9, 2, 2, before.data(), color));
    EXPECT_EQ(img.Snapshot(), before);

    TImageData invalid{};
    EXPECT_FALSE(FillImageRect(invalid, 0, 0, 1, 1, color));
    EXPECT_FALSE(ReplaceRectColor(invalid, 0, 0, 1, 1, color, color));
    // A null colour pointer is an assertion even for a valid image.
    EXPECT_THROW(FillImageRect(img.Img, 0, 0, 1, 1, nullptr), EImagingAssertion);
    EXPECT_THROW(ReplaceRectColor(img.Img, 0, 0, 1, 1, nullptr, color), EImagingAssertion);
    EXPECT_THROW(ReplaceRectColor(img.Img, 0, 0, 1, 1, color, nullptr), EImagingAssertion);
    EXPECT_EQ(img.Snapshot(), before);
}

TEST_F(Resample, ReplaceColorOnlyInsideTheClippedRect) {
    Owned img(6, 4, ifR8G8B8);
    const uint8_t a[3] = {1, 2, 3}, b[3] = {9, 9, 9}, c[3] = {7, 7, 7};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) std::memcpy(img.Pixel(x, y), (x + y) % 2 ? a : b, 3);
    // Width 10 from x 1 clips to x 1..5 on rows 1 and 2; only pixels equal to a turn into c, so b
    // pixels inside stay as they are.
    ASSERT_TRUE(ReplaceRectColor(img.Img, 1, 1, 10, 2, a, c));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool odd = (x + y) % 2 != 0;
            const bool inside = x >= 1 && y >= 1 && y < 3;
            const uint8_t* want = !odd ? b : inside ? c : a;
            ASSERT_EQ(std::memcmp(img.Pixel(x, y), want, 3), 0) << x << "," << y;
        }
}

TEST_F(Resample, BlockImagesAreFilledInTheDefaultFormat) {
    Owned img(8, 8, ifDXT1);
    const TColor32Rec red(0, 0, 255, 255);
    // The DXT1 image is filled and replaced through the default format and encoded again, so it
    // stays DXT1; decoding is how the test reads pixels back.
    ASSERT_TRUE(FillImageRect(img.Img, 0, 0, 8, 8, &red));
    ASSERT_EQ(img.Img.Format, ifDXT1);
    const TColor32Rec blue(255, 0, 0, 255);
    // The left half, x 0..3, turns from red to blue; (1, 5) checks the replaced half and (6, 2)
    // the untouched one.
    ASSERT_TRUE(ReplaceRectColor(img.Img, 0, 0, 4, 8, &red, &blue));
    ASSERT_TRUE(ChangeImageFormat(img.Img, ifA8R8G8B8));
    EXPECT_EQ(ReadPixelArgb(img.Img, 1, 5), blue);
    EXPECT_EQ(ReadPixelArgb(img.Img, 6, 2), red);
}

}  // namespace
}  // namespace txdv::imaging
