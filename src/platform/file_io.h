#pragma once
// Whole-file reads, and whole-file writes that never leave a half-written file in place of a
// good one.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace txdv::platform {

class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole contents of a regular file. Raises FileReadError with the reason (no file name in
// the message: callers say which file and what it was for).
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);

// A file written beside its target under a temporary name and renamed over the target by Commit,
// once everything is on the disk; destroyed without Commit, it removes the temporary file and the
// target stays as it was. The target keeps its permissions (a new one gets those of the umask);
// through a symbolic link the file it points to is replaced. Every failure raises FileWriteError
// naming the target.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void WriteAt(std::size_t offset, std::span<const std::uint8_t> bytes);
    // Writes after the last byte appended (WriteAt does not move that point).
    void Append(std::span<const std::uint8_t> bytes);
    void Commit();

private:
    [[noreturn]] void Fail(int error) const;

    std::filesystem::path target_;
    // The file actually replaced: target_, or the file a link there points to.
    std::filesystem::path file_;
    std::string temp_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// Makes file hold exactly bytes: they go to a new file beside it, which is flushed to the disk
// and then renamed over it, so at every moment the name holds either the old or the new
// contents. The file keeps its permissions (a new one gets those of the umask); through a
// symbolic link the file it points to is replaced. Raises FileWriteError naming the file; the
// old file is then as it was.
void ReplaceFileContents(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Why the file cannot be opened for writing (the system's reason, or "it is read-only" for a file
// that grants nobody write permission, which even the superuser leaves alone), or an empty text
// when it can. The file is opened and closed again, never changed.
std::string WhyNotWritable(const std::filesystem::path& file);

// Flushes an open file descriptor's data to the disk. Raises FileWriteError naming what.
void SyncToDisk(int fd, const std::filesystem::path& what);

} // namespace txdv::platform
