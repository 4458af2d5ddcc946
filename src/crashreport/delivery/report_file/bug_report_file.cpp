#include "crashreport/delivery/report_file/bug_report_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

constexpr WideString::size_type npos = WideString::npos;
constexpr std::string_view DateTimeName = "date/time";
constexpr std::string_view EmptyLine = "\r\n\r\n";
// A file larger than this is not read into memory: the report is appended as it is, without the
// duplicate and size work (as when the file cannot be mapped).
constexpr std::uint64_t MaxInMemoryFile = std::uint64_t{1} << 30;

std::mutex HooksLock;
TReportFileHooks& HooksStore() {
    static TReportFileHooks hooks;
    return hooks;
}

std::size_t HeaderBlockEnd(const WideString& report) {
    const std::size_t p = report.find(u"\r\n\r\n");
    return p == npos ? report.size() : p;
}

// Whether the header line name starts at pos: the name, blanks, then ":", all before end.
bool HeaderNameAt(const WideString& report, std::size_t pos, const WideString& name, std::size_t end) {
    if (name.empty() || pos + name.size() > end || report.compare(pos, name.size(), name) != 0) return false;
    std::size_t i = pos + name.size();
    while (i < end && report[i] == u' ') ++i;
    return i < end && report[i] == u':';
}

// The start of name's line in the header block, or npos.
std::size_t FindHeaderLine(const WideString& report, const WideString& name, bool firstLineToo) {
    const std::size_t end = HeaderBlockEnd(report);
    if (firstLineToo && HeaderNameAt(report, 0, name, end)) return 0;
    for (std::size_t p = report.find(u"\r\n"); p != npos && p < end; p = report.find(u"\r\n", p + 2)) {
        if (HeaderNameAt(report, p + 2, name, end)) return p + 2;
    }
    return npos;
}

std::size_t LineEnd(const WideString& text, std::size_t from) {
    const std::size_t p = text.find(u"\r\n", from);
    return p == npos ? text.size() : p;
}

bool HasFolderSeparator(const WideString& name) { return name.find_first_of(u"/\\") != npos; }

// --- The file as bytes

// "date/time", blanks and ":" at pos.
bool ReportStartsAt(std::string_view file, std::size_t pos) {
    if (pos > file.size() || file.size() - pos < DateTimeName.size() || file.compare(pos, DateTimeName.size(), DateTimeName) != 0)
        return false;
    std::size_t i = pos + DateTimeName.size();
    while (i < file.size() && file[i] == ' ') ++i;
    return i < file.size() && file[i] == ':';
}

// Where the reports of the file begin: offset 0 when the file starts with a report, and every
// "date/time" header that follows an empty line. A line inside a section that happens to start
// with "date/time" follows no empty line (a section's empty lines are written as "."), so it
// never splits a report.
std::vector<std::size_t> ReportStarts(std::string_view file) {
    std::vector<std::size_t> starts;
    if (ReportStartsAt(file, 0)) starts.push_back(0);
    constexpr std::string_view pattern = "\r\n\r\ndate/time";
    const char* base = file.data();
    std::size_t pos = 0;
    while (pos < file.size()) {
        const void* hit = ::memmem(base + pos, file.size() - pos, pattern.data(), pattern.size());
        if (hit == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if (ReportStartsAt(file, at + EmptyLine.size())) starts.push_back(at + EmptyLine.size());
        pos = at + EmptyLine.size();
    }
    return starts;
}

std::vector<std::size_t> Occurrences(std::string_view file, std::string_view what) {
    std::vector<std::size_t> hits;
    const char* base = file.data();
    std::size_t pos = 0;
    while (pos < file.size()) {
        const void* hit = ::memmem(base + pos, file.size() - pos, what.data(), what.size());
        if (hit == nullptr) break;
        hits.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - base));
        pos = hits.back() + 1;
    }
    return hits;
}

