/*
 * Reads and edits IMG archives in two layouts. Version 1 keeps 32-byte entries in a .dir file and
 * the data in the .img. Version 2 keeps a "VER2" header, the entry count and then the entries at
 * the start of the .img. Entries give the offset and size in sectors. IMGLoadImg picks the layout
 * and fills entries_, which mirrors the directory on disk. Each edit changes a copy of entries_,
 * writes and flushes the data first, and then writes the directory through WriteDirectory, which
 * adopts the copy only once it is stored. A failed step cuts the .img back to its former length
 * with CutBack.
 */
#include "platform/img_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/file_lookup.h"

namespace txdv::platform {
namespace fs = std::filesystem;

namespace {

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Rounds up to whole sectors: 0 bytes take 0 sectors, and one byte more than a full sector takes
// 2.
std::uint64_t SectorsFor(std::uint64_t bytes) { return (bytes + ImgSectorSize - 1) / ImgSectorSize; }

constexpr std::uint8_t Ver2Magic[4] = {'V', 'E', 'R', '2'};
// A version-2 entry says its length in 16 bits.
constexpr std::uint64_t MaxVer2Sectors = 0xFFFF;

// An open file descriptor, closed however the call ends.
class Fd {
public:
    Fd(const fs::path& file, int flags) : fd_(::open(file.c_str(), flags | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// access tests with the real user and group ids, not the effective ones.
bool Writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

// Reads count bytes at offset; false when the file ends before or the read fails (errno then
// says why, 0 for the early end).
bool ReadAt(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is set to 0 at an early end, so ReadError can tell a short file from a failed
            // read.
            if (n == 0) errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes all bytes at offset; false (errno set) when that fails.
bool WriteAt(int fd, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves no bytes gets EIO, so callers always find an error in errno.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The name in double quotes (built by appending: GCC 12 sees a false -Wrestrict overlap in
// "\"" + name at -O3).
std::string Quoted(const fs::path& p) {
    std::string text(1, '"');
    text += p.string();
    text += '"';
    return text;
}

std::string ReadError(int error) { return error == 0 ? "the file ended early" : std::strerror(error); }

// The 32-byte entries of a directory: offset, size (version 2: two 16-bit sizes), name.
std::vector<ImgDirEntry> EntriesOf(const std::vector<std::uint8_t>& bytes, ImgFormat format) {
    // The integer division drops a trailing partial entry; LoadVersion1 refuses such a directory
    // before it gets here.
    std::vector<ImgDirEntry> entries(bytes.size() / ImgDirEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i * ImgDirEntrySize;
        entries[i].Offset = GetU32(p);
        if (format == ImgFormat::Version2) {
            // The games read the first size; the second is 0 in their files.
            entries[i].Size = static_cast<std::uint32_t>(p[4] | p[5] << 8);
            entries[i].ArchiveSize = static_cast<std::uint16_t>(p[6] | p[7] << 8);
        } else {
            entries[i].Size = GetU32(p + 4);
        }
        // The name is copied as stored and may fill the array with no zero; NameText stops at the
        // first zero or at the array's end.
        std::memcpy(entries[i].Name.data(), p + 8, ImgNameSize);
    }
    return entries;
}

std::vector<std::uint8_t> DirectoryBytes(const std::vector<ImgDirEntry>& entries, ImgFormat format) {
    std::vector<std::uint8_t> bytes(entries.size() * ImgDirEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* p = bytes.data() + i * ImgDirEntrySize;
        PutU32(p, entries[i].Offset);
        if (format == ImgFormat::Version2) {
            // Only the low 16 bits of Size are stored; IMGSetThisFile and ReadSource check sizes
            // against MaxVer2Sectors first.
            PutU16(p + 4, static_cast<std::uint16_t>(entries[i].Size));
            PutU16(p + 6, entries[i].ArchiveSize);
        } else {
            PutU32(p + 4, entries[i].Size);
        }
        std::memcpy(p + 8, entries[i].Name.data(), ImgNameSize);
    }
    return bytes;
}

std::string LowerExtension(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

} // namespace

std::string ImgDirEntry::NameText() const {
    const auto end = std::find(Name.begin(), Name.end(), '\0');
    return std::string(Name.begin(), end);
}

void ImgDirEntry::SetName(const std::string& name) {
    Name.fill('\0');
    // At most ImgNameSize - 1 bytes are copied onto a zeroed array, so a zero always ends the
    // name; longer names are cut.
    std::copy_n(name.begin(), std::min(name.size(), ImgNameSize - 1), Name.begin());
}

// Adds owner write permission to a regular file the effective user owns when it lacks it; a
// failing stat or chmod is ignored.
void ClearReadOnly(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0 && st.st_uid == ::geteuid()) ::chmod(file.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

void ImgArchive::Fail(const std::string& what) const { throw ImgArchiveError("IMG archive \"" + dir_.string() + "\": " + what); }

// A .dir is paired with the .img of the same stem. For any other name, a file that starts with
// "VER2" is version 2; otherwise a .dir beside it makes a version 1 pair. Both lookups ignore the
// case of the names.
void ImgArchive::IMGLoadImg(const fs::path& file) {
    const auto problem = [&](const std::string& what) {
        return ImgArchiveError("Cannot open the IMG archive \"" + file.string() + "\": " + what);
    };
    if (LowerExtension(file) == ".dir") {
        fs::path img = file;
        img.replace_extension(".img");
        const auto dir = FindFileIgnoringCase(file);
        const auto found = FindFileIgnoringCase(img);
        // A name that is not found is passed on as given, so the error from LoadVersion1 names
        // that path.
        LoadVersion1(dir ? *dir : file, found ? *found : img);
        return;
    }
    // The .img: a SAN ANDREAS archive says so in its first four bytes.
    const auto data = FindFileIgnoringCase(file);
    std::error_code ec;
    if (data) {
        Fd in(*data, O_RDONLY);
        if (!in.ok()) throw problem("the file cannot be read: " + std::string(std::strerror(errno)));
        std::uint8_t magic[4] = {};
        // A false result with errno 0 means the file has fewer than 4 bytes; that case goes on to
        // look for a .dir.
        if (ReadAt(in.get(), magic, sizeof magic, 0)) {
            if (std::memcmp(magic, Ver2Magic, sizeof magic) == 0) {
                LoadVersion2(*data);
                return;
            }
        } else if (errno != 0) {
            throw problem("the file cannot be read: " + ReadError(errno));
        }
        // Anything else, shorter files included, can only be the data file of a GTA3/VC pair.
    } else if (fs::exists(file, ec)) {
        // A path that exists but is not a regular file is reported at once, not as a missing
        // archive.
        throw problem(fs::is_directory(file, ec) ? "it is a folder, not a file" : "it is not a regular file");
    }
    fs::path dir = file;
    dir.replace_extension(".dir");
    const auto foundDir = FindFileIgnoringCase(dir);
    if (foundDir) {
        LoadVersion1(*foundDir, data ? *data : file);
        return;
    }
    if (!data)
        throw problem("neither \"" + file.filename().string() + "\" nor a directory \"" + dir.filename().string() +
                      "\" beside it exists");
    throw problem("the archive format is not recognised: the file does not begin with \"VER2\" (SAN ANDREAS), and "
                  "there is no directory \"" + dir.filename().string() + "\" beside it (GTA3, VC)");
}

void ImgArchive::LoadVersion1(const fs::path& dirFile, const fs::path& imgFile) {
    const auto problem = [&](const std::string& what) {
        return ImgArchiveError("Cannot open the IMG archive \"" + dirFile.string() + "\": " + what);
    };
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadWholeFile(dirFile);
    } catch (const FileReadError& e) {
        throw problem(std::string("the directory cannot be read: ") + e.what());
    }
    if (bytes.size() % ImgDirEntrySize != 0)
        throw problem("the directory is cut short (" + std::to_string(bytes.size()) +
                      " bytes is not a whole number of 32-byte entries)");
    // Entries are addressed by int, so their count must fit INT32_MAX.
    if (bytes.size() / ImgDirEntrySize > static_cast<std::size_t>(INT32_MAX)) throw problem("the directory is too large");

    std::error_code ec;
    if (!fs::is_regular_file(imgFile, ec))
        throw problem("there is no data file \"" + imgFile.filename().string() + "\" beside it");
    if (::access(imgFile.c_str(), R_OK) != 0)
        throw problem("the data file cannot be read: " + std::string(std::strerror(errno)));

    // Members are set only after every check has passed, so a failed load leaves an archive opened
    // earlier as it was.
    dir_ = dirFile;
    img_ = imgFile;
    entries_ = EntriesOf(bytes, ImgFormat::Version1);
    format_ = ImgFormat::Version1;
    loaded_ = true;
    // The directory is replaced by a rename, so its folder must be writable too.
    const fs::path folder = dir_.has_parent_path() ? dir_.parent_path() : fs::path(".");
    // Whether the archive can be changed is decided once here; CheckWritable only reads readOnly_.
    readOnly_ = !(Writable(dir_) && Writable(img_) && Writable(folder));
}

void ImgArchive::LoadVersion2(const fs::path& imgFile) {
    const auto problem = [&](const std::string& what) {
        return ImgArchiveError("Cannot open the IMG archive \"" + imgFile.string() + "\": " + what);
    };
    Fd in(imgFile, O_RDONLY);
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) throw problem("the file cannot be read: " + ReadError(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t header[ImgVer2HeaderSize];
    if (size < ImgVer2HeaderSize || !ReadAt(in.get(), header, sizeof header, 0))
        throw problem("the \"VER2\" header is cut short (the file has " + std::to_string(size) + " bytes)");
    const std::uint32_t count = GetU32(header + 4);
    // room is the number of whole entries after the header. For example, 100 bytes after the
    // header give 3, so a count of 4 is refused.
    const std::uint64_t room = (size - ImgVer2HeaderSize) / ImgDirEntrySize;
    if (count > room || count > static_cast<std::uint32_t>(INT32_MAX))
        throw problem("the directory is cut short: it counts " + std::to_string(count) + " entries, but the file (" +
                      std::to_string(size) + " bytes) holds " + std::to_string(room));
    // The count is widened to size_t before the multiplication.
    std::vector<std::uint8_t> bytes(std::size_t{count} * ImgDirEntrySize);
    if (!ReadAt(in.get(), bytes.data(), bytes.size(), ImgVer2HeaderSize))
        throw problem("the directory cannot be read: " + ReadError(errno));

    // dir_ and img_ name the same file, so messages and directory writes go to the .img itself.
    dir_ = imgFile;
    img_ = imgFile;
    entries_ = EntriesOf(bytes, ImgFormat::Version2);
    format_ = ImgFormat::Version2;
    loaded_ = true;
    // Changes are written into the file itself; its folder is not touched.
    readOnly_ = !Writable(img_);
}

void ImgArchive::CheckIndex(int index) const {
    if (!loaded_) throw ImgArchiveError("No IMG archive is open");
    if (index < 0 || index >= IMGFileCount())
        Fail("there is no entry " + std::to_string(index) + " (the archive has " + std::to_string(IMGFileCount()) +
             " entries)");
}

void ImgArchive::CheckWritable() const {
    if (!loaded_) throw ImgArchiveError("No IMG archive is open");
    if (readOnly_) Fail("the archive was opened read-only, it cannot be changed");
}

void ImgArchive::CheckEntrySectors(std::uint64_t sectors, const std::string& what) const {
    // A version 2 entry stores its size in 16 bits, a version 1 entry in 32.
    const std::uint64_t most = format_ == ImgFormat::Version2 ? MaxVer2Sectors : UINT32_MAX;
    if (sectors > most)
        Fail(what + " takes " + std::to_string(sectors) + " sectors; an entry of this archive holds at most " +
             std::to_string(most) + " (" + std::to_string(most * ImgSectorSize) + " bytes)");
}

// The sectors that the header and `entries` entries take at the start of a version 2 .img; 0 for
// version 1, whose directory is a separate file.
std::uint64_t ImgArchive::DirectorySectors(std::size_t entries) const {
    if (format_ != ImgFormat::Version2) return 0;
    return SectorsFor(ImgVer2HeaderSize + std::uint64_t{entries} * ImgDirEntrySize);
}

void ImgArchive::IMGGetThisFile(ImgDirEntry& entry, int index) const {
    CheckIndex(index);
    entry = entries_[static_cast<std::size_t>(index)];
}

void ImgArchive::IMGSetThisFile(int index, const ImgDirEntry& entry) {
    CheckIndex(index);
    CheckWritable();
    CheckEntrySectors(entry.Size, "the entry");
    // The change is made on a copy; entries_ changes only once WriteDirectory has stored it.
    auto entries = entries_;
    entries[static_cast<std::size_t>(index)] = entry;
    WriteDirectory(entries);
}

std::vector<std::uint8_t> ImgArchive::ReadEntry(std::size_t index) const {
    const ImgDirEntry& e = entries_[index];
    const std::string which = "entry " + std::to_string(index) + " (\"" + e.NameText() + "\")";
    Fd in(img_, O_RDONLY);
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) Fail("the data file cannot be read: " + std::string(std::strerror(errno)));
    // The product is taken in 64 bits: a 32-bit offset times the sector size can exceed 32 bits.
    const std::uint64_t start = std::uint64_t{e.Offset} * ImgSectorSize;
    const std::uint64_t length = std::uint64_t{e.Size} * ImgSectorSize;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Tools that do not pad the last entry of the data file leave its last sector short; the
    // rest of that sector is zero, as if it had been padded.
    if (length > 0 && (start >= fileSize || start + length - ImgSectorSize >= fileSize))
        Fail(which + " lies past the end of the data file (sectors " + std::to_string(e.Offset) + " to " +
             std::to_string(std::uint64_t{e.Offset} + e.Size) + ", the file has " +
             std::to_string(SectorsFor(fileSize)) + ")");
    // The buffer starts zeroed and only the part of the range that exists is read, so a short last
    // sector reads as zero-padded. For example, a one-sector entry starting 100 bytes before the
    // end reads 100 bytes.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length), 0);
    const std::size_t available = static_cast<std::size_t>(std::min(length, fileSize - std::min(start, fileSize)));
    if (!ReadAt(in.get(), data.data(), available, start)) Fail(which + " cannot be read: " + ReadError(errno));
    return data;
}

void ImgArchive::IMGExportFile(int index, const fs::path& target) const {
    CheckIndex(index);
    const auto data = ReadEntry(static_cast<std::size_t>(index));
    try {
        // The export goes through ReplaceFileContents, so a failure leaves the target file as it
        // was.
        ReplaceFileContents(target, data);
    } catch (const FileWriteError& e) {
        const ImgDirEntry& entry = entries_[static_cast<std::size_t>(index)];
        Fail("entry " + std::to_string(index) + " (\"" + entry.NameText() + "\") cannot be exported: " + e.what());
    }
}

std::uint64_t ImgArchive::ImgBytes() const {
    std::error_code ec;
    const auto size = fs::file_size(img_, ec);
    if (ec) Fail("the data file cannot be read: " + ec.message());
    return size;
}

// The first sector past all data: the largest of the .img length rounded up to sectors, the
// directory's reach for `entries` entries, and each entry's end. For example, a 10.5-sector file
// with an entry at sector 12 of 3 sectors gives 15.
std::uint64_t ImgArchive::EndSector(std::size_t entries) const {
    std::uint64_t end = std::max(SectorsFor(ImgBytes()), DirectorySectors(entries));
    for (const ImgDirEntry& e : entries_) end = std::max(end, std::uint64_t{e.Offset} + e.Size);
    return end;
}

// True when sectors [first, first + count) lie past the directory and overlap no non-empty entry
// but `except`. Entry ranges are half-open, so an entry at 10 of 4 sectors leaves sector 14 free.
bool ImgArchive::SectorsFree(std::uint64_t first, std::uint64_t count, std::size_t except) const {
    if (first < DirectorySectors(entries_.size())) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ImgDirEntry& e = entries_[i];
        if (i != except && e.Size > 0 && e.Offset < first + count && first < std::uint64_t{e.Offset} + e.Size)
            return false;
    }
    return true;
}

std::uint32_t ImgArchive::WriteSectors(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) const {
    const std::uint64_t sectors = SectorsFor(bytes.size());
    // Directory offsets are 32 bits, so the data written must end within the range they can
    // address.
    if (sector + sectors > UINT32_MAX) Fail("the data file would grow beyond what its directory can address");
    Fd out(img_, O_WRONLY);
    if (!out.ok()) Fail("the data file cannot be written: " + std::string(std::strerror(errno)));
    // The data is padded with zeros to whole sectors, so no bytes left over in the last sector
    // show through.
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(static_cast<std::size_t>(sectors * ImgSectorSize), 0);
    if (!WriteAt(out.get(), padded.data(), padded.size(), sector * ImgSectorSize))
        Fail("the data file cannot be written: " + std::string(std::strerror(errno)));
    try {
        // The data is flushed before any directory points at it.
        SyncToDisk(out.get(), img_);
    } catch (const FileWriteError& e) {
        Fail(e.what());
    }
    return static_cast<std::uint32_t>(sectors);
}

// Truncates the .img to its former length, removing sectors appended by a failed edit; errors are
// ignored because the caller is already failing.
void ImgArchive::CutBack(std::uint64_t bytes) const {
    Fd out(img_, O_WRONLY);
    if (out.ok() && ::ftruncate(out.get(), static_cast<off_t>(bytes)) == 0) ::fsync(out.get());
}

void ImgArchive::WriteDirectory(const std::vector<ImgDirEntry>& entries) {
    if (format_ == ImgFormat::Version2) {
        WriteVersion2Directory(entries);
        return;
    }
    try {
        // A version 1 .dir is replaced as a whole by rename, so it holds either the old or the new
        // entries.
        ReplaceFileContents(dir_, DirectoryBytes(entries, ImgFormat::Version1));
    } catch (const FileWriteError& e) {
        Fail(std::string("the directory cannot be written: ") + e.what());
    }
    // Only what is on disk is held.
    entries_ = entries;
}

namespace {

// The entries, then the count, each flushed: readers see the old count (and the entries it
// covers) until the new entries are on disk.
bool PutVersion2Directory(int fd, const std::vector<ImgDirEntry>& entries) {
    const auto bytes = DirectoryBytes(entries, ImgFormat::Version2);
    std::uint8_t count[4];
    PutU32(count, static_cast<std::uint32_t>(entries.size()));
    return WriteAt(fd, bytes.data(), bytes.size(), ImgVer2HeaderSize) && ::fsync(fd) == 0 &&
           WriteAt(fd, count, sizeof count, 4) && ::fsync(fd) == 0;
}

} // namespace

void ImgArchive::WriteVersion2Directory(const std::vector<ImgDirEntry>& entries) {
    // Entry indexes are int, so the count must fit INT32_MAX.
    if (entries.size() > static_cast<std::size_t>(INT32_MAX)) Fail("the directory is too large");
    // The bytes a growing directory takes must hold no entry's data (MakeDirectoryRoom moved it).
    const std::uint64_t from = ImgVer2HeaderSize + std::uint64_t{entries_.size()} * ImgDirEntrySize;
    const std::uint64_t to = ImgVer2HeaderSize + std::uint64_t{entries.size()} * ImgDirEntrySize;
    // Checks only when the directory grows. Any entry whose data bytes overlap the new range
    // [from, to) would be overwritten by the new entries.
    for (const ImgDirEntry& e : entries)
        if (from < to && e.Size > 0 && std::uint64_t{e.Offset} * ImgSectorSize < to &&
            from < (std::uint64_t{e.Offset} + e.Size) * ImgSectorSize)
            Fail("the directory would grow over the data of \"" + e.NameText() + "\"");
    Fd out(img_, O_WRONLY);
    if (!out.ok()) Fail("the directory cannot be written: " + std::string(std::strerror(errno)));
    if (!PutVersion2Directory(out.get(), entries)) {
        const int error = errno;
        // Put back what was there: the failed write may have reached the disk in part.
        PutVersion2Directory(out.get(), entries_);
        Fail("the directory cannot be written: " + std::string(std::strerror(error)));
    }
    entries_ = entries;
}

// Before a version 2 directory grows to `entries` entries, each entry whose data starts within the
// sectors it will take is copied to the end, and the directory is rewritten. The move of each
// entry is committed before the next is tried.
void ImgArchive::MakeDirectoryRoom(std::size_t entries) {
    const std::uint64_t reach = DirectorySectors(entries);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ImgDirEntry e = entries_[i];
        if (e.Size == 0 || e.Offset >= reach) continue;
        const auto data = ReadEntry(i);
        // The end is worked out again for each entry, because the previous move has lengthened the
        // file.
        const std::uint64_t end = EndSector(entries);
        const std::uint64_t bytes = ImgBytes();
        auto moved = entries_;
        moved[i].Offset = static_cast<std::uint32_t>(end);
        try {
            WriteSectors(end, data);
            WriteDirectory(moved);
        } catch (const ImgArchiveError&) {
            // Only this move is undone; entries moved earlier stay at their new place, which the
            // directory already records.
            CutBack(bytes);
            throw;
        }
    }
}

std::vector<std::uint8_t> ImgArchive::ReadSource(const fs::path& file) const {
    // A file too large for an entry is refused before it is read.
    std::error_code ec;
    // The size is checked before the read to refuse a file too large for an entry; the check after
    // the read covers a size that could not be found and a file that changed meanwhile.
    if (const auto size = fs::file_size(file, ec); !ec) CheckEntrySectors(SectorsFor(size), Quoted(file));
    std::vector<std::uint8_t> data;
    try {
        data = ReadWholeFile(file);
    } catch (const FileReadError& e) {
        Fail(Quoted(file) + " cannot be read: " + e.what());
    }
    CheckEntrySectors(SectorsFor(data.size()), Quoted(file));
    return data;
}

void ImgArchive::IMGAddFile(const fs::path& file) {
    CheckWritable();
    const std::string name = file.filename().string();
    if (name.size() > ImgNameLength)
        Fail(Quoted(file) + " cannot be added: its name has " + std::to_string(name.size()) +
             " characters, an entry name at most " + std::to_string(ImgNameLength));
    const auto data = ReadSource(file);
    const std::size_t count = entries_.size() + 1;
    // Room is made first, so the new entry's offset is computed after any moves.
    if (format_ == ImgFormat::Version2) MakeDirectoryRoom(count);
    const std::uint64_t bytes = ImgBytes();
    ImgDirEntry entry;
    // The offset is clamped so the cast cannot wrap; WriteSectors refuses data that would end
    // beyond UINT32_MAX.
    entry.Offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(EndSector(count), UINT32_MAX));
    entry.SetName(name);
    try {
        entry.Size = WriteSectors(entry.Offset, data);
        auto entries = entries_;
        entries.push_back(entry);
        WriteDirectory(entries);
    } catch (const ImgArchiveError&) {
        CutBack(bytes);
        throw;
    }
}

void ImgArchive::IMGRemoveFile(int index) {
    CheckIndex(index);
    CheckWritable();
    auto entries = entries_;
    // Only the directory drops the entry; its sectors stay in the .img.
    entries.erase(entries.begin() + index);
    WriteDirectory(entries);
}

void ImgArchive::IMGReplaceFile(int index, const fs::path& file, int /*flags*/) {
    CheckIndex(index);
    CheckWritable();
    const auto data = ReadSource(file);
    const auto at = static_cast<std::size_t>(index);
    const ImgDirEntry old = entries_[at];
    const std::uint64_t bytes = ImgBytes();
    // Where no entry points first: until the directory points there, the old data stays whole.
    auto entries = entries_;
    ImgDirEntry& entry = entries[at];
    entry.Offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(EndSector(entries_.size()), UINT32_MAX));
    // The second size is cleared for the new data.
    entry.ArchiveSize = 0;
    try {
        entry.Size = WriteSectors(entry.Offset, data);
        WriteDirectory(entries);
    } catch (const ImgArchiveError&) {
        CutBack(bytes);
        throw;
    }
    // Now the old sectors are free: where the data fits them, it goes back there, and the .img
    // does not grow with every save of a dictionary inside it.
    if (entry.Size > old.Size || std::uint64_t{old.Offset} + entry.Size > SectorsFor(bytes) ||
        !SectorsFree(old.Offset, entry.Size, at))
        return;
    try {
        WriteSectors(old.Offset, data);
        entry.Offset = old.Offset;
        WriteDirectory(entries);
    } catch (const ImgArchiveError&) {
        return; // the entry keeps its data at the end
    }
    // The directory now points back at the old sectors, so the copy appended past the former
    // length is cut off.
    CutBack(bytes);
}

// Writes entries_ to disk again unchanged.
void ImgArchive::IMGReDoDir() {
    CheckWritable();
    WriteDirectory(entries_);
}

} // namespace txdv::platform
