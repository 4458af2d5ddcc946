/*
 * Exercises the registry of image file formats and the file-level load, save and detect calls
 * built on it, mainly through ToyFormat, an in-test format that reads and writes through the IO
 * functions its base hands it. Before each test the fixture clears the registry and registers toys
 * A, B and C in that order, so Format(i) indexes them by registration and a shared extension
 * resolves to C. Each test works in its own temporary folder, and images made by NewImage are
 * released in TearDown. The global behaviour switches make the toy writer fail or throw part way
 * through a file. A last test runs the built-in formats the same way.
 */
#include "imaging/file_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_options.h"

namespace txdv::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A toy format: 4-byte magic, image count, then per image width, height, format code and the
// raw pixels. Kind selects the magic, masks and whether one file holds many images.
struct ToyBehaviour {
    bool writeFails = false;     // WriteImages returns false after writing a few bytes
    bool writeThrows = false;    // WriteImages raises after writing a few bytes
    int32_t option = 5;          // published as option 100
};
// Shared by every ToyFormat instance; SetUp resets it so a failure switch set by one test does not
// carry into the next.
ToyBehaviour behaviour;

// Recognises files by a 4-byte magic; the many flag selects whether WriteImages writes the whole
// save range into one file or only the image at index.
class ToyFormat : public TImageFileFormat {
public:
    // Only A8R8G8B8 images are accepted as they are. PublishOption binds option id 100 to this
    // object's Option, so every toy built binds the same id; the registration test expects later
    // builds to replace earlier bindings and destruction to withdraw them.
    ToyFormat(const char* magic, const char* name, const char* masks, bool many) : Magic(magic) {
        Name = name;
        LoadSupported = SaveSupported = true;
        HoldsManyImages = many;
        SupportedFormats.set(ifA8R8G8B8);
        SetMasks(masks);
        PublishOption(100, &Option);
    }

    // Compared and written as exactly 4 bytes, so the magic must be at least 4 characters long.
    std::string Magic;
    int32_t Option = 5;

    // Peeks at the first 4 bytes and seeks back by however many were read, leaving the handle
    // where it was for the next format's check or for ReadImages. A file shorter than 4 bytes,
    // including an empty one, is not recognised.
    bool RecognizesData(TImagingHandle h) override {
        TIOFunctions io;
        ReadIoFunctions(io);
        char m[4] = {};
        const int32_t n = io.ReadBytes(h, m, 4);
        io.SetPosition(h, -n, smFromCurrent);
        return n == 4 && std::memcmp(m, Magic.data(), 4) == 0;
    }

    // Reads the layout WriteImages produces; any short read throws through the read lambda, and
    // the file-level loaders are expected to wrap that into an EImagingError naming the file and
    // format. Counts outside 1..16 are rejected before any image is created, and with onlyFirst a
    // single image is read even when more are stored.
    bool ReadImages(TImagingHandle h, TDynImageDataArray& images, bool onlyFirst) override {
        TIOFunctions io;
        ReadIoFunctions(io);
        auto read = [&](void* p, int32_t n) {
            if (io.ReadBytes(h, p, n) != n) throw std::runtime_error("toy file is truncated");
        };
        char m[4];
        read(m, 4);
        int32_t count = 0;
        read(&count, 4);
        if (count < 1 || count > 16) throw std::runtime_error("bad image count");
        for (int32_t i = 0; i < (onlyFirst ? 1 : count); ++i) {
            int32_t hdr[3];
            read(hdr, sizeof hdr);
            images.emplace_back();
            // CreateImage sizes Bits from the stored width, height and format code, so the
            // following read takes exactly Size bytes; a 3 x 2 A8R8G8B8 image reads 3 * 2 * 4 = 24
            // bytes.
            CreateImage(hdr[0], hdr[1], hdr[2], images.back());
            read(images.back().Bits, images.back().Size);
        }
        return true;
    }

