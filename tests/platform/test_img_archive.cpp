// The IMG archives of both versions: reading the directory, exporting, and changes that are on
// disk at once and never leave a damaged archive.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/file_lookup.h"
#include "platform/img_archive.h"
#include "platform/img_test_support.h"
#include "platform/temp_folder.h"

namespace txdv::platform {
namespace {

namespace fs = std::filesystem;
using testing::DirectoryEntryAt;
using testing::EntryBytes;
using testing::FileBytes;
using testing::ImgFileSpec;
using testing::MakeArchive;
using testing::MakeImgArchive;
using testing::MakeVer2Archive;
using testing::Padded;
using testing::PutFile;

fs::path Folder(const std::string& name) {
    const fs::path p = GetTempFolder() + name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::vector<std::uint8_t> Exported(const ImgArchive& archive, int index, const fs::path& folder) {
    const fs::path out = folder / ("out" + std::to_string(index));
    archive.IMGExportFile(index, out);
    return FileBytes(out);
}

std::string NameOf(const ImgArchive& archive, int index) {
    ImgDirEntry e;
    archive.IMGGetThisFile(e, index);
    return e.NameText();
}

// What every test expects of an archive after a change: it reads back from disk, in a fresh
// object, with exactly these names and contents.
void ExpectArchive(const fs::path& dir, const std::vector<ImgFileSpec>& expected, const fs::path& work) {
    ImgArchive again;
    again.IMGLoadImg(dir);
    ASSERT_EQ(again.IMGFileCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < again.IMGFileCount(); ++i) {
        const auto& want = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(NameOf(again, i), want.name) << i;
        EXPECT_EQ(Exported(again, i, work), Padded(want.data)) << want.name;
    }
}

TEST(ImgDirEntry, NamesAreCutToTwentyThreeAndReadUpToTheFirstZero) {
    ImgDirEntry e;
    e.SetName("a_name_that_is_much_longer_than_the_field.dff");
    EXPECT_EQ(e.NameText(), "a_name_that_is_much_lon");
    EXPECT_EQ(e.Name[23], '\0');
    e.Name.fill('x'); // a full field without terminator, as other tools write it
    EXPECT_EQ(e.NameText(), std::string(24, 'x'));
}

// Every call works alike on both versions; a version-2 archive's data begins after its
// directory's sectors.
class ImgArchiveOfEitherVersion : public ::testing::TestWithParam<ImgFormat> {
protected:
    bool v2 = GetParam() == ImgFormat::Version2;
    // The sector of the first entry's data.
    std::uint32_t first = v2 ? 1 : 0;
    fs::path TestFolderFor(const std::string& name) { return Folder(name + (v2 ? "_v2" : "_v1")); }
    fs::path Make(const fs::path& folder, const std::string& stem, const std::vector<ImgFileSpec>& files) {
        return MakeArchive(GetParam(), folder, stem, files);
    }
};

INSTANTIATE_TEST_SUITE_P(Versions, ImgArchiveOfEitherVersion,
                         ::testing::Values(ImgFormat::Version1, ImgFormat::Version2),
                         [](const auto& info) { return info.param == ImgFormat::Version2 ? "Version2" : "Version1"; });

TEST_P(ImgArchiveOfEitherVersion, ListsAndExportsWhatTheDirectorySays) {
    const fs::path folder = TestFolderFor("img_list");
    const std::vector<ImgFileSpec> files = {
        {"cars.txd", EntryBytes(5000, 1)}, {"cars.dff", EntryBytes(2048, 2)}, {"empty.col", {}}};
    const fs::path dir = Make(folder, "gta3", files);
    ImgArchive archive;
    EXPECT_FALSE(archive.Loaded());
    EXPECT_EQ(archive.IMGFileCount(), 0);
    archive.IMGLoadImg(dir);
    EXPECT_TRUE(archive.Loaded());
    EXPECT_EQ(archive.Format(), GetParam());
    EXPECT_EQ(archive.DirFile(), dir);
    EXPECT_EQ(archive.ImgFile(), folder / "gta3.img");
    ASSERT_EQ(archive.IMGFileCount(), 3);
    ImgDirEntry e;
    archive.IMGGetThisFile(e, 0);
    EXPECT_EQ(e.Offset, first + 0);
    EXPECT_EQ(e.Size, 3u);
    archive.IMGGetThisFile(e, 1);
    EXPECT_EQ(e.Offset, first + 3);
    EXPECT_EQ(e.Size, 1u);
    ExpectArchive(dir, files, folder);
}

TEST(ImgArchive, DataFileIsFoundWhateverTheCaseOfItsName) {
    const fs::path folder = Folder("img_case");
    MakeImgArchive(folder, "gta3", {{"a.txd", EntryBytes(10, 3)}});
    fs::rename(folder / "gta3.dir", folder / "GTA3.DIR");
    fs::rename(folder / "gta3.img", folder / "Gta3.Img");
    ImgArchive archive;
    archive.IMGLoadImg(folder / "GTA3.DIR");
    EXPECT_EQ(archive.ImgFile(), folder / "Gta3.Img");
    EXPECT_EQ(Exported(archive, 0, folder), Padded(EntryBytes(10, 3)));
}

TEST_P(ImgArchiveOfEitherVersion, RoundTripOfAddReplaceRemoveAndRename) {
    const fs::path folder = TestFolderFor("img_round_trip");
    std::vector<ImgFileSpec> files = {
        {"one.txd", EntryBytes(3000, 1)}, {"two.dff", EntryBytes(5000, 2)}, {"three.col", EntryBytes(100, 3)}};
    const fs::path dir = Make(folder, "models", files);
    ImgArchive archive;
    archive.IMGLoadImg(dir);

    // Where an entry lies after a change, and the whole archive as read back from disk.
    const auto expectPlace = [&](int index, std::uint32_t offset, std::uint32_t size) {
        ImgDirEntry e;
        archive.IMGGetThisFile(e, index);
        EXPECT_EQ(e.Offset, offset) << index;
        EXPECT_EQ(e.Size, size) << index;
        ExpectArchive(dir, files, folder);
    };
    const auto replace = [&](int index, std::vector<std::uint8_t> bytes) {
        PutFile(folder / "replacement.bin", bytes);
        archive.IMGReplaceFile(index, folder / "replacement.bin", 0);
        files[static_cast<std::size_t>(index)].data = std::move(bytes);
    };

    // Add: appended after the last sector in use, named after the file.
    const auto added = EntryBytes(4100, 4);
    PutFile(folder / "new_model.dff", added);
    archive.IMGAddFile(folder / "new_model.dff");
    files.push_back({"new_model.dff", added});
    expectPlace(3, first + 2 + 3 + 1, 3);
    // Replace with a larger file: moved to the end; the neighbours keep their bytes.
    replace(0, EntryBytes(9000, 5));
    expectPlace(0, first + 9, 5);
    // Replace with a smaller file: written at the end first, then back in its own sectors, and
    // the data file is as long as before.
    const auto length = fs::file_size(folder / "models.img");
    replace(1, EntryBytes(10, 6));
    expectPlace(1, first + 2, 1);
    EXPECT_EQ(fs::file_size(folder / "models.img"), length);

    // Remove: later entries move down.
    archive.IMGRemoveFile(1);
    files.erase(files.begin() + 1);
    EXPECT_EQ(NameOf(archive, 1), "three.col");
    ExpectArchive(dir, files, folder);

    // Rename through the record.
    ImgDirEntry e;
    archive.IMGGetThisFile(e, 2);
    e.SetName("renamed.dff");
    archive.IMGSetThisFile(2, e);
    files[2].name = "renamed.dff";
    ExpectArchive(dir, files, folder);

    archive.IMGReDoDir();
    ExpectArchive(dir, files, folder);
    const auto bytes = FileBytes(dir);
    if (v2) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VER2");
        EXPECT_EQ(bytes[4], 3);
        // A new or replaced entry's second size is 0, as in the games' files.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bytes[8 + 32 * i + 6] | bytes[8 + 32 * i + 7], 0) << i;
    } else {
        EXPECT_EQ(fs::file_size(dir), 3u * 32u);
    }
    // No temporary file is left beside the archive.
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(folder)) leftovers += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(leftovers, 0);
}

TEST(ImgArchive, DamagedFilesAreRefusedWithAMessageAndKeepTheOpenArchive) {
    const fs::path folder = Folder("img_damaged");
    const fs::path good = MakeImgArchive(folder, "good", {{"a.txd", EntryBytes(10, 1)}});
    ImgArchive archive;
    archive.IMGLoadImg(good);

    const fs::path cut = MakeImgArchive(folder, "cut", {{"a.txd", EntryBytes(10, 1)}, {"b.txd", EntryBytes(10, 2)}});
    fs::resize_file(cut, 40);
    MakeImgArchive(folder, "lonely", {{"a.txd", EntryBytes(10, 1)}});
    fs::remove(folder / "lonely.img");
    struct Case {
        fs::path dir;
        const char* says;
    };
    for (const Case& c : {Case{cut, "cut short"}, Case{folder / "lonely.dir", "lonely.img"},
                          Case{folder / "missing.dir", "cannot be read"}, Case{folder, "folder"}}) {
        try {
            archive.IMGLoadImg(c.dir);
            ADD_FAILURE() << c.dir;
        } catch (const ImgArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.dir.filename().string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(archive.DirFile(), good);
        EXPECT_EQ(archive.IMGFileCount(), 1);
    }
}

TEST_P(ImgArchiveOfEitherVersion, EntriesPastTheEndOfTheDataGiveMessagesNotCrashes) {
    const fs::path folder = TestFolderFor("img_past_end");
    const fs::path dir = Make(folder, "short",
                              {{"whole.txd", EntryBytes(2048, 1)}, {"cut.txd", EntryBytes(4096, 2)},
                               {"gone.txd", EntryBytes(2048, 3)}, {"tail.txd", EntryBytes(3000, 4)}});
    // The data file ends part-way into the last sector of "tail.txd", and the directory also has
    // an entry whose sectors lie far beyond the end.
    fs::resize_file(folder / "short.img", 2048 * (first + 5) + 1000);
    auto dirBytes = FileBytes(dir);
    dirBytes[DirectoryEntryAt(GetParam(), 2)] = 0xFF; // gone.txd: offset 255 and more
    dirBytes[DirectoryEntryAt(GetParam(), 2) + 1] = 0xFF;
    PutFile(dir, dirBytes);

    ImgArchive archive;
    archive.IMGLoadImg(dir);
    EXPECT_EQ(Exported(archive, 0, folder), Padded(EntryBytes(2048, 1)));
    EXPECT_EQ(Exported(archive, 1, folder), Padded(EntryBytes(4096, 2)));
    PutFile(folder / "keep", {1, 2, 3});
    try {
        archive.IMGExportFile(2, folder / "keep");
        ADD_FAILURE();
    } catch (const ImgArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("gone.txd"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("past the end"), std::string::npos) << e.what();
    }
    EXPECT_EQ(FileBytes(folder / "keep"), (std::vector<std::uint8_t>{1, 2, 3}));
    // Only the last sector short: read as if padded.
    EXPECT_EQ(Exported(archive, 3, folder), Padded(EntryBytes(3000, 4)));

    // New data goes after everything any entry claims, so it never overlaps even a bad entry.
    PutFile(folder / "new.dff", EntryBytes(10, 9));
    archive.IMGAddFile(folder / "new.dff");
    ImgDirEntry gone, added;
    archive.IMGGetThisFile(gone, 2);
    archive.IMGGetThisFile(added, 4);
    EXPECT_EQ(added.Offset, gone.Offset + gone.Size);
    EXPECT_EQ(Exported(archive, 4, folder), Padded(EntryBytes(10, 9)));
}

TEST_P(ImgArchiveOfEitherVersion, FailedCallsChangeNothing) {
    const fs::path folder = TestFolderFor("img_failures");
    const std::vector<ImgFileSpec> files = {{"a.txd", EntryBytes(100, 1)}, {"b.dff", EntryBytes(100, 2)}};
    const fs::path dir = Make(folder, "x", files);
    const auto dirBefore = FileBytes(dir);
    const auto imgBefore = FileBytes(folder / "x.img");
    ImgArchive archive;
    ImgDirEntry e;
    // Nothing open yet.
    EXPECT_THROW(archive.IMGGetThisFile(e, 0), ImgArchiveError);
    EXPECT_THROW(archive.IMGAddFile(folder / "x.img"), ImgArchiveError);
    EXPECT_THROW(archive.IMGReDoDir(), ImgArchiveError);

    archive.IMGLoadImg(dir);
    for (int bad : {-1, 2, 1000}) {
        EXPECT_THROW(archive.IMGGetThisFile(e, bad), ImgArchiveError) << bad;
        EXPECT_THROW(archive.IMGSetThisFile(bad, e), ImgArchiveError) << bad;
        EXPECT_THROW(archive.IMGExportFile(bad, folder / "out"), ImgArchiveError) << bad;
        EXPECT_THROW(archive.IMGRemoveFile(bad), ImgArchiveError) << bad;
        EXPECT_THROW(archive.IMGReplaceFile(bad, dir, 0), ImgArchiveError) << bad;
    }
    EXPECT_THROW(archive.IMGAddFile(folder / "no_such_file.dff"), ImgArchiveError);
    EXPECT_THROW(archive.IMGReplaceFile(0, folder / "no_such_file.dff", 0), ImgArchiveError);
    EXPECT_THROW(archive.IMGExportFile(0, folder / "no_such_folder" / "out"), ImgArchiveError);
    // A name the entry cannot hold whole is refused, not cut (the extension would be lost).
    PutFile(folder / "loadscreens_renamed_long_name.txd", EntryBytes(10, 3));
    try {
        archive.IMGAddFile(folder / "loadscreens_renamed_long_name.txd");
        ADD_FAILURE();
    } catch (const ImgArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("at most 23"), std::string::npos) << e.what();
    }
    EXPECT_EQ(FileBytes(dir), dirBefore);
    EXPECT_EQ(FileBytes(folder / "x.img"), imgBefore);
    EXPECT_EQ(archive.IMGFileCount(), 2);
}

// Writes past a length of the data file fail (as on a full disk) while the limit is set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST_P(ImgArchiveOfEitherVersion, AReplaceOrAddThatCannotBeWrittenLeavesTheArchiveWhole) {
    const fs::path folder = TestFolderFor("img_full_disk");
    const std::vector<ImgFileSpec> files = {{"a.txd", EntryBytes(5000, 1)}, {"b.dff", EntryBytes(100, 2)}};
    const fs::path dir = Make(folder, "full", files);
    PutFile(folder / "small.txd", EntryBytes(2000, 3));
    const auto dirBefore = FileBytes(dir);
    const auto imgBefore = FileBytes(folder / "full.img");
    ImgArchive archive;
    archive.IMGLoadImg(dir);
    {
        // The new data fits the entry's own sectors, but nothing more can be written past the end.
        FileSizeLimit full(imgBefore.size());
        EXPECT_THROW(archive.IMGReplaceFile(0, folder / "small.txd", 0), ImgArchiveError);
        EXPECT_THROW(archive.IMGAddFile(folder / "small.txd"), ImgArchiveError);
    }
    EXPECT_EQ(FileBytes(dir), dirBefore);
    EXPECT_EQ(FileBytes(folder / "full.img"), imgBefore);
    ExpectArchive(dir, files, folder);
    EXPECT_EQ(archive.IMGFileCount(), 2);
}

