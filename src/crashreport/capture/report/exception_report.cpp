// The exception object's report: the header with its Linux sources, the text and the wait for
// the completion.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// Counts header builds across the whole process; each header that reaches its "exception number"
// field takes the next value, so the first report shows 1.
std::atomic<std::uint64_t> exceptionNumber{0};

// Highest user-space address of the 47-bit layout the kernel hands out by default.
constexpr std::uintptr_t kUserSpaceEnd = 0x7FFFFFFFF000;

// Reads in 4096-byte chunks until the end, or until at least 1 MiB has been read, so the result
// can exceed 1 MiB by up to one chunk; a file that cannot be opened gives empty text.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < (1u << 20)) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

WideString Decimal(std::uint64_t n) { return AnsiToWide(std::to_string(n)); }

// Milliseconds on the monotonic clock, e.g. 12 s plus 345,678,901 ns gives 12345; ProgramUpTime
// subtracts ReporterStartTime from it.
std::int64_t MonotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Uses the effective user; when the lookup fails the name is the uid in decimal, and uid 0 gets "
// <admin>" added, e.g. "root  <admin>".
WideString UserName() {
    const uid_t uid = ::geteuid();
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    WideString name = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
                          ? Utf8ToWide(found->pw_name)
                          : Decimal(uid);
    return uid == 0 ? name + u"  <admin>" : name;
}

WideString OperatingSystem() {
    TOS os;
    GetOsText(os);
    return os.Description + u" build " + os.BuildText;
}

// The language the program's messages are in: what a program that calls setlocale(LC_ALL, "")
// would take.
WideString SystemLanguage() {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG; unset or empty variables are skipped,
    // and "C" is used when none has a value.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return Utf8ToWide(value);
    }
    return u"C";
}

WideString SystemUpTime() {
    const std::string uptime = ReadSmallFile("/proc/uptime");
    if (uptime.empty()) return {};
    // /proc/uptime starts with seconds and a fraction; strtod stops at the first blank and the
    // cast truncates it, e.g. "3725.42 7000.10" gives 3725.
    return DurationText(static_cast<std::int64_t>(std::strtod(uptime.c_str(), nullptr)));
}

WideString ProgramUpTime() {
    const std::int64_t start = ReporterStartTime();
    // A start time of 0 yields empty text, so the header leaves the field out.
    if (start == 0) return {};
    // A negative difference is clamped to 0.
    const std::int64_t ms = std::max<std::int64_t>(MonotonicMs() - start, 0);
    const WideString text = DurationText(ms / 1000);
    // When DurationText gives nothing for the whole seconds, the raw count is shown instead, e.g.
    // 750 ms gives "750 milliseconds".
    return text.empty() ? Decimal(static_cast<std::uint64_t>(ms)) + u" milliseconds" : text;
}

// "model name" of /proc/cpuinfo with its blanks collapsed, and the online processor count.
TField Processors() {
    std::istringstream lines(ReadSmallFile("/proc/cpuinfo"));
    WideString name;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos) name = Utf8ToWide(line.substr(colon + 1));
        // Only the first "model name" line is used, even when it has no colon.
        break;
    }
    // Repeats until no double blank is left, e.g. "Core   i7" becomes "Core i7".
    while (ReplaceStrW(name, u"  ", u" ", false)) {
    }
    TrimW(name);
    if (name.empty()) return {};
    // sysconf returns -1 on failure, so the count is at least 1; more than one processor gives
    // "processors" with e.g. "8x " before the name.
    const long count = std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L);
    if (count == 1) return {u"processor", name};
    return {u"processors", Decimal(static_cast<std::uint64_t>(count)) + u"x " + name};
}

WideString PhysicalMemory() {
    std::istringstream lines(ReadSmallFile("/proc/meminfo"));
    std::uint64_t total = 0, available = 0;
    bool haveTotal = false, haveAvailable = false;
    for (std::string key; lines >> key;) {
        std::uint64_t kb = 0;
        lines >> kb;
        // /proc/meminfo values are in kB, so they are multiplied by 1024; ignore skips the " kB"
        // rest of the line. Both values are needed or the field is empty.
        if (key == "MemTotal:") total = kb * 1024, haveTotal = true;
        if (key == "MemAvailable:") available = kb * 1024, haveAvailable = true;
        lines.ignore(64, '\n');
    }
    return haveTotal && haveAvailable ? PhysicalMemoryText(available, total) : WideString();
}

std::uint64_t FreeBytes(const char* path) {
    struct statvfs fs {};
    if (::statvfs(path, &fs) != 0) return 0;
    // f_bfree also counts blocks reserved for the superuser; a failed statvfs gives 0.
    return static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
}

