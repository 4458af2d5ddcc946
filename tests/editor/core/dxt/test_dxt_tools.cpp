// Encoding and decoding single levels, loading image files into textures, chain lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "editor/core/dxt_test_support.h"
#include "editor/core/dxt/dxt_tools.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"
#include "editor/core/scripted_ui_port.h"
#include "editor/core/txd_test_support.h"

namespace txdv::editor {
namespace {

namespace fs = std::filesystem;
using testing::Compare;
using testing::MakeDxt;
using testing::MakeSmooth;
using testing::ScriptedUiPort;
using testing::SquishDecode;

// Copies exactly image.Size bytes from the pixel buffer, so a zero-width record gives an empty
// vector and two images can be compared with ==.
std::vector<std::uint8_t> ImageBytes(const imaging::TImageData& image) {
    const auto* p = static_cast<const std::uint8_t*>(image.Bits);
    return {p, p + image.Size};
}

// The imaging library's mip chain of a 32-bit bitmap: the pixels each level was encoded from.
imaging::TDynImageDataArray SourceChain(const Bitmap& b, int levels) {
    // The bitmap's bytes go unchanged into an A8R8G8B8 image, so the bitmap must be 32-bit in that
    // byte order with DataSize equal to the image's buffer. EXPECT is used rather than ASSERT
    // because gtest's ASSERT macros only work in functions returning void.
    imaging::TImageData source{};
    EXPECT_TRUE(imaging::CreateImage(b.Width(), b.Height(), imaging::ifA8R8G8B8, source));
    std::copy_n(b.Data(), b.DataSize(), static_cast<std::uint8_t*>(source.Bits));
    imaging::TDynImageDataArray chain;
    // The chain gets levels entries, entry 0 at full size. The caller owns them and frees them
    // with ReleaseImageArray.
    EXPECT_TRUE(imaging::BuildMipLevels(source, levels, chain));
    // The source is freed only after the chain has been built from it.
    imaging::ReleaseImage(source);
    return chain;
}

TEST(MipmapCountForSize, StopsWhereASideFirstReachesTwo) {
    struct Case {
        int w, h, count;
    };
    // Each count in the table is the base-2 logarithm of the shorter side, rounded down, and at
    // least 1. For example, 256x512 gives 8 from 256, 200x200 gives 7 because 128 <= 200 < 256,
    // and 129x16 gives 4 from 16. The cases 3x3, 1x1 and 0x0 all give 1.
    const Case cases[] = {{256, 256, 8}, {512, 512, 9}, {256, 512, 8}, {200, 200, 7}, {32, 32, 5},
                          {256, 64, 6},  {2, 64, 1},    {64, 2, 1},    {1, 1, 1},     {0, 0, 1},
                          {3, 3, 1},     {129, 16, 4},  {128, 64, 6}};
    for (const Case& c : cases) {
        Ttxdimagepack t;
        // Only the picture's size is read; its pixels stay as Reset leaves them.
        t.Picture.Reset(c.w, c.h, PixelFormat::Bit32);
        EXPECT_EQ(MipmapCountForSize(t), c.count) << c.w << "x" << c.h;
    }
}

TEST(CompressDxtImage, EncodesEachKindWithIterativeClusterFit) {
    Bitmap b(12, 8, PixelFormat::Bit32);  // not a multiple of 4 across
    testing::FillSmooth(b, 3, true);
    // DXT2 and DXT4 take the blocks of DXT3 and DXT5.
    for (const int kind : {1, 2, 3, 4, 5}) {
        ScriptedUiPort ui;
        Ttxdimagepack t;
        // The stream starts with five bytes of 0xAB, so the check below proves the bytes are
        // replaced by the encoded blocks, not added after them.
        LevelStreams::Stream stream(5, 0xAB);
        compressdxtimage(0, kind, b, stream, 1, t, ui);
        // testing::Encode runs libsquish with the kind's flags plus iterative cluster fit, so the
        // stream must match it byte for byte.
        EXPECT_EQ(stream, testing::Encode(b, kind)) << "kind " << kind;
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST(CompressDxtImage, LeavesTheStreamAloneWhenItCannotEncode) {
    struct Case {
        int kind;
        PixelFormat format;
        const char* message;  // nullptr: nothing shown
    };
    const char* refusal = "Twnd_Vostrane.compressdxtimage refuses to operate on this image, it is not 32 bit!";
    // Kinds 0 and 6 lie outside 1 to 5 and are skipped without a message. The other three cases
    // pair a valid kind with a depth other than 32 bits and must get the refusal. In every case
    // the stream keeps its bytes 1, 2, 3.
    const Case cases[] = {{0, PixelFormat::Bit32, nullptr},
                          {6, PixelFormat::Bit32, nullptr},
                          {1, PixelFormat::Bit16, refusal},
                          {5, PixelFormat::Bit8, refusal},
                          {3, PixelFormat::Bit24, refusal}};
    for (const Case& c : cases) {
        ScriptedUiPort ui;
        Ttxdimagepack t;
        const Bitmap b(8, 8, c.format);
        LevelStreams::Stream stream{1, 2, 3};
        compressdxtimage(1, c.kind, b, stream, 1, t, ui);
        EXPECT_EQ(stream, (LevelStreams::Stream{1, 2, 3})) << "kind " << c.kind;
        if (c.message == nullptr)
            EXPECT_TRUE(ui.messages.empty());
        else
            EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
    }
}

TEST(CompressDxtImage, AFailureNamesTextureLevelSizeAndKind) {
    ScriptedUiPort ui;
    Ttxdimagepack t;
    t.Name = "wall";
    const Bitmap empty;  // 0 x 0 at 32 bits: no image can hold it
    LevelStreams::Stream stream{7};
    // The message must carry the texture's name, a level number, the 0 x 0 size and kind 5, and
    // the stream keeps its single byte 7.
    compressdxtimage(0, 5, empty, stream, 1, t, ui);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"cannot compress wall mipmap level 1 - mipmap 0 x 0 under dxt 5."});
    EXPECT_EQ(stream, LevelStreams::Stream{7});
}

TEST(DecompressMipmapLevel, DecodesTheStoredLevelAtItsSize) {
    ScriptedUiPort ui;
    const auto t = MakeDxt("d", 64, 64, 1, 4, 0, 5);
    // Levels count from 1: level 3 of a 64x64 texture is Levels[2] at 64 >> 2 = 16 pixels a side,
    // decoded to A8R8G8B8.
    imaging::TImageData image = DecompressMipmapLevel(*t, 3, ui);
    ASSERT_EQ(image.Width, 16);
    ASSERT_EQ(image.Height, 16);
    EXPECT_EQ(image.Format, imaging::ifA8R8G8B8);
    // The reference is libsquish decoding the same stored blocks as DXT1.
    EXPECT_EQ(ImageBytes(image), testing::Opaque(SquishDecode(t->Levels[2], 16, 16, 1)));
    imaging::ReleaseImage(image);
    EXPECT_TRUE(ui.messages.empty());
}

TEST(DecompressMipmapLevel, LevelOneOfEachKindIsThePicture) {
    for (const int kind : {1, 3, 5}) {
        ScriptedUiPort ui;
        // Each case is an 8x12 texture with a single level, one per kind 1, 3 and 5.
        const auto t = MakeDxt("d", 8, 12, kind, 1, 1, static_cast<std::uint32_t>(kind));
        imaging::TImageData image = DecompressMipmapLevel(*t, 1, ui);
        // Level 1 must decode to exactly the picture's own bytes.
        EXPECT_EQ(ImageBytes(image), testing::PixelBytes(t->Picture)) << "kind " << kind;
        imaging::ReleaseImage(image);
    }
}

TEST(DecompressMipmapLevel, SidesOfNarrowLevelsStopAtOne) {
    ScriptedUiPort ui;
    const auto t = MakeDxt("d", 8, 2, 1, 4, 0);
    // Each side halves per level and stops at 1: 8x2 gives 4x1 at level 2, 2x1 at level 3 and 1x1
    // at level 4.
    for (const auto& [level, w, h] : {std::tuple{2, 4, 1}, {3, 2, 1}, {4, 1, 1}}) {
        imaging::TImageData image = DecompressMipmapLevel(*t, level, ui);
        EXPECT_EQ(image.Width, w) << level;
        EXPECT_EQ(image.Height, h) << level;
        // Level n is read from Levels[n - 1].
        EXPECT_EQ(ImageBytes(image), testing::Opaque(SquishDecode(t->Levels[level - 1], w, h, 1))) << level;
        imaging::ReleaseImage(image);
    }
}

TEST(DecompressMipmapLevel, LevelsOutsideTheCountGiveAnEmptyRecord) {
    ScriptedUiPort ui;
    auto t = MakeDxt("d", 16, 16, 5, 3, 1);
    // With a count of 3, only levels 1 to 3 exist. Levels 0, -1, 4 and 21 each give a zero-width
    // record and no message.
    for (const int level : {0, -1, 4, 21}) EXPECT_EQ(DecompressMipmapLevel(*t, level, ui).Width, 0) << level;
    t->MipmapCount = 0;  // counts as one level
    imaging::TImageData first = DecompressMipmapLevel(*t, 1, ui);
    EXPECT_EQ(first.Width, 16);
    imaging::ReleaseImage(first);
    // A count of 0 still allows only level 1.
    EXPECT_EQ(DecompressMipmapLevel(*t, 2, ui).Width, 0);
    EXPECT_EQ(t->MipmapCount, 0) << "looking at a level does not change the texture";
    EXPECT_TRUE(ui.messages.empty());
}

TEST(DecompressMipmapLevel, AShortLevelIsReportedNotRead) {
    ScriptedUiPort ui;
    auto t = MakeDxt("d", 16, 16, 3, 3, 1);
    // One byte fewer makes level 2 too short to decode. The result is a zero-width record plus a
    // message naming the level.
    t->Levels[1].resize(t->Levels[1].size() - 1);
    EXPECT_EQ(DecompressMipmapLevel(*t, 2, ui).Width, 0);
    // An empty stream is reported the same way, here for level 3.
    t->Levels[2].clear();
    EXPECT_EQ(DecompressMipmapLevel(*t, 3, ui).Width, 0);
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"could not decompress mipmap 2", "could not decompress mipmap 3"}));
}

