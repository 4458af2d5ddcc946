#pragma once
// Small settings and registration files written whole: a temporary file beside the target,
// renamed over it once everything is on disk, so a reader sees the old file or the new one.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace txdv::platform {

using ReplaceFileError = FileWriteError;

// Makes the missing folders and replaces the file with text. Raises ReplaceFileError, naming the
// file and the cause, when it cannot; the file is then as it was.
void ReplaceFile(const std::filesystem::path& file, std::string_view text);

} // namespace txdv::platform
