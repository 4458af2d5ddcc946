/*
 * Checks the image record layer of the imaging library against a table of 33 formats written out
 * by hand. The big test takes each row through its descriptor fields, channel masks, pixel
 * accessors, creation with 4x4 block rounding and palettes, description text, duplication and
 * release. The smaller tests cover unknown codes, the default code, bad creation arguments, size
 * overflow, the validity rule, release and duplicate edge cases, image arrays, the scoped owners
 * and the guard, size units in descriptions, and the error message builder. The Images helper
 * frees what a test leaves in its two records, even when an ASSERT returns early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/imaging.h"

using namespace txdv::imaging;

namespace {

// The format table as it should be, written out independently of the library's own table.
struct ExpectedRow {
    // Numeric format code; the library's FormatTable is indexed by this value directly.
    TImageFormat code;
    const char* name;
    int32_t bytes;
    int32_t channels;
    const char* flags; // G gray, A alpha, F float, M masks, S swapped, I indexed, B block
    int masks[4];      // alpha, red, green, blue bits for M rows
    // Code of the same layout with red and blue in the opposite order, or 0 when there is none;
    // the 16-bit and float rows name each other in pairs.
    TImageFormat twin;
    // Format a block row decodes into: 88 (A8R8G8B8) or 40 (Gray8); 0 for non-block rows.
    TImageFormat decoded;
    int32_t blockBytes; // bytes per 4x4 block for B rows
};

// Codes come in separate groups (10, 40–45, 80–93, 170–175, 220–225), and the gaps between them
// are what UnknownCodesHaveNoRow probes. Block rows list 0 bytes per pixel because their size is
// counted per 4x4 block.
const ExpectedRow kRows[] = {
    {10, "Index8", 1, 1, "AI", {}, 0, 0, 0},
    {40, "Gray8", 1, 1, "G", {}, 0, 0, 0},
    {41, "A8Gray8", 2, 2, "GA", {}, 0, 0, 0},
    {42, "Gray16", 2, 1, "G", {}, 0, 0, 0},
    {43, "Gray32", 4, 1, "G", {}, 0, 0, 0},
    {44, "Gray64", 8, 1, "G", {}, 0, 0, 0},
    {45, "A16Gray16", 4, 2, "GA", {}, 0, 0, 0},
    {80, "X5R1G1B1", 1, 3, "M", {0, 1, 1, 1}, 0, 0, 0},
    {81, "R3G3B2", 1, 3, "M", {0, 3, 3, 2}, 0, 0, 0},
    {82, "R5G6B5", 2, 3, "M", {0, 5, 6, 5}, 0, 0, 0},
    {83, "A1R5G5B5", 2, 4, "AM", {1, 5, 5, 5}, 0, 0, 0},
    {84, "A4R4G4B4", 2, 4, "AM", {4, 4, 4, 4}, 0, 0, 0},
    {85, "X1R5G5B5", 2, 3, "M", {0, 5, 5, 5}, 0, 0, 0},
    {86, "X4R4G4B4", 2, 3, "M", {0, 4, 4, 4}, 0, 0, 0},
    {87, "R8G8B8", 3, 3, "", {}, 0, 0, 0},
    {88, "A8R8G8B8", 4, 4, "A", {}, 0, 0, 0},
    {89, "X8R8G8B8", 4, 3, "", {}, 0, 0, 0},
    {90, "R16G16B16", 6, 3, "", {}, 92, 0, 0},
    {91, "A16R16G16B16", 8, 4, "A", {}, 93, 0, 0},
    {92, "B16G16R16", 6, 3, "S", {}, 90, 0, 0},
    {93, "A16B16G16R16", 8, 4, "AS", {}, 91, 0, 0},
    {170, "R32F", 4, 1, "F", {}, 0, 0, 0},
    {171, "A32R32G32B32F", 16, 4, "AF", {}, 172, 0, 0},
    {172, "A32B32G32R32F", 16, 4, "AFS", {}, 171, 0, 0},
    {173, "R16F", 2, 1, "F", {}, 0, 0, 0},
    {174, "A16R16G16B16F", 8, 4, "AF", {}, 175, 0, 0},
    {175, "A16B16G16R16F", 8, 4, "AFS", {}, 174, 0, 0},
    {220, "DXT1", 0, 4, "AB", {}, 0, 88, 8},
    {221, "DXT3", 0, 4, "AB", {}, 0, 88, 16},
    {222, "DXT5", 0, 4, "AB", {}, 0, 88, 16},
    {223, "BTC", 0, 1, "B", {}, 0, 40, 4},
    {224, "ATI1N", 0, 1, "B", {}, 0, 40, 8},
    {225, "ATI2N", 0, 2, "B", {}, 0, 88, 16},
};

// True when the flag letter appears in the row's flag string; an empty string has no flags.
bool Has(const char* flags, char f) { return std::strchr(flags, f) != nullptr; }

// Checks the first n bytes one at a time; for n of 0 it returns true.
bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Releases whatever a test leaves in its records.
struct Images {
    TImageData a, b;
    // Runs when an ASSERT leaves the test early too, so images created before the failure are
    // still released.
    ~Images() {
        ReleaseImage(a);
        ReleaseImage(b);
    }
};

} // namespace

// Every format: its row, creation with block rounding and palettes, description, duplication, release.
TEST(ImageRecord, EveryFormatThroughItsLifecycle) {
    // The library's row list must have exactly as many entries as the table here, so a row added
    // on either side fails at once.
    ASSERT_EQ(FormatRows().size(), std::size(kRows));
    int rowsInTable = 0;
    // Counts the non-null slots of the code-indexed table.
    for (const TFormatDescriptor* row : FormatTable()) rowsInTable += row != nullptr;
    EXPECT_EQ(rowsInTable, 34); // 33 rows plus code 1 standing for the default
    // The default slot points at the A8R8G8B8 descriptor itself, not at a copy of it.
    EXPECT_EQ(FormatTable()[ifDefault], FormatRow(ifA8R8G8B8));

    for (const ExpectedRow& want : kRows) {
        SCOPED_TRACE(want.name);
        const TFormatDescriptor* row = FormatRow(want.code);
        ASSERT_NE(row, nullptr);
        // Each row must sit in the table slot of its own code.
        EXPECT_EQ(FormatTable()[static_cast<size_t>(want.code)], row);
        EXPECT_EQ(row->Code, want.code);
        EXPECT_EQ(FormatNameOf(want.code), want.name);
        EXPECT_EQ(row->PixelBytes, want.bytes);
        EXPECT_EQ(row->Channels, want.channels);
        // Only indexed formats carry a palette, and it has 256 entries.
        EXPECT_EQ(row->PaletteSize, Has(want.flags, 'I') ? 256 : 0);
        EXPECT_EQ(row->IsGray, Has(want.flags, 'G'));
        EXPECT_EQ(row->HasAlpha, Has(want.flags, 'A'));
        EXPECT_EQ(row->IsFloat, Has(want.flags, 'F'));
        EXPECT_EQ(row->HasChannelMasks, Has(want.flags, 'M'));
        EXPECT_EQ(row->RedBlueSwapped, Has(want.flags, 'S'));
        EXPECT_EQ(row->IsIndexed, Has(want.flags, 'I'));
        EXPECT_EQ(row->IsBlockFormat, Has(want.flags, 'B'));
        EXPECT_EQ(row->SwapTwin, want.twin);
        EXPECT_EQ(row->DecodedFormat, want.decoded);
        const bool block = Has(want.flags, 'B');
        // Block formats have none of the four per-pixel read/write functions, and every other
        // format has all four.
        EXPECT_EQ(row->ReadPixel32Fn == nullptr, block);
        EXPECT_EQ(row->WritePixel32Fn == nullptr, block);
        EXPECT_EQ(row->ReadPixelFloatFn == nullptr, block);
        EXPECT_EQ(row->WritePixelFloatFn == nullptr, block);

        ASSERT_EQ(row->ChannelMasks != nullptr, Has(want.flags, 'M'));
        if (row->ChannelMasks != nullptr) {
            const TChannelMasks& m = *row->ChannelMasks;
            const int bits[4] = {m.AlphaBits, m.RedBits, m.GreenBits, m.BlueBits};
            const uint32_t masks[4] = {m.AlphaMask, m.RedMask, m.GreenMask, m.BlueMask};
            const int shifts[4] = {m.AlphaShift, m.RedShift, m.GreenShift, m.BlueShift};
            const int maxes[4] = {m.AlphaMax, m.RedMax, m.GreenMax, m.BlueMax};
            int shift = 0;
            // Channels are packed upward from bit 0, blue first. For R5G6B5: blue has shift 0 and
            // mask 0x1F, green shift 5 and mask 0x7E0, red shift 11 and mask 0xF800, and alpha has
            // 0 bits at shift 16 with mask 0.
            for (int c = 3; c >= 0; --c) { // blue lowest, alpha highest
                EXPECT_EQ(bits[c], want.masks[c]);
                EXPECT_EQ(shifts[c], shift);
                EXPECT_EQ(masks[c], ((1u << want.masks[c]) - 1) << shift);
                // A channel with no bits reports a maximum of 1, not 0; otherwise the maximum is
                // 2^bits - 1, for example 31 for 5 bits.
                EXPECT_EQ(maxes[c], want.masks[c] == 0 ? 1 : (1 << want.masks[c]) - 1);
                shift += want.masks[c];
            }
        }

        TFormatDescriptor info;
        // Fills the caller's descriptor with the values of the row.
        ASSERT_TRUE(QueryFormatInfo(want.code, info));
        EXPECT_EQ(info.Code, want.code);
        EXPECT_STREQ(info.Name, want.name);

        Images im;
        // 5x3 is not a multiple of 4 on either side, so block formats must round both sides up.
        ASSERT_TRUE(CreateImage(5, 3, want.code, im.a));
        ASSERT_TRUE(IsImageValid(im.a));
        EXPECT_EQ(im.a.Format, want.code);
        if (block) {
            EXPECT_EQ(im.a.Width, 8);
            EXPECT_EQ(im.a.Height, 4);
            // 5x3 rounds up to 8x4, which is two 4x4 blocks: DXT1 then takes 2 x 8 = 16 bytes and
            // DXT3 2 x 16 = 32.
            EXPECT_EQ(im.a.Size, 2 * want.blockBytes);
        } else {
            EXPECT_EQ(im.a.Width, 5);
            EXPECT_EQ(im.a.Height, 3);
            // No rounding here: 15 pixels, for example 45 bytes for R8G8B8.
            EXPECT_EQ(im.a.Size, 15 * want.bytes);
        }
        ASSERT_NE(im.a.Bits, nullptr);
        // New pixel data starts zeroed.
        EXPECT_TRUE(AllZero(im.a.Bits, static_cast<size_t>(im.a.Size)));
        if (Has(want.flags, 'I')) {
            ASSERT_NE(im.a.Palette, nullptr);
            // 256 palette entries of 4 bytes each.
            EXPECT_TRUE(AllZero(im.a.Palette, 1024));
        } else {
            EXPECT_EQ(im.a.Palette, nullptr);
        }
        // The description names the format by its table name, followed by a comma.
        EXPECT_NE(DescribeImage(im.a).find(std::string("Format = ") + want.name + ","), std::string::npos);

        // The clone owns its own copy of pixels and palette.
        std::memset(im.a.Bits, 0x5A, static_cast<size_t>(im.a.Size));
        // Nonzero pixels and a changed palette entry make the memcmp calls below show that
        // contents were copied; freshly zeroed memory would not be enough to match.
        if (im.a.Palette != nullptr) im.a.Palette[7] = TColor32Rec(1, 2, 3, 4);
        ASSERT_TRUE(DuplicateImage(im.a, im.b));
        EXPECT_EQ(im.b.Width, im.a.Width);
        EXPECT_EQ(im.b.Height, im.a.Height);
        EXPECT_EQ(im.b.Format, im.a.Format);
        EXPECT_EQ(im.b.Size, im.a.Size);
        // Different buffers with equal bytes mean the clone got a copy of its own.
        EXPECT_NE(im.b.Bits, im.a.Bits);
        EXPECT_EQ(std::memcmp(im.b.Bits, im.a.Bits, static_cast<size_t>(im.a.Size)), 0);
        if (im.a.Palette != nullptr) {
            ASSERT_NE(im.b.Palette, nullptr);
            EXPECT_NE(im.b.Palette, im.a.Palette);
            EXPECT_EQ(std::memcmp(im.b.Palette, im.a.Palette, 1024), 0);
        } else {
            EXPECT_EQ(im.b.Palette, nullptr);
        }

        // Released here, before the Images destructor runs, to watch the record being cleared
        // while the clone stays valid; the destructor's later release then meets an invalid
        // record.
        ReleaseImage(im.a);
        EXPECT_EQ(im.a.Bits, nullptr);
        EXPECT_EQ(im.a.Size, 0);
        EXPECT_FALSE(IsImageValid(im.a));
        EXPECT_TRUE(IsImageValid(im.b)); // unaffected by releasing the source
    }
}

TEST(ImageRecord, UnknownCodesHaveNoRow) {
    // Codes next to each table group, the codes around the default slot 1, a negative code and a
    // far-out one.
    for (TImageFormat code : {-1, 0, 2, 9, 11, 46, 79, 94, 169, 176, 219, 226, 100000}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsFormatCodeValid(code));
        EXPECT_EQ(FormatNameOf(code), "Unknown and unsupported format");
        TFormatDescriptor info;
        // Nonzero values are set first, so the test can see that a failed query zeroes the
        // descriptor instead of leaving it alone.
        info.Code = 99;
        info.PixelBytes = 7;
        EXPECT_FALSE(QueryFormatInfo(code, info));
        EXPECT_EQ(info.Code, 0);
        EXPECT_EQ(info.PixelBytes, 0);
        // An unknown format gives a data size of 0 instead of an error.
        EXPECT_EQ(DataSizeOf(code, 4, 4), 0);
    }
}

// ifDefault resolves to A8R8G8B8: one pixel of 4 bytes whose ARGB value reads as 0.
TEST(ImageRecord, DefaultCodeMakesZeroedArgbImage) {
    Images im;
    ASSERT_TRUE(CreateImage(1, 1, ifDefault, im.a));
    EXPECT_EQ(im.a.Format, ifA8R8G8B8);
    EXPECT_EQ(im.a.Size, 4);
    EXPECT_EQ(ReadPixelArgb(im.a, 0, 0).Color(), 0u);
}

// Broken preconditions raise the assertion exception and leave the caller's image alone.
TEST(ImageRecord, BadCreateArgumentsAssertAndKeepImage) {
    struct Case {
        int32_t w, h;
        TImageFormat f;
    } cases[] = {{0, 10, 88}, {10, 0, 88}, {-3, 10, 88}, {10, -1, 88}, {10, 10, 0}, {10, 10, 11}, {10, 10, 226}};
    Images im;
    ASSERT_TRUE(CreateImage(2, 2, ifGray8, im.a));
    // A bitwise snapshot; after each rejected call the record must match it exactly, so nothing
    // was freed or reassigned.
    const TImageData before = im.a;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.f);
        try {
            CreateImage(c.w, c.h, c.f, im.a);
            ADD_FAILURE() << "no assertion";
        } catch (const EImagingAssertion& e) {
            // The exception carries its unit name and a positive line number, and its message
            // contains both.
            EXPECT_EQ(e.Unit(), "imaging_core.cpp");
            EXPECT_GT(e.Line(), 0);
            EXPECT_NE(std::string(e.what()).find("imaging_core.cpp, line "), std::string::npos);
        }
        EXPECT_EQ(std::memcmp(&im.a, &before, sizeof before), 0);
    }
}

TEST(ImageRecord, OversizedImagesRaiseCreationErrorWithoutAllocating) {
    struct Case {
        int32_t w, h;
        TImageFormat f;
        const char* message;
    } cases[] = {
        {100000, 100000, ifA8R8G8B8, "Error while creating image data with params: Width=100000 Height=100000 Format=A8R8G8B8."},
        {0x7FFFFFFD, 4, ifDXT1, "Error while creating image data with params: Width=2147483645 Height=4 Format=DXT1."},
        {65536, 65536, ifGray8, "Error while creating image data with params: Width=65536 Height=65536 Format=Gray8."},
        {40000, 40000, ifDefault, "Error while creating image data with params: Width=40000 Height=40000 Format=A8R8G8B8."},
        // Width x Height itself must fit, even where the block data would be smaller.
        {46344, 46344, ifDXT1, "Error while creating image data with params: Width=46344 Height=46344 Format=DXT1."},
        {65536, 65536, ifBTC, "Error while creating image data with params: Width=65536 Height=65536 Format=BTC."},
    };
    // Each case needs more than 32 bits for the size. 100000 x 100000 x 4 = 4e10. 65536 x 65536 =
    // 2^32. 40000 x 40000 fits, but x 4 = 6.4e9 does not. 0x7FFFFFFD + 3, rounded up to a block,
    // passes 2^31 - 1. 46344 x 46344 = 2,147,766,336 overflows, even though its DXT1 data (11586 x
    // 11586 blocks x 8 bytes, about 1.07e9) would fit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Images im;
        // Starting from a valid image shows that a failed creation leaves the record with no
        // pixels and invalid, not holding the old image.
        ASSERT_TRUE(CreateImage(2, 2, ifA8R8G8B8, im.a));
        try {
            CreateImage(c.w, c.h, c.f, im.a);
            ADD_FAILURE() << "no error";
        } catch (const EImagingError& e) {
            // The message gives the requested sides and the resolved format name (ifDefault shows
            // as A8R8G8B8), followed by the cause.
            EXPECT_EQ(std::string(e.what()), std::string(c.message) + " Exception Message: Arithmetic overflow");
        }
        EXPECT_EQ(im.a.Bits, nullptr);
        EXPECT_FALSE(IsImageValid(im.a));
    }
}

TEST(ImageRecord, ValidityNeedsPositiveSidesAndMatchingSize) {
    struct Case {
        TImageData image;
        bool valid;
    } cases[] = {
        {{4, 4, ifA8R8G8B8, 64, nullptr, nullptr}, true}, // Bits is not looked at
        {{4, 4, ifA8R8G8B8, 63, nullptr, nullptr}, false},
        {{-4, -4, ifA8R8G8B8, 64, nullptr, nullptr}, false},
        {{0, 4, ifA8R8G8B8, 0, nullptr, nullptr}, false},
        {{5, 3, ifDXT1, 16, nullptr, nullptr}, true},
        {{8, 4, ifDXT1, 32, nullptr, nullptr}, false},
        {{4, 4, 0, 0, nullptr, nullptr}, false},
        {{4, 4, 500, 16, nullptr, nullptr}, false},
        {{70000, 70000, ifA8R8G8B8, 0, nullptr, nullptr}, false}, // overflow inside the check
        {{}, false},
    };
    // Validity recomputes the size from the sides and the format. 8x4 DXT1 is two blocks of 8
    // bytes, so a stated 32 fails. 5x3 DXT1 rounds to the same 16 bytes and passes. 70000 x 70000
    // x 4 overflows, and the check rejects it instead of comparing a wrapped value.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.Width << "x" << c.image.Height << " f" << c.image.Format);
        EXPECT_EQ(IsImageValid(c.image), c.valid);
    }
}

// An invalid record never has its memory freed: the sanitizer would catch a free of a stack buffer.
TEST(ImageRecord, ReleasingInvalidRecordOnlyClearsIt) {
    uint8_t stackPixels[16] = {};
    // A size of 17 where 4 x 4 x 4 = 64 is needed makes this record invalid.
    TImageData image{4, 4, ifA8R8G8B8, 17, stackPixels, nullptr};
    ReleaseImage(image);
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Bits, nullptr);
    EXPECT_EQ(image.Size, 0);
}

TEST(ImageRecord, DuplicateEdgeCases) {
    Images im;
    // An invalid source changes nothing.
    TImageData invalid{3, 3, ifGray8, 1, nullptr, nullptr};
    ASSERT_TRUE(CreateImage(2, 2, ifGray8, im.b));
    const TImageData before = im.b;
    // Size 1 where 3 x 3 = 9 is needed makes the source invalid; the call returns false and leaves
    // the target as it was.
    EXPECT_FALSE(DuplicateImage(invalid, im.b));
    EXPECT_EQ(std::memcmp(&im.b, &before, sizeof before), 0);

    // A clone that shares the source's pixels is cleared, not freed.
    ASSERT_TRUE(CreateImage(3, 3, ifA8R8G8B8, im.a));
    static_cast<uint8_t*>(im.a.Bits)[5] = 77;
    ReleaseImage(im.b);
    // Assigning the record copies only its fields, so both records now point at one buffer;
    // releasing im.b first keeps its own 2x2 pixels from leaking.
    im.b = im.a;
    ASSERT_TRUE(DuplicateImage(im.a, im.b));
    EXPECT_NE(im.b.Bits, im.a.Bits);
    EXPECT_EQ(static_cast<uint8_t*>(im.a.Bits)[5], 77);
    EXPECT_EQ(static_cast<uint8_t*>(im.b.Bits)[5], 77);

    // A valid clone of its own is released first (the leak checker sees it otherwise), and
    // duplicating an image into itself keeps its pixels.
    ASSERT_TRUE(DuplicateImage(im.a, im.b));
    ASSERT_TRUE(DuplicateImage(im.a, im.a));
    EXPECT_TRUE(IsImageValid(im.a));
    // The byte set to 77 earlier shows that the pixels survived both duplications.
    EXPECT_EQ(static_cast<uint8_t*>(im.a.Bits)[5], 77);
}

TEST(ImageRecord, ImageArrays) {
    TDynImageDataArray images;
    // An empty array does not count as all valid.
    EXPECT_FALSE(AreAllImagesValid(images));
    // Releasing an empty array is allowed.
    ReleaseImageArray(images);
    images.resize(3);
    for (TImageData& image : images) ASSERT_TRUE(CreateImage(4, 2, ifGray16, image));
    EXPECT_TRUE(AreAllImagesValid(images));
    // 4x2 Gray16 needs 16 bytes, so a size of 1 makes the middle record invalid and the whole
    // check false.
    images[1].Size = 1;
    EXPECT_FALSE(AreAllImagesValid(images));
    // Set back to 16 so the record is valid again and ReleaseImageArray frees its pixels; an
    // invalid record is only cleared, and its buffer would leak.
    images[1].Size = 16;
    ReleaseImageArray(images);
    // Releasing the array also empties the vector.
    EXPECT_TRUE(images.empty());
}

// A scope owns its image until Take hands it over; anything it still owns at the end is freed
// (the leak checker catches a guard that forgets to).
TEST(ImageRecord, ScopedImageHandsOverOrReleases) {
    TImageData taken;
    {
        TScopedImage scoped;
        ASSERT_TRUE(CreateImage(3, 2, ifIndex8, scoped.Image));
        static_cast<uint8_t*>(scoped.Image.Bits)[1] = 9;
        // Take returns the record and leaves the scope holding a cleared one, so the scope's
        // destructor has nothing to free.
        taken = scoped.Take();
        EXPECT_EQ(scoped.Image.Bits, nullptr);
        EXPECT_EQ(scoped.Image.Palette, nullptr);
        EXPECT_EQ(scoped.Image.Width, 0);
        EXPECT_FALSE(IsImageValid(scoped.Image));
    }
    ASSERT_TRUE(IsImageValid(taken));
    EXPECT_EQ(static_cast<uint8_t*>(taken.Bits)[1], 9);
    // The indexed image's palette goes along with the taken record.
    EXPECT_NE(taken.Palette, nullptr);
    ReleaseImage(taken);

    {
        TScopedImage scoped;
        // Released by the scope's destructor at the closing brace.
        ASSERT_TRUE(CreateImage(5, 5, ifA8R8G8B8, scoped.Image));
    }
    try {
        TScopedImage scoped;
        ASSERT_TRUE(CreateImage(5, 5, ifDXT1, scoped.Image));
        // Leaving by an exception still runs the destructor, which frees the DXT1 image.
        throw std::runtime_error("leaving early");
    } catch (const std::runtime_error&) {
    }

    {
        // The count creates that many empty, invalid records.
        TScopedImageArray chain(3);
        ASSERT_EQ(chain.Images.size(), 3u);
        for (const TImageData& image : chain.Images) EXPECT_FALSE(IsImageValid(image));
        for (TImageData& image : chain.Images) ASSERT_TRUE(CreateImage(2, 2, ifGray8, image));
    }
    // Default construction holds no records.
    TScopedImageArray empty;
    EXPECT_TRUE(empty.Images.empty());
}

// A guard frees a record held elsewhere unless it was kept or never active.
TEST(ImageRecord, ImageGuardReleasesUnlessKept) {
    TImageData image;
    ASSERT_TRUE(CreateImage(4, 4, ifGray16, image));
    { TImageGuard guard(image); }
    EXPECT_FALSE(IsImageValid(image));
    EXPECT_EQ(image.Bits, nullptr);

    ASSERT_TRUE(CreateImage(4, 4, ifGray16, image));
    {
        TImageGuard guard(image);
        // Keep stops the guard from releasing.
        guard.Keep();
    }
    EXPECT_TRUE(IsImageValid(image));

    // An inactive guard leaves a borrowed record alone, so its pixels stay the owner's.
    TImageData borrowed = image;
    { TImageGuard guard(borrowed, false); }
    // borrowed copies image's fields, so both point at one buffer; image is released only once, at
    // the end.
    EXPECT_EQ(borrowed.Bits, image.Bits);
    EXPECT_TRUE(IsImageValid(borrowed));
    ReleaseImage(image);
}

TEST(ImageRecord, DescribeImageSizesAndUnits) {
    struct Case {
        int32_t w, h;
        TImageFormat f;
        const char* size;
    } cases[] = {
        {64, 64, ifA8R8G8B8, "Size = 16 KiB,"},
        {32, 32, ifA8R8G8B8, "Size = 4,096 B,"},
        {8192, 1, ifGray8, "Size = 8,192 B,"},
        {8193, 1, ifGray8, "Size = 8 KiB,"},
        {1024, 1024, ifA8R8G8B8, "Size = 4,096 KiB,"},
        {3, 1, ifGray8, "Size = 3 B,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Images im;
        ASSERT_TRUE(CreateImage(c.w, c.h, c.f, im.a));
        const std::string text = DescribeImage(im.a);
        // rfind with position 0 checks only for the prefix.
        EXPECT_EQ(text.rfind("Image @", 0), 0u) << text;
        EXPECT_NE(text.find(" info: Width = " + std::to_string(c.w) + "px, Height = " + std::to_string(c.h) + "px, "),
                  std::string::npos)
            << text;
        // Sizes above 8,192 bytes switch to KiB. 64 x 64 x 4 = 16,384 B shows as 16 KiB, while
        // 4,096 B and exactly 8,192 B stay in bytes with a thousands separator. 8,193 B shows as 8
        // KiB, and 1024 x 1024 x 4 as 4,096 KiB.
        EXPECT_NE(text.find(c.size), std::string::npos) << text;
    }
    TImageData empty;
    // A default record is described with this fixed prefix instead of raising.
    EXPECT_EQ(DescribeImage(empty).rfind("Access violation encountered when getting info on image at address ", 0), 0u);
}

TEST(ImageRecord, RaiseImagingErrorAppendsTheCause) {
    try {
        // printf-style formatting; called outside a handler, no cause is added.
        RaiseImagingError("Error while doing %s with %d", "things", 3);
        ADD_FAILURE();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Error while doing things with 3");
    }
    // Inside a handler the cause follows; its "%" signs stay text.
    try {
        try {
            throw std::runtime_error("disk 100% full");
        } catch (...) {
            // Called inside catch(...), so the current exception's message is added after "
            // Exception Message: ".
            RaiseImagingError("Error while saving %s.", "a.png");
        }
        ADD_FAILURE();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Error while saving a.png. Exception Message: disk 100% full");
    }
}
