// The bug report file: the report-text helpers, and SaveBugReportFile on real files read back by
// Python (UTF-8, reports split at an empty line and "date/time"), with settings objects of our
// choosing, other processes holding the lock or writing at the same time, and a disk that fills.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "crashreport/delivery/bug_report_test_support.h"
#include "crashreport/capture/settings_test_support.h"
#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::InChild;
using testkit::MakeReport;
using testkit::ScopedEnv;
using testkit::TLockHolder;
using testkit::ReadReportFile;
using testkit::TReportContent;

// CrcA is the callstack crc that MakeReport puts into a report by default, as the first header
// test reads back. CrcB differs from it only in its first value, so any duplicate rule tells the
// two apart.
constexpr char16_t CrcA[] = u"$1234abcd, $5678ef01, $9abc0000";
constexpr char16_t CrcB[] = u"$0badf00d, $5678ef01, $9abc0000";

// Short converters so expectations can compare UTF-8 std::string values with the WideString the
// report code uses.
std::string U8(const WideString& w) { return WideToUtf8(w); }
WideString W(const std::string& s) { return Utf8ToWide(s); }

// Each test gets a fresh temp folder and report hooks of its own: a long lock wait, and relative
// file names resolved under Dir/primary. TearDown puts back the hooks that were there before.
class BugReportFileTest : public testkit::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // Group and others may list and pass through the temp folder, and anyone may write in
        // data, the folder that holds the fallback file.
        fs::permissions(Dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(Dir / "data");
        fs::permissions(Dir / "data", fs::perms::all);
        // Kept for TearDown. Tests that change one hook start from ReportFileHooks(), so the other
        // hooks set here stay in force.
        oldHooks_ = ReportFileHooks();
        TReportFileHooks hooks;
        // A net for writers that wait their turn; a test that shows the wait running out sets its own.
        hooks.LockWaitMs = 60000;
        // A name starting with "/" is kept as it is. A relative one lands under Dir/primary, so
        // "bugreport.mbr" becomes Dir/primary/bugreport.mbr and "logs/crash.mbr" becomes
        // Dir/primary/logs/crash.mbr.
        hooks.MakeAbsolutePath = [root = Dir / "primary"](const WideString& p) {
            return p.starts_with(u"/") ? p : W((root / U8(p)).string());
        };
        SetReportFileHooks(hooks);
    }
    void TearDown() override {
        SetReportFileHooks(oldHooks_);
        SettingsFixture::TearDown();
    }

    // Settings of a module with stream (plus "BugRepFile" = File() unless the stream names one).
    TIntf<TIVEException> Settings(testkit::TStreamBuilder stream, bool withFile = true) {
        if (withFile) stream.Wide("BugRepFile", W(File().string()));
        const std::uintptr_t module = Modules.Add(stream.End());
        Modules.Main = module;
        return testkit::ExceptionSettings(module);
    }
    // The "reports" folder is never made beforehand by the first tests, so Save itself must create
    // it.
    fs::path File() const { return Dir / "reports" / "bugreport.mbr"; }
    // Where a bare "bugreport.mbr" goes when its own place cannot be opened.
    fs::path Fallback() const {
        // XDG_DATA_HOME (set by dataHome_ to Dir/data), then the stem of module 0's file name as a
        // folder, then the bare file name.
        return Dir / "data" / fs::path(TextVarProviders().ModuleFileName(0)).stem() / "bugreport.mbr";
    }
    // An empty file name lets the settings choose the file, the owner is 0, and true makes it the
    // collecting save. The dialog test passes false and gets the save-as dialog instead.
    bool Save(TIVESettings& settings, const TReportContent& content) {
        return SaveBugReportFile({}, MakeReport(content), 0, &settings, true);
    }

    testkit::TempDir Dir;
    // Declared after Dir, because members are built in order and this initializer reads Dir.
    ScopedEnv dataHome_{"XDG_DATA_HOME", (Dir / "data").string()};
    TReportFileHooks oldHooks_;
};