// The folder where the file system holding path is mounted: the highest folder above it on the
// same device.
std::string MountPointOf(const std::string& path) {
    struct stat own {};
    // Empty when path itself cannot be stat'ed.
    if (::stat(path.c_str(), &own) != 0) return {};
    std::filesystem::path mount = path;
    // Climbs while the parent is on the same device, e.g. /home/u/app/bin on the /home device goes
    // to /home/u/app, /home/u, /home, then / is on another device, so "/home" is returned.
    for (std::filesystem::path folder = mount.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || st.st_dev != own.st_dev) break;
        mount = folder;
        if (folder == folder.root_path()) break;
    }
    return mount.string();
}

WideString FreeDiskSpace() {
    struct stat root {}, exe {};
    if (::stat("/", &root) != 0) return {};
    WideString text = u"(/) " + SizeTextW(static_cast<std::int64_t>(FreeBytes("/")));
    const std::string program = GetModulePath(MainModule());
    // The root file system is always listed; the program's mount point is added only when the
    // executable lies on another device, e.g. "(/) 12 GB (/home) 40 GB".
    if (!program.empty() && ::stat(program.c_str(), &exe) == 0 && exe.st_dev != root.st_dev) {
        const std::string mount = MountPointOf(program);
        text += u" (" + Utf8ToWide(mount) + u") " + SizeTextW(static_cast<std::int64_t>(FreeBytes(mount.c_str())));
    }
    return text;
}

// Memory of no module (mappings without a file that can be accessed) and the largest gap of
// the user address space.
void MemoryUse(std::uint64_t& allocated, std::uint64_t& largestFree) {
    allocated = largestFree = 0;
    std::istringstream lines(ReadSmallFile("/proc/self/maps"));
    std::uintptr_t previousEnd = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // Mappings at or above the 47-bit limit, such as the high vsyscall page, take part in
        // neither sum.
        if (start >= kUserSpaceEnd) continue;
        // The gap search relies on /proc/self/maps listing mappings in ascending address order;
        // e.g. mappings 0x1000-0x3000 and 0x8000-0x9000 leave gaps of 0x1000 and 0x5000.
        if (start > previousEnd) largestFree = std::max<std::uint64_t>(largestFree, start - previousEnd);
        previousEnd = std::max(previousEnd, end);
        const bool accessible = perms.find_first_of("rwx") != std::string::npos;
        const bool kernel = path == "[vdso]" || path == "[vvar]" || path == "[vsyscall]";
        // Counts mappings without a file (empty path) or with a bracketed name such as [heap] or
        // [stack], leaving out the kernel's vdso, vvar and vsyscall and pages with none of r, w
        // and x, such as guard pages.
        if (accessible && !kernel && (path.empty() || path[0] == '[')) allocated += end - start;
    }
    // The space between the last mapping and the limit also counts as a gap.
    if (kUserSpaceEnd > previousEnd) largestFree = std::max<std::uint64_t>(largestFree, kUserSpaceEnd - previousEnd);
}

