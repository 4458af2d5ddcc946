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
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0);
    if (size < 0 || !in) throw FileReadError("it cannot be read");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size)) throw FileReadError("it cannot be read");
    return data;
}

void SyncToDisk(int fd, const std::filesystem::path& what) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) Fail(what, errno);
}

void ReplaceFileContents(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    if (!file.has_filename()) throw FileWriteError("Cannot write \"" + file.string() + "\": no file name");
    fs::path target = file;
    std::error_code ec;
    if (fs::is_symlink(file, ec)) {
        fs::path resolved = fs::weakly_canonical(file, ec);
        if (!ec) target = std::move(resolved);
    }
    // Built by appending: GCC 12 warns falsely about "literal" + std::string&& (-Wrestrict).
    std::string tempName = ".";
    tempName += target.filename().string();
    tempName += ".XXXXXX";
    std::string temp = (target.parent_path() / tempName).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) Fail(file, errno);
    // Until the rename succeeds, the new file is only a temporary one.
    struct Pending {
        int fd;
        const std::string& name;
        bool done = false;
        ~Pending() {
            if (fd >= 0) ::close(fd);
            if (!done) ::unlink(name.c_str());
        }
    } pending{fd, temp};

    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(file, n < 0 ? errno : EIO);
        at += static_cast<std::size_t>(n);
    }
    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
    }
    if (::fchmod(fd, mode) != 0) Fail(file, errno);
    SyncToDisk(fd, file);
    pending.fd = -1;
    if (::close(fd) != 0) Fail(file, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail(file, errno);
    pending.done = true;
}

} // namespace txdv::platform
