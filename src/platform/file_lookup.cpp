/*
 * Looks for a file under its exact name first, and otherwise compares the names in its folder with
 * only A-Z folded to lower case.
 */
#include "platform/file_lookup.h"

#include <string>
#include <system_error>

namespace txdv::platform {
namespace {

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string wanted = AsciiLower(file.filename().string());
    std::optional<fs::path> found;
    // A folder that cannot be listed, or an error part-way through, ends the search with what was
    // found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const fs::path name = it->path().filename();
        if (AsciiLower(name.string()) != wanted) continue;
        // Of several matches the smallest name wins (for example "A.TGA" before "a.tga"), so the
        // result does not depend on directory order.
        if (!found || name < found->filename()) found = folder / name;
    }
    return found;
}

} // namespace txdv::platform
