#pragma once
// The GTA IMG archives, in both of their forms:
// - version 1 (GTA3, VC): a directory file (.dir) of 32-byte entries and a data file (.img) of
//   2048-byte sectors beside it, with the same name. Entry: offset and size in sectors (u32 each,
//   little-endian) and a 24-byte name, zero-terminated unless all 24 bytes are used.
// - version 2 (SAN ANDREAS): one .img beginning with "VER2" and the entry count (u32), then the
//   32-byte entries: offset in sectors (u32), size in sectors (u16), a second size that the games'
//   files leave 0 (u16), the 24-byte name. The data lies in the sectors after the directory.
//
// ImgArchive keeps one open archive and addresses its entries by their index in the directory,
// as the editor's IMG panel expects. Every call that changes the archive is on disk when it
// returns, and no failure leaves a damaged archive: new data is written (and flushed) where no
// entry points, past the end of the data, before the directory that points at it; replaced data
// goes there too, and only once the directory points at it is the entry's old place reused. A
// version-1 directory is rewritten as a whole into a temporary file renamed over the old one. A
// version-2 directory lives in the data file and is rewritten in place: the entries first, the
// count last, each flushed, so a directory that grows shows its new entries only once they are
// on disk, and entries whose data lies where the directory grows are moved away first. Every
// failure raises ImgArchiveError with a message naming the archive and what went wrong; the
// archive is then as it was.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace txdv::platform {

inline constexpr std::uint64_t ImgSectorSize = 2048;
inline constexpr std::size_t ImgDirEntrySize = 32;
inline constexpr std::size_t ImgNameSize = 24;
// The longest name an entry takes: the field keeps a terminating zero.
inline constexpr std::size_t ImgNameLength = ImgNameSize - 1;
// Bytes before the first entry of a version-2 directory: "VER2" and the count.
inline constexpr std::size_t ImgVer2HeaderSize = 8;

enum class ImgFormat { Version1, Version2 };

struct ImgDirEntry {
    std::uint32_t Offset = 0; // first sector in the .img
    std::uint32_t Size = 0;   // length in sectors (version 2: at most 65535)
    // Version 2: the second size field, kept as read (a new or replaced entry gets 0).
    std::uint16_t ArchiveSize = 0;
    std::array<char, ImgNameSize> Name{};

    // The name up to its first zero byte (all 24 bytes when there is none).
    std::string NameText() const;
    // The name field: the text cut to 23 characters, zero-terminated and zero-padded.
    void SetName(const std::string& name);
};

class ImgArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImgArchive {
public:
    // Opens an archive and makes it the current one. A .dir name (its extension in any case) is
    // a version-1 directory, whose data file is the .img of the same name beside it. Any other
    // name is the .img: a version-2 archive when it begins with "VER2", else the data file of a
    // version-1 archive whose .dir lies beside it. Both files are found whatever the case of
    // their names. Raises ImgArchiveError, keeping the archive open so far, when a file cannot be
    // read, the format is not recognised (neither "VER2" nor a .dir beside the .img), or the
    // directory is cut short (a version-1 directory that is not a whole number of entries, a
    // version-2 count of more entries than the file holds). An archive that cannot be written
    // (version 1: either file or the folder; version 2: the .img) is opened read-only: it can be
    // listed and exported, and every change raises.
    void IMGLoadImg(const std::filesystem::path& file);

    bool Loaded() const { return loaded_; }
    bool ReadOnly() const { return readOnly_; }
    ImgFormat Format() const { return format_; }
    // The file that holds the directory: the .dir, or for version 2 the .img itself.
    const std::filesystem::path& DirFile() const { return dir_; }
    const std::filesystem::path& ImgFile() const { return img_; }