    // Multi-image formats write SaveFirstIndex..SaveLastIndex, which the caller sets through
    // PrepareSaveRange; single-image formats write just index, so count is 1. The magic and count
    // go out before the failure switches are checked, so a failed or throwing save has already
    // written bytes, which lets the tests check that the target file survives.
    bool WriteImages(TImagingHandle h, const TDynImageDataArray& images, int32_t index) override {
        TIOFunctions io;
        ReadIoFunctions(io);
        const int32_t first = HoldsManyImages ? SaveFirstIndex : index;
        const int32_t last = HoldsManyImages ? SaveLastIndex : index;
        const int32_t count = last - first + 1;
        io.PutBytes(h, Magic.data(), 4);
        io.PutBytes(h, &count, 4);
        if (behaviour.writeFails) return false;
        if (behaviour.writeThrows) throw std::runtime_error("disk on fire");
        for (int32_t i = first; i <= last; ++i) {
            TImageData work;
            bool release = false;
            // PrepareImageForSave may hand back a copy in work; release tells whether that copy
            // must be freed, on the failure path as well as after writing.
            if (!PrepareImageForSave(images[static_cast<size_t>(i)], work, release)) {
                if (release) ReleaseImage(work);
                return false;
            }
            const int32_t hdr[3] = {work.Width, work.Height, work.Format};
            io.PutBytes(h, hdr, sizeof hdr);
            io.PutBytes(h, work.Bits, work.Size);
            if (release) ReleaseImage(work);
        }
        return true;
    }
};

// Toy A keeps one image per file; Toy B keeps many, and its mask string carries stray spaces that
// SetMasks is expected to trim.
std::unique_ptr<TImageFileFormat> MakeToyA() { return std::make_unique<ToyFormat>("TOYA", "Toy A", "*.toa", false); }
std::unique_ptr<TImageFileFormat> MakeToyB() {
    return std::make_unique<ToyFormat>("TOYB", "Toy B", " *.tob , *.shared", true);
}
// Registered last: wins lookups by the extension it shares with B.
std::unique_ptr<TImageFileFormat> MakeToyC() { return std::make_unique<ToyFormat>("TOYC", "Toy C", "*.SHARED", false); }

class FileFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        behaviour = {};
        ClearFileFormats();
        AddFileFormatClass(MakeToyA);
        AddFileFormatClass(MakeToyB);
        AddFileFormatClass(MakeToyC);
        // The folder name joins the process id and the test name so separate tests and parallel
        // runs never share files.
        dir_ = fs::temp_directory_path() / ("txdv_ff_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        images_.reserve(32);  // NewImage hands out references into it
    }
    void TearDown() override {
        // Images are released before the registry is cleared; a test that passes one of these
        // images to a call that frees it pops it from images_ first.
        for (TImageData& image : images_) ReleaseImage(image);
        ClearFileFormats();
        fs::remove_all(dir_);
    }

    // Index follows registration order, 0 for A, 1 for B and 2 for C; at() throws if the registry
    // holds fewer formats.
    TImageFileFormat& Format(size_t i) { return *FileFormats().at(i); }

    // A small image whose pixels tell it apart (first byte = tag).
    TImageData& NewImage(uint8_t tag, int32_t w = 3, int32_t h = 2, TImageFormat f = ifA8R8G8B8) {
        // The reference returned stays valid only while images_ has not grown past the 32 slots
        // reserved in SetUp, because growing would move the elements.
        images_.emplace_back();
        CreateImage(w, h, f, images_.back());
        auto* p = static_cast<uint8_t*>(images_.back().Bits);
        // Pixel byte i holds tag + i, wrapping at 256, so images with different tags differ from
        // their first byte.
        for (int32_t i = 0; i < images_.back().Size; ++i) p[i] = static_cast<uint8_t>(tag + i);
        return images_.back();
    }

    void WriteFile(const fs::path& p, const Bytes& data) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    }
    // A missing file gives an empty vector, since the stream simply fails to open.
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> DirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Header fields are compared first so the byte count handed to memcmp is known to match on
    // both sides.
    static bool SamePixels(const TImageData& a, const TImageData& b) {
        return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format && a.Size == b.Size &&
               std::memcmp(a.Bits, b.Bits, static_cast<size_t>(a.Size)) == 0;
    }
    // Saves images through Toy B (many images per file) into `name`.
    fs::path SaveToyB(const std::string& name, const TDynImageDataArray& images) {
        const fs::path p = dir_ / name;
        // onlyFirst is false, so every given image goes into the one file.
        EXPECT_TRUE(Format(1).SaveToFileName(p, images, false));
        return p;
    }

    fs::path dir_;
    std::vector<TImageData> images_;
};

