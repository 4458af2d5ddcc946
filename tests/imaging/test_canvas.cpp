// Drawing canvases: construction and the registry, pen lines with widths and clipping, fills,
// generic and fast blending, stretched blending, convolution and inversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "imaging/imaging.h"
#include "imaging/imaging_canvas.h"

namespace txdv::imaging {
namespace {

struct TOwned {
    TImageData Image;
    TOwned(int w, int h, TImageFormat f) { CreateImage(w, h, f, Image); }
    ~TOwned() { ReleaseImage(Image); }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
};

constexpr TColor32 kWhite = 0xFFFFFFFFu;

using TPoints = std::set<std::pair<int, int>>;

// The pixels whose colour is not black.
TPoints Painted(const TImageData& img) {
    TPoints points;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x)
            if ((ReadPixelArgb(img, x, y).Color() & 0xFFFFFFu) != 0) points.insert({x, y});
    return points;
}

TPoints RectPoints(int left, int top, int right, int bottom) {
    TPoints points;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) points.insert({x, y});
    return points;
}

// ---------------------------------------------------------------------------------------------
// Construction and registry

TEST(Canvas, RegistryPicksTheFastCanvasForArgbOnly) {
    EXPECT_EQ(&FindBestCanvasForImage(ifA8R8G8B8), &FastARGB32CanvasClass());
    EXPECT_EQ(&FindBestCanvasForImage(ifR8G8B8), &ImagingCanvasClass());
    EXPECT_EQ(&FindBestCanvasForImage(ifIndex8), &ImagingCanvasClass());
    EXPECT_EQ(&FindBestCanvasForImage(ifDXT1), &ImagingCanvasClass());
    // Registering the fast class a second time leaves the lookup for A8R8G8B8 as it was.
    RegisterCanvas(&FastARGB32CanvasClass());  // once only: nothing changes
    EXPECT_EQ(&FindBestCanvasForImage(ifA8R8G8B8), &FastARGB32CanvasClass());
    EXPECT_THROW(RegisterCanvas(nullptr), EImagingAssertion);

    TOwned argb(2, 2, ifA8R8G8B8);
    // CreateForData builds a canvas of the class the registry picked, and the dynamic_cast
    // confirms its concrete type.
    const auto canvas = FindBestCanvasForImage(argb.Image).CreateForData(&argb.Image);
    EXPECT_NE(dynamic_cast<TFastARGB32Canvas*>(canvas.get()), nullptr);
    // A new canvas starts with pen width 1, an opaque white pen, an opaque black fill, and a clip
    // rectangle covering the whole 2 x 2 image.
    EXPECT_EQ(canvas->PenWidth(), 1);
    EXPECT_EQ(canvas->PenColor32(), 0xFFFFFFFFu);
    EXPECT_EQ(canvas->FillColor32(), 0xFF000000u);
    EXPECT_EQ(canvas->ClipRect(), (TRect{0, 0, 2, 2}));
}

TEST(Canvas, ConstructionErrors) {
    TOwned dxt(4, 4, ifDXT1);
    TOwned rgb(4, 4, ifR8G8B8);
    TImageData broken = rgb.Image;
    // The size of 1 no longer matches a 4 x 4 R8G8B8 image, so the record is invalid. It is a
    // plain record that the test never releases, so rgb keeps ownership of the pixels.
    broken.Size = 1;
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        const char* Message;
    } cases[] = {
        {"nil", [] { TImagingCanvas c(nullptr); }, "to TImageData passed to TImagingCanvas constructor."},
        {"invalid", [&] { TImagingCanvas c(&broken); }, "Invalid image data passed to TImagingCanvas constructor (Access violation"},
        {"block format", [&] { TImagingCanvas c(&dxt.Image); }, "is in unsupported format (DXT1)"},
        {"fast on RGB", [&] { TFastARGB32Canvas c(&rgb.Image); }, "is in unsupported format (R8G8B8)"},
    };
    // Each case builds a canvas inside its lambda, which must throw EImagingCanvasError. The
    // message only has to contain the listed fragment.
    for (const TCase& c : cases) {
        try {
            c.Make();
            // Getting here means the constructor did not throw.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EImagingCanvasError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
        }
    }
    // Both canvas error types derive from EImagingError, so a handler for the base type also
    // catches them.
    static_assert(std::is_base_of_v<EImagingError, EImagingCanvasError>);
    static_assert(std::is_base_of_v<EImagingError, EImagingCanvasBlendingError>);
}