    // Number of directory entries (0 when no archive is open).
    int IMGFileCount() const { return static_cast<int>(entries_.size()); }
    // The entry record at index. Raises ImgArchiveError for an index outside the directory.
    void IMGGetThisFile(ImgDirEntry& entry, int index) const;
    // Stores the record at index and rewrites the directory. Raises for a version-2 size above
    // 65535 sectors.
    void IMGSetThisFile(int index, const ImgDirEntry& entry);
    // Writes the entry's data (its whole sectors) to target, replacing target as a whole. Raises
    // for an entry that lies past the end of the .img; target is then untouched.
    void IMGExportFile(int index, const std::filesystem::path& target) const;
    // Appends the file's data past the end of the .img and a new entry, named after the file
    // (without folder), at the end of the directory. Raises for a name longer than ImgNameLength
    // characters, and for data larger than an entry can say (version 2: 65535 sectors).
    void IMGAddFile(const std::filesystem::path& file);
    // Removes the entry from the directory; later indexes move down by one. Its sectors stay
    // in the .img unused.
    void IMGRemoveFile(int index);
    // Replaces the entry's data with the file's: written past the end of the .img, the entry
    // switched to it, and then, when the data fits the entry's old sectors and no other entry or
    // the directory uses them, written there too, the entry switched back and the .img cut back
    // to its length before. A failure before the first switch leaves the old entry whole; one
    // after it leaves the new data at the end. The entry keeps its name and index. flags is not
    // used (0).
    void IMGReplaceFile(int index, const std::filesystem::path& file, int flags = 0);
    // Writes the directory again as it is held.
    void IMGReDoDir();

private:
    void LoadVersion1(const std::filesystem::path& dirFile, const std::filesystem::path& imgFile);
    void LoadVersion2(const std::filesystem::path& imgFile);
    void CheckIndex(int index) const;
    void CheckWritable() const;
    // Raises unless an entry can say a length of this many sectors.
    void CheckEntrySectors(std::uint64_t sectors, const std::string& what) const;
    // Sectors the directory takes at the start of the .img with this many entries (version 2;
    // 0 for version 1).
    std::uint64_t DirectorySectors(std::size_t entries) const;
    // Length of the .img in bytes.
    std::uint64_t ImgBytes() const;
    // The first sector past the data file, past every entry and past a directory of this many
    // entries: new data goes there.
    std::uint64_t EndSector(std::size_t entries) const;
    // True when count sectors from first lie past the directory and no entry but the one at
    // except uses any of them.
    bool SectorsFree(std::uint64_t first, std::uint64_t count, std::size_t except) const;
    // The entry's whole sectors (the last one completed with zeros when the file ends in it).
    // Raises for an entry that lies past the end of the .img.
    std::vector<std::uint8_t> ReadEntry(std::size_t index) const;
    // Writes bytes, padded to whole sectors, into the .img at a sector; flushed before return.
    // Returns the number of sectors written.
    std::uint32_t WriteSectors(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) const;
    // Cuts the .img back to a length it had before data was written past it; quietly leaves it
    // when that fails (the sectors past the entries are unused either way).
    void CutBack(std::uint64_t bytes) const;
    // Stores these entries as the directory and holds them once they are on disk.
    void WriteDirectory(const std::vector<ImgDirEntry>& entries);
    void WriteVersion2Directory(const std::vector<ImgDirEntry>& entries);
    // Version 2: moves the data of entries that lie where a directory of this many entries
    // reaches past the end of the .img.
    void MakeDirectoryRoom(std::size_t entries);
    // The whole file to store as an entry. Raises when it cannot be read or is too large for one.
    std::vector<std::uint8_t> ReadSource(const std::filesystem::path& file) const;
    [[noreturn]] void Fail(const std::string& what) const;

    std::filesystem::path dir_;
    std::filesystem::path img_;
    std::vector<ImgDirEntry> entries_;
    ImgFormat format_ = ImgFormat::Version1;
    bool loaded_ = false;
    bool readOnly_ = false;
};

// Gives the owner write permission on a file that lacks it (the Windows archive attribute
// alone, read-only cleared). Quietly does nothing when that is not possible.
void ClearReadOnly(const std::filesystem::path& file);

} // namespace txdv::platform
