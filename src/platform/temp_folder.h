#pragma once
// The program's private temporary folder: one per process, made on first use under $TMPDIR.
#include <string>

namespace txdv::platform {

// Full path of the folder, always ending with "/". Made once (mkdtemp of "txdvostrane.XXXXXX"
// under $TMPDIR, or /tmp when that is unset or empty) and removed with its contents at exit.
// Raises std::runtime_error when the folder cannot be made.
const std::string& GetTempFolder();

// Same folder; kept as a separate name because callers of both exist in the editor.
const std::string& TempFolder();

} // namespace txdv::platform