TEST_F(FileFormatTest, MasksAndLookupByNameAndExtension) {
    EXPECT_EQ(Format(1).MaskList, (std::vector<std::string>{"*.tob", "*.shared"}));
    EXPECT_EQ(Format(1).ExtensionList, (std::vector<std::string>{"tob", "shared"}));
    EXPECT_EQ(Format(0).Name, "Toy A");
    TImageFileFormat base;
    EXPECT_EQ(base.Name, "Unknown and unsupported format");
    base.SetMasks("*.bmp,*.dib");
    base.SetMasks("*.x,*.*, *");  // replaces the earlier lists; "*" is no extension
    EXPECT_EQ(base.MaskList, (std::vector<std::string>{"*.x", "*.*", "*"}));
    EXPECT_EQ(base.ExtensionList, std::vector<std::string>{"x"});

    struct Case {
        const char* ext;
        int format;  // -1: none
    };
    // "shared" is declared by both B and C and C wins; the empty extension and "*" match nothing,
    // and lookup ignores case, as "TOA" shows.
    for (const Case c : {Case{"toa", 0}, Case{"TOA", 0}, Case{"tob", 1}, Case{"shared", 2}, Case{"jpg", -1},
                         Case{"", -1}, Case{"*", -1}}) {
        TImageFileFormat* f = FileFormatForExtension(c.ext);
        EXPECT_EQ(f, c.format < 0 ? nullptr : &Format(static_cast<size_t>(c.format))) << c.ext;
    }

    // By name: the folder does not count; C is asked before B (last registered first).
    struct NameCase {
        const char* name;
        int format;
    };
    // "dir.toa/pic.jpg" shows that only the extension of the last path component counts.
    for (const NameCase c : {NameCase{"/x/PICTURE.TOA", 0}, NameCase{"a.Shared", 2}, NameCase{"dir.toa/pic.jpg", -1}, NameCase{"b.tob", 1},
                             NameCase{"noextension", -1}}) {
        TImageFileFormat* f = FileFormatForFileName(c.name);
        EXPECT_EQ(f, c.format < 0 ? nullptr : &Format(static_cast<size_t>(c.format))) << c.name;
    }
}

// Detection and loading go by content, so Toy B bytes under a .toa name are found as Toy B.
TEST_F(FileFormatTest, LoadPicksFormatByContentNotName) {
    TDynImageDataArray one{NewImage(10)};
    // Toy B content under a Toy A name.
    const fs::path written = SaveToyB("b.tob", one);
    const fs::path misnamed = dir_ / "picture.toa";
    fs::rename(written, misnamed);

    // DetectFileFormat reports the first extension of the format that recognised the content.
    EXPECT_EQ(DetectFileFormat(misnamed), "tob");
    TImageData loaded{};
    ASSERT_TRUE(LoadFirstImageFromFile(misnamed, loaded));
    EXPECT_TRUE(SamePixels(loaded, one[0]));
    ReleaseImage(loaded);

    // Saving goes by the name.
    const fs::path target = dir_ / "out.toa";
    // Saving picks the format by extension alone, here Toy A.
    ASSERT_TRUE(SaveSingleImageToFile(target, one[0]));
    EXPECT_EQ(DetectFileFormat(target), "toa");
}

TEST_F(FileFormatTest, UnrecognisedOrMissingFileLeavesImageUntouched) {
    TImageData image = NewImage(1);
    // A shallow copy, compared only by its Bits pointer to show the failed loads neither freed nor
    // replaced the pixels.
    const TImageData before = image;
    // Eight bytes with a magic no toy uses: long enough for the 4-byte check, recognised by none.
    WriteFile(dir_ / "junk.toa", Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 0});
    WriteFile(dir_ / "empty.toa", Bytes{});
    for (const char* name : {"junk.toa", "empty.toa", "missing.toa"}) {
        EXPECT_EQ(DetectFileFormat(dir_ / name), "") << name;
        EXPECT_FALSE(LoadFirstImageFromFile(dir_ / name, image)) << name;
        EXPECT_EQ(image.Bits, before.Bits) << name;
        EXPECT_TRUE(IsImageValid(image)) << name;
    }
    // An empty name is a precondition breach and raises EImagingAssertion instead of returning
    // false.
    EXPECT_THROW(DetectFileFormat(""), EImagingAssertion);
    EXPECT_THROW(LoadFirstImageFromFile("", image), EImagingAssertion);
}

