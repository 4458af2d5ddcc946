#include <execinfo.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "crashreport/capture/settings_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;
using namespace std::string_literals;

class VelSettings : public SettingsFixture {};

// --- the built-in defaults

TEST_F(VelSettings, AModuleWithoutSettingsReadsTheDefaults) {
    const std::uintptr_t bare = Modules.AddWithout();
    Modules.Main = Modules.Own = bare;
    const auto s = Load(bare);
    EXPECT_FALSE(s->Valid());
    EXPECT_EQ(s->ModuleHandle(), 0u);
    EXPECT_FALSE(s->GetEnabled());
    EXPECT_FALSE(s->SettingsLinked()); // "NoSettings" is true
    EXPECT_FALSE(s->CheckBufferOverruns());
    EXPECT_FALSE(s->MinDebugInfoWanted());
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"BugRepFileSize", 100000}, {"LimitDisAsm", 5}, {"FreezeTimeout", 60}, {"AutoDelay", 60}, {"DupFreezeDef", 2},
        {"DupExceptDef", 1},        {"CrashOnBuffer", 0}, {"Assistant1", 0},  {"bugRepFileSize", 0}, // keys are case-sensitive
    };
    for (const auto& [key, value] : numbers) EXPECT_EQ(s->ReadIntProp(key), value) << key;
    EXPECT_TRUE(s->ReadBoolProp("NoSettings"));
    EXPECT_FALSE(s->ReadBoolProp("noSettings"));
    EXPECT_FALSE(s->ReadBoolProp("NoSuchKey"));
    EXPECT_EQ(s->ReadStrProp("NoSuchKey"), u"");
    EXPECT_EQ(s->ReadStrProp("Plugins"), u"modules|processes|hardware");
    EXPECT_EQ(s->GetBugTrDescr(), u"error details: \r\n%errorDetails%");
    // Nothing to write into.
    EXPECT_FALSE(s->SetAutoSave(false));
    EXPECT_FALSE(s->WriteStrProp("NewKey", u"x"));
    EXPECT_TRUE(s->GetAutoSave());
    EXPECT_EQ(s->ReadStrProp("NewKey"), u"");
}

// The test program carries no settings: its own settings read the defaults, and the process's
// text variables fill what they hold, all but the exception's and the frozen message's.
TEST_F(VelSettings, TheProcessReadsTheDefaultsWithTheVariablesFilledIn) {
    SetSettingsModules(nullptr);
    SettingsHooks() = DefaultSettingsHooks();
    const std::u16string program = AnsiToWide(std::filesystem::read_symlink("/proc/self/exe").filename().string());
    const auto s = GetModuleSettings(0);
    EXPECT_FALSE(s->Valid());
    EXPECT_FALSE(s->GetEnabled());
    EXPECT_EQ(s->GetTitleBar(), program);
    EXPECT_EQ(s->GetBugTrTitle(), program + u", %exceptMsg%");
    EXPECT_EQ(s->GetBugTrDescr(), u"error details: \r\n%errorDetails%");
    EXPECT_EQ(s->GetFrozenMsg(), u"The application seems to be frozen.");
    SetSettingsModules(&Modules);
}

// Which default row each keyed operation reads, and that every row is read by something: a typo
// in a key or a reader of the wrong type shows up here.
TEST_F(VelSettings, EveryKeyedOperationReadsARowOfItsType) {
    enum Kind { kBool, kInt, kStr };
    struct Op {
        const char* key;
        Kind kind;
    };
#define KIND_Bool kBool
#define KIND_GetBool kBool
#define KIND_SetBool kBool
#define KIND_Int kInt
#define KIND_GetInt kInt
#define KIND_SetInt kInt
#define KIND_Str kStr
#define KIND_GetStr kStr
#define KIND_SetStr kStr
#define KIND_Ansi kStr
#define OP(kind, Key) Op{#Key, KIND_##kind},
    const Op ops[] = {VEL_ALL_KEYED_OPS(OP)};
#undef OP
    std::set<std::string> covered = {
        // Read by operations of their own: the lists, the plug-ins, the linked-in flag, the buffer
        // checks, the version text. "CrashOnOverrun" has a row that nothing reads.
        "AddFields", "AddAttachs", "Plugins", "NoSettings", "CrashOnUnderrun", "VersionVar", "CrashOnOverrun"};
    for (const Op& op : ops) {
        SCOPED_TRACE(op.key);
        const TSettingsDefault* row = FindSettingsDefault(op.key);
        ASSERT_NE(row, nullptr);
        switch (op.kind) {
        case kBool:
            EXPECT_EQ(row->Type, ptBoolean);
            EXPECT_EQ(row->IntValue, 0);
            break;
        case kInt: // integers, and enumerations (booleans by type)
            EXPECT_TRUE(row->Type == ptInteger || (row->Type == ptBoolean && !row->BoolValue));
            break;
        case kStr:
            EXPECT_EQ(row->Type, ptString);
            break;
        }
        covered.insert(op.key);
    }
    for (const TSettingsDefault& row : SettingsDefaultRows) EXPECT_TRUE(covered.count(row.Name)) << row.Name;
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(SettingsDefaultCount)) << "a key appears twice among the rows";
}

