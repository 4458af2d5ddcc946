/*
 * Reads whole files, and writes them through a temporary file beside the target that replaces the
 * target by rename. AtomicFile makes the temporary with mkstemp and takes bytes at explicit
 * offsets with pwrite. Commit gives the temporary the target's mode, flushes it, closes it and
 * renames it. Until Commit finishes, the destructor unlinks the temporary.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace txdv::platform {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, int error) {
    throw FileWriteError("Cannot write \"" + file.string() + "\": " + std::strerror(error));
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw FileReadError("it is a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileReadError(std::strerror(errno));
    // The size comes from seeking to the end; a negative tellg or a failed seek raises
    // FileReadError.
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0);
    if (size < 0 || !in) throw FileReadError("it cannot be read");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size)) throw FileReadError("it cannot be read");
    return data;
}

std::string WhyNotWritable(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::strerror(errno);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "it is read-only";
    // Non-blocking, so a named pipe in place of the file cannot hold the program up.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

void SyncToDisk(int fd, const std::filesystem::path& what) {
    // fsync is retried while a signal interrupts it (EINTR); any other error raises.
    while (::fsync(fd) != 0)
        if (errno != EINTR) Fail(what, errno);
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)), file_(target_) {
    namespace fs = std::filesystem;
    if (!target_.has_filename()) throw FileWriteError("Cannot write \"" + target_.string() + "\": no file name");
    // Renaming over a link would replace the link and leave the file it names as it was.
    std::error_code ec;
    if (fs::is_symlink(target_, ec)) {
        fs::path resolved = fs::weakly_canonical(target_, ec);
        if (!ec) file_ = std::move(resolved);
    }
    const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    // The temporary is hidden and named after the file, e.g. .model.txd.XXXXXX, whose six X's
    // mkstemp replaces; staying in the same folder lets rename swap it in, since rename cannot
    // cross file systems.
    std::string leaf(1, '.');
    leaf.append(file_.filename().string()).append(".XXXXXX");
    std::string pattern = (folder / leaf).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) Fail(errno);
    // temp_ is set only once mkstemp has succeeded, so the destructor unlinks only a file this
    // object made.
    temp_ = std::move(pattern);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::Fail(int error) const { platform::Fail(target_, error); }

void AtomicFile::WriteAt(std::size_t offset, std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // Each write goes to offset + done, so a short write continues where it stopped; a write
        // of zero bytes counts as EIO.
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::Append(std::span<const std::uint8_t> bytes) {
    WriteAt(size_, bytes);
    size_ += bytes.size();
}

void AtomicFile::Commit() {
    struct stat old {};
    mode_t mode;
    if (::stat(file_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put back at once; with a
        // umask of 022 a new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) Fail(errno);
    SyncToDisk(fd_, target_);
    const int fd = fd_;
    // fd_ is cleared before close so the destructor never closes it again; temp_ is still set, so
    // a failure from here on still removes the temporary.
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(temp_.c_str(), file_.c_str()) != 0) Fail(errno);
    // After the rename the temporary's name belongs to the target, so it must not be unlinked.
    temp_.clear();
}

void ReplaceFileContents(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    AtomicFile out(file);
    out.Append(bytes);
    out.Commit();
}

} // namespace txdv::platform