TEST_F(FileFormatTest, DamagedFileRaisesAndEmptiesImage) {
    TDynImageDataArray one{NewImage(10, 40, 40)};
    const fs::path p = SaveToyB("d.tob", one);
    Bytes data = ReadFile(p);
    // Cutting 100 bytes from the 6400 pixel bytes of a 40 x 40 image keeps the 20-byte header
    // intact, so Toy B still recognises the file and the damage shows up only in the pixel read.
    data.resize(data.size() - 100);
    WriteFile(p, data);

    TImageData image = NewImage(1);
    images_.pop_back();  // the load releases it
    try {
        LoadFirstImageFromFile(p, image);
        ADD_FAILURE() << "damaged file loaded";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()), "Error while loading images from file \"" + p.string() +
                                             "\" (file format: tob). Exception Message: toy file is truncated");
    }
    // After the error the target image is left empty rather than half filled.
    EXPECT_EQ(image.Bits, nullptr);
    EXPECT_EQ(image.Width, 0);
}

TEST_F(FileFormatTest, FormatChosenDirectlyChecksContent) {
    TDynImageDataArray one{NewImage(10)};
    const fs::path p = SaveToyB("b.tob", one);
    TDynImageDataArray keep{NewImage(20)};
    try {
        // Calling a format directly skips lookup but still checks content; Toy A rejects TOYB
        // bytes with an error naming the file and the format.
        Format(0).LoadFromFileName(p, keep, false);
        ADD_FAILURE() << "Toy A read Toy B content";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while loading images from file \"" + p.string() +
                      "\" (file format: toa). Exception Message: File \"" + p.string() +
                      "\" is not valid image in \"Toy A\" format.");
    }
    // Nothing was read, so the caller's images were not touched.
    ASSERT_EQ(keep.size(), 1u);
    EXPECT_TRUE(IsImageValid(keep[0]));

    // A format without load or save support does nothing; the base reader and writer refuse.
    TImageFileFormat base;
    TDynImageDataArray none;
    // The base format has no load or save support, so the file-level calls return false instead of
    // raising.
    EXPECT_FALSE(base.LoadFromFileName(p, none, false));
    EXPECT_FALSE(base.SaveToFileName(dir_ / "x.toa", one, false));
    try {
        // Calling the base reader or writer itself raises an error naming the format.
        base.ReadImages(nullptr, none, false);
        ADD_FAILURE();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Image Format \"Unknown and unsupported format\" does not support loading images.");
    }
    try {
        base.WriteImages(nullptr, one, 0);
        ADD_FAILURE();
    } catch (const EImagingError& e) {
        EXPECT_STREQ(e.what(), "Image Format \"Unknown and unsupported format\" does not support saving images.");
    }
}

TEST_F(FileFormatTest, SaveSingleImageByNameOnly) {
    TImageData& image = NewImage(7);
    const TImageData before = image;
    // No registered format claims .jpg or a name without extension, so the calls return false and
    // nothing is written.
    for (const char* name : {"pic.jpg", "noextension"}) EXPECT_FALSE(SaveSingleImageToFile(dir_ / name, image)) << name;
    EXPECT_TRUE(DirEntries().empty());

    ASSERT_TRUE(SaveSingleImageToFile(dir_ / "pic.TOA", image));
    EXPECT_EQ(image.Bits, before.Bits);  // neither changed nor released
    TImageData loaded{};
    ASSERT_TRUE(LoadFirstImageFromFile(dir_ / "pic.TOA", loaded));
    EXPECT_TRUE(SamePixels(loaded, image));
    ReleaseImage(loaded);
    EXPECT_THROW(SaveSingleImageToFile("", image), EImagingAssertion);
}

