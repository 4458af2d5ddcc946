/*
 * Implements the two byte sources. MemorySource forwards to a MemoryStream, whose Take checks the
 * length before the single copy. FileSource opens the file read-only, records its size once, and
 * serves small sequential reads from a 64 KiB window refilled at the current position. Reads of
 * half the window or more go straight to the destination with positioned reads. Seek only moves
 * the position, and the window is reused whenever the position falls inside it again.
 */
#include "editor/core/dictionary/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "editor/core/dictionary/texture_layout.h"

namespace txdv::editor {
namespace {

// Small reads (headers, size words, palettes) come from one read of this many bytes.
constexpr std::size_t BufferSize = 64 * 1024;

} // namespace

// Take raises RangeError when fewer than count bytes remain, before anything is copied.
void MemorySource::Read(std::uint8_t* dest, std::size_t count) {
    const auto bytes = stream_.Take(count);
    if (count > 0) std::memcpy(dest, bytes.data(), count);
}

// Each failure path closes the descriptor itself before throwing, because the destructor does not
// run when a constructor throws.
FileSource::FileSource(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw TxdFormatError("the file cannot be opened: " + std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // errno is saved before close, which could overwrite it.
        const int error = errno;
        ::close(fd_);
        throw TxdFormatError("the file cannot be read: " + std::string(std::strerror(error)));
    }
    // A folder opens too, and its size is no size of data.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw TxdFormatError("it is not a file");
    }
    // The size is read once; a file that shrinks afterwards is caught only by ReadAt's early-end
    // error.
    size_ = static_cast<std::size_t>(info.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// pread leaves the file offset alone, which lets this be const. Because pread may return fewer
// bytes than asked, the loop repeats, and it retries when a signal interrupted the call.
void FileSource::ReadAt(std::size_t offset, std::uint8_t* dest, std::size_t count) const {
    while (count > 0) {
        const ssize_t n = ::pread(fd_, dest, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TxdFormatError("the file cannot be read: " + std::string(std::strerror(errno)));
        // The file was made shorter while it was read.
        if (n == 0) throw TxdFormatError("the file cannot be read: it ended early");
        dest += n;
        offset += static_cast<std::size_t>(n);
        count -= static_cast<std::size_t>(n);
    }
}

void FileSource::Read(std::uint8_t* dest, std::size_t count) {
    if (count > Remaining()) throw RangeError("Read beyond the end of the file");
    while (count > 0) {
        if (position_ >= bufferAt_ && position_ < bufferAt_ + buffered_) {
            const std::size_t n = std::min(count, bufferAt_ + buffered_ - position_);
            std::memcpy(dest, buffer_.data() + (position_ - bufferAt_), n);
            dest += n;
            position_ += n;
            count -= n;
        } else if (count >= BufferSize / 2) {
            ReadAt(position_, dest, count);
            position_ += count;
            count = 0;
        } else {
            buffer_.resize(BufferSize);
            bufferAt_ = position_;
            // This is never zero, because count > 0 and the range check guarantee position_ <
            // size_, so each pass makes progress.
            buffered_ = std::min(BufferSize, size_ - position_);
            ReadAt(bufferAt_, buffer_.data(), buffered_);
        }
    }
}

// A position equal to size_ is allowed; it leaves nothing to read.
void FileSource::Seek(std::size_t position) {
    if (position > size_) throw RangeError("Stream position out of range");
    position_ = position;
}

} // namespace txdv::editor
