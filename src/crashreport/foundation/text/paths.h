#pragma once
// Paths of the crash reporter: extensions, absolute paths, the crash reporter's private
// temporary folder and the special folders of the desktop.
#include <string>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Removes everything from the last '.' on (the search does not stop at a "/").
WideString StripExtW(const WideString& path);

// The executable's folder with its trailing "/".
WideString ProgramFolderW();

// A path that does not start with "/" goes after the program's folder; then every "/./" becomes
// "/" and every "/../" goes with the folder before it, counted from the end so that nested
// ones each take one folder; a "/../" with no folder before it stays. Nothing else changes: a
// trailing "/." or "/..", and "//", stay as they are.
WideString MakeAbsolutePathW(const WideString& path);
// The same with a given program folder (ending with "/").
WideString MakeAbsolutePathIn(const WideString& path, const WideString& programFolder);

// The crash reporter's temporary folder with its trailing "/": "<exe name>.velExcept" inside
// the program's private temporary folder (else inside $XDG_RUNTIME_DIR, with the process id),
// made with mode 0700 on first use. Empty when it cannot be made or is not a folder of ours.
WideString GetLibTempFolder();
// "<base>/<name>/" made with mode 0700 inside base. Empty when base or the folder is a symlink,
// not a folder, owned by another user or writable by others, or cannot be made.
std::string MakePrivateFolderIn(const std::string& base, const std::string& name);
// Deletes the files of the crash reporter's temporary folder and then the folder; nothing when
// it does not exist. A folder that is no longer ours (a symlink, another owner) is left alone.
void ClearLibTempFolder();
// ClearLibTempFolder on a given folder.
void ClearPrivateFolder(const std::string& folder);

// Special folders by their CSIDL number.
enum : int {
    CSIDL_DESKTOPDIRECTORY = 16,  // the desktop (XDG_DESKTOP_DIR of user-dirs.dirs)
    CSIDL_APPDATA = 26,           // the user's application data ($XDG_DATA_HOME)
    CSIDL_COMMON_APPDATA = 35,    // application data of all users (first of $XDG_DATA_DIRS)
};
// The folder, or the program's folder when it is unknown; with a trailing "/" when withSlash,
// else without one.
WideString GetSpecialFolder(int csidl, bool withSlash);

} // namespace txdv::vel
