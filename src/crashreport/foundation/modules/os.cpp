/*
 * Describes the platform for the crash report, behind helpers shaped after Windows ones. GetOsText
 * builds a TOS once from uname and os-release under a mutex, then copies the cached record out.
 * The Windows version classifiers turn version numbers into indexes of the name table that
 * OsKindName reads. The path helpers split off a drive or share prefix and match each component's
 * spelling against the disk. The tick functions count 32-bit milliseconds that wrap.
 */
#include "crashreport/foundation/modules/os.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

// --- The operating-system description

namespace {

// Indexed by the kinds Win9xKind and NtKind return; entry 0 also serves any kind past the end.
constexpr const char* kOsNames[] = {
    "None",         "Windows 95",      "Windows 95 OSR-2", "Windows 98",   "Windows 98 SE", "Windows ME",
    "Windows 9x New", "Windows NT 3",  "Windows NT 4",     "Windows 2000", "Windows XP",    "Windows 2003",
    "Windows Vista", "Windows 2008",   "Windows 7",        "Windows 2008 R2", "Windows 8",  "Windows 2012",
    "Windows 8.1",  "Windows 2012 R2", "Windows 10",       "Windows 2016", "Windows NT New"};

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    // Reads 4096-byte chunks until the stream ends or fails, so a missing file gives empty.
    // Reading stops once at least 65536 bytes are held, so the last chunk can run past that.
    while (in && text.size() < 65536) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// One value of an os-release line: quoted with " (backslash escapes), with ' (literal), or bare.
std::string ShellValue(std::string_view v) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // Outside quotes, a quote character opens a quoted part, and only the same character
        // closes it. A backslash takes the next character literally except inside single quotes,
        // so "A \"B\"" gives A "B" while 'a\b' keeps a\b; a backslash at the very end is kept.
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < v.size()) {
            out += v[++i];
        } else {
            out += c;
        }
    }
    return out;
}

// Bytes up to 32, meaning space and control characters, are trimmed from both ends.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// Guards osCached and osCache, which GetOsText fills on first use.
std::mutex osMutex;
bool osCached = false;
TOS osCache;

} // namespace

AnsiString OsKindName(unsigned kind) { return kind < std::size(kOsNames) ? kOsNames[kind] : kOsNames[0]; }

unsigned Win9xKind(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    if (major < 4) return 0;
    if (major > 4) return 6;
    // For minors below 10, a build up to 1000 gives 1 and a later build gives 2.
    if (minor < 10) return build <= 1000 ? 1 : 2;
    // For 4.10, build 1998 gives 3 and build 2222 gives 4; minors 11 to 90 give 5, and higher
    // minors, like any major above 4, give 6.
    if (minor == 10) return build <= 2000 ? 3 : build <= 2700 ? 4 : 5;
    if (minor <= 90) return 5;
    return 6;
}

unsigned NtKind(std::uint32_t major, std::uint32_t minor, std::uint32_t productType) {
    const bool workstation = productType == 1;
    switch (major) {
    case 0: case 1: case 2: case 3: return 7;
    case 4: return 8;
    // For major 5, minor 0 gives 9 and minor 1 gives 10 whatever the product type; higher minors
    // give 10 on a workstation and 11 otherwise.
    case 5: return minor == 0 ? 9 : minor == 1 || workstation ? 10 : 11;
    case 6:
        if (minor > 3) return 22;
        // Minors 0 to 3 come in pairs: minor m gives 12 + 2m for a workstation and one more
        // otherwise. For example, 6.1 gives 14 (Windows 7) or 15 (Windows 2008 R2).
        return 12 + 2 * minor + (workstation ? 0 : 1);
    case 10: return workstation ? 20 : 21;
    default: return 22;
    }
}

std::uint32_t ServicePackOfText(const WideString& text) {
    // A text of 13 characters or fewer gives 0; otherwise whatever follows the 13th character is
    // parsed as the number.
    if (text.size() <= 13) return 0;
    const WideString rest = text.substr(13);
    return static_cast<std::uint32_t>(ParseIntW(false, rest, static_cast<int>(rest.size())));
}

WideString ComposeOsText(const WideString& name, unsigned kind, const TOsTextFlags& flags,
                         const WideString& servicePackText) {
    WideString text = name;
    // The suffixes apply only with flags.IsWinNT, in this fixed order, and "Media Center" only
    // below kind 12. For example, "Windows XP", kind 10, with Media Center and x64 gives "Windows
    // XP Media Center x64".
    if (flags.IsWinNT) {
        if (flags.R2) text += u" R2";
        if (flags.TabletPc) text += u" Tablet PC";
        if (flags.Starter) text += u" Starter";
        if (flags.MediaCenter && kind < 12) text += u" Media Center";
        if (flags.IsX64) text += u" x64";
    }
    if (!servicePackText.empty()) text += u" " + servicePackText;
    return text;
}

