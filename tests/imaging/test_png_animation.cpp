// Animated PNG, MNG and JNG: composed frames against what Pillow shows, animations that cannot be
// trusted, the animated writer, and the MNG and JNG chunk paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "imaging/formats/apng_animator.h"
#include "imaging/formats/formats.h"
#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_format.h"
#include "imaging/imaging.h"
#include "imaging/imaging_io.h"
#include "png_dds_test_util.h"
#include "png_test_chunks.h"

namespace txdv::imaging {
namespace {

using namespace txdv::imaging::testing;
using Rgba8 = std::array<std::uint8_t, 4>;
using TPicture = std::vector<Rgba8>;

// The fixture script runs once per test program into a folder that lives until exit.
const fs::path& AnimationFixtures() {
    // A function-local static is built once, on the first call, so every test shares one fixture
    // folder. Because `made` is also computed only once, a failed script run is not retried: every
    // later call throws again.
    static const TTempDir dir("apng_fixtures");
    static const bool made =
        RunQuiet(Python() + " " TXDV_SCRIPTS_DIR "/apng_frames.py make " + dir.Path.string()) == 0;
    if (!made) throw std::runtime_error("apng_frames.py make failed");
    return dir.Path;
}

// What shows: a pixel of alpha 0 is transparent whatever its colour says.
TPicture Visible(TPicture p) {
    // Decoders may leave any colour under alpha 0, so pictures are normalized before comparing.
    // For example, {10, 20, 30, 0} becomes {0, 0, 0, 0}, while any pixel with nonzero alpha is
    // kept as it is.
    for (Rgba8& px : p)
        if (px[3] == 0) px = {0, 0, 0, 0};
    return p;
}

// Each 16-bit channel is divided by 257 to get back 8 bits: 65535 gives 255, 257 gives 1, and 514
// gives 2. Values that are not exact multiples of 257 are truncated by the integer division.
TPicture PictureOf(const TImageData& img) {
    TPicture out;
    for (const Rgba16& px : PixelsOf(img))
        out.push_back({std::uint8_t(px[0] / 257), std::uint8_t(px[1] / 257), std::uint8_t(px[2] / 257),
                       std::uint8_t(px[3] / 257)});
    return Visible(out);
}

// The canvas size and the composed pictures of one file, each picture being Width x Height
// row-major 8-bit RGBA. A failed dump leaves everything zero and empty, so callers' size checks
// fail instead of reading garbage.
struct TPillowFrames {
    int Width = 0, Height = 0;
    std::vector<TPicture> Frames;
};

// Pillow's composed pictures of a file (dumped now unless the fixture script already did).
TPillowFrames PillowFrames(const fs::path& file) {
    const fs::path dump = file.string() + ".frames";
    // If the dump cannot be made, an empty result is returned, and ExpectSameAsPillow then fails
    // on the frame count.
    if (!fs::exists(dump) &&
        RunQuiet(Python() + " " TXDV_SCRIPTS_DIR "/apng_frames.py dump '" + file.string() + "'") != 0)
        return {};
    // The dump is a text header line "width height count" followed by the raw RGBA bytes of each
    // picture, one after another.
    const Bytes raw = ReadFileBytes(dump);
    const auto eol = std::find(raw.begin(), raw.end(), '\n');
    std::istringstream head(std::string(raw.begin(), eol));
    TPillowFrames out;
    int count = 0;
    head >> out.Width >> out.Height >> count;
    // The pixel count of one picture. For a 4 x 1 canvas this is 4 pixels, so 16 bytes per
    // picture.
    const std::size_t pixels = std::size_t(out.Width) * std::size_t(out.Height);
    auto p = eol + 1;
    // The loop stops at the declared count, or earlier once fewer bytes remain than one whole
    // picture needs. A truncated dump therefore gives fewer frames rather than a read past the
    // end.
    for (int k = 0; k < count && raw.end() - p >= std::ptrdiff_t(pixels * 4); ++k) {
        TPicture pic(pixels);
        for (auto& px : pic) {
            std::copy_n(p, 4, px.begin());
            p += 4;
        }
        out.Frames.push_back(Visible(pic));
    }
    return out;
}

// Raw rows of a w x h RGBA frame of one colour.
Bytes FlatRgbaRows(int w, int h, Rgba8 c) {
    // Each row is one filter-type byte followed by w pixels of 4 bytes. The zero fill leaves the
    // filter byte 0, so the rows are unfiltered. For example, w = 4 gives 17 bytes per row.
    const std::size_t rowBytes = 1 + std::size_t(w) * 4;
    Bytes rows(rowBytes * std::size_t(h), 0);
    for (std::size_t y = 0; y < std::size_t(h); ++y)
        for (std::size_t x = 0; x < std::size_t(w); ++x) std::memcpy(&rows[y * rowBytes + 1 + x * 4], c.data(), 4);
    return rows;
}

// Each test gets its own temporary folder and a fresh format object, so settings such as
// LoadAnimated changed in one test do not carry into the next.
class PngAnimationTest : public ::testing::Test {
protected:
    TTempDir Dir{"apng"};
    std::unique_ptr<TImageFileFormat> Format = MakePngFormat();
    // This cast relies on MakePngFormat returning a TPNGFileFormat, which the PNG-specific members
    // used below need.
    TPNGFileFormat& Png() { return static_cast<TPNGFileFormat&>(*Format); }