TEST(DecompressMipmapLevel, ACountBeyondTheStreamsRaisesTheRangeError) {
    ScriptedUiPort ui;
    auto t = MakeDxt("d", 16, 16, 1, 1, 0);
    // Level 22 lies inside the count of 30 but past the stored level streams. That raises
    // RangeError instead of giving an empty record.
    t->MipmapCount = 30;
    EXPECT_THROW(DecompressMipmapLevel(*t, 22, ui), RangeError);
}

class LoadImage : public ::testing::Test {
protected:
    fs::path dir = testing::TestFolder("dxt_load");
    ScriptedUiPort ui;

    // Writes b as an uncompressed 32-bit TGA named name inside dir and returns its path.
    fs::path Tga(const std::string& name, const Bitmap& b) {
        const fs::path file = dir / name;
        testing::WriteTga(file, b);
        return file;
    }
};

TEST_F(LoadImage, ThePictureTakesTheFileAndTheResultTellsAlpha) {
    Bitmap b(5, 3, PixelFormat::Bit32);
    testing::FillSmooth(b, 1, false);
    Ttxdimagepack t;
    // The call returns false here because FillSmooth without varyAlpha leaves every alpha byte at
    // 255.
    EXPECT_FALSE(ImportTextureFile(t, Tga("opaque.tga", b), ui));
    EXPECT_EQ(t.Picture.Width(), 5);
    EXPECT_EQ(t.Picture.Height(), 3);
    EXPECT_EQ(t.Picture.Format(), PixelFormat::Bit32);
    EXPECT_EQ(testing::PixelBytes(t.Picture), testing::PixelBytes(b));
    EXPECT_TRUE(t.Levels[0].empty()) << "an uncompressed texture encodes nothing";

    // Row 2 is the last of 3 rows, and byte 4 * 4 + 3 is the alpha of pixel 4, the last of 5. A
    // single alpha of 254 is enough to make the load return true.
    b.ScanLine(2)[4 * 4 + 3] = 254;  // one pixel, the last one
    EXPECT_TRUE(LoadImageIntoTexture(t, Tga("alpha.tga", b), ui));
    EXPECT_EQ(testing::PixelBytes(t.Picture), testing::PixelBytes(b));
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(LoadImage, LeavesTheImagingLibraryTablesAloneOnceRegistered) {
    // Compress all and the mipmap commands load textures side by side while the others' mipmap
    // builders read the option table, so a load must not write the table again.
    imaging::InitImageFileFormats();
    // The filter's option variable is kept so that it can be registered again at the end.
    std::int32_t* filter = imaging::OptionVariable(imaging::ImagingMipMapFilter);
    ASSERT_NE(filter, nullptr);
    // With the option unregistered, a load that registered options again would make OptionVariable
    // return non-null below.
    imaging::RemoveOption(imaging::ImagingMipMapFilter);
    // The destructor puts the option back on every exit from the test, failed expectations
    // included, so later tests find the table as it was.
    struct PutBack {
        std::int32_t* filter;
        ~PutBack() { imaging::AddOption(imaging::ImagingMipMapFilter, filter); }
    } putBack{filter};

    Bitmap b(8, 8, PixelFormat::Bit32);
    testing::FillSmooth(b, 2, false);
    Ttxdimagepack t;
    t.DxtKind = Dxt1;
    t.MipmapCount = 2;
    LoadImageIntoTexture(t, Tga("tables.tga", b), ui);
    EXPECT_EQ(imaging::OptionVariable(imaging::ImagingMipMapFilter), nullptr);
    // Level 1 of an 8x8 DXT1 texture is 4x4, which is one block of 8 bytes.
    EXPECT_EQ(t.Levels[1].size(), 8u) << "the chain is still built, with the default filter";
}

TEST_F(LoadImage, Dxt1WithFourLevelsEncodesEachLevelAtHalfTheSize) {
    Bitmap b(64, 32, PixelFormat::Bit32);
    testing::FillSmooth(b, 2, false);
    Ttxdimagepack t;
    t.DxtKind = Dxt1;
    t.MipmapCount = 4;
    // This stream at index 4 lies past the count of 4 and must survive the load.
    t.Levels[4] = {1, 2};
    ImportTextureFile(t, Tga("four.tga", b), ui);
    EXPECT_TRUE(ui.messages.empty());

    // Level 0 is the picture itself; the others are the imaging library's chain of it.
    imaging::TDynImageDataArray chain = SourceChain(b, 4);
    ASSERT_EQ(chain.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Level i is 64 >> i by 32 >> i, so the sizes are 64x32, 32x16, 16x8 and 8x4.
        const int w = 64 >> i, h = 32 >> i;
        // DXT1 stores 8 bytes per 4x4 block, so level 0 needs 16 * 8 blocks * 8 = 1024 bytes.
        ASSERT_EQ(t.Levels[i].size(), static_cast<std::size_t>(squish::GetStorageRequirements(w, h, squish::kDxt1)))
            << "level " << i;
        const auto decoded = SquishDecode(t.Levels[i], w, h, 1);
        // Each byte is compared with entry i of the imaging library's chain. The bound is a
        // maximum of 24 at every level, with a mean of 2 at full size and 8 below it.
        const auto error = Compare(decoded, ImageBytes(chain[static_cast<std::size_t>(i)]));
        // The smaller the level, the more of the gradient one block has to cover.
        EXPECT_LE(error.max, 24) << "level " << i;
        EXPECT_LE(error.mean, i == 0 ? 2.0 : 8.0) << "level " << i;
    }
    EXPECT_EQ(t.Levels[4], (LevelStreams::Stream{1, 2})) << "levels beyond the count are not touched";
    imaging::ReleaseImageArray(chain);
}

TEST_F(LoadImage, KeepLevel0KeepsTheStoredLevel) {
    Bitmap b(16, 16, PixelFormat::Bit32);
    testing::FillSmooth(b, 4, true);
    Ttxdimagepack t;
    t.DxtKind = Dxt5;
    t.MipmapCount = 2;
    // With KeepLevel0 set, the stored level 0 must not be replaced, yet level 1 is still encoded
    // and the picture still loaded.
    t.KeepLevel0 = 1;
    t.Levels[0] = {4, 5, 6};
    LoadImageIntoTexture(t, Tga("keep.tga", b), ui);
    EXPECT_EQ(t.Levels[0], (LevelStreams::Stream{4, 5, 6}));
    EXPECT_EQ(t.Levels[1].size(), 64u);  // 8x8 as DXT5
    EXPECT_EQ(testing::PixelBytes(t.Picture), testing::PixelBytes(b));
}

TEST_F(LoadImage, AFileNoFormatReadsChangesNothing) {
    const fs::path file = dir / "notes.tga";
    // Five bytes of text under a .tga name, which no image format reads.
    testing::WriteBytes(file, {'h', 'e', 'l', 'l', 'o'});
    auto t = MakeDxt("d", 8, 8, 1, 2, 0);
    const auto picture = testing::PixelBytes(t->Picture);
    const auto level0 = t->Levels[0], level1 = t->Levels[1];
    // The load returns false and shows one message naming the file; the picture and both levels
    // keep what MakeDxt gave them.
    EXPECT_FALSE(LoadImageIntoTexture(*t, file, ui));
    EXPECT_EQ(ui.messages, std::vector<std::string>{"cannot read image file " + file.string()});
    EXPECT_EQ(testing::PixelBytes(t->Picture), picture);
    EXPECT_EQ(t->Levels[0], level0);
    EXPECT_EQ(t->Levels[1], level1);
}

TEST_F(LoadImage, ACountTheImageCannotHaveRaisesBeforeFurtherLevelsChange) {
    Bitmap b(4, 4, PixelFormat::Bit32);  // a chain of 3 levels: 4x4, 2x2, 1x1
    testing::FillSmooth(b, 0, false);
    const fs::path file = Tga("small.tga", b);
    // A count of 4 is one level more than 4x4 has, and 22 is far more; both must raise RangeError.
    for (const int count : {4, 22}) {
        Ttxdimagepack t;
        t.DxtKind = Dxt1;
        t.MipmapCount = static_cast<std::uint8_t>(count);
        t.Levels[1] = {9};
        EXPECT_THROW(LoadImageIntoTexture(t, file, ui), RangeError) << count;
        // Level 1 keeps its marker byte 9, which shows the error comes before level 1 is written.
        EXPECT_EQ(t.Levels[1], LevelStreams::Stream{9}) << count;
    }
}

// Every level we encode, put in a DDS file, decodes with Pillow to near the pixels it came from.
TEST_F(LoadImage, EncodedLevelsDecodeElsewhereNearTheirSource) {
    struct Case {
        int kind;
        bool varyAlpha;
        int maxError;
        double meanError;
    };
    // DXT1 is kept opaque (one bit of alpha); DXT3 stores 4-bit alpha, DXT5 interpolates it.
    // Small levels fit a larger part of the gradient into one block, hence the looser mean there.
    const Case cases[] = {{1, false, 24, 8.0}, {3, true, 24, 8.0}, {5, true, 24, 8.0}};
    for (const Case& c : cases) {
        Bitmap b(32, 32, PixelFormat::Bit32);
        testing::FillSmooth(b, c.kind, c.varyAlpha);
        Ttxdimagepack t;
        t.DxtKind = static_cast<std::uint8_t>(c.kind);
        t.MipmapCount = 6;  // down to 1x1
        LoadImageIntoTexture(t, Tga("chain.tga", b), ui);

        // This is the reference chain of 6 levels, from 32x32 down to 1x1.
        imaging::TDynImageDataArray chain = SourceChain(b, 6);
        ASSERT_EQ(chain.size(), 6u);

        std::string args;
        for (int i = 0; i < 6; ++i) {
            // Level N goes to levelN.dds, with levelN.rgba named beside it as the file the script
            // writes. args holds these pairs in level order.
            const std::string stem = (dir / ("level" + std::to_string(i))).string();
            testing::WriteBytes(stem + ".dds", testing::DdsFile(t.Levels[i], 32 >> i, 32 >> i, c.kind));
            args += " " + stem + ".dds " + stem + ".rgba";
        }
        // The script's standard output is collected, and one "width height" line per level is
        // expected, from "32 32" down to "1 1".
        const std::string command = testing::Python() + " " TXDV_SCRIPTS_DIR "/check_dds_levels.py" + args;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string sizes;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) sizes += buffer;
        // A non-zero exit status of the script stops this case and shows the command that was run.
        ASSERT_EQ(::pclose(pipe), 0) << command;
        EXPECT_EQ(sizes, "32 32\n16 16\n8 8\n4 4\n2 2\n1 1\n");

        for (int i = 0; i < 6; ++i) {
            std::vector<std::uint8_t> pillow = testing::ReadBytes(dir / ("level" + std::to_string(i) + ".rgba"));
            // The .rgba file is red first; swapping bytes 0 and 2 of each pixel gives the
            // blue-first order of the chain.
            for (std::size_t p = 0; p < pillow.size(); p += 4) std::swap(pillow[p], pillow[p + 2]);  // to blue first
            const auto& level = chain[static_cast<std::size_t>(i)];
            // The sizes must agree before Compare, which would otherwise compare only the shorter
            // length. At level 0 that is 32 * 32 * 4 = 4096 bytes.
            ASSERT_EQ(pillow.size(), static_cast<std::size_t>(level.Size)) << "kind " << c.kind << " level " << i;
            const auto error = Compare(pillow, ImageBytes(level));
            EXPECT_LE(error.max, c.maxError) << "kind " << c.kind << " level " << i;
            EXPECT_LE(error.mean, c.meanError) << "kind " << c.kind << " level " << i;
        }
        // Each case frees its own chain.
        imaging::ReleaseImageArray(chain);
    }
}

} // namespace
} // namespace txdv::editor
