// Text variables (a table and a Python reference on random cases), the texts of exception
// objects, the closing period and the clipboard seam.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::TempDir;

std::string U8(const WideString& w) { return WideToUtf8(w); }
WideString W(const std::string& s) { return Utf8ToWide(s); }

// Values the fake providers hand out; each provider counts its calls.
struct Fake {
    // Read through operator[], so a key that was never set reads as empty.
    std::map<std::string, std::string> Values;
    // Fields run year, month, day, hour, minute, second, millisecond, rendered as "2024-03-07
    // 09:05:01, 42ms".
    TLocalTime Time{2024, 3, 7, 9, 5, 1, 42};
    // Calls per provider name, read by the tests to see which providers ran.
    std::map<std::string, int> Calls;
};
// One global shared by every test here, so each test resets it through SetPlainValues or by
// clearing Values.
Fake fake;

std::string FakeFileName(std::uintptr_t module) {
    ++fake.Calls["file"];
    // Expand passes module 7, so %modname% reaches the mod keys and %appname% (asked with 0) the
    // app keys.
    return fake.Values[module == 0 ? "appfile" : "modfile"];
}
WideString FakeVersion(std::uintptr_t module) {
    ++fake.Calls["version"];
    return W(fake.Values[module == 0 ? "appversion" : "modversion"]);
}
WideString FakeOs() {
    ++fake.Calls["os"];
    return W(fake.Values["os"]);
}
WideString FakeComputer() {
    ++fake.Calls["computer"];
    return W(fake.Values["computerName"]);
}
WideString FakeFolder(int csidl, bool withSlash) {
    ++fake.Calls["folder"];
    // The expansion never asks for a trailing slash, and the folder values in the tables have
    // none.
    EXPECT_FALSE(withSlash);
    // The csidl number picks the value: 16 the desktop, 26 the user folder, anything else the
    // common one.
    return W(fake.Values[csidl == 16 ? "desktop" : csidl == 26 ? "userappdata" : "commonappdata"]);
}
void FakeNow(TLocalTime& now) {
    ++fake.Calls["clock"];
    now = fake.Time;
}
// Positional, so the order must match TTextVarProviders: file name, version, OS, computer, folder,
// clock.
const TTextVarProviders kFakeProviders{FakeFileName, FakeVersion, FakeOs, FakeComputer, FakeFolder, FakeNow};

WideString Expand(const std::string& text) {
    WideString w = W(text);
    // The four caller texts come from fake.Values, so setting a key before the call changes what
    // its variable shows.
    ExpandTextVarsWith(kFakeProviders, 7, w, W(fake.Values["exceptClass"]), W(fake.Values["errorDetails"]),
                       W(fake.Values["bugReport"]), W(fake.Values["exceptMsg"]));
    return w;
}

void SetPlainValues() {
    // modversion and exceptMsg are empty to reach the "?" and "Unknown" fall-backs. bugReport
    // holds variables of its own.
    fake.Values = {{"appfile", "/opt/App/TxdVostrane"}, {"modfile", "/opt/App/libplug.so"}, {"appversion", "1.2.3"},
                   {"modversion", ""},  {"exceptClass", "EAccessViolation"}, {"exceptMsg", ""},
                   {"bugReport", "line%LF%two %appname%"}, {"computerName", "box"}, {"os", "Debian 12"},
                   {"errorDetails", "details"}, {"desktop", "/home/u/Desktop"}, {"userappdata", "/home/u/.local/share"},
                   {"commonappdata", "/usr/local/share"}};
    // Counts start from zero for each test that uses these values.
    fake.Calls.clear();
}