// The duplicate key of report: its "callstack crc" cut as the rules say, or empty.
WideString DuplicateKey(const WideString& report, const TBugReportFileRules& rules) {
    const WideString crc = GetReportHeaderValue(report, u"callstack crc");
    if (crc.size() != 31) return {};
    const bool exception = !GetReportHeaderValue(report, u"exception class").empty();
    if (!(exception ? rules.NoDupExcepts : rules.NoDupFreezes)) return {};
    switch (exception ? rules.DupExceptDef : rules.DupFreezeDef) {
    case 0: return crc.substr(0, 9);
    case 1: return crc.substr(0, 20);
    default: return crc;
    }
}

bool IsDuplicate(const WideString& old, const WideString& report, const WideString& key) {
    // The key must be the old report's own header value: the same text pasted into one of its
    // sections makes no duplicate.
    if (GetReportHeaderValue(old, u"callstack crc").compare(0, key.size(), key) != 0) return false;
    for (const char16_t* name : {u"executable", u"current module", u"exception class", u"version"}) {
        if (!SameReportHeaderValue(old, report, name)) return false;
    }
    return !GetReportHeaderValue(old, u"version").empty() ||
           (SameReportHeaderValue(old, report, u"exec. date/time") &&
            SameReportHeaderValue(old, report, u"module date/time"));
}

// The old report's "count" as a number: 1 when it has none or it is no decimal number, and never
// so large that one more overflows.
std::int64_t OldCount(const WideString& old) {
    const WideString text = GetReportHeaderValue(old, u"count");
    if (text.empty()) return 1;
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() - 1;
    std::int64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 1;
        n = std::min<std::int64_t>(n * 10 + (c - u'0'), limit);
    }
    return std::max<std::int64_t>(n, 1);
}

struct TPlan {
    bool Cut = false;            // bytes of the file go: a duplicate, or the oldest under the cap
    std::size_t DupBegin = 0, DupEnd = 0;
    std::size_t DropBefore = 0;  // after the duplicate is gone
};

// The duplicate and size work on the file's bytes; report gets its "count" line when a duplicate
// is found.
TPlan PlanAppend(std::string_view file, WideString& report, const TBugReportFileRules& rules) {
    TPlan plan;
    if (file.empty()) return plan;
    const WideString key = DuplicateKey(report, rules);
    const bool overCap = rules.SizeCap > 0 && static_cast<std::uint64_t>(rules.SizeCap) < file.size();
    if (key.empty() && !overCap) return plan;
    const std::vector<std::size_t> hits = key.empty() ? std::vector<std::size_t>() : Occurrences(file, ": " + WideToUtf8(key));
    if (hits.empty() && !overCap) return plan;
    std::vector<std::size_t> starts = ReportStarts(file);
    if (!hits.empty()) {
        for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), *hit);
            if (next == starts.begin()) continue; // before the first report
            const std::size_t begin = *(next - 1);
            const std::size_t end = next == starts.end() ? file.size() : *next;
            const WideString old = Utf8ToWide(AnsiString(file.substr(begin, end - begin)));
            if (IsDuplicate(old, report, key)) {
                InsertReportHeaderLine(report, u"count", u"callstack crc", Int64ToStrPadW(OldCount(old) + 1, 0, u' '));
                plan.Cut = true;
                plan.DupBegin = begin;
                plan.DupEnd = end;
                const std::size_t removed = end - begin;
                starts.erase(next - 1);
                for (auto s = starts.begin(); s != starts.end(); ++s) {
                    if (*s > begin) *s -= removed;
                }
                break;
            }
            // Every other hit in this report gives the same answer.
            while (std::next(hit) != hits.rend() && *std::next(hit) >= begin) ++hit;
        }
    }
    if (overCap) {
        const std::size_t size = file.size() - (plan.DupEnd - plan.DupBegin);
        const std::uint64_t keep = static_cast<std::uint64_t>(rules.SizeCap - rules.SizeCap / 4);
        for (std::size_t start : starts) {
            if (start >= 1 && start <= size && size - start < keep) {
                plan.DropBefore = start;
                plan.Cut = true;
                break;
            }
        }
    }
    return plan;
}

// The separator that lets a report follow what the file holds: reports end with an empty line,
// and one that does not (a file edited by hand) gets the missing line ends, so the new report
// still starts a report of its own.
std::string_view Separator(std::string_view file) {
    if (file.empty() || file.ends_with("\r\n\r\n")) return {};
    if (file.ends_with("\r\n\r")) return "\n";
    if (file.ends_with("\r\n")) return "\r\n";
    if (file.ends_with("\r")) return "\n\r\n";
    return "\r\n\r\n";
}

