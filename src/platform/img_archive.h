#pragma once
// The GTA IMG archive of version 1: a directory file (.dir) of 32-byte entries and a data file
// (.img) of 2048-byte sectors beside it, with the same name. Entry: offset and size in sectors
// (u32 each, little-endian) and a 24-byte name, zero-terminated unless all 24 bytes are used.
//
// ImgArchive keeps one open archive and addresses its entries by their index in the directory,
// as the editor's IMG panel expects. Every call that changes the archive is on disk when it
// returns, and no failure leaves a damaged archive: new data is written (and flushed) into the
// .img before the directory that points at it, the directory is rewritten as a whole into a
// temporary file renamed over the old one, and replaced data that no longer fits its place is
// moved to the end of the .img. Every failure raises ImgArchiveError with a message naming the
// archive and what went wrong; the archive is then as it was.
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

struct ImgDirEntry {
    std::uint32_t Offset = 0; // first sector in the .img
    std::uint32_t Size = 0;   // length in sectors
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
    // Opens the archive of the directory file dirFile and makes it the current one; the data
    // file is the .img of the same name in the same folder (its extension in any case). Raises
    // ImgArchiveError, keeping the archive open so far, when either file cannot be read or the
    // directory is not a whole number of entries. An archive whose files or folder cannot be
    // written is opened read-only: it can be listed and exported, and every change raises.
    void IMGLoadImg(const std::filesystem::path& dirFile);

    bool Loaded() const { return loaded_; }
    bool ReadOnly() const { return readOnly_; }
    const std::filesystem::path& DirFile() const { return dir_; }
    const std::filesystem::path& ImgFile() const { return img_; }

    // Number of directory entries (0 when no archive is open).
    int IMGFileCount() const { return static_cast<int>(entries_.size()); }
    // The entry record at index. Raises ImgArchiveError for an index outside the directory.
    void IMGGetThisFile(ImgDirEntry& entry, int index) const;
    // Stores the record at index and rewrites the directory.
    void IMGSetThisFile(int index, const ImgDirEntry& entry);
    // Writes the entry's data (its whole sectors) to target, replacing target as a whole. Raises
    // for an entry that lies past the end of the .img; target is then untouched.
    void IMGExportFile(int index, const std::filesystem::path& target) const;
    // Appends the file's data at the end of the .img and a new entry, named after the file
    // (without folder, cut to 23 characters), at the end of the directory.
    void IMGAddFile(const std::filesystem::path& file);
    // Removes the entry from the directory; later indexes move down by one. Its sectors stay
    // in the .img unused.
    void IMGRemoveFile(int index);
    // Replaces the entry's data with the file's, in place when it fits the entry's sectors, else
    // at the end of the .img. The entry keeps its name and index. flags is not used (0).
    void IMGReplaceFile(int index, const std::filesystem::path& file, int flags = 0);
    // Writes the directory again as it is held.
    void IMGReDoDir();

private:
    void CheckIndex(int index) const;
    void CheckWritable() const;
    // The first sector past the data file and past every entry: new data goes there.
    std::uint64_t EndSector() const;
    // Writes bytes, padded to whole sectors, into the .img at a sector; flushed before return.
    // Returns the number of sectors written.
    std::uint32_t WriteSectors(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) const;
    // Replaces the directory file with these entries and holds them once they are on disk.
    void WriteDirectory(const std::vector<ImgDirEntry>& entries);
    std::vector<std::uint8_t> ReadSource(const std::filesystem::path& file) const;
    [[noreturn]] void Fail(const std::string& what) const;

    std::filesystem::path dir_;
    std::filesystem::path img_;
    std::vector<ImgDirEntry> entries_;
    bool loaded_ = false;
    bool readOnly_ = false;
};

// Gives the owner write permission on a file that lacks it (the Windows archive attribute
// alone, read-only cleared). Quietly does nothing when that is not possible.
void ClearReadOnly(const std::filesystem::path& file);

} // namespace txdv::platform