TEST(ImgArchive, AGrowingVersion2DirectoryMovesTheDataInItsWay) {
    const fs::path folder = Folder("img_v2_grow");
    // 63 entries fill the directory's first sector to its last 24 bytes.
    std::vector<ImgFileSpec> files;
    for (int i = 0; i < 63; ++i)
        files.push_back({std::to_string(i) + ".dff", EntryBytes(100 + static_cast<std::size_t>(i) * 30,
                                                                static_cast<std::uint8_t>(i))});
    const fs::path img = MakeVer2Archive(folder, "gta3", files);
    ImgArchive archive;
    archive.IMGLoadImg(img);
    PutFile(folder / "new.txd", EntryBytes(3000, 99));
    archive.IMGAddFile(folder / "new.txd");
    files.push_back({"new.txd", EntryBytes(3000, 99)});
    ExpectArchive(img, files, folder);
    // The entry whose data lay in the second sector went to the end; the directory took its place.
    ImgDirEntry moved, added;
    archive.IMGGetThisFile(moved, 0);
    archive.IMGGetThisFile(added, 63);
    EXPECT_GE(moved.Offset, 64u);
    EXPECT_EQ(added.Offset, moved.Offset + 1);
    for (int i = 1; i < 63; ++i) {
        ImgDirEntry e;
        archive.IMGGetThisFile(e, i);
        EXPECT_EQ(e.Offset, static_cast<std::uint32_t>(i + 1)) << i;
    }
}

