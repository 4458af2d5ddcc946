#pragma once
// Shared pieces of the bug report file and send tests: report texts laid out as the crash
// reporter writes them (padded header lines, then titled sections after empty lines), Python's
// reading of a bug report file, an exception object as the settings, another process holding a
// report file's lock, and work done in a child process.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel::testkit {

struct TReportContent {
    WideString Stamp = u"2024-05-01, 10:00:00, 1ms";
    WideString Executable = u"txdvostrane";
    WideString Module;                       // "current module", none when empty
    WideString ExecDate = u"2024-04-30 09:15";
    WideString Version = u"1.2";
    WideString Crc = u"$1234abcd, $5678ef01, $9abc0000";
    WideString Count;                        // a "count" line of its own, none when empty
    WideString Class = u"EAccessViolation";  // empty: a freeze
    WideString Message = u"Access violation at address 0000000000401000.";
    // Section lines after the thread's call stack.
    std::vector<WideString> Sections;
};

inline WideString MakeReport(const TReportContent& s) {
    std::vector<std::pair<WideString, WideString>> h = {
        {u"date/time", s.Stamp}, {u"computer name", u"BUILD-PC"}, {u"user name", u"anna  <admin>"},
        {u"operating system", u"Debian GNU/Linux 12 (bookworm) build 6.1.0"}, {u"executable", s.Executable}};
    if (!s.Module.empty()) h.emplace_back(u"current module", s.Module);
    h.emplace_back(u"exec. date/time", s.ExecDate);
    if (!s.Version.empty()) h.emplace_back(u"version", s.Version);
    h.emplace_back(u"velExcept version", u"4.0.18");
    h.emplace_back(u"callstack crc", s.Crc);
    if (!s.Count.empty()) h.emplace_back(u"count", s.Count);
    h.emplace_back(u"exception number", u"1");
    if (!s.Class.empty()) h.emplace_back(u"exception class", s.Class);
    h.emplace_back(u"exception message", s.Class.empty() ? u"The application seems to be frozen." : s.Message);
    std::size_t width = 0;
    for (const auto& [name, value] : h) width = std::max(width, name.size());
    WideString text;
    for (const auto& [name, value] : h) {
        if (!text.empty()) text += u"\r\n";
        text += name + WideString(width - name.size(), u' ') + u": " + value;
    }
    text += u"\r\n\r\nmain thread ($1a2b):\r\n0000000000401000 +000 txdvostrane main.cpp 12 +2 main\r\n"
            u"0000000000402000 +010 txdvostrane app.cpp 40 +1 Run";
    for (const WideString& section : s.Sections) text += u"\r\n\r\n" + section;
    return text;
}

// One report of the file as Python reads it.
struct TFiledReport {
    std::string Crc;
    long long Count = 0;
    long long Bytes = 0;
    bool Aligned = false;
    std::string CountLine;  // "after-crc", "none" or "misplaced"
    std::string Sections;   // titles joined by "|"
};

struct TFileReading {
    bool Ok = false;
    std::string Output;  // Python's message when it refused the file
    std::vector<TFiledReport> Reports;
};

// scripts/check_bug_report_file.py reads the file (strict UTF-8 unless lenient).
inline TFileReading ReadReportFile(const fs::path& file, bool lenient = false) {
    TFileReading r;
    const CommandResult run = Run("/usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_bug_report_file.py") +
                                  " " + Quote(file.string()) + (lenient ? " --lenient" : ""));
    r.Output = run.Output;
    r.Ok = WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0;
    if (!r.Ok) return r;
    std::size_t pos = 0;
    while (pos < run.Output.size()) {
        const std::size_t nl = run.Output.find('\n', pos);
        const std::string line = run.Output.substr(pos, nl - pos);
        pos = nl == std::string::npos ? run.Output.size() : nl + 1;
        std::vector<std::string> f;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() != 6) {
            r.Ok = false;
            return r;
        }
        r.Reports.push_back({f[0], std::stoll(f[1]), std::stoll(f[2]), f[3] == "aligned", f[4], f[5]});
    }
    return r;
}

// The "callstack crc" values and counts of a reading, in file order.
inline std::vector<std::pair<std::string, long long>> CrcsAndCounts(const TFileReading& r) {
    std::vector<std::pair<std::string, long long>> out;
    for (const TFiledReport& report : r.Reports) out.emplace_back(report.Crc, report.Count);
    return out;
}

// The settings of module as an exception object sees them (it keeps the report's marks).
inline TIntf<TIVEException> ExceptionSettings(std::uintptr_t module) {
    return MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(MakeIntf<TIVESettings>(module, true)), TExceptionParams{});
}

// Runs fn in a child process (as an unprivileged user when privileged is false and we are root);
// its result comes back as the exit status.
inline bool InChild(const std::function<bool()>& fn, bool privileged = true) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!privileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
        }
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process holding the writers' lock of a file until it is ended.
class TLockHolder {
public:
    explicit TLockHolder(const fs::path& file, int holdMs = 60000) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
            ::flock(fd, LOCK_EX);
            (void)!::write(ready[1], "x", 1);
            ::usleep(static_cast<useconds_t>(holdMs) * 1000);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    ~TLockHolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace txdv::vel::testkit