TEST(Canvas, PixelsAndColoursInEveryFormatKind) {
    // Index8: the native colour is the nearest palette entry.
    TOwned pal(4, 1, ifIndex8);
    // The pen colour equals palette entry 7 exactly, so the nearest entry is 7. HorzLine(1, 3, 0)
    // then paints x = 1 and 2 only: the end is exclusive, which leaves bytes 0 and 3 at index 0.
    pal.Image.Palette[7] = TColor32Rec(10, 20, 30, 255);
    TImagingCanvas indexed(&pal.Image);
    indexed.SetPenColor32(TColor32Rec(10, 20, 30, 255).Color());
    indexed.HorzLine(1, 3, 0);
    const auto* idx = static_cast<const std::uint8_t*>(pal.Image.Bits);
    EXPECT_EQ(std::vector<int>(idx, idx + 4), (std::vector<int>{0, 7, 7, 0}));

    // Float and 32-bit forms follow each other.
    indexed.SetFillColorFP(TColorFPRec{1.0f, 0.5f, 0.0f, 1.0f});
    // The float record lists blue, green, red, alpha. So blue 1.0 becomes 0xFF, green 0.5 (127.5)
    // becomes 0x80, and red 0 becomes 0x00, giving 0xFF0080FF.
    EXPECT_EQ(indexed.FillColor32(), 0xFF0080FFu);
    indexed.SetPenColor32(0x80FF0000u);
    EXPECT_FLOAT_EQ(indexed.PenColorFP().R, 1.0f);
    // 0x80 alpha reads back as 128 / 255 in the float form.
    EXPECT_FLOAT_EQ(indexed.PenColorFP().A, 128.0f / 255.0f);

    // Writes outside the clip rectangle do nothing; the clip rectangle stays inside the image.
    for (TImageFormat f : {ifA8R8G8B8, ifR8G8B8, ifA16Gray16}) {
        TOwned img(3, 3, f);
        // ARGB gets the fast canvas; R8G8B8 and A16Gray16 get the generic one.
        const auto canvas = FindBestCanvasForImage(f).CreateForData(&img.Image);
        canvas->SetClipRect(TRect{1, 1, 99, 99});
        // A right and bottom of 99 are cut down to the 3 x 3 image.
        EXPECT_EQ(canvas->ClipRect(), (TRect{1, 1, 3, 3}));
        canvas->SetPixel32(0, 0, kWhite);
        canvas->SetPixel32(2, 2, kWhite);
        // Only the colour bits are compared, since the alpha of an untouched pixel is not checked
        // for every format.
        EXPECT_EQ(canvas->GetPixel32(0, 0) & 0xFFFFFFu, 0u) << FormatNameOf(f);
        EXPECT_EQ(canvas->GetPixel32(2, 2), kWhite) << FormatNameOf(f);
        canvas->SetPixelFP(1, 1, TColorFPRec{0, 0, 1, 1});
        // Blue 0, green 0, red 1 is stored as grey in A16Gray16, so there red is only required to
        // equal green.
        EXPECT_FLOAT_EQ(canvas->GetPixelFP(1, 1).R, f == ifA16Gray16 ? canvas->GetPixelFP(1, 1).G : 1.0f);
        // x = 3 equals the width, so the read lies outside the image and throws RangeError instead
        // of returning a colour.
        EXPECT_THROW(canvas->GetPixel32(3, 0), txdv::RangeError) << FormatNameOf(f);
    }
}

// ---------------------------------------------------------------------------------------------
// Lines and rectangles