TEST_F(FileFormatTest, SeveralImagesAndFileCount) {
    const TDynImageDataArray three{NewImage(1), NewImage(2), NewImage(3)};
    struct Case {
        size_t format;
        bool onlyFirst;
        std::vector<std::string> files;
        std::vector<int> imagesPerFile;
    };
    // Single-image Toy A saves each image under the given name with a three-digit index before the
    // extension, or just the plain name with onlyFirst; Toy B puts all three images, or only the
    // first, into one file under that name.
    const Case cases[] = {
        {0, false, {"x000.toa", "x001.toa", "x002.toa"}, {1, 1, 1}},  // single-image format: numbered files
        {0, true, {"x.toa"}, {1}},
        {1, false, {"x.toa"}, {3}},  // many images in one file
        {1, true, {"x.toa"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + (c.onlyFirst ? " only first" : " all"));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(Format(c.format).SaveToFileName(dir_ / "x.toa", three, c.onlyFirst));
        ASSERT_EQ(DirEntries(), c.files);
        for (size_t f = 0; f < c.files.size(); ++f) {
            TDynImageDataArray loaded;
            ASSERT_TRUE(Format(c.format).LoadFromFileName(dir_ / c.files[f], loaded, false));
            ASSERT_EQ(loaded.size(), static_cast<size_t>(c.imagesPerFile[f]));
            // Image f + i: for numbered files f picks the image, for Toy B f is 0 and i does.
            for (size_t i = 0; i < loaded.size(); ++i) EXPECT_TRUE(SamePixels(loaded[i], three[f + i]));
            ReleaseImageArray(loaded);
        }
    }
}

TEST_F(FileFormatTest, SaveRefusesInvalidInputWithoutWriting) {
    TDynImageDataArray none;
    TImageData broken = NewImage(1);
    broken.Size = 5;  // no longer matches its size and format
    const TDynImageDataArray withBroken{NewImage(2), broken};
    EXPECT_FALSE(Format(0).SaveToFileName(dir_ / "a.toa", none, false));
    // One bad image fails the whole multi-image save before any file appears, even though the
    // first image is fine.
    EXPECT_FALSE(Format(1).SaveToFileName(dir_ / "b.tob", withBroken, false));
    EXPECT_TRUE(DirEntries().empty());
}

TEST_F(FileFormatTest, FailedSaveKeepsPreviousFileAndLeavesNoTemporary) {
    const fs::path target = dir_ / "keep.toa";
    const Bytes good = {'o', 'l', 'd', ' ', 'g', 'o', 'o', 'd'};
    TImageData& image = NewImage(5);

    // The writer says no half way.
    WriteFile(target, good);
    behaviour.writeFails = true;
    // The toy has already written magic and count before returning false, yet the old contents
    // remain and no temporary file is left beside the target.
    EXPECT_FALSE(SaveSingleImageToFile(target, image));
    EXPECT_EQ(ReadFile(target), good);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"keep.toa"});

    // The writer raises half way.
    behaviour = {};
    behaviour.writeThrows = true;
    try {
        SaveSingleImageToFile(target, image);
        ADD_FAILURE() << "failed save reported success";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()), "Error while saving images to file \"" + target.string() +
                                             "\" (file format: toa). Exception Message: disk on fire");
    }
    EXPECT_EQ(ReadFile(target), good);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"keep.toa"});

    // A good save replaces the file and keeps its permissions.
    behaviour = {};
    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(SaveSingleImageToFile(target, image));
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"keep.toa"});
    EXPECT_NE(ReadFile(target), good);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Through a symbolic link: the file it points to is replaced, the link stays.
    fs::create_symlink(target, dir_ / "link.toa");
    const Bytes before = ReadFile(target);
    TImageData& other = NewImage(50);
    // Saving through the link must replace the file it points to while the link itself stays a
    // symbolic link.
    ASSERT_TRUE(SaveSingleImageToFile(dir_ / "link.toa", other));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.toa"));
    EXPECT_NE(ReadFile(target), before);
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"keep.toa", "link.toa"}));

    // A folder that does not exist: a clear error, nothing created.
    EXPECT_THROW(SaveSingleImageToFile(dir_ / "no" / "x.toa", image), EImagingError);
}