    // Without a name, every call writes "in.png", so successive Load calls overwrite the same
    // file.
    fs::path Write(const Bytes& file, const std::string& name = "in.png") {
        const fs::path p = Dir.Path / name;
        WriteFileBytes(p, file);
        return p;
    }
    // EXPECT rather than ASSERT lets the helper still return. A failed load then shows up as an
    // empty list, which callers check with their own size assertions.
    TImages LoadFile(const fs::path& p, bool onlyFirst = false) {
        TImages images;
        EXPECT_TRUE(Format->LoadFromFileName(p, images.List, onlyFirst)) << p;
        return images;
    }
    TImages Load(const Bytes& file, bool onlyFirst = false) { return LoadFile(Write(file), onlyFirst); }
    // Returns the text of the first EImagingError. It returns "loaded" when nothing is thrown,
    // including when the load only returns false, so a search for an expected message in "loaded"
    // fails the test.
    std::string LoadError(const Bytes& file) {
        TImages images;
        try {
            Format->LoadFromFileName(Write(file, "bad.png"), images.List, false);
        } catch (const EImagingError& e) {
            return e.what();
        }
        return "loaded";
    }
    // Straight into the reader: the framework only hands it files with a PNG signature.
    bool ReadDirect(const fs::path& p, TImages& images, bool onlyFirst = false) {
        ResetIoToFile();
        SelectCurrentIo();
        const TImagingHandle handle = FileIO.OpenForReading(p);
        // The guard closes the handle on every way out of this function, including exceptions
        // thrown by ReadImages, which the damaged-file test provokes on purpose.
        struct TClose {
            TImagingHandle H;
            ~TClose() { FileIO.CloseFile(H); }
        } close{handle};
        // Calling the reader directly skips the framework's signature check, which is what lets
        // MNG and JNG files reach it.
        return Png().ReadImages(handle, images.List, onlyFirst);
    }
    fs::path SaveAndCheckWithPillow(const TImageData& a, const TImageData& b, const std::string& name);
    // pillowSkip drops Pillow's leading pictures that have no counterpart in ours. For example, a
    // default image outside the animation is Pillow's picture 0, so a skip of 1 lines our picture
    // 0 up with Pillow's picture 1.
    void ExpectSameAsPillow(const fs::path& file, const TImages& ours, std::size_t pillowSkip = 0) {
        const TPillowFrames pillow = PillowFrames(file);
        // ASSERT here returns only from this helper. The calling test goes on, but it has already
        // been marked as failed.
        ASSERT_EQ(ours.List.size() + pillowSkip, pillow.Frames.size()) << file;
        for (std::size_t k = 0; k < ours.List.size(); ++k) {
            // Only the width is compared directly. A wrong height still shows up, because the two
            // pictures then differ in size.
            EXPECT_EQ(ours.List[k].Width, pillow.Width) << file << " picture " << k;
            EXPECT_EQ(PictureOf(ours.List[k]), pillow.Frames[k + pillowSkip]) << file << " picture " << k;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Composition

TEST_F(PngAnimationTest, ComposedPicturesEqualPillowsFrameByFrame) {
    const fs::path& dir = AnimationFixtures();
    // Each fixture maps to the pixel format its first image must keep. Palette and grey animations
    // are expected to stay Index8 and Gray8 after composition, not to become RGBA.
    const std::map<std::string, TImageFormat> files = {{"rgba_ops", ifA8R8G8B8},
                                                       {"rgb_previous", ifR8G8B8},
                                                       {"palette", ifIndex8},
                                                       {"palette_background", ifIndex8},
                                                       {"gray", ifGray8}};
    for (const auto& [name, format] : files) {
        const fs::path file = dir / (name + ".png");
        const TImages ours = LoadFile(file);
        ASSERT_FALSE(ours.List.empty()) << name;
        EXPECT_EQ(ours.List[0].Format, format) << name;
        ExpectSameAsPillow(file, ours);
        // The first image alone is the first picture, composed the same way.
        const TImages first = LoadFile(file, true);
        ASSERT_EQ(first.List.size(), 1u) << name;
        EXPECT_EQ(PictureOf(first.List[0]), PictureOf(ours.List[0])) << name;
    }
}

TEST_F(PngAnimationTest, DefaultImageOutsideTheAnimation) {
    // This fixture has a default image that is not part of the animation, so the composed load
    // returns only the three frames.
    const fs::path file = AnimationFixtures() / "rgba_default.png";
    // Composed: the three frames of the animation (Pillow shows the default image first).
    const TImages animated = LoadFile(file);
    EXPECT_EQ(animated.List.size(), 3u);
    // Pillow lists the default image first, hence the skip of 1.
    ExpectSameAsPillow(file, animated, 1);
    // As decoded: the default image and the three frames at their own sizes.
    Png().LoadAnimated = 0;
    const TImages raw = LoadFile(file);
    ASSERT_EQ(raw.List.size(), 4u);
    EXPECT_EQ(PictureOf(raw.List[0]), PillowFrames(file).Frames[0]);
    // The last frame keeps its own 10 x 8 size instead of being placed on the canvas.
    EXPECT_EQ(raw.List[3].Width, 10);
    EXPECT_EQ(raw.List[3].Height, 8);
    // With LoadAnimated 0, the first image alone is the default image, not a composed picture.
    const TImages first = LoadFile(file, true);
    ASSERT_EQ(first.List.size(), 1u);
    EXPECT_EQ(PictureOf(first.List[0]), PictureOf(raw.List[0]));
}

TEST_F(PngAnimationTest, DisposalToPreviousGoesBackToTheCanvasAfterTheDisposalBeforeIt) {
    // `none` is transparent black, which is what a cleared canvas holds.
    const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, none{0, 0, 0, 0};
    struct TCase {
        const char* Name;
        Bytes File;
        std::vector<TPicture> Expected;
    } cases[] = {
        // Frame 1 is drawn after frame 0 was cleared; disposing of frame 1 goes back to that
        // cleared canvas, not to frame 0.
        {"background, then previous",
         BuildPng({Ihdr(4, 1, 8, 6), Actl(3), Fctl(0, 4, 1, 0, 0, 1, 0), Idat(FlatRgbaRows(4, 1, red)),
                   Fctl(1, 1, 1, 3, 0, 2, 0), Fdat(2, FlatRgbaRows(1, 1, green)), Fctl(3, 1, 1, 0, 0, 0, 0),
                   Fdat(4, FlatRgbaRows(1, 1, blue)), {"IEND", {}}}),
         {{red, red, red, red}, {none, none, none, green}, {blue, none, none, none}}},
        // Before the first frame there is only transparent black to go back to.
        {"first frame to previous",
         BuildPng({Ihdr(2, 1, 8, 6), Actl(2), Fctl(0, 2, 1, 0, 0, 2, 0), Idat(FlatRgbaRows(2, 1, red)),
                   Fctl(1, 1, 1, 1, 0, 0, 0), Fdat(2, FlatRgbaRows(1, 1, green)), {"IEND", {}}}),
         {{red, red}, {none, green}}},
        // Two in a row go back to the same canvas.
        {"previous twice",
         BuildPng({Ihdr(2, 1, 8, 6), Actl(3), Fctl(0, 2, 1, 0, 0, 0, 0), Idat(FlatRgbaRows(2, 1, red)),
                   Fctl(1, 1, 1, 0, 0, 2, 0), Fdat(2, FlatRgbaRows(1, 1, green)), Fctl(3, 1, 1, 1, 0, 2, 0),
                   Fdat(4, FlatRgbaRows(1, 1, blue)), {"IEND", {}}}),
         {{red, red}, {green, red}, {red, blue}}},
    };
    for (const TCase& c : cases) {
        // Each case is written under its own name. This keeps its Pillow dump apart, since
        // PillowFrames reuses any ".frames" file that already exists at the path.
        const fs::path file = Write(c.File, std::string(c.Name) + ".png");
        const TImages ours = LoadFile(file);
        ASSERT_EQ(ours.List.size(), c.Expected.size()) << c.Name;
        for (std::size_t k = 0; k < c.Expected.size(); ++k) EXPECT_EQ(PictureOf(ours.List[k]), c.Expected[k]) << c.Name << " " << k;
        ExpectSameAsPillow(file, ours);
    }
}

TEST_F(PngAnimationTest, WholeFramesAreReturnedAsDecoded) {
    // Two full frames that clear themselves and blend over: showing them one after another is
    // showing each as it is, so they are not composed; a colour under alpha 0 stays.
    const Rgba8 hidden{10, 20, 30, 0};
    // Both files are identical except for the frame count declared in acTL. Whether the frames are
    // composed or returned as decoded depends only on that count matching the frames actually
    // found.
    auto file = [&](std::uint32_t declared) {
        return BuildPng({Ihdr(2, 1, 8, 6), Actl(declared), Fctl(0, 2, 1, 0, 0, 1, 1), Idat(FlatRgbaRows(2, 1, hidden)),
                         Fctl(1, 2, 1, 0, 0, 1, 1), Fdat(2, FlatRgbaRows(2, 1, hidden)), {"IEND", {}}});
    };
    const TImages whole = Load(file(2));
    ASSERT_EQ(whole.List.size(), 2u);
    // Returned as decoded, the hidden colour survives with alpha 0, and each 8-bit value is
    // widened by 257. For example, 10 becomes 2570.
    EXPECT_EQ(PixelOf(whole.List[1], 0, 0), (Rgba16{10 * 257, 20 * 257, 30 * 257, 0}));
    // When the control chunk counts otherwise, they are composed: nothing shows through.
    const TImages composed = Load(file(5));
    ASSERT_EQ(composed.List.size(), 2u);
    // Composed, each frame blends over a cleared canvas. A source pixel with alpha 0 leaves the
    // canvas transparent black, so nothing of the hidden colour remains.
    EXPECT_EQ(PixelOf(composed.List[1], 0, 0), (Rgba16{0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Animations that cannot be trusted

TEST_F(PngAnimationTest, BadAnimationsGiveTheSoundFramesOrAClearError) {
    const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255};
    const Bytes canvas = FlatRgbaRows(2, 2, red);
    const Bytes dot = FlatRgbaRows(1, 1, green);
    struct TCase {
        const char* Name;
        Bytes File;
        std::size_t Pictures;       // 0: an error is expected
        const char* Message;        // the error, or nothing
        // Pixels are indexed y * 2 + x on the 2 x 2 canvas. For example, index 3 is x = 1, y = 1.
        std::vector<int> GreenAt;   // pixels (y * 2 + x) of the last picture that are green
        Rgba8 Rest = {255, 0, 0, 255};  // the colour of the others
    } cases[] = {
        {"frame offset far outside the canvas",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(2), Fctl(0, 2, 2), Idat(canvas), Fctl(1, 1, 1, 4000000000u, 0), Fdat(2, dot)}),
         2, "", {}},
        {"frame reaching past the canvas",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(2), Fctl(0, 2, 2), Idat(canvas), Fctl(1, 3, 3, 1, 1),
                   Fdat(2, FlatRgbaRows(3, 3, green))}),
         2, "", {3}},
        {"sequence numbers with gaps",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(2), Fctl(5, 2, 2), Idat(canvas), Fctl(9, 1, 1, 1, 0), Fdat(1, dot)}),
         2, "", {1}},
        {"frame data before any frame control",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(1), Fdat(0, Bytes(40, 9)), Idat(canvas), Fctl(1, 1, 1, 0, 1), Fdat(2, dot)}),
         1, "", {2}, {0, 0, 0, 0}},
        {"frame count above the frames found",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(1000), Fctl(0, 2, 2), Idat(canvas), Fctl(1, 1, 1), Fdat(2, dot)}),
         2, "", {0}},
        {"frame count of 0",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(0), Fctl(0, 2, 2), Idat(canvas), Fctl(1, 1, 1), Fdat(2, dot)}),
         2, "", {0}},
        {"huge canvas, tiny first frame",
         BuildPng({Ihdr(20000, 20000, 8, 6), Actl(2), Fctl(0, 1, 1), Idat(dot), Fctl(1, 1, 1), Fdat(2, dot)}),
         0, "larger than its first image's data can fill", {}},
        {"frame of zero width",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(2), Fctl(0, 2, 2), Idat(canvas), Fctl(1, 0, 1), Fdat(2, dot)}),
         0, "zero width or height", {}},
        {"frame control before the image header",
         BuildPng({Actl(1), Fctl(0, 2, 2), Ihdr(2, 2, 8, 6), Idat(canvas)}), 0, "before the image header", {}},
        {"short frame control", BuildPng({Ihdr(2, 2, 8, 6), Actl(1), {"fcTL", Bytes(25, 0)}, Idat(canvas)}), 0,
         "fcTL chunk is too short", {}},
    };
    for (const TCase& c : cases) {
        // A Pictures value of 0 marks a case that must fail. The check is that the error text
        // contains the expected phrase.
        if (c.Pictures == 0) {
            const std::string msg = LoadError(c.File);
            EXPECT_NE(msg.find(c.Message), std::string::npos) << c.Name << ": " << msg;
            continue;
        }
        const TImages images = Load(c.File);
        ASSERT_EQ(images.List.size(), c.Pictures) << c.Name;
        const TPicture last = PictureOf(images.List.back());
        // Every case that loads has a 2 x 2 canvas, so its last picture must hold exactly four
        // pixels.
        ASSERT_EQ(last.size(), 4u) << c.Name;
        for (int i = 0; i < 4; ++i) {
            const bool isGreen = std::find(c.GreenAt.begin(), c.GreenAt.end(), i) != c.GreenAt.end();
            const Rgba8 want = isGreen ? green : c.Rest;
            EXPECT_EQ(last[static_cast<std::size_t>(i)], want) << c.Name << " pixel " << i;
        }
    }
}

