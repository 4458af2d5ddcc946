// The operating-system description, version, drive and short-path texts, ticks, the Windows 9x
// routines and the exception-object hook.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::TempDir;

// Each row pairs a version triple with the kind Win9xKind must give. Neighbouring rows such as
// 4.10.2000 and 4.10.2001, or 4.0.1000 and 4.0.1001, sit on either side of one boundary, so a
// comparison that is off by one fails on exactly one row.
TEST(VelOs, KindRulesAndNames) {
    struct Kind9x {
        std::uint32_t major, minor, build;
        unsigned kind;
    } win9x[] = {
        {3, 95, 0, 0},     {4, 0, 950, 1},   {4, 0, 1000, 1},  {4, 0, 1001, 2},  {4, 3, 1212, 2},
        {4, 10, 1998, 3},  {4, 10, 2000, 3}, {4, 10, 2001, 4}, {4, 10, 2700, 4}, {4, 10, 2701, 5},
        {4, 11, 0, 5},     {4, 90, 3000, 5}, {4, 91, 0, 6},    {5, 0, 0, 6},
    };
    // Streaming the triple names the failing row, because EXPECT_EQ inside a loop does not show
    // which row it was on.
    for (const Kind9x& c : win9x)
        EXPECT_EQ(Win9xKind(c.major, c.minor, c.build), c.kind) << c.major << "." << c.minor << "." << c.build;

    // The third field is the product type passed to NtKind. The kind depends on it as well as on
    // the version: 5.2 gives 10 with product 1 but 11 with product 3. Versions past the known
    // ones, such as 6.4, 7.0 and 11.0, all give 22.
    struct KindNt {
        std::uint32_t major, minor, product;
        unsigned kind;
    } nt[] = {
        {0, 0, 1, 7},  {3, 51, 1, 7}, {4, 0, 1, 8},  {5, 0, 1, 9},   {5, 0, 3, 9},   {5, 1, 1, 10}, {5, 1, 3, 10},
        {5, 2, 1, 10}, {5, 2, 3, 11}, {5, 7, 2, 11}, {6, 0, 1, 12},  {6, 0, 3, 13},  {6, 1, 1, 14}, {6, 1, 2, 15},
        {6, 2, 1, 16}, {6, 2, 3, 17}, {6, 3, 1, 18}, {6, 3, 3, 19},  {6, 4, 1, 22},  {10, 0, 1, 20},
        {10, 0, 3, 21}, {7, 0, 1, 22}, {11, 0, 1, 22},
    };
    for (const KindNt& c : nt)
        EXPECT_EQ(NtKind(c.major, c.minor, c.product), c.kind) << c.major << "." << c.minor << " type " << c.product;

    // Kind 23 is one past the largest kind in the tables above and reads "None", the same as kind
    // 0.
    const std::pair<unsigned, const char*> names[] = {
        {0, "None"},         {1, "Windows 95"},  {2, "Windows 95 OSR-2"}, {6, "Windows 9x New"}, {11, "Windows 2003"},
        {15, "Windows 2008 R2"}, {19, "Windows 2012 R2"}, {22, "Windows NT New"}, {23, "None"}};
    for (const auto& [kind, name] : names) EXPECT_EQ(OsKindName(kind), name) << kind;
}

