#pragma once
// Windows finds a file whatever the case of its name. Where the editor looks for a file under a
// name it made up itself (<name>.tga beside a model, the .img beside a .dir, import fall-backs),
// it looks the name up the same way in the file's folder.
#include <filesystem>
#include <optional>

namespace txdv::platform {

// The file itself when it is a regular file, else the first regular file of its folder (in name
// order) whose name differs from it only in the case of A-Z. Nothing when there is none.
std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& file);

} // namespace txdv::platform