TEST(VelTextVars, EachVariableAnyLetterCase) {
    SetPlainValues();
    // %unknown%, a name with a space and a lone '%' are left exactly as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"%appname%", "TxdVostrane"},
        {"%APPNAME% and %AppName%", "TxdVostrane and TxdVostrane"},
        {"%modname%", "libplug.so"},
        {"%appversion%/%modversion%", "1.2.3/?"},  // a module without a version shows "?"
        {"%exceptclass%: %EXCEPTMSG%", "EAccessViolation: Unknown"},
        {"[%bugReport%]", "[line\r\ntwo %appname%]"},  // later variables in a value are replaced, earlier ones not
        {"a%lf%b", "a\r\nb"},
        {"%date% %time%", "2024-03-07 09:05:01, 42ms"},
        {"%datetime%", "2024-03-07, 09:05:01, 42ms"},
        {"%computerName% %os% %errorDetails%", "box Debian 12 details"},
        {"%desktop%|%userappdata%|%commonappdata%", "/home/u/Desktop|/home/u/.local/share|/usr/local/share"},
        {"%unknown% %app name% %", "%unknown% %app name% %"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(U8(Expand(text)), expected) << text;

    // A caller keeps a variable by passing its own name as the value.
    fake.Values["exceptMsg"] = "%exceptMsg%";
    EXPECT_EQ(U8(Expand("%exceptMsg%")), "%exceptMsg%");
}

TEST(VelTextVars, ValuesAreMadeOnlyForVariablesInTheText) {
    SetPlainValues();
    EXPECT_EQ(U8(Expand("nothing to replace")), "nothing to replace");
    EXPECT_TRUE(fake.Calls.empty());
    // %date%, %time% and %datetime% must all show the same instant.
    Expand("%time% %date% %datetime%");
    EXPECT_EQ(fake.Calls["clock"], 1);  // one clock reading for all three
    // The clock is the only provider asked; the others stay uncounted.
    EXPECT_EQ(fake.Calls.size(), 1u);
    Expand("%os%");
    EXPECT_EQ(fake.Calls["os"], 1);
    // operator[] on a missing key reads 0, showing no version call was made.
    EXPECT_EQ(fake.Calls["version"], 0);
}

TEST(VelTextVars, ExpansionAgreesWithPythonOnRandomCases) {
    const char* variables[] = {"%appname%",  "%modname%",       "%appversion%", "%modversion%", "%exceptClass%",
                               "%exceptMsg%", "%bugReport%",    "%LF%",         "%date%",       "%time%",
                               "%datetime%", "%computerName%", "%os%",         "%errorDetails%", "%desktop%",
                               "%userappdata%", "%commonappdata%"};
    const char* keys[] = {"appfile",     "modfile",  "appversion", "modversion",   "exceptClass",
                          "exceptMsg",   "bugReport", "computerName", "os",        "errorDetails",
                          "desktop",     "userappdata", "commonappdata"};
    // A fixed seed keeps the 500 cases, and so the reference's answers, the same from run to run.
    std::mt19937 rng(99);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Mixes variables, upper-cased letter by letter at random, with single characters including
    // '%' and space, so broken and partial names occur.
    auto randomText = [&](int pieces) {
        std::string s;
        for (int i = 0; i < pieces; ++i) {
            if (pick(3) == 0) {
                std::string v = variables[pick(17)];
                for (char& c : v)
                    if (pick(2) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                s += v;
            } else {
                s += "ab %XY/.:"[pick(9)];
            }
        }
        return s;
    };
    TempDir dir;
    std::ostringstream in;
    std::vector<std::string> results;
    for (int n = 0; n < 500; ++n) {
        fake.Values.clear();
        // About a quarter of the values are empty to hit the fall-backs. The rest may hold
        // variables of their own.
        for (const char* key : keys) fake.Values[key] = pick(4) == 0 ? "" : randomText(pick(6));
        // A folder prefix gives the file-name providers a path whose last part is the random text.
        fake.Values["appfile"] = "/x/" + fake.Values["appfile"];
        fake.Values["modfile"] = "/y/" + fake.Values["modfile"];
        // The day stays within 1..28 so every month has it.
        fake.Time = {2000 + pick(100), 1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60), pick(1000)};
        const std::string text = randomText(pick(40));
        std::ostringstream json;
        // One JSON object per line carries the text, the time and every value, so the textvars
        // checker expands the same input on its own.
        json << "{\"text\": " << testkit::JsonString(text) << ", \"time\": [" << fake.Time.Year << ","
             << fake.Time.Month << "," << fake.Time.Day << "," << fake.Time.Hour << "," << fake.Time.Minute << ","
             << fake.Time.Second << "," << fake.Time.Millisecond << "], \"values\": {";
        bool first = true;
        for (const auto& [key, value] : fake.Values) {
            json << (first ? "" : ", ") << testkit::JsonString(key) << ": " << testkit::JsonString(value);
            first = false;
        }
        json << "}}";
        in << json.str() << '\n';
        // JSON-quoted like the checker's lines, so both sides compare as the same escaped text.
        results.push_back(testkit::JsonString(U8(Expand(text))));
    }
    testkit::WriteFile(dir / "in", in.str());
    // The checker answers one line per input line, in order, and the lines are compared one for
    // one.
    ASSERT_EQ(testkit::Check("textvars " + (dir / "in").string() + " " + (dir / "out").string()).Status, 0);
    std::istringstream out(testkit::ReadFile(dir / "out"));
    std::string expected;
    for (const std::string& ours : results) {
        ASSERT_TRUE(std::getline(out, expected));
        EXPECT_EQ(ours, expected);
    }
}

TEST(VelTextVars, DefaultProviders) {
    // This program carries a version note, as the editor does; the C library carries none.
    std::uintptr_t libc = 0;
    std::string libcFile;
    // getpid's address locates the C library's module, a module with no version note.
    ASSERT_TRUE(FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "getpid")), libc, libcFile));
    TOS os;
    GetOsText(os);
    ASSERT_FALSE(os.Description.empty());
    WideString text = u"%computerName% %appname% %os% %appversion% %modversion%";
    ExpandTextVars(libc, text, u"", u"", u"", u"");
    // Only the first line of hostname's output is compared.
    const auto host = testkit::Run("hostname").Output;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // "3.1.4 (notes)" is the version note this test program carries. The C library has none, so
    // %modversion% shows "?".
    EXPECT_EQ(U8(text), host.substr(0, host.find('\n')) + " " + exe + " " + U8(os.Description) + " 3.1.4 (notes) ?");

    // The editor's own note gives the project's version.
    EXPECT_EQ(GetFileVersionText(W(TXDV_APP_PATH)), W(TXDV_PROJECT_VERSION));
}