TEST(ReportText, HeaderValuesComeFromTheHeaderBlockOnly) {
    TReportContent content;
    // The section repeats "count", "version" and "callstack crc" with other values. The header
    // lookups must not take any of them.
    content.Sections = {u"error details:\r\ncount: 99\r\nversion     : 7\r\ncallstack crc: $ffffffff, $ffffffff, $ffffffff"};
    const WideString report = MakeReport(content);
    const struct {
        const char16_t* Name;
        const char16_t* Value;
    } cases[] = {
        {u"version", u"1.2"},
        {u"velExcept version", u"4.0.18"},
        {u"callstack crc", CrcA},
        {u"count", u""},           // only in a section
        {u"date/time", u""},       // the first line is never matched
        {u"exception", u""},       // "exception class" is no line of that name
        {u"user name", u"anna  <admin>"},
        {u"missing", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetReportHeaderValue(report, c.Name), c.Value) << U8(c.Name);

    // The section text starts right after the title's colon, so it begins with the line break, and
    // it runs to the end of the block.
    EXPECT_EQ(U8(GetReportSection(report, u"error details")),
              "\r\ncount: 99\r\nversion     : 7\r\ncallstack crc: $ffffffff, $ffffffff, $ffffffff");
    // MakeReport's thread section opens with its first call stack line.
    EXPECT_EQ(U8(GetReportSection(report, u"main thread ($1a2b)")).find("\r\n0000000000401000"), 0u);
    EXPECT_EQ(GetReportSection(report, u"cpu registers"), u"");

    // Clearing Version leaves the executable the same on both sides and the version different.
    // "count" is missing from both reports, which counts as the same value.
    TReportContent other = content;
    other.Version.clear();
    EXPECT_TRUE(SameReportHeaderValue(report, MakeReport(other), u"executable"));
    EXPECT_FALSE(SameReportHeaderValue(report, MakeReport(other), u"version"));
    EXPECT_TRUE(SameReportHeaderValue(report, MakeReport(other), u"count"));  // both missing
}

TEST(ReportText, AnInsertedHeaderLineFollowsItsLineWithTheColonsLinedUp) {
    WideString report = MakeReport({});
    InsertReportHeaderLine(report, u"count", u"callstack crc", u"7");
    const std::string text = U8(report);
    // The header colons sit in one column, 17 characters wide: "callstack crc" (13 characters)
    // gets 4 blanks and "count" gets 12.
    const std::size_t crc = text.find("\r\ncallstack crc    : ");
    ASSERT_NE(crc, std::string::npos) << text;
    // The new line starts exactly where the crc line ends, and the line that followed the crc line
    // ("exception number") now follows the new one.
    EXPECT_EQ(text.find("\r\ncount            : 7\r\nexception number "), text.find("\r\n", crc + 2)) << text;

    // After the first line too; a name longer than the column keeps its length.
    InsertReportHeaderLine(report, u"a rather long header name", u"date/time", u"x");
    // GetReportHeaderValue skips the first line, but insertion after it works. A 25-character name
    // is wider than the 17-character column and gets no padding.
    EXPECT_EQ(U8(report).find("date/time        : 2024-05-01, 10:00:00, 1ms\r\na rather long header name: x\r\n"), 0u);

    const WideString before = report;
    // Neither a section title nor a missing line is an anchor: the report stays unchanged.
    InsertReportHeaderLine(report, u"count", u"main thread ($1a2b)", u"1");  // a section title
    InsertReportHeaderLine(report, u"count", u"missing", u"1");
    EXPECT_EQ(report, before);
}

// Only the folder part of the path is created: "d/e/" ends in a slash, so d/e is made in full. A
// path through an existing file fails.
TEST(ReportFolders, CreateFolderPathMakesEveryMissingFolder) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "plain", "x");
    const struct {
        std::string Name;
        bool Made;
        std::string Folder;
    } cases[] = {
        {"a/b/c/report.txt", true, "a/b/c"},
        {"d/e/", true, "d/e"},
        {"plain/f/report.txt", false, ""},  // through a file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFolderPath(W((dir / c.Name).string())), c.Made) << c.Name;
        if (c.Made) {
            EXPECT_TRUE(fs::is_directory(dir / c.Folder)) << c.Name;
        }
    }
    // A bare name or an empty one has no folder part, and the result is false.
    EXPECT_FALSE(CreateFolderPath(u"report.txt"));
    EXPECT_FALSE(CreateFolderPath(u""));
}