// --- lookup, readers and writers

TEST_F(VelSettings, ReadersLookInTheModuleThenTheMainSettingsThenTheDefaults) {
    const std::uintptr_t main = Modules.Add(TStreamBuilder().Bool("NoSettings", false).Int("AutoDelay", 7).Ansi("TitleBar", "main").End());
    const std::uintptr_t other = Modules.Add(TStreamBuilder().Bool("AutoSave", false).Ansi("Odd", "text").Int("Num", 3).End());
    Modules.Main = Modules.Own = main;
    const auto mainSettings = Load(main);
    const auto s = Load(other);

    // Before there are main settings every object counts as main and falls back on the defaults.
    EXPECT_TRUE(s->IsMainSettings());
    EXPECT_EQ(s->GetAutoDelay(), 60);

    SetMainSettings(TIntf<IVESettings>(mainSettings));
    EXPECT_FALSE(s->IsMainSettings());
    EXPECT_TRUE(mainSettings->IsMainSettings());
    EXPECT_FALSE(s->GetAutoSave());               // its own record
    EXPECT_EQ(s->GetAutoDelay(), 7);              // the main settings' record
    EXPECT_EQ(s->GetTitleBar(), u"main");
    EXPECT_EQ(s->GetBugRepFileSize(), 100000);    // the main settings' default
    EXPECT_EQ(mainSettings->GetAutoDelay(), 7);
    EXPECT_TRUE(mainSettings->GetAutoSave());     // the main settings never look at other modules
    // Readers check no types: a text record reads as false and 0, a number as the empty text.
    EXPECT_FALSE(s->ReadBoolProp("Odd"));
    EXPECT_EQ(s->ReadIntProp("Odd"), 0);
    EXPECT_EQ(s->ReadStrProp("Num"), u"");
    EXPECT_EQ(s->ReadNumProp("Num"), 3);
}

TEST_F(VelSettings, WritersAddMissingKeysAndRefuseOtherTypes) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Int("AutoDelay", 9).Ansi("TitleBar", "t").Bool("AutoSave", true).End());
    Modules.Main = Modules.Own = m;
    const auto s = Load(m);
    ASSERT_TRUE(s->Valid());
    struct Write {
        const char* what;
        bool (*write)(TIVESettings&);
        bool ok;
    };
    const Write writes[] = {
        {"an integer as an integer", [](TIVESettings& t) { return t.WriteIntProp("AutoDelay", 5); }, true},
        {"an integer as a boolean", [](TIVESettings& t) { return t.WriteBoolProp("AutoDelay", true); }, false},
        {"an integer as a text", [](TIVESettings& t) { return t.WriteStrProp("AutoDelay", u"1"); }, false},
        {"a boolean as an integer", [](TIVESettings& t) { return t.SetAutoSave(false); }, true},
        {"an enumeration (never in the module) as an integer", [](TIVESettings& t) { return t.SetFocusedBtn(2); }, true},
        {"a new key as a boolean", [](TIVESettings& t) { return t.WriteBoolProp("NewKey", true); }, true},
        {"the new key as an integer", [](TIVESettings& t) { return t.WriteIntProp("NewKey", 1); }, false},
        {"an empty text", [](TIVESettings& t) { return t.SetTitleBar(u""); }, true},
        {"a text with a zero in it", [](TIVESettings& t) { return t.SetMailFrom(u"a\0b"s); }, true},
    };
    for (const auto& w : writes) EXPECT_EQ(w.write(*s), w.ok) << w.what;
    EXPECT_EQ(s->GetAutoDelay(), 5);
    EXPECT_FALSE(s->GetAutoSave());
    EXPECT_EQ(s->GetFocusedBtn(), 2);
    EXPECT_TRUE(s->ReadBoolProp("NewKey"));
    EXPECT_EQ(s->GetTitleBar(), u""); // a null text, not the default
    EXPECT_EQ(s->GetMailFrom(), u"a");
    // Added records go after the module's own; the default table is untouched.
    const TPropArray props = s->PropRecords()->Copy();
    ASSERT_EQ(props.Records.size(), 6u);
    EXPECT_EQ(props.Records[3].Name, "FocusedBtn");
    EXPECT_EQ(props.Records[3].Type, ptInteger);
    EXPECT_EQ(props.Capacity, SettingsInitialCapacity);
    EXPECT_EQ(FindSettingsDefault("FocusedBtn")->IntValue, 0);
}