TEST(VelOs, DescriptionPieces) {
    // ServicePackOfText returns the number after "Service Pack ". Text with nothing after that
    // prefix, or empty text, gives 0.
    EXPECT_EQ(ServicePackOfText(u"Service Pack 3"), 3u);
    EXPECT_EQ(ServicePackOfText(u"Service Pack 12"), 12u);
    EXPECT_EQ(ServicePackOfText(u"Service Pack "), 0u);  // 13 characters
    EXPECT_EQ(ServicePackOfText(u""), 0u);

    // Each row composes the kind's name with the additions its flags select and the service-pack
    // text. The last row sets most flags on a Windows 9x kind and still gets only the name and the
    // service-pack text.
    struct Compose {
        unsigned kind;
        TOsTextFlags flags;
        const char16_t* sp;
        const char16_t* text;
    } compose[] = {
        {10, {true, false, true, false, true, false}, u"Service Pack 3", u"Windows XP Tablet PC Media Center Service Pack 3"},
        {14, {true, false, false, true, true, true}, u"", u"Windows 7 Starter x64"},  // Media Center only below 12
        {11, {true, true, false, false, false, true}, u"", u"Windows 2003 R2 x64"},
        {3, {false, true, true, true, true, true}, u"A", u"Windows 98 A"},  // Windows 9x: no additions
    };
    for (const Compose& c : compose)
        EXPECT_EQ(ComposeOsText(AnsiToWide(OsKindName(c.kind)), c.kind, c.flags, c.sp), c.text);

    // PRETTY_NAME is preferred, and single or double quotes are removed. Backslash escapes are
    // undone only inside double quotes, and commented lines are skipped. A missing or blank
    // PRETTY_NAME falls back to NAME and VERSION, and NAME alone when VERSION is absent. Text with
    // neither name gives "".
    const std::pair<const char*, const char*> releases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single Quoted \\n'\n", "Single Quoted \\n"},
        {"PRETTY_NAME=\"Escaped \\\"quote\\\" and \\$dollar\"\n", "Escaped \"quote\" and $dollar"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"#PRETTY_NAME=\"Commented\"\nNAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Fedora 39 (Workstation)"},
        {"NAME=Alpine\nPRETTY_NAME=\"  \"\n", "Alpine"},
        {"ID=debian\n", ""},
        {"", ""},
    };
    for (const auto& [text, name] : releases) EXPECT_EQ(OsReleaseName(text), name) << text;

    // KernelReleaseNumbers reads up to three dot-separated leading numbers: "6.1.0-18-amd64" gives
    // 6, 1, 0. Missing parts are 0, text with no leading digits gives all zeros, and a major
    // number too large for 32 bits becomes 0xFFFFFFFF.
    struct Release {
        const char* text;
        std::uint32_t major, minor, build;
    } kernels[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.133.1-microsoft-standard", 5, 15, 133}, {"4", 4, 0, 0},
        {"abc", 0, 0, 0},            {"99999999999.1", 0xFFFFFFFF, 1, 0},           {"", 0, 0, 0},
    };
    for (const Release& c : kernels) {
        // Starting every output at 7 makes a case that leaves an output unwritten fail, instead of
        // passing on a zero it never wrote.
        std::uint32_t major = 7, minor = 7, build = 7;
        KernelReleaseNumbers(c.text, major, minor, build);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(build, c.build) << c.text;
    }

    // BuildOs takes uname-like fields and os-release text. On Linux it reports an NT-like system
    // with kind 0, and an x86_64 machine adds " x64" to the pretty name.
    const TOS os = BuildOs("Linux", "6.1.0-18-amd64", "x86_64", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(os.Description, u"Debian GNU/Linux 12 (bookworm) x64");
    EXPECT_EQ(os.BuildText, u"6.1.0-18-amd64");
    EXPECT_EQ(os.MajorVersion, 6u);
    EXPECT_EQ(os.IsWinNT, 1);
    EXPECT_EQ(os.IsWin9x, 0);
    EXPECT_EQ(os.OsKind, 0);
    EXPECT_EQ(os.IsX64, 1);
    // With empty release text and a non-x86_64 machine, the description falls back to the system
    // name with no suffix.
    EXPECT_EQ(BuildOs("Linux", "6.1", "aarch64", "").Description, u"Linux");
}