TEST_F(BugReportFileTest, TheSameCrashAgainIsCountedRightAfterItsCallStackValue) {
    testkit::TStreamBuilder stream;
    auto settings = Settings(stream);
    TReportContent a, b;
    b.Crc = CrcB;
    // Trace: a, a, a gives one report counted 3, then b is appended. The last a cuts the counted
    // report out and appends it again with count 4, so b comes first.
    for (const TReportContent* content : {&a, &a, &a, &b, &a}) ASSERT_TRUE(Save(*settings, *content));
    EXPECT_TRUE(settings->ReportSaved());
    EXPECT_EQ(settings->SavedReportFile(), W(File().string()));
    const auto reading = ReadReportFile(File());
    ASSERT_TRUE(reading.Ok) << reading.Output;
    EXPECT_EQ(CrcsAndCounts(reading), (std::vector<std::pair<std::string, long long>>{{U8(CrcB), 1}, {U8(CrcA), 4}}));
    EXPECT_EQ(reading.Reports[0].CountLine, "none");
    EXPECT_EQ(reading.Reports[1].CountLine, "after-crc");
    for (const auto& r : reading.Reports) {
        EXPECT_TRUE(r.Aligned);
        EXPECT_EQ(r.Sections, "main thread ($1a2b):");
    }
}

// DupExceptDef picks how many crc values must match (0 for one, 1 for two, 2 for all three).
// Version, executable, module and class must also match. Without a version the executable dates
// are compared, and class-less freezes follow DupFreezeDef and NoDupFreezes.
TEST_F(BugReportFileTest, DuplicateRulesFollowTheSettings) {
    using Mutation = std::function<void(TReportContent&)>;
    // Builds a mutation that only replaces the callstack crc.
    const auto crc = [](const char16_t* value) { return Mutation([value](TReportContent& s) { s.Crc = value; }); };
    const struct {
        const char* Name;
        std::function<void(testkit::TStreamBuilder&)> Rules;
        Mutation First, Second;
        std::size_t Reports;
    } cases[] = {
        {"first value only", [](auto& s) { s.Int("DupExceptDef", 0); }, {}, crc(u"$1234abcd, $00000000, $00000000"), 1},
        {"first two values", [](auto& s) { s.Int("DupExceptDef", 1); }, {}, crc(u"$1234abcd, $00000000, $9abc0000"), 2},
        {"all three, third differs", [](auto& s) { s.Int("DupExceptDef", 2); }, {}, crc(u"$1234abcd, $5678ef01, $00000000"), 2},
        {"all three, equal", [](auto& s) { s.Int("DupExceptDef", 2); }, {}, {}, 1},
        {"duplicates kept", [](auto& s) { s.Bool("NoDupExcepts", false); }, {}, {}, 2},
        {"another version", [](auto&) {}, {}, [](TReportContent& s) { s.Version = u"1.3"; }, 2},
        {"another executable", [](auto&) {}, {}, [](TReportContent& s) { s.Executable = u"other"; }, 2},
        {"another module", [](auto&) {}, {}, [](TReportContent& s) { s.Module = u"plugin.so"; }, 2},
        {"another class", [](auto&) {}, {}, [](TReportContent& s) { s.Class = u"EOverflow"; }, 2},
        {"no version, other date", [](auto&) {}, [](TReportContent& s) { s.Version.clear(); },
         [](TReportContent& s) { s.Version.clear(), s.ExecDate = u"2024-05-02 08:00"; }, 2},
        {"no version, same dates", [](auto&) {}, [](TReportContent& s) { s.Version.clear(); },
         [](TReportContent& s) { s.Version.clear(); }, 1},
        {"freezes by their own rule", [](auto& s) { s.Int("DupFreezeDef", 0).Int("DupExceptDef", 2); },
         [](TReportContent& s) { s.Class.clear(); },
         [](TReportContent& s) { s.Class.clear(), s.Crc = u"$1234abcd, $00000000, $00000000"; }, 1},
        {"freezes kept", [](auto& s) { s.Bool("NoDupFreezes", false); }, [](TReportContent& s) { s.Class.clear(); },
         [](TReportContent& s) { s.Class.clear(); }, 2},
        {"call stack still open", [](auto&) {}, [](TReportContent& s) { s.Crc = u"will be calculated soon"; },
         [](TReportContent& s) { s.Crc = u"will be calculated soon"; }, 2},
    };
    for (const auto& c : cases) {
        fs::remove(File());
        testkit::TStreamBuilder stream;
        c.Rules(stream);
        auto settings = Settings(stream);
        TReportContent first, second;
        // First is applied to both reports, so only Second's changes tell them apart.
        if (c.First) c.First(first), c.First(second);
        if (c.Second) c.Second(second);
        ASSERT_TRUE(Save(*settings, first));
        ASSERT_TRUE(Save(*settings, second));
        const auto reading = ReadReportFile(File());
        ASSERT_TRUE(reading.Ok) << c.Name << ": " << reading.Output;
        EXPECT_EQ(reading.Reports.size(), c.Reports) << c.Name;
        // A merged duplicate leaves one report whose count went from 1 to 2.
        if (c.Reports == 1) {
            EXPECT_EQ(reading.Reports[0].Count, 2) << c.Name;
        }
    }
}