TEST(Canvas, HorizontalAndVerticalLinesByPenWidth) {
    // A and B are the ends along the line and At is the fixed coordinate. Per the cases, B is
    // exclusive and the ends may come in either order. A width of w covers At - w / 2 for w
    // pixels: width 3 at y = 3 gives rows 2 to 4, width 2 gives rows 2 and 3, and width 4 at x = 4
    // gives columns 2 to 5.
    struct TCase {
        bool Vertical;
        int A, B, At, Width;
        TPoints Expected;
    } cases[] = {
        {false, 5, 9, 3, 1, RectPoints(5, 3, 9, 4)},
        {false, 9, 5, 3, 1, RectPoints(5, 3, 9, 4)},
        {false, 5, 9, 3, 3, RectPoints(5, 2, 9, 5)},
        {false, 5, 9, 3, 2, RectPoints(5, 2, 9, 4)},
        {false, -5, 30, 0, 3, RectPoints(0, 0, 16, 2)},  // clipped at every side
        {true, 2, 6, 4, 1, RectPoints(4, 2, 5, 6)},
        {true, 2, 6, 4, 4, RectPoints(2, 2, 6, 6)},
        {true, 0, 5, 40, 1, {}},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh black 16 x 16 image, so Painted sees only that case's line.
        TOwned img(16, 16, ifA8R8G8B8);
        TFastARGB32Canvas canvas(&img.Image);
        canvas.SetPenWidth(c.Width);
        if (c.Vertical)
            canvas.VertLine(c.At, c.A, c.B);
        else
            canvas.HorzLine(c.A, c.B, c.At);
        EXPECT_EQ(Painted(img.Image), c.Expected) << c.Vertical << " " << c.A << " " << c.B << " w" << c.Width;
    }
    // A clear pen draws nothing.
    TOwned img(8, 8, ifA8R8G8B8);
    TImagingCanvas canvas(&img.Image);
    // With pmClear, neither HorzLine nor Line paints any pixel.
    canvas.SetPenMode(pmClear);
    canvas.HorzLine(0, 8, 1);
    canvas.Line(0, 0, 7, 5);
    EXPECT_TRUE(Painted(img.Image).empty());
}