// A hook standing in for the text variables: it records what it was given and fills %appname%.
struct ExpandCall {
    std::uintptr_t Module;
    std::u16string Text, Class, Details, BugReport, Message;
};
std::vector<ExpandCall> expandCalls;
void FakeExpand(std::uintptr_t module, WideString& text, const WideString& cls, const WideString& details,
                const WideString& bugReport, const WideString& message) {
    expandCalls.push_back({module, text, cls, details, bugReport, message});
    ReplaceTextW(text, u"%appname%", u"txdvostrane", false);
}

// An exception object, as far as the string reader is concerned.
class TExceptionLike final : public TIVESettings {
public:
    explicit TExceptionLike(std::uintptr_t module) : TIVESettings(module, true) {}

protected:
    void ExceptionTextVars(WideString& cls, WideString& msg, WideString& details) override {
        cls = u"EAccessViolation";
        msg = u"Access violation.";
        details = u"details";
    }
};

TEST_F(VelSettings, EveryTextButTheFrozenMessageIsExpanded) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Ansi("FrozenMsg", "%appname% froze").Ansi("Custom", "%APPNAME%!").End());
    Modules.Main = Modules.Own = m;
    SettingsHooks().ExpandTextVars = &FakeExpand;
    expandCalls.clear();
    const auto s = Load(m);
    EXPECT_EQ(s->GetFrozenMsg(), u"%appname% froze");
    EXPECT_TRUE(expandCalls.empty());
    EXPECT_EQ(s->GetTitleBar(), u"txdvostrane");
    EXPECT_EQ(s->ReadStrProp("Custom"), u"txdvostrane!"); // any letter case
    EXPECT_EQ(s->GetExceptMsg(), u"An error occurred in the application."); // no "%": no call
    ASSERT_EQ(expandCalls.size(), 2u);
    // A plain settings object keeps the exception's variables and the bug report as they are.
    const ExpandCall& c = expandCalls[0];
    EXPECT_EQ(c.Module, m);
    EXPECT_EQ(c.Text, u"%appname%");
    EXPECT_EQ(c.Class, u"%exceptClass%");
    EXPECT_EQ(c.Message, u"%exceptMsg%");
    EXPECT_EQ(c.Details, u"%errorDetails%");
    EXPECT_EQ(c.BugReport, u"%bugReport%");

    expandCalls.clear();
    const auto e = MakeIntf<TExceptionLike>(m);
    EXPECT_EQ(e->GetBugTrTitle(), u"txdvostrane, %exceptMsg%");
    ASSERT_EQ(expandCalls.size(), 1u);
    EXPECT_EQ(expandCalls[0].Class, u"EAccessViolation");
    EXPECT_EQ(expandCalls[0].Message, u"Access violation.");
    EXPECT_EQ(expandCalls[0].Details, u"details");
    EXPECT_EQ(expandCalls[0].BugReport, u"%bugReport%");
    EXPECT_EQ(e->GetFrozenMsg(), u"%appname% froze");
}