// GetOsText on the running machine is checked against what python3 reads from os-release and what
// uname reports. A second call must give the same description.
TEST(VelOs, GetOsTextDescribesThisSystem) {
    const auto python = testkit::Run(
        "/usr/bin/python3 -c \"import platform; print(platform.freedesktop_os_release().get('PRETTY_NAME', ''))\"");
    ASSERT_EQ(python.Status, 0) << python.Output;
    // Only the first line of python's output is kept, which drops its trailing newline.
    const std::string pretty = python.Output.substr(0, python.Output.find('\n'));
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    TOS os;
    GetOsText(os);
    EXPECT_EQ(os.Description, Utf8ToWide(pretty) + (std::string(u.machine) == "x86_64" ? u" x64" : u""));
    EXPECT_EQ(os.BuildText, Utf8ToWide(u.release));
    TOS again;
    GetOsText(again);
    EXPECT_EQ(again.Description, os.Description);
}

TEST(VelOs, VersionNumbersText) {
    // The second argument's halves come first, high half before low half, then the first
    // argument's. So 0x00010002 gives "1.2" and 0x00030004 gives "3.4".
    EXPECT_EQ(VersionNumbersTextA(0x00030004, 0x00010002), "1.2.3.4");
    EXPECT_EQ(VersionNumbersTextA(0, 0), "0.0.0.0");
    EXPECT_EQ(VersionNumbersTextW(0xFFFF0000, 0x0000FFFF), u"0.65535.65535.0");
}

// The drive is a letter and colon with its following separator, or a UNC server and share with its
// following separator, or "/" for an absolute POSIX path. Either slash is accepted. A relative
// path or a UNC name without a share gives "".
TEST(VelOs, PathDrive) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\dir\\file", "C:\\"}, {"C:", "C:"},           {"c:/x", "c:/"},
        {"\\\\srv\\share\\dir", "\\\\srv\\share\\"},          {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv", ""},           {"\\\\", ""},          {"//srv/share/x", "//srv/share/"},
        {"/usr/bin", "/"},         {"dir\\file", ""},     {"x", ""}, {"", ""},
    };
    for (const auto& [path, drive] : cases) EXPECT_EQ(PathDriveA(path), drive) << path;
}

// Each component that exists is replaced by its name as found on disk. Matching is
// case-insensitive, also beyond ASCII, and the result comes back in the input's ANSI encoding.
TEST(VelOs, ShortPathTakesTheNamesAsFound) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Data" / "Sub Dir");
    testkit::WriteFile(dir / "Data" / "Sub Dir" / "File.TXT", "x");
    std::filesystem::create_directory(dir / "Caf\xC3\xA9");  // "Café" on disk, in UTF-8
    const std::string base = dir.Path.string();
    const std::pair<std::string, std::string> cases[] = {
        {base + "/data/sub dir/file.txt", base + "/Data/Sub Dir/File.TXT"},
        {base + "/Data/Sub Dir/", base + "/Data/Sub Dir"},           // the trailing separator goes
        {base + "/DATA/missing/file.txt", base + "/Data/missing/file.txt"},  // not found: stays
        {base + "/data/*/file.txt", base + "/Data/*/file.txt"},       // wildcards: stay
        {base + "/CAF\xC9", base + "/Caf\xE9"},                        // Windows-1252 in, the disk's name out
        {"/", "/"},
    };
    for (const auto& [path, result] : cases) {
        EXPECT_EQ(ShortPathA(path), result) << path;
        // The wide form must agree with the ANSI form on the same paths after AnsiToWide.
        EXPECT_EQ(ShortPathW(AnsiToWide(path)), AnsiToWide(result)) << path;
    }
    // A relative path: the ANSI form looks its components up from the current folder; the wide
    // form has no drive part to start from and leaves it.
    const auto cwd = std::filesystem::current_path();
    // The working directory is process-wide, so it is put back at the end for the tests that
    // follow.
    std::filesystem::current_path(dir.Path);
    EXPECT_EQ(ShortPathA("data\\SUB DIR\\"), "Data\\Sub Dir");
    EXPECT_EQ(ShortPathW(u"data/SUB DIR/"), u"data/SUB DIR");
    std::filesystem::current_path(cwd);
}

