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

std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t SectorsFor(std::uint64_t bytes) { return (bytes + ImgSectorSize - 1) / ImgSectorSize; }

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

bool Writable(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }

} // namespace

std::string ImgDirEntry::NameText() const {
    const auto end = std::find(Name.begin(), Name.end(), '\0');
    return std::string(Name.begin(), end);
}

void ImgDirEntry::SetName(const std::string& name) {
    Name.fill('\0');
    std::copy_n(name.begin(), std::min(name.size(), ImgNameSize - 1), Name.begin());
}

void ClearReadOnly(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0 && st.st_uid == ::geteuid()) ::chmod(file.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

void ImgArchive::Fail(const std::string& what) const { throw ImgArchiveError("IMG archive \"" + dir_.string() + "\": " + what); }

void ImgArchive::IMGLoadImg(const fs::path& dirFile) {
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
    if (bytes.size() / ImgDirEntrySize > static_cast<std::size_t>(INT32_MAX)) throw problem("the directory is too large");

    fs::path img = dirFile;
    img.replace_extension(".img");
    const auto found = FindFileIgnoringCase(img);
    if (!found) throw problem("there is no data file \"" + img.filename().string() + "\" beside it");
    if (::access(found->c_str(), R_OK) != 0)
        throw problem("the data file cannot be read: " + std::string(std::strerror(errno)));

    std::vector<ImgDirEntry> entries(bytes.size() / ImgDirEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i * ImgDirEntrySize;
        entries[i].Offset = GetU32(p);
        entries[i].Size = GetU32(p + 4);
        std::memcpy(entries[i].Name.data(), p + 8, ImgNameSize);
    }

    dir_ = dirFile;
    img_ = *found;
    entries_ = std::move(entries);
    loaded_ = true;
    // The directory is replaced by a rename, so its folder must be writable too.
    const fs::path folder = dir_.has_parent_path() ? dir_.parent_path() : fs::path(".");
    readOnly_ = !(Writable(dir_) && Writable(img_) && Writable(folder));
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

void ImgArchive::IMGGetThisFile(ImgDirEntry& entry, int index) const {
    CheckIndex(index);
    entry = entries_[static_cast<std::size_t>(index)];
}

void ImgArchive::IMGSetThisFile(int index, const ImgDirEntry& entry) {
    CheckIndex(index);
    CheckWritable();
    auto entries = entries_;
    entries[static_cast<std::size_t>(index)] = entry;
    WriteDirectory(entries);
}

void ImgArchive::IMGExportFile(int index, const fs::path& target) const {
    CheckIndex(index);
    const ImgDirEntry& e = entries_[static_cast<std::size_t>(index)];
    const std::string which = "entry " + std::to_string(index) + " (\"" + e.NameText() + "\")";
    Fd in(img_, O_RDONLY);
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) Fail("the data file cannot be read: " + std::string(std::strerror(errno)));
    const std::uint64_t start = std::uint64_t{e.Offset} * ImgSectorSize;
    const std::uint64_t length = std::uint64_t{e.Size} * ImgSectorSize;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Tools that do not pad the last entry of the data file leave its last sector short; the
    // rest of that sector is zero, as if it had been padded.
    if (length > 0 && (start >= fileSize || start + length - ImgSectorSize >= fileSize))
        Fail(which + " lies past the end of the data file (sectors " + std::to_string(e.Offset) + " to " +
             std::to_string(std::uint64_t{e.Offset} + e.Size) + ", the file has " +
             std::to_string(SectorsFor(fileSize)) + ")");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length), 0);
    const std::size_t available = static_cast<std::size_t>(std::min(length, fileSize - std::min(start, fileSize)));
    for (std::size_t done = 0; done < available;) {
        const ssize_t n = ::pread(in.get(), data.data() + done, available - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(which + " cannot be read: " + std::string(n < 0 ? std::strerror(errno) : "the file ended early"));
        done += static_cast<std::size_t>(n);
    }
    try {
        ReplaceFileContents(target, data);
    } catch (const FileWriteError& e) {
        Fail(which + " cannot be exported: " + e.what());
    }
}

std::uint64_t ImgArchive::EndSector() const {
    std::error_code ec;
    const auto size = fs::file_size(img_, ec);
    if (ec) Fail("the data file cannot be read: " + ec.message());
    std::uint64_t end = SectorsFor(size);
    for (const ImgDirEntry& e : entries_) end = std::max(end, std::uint64_t{e.Offset} + e.Size);
    return end;
}

std::uint32_t ImgArchive::WriteSectors(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) const {
    const std::uint64_t sectors = SectorsFor(bytes.size());
    if (sector + sectors > UINT32_MAX) Fail("the data file would grow beyond what its directory can address");
    Fd out(img_, O_WRONLY);
    if (!out.ok()) Fail("the data file cannot be written: " + std::string(std::strerror(errno)));
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(static_cast<std::size_t>(sectors * ImgSectorSize), 0);
    const std::uint64_t start = sector * ImgSectorSize;
    for (std::size_t done = 0; done < padded.size();) {
        const ssize_t n = ::pwrite(out.get(), padded.data() + done, padded.size() - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("the data file cannot be written: " + std::string(std::strerror(n < 0 ? errno : EIO)));
        done += static_cast<std::size_t>(n);
    }
    try {
        SyncToDisk(out.get(), img_);
    } catch (const FileWriteError& e) {
        Fail(e.what());
    }
    return static_cast<std::uint32_t>(sectors);
}

void ImgArchive::WriteDirectory(const std::vector<ImgDirEntry>& entries) {
    std::vector<std::uint8_t> bytes(entries.size() * ImgDirEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* p = bytes.data() + i * ImgDirEntrySize;
        PutU32(p, entries[i].Offset);
        PutU32(p + 4, entries[i].Size);
        std::memcpy(p + 8, entries[i].Name.data(), ImgNameSize);
    }
    try {
        ReplaceFileContents(dir_, bytes);
    } catch (const FileWriteError& e) {
        Fail(std::string("the directory cannot be written: ") + e.what());
    }
    // Only what is on disk is held.
    entries_ = entries;
}

std::vector<std::uint8_t> ImgArchive::ReadSource(const fs::path& file) const {
    try {
        return ReadWholeFile(file);
    } catch (const FileReadError& e) {
        Fail("\"" + file.string() + "\" cannot be read: " + e.what());
    }
}

void ImgArchive::IMGAddFile(const fs::path& file) {
    CheckWritable();
    const auto data = ReadSource(file);
    ImgDirEntry entry;
    entry.Offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(EndSector(), UINT32_MAX));
    entry.Size = WriteSectors(entry.Offset, data);
    entry.SetName(file.filename().string());
    auto entries = entries_;
    entries.push_back(entry);
    WriteDirectory(entries);
}

void ImgArchive::IMGRemoveFile(int index) {
    CheckIndex(index);
    CheckWritable();
    auto entries = entries_;
    entries.erase(entries.begin() + index);
    WriteDirectory(entries);
}

void ImgArchive::IMGReplaceFile(int index, const fs::path& file, int /*flags*/) {
    CheckIndex(index);
    CheckWritable();
    const auto data = ReadSource(file);
    auto entries = entries_;
    ImgDirEntry& entry = entries[static_cast<std::size_t>(index)];
    if (SectorsFor(data.size()) > entry.Size)
        entry.Offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(EndSector(), UINT32_MAX));
    entry.Size = WriteSectors(entry.Offset, data);
    WriteDirectory(entries);
}

void ImgArchive::IMGReDoDir() {
    CheckWritable();
    WriteDirectory(entries_);
}

} // namespace txdv::platform