// --- Files

bool WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reads the whole file (never more than MaxInMemoryFile) straight into out; false when it is
// larger or cannot be read. The size it had a moment ago is only where reading starts.
bool ReadWhole(int fd, std::string& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    try {
        std::size_t size = 0;
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), MaxInMemoryFile)) + 1);
        for (;;) {
            if (size == out.size()) {
                if (out.size() > MaxInMemoryFile) return false;
                out.resize(std::min<std::size_t>(out.size() * 2, MaxInMemoryFile + 1));
            }
            const ssize_t n = ::pread(fd, out.data() + size, out.size() - size, static_cast<off_t>(size));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        out.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The writers' lock: "<file>.lock" beside the file, held with flock. The data file itself cannot
// carry the lock, since a save replaces it by a rename.
class TFileLock {
public:
    TFileLock(const std::string& fileName, int operation, int waitMs) {
        fd_ = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
        for (;;) {
            if (::flock(fd_, operation | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~TFileLock() {
        if (fd_ >= 0) ::close(fd_); // closing drops the lock
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes the pieces, in order, to a new file beside fileName (with mode) and renames it over
// fileName. False with nothing changed when the temporary file cannot be made (created false) or
// written.
bool ReplaceWhole(const std::string& fileName, std::initializer_list<std::string_view> pieces, mode_t mode,
                  bool& created) {
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    created = fd >= 0;
    if (fd < 0) return false;
    TFd guard(fd);
    bool ok = ::fchmod(fd, mode) == 0;
    off_t offset = 0;
    for (std::string_view piece : pieces) {
        ok = ok && WriteAll(fd, piece.data(), piece.size(), offset);
        offset += static_cast<off_t>(piece.size());
    }
    ok = ok && ::fsync(fd) == 0 && ::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(fileName);
    return true;
}

// Appends bytes at offset of the open file; on failure the file is cut back to offset.
bool AppendInPlace(int fd, const std::string& bytes, off_t offset) {
    if (WriteAll(fd, bytes.data(), bytes.size(), offset) && ::ftruncate(fd, offset + static_cast<off_t>(bytes.size())) == 0 &&
        ::fsync(fd) == 0)
        return true;
    if (::ftruncate(fd, offset) == 0) ::fsync(fd);
    return false;
}

} // namespace

// --- Report text helpers

WideString GetReportHeaderValue(const WideString& report, const WideString& name) {
    const std::size_t line = FindHeaderLine(report, name, false);
    if (line == npos) return {};
    const std::size_t end = LineEnd(report, line);
    const std::size_t colon = report.find(u':', line);
    return TrimCopyW(report.substr(colon + 1, end - colon - 1));
}

WideString GetReportSection(const WideString& report, const WideString& name) {
    const WideString title = u"\r\n\r\n" + name + u":";
    const std::size_t p = report.find(title);
    if (name.empty() || p == npos) return {};
    const std::size_t start = p + title.size();
    const std::size_t end = report.find(u"\r\n\r\n", start);
    return report.substr(start, (end == npos ? report.size() : end) - start);
}

void InsertReportHeaderLine(WideString& report, const WideString& name, const WideString& after,
                            const WideString& value) {
    const std::size_t line = FindHeaderLine(report, after, true);
    if (line == npos) return;
    const std::size_t end = LineEnd(report, line);
    const std::size_t colon = report.find(u':', line);
    if (colon == npos || colon >= end) return;
    WideString padded = name;
    if (padded.size() < colon - line) padded.resize(colon - line, u' ');
    report.insert(end, u"\r\n" + padded + u": " + value);
}

bool SameReportHeaderValue(const WideString& report1, const WideString& report2, const WideString& name) {
    return GetReportHeaderValue(report1, name) == GetReportHeaderValue(report2, name);
}

bool CreateFolderPath(const WideString& fileName) {
    WideString folder = PathFolderW(fileName);
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
    if (folder.empty()) return false;
    const std::string path = WideToUtf8(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Each missing folder from the top down; one that appears meanwhile is as good as made.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- Hooks

TReportFileHooks ReportFileHooks() {
    std::lock_guard lock(HooksLock);
    return HooksStore();
}

void SetReportFileHooks(TReportFileHooks hooks) {
    std::lock_guard lock(HooksLock);
    HooksStore() = std::move(hooks);
}

// --- Saving

TReportWriteResult WriteBugReportFile(const std::string& fileName, const WideString& report,
                                      const TBugReportFileRules& rules) {
    TFileLock lock(fileName, LOCK_EX, rules.LockWaitMs);
    if (!lock.Held()) return TReportWriteResult::NotOpened;
    TFd fd(::open(fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return TReportWriteResult::NotOpened;
    const mode_t mode = st.st_mode & 07777;
    bool created = false;

    if (!rules.Append) {
        const std::string bytes = WideToUtf8(report) + "\r\n\r\n";
        if (ReplaceWhole(fileName, {bytes}, mode, created)) return TReportWriteResult::Written;
        // A folder where no new file can be made: the old report goes anyway, so it is overwritten.
        if (created || !WriteAll(fd.get(), bytes.data(), bytes.size(), 0) ||
            ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0)
            return TReportWriteResult::WriteFailed;
        return TReportWriteResult::Written;
    }

    std::string file;
    WideString text = report;
    TPlan plan;
    const bool inMemory = ReadWhole(fd.get(), file);
    if (inMemory) plan = PlanAppend(file, text, rules);
    if (plan.Cut) {
        // What stays of the file is at most two pieces of it: before and after the duplicate, less
        // the oldest reports dropped from the front.
        const std::string_view all(file);
        std::string_view before = all.substr(0, plan.DupBegin), after = all.substr(plan.DupEnd);
        const std::size_t dropBefore = std::min(plan.DropBefore, before.size());
        before.remove_prefix(dropBefore);
        after.remove_prefix(std::min(plan.DropBefore - dropBefore, after.size()));
        const std::string_view tail = after.empty() ? before : after;
        const std::string added = std::string(Separator(tail)) + WideToUtf8(text) + "\r\n\r\n";
        if (ReplaceWhole(fileName, {before, after, added}, mode, created)) return TReportWriteResult::Written;
        if (created) return TReportWriteResult::WriteFailed;
        // No new file can be made beside it: append without the duplicate and size work.
        text = report;
    }
    off_t end = 0;
    std::string bytes;
    if (inMemory) {
        end = static_cast<off_t>(file.size());
        bytes = Separator(file);
    } else {
        end = ::lseek(fd.get(), 0, SEEK_END);
        if (end < 0) return TReportWriteResult::WriteFailed;
    }
    bytes += WideToUtf8(text);
    bytes += "\r\n\r\n";
    return AppendInPlace(fd.get(), bytes, end) ? TReportWriteResult::Written : TReportWriteResult::WriteFailed;
}

WideString AbsoluteBugReportFileName(const WideString& bugRepFile) {
    const TReportFileHooks hooks = ReportFileHooks();
    return hooks.MakeAbsolutePath ? hooks.MakeAbsolutePath(bugRepFile) : MakeAbsolutePathW(bugRepFile);
}

WideString CollectedBugReportFileName(std::uintptr_t module, const WideString& bugRepFile) {
    const WideString file = AbsoluteBugReportFileName(bugRepFile);
    struct stat st {};
    if (::stat(WideToUtf8(file).c_str(), &st) == 0 || HasFolderSeparator(bugRepFile)) return file;
    return FallbackBugReportFileName(module, bugRepFile);
}

WideString FallbackBugReportFileName(std::uintptr_t module, const WideString& bugRepFile) {
    const WideString program = StripExtW(PathFileNameW(Utf8ToWide(TextVarProviders().ModuleFileName(0))));
    WideString name = u"%userappdata%/" + program + u"/" + bugRepFile;
    ExpandTextVars(module, name, u"%exceptClass%", u"%errorDetails%", u"%bugReport%", u"%exceptMsg%");
    const bool drive = name.size() >= 2 && name[1] == u':' &&
                       ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
    for (std::size_t i = drive ? 2 : 0; i < name.size(); ++i) {
        if (name[i] == u':') name[i] = u'.';
    }
    return name;
}

TBugReportFileRules BugReportFileRulesOf(IVESettings& settings) {
    TBugReportFileRules rules;
    rules.Append = settings.GetAppendBugReps();
    rules.SizeCap = settings.GetBugRepFileSize();
    rules.NoDupExcepts = settings.GetNoDupExcepts();
    rules.NoDupFreezes = settings.GetNoDupFreezes();
    rules.DupExceptDef = settings.GetDupExceptDef();
    rules.DupFreezeDef = settings.GetDupFreezeDef();
    return rules;
}

bool SaveBugReportFile(const WideString& fileName, const WideString& report, TWindowHandle owner,
                       IVESettings* settings, bool automatic) {
    if (report.empty()) return false;
    TIntf<IVESettings> caller;
    if (settings == nullptr) {
        caller = GetCallerSettings(1);
        settings = caller.get();
        if (settings == nullptr) return false;
    }
    const TReportFileHooks hooks = ReportFileHooks();
    const WideString bugRepFile = settings->GetBugRepFile();
    WideString file = fileName;
    if (file.empty() && automatic) {
        file = AbsoluteBugReportFileName(bugRepFile);
    } else if (file.empty()) {
        const bool locked = hooks.LoaderLocked ? hooks.LoaderLocked(250) : IsLoaderLocked(250);
        if (locked) {
            if (hooks.Beep) hooks.Beep();
            return false;
        }
        TSaveDialogRequest request;
        request.Owner = owner;
        request.Title = settings->GetSaveBtnTxt();
        if (!HasFolderSeparator(bugRepFile)) {
            request.Folder = GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, false);
            request.FileName = bugRepFile;
        } else {
            const WideString absolute = AbsoluteBugReportFileName(bugRepFile);
            request.Folder = PathFolderW(absolute);
            if (request.Folder.size() > 1) request.Folder.pop_back();
            request.FileName = PathFileNameW(absolute);
        }
        if (!hooks.SaveDialog) return false;
        file = hooks.SaveDialog(request);
        if (file.empty()) return false;
    }

    TBugReportFileRules rules = BugReportFileRulesOf(*settings);
    rules.LockWaitMs = hooks.LockWaitMs;
    CreateFolderPath(file);
    TReportWriteResult result = WriteBugReportFile(WideToUtf8(file), report, rules);
    // Only the collecting file moves: a file named by the caller or picked by the user stays
    // where it was asked for, or the report lands in the collecting file unnoticed.
    if (result == TReportWriteResult::NotOpened && fileName.empty() && automatic && !bugRepFile.empty() &&
        !HasFolderSeparator(bugRepFile)) {
        file = FallbackBugReportFileName(settings->ModuleHandle(), bugRepFile);
        CreateFolderPath(file);
        result = WriteBugReportFile(WideToUtf8(file), report, rules);
    }
    if (result != TReportWriteResult::Written) return false;
    if (fileName.empty() && automatic) {
        TIntf<IVEExceptionEx> marks = TIntf<IVESettings>(settings).As<IVEExceptionEx>();
        if (marks) {
            marks->SetReportSaved(true);
            marks->SetSavedReportFile(file);
        }
    }
    return true;
}

bool CopyBugReportFile(const std::string& source, const std::string& target, TReportFileStamp& stamp) {
    // A folder where no lock file can be made has no writers to wait for.
    TFileLock lock(source, LOCK_SH, ReportFileHooks().LockWaitMs);
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(in.get(), buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(out.get(), buffer, static_cast<std::size_t>(n), offset))) {
            ::unlink(target.c_str());
            return false;
        }
        if (n == 0) break;
        offset += n;
    }
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool DeleteBugReportFileIfUnchanged(const std::string& fileName, const TReportFileStamp& stamp) {
    TFileLock lock(fileName, LOCK_EX, ReportFileHooks().LockWaitMs);
    if (!lock.Held()) return false;
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (st.st_dev != stamp.Device || st.st_ino != stamp.Inode || static_cast<std::uint64_t>(st.st_size) != stamp.Size ||
        modified != stamp.ModifiedNs)
        return false;
    return ::unlink(fileName.c_str()) == 0;
}

} // namespace txdv::vel