TEST_F(FileFormatTest, PrepareSaveRange) {
    const TDynImageDataArray three{NewImage(1), NewImage(2), NewImage(3)};
    struct Case {
        size_t format;
        int32_t index, wantIndex, wantFirst, wantLast;
    };
    // Each case is format, index passed in, index back, first and last. For Toy B, -1 means all
    // three (0..2), 1 selects one, and 3 is out of range and falls back to image 0; for Toy A the
    // range is always a single image, with -1 and 7 both becoming 0.
    for (const Case c : {Case{1, -1, 0, 0, 2}, Case{1, 1, 1, 1, 1}, Case{1, 3, 0, 0, 0}, Case{0, -1, 0, 0, 0},
                         Case{0, 2, 2, 2, 2}, Case{0, 7, 0, 0, 0}}) {
        TImageFileFormat& f = Format(c.format);
        int32_t index = c.index;
        EXPECT_TRUE(f.PrepareSaveRange(three, index));
        EXPECT_EQ(index, c.wantIndex) << c.format << " " << c.index;
        EXPECT_EQ(f.SaveFirstIndex, c.wantFirst) << c.format << " " << c.index;
        EXPECT_EQ(f.SaveLastIndex, c.wantLast) << c.format << " " << c.index;
    }
    int32_t index = 0;
    // An empty image array is a precondition breach.
    EXPECT_THROW(Format(0).PrepareSaveRange({}, index), EImagingAssertion);
}

TEST_F(FileFormatTest, PrepareImageForSaveSharesOrDuplicates) {
    TImageFileFormat& f = Format(0);
    TImageData& accepted = NewImage(1);
    TImageData work{};
    bool release = true;
    // An image the format accepts is shared, not copied: release comes back false and work points
    // at the same pixels.
    ASSERT_TRUE(f.PrepareImageForSave(accepted, work, release));
    EXPECT_FALSE(release);
    EXPECT_EQ(work.Bits, accepted.Bits);

    // The toy does not adapt images: a duplicate is made, refused, and must be released.
    TImageData& gray = NewImage(1, 3, 2, ifGray8);
    EXPECT_FALSE(f.PrepareImageForSave(gray, work, release));
    EXPECT_TRUE(release);
    EXPECT_NE(work.Bits, gray.Bits);
    ReleaseImage(work);

    TImageData format300{};
    format300.Format = 300;
    // AcceptsImage rejects a format code that is not in SupportedFormats, checked here on an image
    // with no pixels.
    EXPECT_FALSE(f.AcceptsImage(format300));
}

TEST_F(FileFormatTest, LoadAndSaveConversionOptions) {
    int32_t loadFormat = ifA8R8G8B8;
    int32_t saveFormat = ifUnknown;
    // AddOption binds the option ids to these locals, so later changes to loadFormat or saveFormat
    // steer the next load or save; both are removed at the end because the locals go out of scope.
    AddOption(ImagingLoadOverrideFormat, &loadFormat);
    AddOption(ImagingSaveOverrideFormat, &saveFormat);

    // A 2 x 1 R8G8B8 image in Toy B form, written by hand: magic, count, width, height, format, pixels.
    Bytes file = {'T', 'O', 'Y', 'B', 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 87, 0, 0, 0, 10, 20, 30, 40, 50, 60};
    WriteFile(dir_ / "rgb.tob", file);
    TImageData loaded{};
    // The load override converts the three-byte pixels to A8R8G8B8, each pixel gaining an alpha
    // byte of 255, so 10, 20, 30 becomes 10, 20, 30, 255.
    ASSERT_TRUE(LoadFirstImageFromFile(dir_ / "rgb.tob", loaded));
    EXPECT_EQ(loaded.Format, ifA8R8G8B8);
    const Bytes argb(static_cast<uint8_t*>(loaded.Bits), static_cast<uint8_t*>(loaded.Bits) + loaded.Size);
    EXPECT_EQ(argb, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
    ReleaseImage(loaded);

    // Toy A takes only A8R8G8B8 and cannot adapt a grey image by itself; the save option converts.
    loadFormat = ifUnknown;
    TImageData& gray = NewImage(100, 2, 1, ifGray8);
    // Without a save override Toy A refuses the grey image, since the toy does not convert by
    // itself.
    EXPECT_FALSE(SaveSingleImageToFile(dir_ / "g.toa", gray));
    saveFormat = ifA8R8G8B8;
    // With the override the grey bytes 100 and 101 are saved as grey pixels with full alpha, while
    // the caller's image stays Gray8.
    ASSERT_TRUE(SaveSingleImageToFile(dir_ / "g.toa", gray));
    EXPECT_EQ(gray.Format, ifGray8);
    ASSERT_TRUE(LoadFirstImageFromFile(dir_ / "g.toa", loaded));
    const Bytes saved(static_cast<uint8_t*>(loaded.Bits), static_cast<uint8_t*>(loaded.Bits) + loaded.Size);
    EXPECT_EQ(saved, (Bytes{100, 100, 100, 255, 101, 101, 101, 255}));
    ReleaseImage(loaded);

    RemoveOption(ImagingLoadOverrideFormat);
    RemoveOption(ImagingSaveOverrideFormat);
}

TEST_F(FileFormatTest, RegistrationOnceAndOptionsDroppedWithFormats) {
    // Each toy publishes its Option field as option 100; the last built wins.
    static_cast<ToyFormat&>(Format(2)).Option = 77;
    EXPECT_EQ(ReadOption(100), 77);
    // Clearing the registry destroys the formats, which must withdraw option 100 so ReadOption no
    // longer reaches their fields.
    ClearFileFormats();
    EXPECT_EQ(ReadOption(100), InvalidOption);  // not a read of freed memory

    // A format built and destroyed outside the registry withdraws its option too; one that
    // replaced it under the same id keeps its own.
    {
        ToyFormat loose("LOOS", "Loose", "*.loose", false);
        EXPECT_EQ(OptionVariable(100), &loose.Option);
    }
    EXPECT_EQ(ReadOption(100), InvalidOption);
    {
        auto first = std::make_unique<ToyFormat>("ONE.", "One", "*.one", false);
        ToyFormat second("TWO.", "Two", "*.two", false);
        second.Option = 9;
        // Destroying the earlier object leaves the later one's binding in place.
        first.reset();
        EXPECT_EQ(ReadOption(100), 9);
    }
    EXPECT_EQ(ReadOption(100), InvalidOption);

    static constexpr TImageFileFormatFactory factories[] = {MakeToyA, MakeToyB};
    // The registry was emptied above; the second call with the same list adds nothing, leaving
    // exactly A and B.
    RegisterFileFormatsOnce(factories);
    RegisterFileFormatsOnce(factories);
    ASSERT_EQ(FileFormats().size(), 2u);
    EXPECT_EQ(FileFormats()[0]->Name, "Toy A");
    // A null factory is a precondition breach.
    EXPECT_THROW(AddFileFormatClass(nullptr), EImagingAssertion);
}

}  // namespace
}  // namespace txdv::imaging