TEST(Canvas, LinesFollowBresenhamAndTheClipRectangle) {
    // Sloped lines include both end points. The axis-aligned "vertical" and "horizontal" cases
    // stop one short of their end, like HorzLine and VertLine.
    struct TCase {
        const char* Name;
        int X1, Y1, X2, Y2, Width;
        TRect Clip;
        TPoints Expected;
    } cases[] = {
        {"flat", 0, 0, 4, 2, 1, {0, 0, 16, 16}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"flat backwards", 4, 2, 0, 0, 1, {0, 0, 16, 16}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"steep", 0, 0, 2, 4, 1, {0, 0, 16, 16}, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {"vertical", 0, 0, 0, 10, 1, {0, 0, 16, 16}, RectPoints(0, 0, 1, 10)},
        {"horizontal", 0, 0, 10, 0, 1, {0, 0, 16, 16}, RectPoints(0, 0, 10, 1)},
        {"left of the clip", 0, 0, 1, 9, 1, {3, 0, 16, 16}, {}},
        {"below the clip", 2, 12, 9, 15, 1, {0, 0, 16, 10}, {}},
        {"into the clip", 0, 0, 4, 2, 1, {2, 0, 16, 16}, {{2, 1}, {3, 2}, {4, 2}}},
        {"steep, 3 wide", 5, 0, 7, 4, 3, {0, 0, 16, 16},
         {{4, 0}, {5, 0}, {6, 0}, {5, 1}, {6, 1}, {7, 1}, {5, 2}, {6, 2}, {7, 2}, {6, 3}, {7, 3}, {8, 3},
          {6, 4}, {7, 4}, {8, 4}}},
        {"flat, 2 wide", 0, 5, 4, 7, 2, {0, 0, 16, 16},
         {{0, 5}, {1, 6}, {2, 6}, {3, 7}, {4, 7}, {0, 6}, {1, 7}, {2, 7}, {3, 8}, {4, 8}}},
    };
    for (const TCase& c : cases) {
        TOwned img(16, 16, ifA8R8G8B8);
        TFastARGB32Canvas canvas(&img.Image);
        canvas.SetClipRect(c.Clip);
        canvas.SetPenWidth(c.Width);
        canvas.Line(c.X1, c.Y1, c.X2, c.Y2);
        EXPECT_EQ(Painted(img.Image), c.Expected) << c.Name;
    }

    // Lines from far outside draw the same pixels inside as a plain step-by-step walk, and the
    // walk outside is not taken one position at a time.
    auto walk = [](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
        TPoints points;
        // A slope of exactly 45 degrees counts as flat.
        const bool steep = std::llabs(y2 - y1) > std::llabs(x2 - x1);
        if (steep) {
            std::swap(x1, y1);
            std::swap(x2, y2);
        }
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        std::int64_t error = 0, y = y1;
        const std::int64_t dx = x2 - x1, dy = std::llabs(y2 - y1);
        for (std::int64_t x = x1; x <= x2; ++x) {
            const std::int64_t px = steep ? y : x, py = steep ? x : y;
            if (px >= 0 && px < 16 && py >= 0 && py < 16) points.insert({int(px), int(py)});
            error += dy;
            // A tie, where 2 x error equals dx, takes the step.
            if (2 * error >= dx) {
                y += y1 < y2 ? 1 : -1;
                error -= dx;
            }
        }
        return points;
    };
    for (const auto& [x1, y1, x2, y2] : std::vector<std::array<int, 4>>{
             {-100003, 3, 200009, 11}, {5, -300001, 9, 300001}, {300000, 2, -7, 14}, {-50000, -50000, 50000, 50001}}) {
        TOwned img(16, 16, ifA8R8G8B8);
        TImagingCanvas canvas(&img.Image);
        canvas.Line(x1, y1, x2, y2);
        const TPoints expected = walk(x1, y1, x2, y2);
        // A non-empty expectation proves the line really crosses the image, so the comparison is
        // not trivially empty against empty.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Painted(img.Image), expected) << x1 << "," << y1 << " " << x2 << "," << y2;
    }
    TOwned img(16, 16, ifA8R8G8B8);
    TImagingCanvas canvas(&img.Image);
    // The ends differ by 4,000,000,000 on each axis, beyond the range of a 32-bit int. The canvas
    // must still draw exactly the diagonal through the image.
    canvas.Line(-2000000000, -2000000000, 2000000000, 2000000000);
    TPoints diagonal;
    for (int i = 0; i < 16; ++i) diagonal.insert({i, i});
    EXPECT_EQ(Painted(img.Image), diagonal);
}

TEST(Canvas, FillRectKeepsToTheClipAndClearDoesNot) {
    TOwned img(8, 8, ifA8R8G8B8);
    TFastARGB32Canvas canvas(&img.Image);
    canvas.SetFillColor32(kWhite);
    canvas.SetClipRect(TRect{2, 2, 6, 6});
    // The fill is the intersection of (0, 0, 4, 5) with the clip (2, 2, 6, 6), which is (2, 2, 4,
    // 5).
    canvas.FillRect(TRect{0, 0, 4, 5});
    EXPECT_EQ(Painted(img.Image), RectPoints(2, 2, 4, 5));
    // A rectangle whose left is past its right is treated as empty, not swapped.
    canvas.FillRect(TRect{5, 5, 3, 3});  // inverted: empty
    EXPECT_EQ(Painted(img.Image), RectPoints(2, 2, 4, 5));
    canvas.SetFillMode(fmClear);
    canvas.FillRect(TRect{0, 0, 8, 8});
    EXPECT_EQ(Painted(img.Image), RectPoints(2, 2, 4, 5));
    // Clear paints every pixel, even with fmClear set and the clip still at (2, 2, 6, 6).
    canvas.Clear();
    EXPECT_EQ(Painted(img.Image), RectPoints(0, 0, 8, 8));
}

// ---------------------------------------------------------------------------------------------
// Blending

TColor32Rec BlendOne(bool fast, TColor32Rec src, TColor32Rec dst) {
    // Each blend uses fresh 1 x 1 images, so only the one source and one destination pixel take
    // part. The result is read from the destination.
    TOwned s(1, 1, ifA8R8G8B8), d(1, 1, ifA8R8G8B8);
    std::memcpy(s.Image.Bits, &src, 4);
    std::memcpy(d.Image.Bits, &dst, 4);
    TFastARGB32Canvas fs(&s.Image), fd(&d.Image);
    if (fast) {
        fs.DrawAlpha(TRect{0, 0, 1, 1}, fd, 0, 0);
    } else {
        // The generic path uses generic canvases on both sides; the fast canvases built above are
        // then unused.
        TImagingCanvas gs(&s.Image), gd(&d.Image);
        gs.DrawAlpha(TRect{0, 0, 1, 1}, gd, 0, 0);
    }
    return ReadPixelArgb(d.Image, 0, 0);
}

TEST(Canvas, DrawAlphaFastAndGeneric) {
    struct TCase {
        const char* Name;
        bool Fast;
        TColor32Rec Src, Dst, Expected;
    } cases[] = {
        {"fast: opaque source replaces", true, {10, 20, 30, 255}, {200, 200, 200, 100}, {10, 20, 30, 255}},
        {"fast: opaque source over nothing", true, {255, 1, 0, 255}, {0, 0, 0, 0}, {255, 1, 0, 255}},
        {"fast: transparent source keeps", true, {10, 20, 30, 0}, {200, 150, 100, 255}, {200, 150, 100, 255}},
        {"fast: transparent over transparent", true, {10, 20, 30, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"fast: half over opaque", true, {0, 0, 255, 128}, {255, 0, 0, 255}, {127, 0, 127, 255}},
        {"generic: opaque source replaces", false, {10, 20, 30, 255}, {200, 200, 200, 100}, {10, 20, 30, 255}},
        {"generic: transparent over transparent", false, {10, 20, 30, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"generic: half over opaque", false, {0, 0, 255, 128}, {255, 0, 0, 255}, {127, 0, 128, 255}},
        {"generic: half over nothing", false, {0, 0, 255, 128}, {255, 0, 0, 0}, {0, 0, 255, 128}},
    };
    for (const TCase& c : cases) EXPECT_EQ(BlendOne(c.Fast, c.Src, c.Dst), c.Expected) << c.Name;

    // Between the ends the two agree to a few steps in what shows: alpha, and colour weighted by it.
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        const TColor32Rec s{TColor32(rng())}, d{TColor32(rng())};
        const TColor32Rec f = BlendOne(true, s, d), g = BlendOne(false, s, d);
        ASSERT_LE(std::abs(f.A - g.A), 2) << i;
        // Channels 0 to 2 are the colours. Each is weighted by its own alpha and scaled back by
        // 255 before comparing, so colours that barely show at low alpha may differ more.
        for (int ch = 0; ch < 3; ++ch) ASSERT_LE(std::abs(f[ch] * f.A - g[ch] * g.A) / 255, 3) << i << " channel " << ch;
    }
}

TEST(Canvas, DrawAlphaClipsAndRefusesBadBlends) {
    TOwned src(4, 4, ifA8R8G8B8), dst(6, 6, ifA8R8G8B8);
    FillImageRect(src.Image, 0, 0, 4, 4, &kWhite);
    TFastARGB32Canvas s(&src.Image), d(&dst.Image);
    d.SetClipRect(TRect{0, 0, 5, 5});
    // The 3 x 3 source area lands at x 3 to 5 and y -1 to 1. The clip (0, 0, 5, 5) cuts this to x
    // 3 to 4 and y 0 to 1.
    s.DrawAlpha(TRect{1, 1, 4, 4}, d, 3, -1);
    EXPECT_EQ(Painted(dst.Image), RectPoints(3, 0, 5, 2));
    // Generic destination of another format: the same pixels.
    TOwned rgb(6, 6, ifR8G8B8);
    TImagingCanvas g(&rgb.Image);
    g.SetClipRect(TRect{0, 0, 5, 5});
    // The fast source can draw into a generic R8G8B8 canvas with the same clipping result.
    s.DrawAlpha(TRect{1, 1, 4, 4}, g, 3, -1);
    EXPECT_EQ(Painted(rgb.Image), RectPoints(3, 0, 5, 2));

    TOwned pal(4, 4, ifIndex8);
    TImagingCanvas indexed(&pal.Image);
    struct TCase {
        TBlendingFactor Src, Dst;
        const TImagingCanvas& Dest;
        const char* Message;
    } cases[] = {
        {bfSrcColor, bfIgnore, d, "Invalid source blending factor. Check the documentation for TBlendingFactor."},
        {bfOneMinusSrcColor, bfIgnore, d, "Invalid source blending factor."},
        {bfIgnore, bfDstColor, d, "Invalid destination blending factor. Check the documentation for TBlendingFactor."},
        {bfOne, bfOneMinusDstColor, d, "Invalid destination blending factor."},
        {bfIgnore, bfIgnore, indexed, "Blending destination canvas cannot be in indexed mode."},
    };
    for (const TCase& c : cases) {
        try {
            CheckBeforeBlending(c.Src, c.Dst, c.Dest);
            ADD_FAILURE() << c.Message;
        } catch (const EImagingCanvasBlendingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    // The usual alpha pair passes the checks.
    EXPECT_NO_THROW(CheckBeforeBlending(bfSrcAlpha, bfOneMinusSrcAlpha, d));
    // Both DrawAlpha and StretchDrawAlpha into the indexed canvas raise the blending error.
    EXPECT_THROW(s.DrawAlpha(TRect{0, 0, 4, 4}, indexed, 0, 0), EImagingCanvasBlendingError);
    EXPECT_THROW(s.StretchDrawAlpha(TRect{0, 0, 4, 4}, indexed, TRect{0, 0, 2, 2}, rfBicubic),
                 EImagingCanvasBlendingError);
}

TEST(Canvas, StretchDrawAlphaWithEachFilter) {
    // A 2 x 2 picture of four opaque colours stretched to 4 x 4.
    TOwned src(2, 2, ifA8R8G8B8);
    const TColor32 colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    std::memcpy(src.Image.Bits, colours, 16);
    for (bool fast : {true, false}) {
        TOwned dst(4, 4, ifA8R8G8B8);
        TFastARGB32Canvas fs(&src.Image), fd(&dst.Image);
        TImagingCanvas gs(&src.Image), gd(&dst.Image);
        if (fast)
            fs.StretchDrawAlpha(TRect{0, 0, 2, 2}, fd, TRect{0, 0, 4, 4}, rfNearest);
        else
            gs.StretchDrawAlpha(TRect{0, 0, 2, 2}, gd, TRect{0, 0, 4, 4}, rfNearest);
        // Nearest scaling by 2 turns each source pixel into a 2 x 2 block. For example (3, 1) maps
        // to index (1 / 2) x 2 + 3 / 2 = 1, which is green.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(ReadPixelArgb(dst.Image, x, y).Color(), colours[(y / 2) * 2 + x / 2]) << fast << " " << x << "," << y;
    }
    // A flat picture stays flat under every filter, and the two bilinear paths agree closely on a
    // gradient.
    TOwned flat(5, 3, ifA8R8G8B8);
    const TColor32 grey = 0xFF808080u;
    FillImageRect(flat.Image, 0, 0, 5, 3, &grey);
    for (TResizeFilter filter : {rfNearest, rfBilinear, rfBicubic}) {
        for (bool fast : {true, false}) {
            TOwned dst(9, 7, ifA8R8G8B8);
            // The source canvas decides the path, fast or generic; the destination is always a
            // fast canvas.
            std::unique_ptr<TImagingCanvas> s = fast ? std::unique_ptr<TImagingCanvas>(new TFastARGB32Canvas(&flat.Image))
                                                     : std::make_unique<TImagingCanvas>(&flat.Image);
            TFastARGB32Canvas d(&dst.Image);
            s->StretchDrawAlpha(TRect{0, 0, 5, 3}, d, TRect{1, 1, 8, 6}, filter);
            // Only the target rectangle (1, 1, 8, 6) is painted, and every pixel in it is exactly
            // grey. A filter that lost or gained weight at the edges would fail here.
            EXPECT_EQ(Painted(dst.Image), RectPoints(1, 1, 8, 6)) << filter << fast;
            for (int y = 1; y < 6; ++y)
                for (int x = 1; x < 8; ++x) ASSERT_EQ(ReadPixelArgb(dst.Image, x, y).Color(), grey) << filter << fast;
        }
    }
    TOwned ramp(8, 1, ifA8R8G8B8);
    // The first colour field is blue, so the ramp runs 0, 32, ... 224 in blue, which is why the
    // check below reads .B.
    for (int x = 0; x < 8; ++x) WritePixelArgb(ramp.Image, x, 0, TColor32Rec(std::uint8_t(x * 32), 0, 0, 255));
    TOwned a(24, 2, ifA8R8G8B8), b(24, 2, ifA8R8G8B8);
    TFastARGB32Canvas fr(&ramp.Image), fa(&a.Image);
    TImagingCanvas gr(&ramp.Image), gb(&b.Image);
    fr.StretchDrawAlpha(TRect{0, 0, 8, 1}, fa, TRect{0, 0, 24, 2}, rfBilinear);
    gr.StretchDrawAlpha(TRect{0, 0, 8, 1}, gb, TRect{0, 0, 24, 2}, rfBilinear);
    // The second output row is compared, allowing 3 steps between the fast and generic bilinear
    // results.
    for (int x = 0; x < 24; ++x) EXPECT_NEAR(ReadPixelArgb(a.Image, x, 1).B, ReadPixelArgb(b.Image, x, 1).B, 3) << x;
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST(Canvas, ConvolutionAndInversion) {
    for (TImageFormat f : {ifA8R8G8B8, ifR8G8B8}) {
        TOwned img(3, 3, f);
        const TColor32Rec black(0, 0, 0, 255);
        for (int i = 0; i < 9; ++i) WritePixelArgb(img.Image, i % 3, i / 3, black);
        WritePixelArgb(img.Image, 1, 1, TColor32Rec(90, 180, 45, 255));
        const auto canvas = FindBestCanvasForImage(f).CreateForData(&img.Image);
        const std::vector<std::int32_t> identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
        // The identity kernel with divisor 1 leaves the centre colour as it was.
        canvas->ApplyConvolution(identity, 3, 1, 0.0f, true);
        EXPECT_EQ(ReadPixelArgb(img.Image, 1, 1), TColor32Rec(90, 180, 45, 255));
        // Box blur: the centre spreads a ninth to each neighbour; edges repeat, so a corner sees it once.
        const std::vector<std::int32_t> box(9, 1);
        canvas->ApplyConvolution(box, 3, 9, 0.0f, true);
        // With edge pixels repeated, corner (0, 0) sees the centre once among its nine samples: 90
        // / 9 = 10, 180 / 9 = 20, 45 / 9 = 5. Pixel (2, 1) also sees it once.
        EXPECT_EQ(ReadPixelArgb(img.Image, 0, 0), TColor32Rec(10, 20, 5, 255)) << FormatNameOf(f);
        EXPECT_EQ(ReadPixelArgb(img.Image, 2, 1), TColor32Rec(10, 20, 5, 255)) << FormatNameOf(f);
        // Bias with clamping.
        canvas->ApplyConvolution(identity, 3, 0, 2.0f, true);
        // A bias of 2.0 pushes every channel past full scale, and the result is held at 255, alpha
        // included.
        EXPECT_EQ(ReadPixelArgb(img.Image, 0, 0), TColor32Rec(255, 255, 255, 255));
    }
    for (bool fast : {true, false}) {
        TOwned img(3, 1, ifA8R8G8B8);
        for (int x = 0; x < 3; ++x) WritePixelArgb(img.Image, x, 0, TColor32Rec(10, 20, 30, 40));
        std::unique_ptr<TImagingCanvas> canvas = fast ? std::unique_ptr<TImagingCanvas>(new TFastARGB32Canvas(&img.Image))
                                                      : std::make_unique<TImagingCanvas>(&img.Image);
        // Only x = 1 and 2 are inside the clip, so pixel 0 must stay unchanged.
        canvas->SetClipRect(TRect{1, 0, 3, 1});
        canvas->InvertColors();
        EXPECT_EQ(ReadPixelArgb(img.Image, 0, 0), TColor32Rec(10, 20, 30, 40)) << fast;
        // Inversion gives 255 minus each colour, so 10, 20, 30 become 245, 235, 225, while alpha
        // 40 is kept.
        EXPECT_EQ(ReadPixelArgb(img.Image, 2, 0), TColor32Rec(245, 235, 225, 40)) << fast;
    }
}

}  // namespace
}  // namespace txdv::imaging