TEST_F(VelSettings, TheVersionTextStaysInsideTheModule) {
    constexpr std::size_t size = 4096;
    struct Case {
        const char* what;
        std::int64_t offset;
        std::string bytesAtOffset;
        std::u16string text;
    };
    const Case cases[] = {
        {"a text inside", 100, "1.2.3\0tail"s, u"1.2.3"},
        {"Windows-1252", 100, "v\x80\0"s, u"v\u20AC"},
        {"no offset", 0, "", u""},
        {"before the module", -8, "", u""},
        {"past the end", size + 16, "", u""},
        {"running off the end without a zero", size - 4, "abcd", u"abcd"},
        {"longer than 256 characters", 200, std::string(300, 'x') + '\0', std::u16string(256, u'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeModules modules;
        SetSettingsModules(&modules);
        const std::string stream = TStreamBuilder().Int("VersionVar", static_cast<std::int32_t>(c.offset)).End();
        const std::uintptr_t m = modules.Add(stream, size);
        // A module full of text, so a text only ends where the module does.
        std::memset(modules.Image(m), 'y', size);
        if (!c.bytesAtOffset.empty()) std::memcpy(modules.Image(m) + c.offset, c.bytesAtOffset.data(), c.bytesAtOffset.size());
        modules.Main = modules.Own = m;
        EXPECT_EQ(Load(m)->VersionText(), c.text);
        EXPECT_EQ(ModuleVersionText(m, c.offset), c.text);
    }
    SetSettingsModules(&Modules);
}

// --- sharing and finding

TEST_F(VelSettings, ObjectsOfOneModuleShareItsRecords) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Bool("NoSettings", false).End());
    const std::uintptr_t a = Modules.AddWithout(), b = Modules.AddWithout();
    Modules.Main = Modules.Own = m;
    {
        const auto one = Load(m), two = Load(m);
        EXPECT_TRUE(one->SetAutoDelay(11));
        EXPECT_EQ(two->GetAutoDelay(), 11);
        EXPECT_EQ(SettingsListCount(), 1);
    }
    EXPECT_EQ(SettingsListCount(), 0);
    // Two modules without settings of their own get the settings module's: one record for both.
    const auto sa = GetAddressSettings(a + 10), sb = GetAddressSettings(b + 10);
    EXPECT_EQ(sa->ModuleHandle(), m);
    EXPECT_EQ(sb->ModuleHandle(), m);
    EXPECT_TRUE(sa->SetMailAddr(u"bugs@example.org"));
    EXPECT_EQ(sb->GetMailAddr(), u"bugs@example.org");
    EXPECT_EQ(SettingsListCount(), 1);
}

std::string Linked(bool linked) { return TStreamBuilder().Bool("NoSettings", !linked).End(); }

