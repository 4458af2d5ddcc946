/*
 * Resolves the crash reporter's file-system locations: absolute paths normalised against the
 * executable's folder, a private temporary folder, and desktop and data folders from the XDG
 * variables with home-folder fallbacks. GetLibTempFolder tries each place LibTempFolderPlaces
 * lists, in order, and MakePrivateFolderIn creates and checks the folder there. ClearPrivateFolder
 * empties it through a directory descriptor. GetSpecialFolder maps a CSIDL number to an XDG helper
 * and falls back to the program folder when that helper gives nothing.
 */
#include "crashreport/foundation/text/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/text/texts.h"
#include "platform/temp_folder.h"

namespace txdv::vel {
namespace {

// True only for a real folder owned by the effective user and not writable by group or others;
// lstat does not follow a symlink, so a link to a folder fails S_ISDIR.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Keeps a lone "/" so the root stays a valid path; "/tmp//" becomes "/tmp".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string LibTempFolderName() {
    const WideString exe = PathFileNameW(Utf8ToWide(GetModulePath(MainModule())));
    return WideToUtf8(StripExtW(exe)) + ".velExcept";
}

// Where the folder lives: the program's private temporary folder, else $XDG_RUNTIME_DIR (per
// process, since that one is shared by the user's programs).
std::vector<std::pair<std::string, std::string>> LibTempFolderPlaces() {
    std::vector<std::pair<std::string, std::string>> places;
    const std::string name = LibTempFolderName();
    // A failing GetTempFolder drops only the first place, so $XDG_RUNTIME_DIR is still tried.
    try {
        places.emplace_back(WithoutTrailingSlash(platform::GetTempFolder()), name);
    } catch (const std::exception&) {
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        places.emplace_back(WithoutTrailingSlash(runtime), name + "." + std::to_string(::getpid()));
    return places;
}

// $HOME when absolute, else the effective user's password-database entry; empty when neither gives
// an absolute folder.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return WithoutTrailingSlash(home);
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns zero with found left null when no entry exists, so both are checked.
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr && pw.pw_dir[0] == '/')
        return WithoutTrailingSlash(pw.pw_dir);
    return {};
}

// An XDG folder variable; its default below the home folder when unset or not absolute.
std::string XdgFolder(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return WithoutTrailingSlash(value);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + belowHome;
}

// A missing user-dirs.dirs ends the loop at once; then home/Desktop is used when it is a folder,
// else home.
std::string DesktopFolder() {
    const std::string home = HomeFolder();
    std::ifstream dirs(XdgFolder("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        // rfind at position 0 is a starts-with test.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // XDG_DESKTOP_DIR="$HOME/Desktop" loses its quotes, then the five characters of "$HOME"
        // give way to the home folder; a value still relative afterwards is skipped.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0 && !home.empty()) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    }
    if (home.empty()) return {};
    struct stat st {};
    return ::stat((home + "/Desktop").c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? home + "/Desktop" : home;
}

// First absolute entry of $XDG_DATA_DIRS: "rel:/usr/share/:/opt" gives "/usr/share".
std::string CommonDataFolder() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs != nullptr ? dirs : "";
    std::size_t start = 0;
    // The <= bound also visits the entry after the last colon; an unset or empty variable yields
    // one empty entry and ends on the default.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') return WithoutTrailingSlash(entry);
        start = end + 1;
    }
    return "/usr/local/share";
}

} // namespace

WideString StripExtW(const WideString& path) { return path.substr(0, path.size() - PathExtW(path).size()); }

WideString ProgramFolderW() {
    const WideString folder = PathFolderW(Utf8ToWide(GetModulePath(MainModule())));
    return folder.empty() ? u"/" : folder;
}

WideString MakeAbsolutePathW(const WideString& path) { return MakeAbsolutePathIn(path, ProgramFolderW()); }

// Worked: "/a/b/../c" splits into a, b, .., c; walking back from the end, ".." leaves one pending
// parent that swallows "b", giving "/a/c". In "/../x" no folder is left to take, so ".." is put
// back.
WideString MakeAbsolutePathIn(const WideString& path, const WideString& programFolder) {
    const WideString full = !path.empty() && path[0] == u'/' ? path : programFolder + path;
    if (full.empty() || full[0] != u'/') return full;
    // The names between the slashes after the leading one; the last is never followed by a "/".
    std::vector<WideString> names;
    for (std::size_t start = 1;;) {
        const std::size_t slash = full.find(u'/', start);
        names.push_back(full.substr(start, slash == WideString::npos ? WideString::npos : slash - start));
        if (slash == WideString::npos) break;
        start = slash + 1;
    }
    std::vector<WideString> kept;
    std::size_t pendingParents = 0;
    // The last name is kept unexamined, so a trailing "." or ".." survives; empty names from "//"
    // are kept too.
    kept.push_back(names.back());
    // i-- > 0 walks from size-2 down to 0 without unsigned wrap.
    for (std::size_t i = names.size() - 1; i-- > 0;) {
        if (names[i] == u".") continue;
        if (names[i] == u"..") {
            ++pendingParents;
        } else if (pendingParents > 0) {
            --pendingParents;
        } else {
            kept.push_back(names[i]);
        }
    }
    for (; pendingParents > 0; --pendingParents) kept.push_back(u"..");
    WideString out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) out += u"/" + *it;
    return out;
}

// A name with "/" is refused so the folder lies directly inside base, which must itself pass
// IsOwnPrivateFolder.
std::string MakePrivateFolderIn(const std::string& base, const std::string& name) {
    const std::string root = WithoutTrailingSlash(base);
    if (root.empty() || name.empty() || name.find('/') != std::string::npos || !IsOwnPrivateFolder(root)) return {};
    const std::string folder = (root == "/" ? "" : root) + "/" + name;
    // EEXIST is accepted since the folder may already exist; the second check then rejects one
    // owned by another user, writable by others, or a symlink.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsOwnPrivateFolder(folder) ? folder + "/" : std::string();
}

WideString GetLibTempFolder() {
    for (const auto& [base, name] : LibTempFolderPlaces()) {
        const std::string folder = MakePrivateFolderIn(base, name);
        if (!folder.empty()) return Utf8ToWide(folder);
    }
    return {};
}

// Opens with O_NOFOLLOW, checks the owner on that descriptor and deletes relative to it, so checks
// and deletions concern the same folder. Subfolders are left, and rmdir fails while any remain.
void ClearPrivateFolder(const std::string& folder) {
    const std::string path = WithoutTrailingSlash(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    // Once fdopendir succeeds the descriptor belongs to dir and closedir closes it.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat entry {};
        if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(entry.st_mode))
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
}

void ClearLibTempFolder() {
    // Clears every place, not only the one GetLibTempFolder picked.
    for (const auto& [base, name] : LibTempFolderPlaces()) ClearPrivateFolder(base + "/" + name);
}

WideString GetSpecialFolder(int csidl, bool withSlash) {
    std::string folder;
    switch (csidl) {
    case CSIDL_DESKTOPDIRECTORY: folder = DesktopFolder(); break;
    case CSIDL_APPDATA: folder = XdgFolder("XDG_DATA_HOME", "/.local/share"); break;
    case CSIDL_COMMON_APPDATA: folder = CommonDataFolder(); break;
    default: break;
    }
    WideString text = folder.empty() ? ProgramFolderW() : Utf8ToWide(folder);
    while (text.size() > 1 && text.back() == u'/') text.pop_back();
    if (withSlash && text.back() != u'/') text += u'/';
    return text;
}

} // namespace txdv::vel