AnsiString OsReleaseName(std::string_view osRelease) {
    std::string pretty, name, version;
    // Goes line by line; blank lines, '#' comments and lines without '=' are skipped, and a later
    // line for the same key replaces an earlier one.
    while (!osRelease.empty()) {
        const std::size_t eol = osRelease.find('\n');
        const std::string_view line = TrimView(osRelease.substr(0, eol));
        osRelease.remove_prefix(eol == std::string_view::npos ? osRelease.size() : eol + 1);
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        if (key == "PRETTY_NAME") pretty = ShellValue(line.substr(eq + 1));
        else if (key == "NAME") name = ShellValue(line.substr(eq + 1));
        else if (key == "VERSION") version = ShellValue(line.substr(eq + 1));
    }
    // PRETTY_NAME wins when it holds more than blanks. Otherwise NAME and VERSION are joined by a
    // space, or NAME stands alone when VERSION is blank.
    if (!TrimView(pretty).empty()) return std::string(TrimView(pretty));
    std::string text(TrimView(name));
    if (!text.empty() && !TrimView(version).empty()) text.append(" ").append(TrimView(version));
    return text;
}

void KernelReleaseNumbers(std::string_view release, std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build) {
    std::uint32_t* parts[3] = {&major, &minor, &build};
    for (std::uint32_t* p : parts) *p = 0;
    std::size_t i = 0;
    for (std::uint32_t* p : parts) {
        // Parses up to three dot-separated runs of digits and stops at any other character.
        // "6.8.0-45-generic" gives 6, 8, 0, and "5.15" gives 5, 15, 0; a release not starting with
        // a digit leaves all three 0.
        if (i >= release.size() || release[i] < '0' || release[i] > '9') return;
        std::uint64_t v = 0;
        // Each part saturates at 0xFFFFFFFF instead of wrapping on a long run of digits.
        for (; i < release.size() && release[i] >= '0' && release[i] <= '9'; ++i) v = std::min<std::uint64_t>(v * 10 + (release[i] - '0'), 0xFFFFFFFFu);
        *p = static_cast<std::uint32_t>(v);
        if (i >= release.size() || release[i] != '.') return;
        ++i;
    }
}

TOS BuildOs(std::string_view sysname, std::string_view release, std::string_view machine, std::string_view osRelease) {
    TOS os;
    os.IsWinNT = 1;
    KernelReleaseNumbers(release, os.MajorVersion, os.MinorVersion, os.BuildNumber);
    // BuildText keeps the whole kernel release, suffix included, while the numbers stop at the
    // first non-digit.
    os.BuildText = Utf8ToWide(std::string(release));
    os.IsX64 = machine == "x86_64" ? 1 : 0;
    std::string name = OsReleaseName(osRelease);
    // Without a name from os-release, the kernel's sysname is used, and "Linux" when that is empty
    // too.
    if (name.empty()) name = sysname.empty() ? "Linux" : std::string(sysname);
    TOsTextFlags flags;
    flags.IsX64 = os.IsX64 != 0;
    os.Description = ComposeOsText(Utf8ToWide(name), os.OsKind, flags, os.ServicePackText);
    return os;
}

void GetOsText(TOS& os) {
    std::lock_guard lock(osMutex);
    // A cached record whose description is empty is built again.
    if (!osCached || osCache.Description.empty()) {
        utsname u{};
        // When uname fails, the fields are cleared, so BuildOs falls back to "Linux" with zero
        // version numbers.
        if (::uname(&u) != 0) u = utsname{};
        std::string osRelease = ReadSmallFile("/etc/os-release");
        // /usr/lib/os-release is read only when /etc/os-release gives nothing.
        if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
        osCache = BuildOs(u.sysname, u.release, u.machine, osRelease);
        osCached = true;
    }
    // The copy is made under the lock, so no caller sees a record that is still being built.
    os = osCache;
}

// --- Version, drive and path texts

AnsiString VersionNumbersTextA(std::uint32_t ls, std::uint32_t ms) {
    // ms holds the first two numbers and ls the last two, each as its high and low 16 bits: ms
    // 0x00050002 with ls 0x00030001 gives 5, 2, 3 and 1 in that order.
    return UIntToStrPadA(ms >> 16, 0, ' ') + "." + UIntToStrPadA(ms & 0xFFFF, 0, ' ') + "." +
           UIntToStrPadA(ls >> 16, 0, ' ') + "." + UIntToStrPadA(ls & 0xFFFF, 0, ' ');
}

WideString VersionNumbersTextW(std::uint32_t ls, std::uint32_t ms) { return AnsiToWide(VersionNumbersTextA(ls, ms)); }

namespace {

template <class C>
bool IsSep(C c) { return c == C('\\') || c == C('/'); }

} // namespace

AnsiString PathDriveA(const AnsiString& path) {
    if (path.size() < 2) return {};
    // "C:\x" gives its first three characters, "C:\". For a path starting with two separators,
    // "\\srv\share\x" gives "\\srv\share\", "\\srv\share" gives the whole path, and "\\srv" gives
    // empty. Any other path starting with '/' gives "/".
    if (path[1] == ':') return path.substr(0, 3);
    if (IsSep(path[0]) && IsSep(path[1])) {
        const std::size_t afterServer = path.find_first_of("\\/", 2);
        if (afterServer == std::string::npos) return {};
        const std::size_t afterShare = path.find_first_of("\\/", afterServer + 1);
        return afterShare == std::string::npos ? path : path.substr(0, afterShare + 1);
    }
    if (path[0] == '/') return "/";
    return {};
}