TEST_F(PngAnimationTest, PicturesBeyondTheBudgetAreRefusedBeforeTheyAreMade) {
    // A 2048 x 2048 canvas its first frame fills, then 64 frames of one pixel each: 65 pictures of
    // 16 MiB pass the budget; the first picture alone loads.
    std::vector<TChunk> chunks = {Ihdr(2048, 2048, 8, 6), Actl(65), Fctl(0, 2048, 2048),
                                  Idat(FlatRgbaRows(2048, 2048, {1, 2, 3, 255}))};
    for (std::uint32_t k = 0; k < 64; ++k) {
        // fcTL chunks take the odd sequence numbers 1, 3, 5 and so on, and fdAT chunks the even
        // ones 2, 4, 6, after the first fcTL's 0. Frame k is a single pixel at (k, k).
        chunks.push_back(Fctl(1 + 2 * k, 1, 1, k, k));
        chunks.push_back(Fdat(2 + 2 * k, FlatRgbaRows(1, 1, {9, 9, 9, 255})));
    }
    const Bytes file = BuildPng(chunks);
    const std::string msg = LoadError(file);
    // Each picture is 2048 x 2048 x 4 bytes = 16 MiB, and 65 of them make 1040 MiB, which is over
    // 1024. The check fails before any picture is allocated.
    EXPECT_NE(msg.find("65 pictures of 2048 x 2048 would take 1040 MiB, more than the 1024 MiB allowed"),
              std::string::npos)
        << msg;
    // One 16 MiB picture fits the budget, so the first picture alone loads. Its corner pixel reads
    // back as each 8-bit value times 257.
    const TImages first = Load(file, true);
    ASSERT_EQ(first.List.size(), 1u);
    EXPECT_EQ(PixelOf(first.List[0], 2047, 2047), (Rgba16{257, 514, 771, 65535}));
}

