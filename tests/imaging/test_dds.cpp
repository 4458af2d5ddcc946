// DDS reading and writing: pixel-format rules, mip chains, cube maps and volumes, pitched and
// linear data, the writer's header fields, round trips, files of ImageMagick and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/formats/dds_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_resample.h"
#include "png_dds_test_util.h"

namespace txdv::imaging {
namespace {

using namespace txdv::imaging::testing;

// Packs four characters into a code with s[0] in the lowest byte and s[3] in the highest, so
// Four("DXT1") holds 'D' in bits 0 to 7 and '1' in bits 24 to 31. Being constexpr, it can fill the
// case tables at compile time.
constexpr std::uint32_t Four(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Builds a header of a single texture level. Tests pass their own flags and mip count when they
// need a chain, pitch or depth. Caps1 is always set to DDSCAPS_TEXTURE, and every other field
// keeps its default from TDDSFileHeader.
TDDSFileHeader Header(std::uint32_t w, std::uint32_t h, TDDSPixelFormat pf, std::uint32_t flags = 0x81007,
                      std::uint32_t mips = 0) {
    TDDSFileHeader hdr;
    hdr.Flags = flags;
    hdr.Width = w;
    hdr.Height = h;
    hdr.MipMapCount = mips;
    hdr.PixelFormat = pf;
    hdr.Caps1 = DDSCAPS_TEXTURE;
    return hdr;
}

// A pixel format chosen only by its FourCC: structure size 32, the FourCC flag and the code, with
// the bit count and all four masks zero.
TDDSPixelFormat FourCCFormat(std::uint32_t code) { return {32, DDPF_FOURCC, code, 0, 0, 0, 0, 0}; }
TDDSPixelFormat Rgb(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                    std::uint32_t a = 0) {
    // The brace order is structure size, flags, FourCC (always 0 here), bit count, then the red,
    // green, blue and alpha masks. The alpha mask defaults to 0 for formats without alpha.
    return {32, flags, 0, bits, r, g, b, a};
}

// Header followed by `size` bytes counting 0, 1, 2, ...
Bytes BuildDds(const TDDSFileHeader& hdr, std::size_t size) {
    // The serialized header comes first, so pixel data starts at byte 128 of the result, as the
    // offset check in the cube map test relies on.
    const auto head = hdr.ToBytes();
    Bytes out(head.begin(), head.end());
    // Each byte is i * 7 + i / 256 cut to 8 bits, so nearby offsets hold different values. For
    // example, i = 1 gives 7 and i = 256 gives 1793, which is stored as 1. A level read from the
    // wrong offset therefore shows up in byte comparisons.
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
    return out;
}

// Each test gets a fresh temporary directory and a fresh DDS format object, so option fields set
// by one test do not carry into another.
class DdsTest : public ::testing::Test {
protected:
    TTempDir Dir{"dds"};
    std::unique_ptr<TImageFileFormat> Format = MakeDdsFormat();
    // The static_cast relies on MakeDdsFormat returning a TDDSFileFormat. It gives access to the
    // Loaded* results and Save* options that the base interface does not expose.
    TDDSFileFormat& Dds() { return static_cast<TDDSFileFormat&>(*Format); }

    // Writes the bytes to a file, then loads it with the expectation that loading succeeds. On
    // failure the test is marked failed, but the (possibly empty) image list is still returned, so
    // callers add ASSERTs on the count before indexing.
    TImages Load(const Bytes& file) {
        const fs::path p = Dir.Path / "in.dds";
        WriteFileBytes(p, file);
        TImages images;
        EXPECT_TRUE(Format->LoadFromFileName(p, images.List, false));
        return images;
    }
    // Returns the text of the EImagingError thrown while loading. It returns "loaded" when nothing
    // is thrown, which includes a load that returns false, so a message check against "loaded"
    // fails in both cases.
    std::string LoadError(const Bytes& file) {
        const fs::path p = Dir.Path / "bad.dds";
        WriteFileBytes(p, file);
        TImages images;
        try {
            Format->LoadFromFileName(p, images.List, false);
        } catch (const EImagingError& e) {
            return e.what();
        }
        return "loaded";
    }
    // Saves through the file path and returns the exact bytes written, so tests can decode the
    // header and measure the file size.
    Bytes Save(const TDynImageDataArray& images) {
        const fs::path p = Dir.Path / "out.dds";
        EXPECT_TRUE(Format->SaveToFileName(p, images, false));
        return ReadFileBytes(p);
    }
};

// Owns a list of noise-filled images and releases them all in its destructor. The size-list
// constructor seeds the noise 1, 2, 3 and so on, so successive images differ in content.
struct TOwnedImages {
    TDynImageDataArray List;
    TOwnedImages() = default;
    TOwnedImages(std::initializer_list<std::array<int, 2>> sizes, TImageFormat f) {
        unsigned seed = 1;
        for (const auto& s : sizes) Add(s[0], s[1], f, seed++);
    }
    void Add(int w, int h, TImageFormat f, unsigned seed) {
        List.emplace_back();
        CreateImage(w, h, f, List.back());
        FillNoise(List.back(), seed);
    }
    ~TOwnedImages() { ReleaseImageArray(List); }
};

// Extracts width and height pairs, so a whole mip, face or slice layout can be compared in one
// EXPECT_EQ.
std::vector<std::array<int, 2>> Sizes(const TDynImageDataArray& images) {
    std::vector<std::array<int, 2>> s;
    for (const TImageData& i : images) s.push_back({i.Width, i.Height});
    return s;
}

// ---------------------------------------------------------------------------------------------
// Pixel formats

TEST(DdsPixelFormat, FlagsBitsAndMasksChooseTheFormat) {
    struct TCase {
        TDDSPixelFormat Pf;
        TImageFormat Format;
        bool Swap;
    } cases[] = {
        {FourCCFormat(Four("DXT1")), ifDXT1, false},
        {FourCCFormat(Four("DXT3")), ifDXT3, false},
        {FourCCFormat(Four("DXT5")), ifDXT5, false},
        {FourCCFormat(Four("ATI1")), ifATI1N, false},
        {FourCCFormat(Four("ATI2")), ifATI2N, false},
        {FourCCFormat(36), ifA16B16G16R16, false},
        {FourCCFormat(111), ifR16F, false},
        {FourCCFormat(113), ifA16B16G16R16F, false},
        {FourCCFormat(114), ifR32F, false},
        {FourCCFormat(116), ifA32B32G32R32F, false},
        {FourCCFormat(Four("DX10")), ifUnknown, false},
        {Rgb(0x41, 16, 0xF00, 0xF0, 0xF, 0xF000), ifA4R4G4B4, false},
        {Rgb(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), ifA1R5G5B5, false},
        {Rgb(0x41, 16, 0xF800, 0x7E0, 0x1F, 0x1), ifUnknown, false},
        {Rgb(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), ifA8R8G8B8, false},
        {Rgb(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), ifA8R8G8B8, true},
        {Rgb(0x40, 8, 0xE0, 0x1C, 0x3), ifR3G3B2, false},
        {Rgb(0x40, 16, 0xF00, 0xF0, 0xF), ifX4R4G4B4, false},
        {Rgb(0x40, 16, 0x7C00, 0x3E0, 0x1F), ifX1R5G5B5, false},
        {Rgb(0x40, 16, 0xF800, 0x7E0, 0x1F), ifR5G6B5, false},
        {Rgb(0x40, 24, 0xFF, 0xFF00, 0xFF0000), ifR8G8B8, false},
        {Rgb(0x40, 24, 1, 2, 3), ifR8G8B8, false},
        {Rgb(0x40, 32, 0xFF0000, 0xFF00, 0xFF), ifX8R8G8B8, false},
        {Rgb(0x40, 32, 0xFF, 0xFF00, 0xFF0000), ifX8R8G8B8, true},
        {Rgb(0x20000, 8, 0xFF, 0, 0), ifGray8, false},
        {Rgb(0x20000, 16, 0xFFFF, 0, 0), ifGray16, false},
        {Rgb(0x20001, 16, 0xFF, 0, 0, 0xFF00), ifA8Gray8, false},
        {Rgb(0x40000, 32, 0xFF, 0xFF00, 0xFF0000), ifX8R8G8B8, true},
        {Rgb(0x40000, 32, 0xFF0000, 0xFF00, 0xFF), ifUnknown, false},
        {Rgb(0x80000, 16, 0, 0, 0), ifA8Gray8, false},
        {Rgb(0x80000, 32, 0, 0, 0, 0xFF000000), ifA8R8G8B8, true},
        {Rgb(0x80000, 64, 0, 0, 0), ifA16B16G16R16, false},
        {Rgb(0, 32, 0, 0, 0), ifUnknown, false},
    };
    // Each case pairs a pixel format with the expected image format and whether red and blue must
    // be exchanged.
    for (const TCase& c : cases) {
        // The swap flag starts as the opposite of the expected value. Only an assignment by
        // DDSFormatOf can make the check below pass.
        bool swap = !c.Swap;
        EXPECT_EQ(DDSFormatOf(c.Pf, swap), c.Format) << std::hex << c.Pf.Flags << " " << std::dec << c.Pf.BitCount;
        // The swap output is only checked for recognized formats. For an unknown format the value
        // left in swap carries no meaning.
        if (c.Format != ifUnknown) {
            EXPECT_EQ(swap, c.Swap) << std::hex << c.Pf.Flags;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(DdsTest, ReadsMipChainsCappedByTheSize) {
    // 256 x 256 DXT1 with nine levels: 256 down to 1, each level at least one block.
    std::size_t bytes = 0;
    // The loop runs for 256, 128 and so on down to 1, which is nine levels. At least one 8-byte
    // block is counted per level: 256 gives 64 * 64 * 8 = 32768 bytes, and 4, 2 and 1 each give 8
    // bytes.
    for (int s = 256; s >= 1; s /= 2) bytes += std::size_t(std::max(1, s / 4)) * std::max(1, s / 4) * 8;
    {
        TImages images = Load(BuildDds(Header(256, 256, FourCCFormat(Four("DXT1")), 0xA1007, 9), bytes));
        ASSERT_EQ(images.List.size(), 9u);
        EXPECT_EQ(images.List[0].Width, 256);
        EXPECT_EQ(images.List[5].Width, 8);
        EXPECT_EQ(images.List[8].Size, 8);  // 1 x 1 in one block
        EXPECT_EQ(Dds().LoadedMipMapCount, 9);
        // The global option mirrors the format object's LoadedMipMapCount after a load.
        EXPECT_EQ(ReadOption(ImagingDDSLoadedMipMapCount), 9);
    }
    {
        // A mip count beyond what 16 x 8 allows (5 levels) reads five.
        TImages images =
            Load(BuildDds(Header(16, 8, Rgb(0x40, 24, 0xFF0000, 0xFF00, 0xFF), 0x2100F, 12), 10000));
        // A chain stops once both sides reach 1. Width runs 16, 8, 4, 2, 1 while height runs 8, 4,
        // 2, 1 and then holds at 1. That gives five levels, even though the header asks for 12 and
        // the 10000 bytes would cover far more.
        EXPECT_EQ(Sizes(images.List),
                  (std::vector<std::array<int, 2>>{{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}));
        EXPECT_EQ(Dds().LoadedMipMapCount, 5);
    }
}

TEST_F(DdsTest, ReadsCubeMapFacesAndVolumeSlices) {
    {
        TDDSFileHeader hdr = Header(8, 8, Rgb(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 0xA1007, 2);
        // Only three face bits are set besides the cube map flag, so the reader should produce
        // three faces of two levels each.
        hdr.Caps2 = DDSCAPS2_CUBEMAP | 0x400 | 0x1000 | 0x8000;  // +X, +Y, -Z
        // Each face holds 8 * 8 * 4 = 256 bytes for level 0 plus 4 * 4 * 4 = 64 bytes for level 1.
        // That is 320 bytes per face, for three faces.
        const Bytes file = BuildDds(hdr, 3 * (256 + 64));
        TImages images = Load(file);
        EXPECT_EQ(Sizes(images.List), (std::vector<std::array<int, 2>>{{8, 8}, {4, 4}, {8, 8}, {4, 4}, {8, 8}, {4, 4}}));
        // LoadedCubeMap is -1 for a cube map, and LoadedDepth counts the faces present rather than
        // six.
        EXPECT_EQ(Dds().LoadedCubeMap, -1);
        EXPECT_EQ(Dds().LoadedDepth, 3);
        // Face 1's first level starts after face 0's whole chain.
        ASSERT_EQ(images.List.size(), 6u);
        // Face 1 must begin at offset 128 + 320 = 448, the header plus face 0's two levels. The
        // byte pattern from BuildDds tells that offset apart from the start of face 0's second
        // level.
        EXPECT_EQ(static_cast<const std::uint8_t*>(images.List[2].Bits)[0], file[128 + 320]);
    }
    {
        TDDSFileHeader hdr = Header(4, 4, Rgb(0x20000, 8, 0xFF, 0, 0), 0xA1007 | DDSD_DEPTH, 3);
        hdr.Caps2 = DDSCAPS2_VOLUME;
        hdr.Depth = 4;
        // The volume is 4 by 4 and four slices deep with three levels, at 8 bits per pixel. Level
        // 0 is 4 * 16 bytes, level 1 is two 2 by 2 slices (2 * 4 bytes), and level 2 is one 1 by 1
        // slice, for 73 bytes in total.
        TImages images = Load(BuildDds(hdr, 4 * 16 + 2 * 4 + 1));
        // Each level's slices follow one another, and the slice count halves together with the
        // sides: 4, then 2, then 1.
        EXPECT_EQ(Sizes(images.List),
                  (std::vector<std::array<int, 2>>{{4, 4}, {4, 4}, {4, 4}, {4, 4}, {2, 2}, {2, 2}, {1, 1}}));
        EXPECT_EQ(Dds().LoadedVolume, -1);
        EXPECT_EQ(Dds().LoadedDepth, 4);
        // A volume is not a cube map, so LoadedCubeMap stays 0 while LoadedVolume is -1.
        EXPECT_EQ(Dds().LoadedCubeMap, 0);
    }
}

TEST_F(DdsTest, ExchangesRedAndBlueOnlyForBlueInTheHighMask) {
    const Bytes pixel = {1, 2, 3, 4};
    // Each tuple gives the blue mask, the pixel-format flags, the expected image format, and the
    // expected first byte of the loaded pixel.
    for (const auto& [blueMask, flags, format, first] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, TImageFormat, std::uint8_t>>{
             {0xFF0000, 0x40, ifX8R8G8B8, 3}, {0xFF, 0x40, ifX8R8G8B8, 1}, {0xFF0000, 0x41, ifA8R8G8B8, 3}}) {
        // A 1 by 1 header with no generated data. The four bytes 1, 2, 3, 4 appended next are the
        // whole pixel, so the file is 132 bytes long.
        Bytes file = BuildDds(Header(1, 1, Rgb(flags, 32, 0, 0xFF00, blueMask, 0xFF000000)), 0);
        file.insert(file.end(), pixel.begin(), pixel.end());
        TImages images = Load(file);
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, format);
        const auto* p = static_cast<const std::uint8_t*>(images.List[0].Bits);
        // With blue at 0xFF0000, bytes 0 and 2 are exchanged, so the pixel reads 3, 2, 1. With
        // blue at 0xFF, it is left as 1, 2, 3. The third case checks that the alpha variant swaps
        // too.
        EXPECT_EQ(p[0], first);
        EXPECT_EQ(p[1], 2);
        EXPECT_EQ(p[2], first == 3 ? 1 : 3);
    }
}

TEST_F(DdsTest, PitchedAndLinearLayouts) {
    const TDDSPixelFormat rgb24 = Rgb(0x40, 24, 0xFF0000, 0xFF00, 0xFF);
    // Two rows of three 24-bit pixels: 9 data bytes followed by three 0xEE padding bytes each, for
    // a 12-byte pitch.
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    const Bytes packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    auto pixels = [](const TImages& images) {
        const auto* p = static_cast<const std::uint8_t*>(images.List.at(0).Bits);
        return Bytes(p, p + images.List[0].Size);
    };
    {
        // Pitch flag with a 12-byte pitch: each 9-byte row is followed by padding.
        TDDSFileHeader hdr = Header(3, 2, rgb24, 0x100F);
        hdr.PitchOrLinearSize = 12;
        Bytes file = BuildDds(hdr, 0);
        file.insert(file.end(), rows.begin(), rows.end());
        // The padding must be dropped on load, leaving the 18 packed bytes.
        EXPECT_EQ(pixels(Load(file)), packed);
    }
    {
        // Neither pitch nor linear size: linear.
        Bytes file = BuildDds(Header(3, 2, rgb24, 0x1007), 0);
        file.insert(file.end(), packed.begin(), packed.end());
        EXPECT_EQ(pixels(Load(file)), packed);
    }
    {
        // A block format with the pitch flag is still read level after level.
        TDDSFileHeader hdr = Header(8, 8, FourCCFormat(Four("DXT5")), 0x2100F, 4);
        hdr.PitchOrLinearSize = 32;
        TImages images = Load(BuildDds(hdr, 4 * 16 + 3 * 16));
        // Levels smaller than a block are reported as 4 by 4, since they are held as one whole
        // block.
        EXPECT_EQ(Sizes(images.List), (std::vector<std::array<int, 2>>{{8, 8}, {4, 4}, {4, 4}, {4, 4}}));
    }
}

TEST_F(DdsTest, RefusesDamagedHeadersAndShortFiles) {
    // A cube map flag with no face bits set.
    TDDSFileHeader cube = Header(8, 8, Rgb(0x20000, 8, 0xFF, 0, 0));
    cube.Caps2 = DDSCAPS2_CUBEMAP;
    // The pitch of 8 is below the 9 bytes that a row of three 24-bit pixels needs.
    TDDSFileHeader shortPitch = Header(3, 2, Rgb(0x40, 24, 0xFF0000, 0xFF00, 0xFF), 0x100F);
    shortPitch.PitchOrLinearSize = 8;
    TDDSFileHeader deepVolume = Header(4, 4, Rgb(0x20000, 8, 0xFF, 0, 0), 0x81007 | DDSD_DEPTH);
    deepVolume.Caps2 = DDSCAPS2_VOLUME;
    // The depth is far larger than 64 bytes of data could hold.
    deepVolume.Depth = 0x7FFFFFFF;
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Message;
    } cases[] = {
        {"pixel data cut short", BuildDds(Header(16, 16, FourCCFormat(Four("DXT1"))), 127), "cut short"},
        {"mip chain cut short", BuildDds(Header(16, 16, FourCCFormat(Four("DXT1")), 0xA1007, 5), 128 + 32), "cut short"},
        {"huge size, no data", BuildDds(Header(20000, 20000, Rgb(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)), 100),
         "cut short"},
        {"size beyond 32 bits", BuildDds(Header(65535, 65535, Rgb(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)), 100),
         "too large"},
        {"zero width", BuildDds(Header(0, 4, FourCCFormat(Four("DXT1"))), 64), "not valid"},
        {"cube map without faces", BuildDds(cube, 64), "no faces"},
        {"pitch shorter than a row", BuildDds(shortPitch, 64), "shorter than a row"},
        {"volume deeper than the file", BuildDds(deepVolume, 64), "does not fit"},
        {"header cut short", BuildDds(Header(4, 4, FourCCFormat(Four("DXT1"))), 0), "not valid image"},
    };
    // Trims the last case's file to 127 bytes, one short of the 128-byte header. For the size
    // cases above: 20000 * 20000 * 4 = 1.6e9 fits in 32 bits and is reported as cut short, while
    // 65535 * 65535 * 4, about 1.7e10, does not fit and is reported as too large.
    cases[std::size(cases) - 1].File.resize(127);
    for (const TCase& c : cases) {
        const std::string msg = LoadError(c.File);
        // Every failure carries the shared loading prefix plus a message specific to the case.
        EXPECT_NE(msg.find("Error while loading images from file"), std::string::npos) << c.Name << ": " << msg;
        EXPECT_NE(msg.find(c.Message), std::string::npos) << c.Name << ": " << msg;
    }
    // An unknown pixel format is not an error: the reader declines.
    const fs::path p = Dir.Path / "dx10.dds";
    // The case table maps this FourCC to ifUnknown. The load must return false without throwing,
    // which is why it is checked apart from LoadError.
    WriteFileBytes(p, BuildDds(Header(4, 4, FourCCFormat(Four("DX10"))), 64));
    TImages images;
    EXPECT_FALSE(Format->LoadFromFileName(p, images.List, false));
}

TEST_F(DdsTest, ReadsImageMagickFiles) {
    // Each fixture is paired with the largest per-channel difference allowed against its reference
    // pixels. The block-compressed fixtures allow 8, and the uncompressed one must match exactly.
    const fs::path& dir = ExternalFixtures();
    for (const auto& [name, tolerance] : std::vector<std::pair<std::string, int>>{
             {"dxt1_mips", 8}, {"dxt5_mips", 8}, {"none_mips", 0}}) {
        const fs::path file = dir / (name + ".dds");
        const Bytes bytes = ReadFileBytes(file);
        ASSERT_GE(bytes.size(), 128u);
        bool swap = false;
        // The expected format comes from the fixture's own header, decoded with the same mapping
        // the reader uses.
        const TImageFormat format = DDSFormatOf(TDDSFileHeader::FromBytes(bytes.data()).PixelFormat, swap);
        TImages images;
        ASSERT_TRUE(Format->LoadFromFileName(file, images.List, false)) << name;
        // Block levels below 4 x 4 are held as one whole block.
        const int last = format == ifA8R8G8B8 ? 2 : 4;
        EXPECT_EQ(Sizes(images.List), (std::vector<std::array<int, 2>>{{16, 16}, {8, 8}, {4, 4}, {last, last}})) << name;
        EXPECT_EQ(images.List[0].Format, format);
        EXPECT_NE(format, ifUnknown);
        TImageData first;
        ASSERT_TRUE(DuplicateImage(images.List[0], first));
        // The top level is converted to A8R8G8B8 so that it can be compared with the reference
        // pixels, whatever format it was stored in.
        ChangeImageFormat(first, ifA8R8G8B8);
        EXPECT_LE(MaxDifference8(PixelsOf(first), ReadRgba16(file.string() + ".rgba16")), tolerance) << name;
        ReleaseImage(first);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(DdsTest, WriterPixelFormatFields) {
    struct TCase {
        TImageFormat Format;
        std::uint32_t Flags, FourCC, Bits, R, G, B, A;
    } cases[] = {
        {ifGray8, 0x20000, 0, 8, 0xFF, 0, 0, 0},
        {ifA8Gray8, 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00},
        {ifGray16, 0x20000, 0, 16, 0xFFFF, 0, 0, 0},
        {ifR3G3B2, 0x40, 0, 8, 0xE0, 0x1C, 0x3, 0},
        {ifR5G6B5, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
        {ifA4R4G4B4, 0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
        {ifA1R5G5B5, 0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {ifX1R5G5B5, 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0},
        {ifR8G8B8, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {ifX8R8G8B8, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {ifA8R8G8B8, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {ifA16B16G16R16, 4, 36, 0, 0, 0, 0, 0},
        {ifR32F, 4, 114, 0, 0, 0, 0, 0},
        {ifA32B32G32R32F, 4, 116, 0, 0, 0, 0, 0},
        {ifR16F, 4, 111, 0, 0, 0, 0, 0},
        {ifA16B16G16R16F, 4, 113, 0, 0, 0, 0, 0},
        {ifDXT1, 4, Four("DXT1"), 0, 0, 0, 0, 0},
        {ifDXT3, 4, Four("DXT3"), 0, 0, 0, 0, 0},
        {ifDXT5, 4, Four("DXT5"), 0, 0, 0, 0, 0},
        {ifATI1N, 4, Four("ATI1"), 0, 0, 0, 0, 0},
        {ifATI2N, 4, Four("ATI2"), 0, 0, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        // Each format is saved as one 8 by 4 noise image, with no options changed.
        TOwnedImages src({{8, 4}}, c.Format);
        const Bytes file = Save(src.List);
        ASSERT_GE(file.size(), 128u);
        const TDDSFileHeader h = TDDSFileHeader::FromBytes(file.data());
        const std::string name = FormatNameOf(c.Format);
        EXPECT_EQ(h.Magic, DDSMagic);
        EXPECT_EQ(h.Size, 124u);
        // A single image gets the same flags, mip count 0 and depth 0 in every format, leaving the
        // pixel-format fields as the only difference.
        EXPECT_EQ(h.Flags, 0x81007u) << name;
        EXPECT_EQ(h.Width, 8u);
        EXPECT_EQ(h.Height, 4u);
        // The linear-size field equals the image's whole byte size, even for block and
        // floating-point formats.
        EXPECT_EQ(h.PitchOrLinearSize, static_cast<std::uint32_t>(src.List[0].Size)) << name;
        EXPECT_EQ(h.Depth, 0u);
        EXPECT_EQ(h.MipMapCount, 0u);
        EXPECT_EQ(h.Caps1, 0x1000u);
        EXPECT_EQ(h.Caps2, 0u);
        EXPECT_EQ(h.PixelFormat.Size, 32u);
        EXPECT_EQ(h.PixelFormat.Flags, c.Flags) << name;
        EXPECT_EQ(h.PixelFormat.FourCC, c.FourCC) << name;
        EXPECT_EQ(h.PixelFormat.BitCount, c.Bits) << name;
        EXPECT_EQ(h.PixelFormat.RedMask, c.R) << name;
        EXPECT_EQ(h.PixelFormat.GreenMask, c.G) << name;
        EXPECT_EQ(h.PixelFormat.BlueMask, c.B) << name;
        EXPECT_EQ(h.PixelFormat.AlphaMask, c.A) << name;
        // The file is exactly the header plus the image bytes, with no padding.
        EXPECT_EQ(file.size(), 128u + static_cast<std::size_t>(src.List[0].Size)) << name;

        // And the file reads back to the same bytes.
        TImages back = Load(file);
        ASSERT_EQ(back.List.size(), 1u);
        EXPECT_EQ(back.List[0].Format, c.Format) << name;
        // The read-back bytes must equal the source bytes, so no format may be converted or
        // swapped in the round trip.
        EXPECT_EQ(std::memcmp(back.List[0].Bits, src.List[0].Bits, static_cast<std::size_t>(src.List[0].Size)), 0) << name;
    }
}

TEST_F(DdsTest, WriterLayoutsFromImageCountAndOptions) {
    struct TCase {
        const char* Name;
        // Cube and Volume use -1 for on and 0 for off. Depth is the face or slice count, and Mips
        // is the requested level count.
        int Images, Cube, Volume, Depth, Mips;
        std::uint32_t Flags, Caps1, Caps2, MipField, DepthField;
        std::size_t Written;  // images in the file
    } cases[] = {
        {"plain chain", 4, 0, 0, 1, 1, 0xA1007, 0x401008, 0, 4, 0, 4},
        {"single image, mip option ignored", 1, 0, 0, 1, 5, 0x81007, 0x1000, 0, 0, 0, 1},
        {"cube map, six faces of two levels", 12, -1, 0, 6, 2, 0xA1007, 0x401008, 0xFE00, 2, 0, 12},
        {"cube map short of images", 11, -1, 0, 6, 2, 0xA1007, 0x401008, 0, 4, 0, 4},
        {"cube map of three faces", 3, -1, 0, 3, 1, 0x81007, 0x1008, 0x1E00, 0, 0, 3},
        {"cube map depth clamped to six faces", 9, -1, 0, 9, 1, 0x81007, 0x1008, 0xFE00, 0, 0, 6},
        {"volume of four slices, two levels", 6, 0, -1, 4, 2, 0x8A1007, 0x401008, 0x200000, 2, 4, 6},
        // 16, 8, 4, 2 and 1 slices: the depth allows more levels than the 8 x 8 sides.
        {"volume deeper than its sides", 31, 0, -1, 16, 5, 0x8A1007, 0x401008, 0x200000, 5, 16, 31},
    };
    for (const TCase& c : cases) {
        TOwnedImages src;
        // Every source image is 8 by 8 A8R8G8B8 with its own noise seed. Only the option fields
        // differ between cases.
        for (int i = 0; i < c.Images; ++i) src.Add(8, 8, ifA8R8G8B8, unsigned(i + 1));
        // These fields are set directly on the shared format object and stay set for the next
        // case, so each case sets all four.
        Dds().SaveCubeMap = c.Cube;
        Dds().SaveVolume = c.Volume;
        Dds().SaveDepth = c.Depth;
        Dds().SaveMipMapCount = c.Mips;
        const Bytes file = Save(src.List);
        const TDDSFileHeader h = TDDSFileHeader::FromBytes(file.data());
        EXPECT_EQ(h.Flags, c.Flags) << c.Name;
        EXPECT_EQ(h.Caps1, c.Caps1) << c.Name;
        EXPECT_EQ(h.Caps2, c.Caps2) << c.Name;
        EXPECT_EQ(h.MipMapCount, c.MipField) << c.Name;
        EXPECT_EQ(h.Depth, c.DepthField) << c.Name;

        TImages back = Load(file);
        EXPECT_EQ(back.List.size(), c.Written) << c.Name;
        // Adding up the sizes of the read-back images checks that the writer emitted exactly what
        // the header describes, with no extra or missing bytes.
        std::size_t expectBytes = 128;
        for (const TImageData& img : back.List) expectBytes += static_cast<std::size_t>(img.Size);
        EXPECT_EQ(file.size(), expectBytes) << c.Name;
    }
}

TEST_F(DdsTest, LaterImagesAreConvertedAndResizedToTheirLevel) {
    // Both 16 by 8 images are A8R8G8B8. The second must be shrunk to 8 by 4 to fit level 1, and
    // the third, 4 by 2 in R8G8B8, already has level 2's size.
    TOwnedImages src({{16, 8}, {16, 8}}, ifA8R8G8B8);
    src.Add(4, 2, ifR8G8B8, 9);
    const Bytes file = Save(src.List);
    TImages back = Load(file);
    EXPECT_EQ(Sizes(back.List), (std::vector<std::array<int, 2>>{{16, 8}, {8, 4}, {4, 2}}));
    ASSERT_EQ(back.List.size(), 3u);
    // The third image had the right size and only changed format.
    TImageData expected;
    DuplicateImage(src.List[2], expected);
    ChangeImageFormat(expected, ifA8R8G8B8);
    // The third level must match a plain format conversion of its source exactly, which shows that
    // it was not resampled.
    EXPECT_EQ(PixelsOf(back.List[2]), PixelsOf(expected));
    ReleaseImage(expected);
}

TEST_F(DdsTest, RoundTripsEveryWritableFormatWithMipmaps) {
    for (TImageFormat f : {ifGray8, ifA8Gray8, ifGray16, ifR3G3B2, ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4, ifX1R5G5B5,
                           ifX4R4G4B4, ifR8G8B8, ifA8R8G8B8, ifX8R8G8B8, ifA16B16G16R16, ifR32F, ifA32B32G32R32F,
                           ifR16F, ifA16B16G16R16F, ifDXT1, ifDXT3, ifDXT5, ifATI1N, ifATI2N}) {
        // Levels of 12 by 8, 6 by 4 and 3 by 2 each already have their level's size. Block formats
        // therefore also cover sides that are not multiples of 4 and a level smaller than one
        // block.
        TOwnedImages src({{12, 8}, {6, 4}, {3, 2}}, f);
        TImages back = Load(Save(src.List));
        ASSERT_EQ(back.List.size(), 3u) << FormatNameOf(f);
        // Three images with halving sizes must be written as a three-level chain and read back as
        // one.
        EXPECT_EQ(Dds().LoadedMipMapCount, 3);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(back.List[i].Format, f);
            // Sizes and bytes must match level by level, so nothing is re-encoded or resized on
            // the way.
            ASSERT_EQ(back.List[i].Size, src.List[i].Size) << FormatNameOf(f) << " level " << i;
            EXPECT_EQ(std::memcmp(back.List[i].Bits, src.List[i].Bits, static_cast<std::size_t>(src.List[i].Size)), 0)
                << FormatNameOf(f) << " level " << i;
        }
    }
}

TEST_F(DdsTest, OtherProgramsReadWhatWeWrite) {
    // Each format is saved with two levels, and only the top level is compared against an external
    // decoder.
    for (TImageFormat f : {ifA8R8G8B8, ifX8R8G8B8, ifR8G8B8, ifR5G6B5, ifDXT1, ifDXT3, ifDXT5}) {
        TOwnedImages src({{12, 8}, {6, 4}}, f);
        const fs::path file = Dir.Path / ("ours_" + FormatNameOf(f) + ".dds");
        ASSERT_TRUE(Format->SaveToFileName(file, src.List, false));
        TImageData first;
        DuplicateImage(src.List[0], first);
        ChangeImageFormat(first, ifA8R8G8B8);
        // ImageMagick decodes DXT colours and widens 5- and 6-bit channels with its own rounding.
        const int tolerance = (f == ifDXT1 || f == ifDXT3 || f == ifDXT5) ? 8 : f == ifR5G6B5 ? 1 : 0;
        // MagickDecode reads our file, and its pixels are compared with the source converted to
        // A8R8G8B8.
        EXPECT_LE(MaxDifference8(MagickDecode(file), PixelsOf(first)), tolerance) << FormatNameOf(f);
        ReleaseImage(first);
    }
}

TEST_F(DdsTest, OptionsAndAdaptation) {
    // The global options hold these defaults before any load or save in this test.
    EXPECT_EQ(ReadOption(ImagingDDSLoadedMipMapCount), 1);
    EXPECT_EQ(ReadOption(ImagingDDSLoadedDepth), 1);
    EXPECT_EQ(ReadOption(ImagingDDSSaveMipMapCount), 1);
    EXPECT_EQ(ReadOption(ImagingDDSSaveDepth), 1);
    EXPECT_EQ(ReadOption(ImagingDDSSaveCubeMap), 0);

    Dds().SaveCubeMap = -1;
    Dds().SaveVolume = -1;
    Dds().SaveDepth = 0;
    Dds().SaveMipMapCount = -4;
    // Cube map and volume are both on, so validation keeps the cube map and clears the volume. A
    // depth of 0 becomes 1, and a mip count of -4 becomes 1.
    Dds().ValidateOptions();
    EXPECT_EQ(Dds().SaveVolume, 0);
    EXPECT_EQ(Dds().SaveCubeMap, -1);
    EXPECT_EQ(Dds().SaveDepth, 1);
    EXPECT_EQ(Dds().SaveMipMapCount, 1);
    // Turns the cube map off again so the single-image saves below are written as plain textures.
    Dds().SaveCubeMap = 0;

    struct TCase {
        TImageFormat From, To;
    } cases[] = {{ifIndex8, ifA8R8G8B8},     {ifBTC, ifA8R8G8B8},       {ifA16R16G16B16F, ifA16B16G16R16F},
                 {ifA32R32G32B32F, ifA32B32G32R32F}, {ifA16Gray16, ifA8Gray8}, {ifGray32, ifGray16},
                 {ifR16G16B16, ifA16B16G16R16}, {ifX5R1G1B1, ifX8R8G8B8}};
    for (const TCase& c : cases) {
        TImageData img;
        CreateImage(4, 4, c.From, img);
        // Only images with a palette get noise; the others are saved as created.
        if (img.Palette != nullptr) FillNoise(img, 3);
        TImages back = Load(Save(TDynImageDataArray{img}));
        ReleaseImage(img);
        ASSERT_EQ(back.List.size(), 1u);
        EXPECT_EQ(back.List[0].Format, c.To) << FormatNameOf(c.From);
    }
}

TEST_F(DdsTest, WriterFreesTheCopyItCouldNotUse) {
    // A descendant whose adaptation leaves the copy unwritable: the save fails and the copy is freed.
    struct TNoAdaptation : TDDSFileFormat {
        // The override leaves the copy in its source format instead of adapting it, so the writer
        // cannot store it.
        void AdaptImageForSave(TImageData&, const TFormatDescriptor&) override {}
    };
    TNoAdaptation format;
    TOwnedImages src({{4, 4}}, ifIndex8);
    // An 8-bit indexed image needs adaptation, so this save returns false and must not leave a
    // file behind.
    EXPECT_FALSE(format.SaveToFileName(Dir.Path / "refused.dds", src.List, false));
    EXPECT_FALSE(fs::exists(Dir.Path / "refused.dds"));
}

// ---------------------------------------------------------------------------------------------
// Damaged files

TEST_F(DdsTest, MutatedFilesFailCleanly) {
    std::vector<Bytes> seeds;
    const fs::path& dir = ExternalFixtures();
    seeds.push_back(ReadFileBytes(dir / "dxt5_mips.dds"));
    seeds.push_back(ReadFileBytes(dir / "none_mips.dds"));
    // The cube map seed is a 4 by 4 image in 24 bits with three levels and all six faces. Its
    // pitch of 12 is 4 pixels times 3 bytes.
    TDDSFileHeader cube = Header(4, 4, Rgb(0x40, 24, 0xFF0000, 0xFF00, 0xFF), 0x2100F, 3);
    cube.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    cube.PitchOrLinearSize = 12;
    // Each face is 48 + 12 + 3 bytes, for the 4 by 4, 2 by 2 and 1 by 1 levels.
    seeds.push_back(BuildDds(cube, 6 * (48 + 12 + 3)));
    TDDSFileHeader volume = Header(4, 4, Rgb(0x20000, 8, 0xFF, 0, 0), 0xA1007 | DDSD_DEPTH, 3);
    volume.Caps2 = DDSCAPS2_VOLUME;
    volume.Depth = 4;
    // The volume seed has the same 73-byte layout as the volume in the cube map and volume test.
    seeds.push_back(BuildDds(volume, 4 * 16 + 2 * 4 + 1));
    // Runs 3000 mutated loads from these four seeds. The lambda discards the load result, and what
    // counts as failing cleanly is decided by FuzzLoads.
    FuzzLoads(seeds, 3000, Dir.Path, [&](const fs::path& file) {
        TImages images;
        Format->LoadFromFileName(file, images.List, false);
    });
}

}  // namespace
}  // namespace txdv::imaging