namespace {

// The name the folder holds for component: itself when it exists, else the first entry equal to it
// ignoring case; empty when neither.
WideString FoundName(const WideString& folder, const WideString& component) {
    // An empty folder means the working directory; backslashes become '/' before the lookup.
    std::string dir = folder.empty() ? std::string(".") : WideToUtf8(folder);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    const std::string exact = (folder.empty() ? std::string() : dir + "/") + WideToUtf8(component);
    struct stat st {};
    // A name that exists as written is kept without reading the folder; lstat does not follow a
    // final symbolic link, so a dangling link still counts.
    if (::lstat(exact.c_str(), &st) == 0) return component;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return {};
    WideString found;
    while (const dirent* e = ::readdir(d)) {
        const WideString entry = Utf8ToWide(e->d_name);
        // Otherwise the first entry EqualTextW accepts, in readdir order, gives the spelling; a
        // folder that cannot be opened gives empty.
        if (EqualTextW(entry, component)) {
            found = entry;
            break;
        }
    }
    ::closedir(d);
    return found;
}

template <class S>
S WithoutTrailingSep(S path) {
    // The root alone stays what it is.
    if (path.size() > 1 && IsSep(path.back())) path.pop_back();
    return path;
}

// path has lost its trailing separator; drive is its drive part, copied unchanged. Each component
// is looked up in the folder the result names so far: Linux compares names exactly, so the folder
// must be spelled as the disk has it.
WideString ShortPathFrom(const WideString& path, const WideString& drive) {
    // A path no longer than its drive, or not starting with it, comes back unchanged.
    if (drive.size() >= path.size() || path.compare(0, drive.size(), drive) != 0) return path;
    WideString result = drive;
    std::size_t at = drive.size();
    // The <= lets the pass after the last separator handle the final component. For example, with
    // drive "/" and path "/usr/LIB", "usr" is looked up in "/" and "LIB" in "/usr", becoming "lib"
    // when only that spelling exists.
    while (at <= path.size()) {
        std::size_t end = at;
        while (end < path.size() && !IsSep(path[end])) ++end;
        const WideString component = path.substr(at, end - at);
        WideString name = component;
        // Empty components from doubled separators, and components holding '*' or '?', are kept as
        // written.
        if (!component.empty() && component.find_first_of(u"*?") == WideString::npos) {
            const WideString found = FoundName(result, component);
            if (!found.empty()) name = found;
        }
        result += name;
        if (end < path.size()) result += path[end];
        at = end + 1;
    }
    return WithoutTrailingSep(result);
}

} // namespace

WideString ShortPathW(const WideString& path) {
    const WideString trimmed = WithoutTrailingSep(path);
    // The trailing separator is dropped first, so the last component is looked up by its name.
    return ShortPathFrom(trimmed, PathRootW(trimmed));
}

AnsiString ShortPathA(const AnsiString& path) {
    const AnsiString trimmed = WithoutTrailingSep(path);
    // The ANSI form goes through wide text and takes its prefix from PathDriveA.
    return WideToAnsi(ShortPathFrom(AnsiToWide(trimmed), AnsiToWide(PathDriveA(trimmed))));
}

// --- Ticks

std::uint32_t TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time in milliseconds, cut to 32 bits, so the count wraps every 2^32 ms, about 49.7
    // days.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t TicksBetween(std::uint32_t start, std::uint32_t now) {
    // Across a wrap, the distance is counted through 0xFFFFFFFF: start 0xFFFFFFF0 and now 5 give 5
    // + 15 = 20.
    return now >= start ? now - start : now + (0xFFFFFFFFu - start);
}

std::uint32_t TicksSince(std::uint32_t start) { return TicksBetween(start, TickCount()); }

// --- Windows 9x routines

std::uint32_t QueryFreeSystemResources(std::uint32_t) { return 0; }
std::uint32_t GetWin9xIdXorValue() { return 0; }
bool IsWin95IdLayout() { return false; }

// --- The exception-object hook

std::atomic<TExceptObjectProc> ExceptObjProc{nullptr};

namespace {

std::unique_ptr<VelException> MakeVelException(const std::string& message) {
    return std::make_unique<VelException>(message);
}

} // namespace

void InstallExceptObjectHook() {
    // The factory is set only while ExceptionClassHook is still empty, and only then is
    // ExceptObjProc set; a second call, or a hook already set elsewhere, changes nothing.
    VelExceptionFactory expected = nullptr;
    if (ExceptionClassHook.compare_exchange_strong(expected, &MakeVelException)) ExceptObjProc.store(&MakeUnknownExceptObject);
}

std::unique_ptr<VelException> MakeUnknownExceptObject(const TExceptRecord*) {
    return NewVelException("Unknown exception. If you want to know more, you have to add SysUtils to your project.");
}

} // namespace txdv::vel