TEST_F(PngAnimationTest, FramesAsTheyAreShareTheBudgetAndAreRefusedBeforeTheyAreDecoded) {
    // 65 full-size frames of 2048 x 2048 that clear nothing: shown as they are, without
    // composition, they take 1040 MiB however little the file is.
    const TChunk data = Idat(FlatRgbaRows(2048, 2048, {1, 2, 3, 255}));
    std::vector<TChunk> chunks = {Ihdr(2048, 2048, 8, 6), Actl(65), Fctl(0, 2048, 2048), data};
    for (std::uint32_t k = 1; k < 65; ++k) {
        chunks.push_back(Fctl(2 * k - 1, 2048, 2048));
        // An fdAT body is a 4-byte big-endian sequence number followed by image data. Only the low
        // byte is set, which is enough while 2 * k stays at 128 or below.
        Bytes fdat = {0, 0, 0, static_cast<std::uint8_t>(2 * k)};
        // Every frame reuses the first frame's compressed data. This keeps the file small while
        // each decoded frame is a full 16 MiB.
        fdat.insert(fdat.end(), data.Data.begin(), data.Data.end());
        chunks.push_back({"fdAT", fdat});
    }
    const Bytes file = BuildPng(chunks);
    // The file stays below 5 MiB, showing that the refusal is based on decoded size, not file
    // size.
    ASSERT_LT(file.size(), 5u << 20);
    // Both LoadAnimated settings must refuse the file with the same whole-file budget message.
    for (const std::int32_t animated : {-1, 0}) {
        Png().LoadAnimated = animated;
        const std::string msg = LoadError(file);
        EXPECT_NE(msg.find("The file's 65 images would take 1040 MiB, more than the 1024 MiB allowed"), std::string::npos)
            << "LoadAnimated " << animated << ": " << msg;
        const TImages first = Load(file, true);
        ASSERT_EQ(first.List.size(), 1u);
        EXPECT_EQ(PixelOf(first.List[0], 2047, 2047), (Rgba16{257, 514, 771, 65535}));
    }
}

