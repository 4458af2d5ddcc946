/*
 * Provides one private temporary folder per process through a function-local static. The first
 * call to either accessor creates it with mkdtemp, and static destruction at exit removes it with
 * everything in it. Both accessors return the same string.
 */
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace txdv::platform {
namespace {

class PrivateTempFolder {
public:
    PrivateTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string root = (base != nullptr && *base != '\0') ? base : "/tmp";
        // A TMPDIR of "/var/tmp" gets its slash here, so the pattern becomes
        // "/var/tmp/txdvostrane.XXXXXX".
        if (root.back() != '/') root += '/';
        std::string pattern = root + "txdvostrane.XXXXXX";
        // mkdtemp rewrites the six X characters in place, so it needs a writable NUL-terminated
        // buffer, not the string's const data.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("Cannot make a temporary folder in " + root + ": " + std::strerror(errno));
        path_ = buffer.data();
        path_ += '/';
    }
    ~PrivateTempFolder() {
        std::error_code ignored;
        // Errors are ignored because this runs during exit and must not throw.
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

const std::string& GetTempFolder() {
    static const PrivateTempFolder folder;
    return folder.Path();
}

const std::string& TempFolder() { return GetTempFolder(); }

} // namespace txdv::platform