TEST(ImgArchive, Version2ArchivesThatLieAboutTheirDirectoryAreRefused) {
    const fs::path folder = Folder("img_v2_damaged");
    const fs::path good = MakeVer2Archive(folder, "good", {{"a.txd", EntryBytes(10, 1)}});
    ImgArchive archive;
    archive.IMGLoadImg(good);

    const auto bytes = FileBytes(good);
    auto counted = bytes;
    counted[4] = 0;
    counted[5] = 0x10; // 4096 entries: more than the file holds
    PutFile(folder / "counted.img", counted);
    auto huge = bytes;
    huge[7] = 0x80;
    PutFile(folder / "huge.img", huge);
    PutFile(folder / "cut.img", {'V', 'E', 'R', '2', 1, 0});
    PutFile(folder / "gta4.img", {'V', 'E', 'R', '3', 0, 0, 0, 0});
    PutFile(folder / "nothing.img", {});
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"counted.img", "counts 4096 entries"},      {"huge.img", "cut short"},
        {"cut.img", "header is cut short"},        {"gta4.img", "format is not recognised"},
        {"nothing.img", "format is not recognised"}, {"missing.img", "missing.dir"},
    };
    for (const Case& c : cases) {
        try {
            archive.IMGLoadImg(folder / c.file);
            ADD_FAILURE() << c.file;
        } catch (const ImgArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
        }
        EXPECT_EQ(archive.DirFile(), good);
        EXPECT_EQ(archive.IMGFileCount(), 1);
    }
    // A size beyond the 16 bits of an entry is refused before anything is written.
    PutFile(folder / "large.dff", {});
    fs::resize_file(folder / "large.dff", 65535 * 2048 + 1);
    EXPECT_THROW(archive.IMGAddFile(folder / "large.dff"), ImgArchiveError);
    EXPECT_THROW(archive.IMGReplaceFile(0, folder / "large.dff", 0), ImgArchiveError);
    EXPECT_EQ(FileBytes(good), bytes);
}