TEST_F(PngAnimationTest, ImagesPastTwoGigabytesNameThemselvesAndTheirSize) {
    const Bytes dot = FlatRgbaRows(1, 1, {0, 255, 0, 255});
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Message;
    } cases[] = {
        {"default image of 30000 x 30000", BuildPng({Ihdr(30000, 30000, 8, 6), Idat(dot)}),
         "PNG image size 30000 x 30000 needs 3600000000 bytes, more than the 2147483647 an image can hold"},
        {"frame of 60000 x 60000",
         BuildPng({Ihdr(2, 2, 8, 6), Actl(2), Fctl(0, 2, 2), Idat(FlatRgbaRows(2, 2, {255, 0, 0, 255})),
                   Fctl(1, 60000, 60000), Fdat(2, dot)}),
         "PNG image 2 of 2 size 60000 x 60000 needs 14400000000 bytes, more than the 2147483647 an image can hold"},
        {"canvas of 30000 x 30000",
         BuildPng({Ihdr(30000, 30000, 8, 6), Actl(2), Fctl(0, 1, 1), Idat(dot), Fctl(1, 1, 1), Fdat(2, dot)}),
         "PNG animation canvas size 30000 x 30000 needs 3600000000 bytes"},
        {"grey key making an image past 2 GiB",
         BuildPng({Ihdr(40000, 40000, 8, 0), {"tRNS", {0, 0}}, Idat(Bytes(2, 0))}),
         "PNG image size 40000 x 40000 needs 3200000000 bytes"},
    };
    for (const std::int32_t animated : {-1, 0}) {
        Png().LoadAnimated = animated;
        for (const TCase& c : cases) {
            // The canvas case is skipped with LoadAnimated 0, where frames come as decoded and no
            // canvas is checked.
            if (animated == 0 && std::string(c.Name).find("canvas") != std::string::npos) continue;
            const std::string msg = LoadError(c.File);
            EXPECT_NE(msg.find(c.Message), std::string::npos) << c.Name << ", LoadAnimated " << animated << ": " << msg;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

struct TChunkSeen {
    std::string Type;
    Bytes Data;
};

// Splits a PNG-style file into chunks after its 8-byte signature. Each chunk takes 12 bytes of
// length, type and CRC plus its data. CRCs are not checked.
std::vector<TChunkSeen> ChunksOf(const Bytes& file) {
    std::vector<TChunkSeen> out;
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        // Chunk lengths are stored big-endian.
        const std::uint32_t len = std::uint32_t(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        out.push_back({std::string(file.begin() + std::ptrdiff_t(pos + 4), file.begin() + std::ptrdiff_t(pos + 8)),
                       Bytes(file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + len))});
        pos += 12 + len;
    }
    return out;
}

std::uint32_t Be32At(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST_F(PngAnimationTest, AnimatedWriterPadsConvertsAndNumbersItsChunks) {
    // The canvas becomes the largest width and the largest height among the images: 20 from widths
    // 10, 20 and 5, and 30 from heights 10, 5 and 30.
    TOwnedImage a(10, 10, ifA8R8G8B8, 1), b(20, 5, ifR8G8B8, 2), c(5, 30, ifGray8, 3);
    const fs::path file = Dir.Path / "three.png";
    ASSERT_TRUE(Format->SaveToFileName(file, TDynImageDataArray{a.Image, b.Image, c.Image}, false));
    const std::vector<TChunkSeen> chunks = ChunksOf(ReadFileBytes(file));
    std::vector<std::string> types;
    for (const auto& ch : chunks) types.push_back(ch.Type);
    // Only the first frame travels in IDAT. Later frames use fdAT, and each frame has its own fcTL
    // before it.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"}));
    EXPECT_EQ(Be32At(chunks[0].Data, 0), 20u);
    EXPECT_EQ(Be32At(chunks[0].Data, 4), 30u);
    // Colour type 6 is RGBA, so every frame is written in the first image's format.
    EXPECT_EQ(chunks[0].Data[9], 6);  // RGBA, the first image's format
    // acTL holds the frame count, 3, followed by a play count of 1.
    EXPECT_EQ(Be32At(chunks[1].Data, 0), 3u);
    EXPECT_EQ(Be32At(chunks[1].Data, 4), 1u);
    // Positions of the three fcTL chunks in the chunk list.
    const std::size_t fctl[] = {2, 4, 6};
    // The first frame is recorded at the full canvas size because the IDAT image must cover the
    // canvas. Later frames keep their own sizes.
    const std::uint32_t sizes[][2] = {{20, 30}, {20, 5}, {5, 30}};
    for (int k = 0; k < 3; ++k) {
        // fcTL layout: sequence at 0, width at 4, height at 8, x and y offsets at 12 and 16, delay
        // numerator and denominator at 20 and 22, then dispose and blend bytes. Here every frame
        // sits at (0, 0) with a delay of 1/3 and both operations 0.
        const Bytes& d = chunks[fctl[k]].Data;
        EXPECT_EQ(Be32At(d, 4), sizes[k][0]) << k;
        EXPECT_EQ(Be32At(d, 8), sizes[k][1]) << k;
        EXPECT_EQ(Be32At(d, 12), 0u);
        EXPECT_EQ(Be32At(d, 16), 0u);
        EXPECT_EQ(d[20] << 8 | d[21], 1);
        EXPECT_EQ(d[22] << 8 | d[23], 3);
        EXPECT_EQ(d[24], 0);
        EXPECT_EQ(d[25], 0);
    }
    std::vector<std::uint32_t> sequence;
    for (const auto& ch : chunks)
        if (ch.Type == "fcTL" || ch.Type == "fdAT") sequence.push_back(Be32At(ch.Data, 0));
    // fcTL and fdAT share one sequence running 0 to 4. IDAT carries no sequence number.
    EXPECT_EQ(sequence, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(RunQuiet("pngcheck -q '" + file.string() + "'"), 0);

    // Read back: the first picture is the first image in the top-left corner; Pillow composes the
    // same pictures as we do.
    const TImages back = LoadFile(file);
    ASSERT_EQ(back.List.size(), 3u);
    ExpectSameAsPillow(file, back);
    const TPicture first = PictureOf(back.List[0]), source = PictureOf(a.Image);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) {
            // The first picture is the 10 x 10 source image in the top-left corner, with
            // transparent black in the padding out to 20 x 30.
            const Rgba8 want = x < 10 && y < 10 ? source[std::size_t(y * 10 + x)] : Rgba8{0, 0, 0, 0};
            ASSERT_EQ(first[std::size_t(y * 20 + x)], want) << x << "," << y;
        }
    // The grey frame was converted to the first image's format: its pixels are its grey levels.
    const auto* grey = static_cast<const std::uint8_t*>(c.Image.Bits);
    const TPicture last = PictureOf(back.List[2]);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t g = grey[y * 5 + x];
            // Each grey level g reads back as opaque {g, g, g, 255} in the first 5 columns of the
            // 20-wide picture.
            ASSERT_EQ(last[std::size_t(y * 20 + x)], (Rgba8{g, g, g, 255})) << x << "," << y;
        }
}

// Saves two images of one size as an animation that pngcheck accepts and in which Pillow shows
// them as they are.
fs::path PngAnimationTest::SaveAndCheckWithPillow(const TImageData& a, const TImageData& b, const std::string& name) {
    // Both images must have the same size, because Pillow's pictures are compared to them
    // directly.
    const fs::path file = Dir.Path / name;
    EXPECT_TRUE(Format->SaveToFileName(file, TDynImageDataArray{a, b}, false));
    EXPECT_EQ(RunQuiet("pngcheck -q '" + file.string() + "'"), 0);
    const TPillowFrames pillow = PillowFrames(file);
    EXPECT_EQ(pillow.Frames.size(), 2u);
    // The pixel checks run only when the frame count matches, so a miscount does not index past
    // Pillow's frames.
    if (pillow.Frames.size() == 2) {
        EXPECT_EQ(pillow.Frames[0], PictureOf(a)) << name;
        EXPECT_EQ(pillow.Frames[1], PictureOf(b)) << name;
    }
    return file;
}

TEST_F(PngAnimationTest, AnimatedWriterOfSameSizedImagesAndOfOne) {
    // Same-sized frames come back from Pillow as they were written.
    TOwnedImage a(7, 5, ifA8R8G8B8, 4), b(7, 5, ifA8R8G8B8, 5);
    const fs::path two = SaveAndCheckWithPillow(a.Image, b.Image, "two.png");
    const TImages back = LoadFile(two);
    ASSERT_EQ(back.List.size(), 2u);
    // Same-sized frames need no padding, so the second image reads back identical at full 16-bit
    // precision.
    EXPECT_EQ(PixelsOf(back.List[1]), PixelsOf(b.Image));

    // One image is a plain PNG, and so is the first image alone of several.
    for (const TDynImageDataArray& images : {TDynImageDataArray{a.Image}, TDynImageDataArray{a.Image, b.Image}}) {
        const fs::path one = Dir.Path / "one.png";
        ASSERT_TRUE(Format->SaveToFileName(one, images, true));
        std::vector<std::string> types;
        for (const auto& ch : ChunksOf(ReadFileBytes(one))) types.push_back(ch.Type);
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
    const fs::path one = Dir.Path / "single.png";
    ASSERT_TRUE(Format->SaveToFileName(one, TDynImageDataArray{a.Image}, false));
    // A single image written without onlyFirst also has only three chunks, so no animation chunks
    // are added.
    EXPECT_EQ(ChunksOf(ReadFileBytes(one)).size(), 3u);
}

TEST_F(PngAnimationTest, LaterIndexedFramesAreRemappedToTheFirstPalette) {
    // The second image holds the first one's colours under other indexes: it must show the same
    // colours, not the first palette's entries at its own indexes.
    TOwnedImage a(4, 4, ifIndex8, 6), b(4, 4, ifIndex8, 7);
    for (int i = 0; i < 256; ++i) {
        // Red equals i, so all 256 entries are distinct and the remapping is one-to-one. Entry 3
        // is the only transparent one.
        a.Image.Palette[i] = TColor32Rec(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), i == 3 ? 0 : 255);
        // b's palette is a's reversed: for example, b's index 252 holds a's entry 3.
        b.Image.Palette[255 - i] = a.Image.Palette[i];
    }
    const fs::path file = SaveAndCheckWithPillow(a.Image, b.Image, "indexed.png");
    // LoadAnimated 0 returns the frames as decoded, so the second frame's own indexes are checked
    // against the first palette without composition.
    Png().LoadAnimated = 0;
    const TImages back = LoadFile(file);
    ASSERT_EQ(back.List.size(), 2u);
    EXPECT_EQ(back.List[1].Format, ifIndex8);
    EXPECT_EQ(PictureOf(back.List[1]), PictureOf(b.Image));
}

// ---------------------------------------------------------------------------------------------
// MNG and JNG

TEST_F(PngAnimationTest, MngAndJngFrames) {
    const fs::path& dir = AnimationFixtures();
    {
        // Frames with empty PLTE and tRNS chunks take the global ones.
        TImages images;
        // The MNG is read through the reader directly, because the format's check would stop it at
        // the signature.
        ASSERT_TRUE(ReadDirect(dir / "global.mng", images));
        ASSERT_EQ(images.List.size(), 2u);
        // The expected bytes are the RGBA pixels of both frames, one after the other.
        const Bytes expected = ReadFileBytes(dir / "global.mng.rgba");
        TPicture want;
        // Trailing bytes that do not make a full pixel are ignored.
        for (std::size_t i = 0; i + 4 <= expected.size(); i += 4) want.push_back({expected[i], expected[i + 1], expected[i + 2], expected[i + 3]});
        TPicture got;
        for (const TImageData& img : images.List) {
            EXPECT_EQ(img.Format, ifIndex8);
            const TPicture p = PictureOf(img);
            got.insert(got.end(), p.begin(), p.end());
        }
        EXPECT_EQ(got, Visible(want));
        TNGFileLoader loader;
        ASSERT_TRUE(loader.LoadFile(ReadFileBytes(dir / "global.mng")));
        EXPECT_EQ(loader.FileType, ngMNG);
        EXPECT_EQ(loader.MngHeader, (std::array<std::uint32_t, 7>{8, 6, 1, 0, 0, 0, 1}));
        // GlobalPaletteEntries is expected to be 16 for this file.
        EXPECT_EQ(loader.GlobalPaletteEntries, 16);
    }
    {
        // A JNG frame between two PNG frames is an empty image; so is the frame of a JNG file.
        TImages images;
        ASSERT_TRUE(ReadDirect(dir / "mixed.mng", images));
        ASSERT_EQ(images.List.size(), 3u);
        EXPECT_TRUE(IsImageValid(images.List[0]));
        // The JNG frame keeps its place in the list, but it has no pixel buffer.
        EXPECT_EQ(images.List[1].Bits, nullptr);
        EXPECT_FALSE(IsImageValid(images.List[1]));
        EXPECT_TRUE(IsImageValid(images.List[2]));
        TImages jng;
        ASSERT_TRUE(ReadDirect(dir / "frames.jng", jng));
        ASSERT_EQ(jng.List.size(), 1u);
        EXPECT_FALSE(IsImageValid(jng.List[0]));
        TNGFileLoader loader;
        ASSERT_TRUE(loader.LoadFile(ReadFileBytes(dir / "frames.jng")));
        ASSERT_EQ(loader.Frames.size(), 1u);
        EXPECT_EQ(loader.Frames[0]->FrameKind, fkJNG);
        EXPECT_EQ(loader.Frames[0]->Width, 8u);
        // The loader keeps the JNG frame's JPEG bytes, 4 in this file, even though no picture is
        // made from them.
        EXPECT_EQ(loader.Frames[0]->JpegData.size(), 4u);
    }
    {
        // An animation control in an MNG does not end it at the first IEND.
        const Bytes body = ReadFileBytes(dir / "global.mng");
        // An acTL chunk is spliced in right after the MNG signature. It is built with the MNG
        // signature, and that signature is then dropped from the inserted bytes.
        Bytes withActl(body.begin(), body.begin() + 8);
        const Bytes actl = BuildPng({Actl(2)}, MngSignature);
        withActl.insert(withActl.end(), actl.begin() + 8, actl.end());
        withActl.insert(withActl.end(), body.begin() + 8, body.end());
        TNGFileLoader loader;
        ASSERT_TRUE(loader.LoadFile(withActl));
        EXPECT_EQ(loader.FileType, ngMNG);
        // Both frames are still found, so the animation chunk did not make the loader stop at the
        // first IEND.
        EXPECT_EQ(loader.Frames.size(), 2u);
    }
    // A JPEG frame in an animated PNG cannot be drawn: the frames come as they are, no crash.
    Bytes jhdr;
    // The JHDR starts with a width and height of 2, both written big-endian.
    Be32(jhdr, 2);
    Be32(jhdr, 2);
    jhdr.insert(jhdr.end(), {10, 8, 8, 0, 0, 0, 0, 0});
    TImages images;
    ASSERT_TRUE(ReadDirect(Write(BuildPng({{"JHDR", jhdr}, Actl(2), Fctl(0, 2, 2), {"JDAT", {1, 2}}, Idat({0, 9, 0, 9}),
                                           Fctl(1, 1, 1), {"fdAT", {0, 0, 0, 2, 5}}})),
                           images));
    ASSERT_EQ(images.List.size(), 2u);
    // Neither frame can be drawn from JPEG data, so both come back invalid rather than crashing
    // the load.
    EXPECT_FALSE(IsImageValid(images.List[0]));
    EXPECT_FALSE(IsImageValid(images.List[1]));
}

// ---------------------------------------------------------------------------------------------
// Damaged files

TEST_F(PngAnimationTest, MutatedAnimationsFailCleanly) {
    const fs::path& dir = AnimationFixtures();
    std::vector<Bytes> seeds;
    for (const char* name : {"rgba_ops.png", "rgba_default.png", "palette_background.png", "rgb_previous.png",
                             "global.mng", "mixed.mng", "frames.jng"})
        seeds.push_back(ReadFileBytes(dir / name));
    // Each damaged variant of the seeds is read straight through the reader. Its return value is
    // ignored, so a false result counts as a clean failure.
    FuzzLoads(seeds, 2000, Dir.Path, [&](const fs::path& file) {
        TImages images;
        try {
            ReadDirect(file, images);
        } catch (const RangeError& e) {
            throw EImagingError(e.what());
        } catch (const OverflowError& e) {
            throw EImagingError(e.what());
        }
    });
}

}  // namespace
}  // namespace txdv::imaging