TEST_F(VelSettings, FindingTheSettingsOfAModule) {
    // Modules are blocks of memory: the order they were made in need not be their address order,
    // so each case names modules by role and the walk order is read from the fake.
    struct Case {
        const char* what;
        int own;                 // -1 none, 0 unlinked, 1 linked
        std::vector<int> others; // the same, for further modules
        bool shared;
        // what GetModuleSettings(first other) gives: "self", "own", or "walk" (the first linked
        // other in address order, else the first with settings)
        const char* expected;
    };
    const Case cases[] = {
        {"linked settings of its own", 1, {1}, false, "self"},
        {"its settings say NoSettings: the crash reporter's", 1, {0}, false, "own"},
        {"neither is linked: the walk finds nothing better", 0, {0}, false, "self"},
        {"no settings, no shared package: its own empty ones", 1, {-1}, false, "self"},
        {"no settings in a shared package: the crash reporter's", 1, {-1}, true, "own"},
        {"no settings, shared package, own unlinked: the walk", 0, {-1, 1}, true, "walk"},
        {"no settings anywhere", -1, {-1, -1}, true, "self"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeModules modules;
        SetSettingsModules(&modules);
        SetSharedPackage(c.shared);
        auto make = [&](int kind) { return kind < 0 ? modules.AddWithout() : modules.Add(Linked(kind == 1)); };
        const std::uintptr_t own = make(c.own);
        std::vector<std::uintptr_t> others;
        for (int k : c.others) others.push_back(make(k));
        modules.Main = modules.Own = own;
        std::uintptr_t expected = others[0];
        if (std::string(c.expected) == "own") expected = own;
        if (std::string(c.expected) == "walk") {
            for (std::uintptr_t m : modules.Modules()) {
                std::vector<std::uint8_t> ignored;
                if (m != own && modules.SettingsResource(m, ignored)) {
                    expected = m;
                    if (Load(m)->SettingsLinked()) break;
                }
            }
        }
        const auto s = GetModuleSettings(others[0]);
        const bool selfWithout = expected == others[0] && c.others[0] < 0;
        EXPECT_EQ(s->ModuleHandle(), selfWithout ? 0u : expected);
        EXPECT_EQ(s->Valid(), !selfWithout);
    }
    SetSettingsModules(&Modules);
}

TEST_F(VelSettings, FindSettingsModuleTakesTheFirstLinkedOrElseTheFirst) {
    const std::uintptr_t x = Modules.Add(Linked(false)), y = Modules.Add(Linked(false)), z = Modules.Add(Linked(true));
    const std::uintptr_t own = Modules.AddWithout();
    Modules.Main = Modules.Own = own;
    std::vector<std::uintptr_t> withSettings = {x, y, z};
    std::sort(withSettings.begin(), withSettings.end());
    EXPECT_EQ(FindSettingsModule()->ModuleHandle(), z) << "a linked module wins wherever it lies";
    // Only unlinked ones: the first from the lowest address.
    Modules.SetResource(z, Linked(false));
    EXPECT_EQ(FindSettingsModule()->ModuleHandle(), withSettings[0]);
    // The crash reporter's own linked settings come before any walk.
    TFakeModules ownOnly;
    const std::uintptr_t o = ownOnly.Add(Linked(true));
    ownOnly.Own = o;
    SetSettingsModules(&ownOnly);
    EXPECT_EQ(FindSettingsModule()->ModuleHandle(), o);
    TFakeModules none;
    none.Own = none.AddWithout();
    SetSettingsModules(&none);
    EXPECT_FALSE(FindSettingsModule());
    SetSettingsModules(&Modules);
}

TEST_F(VelSettings, AddressSettings) {
    const std::uintptr_t own = Modules.Add(Linked(true));
    const std::uintptr_t linked = Modules.Add(Linked(true)), unlinked = Modules.Add(Linked(false));
    Modules.Main = Modules.Own = own;
    const std::pair<std::uintptr_t, std::uintptr_t> cases[] = {
        {linked + 1, linked},   // a module with its own settings
        {unlinked + 1, own},    // its settings say NoSettings
        {own + 1, own},         // the crash reporter's own code goes the long way, to the same end
        {1, own},               // no module at all
    };
    for (const auto& [address, module] : cases) EXPECT_EQ(GetAddressSettings(address)->ModuleHandle(), module);
}

// The frames are those of this process: the test program carries (made-up) settings, and so does
// the C library where the stack begins.
class TProcessWithSettings final : public TSettingsModules {
public:
    TProcessWithSettings(std::uintptr_t a, std::uintptr_t b) : a_(a), b_(b) {}
    std::uintptr_t MainModule() override { return ProcessSettingsModules().MainModule(); }
    std::uintptr_t OwnModule() override { return ProcessSettingsModules().OwnModule(); }
    std::uintptr_t ModuleOfAddress(std::uintptr_t address) override {
        return ProcessSettingsModules().ModuleOfAddress(address);
    }
    std::vector<std::uintptr_t> Modules() override { return ProcessSettingsModules().Modules(); }
    bool SettingsResource(std::uintptr_t module, std::vector<std::uint8_t>& data) override {
        if (module != a_ && module != b_) return false;
        const std::string s = Linked(true);
        data.assign(s.begin(), s.end());
        return true;
    }

private:
    std::uintptr_t a_, b_;
};

[[gnu::noinline]] TIntf<IVEModuleSettings> ReturnAddressSettingsFromHere() {
    auto s = GetReturnAddressSettings();
    asm volatile("" ::: "memory"); // keeps the call from becoming a jump
    return s;
}

TEST_F(VelSettings, CallerSettingsFollowTheStack) {
    TSettingsModules& process = ProcessSettingsModules();
    const std::uintptr_t program = process.ModuleOfAddress(reinterpret_cast<std::uintptr_t>(&ReturnAddressSettingsFromHere));
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    int libcLevel = -1;
    std::uintptr_t libc = 0;
    for (int i = 0; i < count; ++i) {
        const std::uintptr_t m = process.ModuleOfAddress(reinterpret_cast<std::uintptr_t>(frames[i]));
        if (m != 0 && m != program) {
            libcLevel = i;
            libc = m;
        }
    }
    ASSERT_GT(libcLevel, 0) << "no frame outside the test program";
    TProcessWithSettings modules(program, libc);
    SetSettingsModules(&modules);
    EXPECT_EQ(GetCallerSettings(0)->ModuleHandle(), program);
    EXPECT_EQ(GetCallerSettings(libcLevel)->ModuleHandle(), libc);
    EXPECT_EQ(ReturnAddressSettingsFromHere()->ModuleHandle(), program);
    SetSettingsModules(&Modules);
}

// --- loading

TEST_F(VelSettings, ReloadReadsTheResourceAgain) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Int("AutoDelay", 1).End());
    Modules.Main = Modules.Own = m;
    const auto s = Load(m), other = Load(m);
    EXPECT_TRUE(s->SetMailAddr(u"written"));
    Modules.SetResource(m, TStreamBuilder().Int("AutoDelay", 2).End());
    EXPECT_EQ(s->GetAutoDelay(), 1);
    s->Reload();
    EXPECT_EQ(other->GetAutoDelay(), 2);
    EXPECT_EQ(other->GetMailAddr(), u"");
}