// A small report of its own layout, so a file of several fits the cap's numbers.
std::string SmallReport(int n, std::size_t padding = 0) {
    // Each report is 224 bytes plus padding. Up to the x's there are 100 bytes (42 for the date
    // line, 50 for the crc line and the blank line, 8 for "notes:"), then 120 x's and a closing
    // blank line of 4 bytes. Only n % 10 varies, and it is always one digit.
    return "date/time    : 2024-05-01, 10:00:0" + std::to_string(n % 10) + ", 1ms\r\ncallstack crc: $0000000" +
           std::to_string(n % 10) + ", $00000000, $00000000\r\n\r\nnotes:\r\n" + std::string(120 + padding, 'x') +
           "\r\n\r\n";
}

TEST_F(BugReportFileTest, OverTheCapTheOldestReportsGoUntilLessThanThreeQuartersRemain) {
    testkit::TStreamBuilder stream;
    stream.Int("BugRepFileSize", 1000);
    auto settings = Settings(stream);
    std::string old;
    // The reports are 224, 224, 224, 224 and 244 bytes, 1140 in all, which is above the 1000 cap
    // and below 1250.
    for (int i = 0; i < 5; ++i) old += SmallReport(i, i == 4 ? 20 : 0);
    ASSERT_GT(old.size(), 1000u);
    ASSERT_LT(old.size(), 1250u);
    fs::create_directories(File().parent_path());
    testkit::WriteFile(File(), old);
    ASSERT_TRUE(Save(*settings, {}));
    const auto reading = ReadReportFile(File());
    ASSERT_TRUE(reading.Ok) << reading.Output;
    ASSERT_GE(reading.Reports.size(), 2u);
    // The newest old reports, as many as stay under 750 bytes, then the new one.
    long long kept = 0;
    for (std::size_t i = 0; i + 1 < reading.Reports.size(); ++i) kept += reading.Reports[i].Bytes;
    // Counting back from the newest: 244, 468, 692, and another 224 would make 916. So three old
    // reports (692 bytes) stay, under 750, three quarters of 1000.
    EXPECT_LT(kept, 750);
    EXPECT_GE(kept + static_cast<long long>(SmallReport(0).size()), 750);
    // The kept reports are the old file's last bytes, unchanged and now at its start.
    EXPECT_EQ(testkit::ReadFile(File()).find(old.substr(old.size() - static_cast<std::size_t>(kept))), 0u);
    EXPECT_EQ(reading.Reports.back().Crc, U8(CrcA));

    // One report larger than the cap stays.
    testkit::WriteFile(File(), SmallReport(7, 3000));
    ASSERT_TRUE(Save(*settings, {}));
    const auto big = ReadReportFile(File());
    ASSERT_TRUE(big.Ok) << big.Output;
    EXPECT_EQ(CrcsAndCounts(big),
              (std::vector<std::pair<std::string, long long>>{{"$00000007, $00000000, $00000000", 1}, {U8(CrcA), 1}}));
}

TEST_F(BugReportFileTest, WithoutAppendingTheFileHoldsOnlyTheNewestReport) {
    testkit::TStreamBuilder stream;
    // With appending off, every save rewrites the file with just its own report, so the first
    // report disappears.
    stream.Bool("AppendBugReps", false);
    auto settings = Settings(stream);
    TReportContent b;
    b.Crc = CrcB;
    ASSERT_TRUE(Save(*settings, {}));
    ASSERT_TRUE(Save(*settings, b));
    const auto reading = ReadReportFile(File());
    ASSERT_TRUE(reading.Ok) << reading.Output;
    EXPECT_EQ(CrcsAndCounts(reading), (std::vector<std::pair<std::string, long long>>{{U8(CrcB), 1}}));
}