namespace txdv::imaging {
namespace {

TEST(BuiltInFormats, RegisteredInOrderAndContentBeatsName) {
    ClearFileFormats();
    // Called twice, yet each built-in format is expected once, in the order shown by first
    // extension: tga, dds, png, bmp.
    InitImageFileFormats();
    InitImageFileFormats();
    std::vector<std::string> firstExtensions;
    for (const auto& f : FileFormats()) firstExtensions.push_back(f->ExtensionList.at(0));
    EXPECT_EQ(firstExtensions, (std::vector<std::string>{"tga", "dds", "png", "bmp"}));

    const fs::path dir = fs::temp_directory_path() / ("txdv_ff_builtin_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    TImageData image{};
    ASSERT_TRUE(CreateImage(3, 2, ifA8R8G8B8, image));
    // Bytes i * 9 + 1 make every pixel byte distinct, so the round-trip comparison below catches
    // reordering.
    for (int32_t i = 0; i < image.Size; ++i) static_cast<uint8_t*>(image.Bits)[i] = static_cast<uint8_t>(i * 9 + 1);

    // PNG content under a .tga name is loaded as PNG.
    ASSERT_TRUE(SaveSingleImageToFile(dir / "made.png", image));
    fs::rename(dir / "made.png", dir / "picture.tga");
    EXPECT_EQ(DetectFileFormat(dir / "picture.tga"), "png");
    TImageData loaded{};
    ASSERT_TRUE(LoadFirstImageFromFile(dir / "picture.tga", loaded));
    ASSERT_EQ(loaded.Format, ifA8R8G8B8);
    // Equal bytes show the PNG round trip returned the image unchanged.
    EXPECT_EQ(std::memcmp(loaded.Bits, image.Bits, static_cast<size_t>(image.Size)), 0);
    ReleaseImage(loaded);

    // Saving to the same name writes TGA.
    ASSERT_TRUE(SaveSingleImageToFile(dir / "picture.tga", image));
    EXPECT_EQ(DetectFileFormat(dir / "picture.tga"), "tga");

    ReleaseImage(image);
    // Leaves the registry empty so no built-in format stays registered after this test.
    ClearFileFormats();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace txdv::imaging
