/*
 * Creates the target's folder, then passes the text's bytes unchanged to ReplaceFileContents,
 * which does the replacing.
 */
#include "platform/replace_file.h"

#include <cstdint>
#include <span>

namespace txdv::platform {

void ReplaceFile(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    // A bare file name has no parent path, so nothing is made; a folder that already exists is no
    // error.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw ReplaceFileError("Cannot write \"" + file.string() + "\": cannot make its folder: " + ec.message());
    ReplaceFileContents(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace txdv::platform