// A file with bytes that are no UTF-8, NUL bytes, a section line starting with "date/time", the
// duplicate's key pasted into another report's section, and a "count" that is no small number:
// the duplicate alone goes, every other byte stays, and the count is a sane one.
TEST_F(BugReportFileTest, AFileOfAnyBytesLosesOnlyTheDuplicate) {
    // The file holds three reports: a binary one, the duplicate of the new report, and a foreign
    // one.
    testkit::TStreamBuilder stream;
    auto settings = Settings(stream);
    TReportContent foreign;
    foreign.Crc = CrcB;
    foreign.Sections = {u"pasted:\r\nold report:\r\ncallstack crc: " + WideString(CrcA)};
    // The foreign report carries CrcB in its header, but its section pastes "callstack crc: " plus
    // CrcA. That pasted line must not make it a duplicate.
    const std::string bytes = U8(MakeReport(foreign)) + "\r\n\r\n";
    // The s suffix makes a std::string whose length counts the embedded NUL. A plain literal would
    // stop there.
    const std::string binary = "date/time : 2024-01-01\r\nnote      : \xff\xfe\xc3\x28 \0 nul"s + "\r\n\r\n";
    const struct {
        const char16_t* Count;
        long long Next;
    } counts[] = {{u"99999999999999999999", 2147483647}, {u"12abc", 2}, {u"4", 5}};
    for (const auto& c : counts) {
        TReportContent duplicate;
        duplicate.Count = c.Count;
        // A section line starting with "date/time" must not split the duplicate into two reports.
        duplicate.Sections = {u"error details:\r\ndate/time: 2020-01-01\r\nnot a new report"};
        fs::create_directories(File().parent_path());
        // The duplicate sits between the two other reports, so cutting it means joining binary and
        // bytes directly.
        testkit::WriteFile(File(), binary + U8(MakeReport(duplicate)) + "\r\n\r\n" + bytes);
        ASSERT_TRUE(Save(*settings, {}));
        const std::string after = testkit::ReadFile(File());
        EXPECT_EQ(after.find(binary + bytes), 0u) << U8(c.Count);
        const auto reading = ReadReportFile(File(), true);
        ASSERT_TRUE(reading.Ok) << reading.Output;
        // Three reports remain: the binary one, the foreign one, and the counted report appended
        // at the end.
        ASSERT_EQ(reading.Reports.size(), 3u) << U8(c.Count);
        EXPECT_EQ(reading.Reports[2].Crc, U8(CrcA));
        EXPECT_EQ(reading.Reports[2].Count, c.Next) << U8(c.Count);
    }
}

TEST_F(BugReportFileTest, AFileThatCannotBeOpenedMovesToTheApplicationDataFolder) {
    testkit::TStreamBuilder stream;
    // A bare name, which the fixture's MakeAbsolutePath puts at Dir/primary/bugreport.mbr.
    stream.Wide("BugRepFile", u"bugreport.mbr");
    auto settings = Settings(stream, false);
    const fs::path primary = Dir / "primary" / "bugreport.mbr";
    fs::create_directories(primary.parent_path());
    TReportFileHooks hooks = ReportFileHooks();
    // A short wait, so the locked case gives up quickly and falls back.
    hooks.LockWaitMs = 100;
    SetReportFileHooks(hooks);

    const struct {
        const char* Name;
        std::function<void()> Arrange;
        bool Privileged;
    } cases[] = {
        {"locked by another process", [] {}, true},
        {"a symlink at the file's name",
         [&] {
             testkit::WriteFile(Dir / "victim", "keep");
             fs::create_symlink(Dir / "victim", primary);
         },
         true},
        {"a read-only folder", [&] { fs::permissions(primary.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec); }, false},
    };
    for (const auto& c : cases) {
        // Each case starts without a fallback file, so the read below sees only that case's
        // report.
        fs::remove_all(Fallback().parent_path());
        c.Arrange();
        std::optional<TLockHolder> holder;
        // This test process holds the lock, which is another process to the child doing the save.
        if (std::string(c.Name) == "locked by another process") holder.emplace(primary);
        // The exception knows where its report went: the console names that file.
        EXPECT_TRUE(InChild([&] { return Save(*settings, {}) && settings->SavedReportFile() == W(Fallback().string()); },
                            c.Privileged))
            << c.Name;
        const auto reading = ReadReportFile(Fallback());
        ASSERT_TRUE(reading.Ok) << c.Name << ": " << reading.Output;
        EXPECT_EQ(reading.Reports.size(), 1u) << c.Name;
        holder.reset();
        // Owner rights come back so the symlink check and the next case can work in the folder.
        fs::permissions(primary.parent_path(), fs::perms::owner_all);
        if (fs::is_symlink(primary)) {
            EXPECT_EQ(testkit::ReadFile(Dir / "victim"), "keep");
            fs::remove(primary);
        }
        // The lock holder may leave an empty file, but the save must never have written into the
        // primary name.
        EXPECT_FALSE(fs::exists(primary) && fs::file_size(primary) > 0) << c.Name;
    }

    // A lock given up within the wait: the report goes to its own file.
    hooks.LockWaitMs = 60000;
    SetReportFileHooks(hooks);
    fs::remove_all(Fallback().parent_path());
    {
        TLockHolder brief(primary, 100);
        EXPECT_TRUE(Save(*settings, {}));
    }
    EXPECT_EQ(settings->SavedReportFile(), W(primary.string()));
    EXPECT_EQ(ReadReportFile(primary).Reports.size(), 1u);
    EXPECT_FALSE(fs::exists(Fallback()));

    // A file named by the caller never moves.
    hooks.LockWaitMs = 100;
    SetReportFileHooks(hooks);
    const fs::path named = Dir / "named" / "copy.mbr";
    fs::create_directories(named.parent_path());
    // The link points at a file that does not exist. Following it would create victim2.
    fs::create_symlink(Dir / "victim2", named);
    // Given an explicit name, a failed open returns false and writes no fallback.
    EXPECT_FALSE(SaveBugReportFile(W(named.string()), MakeReport({}), 0, settings.get(), true));
    EXPECT_FALSE(fs::exists(Dir / "victim2"));
    EXPECT_FALSE(fs::exists(Fallback()));
}