std::vector<std::u16string> decipherCalls;
WideString FakeDecipher(const WideString& password, const WideString& account, const AnsiString& server) {
    decipherCalls.push_back(password + u"|" + account + u"|" + AnsiToWide(server));
    return u"plain-" + password;
}

TEST_F(VelSettings, StoredPasswordsAreDecipheredWhenLoaded) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder()
                                             .Ansi("SmtpPassword", "s1")
                                             .Ansi("SmtpAccount", "me")
                                             .Wide("SmtpServer", u"mail.\u00E9x\u4E2D")
                                             .Ansi("HttpPassword", "")
                                             .Ansi("BugTrPassword", "b1")
                                             .Ansi("HttpServer", "tracker")
                                             .End());
    Modules.Main = Modules.Own = m;
    SettingsHooks().DecipherSettingsPassword = &FakeDecipher;
    decipherCalls.clear();
    const auto s = Load(m);
    EXPECT_EQ(s->GetSmtpPassword(), u"plain-s1");
    EXPECT_EQ(s->GetBugTrPassword(), u"plain-b1");
    EXPECT_EQ(s->GetHttpPassword(), u"");
    // The server goes in as ANSI text; an empty password is left alone.
    EXPECT_EQ(decipherCalls, (std::vector<std::u16string>{u"s1|me|mail.\u00E9x?", u"b1||tracker"}));
}

// --- threads

TEST_F(VelSettings, ManyThreadsReadWriteReloadAndShare) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Bool("NoSettings", false).Int("AutoDelay", 1).Ansi("MailAddr", "a").End());
    const std::uintptr_t other = Modules.AddWithout();
    Modules.Main = Modules.Own = m;
    const auto main = Load(m);
    SetMainSettings(TIntf<IVESettings>(main));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400 && !stop; ++i) {
                switch (t % 4) {
                case 0: { // readers through objects made and dropped all the time
                    const auto s = GetAddressSettings(other + 1);
                    const auto delay = s->GetAutoDelay();
                    if (delay < 1 || delay > 1000) ++bad;
                    if (s->GetMailAddr().empty() && s->GetBugRepFileSize() != 100000) ++bad;
                    break;
                }
                case 1: // writers appending new keys, which moves the records
                    main->SetAutoDelay(1 + i);
                    main->WriteIntProp("Key" + std::to_string(t * 1000 + i), i);
                    main->SetMailAddr(u"addr" + std::u16string(static_cast<std::size_t>(i % 40), u'x'));
                    break;
                case 2: // the lists of the settings
                    main->AdditionalFields()->SetValueOf(u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 5)), u"v");
                    main->AdditionalAttachments()->AddFile(u"dir/file.txt", u"", u"", u"");
                    if (i % 50 == 0) main->AdditionalAttachments()->RemoveAll();
                    break;
                case 3:
                    if (t == 3 && i % 40 == 0) main->Reload();
                    (void)Load(m)->ReadStrProp("AddFields");
                    break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace txdv::vel