WideString CommandLine() {
    const std::string raw = ReadSmallFile("/proc/self/cmdline");
    std::vector<std::string> arguments;
    // Arguments are separated by NULs, e.g. "app\0-v\0" gives "app" and "-v"; a final argument
    // without a closing NUL is taken through the npos branch, and empty text gives no arguments.
    for (std::size_t start = 0; start < raw.size();) {
        const std::size_t end = raw.find('\0', start);
        arguments.push_back(raw.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return CommandLineText(arguments);
}

WideString FileNameOf(const std::string& path) { return PathFileNameW(Utf8ToWide(path)); }

} // namespace

// Fields appear in the order of the add calls; values that throw or come back empty are left out,
// as is any field whose lambda never runs.
std::vector<TField> TIVEException::BuildHeader() {
    std::vector<TField> fields;
    fields.reserve(64);
    // Each value in its own guard: a value that cannot be had is left out.
    const auto add = [&](const WideString& name, const std::function<WideString()>& value) {
        try {
            WideString v = value();
            if (!v.empty()) fields.push_back({name, std::move(v)});
        } catch (...) {
        }
    };
    add(u"date/time", [&] { return ReportDateTimeText(created_); });
    add(u"computer name", [] { return GetComputerNameText(); });
    add(u"user name", [] { return UserName(); });
    add(u"operating system", [] { return OperatingSystem(); });
    add(u"system language", [] { return SystemLanguage(); });
    add(u"system up time", [] { return SystemUpTime(); });
    add(u"program up time", [] { return ProgramUpTime(); });
    try {
        TField processors = Processors();
        if (!processors.Content.empty()) fields.push_back(std::move(processors));
    } catch (...) {
    }
    add(u"physical memory", [] { return PhysicalMemory(); });
    add(u"free disk space", [] { return FreeDiskSpace(); });
    add(u"display mode", [] {
        const auto mode = ExceptionSeam().DisplayModeText;
        return mode != nullptr ? mode() : WideString();
    });
    add(u"process id", [] { return UIntToHexPadW(static_cast<std::uint32_t>(::getpid()), 0, u'0'); });
    std::uint64_t allocated = 0, largestFree = 0;
    try {
        MemoryUse(allocated, largestFree);
    } catch (...) {
    }
    // Zero from MemoryUse, also when it threw part way, leaves these fields out.
    add(u"allocated memory", [&] { return allocated != 0 ? SizeTextW(static_cast<std::int64_t>(allocated)) : WideString(); });
    add(u"largest free block", [&] { return largestFree != 0 ? SizeTextW(static_cast<std::int64_t>(largestFree)) : WideString(); });
    add(u"command line", [] { return CommandLine(); });
    const std::uintptr_t main = MainModule(), own = ModuleInstance();
    add(u"executable", [&] { return FileNameOf(GetModulePath(main)); });
    add(u"current module", [&] { return own != main ? FileNameOf(GetModulePath(own)) : WideString(); });
    // With a shared package, the executable's file supplies the date and version even when this
    // code runs in another module; the label follows that choice.
    const bool inMain = own == main || SharedPackage();
    const std::string file = GetModulePath(inMain ? main : own);
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0) {
        add(inMain ? u"exec. date/time" : u"module date/time", [&] { return FileDateTimeText(st.st_mtime); });
        add(u"version", [&] {
            const WideString version = VersionText();
            // An empty VersionText falls back to the file's own version text.
            return !version.empty() ? version : GetFileVersionText(Utf8ToWide(file));
        });
    }
    add(u"compiled with", [] { return AnsiToWide("GCC " __VERSION__); });
    add(u"velExcept version", [] { return WideString(VelExceptVersion); });
    // The lambda holds plugin by reference but runs at once inside add, while the loop still holds
    // it.
    for (const TReportPlugin& plugin : PluginsNamed(ReadStrProp("Plugins"), false))
        add(AnsiToWide(plugin.Name), [&] { return PluginValue(plugin, this); });
    add(u"callstack crc", [] { return WideString(CalculatedSoon); });
    add(u"exception number", [] { return Decimal(++exceptionNumber); });
    if (kind_ != ekFreeze) {
        const WideString cls = ExceptClassText();
        add(u"exception class", [&] { return cls; });
        add(u"exception message", [&] {
            WideString message = EndWithPeriod(ExceptMessageText());
            // A message equal to the class after both end in a period is dropped, e.g. class
            // "EAbort" with message "EAbort" shows only the class.
            return message == EndWithPeriod(cls) ? WideString() : message;
        });
    } else {
        // A freeze has no class field, only the frozen message.
        add(u"exception message", [&] { return GetFrozenMsg(); });
    }
    return fields;
}

TIntf<IVEFields> TIVEException::HeaderFields() {
    // One update for the whole header: the callbacks run once, after the locks are let go.
    EnterLock();
    {
        std::lock_guard build(headerBuild_);
        // Built once, and only while a report is wanted; otherwise the current list, possibly
        // empty, is returned.
        if (createBugReport_ && header_->Count() == 0) {
            const std::vector<TField> fields = BuildHeader();
            header_->EnterLock();
            for (const TField& f : fields) header_->SetValueOf(f.Name, f.Content);
            // The header's add index is set to the position just before the callstack crc field.
            header_->SetAddIndex(header_->IndexOfName(u"callstack crc") - 1);
            header_->LeaveLock();
        }
    }
    LeaveLock();
    return TIntf<IVEFields>(header_);
}

WideString TIVEException::BugReportText(bool complete, std::int32_t timeoutMs) {
    WideString stored;
    std::uint32_t count = 0, carry = 0;
    {
        std::lock_guard guard(lock_);
        stored = storedText_;
        count = changeCount_;
        carry = changeCarry_;
    }
    const bool waitForIt = complete && !complete_;
    // The stored text is returned unless a report is wanted and nothing is stored yet, or a
    // complete text is asked for before the completion has finished.
    if (!(createBugReport_ && stored.empty()) && !waitForIt) return stored;
    HeaderFields();
    // Laying out the sections starts the completion, so it must come before the wait.
    SectionFields();
    if (waitForIt) WaitForReport(timeoutMs);
    const WideString text = AssembleReportText(header_->Fields(), sections_->Fields());
    std::lock_guard guard(lock_);
    // The text is cached only if no change happened since the snapshot; e.g. if a section update
    // during the wait raised changeCount_ from 5 to 6, the text is returned but not stored, and
    // the next call assembles again.
    if (count == changeCount_ && carry == changeCarry_) storedText_ = text;
    return text;
}

} // namespace txdv::vel