// A disk that fills up mid-write (the file size limit of the child): the old file stays as it was,
// whether the save had to rewrite it (a duplicate was cut) or only append.
TEST_F(BugReportFileTest, AFailedWriteLeavesTheOldFileAsItWas) {
    testkit::TStreamBuilder stream;
    auto settings = Settings(stream);
    TReportContent b;
    b.Crc = CrcB;
    const struct {
        const char* Name;
        const TReportContent* Old;
    } cases[] = {{"rewrite", &b}, {"append", nullptr}};
    for (const auto& c : cases) {
        fs::remove_all(File().parent_path());
        std::string old;
        // Forty reports with CrcB give the file some bulk before the size limit.
        for (int i = 0; i < 40; ++i) old += U8(MakeReport(b)) + "\r\n\r\n";
        // The duplicate to cut sits at the start, so the rewrite must write almost all of it again.
        if (c.Old != nullptr) old = U8(MakeReport({})) + "\r\n\r\n" + old;
        fs::create_directories(File().parent_path());
        testkit::WriteFile(File(), old);
        EXPECT_FALSE(InChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // The file may grow by only 100 bytes, while the new report's notes alone have 2000
            // characters. With SIGXFSZ ignored, the failing write returns an error instead of
            // ending the child.
            const rlimit limit{old.size() + 100, old.size() + 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TReportContent big;
            big.Sections = {u"notes:\r\n" + WideString(2000, u'n')};
            return Save(*settings, big);
        })) << c.Name;
        EXPECT_EQ(testkit::ReadFile(File()), old) << c.Name;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(File().parent_path())) ++entries;
        // Exactly two entries: the report file and its lock.
        EXPECT_EQ(entries, 2u) << c.Name << ": the file and its lock, no temporary file left";
    }
}