TEST(VelOs, Ticks) {
    // A forward span is exact, as in 5 to 1005 giving 1000. When the end is below the start, the
    // modular difference less one is returned: 0xFFFFFFF0 to 0x10 is 0x20 apart and gives 0x1F.
    const std::pair<std::uint32_t, std::uint32_t> wrap[] = {{0xFFFFFFF0u, 0x10}, {0xFFFFFFFFu, 0}, {1, 0}};
    const std::uint32_t expect[] = {0x1F, 0, 0xFFFFFFFEu};  // one less than the modular difference
    for (std::size_t i = 0; i < std::size(wrap); ++i) EXPECT_EQ(TicksBetween(wrap[i].first, wrap[i].second), expect[i]);
    EXPECT_EQ(TicksBetween(5, 5), 0u);
    EXPECT_EQ(TicksBetween(5, 1005), 1000u);

    // The count is the monotonic clock in milliseconds: it lies between two readings of it,
    // however long a loaded machine takes between them.
    const auto monotonicMs = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // Truncating to 32 bits gives the same wrap as the tick count, so the unsigned differences
        // below stay right across a wrap.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                          static_cast<std::uint64_t>(ts.tv_nsec) / 1000000);
    };
    const std::uint32_t before = monotonicMs();
    const std::uint32_t ticks = TickCount();
    const std::uint32_t after = monotonicMs();
    // In unsigned arithmetic, ticks - before <= after - before holds only when ticks lies between
    // the two readings, even if the counter wraps in between.
    EXPECT_LE(ticks - before, after - before) << before << " " << ticks << " " << after;
    const std::uint32_t start = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // sleep_for sleeps at least the given time, so at least 20 ticks must have passed.
    EXPECT_GE(TicksSince(start), 20u);
}

TEST(VelOs, Win9xRoutinesGiveNothing) {
    // For each resource kind tried, the Windows 9x routines return 0 or false here.
    for (std::uint32_t kind : {0u, 1u, 2u}) EXPECT_EQ(QueryFreeSystemResources(kind), 0u);
    EXPECT_EQ(GetWin9xIdXorValue(), 0u);
    EXPECT_FALSE(IsWin95IdLayout());
}

// The "other: " prefix shows which factory built an object.
std::unique_ptr<VelException> OtherFactory(const std::string& message) {
    return std::make_unique<VelException>("other: " + message);
}

TEST(VelOs, ExceptObjectHookOnlyWhenTheClassHookIsEmpty) {
    // Both hooks are process-wide atomics. They are emptied so the test starts from no hooks, and
    // put back at the end.
    const VelExceptionFactory savedClass = ExceptionClassHook.exchange(nullptr);
    const TExceptObjectProc savedProc = ExceptObjProc.exchange(nullptr);

    // With the class hook empty, installing fills it and sets ExceptObjProc to
    // MakeUnknownExceptObject.
    InstallExceptObjectHook();
    ASSERT_NE(ExceptionClassHook.load(), nullptr);
    ASSERT_EQ(ExceptObjProc.load(), &MakeUnknownExceptObject);
    // Called with null, the routine builds an object of exactly VelException, not a derived type,
    // carrying the fixed message.
    const auto object = ExceptObjProc.load()(nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Message,
              "Unknown exception. If you want to know more, you have to add SysUtils to your project.");
    EXPECT_EQ(typeid(*object), typeid(VelException));

    // A class hook set by someone else stays, and no routine is installed.
    ExceptionClassHook = &OtherFactory;
    ExceptObjProc = nullptr;
    InstallExceptObjectHook();
    EXPECT_EQ(ExceptionClassHook.load(), &OtherFactory);
    EXPECT_EQ(ExceptObjProc.load(), nullptr);
    // MakeUnknownExceptObject builds through whatever class hook is set, so OtherFactory's prefix
    // comes first. rfind with position 0 tests for a prefix.
    EXPECT_EQ(MakeUnknownExceptObject(nullptr)->Message.rfind("other: Unknown exception.", 0), 0u);

    ExceptionClassHook = savedClass;
    ExceptObjProc = savedProc;
}

} // namespace
} // namespace txdv::vel