// Polymorphic so typeid sees its dynamic type, yet derived from no exception class.
struct Plain {
    virtual ~Plain() = default;
};
// Carries a raw message, so the tests can see how GetExceptMessageText cleans it.
struct MessageError : VelException {
    explicit MessageError(std::string m) : VelException(std::move(m)) {}
};

TEST(VelTextVars, ExceptionTexts) {
    const Plain plain;
    // Messages are trimmed at both ends, CR LF is kept only inside, and other control characters
    // are dropped. A message left blank becomes "Unknown". Bytes that are not valid UTF-8 are read
    // as Windows-1252.
    const std::runtime_error runtime("  disk full \r\n");
    const MessageError bell("Something failed\a");
    const MessageError controls("\ttab\x01 and\x1f more\r\nlines\x0b\x0c ");
    const MessageError blank(" \x02 ");
    const MessageError ansi("caf\xe9");  // Windows-1252, not UTF-8
    const MessageError utf8("caf\xc3\xa9");
    // A plain long with no type information behind it, which must come out as "Unknown".
    long notAnObject = 1;
    const std::string plainName = DemangledTypeName(typeid(plain).name());
    const struct {
        const void* object;
        WideString message;
    } cases[] = {
        {&runtime, u"disk full"},
        {&bell, u"Something failed"},
        {&controls, u"tab and more\r\nlines"},
        {&blank, u"Unknown"},
        {&ansi, u"caf\u00e9"},
        {&utf8, u"caf\u00e9"},
        {&plain, W(plainName)},  // a live object that is no exception: its class name
        {&notAnObject, u"Unknown"},
        {nullptr, u"Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetExceptMessageText(c.object), c.message) << U8(c.message);

    EXPECT_EQ(GetObjectClassText(&bell), W(DemangledTypeName(typeid(bell).name())));
    // A standard class gives its demangled name.
    EXPECT_EQ(GetObjectClassText(&runtime), u"std::runtime_error");
    EXPECT_EQ(GetObjectClassText(&notAnObject), u"Unknown");
    // The bell goes for display; the period rule then ends the text.
    EXPECT_EQ(EndWithPeriod(GetExceptMessageText(&bell)), u"Something failed.");
}

TEST(VelTextVars, PeriodRule) {
    // Trailing '.' and '!' are stripped in any mix and one period is added. '?' stays and still
    // gets a period. Empty text becomes ".".
    const std::pair<WideString, WideString> cases[] = {
        {u"Done", u"Done."}, {u"Done.", u"Done."}, {u"Oops!!", u"Oops."}, {u"a.!.!", u"a."},
        {u"", u"."},         {u"!", u"."},         {u"Why?", u"Why?."},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(EndWithPeriod(text), expected) << U8(text);
    // Setting the global switch leaves the text as it is; it is reset so later tests get the rule.
    PeriodSwitch = true;
    EXPECT_EQ(EndWithPeriod(u"Oops!!"), u"Oops!!");
    PeriodSwitch = false;
}

// Written only by the hook below.
WideString clipboard;
TEST(VelTextVars, ClipboardGoesThroughTheSeam) {
    CopyTextToClipboard(u"nowhere");  // no hook: nothing happens
    ClipboardHook = [](const WideString& text) { clipboard = text; };
    CopyTextToClipboard(u"report text");
    // The hook is global, so it is cleared before the check and no later test copies into this
    // variable.
    ClipboardHook = nullptr;
    EXPECT_EQ(clipboard, u"report text");
}

} // namespace
} // namespace txdv::vel