TEST_F(BugReportFileTest, TheUsersSaveAsAsksThroughTheDialogSeam) {
    const fs::path desktop = Dir / "desk";
    fs::create_directories(desktop);
    fs::create_directories(Dir / "config");
    // The desktop folder named here is where the dialog starts for a bare file name.
    testkit::WriteFile(Dir / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop.string() + "\"\n");
    ScopedEnv config("XDG_CONFIG_HOME", (Dir / "config").string());
    std::vector<TSaveDialogRequest> asked;
    WideString answer;
    bool locked = false;
    int beeps = 0;
    TReportFileHooks hooks = ReportFileHooks();
    hooks.SaveDialog = [&](const TSaveDialogRequest& r) {
        asked.push_back(r);
        return answer;
    };
    hooks.Beep = [&] { ++beeps; };
    // "Locked" is reported only when the save asks with a 250 ms wait.
    hooks.LoaderLocked = [&](int waitMs) { return locked && waitMs == 250; };
    SetReportFileHooks(hooks);

    testkit::TStreamBuilder bare, inFolder;
    bare.Wide("BugRepFile", u"crash.mbr").Wide("SaveBtnTxt", u"Save bug report");
    inFolder.Wide("BugRepFile", u"logs/crash.mbr");
    auto settings = Settings(bare, false);
    const auto report = MakeReport({});

    // Cancelled: nothing written.
    EXPECT_FALSE(SaveBugReportFile({}, report, 77, settings.get(), false));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Owner, 77u);
    EXPECT_EQ(U8(asked[0].Folder), desktop.string());
    EXPECT_EQ(asked[0].FileName, u"crash.mbr");
    EXPECT_EQ(asked[0].Title, u"Save bug report");
    // The filter and suffix are txt even though the configured name ends in .mbr.
    EXPECT_EQ(asked[0].Filter, u"*.txt");
    EXPECT_EQ(asked[0].DefaultSuffix, u"txt");

    // Picked: written there, and no "saved" mark, which belongs to the collecting file.
    answer = W((Dir / "picked" / "mine.txt").string());
    EXPECT_TRUE(SaveBugReportFile({}, report, 0, settings.get(), false));
    EXPECT_EQ(ReadReportFile(Dir / "picked" / "mine.txt").Reports.size(), 1u);
    EXPECT_FALSE(settings->ReportSaved());

    // A name with a folder starts the dialog in that folder.
    auto second = Settings(inFolder, false);
    EXPECT_TRUE(SaveBugReportFile({}, report, 0, second.get(), false));
    // The folder part "logs" is resolved through MakeAbsolutePath, and only the name goes into
    // FileName.
    EXPECT_EQ(U8(asked.back().Folder), (Dir / "primary" / "logs").string());
    EXPECT_EQ(asked.back().FileName, u"crash.mbr");

    // While no window may be shown: a beep instead of the dialog.
    locked = true;
    const std::size_t before = asked.size();
    // No dialog is shown and the save fails. The beep is the only trace.
    EXPECT_FALSE(SaveBugReportFile({}, report, 0, settings.get(), false));
    EXPECT_EQ(asked.size(), before);
    EXPECT_EQ(beeps, 1);
}

TEST_F(BugReportFileTest, EightProcessesSavingAtOnceLoseNothing) {
    testkit::TStreamBuilder stream;
    // A cap of 0 removes nothing here, as the count of 81 reports below requires.
    stream.Int("BugRepFileSize", 0);
    auto settings = Settings(stream);
    constexpr int Writers = 8, Each = 10;
    // A start gate: each child blocks in read until every write end is closed, and then all the
    // reads return at once.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);
            bool ok = true;
            for (int i = 0; i < Each; ++i) {
                TReportContent own, common;
                char crc[40];
                // A crc unique to each save: w * 100 + i + 1 in hex, so writer 3 at i = 4 writes
                // $00000131. Since i stays below 10, the values never collide.
                std::snprintf(crc, sizeof crc, "$%08x, $00000000, $00000000", static_cast<unsigned>(w * 100 + i + 1));
                own.Crc = W(crc);
                common.Crc = u"$cccccccc, $cccccccc, $cccccccc";
                ok = Save(*settings, own) && ok;
                // Each writer saves the common report once, at i = 5. The eight copies must merge
                // into one report counted 8.
                if (i == Each / 2) ok = Save(*settings, common) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // all start together
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto reading = ReadReportFile(File());
    ASSERT_TRUE(reading.Ok) << reading.Output;
    // 8 writers × 10 own reports, plus the one merged common report, makes 81.
    ASSERT_EQ(reading.Reports.size(), static_cast<std::size_t>(Writers * Each + 1));
    std::set<std::string> crcs;
    for (const auto& r : reading.Reports) {
        crcs.insert(r.Crc);
        if (r.Crc == "$cccccccc, $cccccccc, $cccccccc") {
            EXPECT_EQ(r.Count, Writers);
        }
    }
    // All crcs are different, so no report was doubled or torn apart.
    EXPECT_EQ(crcs.size(), reading.Reports.size());
    // Every writer got the lock within the wait, so nothing fell back.
    EXPECT_FALSE(fs::exists(Fallback()));
}

} // namespace
} // namespace txdv::vel