TEST(ImgArchive, AnArchiveThatCannotBeWrittenOpensReadOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
    const fs::path folder = Folder("img_read_only");
    const fs::path dir = MakeImgArchive(folder, "ro", {{"a.txd", EntryBytes(100, 1)}});
    PutFile(folder / "b.dff", EntryBytes(10, 2));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    ImgArchive archive;
    archive.IMGLoadImg(dir);
    EXPECT_TRUE(archive.ReadOnly());
    EXPECT_EQ(Exported(archive, 0, GetTempFolder()), Padded(EntryBytes(100, 1)));
    try {
        archive.IMGRemoveFile(0);
        ADD_FAILURE();
    } catch (const ImgArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(archive.IMGFileCount(), 1);
    fs::permissions(folder, fs::perms::owner_all);
}

TEST(FindFileIgnoringCase, FindsTheFileItselfOrOneThatDiffersInCase) {
    const fs::path folder = Folder("lookup");
    PutFile(folder / "Wall.TGA", {1});
    EXPECT_EQ(FindFileIgnoringCase(folder / "Wall.TGA"), folder / "Wall.TGA");
    EXPECT_EQ(FindFileIgnoringCase(folder / "wall.tga"), folder / "Wall.TGA");
    EXPECT_FALSE(FindFileIgnoringCase(folder / "wall.png"));
    EXPECT_FALSE(FindFileIgnoringCase(folder / "nowhere" / "wall.tga"));
}

} // namespace
} // namespace txdv::platform
