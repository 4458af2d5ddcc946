/*
 * Checks the module settings object through its public accessors, using fake modules whose
 * settings streams are built in the test or by SettingsScript. The first test expands every keyed
 * operation from VEL_ALL_KEYED_OPS into a table of getter and setter rows and compares them with
 * the records the script reports for random streams. Later tests cover plug-in list edits, the
 * parsed field and attachment lists, and assistant lookup. The assistant tests need
 * SettingsHooks().LoadAssistantFromResources set to FakeLoad before any FindAssistant call, and
 * they read FakeLoad's output through the globals loads and lastAssistant. Tests that install
 * their own TFakeModules hand the fixture's Modules back to SetSettingsModules when they finish.
 */
#include <map>
#include <set>

#include "crashreport/capture/settings_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Adds nothing to SettingsFixture; the tests use its Modules, SettingsScript and Load.
class VelSettingsAccessors : public SettingsFixture {};

// --- every keyed operation, through the interface

enum Kind { kBool, kInt, kStr, kAnsi };
// Only the field that matches an accessor's Kind is meaningful, and the others keep their
// defaults. Strings of both kStr and kAnsi travel in s.
struct Value {
    bool b = false;
    std::int32_t i = 0;
    std::u16string s;
};
// Each row has exactly one of get and set. A key that has both operations appears as a getter row
// followed by a setter row.
struct Accessor {
    const char* key;
    Kind kind;
    Value (*get)(IVEModuleSettings&);
    bool (*set)(IVEModuleSettings&, const Value&);
};

// #Key turns the key into the row's name and Get##Key/Set##Key pick the accessor method. The
// trailing comma lets the expansions follow each other inside the array initializer.
#define ACC_GetBool(Key) Accessor{#Key, kBool, [](IVEModuleSettings& s) { return Value{s.Get##Key(), 0, {}}; }, nullptr},
#define ACC_SetBool(Key) Accessor{#Key, kBool, nullptr, [](IVEModuleSettings& s, const Value& v) { return s.Set##Key(v.b); }},
#define ACC_GetInt(Key) Accessor{#Key, kInt, [](IVEModuleSettings& s) { return Value{false, s.Get##Key(), {}}; }, nullptr},
#define ACC_SetInt(Key) Accessor{#Key, kInt, nullptr, [](IVEModuleSettings& s, const Value& v) { return s.Set##Key(v.i); }},
#define ACC_GetStr(Key) Accessor{#Key, kStr, [](IVEModuleSettings& s) { return Value{false, 0, s.Get##Key()}; }, nullptr},
#define ACC_SetStr(Key) Accessor{#Key, kStr, nullptr, [](IVEModuleSettings& s, const Value& v) { return s.Set##Key(v.s); }},
#define ACC_Bool(Key) ACC_GetBool(Key) ACC_SetBool(Key)
#define ACC_Int(Key) ACC_GetInt(Key) ACC_SetInt(Key)
#define ACC_Str(Key) ACC_GetStr(Key) ACC_SetStr(Key)
// ANSI accessors are widened on read and narrowed on write, so the table can hold every string as
// std::u16string.
#define ACC_Ansi(Key)                                                                                                  \
    Accessor{#Key, kAnsi, [](IVEModuleSettings& s) { return Value{false, 0, AnsiToWide(s.Get##Key())}; }, nullptr},    \
        Accessor{#Key, kAnsi, nullptr, [](IVEModuleSettings& s, const Value& v) { return s.Set##Key(WideToAnsi(v.s)); }},
// The kind token from VEL_ALL_KEYED_OPS selects an ACC_ macro by pasting. For example, (Int, X)
// becomes ACC_Int(X), which yields two rows.
#define ACC(kind, Key) ACC_##kind(Key)
const Accessor accessors[] = {VEL_ALL_KEYED_OPS(ACC)};
#undef ACC

// kStr and kAnsi both map to ptString, so an ANSI setter accepts a record that was stored as a
// string.
std::uint8_t TypeOf(Kind k) { return k == kBool ? ptBoolean : k == kInt ? ptInteger : ptString; }

// What a getter of kind gives for a record (or a default row).
Value Expected(Kind kind, const TPropValue& r) {
    switch (kind) {
    case kBool:
        return {r.BoolValue, 0, {}};
    case kInt:
        return {false, r.IntValue, {}};
    case kStr:
        return {false, 0, r.StrValue};
    case kAnsi:
        // The wide-to-ANSI-to-wide round trip loses the same characters the ANSI getter loses, so
        // the comparison holds even when the expected text has characters outside the ANSI range.
        return {false, 0, AnsiToWide(WideToAnsi(r.StrValue))};
    }
    return {};
}

// Only the field for the kind is compared. kStr and kAnsi both fall through to the string
// comparison.
bool Same(Kind kind, const Value& a, const Value& b) {
    return kind == kBool ? a.b == b.b : kind == kInt ? a.i == b.i : a.s == b.s;
}

// Random streams of the outside writer, over the keys of every keyed operation: each getter gives
// the first record of its key (or the default), each setter succeeds exactly when that record
// has its type (or there is none) and then reads back what it wrote.
TEST_F(VelSettingsAccessors, RandomStreamsReadBackThroughEveryGetterAndSetter) {
    TempDir dir;
    // The set drops duplicate keys, because most keys have both a getter row and a setter row. The
    // file gets one key per line.
    std::set<std::string> keys;
    for (const Accessor& a : accessors) keys.insert(a.key);
    std::string keyList;
    for (const auto& k : keys) keyList += k + "\n";
    WriteFile(dir / "keys.txt", keyList);
    // Thirty seeds, 100 through 129. The script derives both the stream and its expectations from
    // each seed.
    for (int seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto stream = dir / "stream.bin", expect = dir / "expect.txt";
        const CommandResult r = SettingsScript("stream " + std::to_string(seed) + " " + Quote(stream.string()) + " " +
                                               Quote(expect.string()) + " " + Quote((dir / "keys.txt").string()));
        ASSERT_EQ(r.Status, 0) << r.Output;
        std::map<std::string, TPropValue> first;
        // Only "R" lines describe records: hex key, type, "1" for true, integer, and hex wide
        // string. emplace does not replace an existing entry, so first keeps the first record of
        // each key.
        for (const std::string& line : Lines(ReadFile(expect))) {
            const auto w = Words(line);
            if (w[0] != "R") continue;
            first.emplace(BytesFromHex(w[1]), TPropValue{static_cast<std::uint8_t>(std::stoi(w[2])), w[3] == "1",
                                                         static_cast<std::int32_t>(std::stoll(w[4])), WideFromHex(w[5])});
        }
        TFakeModules modules;
        SetSettingsModules(&modules);
        const std::uintptr_t m = modules.Add(ReadFile(stream));
        // The stream is installed as both the main and the own module before Load reads it.
        modules.Main = modules.Own = m;
        const TIntf<IVEModuleSettings> s(Load(m));
        // When the stream has no record for a key, the expected value comes from the key's default
        // row, and a null default string counts as empty.
        auto lookup = [&](const char* key) {
            const auto hit = first.find(key);
            if (hit != first.end()) return hit->second;
            const TSettingsDefault* row = FindSettingsDefault(key);
            return TPropValue{row->Type, row->BoolValue, row->IntValue, row->StrValue ? AnsiToWide(row->StrValue) : u""};
        };
        for (const Accessor& a : accessors) {
            if (a.get == nullptr) continue;
            const Value want = Expected(a.kind, lookup(a.key)), got = a.get(*s);
            EXPECT_TRUE(Same(a.kind, got, want)) << "get " << a.key;
        }
        // written lets each key's setter run once, so a later value is always compared with the
        // state the first write left.
        std::set<std::string> written;
        for (const Accessor& a : accessors) {
            if (a.set == nullptr || !written.insert(a.key).second) continue;
            const auto hit = first.find(a.key);
            // The setter must succeed when the key has no record, or when its first record has the
            // type of the accessor's kind, and it must fail otherwise.
            const bool ok = hit == first.end() || hit->second.Type == TypeOf(a.kind);
            const Accessor* getter = nullptr;
            // The setter row has no getter of its own, so the matching getter row is found by key.
            // If several rows match, the last one wins.
            for (const Accessor& g : accessors) {
                if (g.get != nullptr && std::string(g.key) == a.key) getter = &g;
            }
            ASSERT_NE(getter, nullptr) << a.key;
            const Value before = getter->get(*s);
            // Every field differs from before: the bool flips, the integer is XORed (24 becomes
            // 23106), and the text gains a non-ASCII letter.
            const Value next{!before.b, before.i ^ 0x5A5A, before.s + u" \u00E9x"};
            EXPECT_EQ(a.set(*s, next), ok) << "set " << a.key;
            // A rejected write must leave the value as it was.
            EXPECT_TRUE(Same(a.kind, getter->get(*s), ok ? next : before)) << "set " << a.key;
        }
    }
    // The local TFakeModules is about to be destroyed, so the fixture's modules are reinstalled.
    SetSettingsModules(&Modules);
}

// --- plug-ins

TEST_F(VelSettingsAccessors, PluginsAreWholeItemsOfTheList) {
    struct Case {
        const char* list;
        const char16_t* name;
        bool enable;
        const char16_t* after;
        bool enabledAfter;
    };
    // Items match by whole name and ignore case: "process" is not "processes". Enabling an item
    // that is already present leaves the list unchanged, while enabling a new one appends it with
    // '|'. After each edit, PluginEnabled is expected to report the new state.
    const Case cases[] = {
        {"modules|processes|hardware", u"processes", false, u"modules|hardware", false},
        {"modules|processes|hardware", u"PROCESSES", true, u"modules|processes|hardware", true}, // already on
        {"modules|processes|hardware", u"modules", false, u"processes|hardware", false},
        {"modules|processes|hardware", u"Hardware", false, u"modules|processes", false},
        {"modules|processes|hardware", u"process", false, u"modules|processes|hardware", false}, // not an item
        {"modules|processes|hardware", u"network", true, u"modules|processes|hardware|network", true},
        {"", u"modules", true, u"modules", true},
        {"x", u"x", false, u"", false},
        {"a|a|b", u"a", false, u"a|b", true}, // a name listed twice keeps one copy
        {"a|b|a", u"A", false, u"b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " " << WideToUtf8(c.name));
        TFakeModules modules;
        SetSettingsModules(&modules);
        // Plugins is stored as an ANSI string and read back as wide text through ReadStrProp.
        const std::uintptr_t m = modules.Add(TStreamBuilder().Ansi("Plugins", c.list).End());
        modules.Main = modules.Own = m;
        const auto s = Load(m);
        s->SetPluginEnabled(c.name, c.enable);
        EXPECT_EQ(s->ReadStrProp("Plugins"), c.after);
        EXPECT_EQ(s->PluginEnabled(c.name), c.enabledAfter);
    }
    SetSettingsModules(&Modules);
    // Without settings of its own nothing changes.
    const std::uintptr_t bare = Modules.AddWithout();
    Modules.Main = Modules.Own = bare;
    const auto s = Load(bare);
    // The module has no settings stream, so the default list applies. The check shows that the
    // default list reports hardware as enabled under any case, even after the disable request.
    s->SetPluginEnabled(u"hardware", false);
    EXPECT_TRUE(s->PluginEnabled(u"HARDWARE"));
}

// --- the lists of the settings

TEST_F(VelSettingsAccessors, AdditionalFieldsAndAttachmentsComeFromTheirSettings) {
    // The fields are split on '|' and then at the first '=' of each item, so "Url" keeps "?a=b".
    // Names keep their spaces, values are trimmed, and "Empty=" is dropped.
    const std::uintptr_t m = Modules.Add(TStreamBuilder()
                                             .Ansi("AddFields", "Customer=ACME Ltd| Build = 42 |Url=http://x/?a=b|Empty=")
                                             .Ansi("AddAttachs", "logs/run.log>run.txt|data.bin>payload.dat>all.zip>Data")
                                             .End());
    Modules.Main = Modules.Own = m;
    const auto s = Load(m);
    const TIntf<IVEFields> fields = s->AdditionalFields();
    EXPECT_EQ(static_cast<TIVEFields*>(fields.get())->Fields(),
              (std::vector<TField>{{u"Customer", u"ACME Ltd"}, {u" Build ", u"42"}, {u"Url", u"http://x/?a=b"}}));
    // Repeated requests must return the same interface object, not a new parse.
    EXPECT_EQ(s->AdditionalFields(), fields) << "later requests give the same list";
    // The list was linked before it was filled, so the settings hold its tidy form.
    EXPECT_EQ(s->ReadStrProp("AddFields"), u"Customer=ACME Ltd| Build =42|Url=http://x/?a=b");
    const TIntf<IVEAttachments> attachs = s->AdditionalAttachments();
    // Attachment items are split on '>' into path, name, archive and a fourth field. The expected
    // values show that a missing fourth field is taken from the name without its extension
    // ("run.txt" gives "run").
    EXPECT_EQ(static_cast<TIVEAttachments*>(attachs.get())->Items(),
              (std::vector<TAttachment>{{u"logs/run.log", u"run.txt", u"", u"run"},
                                        {u"data.bin", u"payload.dat", u"all.zip", u"Data"}}));
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"logs/run.log>run.txt|data.bin>payload.dat>all.zip>Data")
        << "the attachment list is linked only after it was filled";
    // The path matches regardless of case. After the removal, the remaining list is written back
    // in full form, with the empty archive field left between ">>".
    attachs->RemoveFile(u"DATA.BIN");
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"logs/run.log>run.txt>>run");
}

// --- assistants

class TFakeAssistant final : public TInterfacedObject<INVAssistant> {
public:
    // Kind, Name, Text and Checked are the state the settings read and write through the overrides
    // below.
    struct Item {
        TAssistantItemKind Kind;
        std::u16string Name, Text;
        bool Checked = false;
    };
    struct Page {
        // A Result of 1 is what the form-input test treats as leaving the page with Continue, and
        // 2 as leaving it with Skip.
        int Result = 1;
        std::vector<Item> Items;
        bool ContinueEnabled = true;
        // Focused becomes true only when FocusContinue is called, so the tests use it to see which
        // pages the settings focused.
        bool Focused = false;
    };
    std::vector<Page> Pages;

    bool QueryInterface(const TGuid& iid, void** out) override {
        return Answer<IInterface>(this, iid, out) || Answer<INVAssistant>(this, iid, out);
    }
    int PageCount() override { return static_cast<int>(Pages.size()); }
    // Page and item indices are used as given, with no range checks.
    int PageResult(int p) override { return Pages[p].Result; }
    int ItemCount(int p) override { return static_cast<int>(Pages[p].Items.size()); }
    TAssistantItemKind ItemKind(int p, int i) override { return Pages[p].Items[i].Kind; }
    WideString ItemName(int p, int i) override { return Pages[p].Items[i].Name; }
    WideString EditText(int p, int i) override { return Pages[p].Items[i].Text; }
    void SetEditText(int p, int i, const WideString& t) override { Pages[p].Items[i].Text = t; }
    bool Checked(int p, int i) override { return Pages[p].Items[i].Checked; }
    void SetChecked(int p, int i, bool c) override { Pages[p].Items[i].Checked = c; }
    bool ContinueEnabled(int p) override { return Pages[p].ContinueEnabled; }
    void FocusContinue(int p) override { Pages[p].Focused = true; }
};

struct LoadCall {
    std::uintptr_t Module;
    std::u16string Title;
    std::vector<std::u16string> Pages;
    IVESettings* Exception;
};
// Each call of FakeLoad appends one entry here, and tests clear the vector before the lookups they
// count.
std::vector<LoadCall> loads;
// lastAssistant points at the most recently built assistant. The tests keep the returned interface
// in a local variable while they use it.
TFakeAssistant* lastAssistant = nullptr;

TIntf<INVAssistant> FakeLoad(std::uintptr_t module, const WideString& title, const std::vector<WideString>& pages,
                             IVESettings* exception) {
    loads.push_back({module, title, pages, exception});
    // Every page gets the same three items: an edit named after the page plus "Edit", a check box
    // named after the page plus "Check", and an item of kind Other.
    auto a = MakeIntf<TFakeAssistant>();
    for (const auto& name : pages) {
        TFakeAssistant::Page page;
        page.Items = {{TAssistantItemKind::Edit, name + u"Edit", u""},
                      {TAssistantItemKind::CheckBox, name + u"Check", u""},
                      {TAssistantItemKind::Other, u"label", u""}};
        a->Pages.push_back(page);
    }
    lastAssistant = a.get();
    return TIntf<INVAssistant>(a);
}

// An exception object without a screenshot, as far as the assistant is concerned.
class TNoScreenshot final : public TIVESettings {
public:
    explicit TNoScreenshot(std::uintptr_t module) : TIVESettings(module, true) {}

protected:
    // These two overrides make the assistant lookup treat the object as having no screenshot and
    // pass the object itself as the exception.
    bool ScreenshotWanted() override { return false; }
    IVESettings* AssistantException() override { return this; }
};

TEST_F(VelSettingsAccessors, FindAssistantByNameAndDropTheScreenshotPageWithoutAScreenshot) {
    // Each value is "name|title|page|page...". Assistant3 is missing, so the lookup never reaches
    // Assistant4.
    const std::uintptr_t m = Modules.Add(TStreamBuilder()
                                             .Ansi("Assistant1", "SendAssistant|Send the report|ContactForm|ScrShotForm|Details")
                                             .Ansi("Assistant2", "Other|Other title|OnlyForm")
                                             .Ansi("Assistant4", "Unreachable|after a gap|X")
                                             .Int("ScrShotDepth", 24)
                                             .End());
    Modules.Main = Modules.Own = m;
    SettingsHooks().LoadAssistantFromResources = &FakeLoad;
    loads.clear();
    const auto s = Load(m);
    // Names match regardless of case, but only as a whole name, so "Send" finds nothing.
    EXPECT_TRUE(s->FindAssistant(u"sendassistant"));
    EXPECT_TRUE(s->FindAssistant(u"OTHER"));
    EXPECT_FALSE(s->FindAssistant(u"Unreachable")) << "the search stops at the first missing number";
    EXPECT_FALSE(s->FindAssistant(u"Send"));
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].Module, m);
    EXPECT_EQ(loads[0].Title, u"Send the report");
    EXPECT_EQ(loads[0].Pages, (std::vector<std::u16string>{u"ContactForm", u"ScrShotForm", u"Details"}));
    // A plain settings object passes no exception to the loader, and with ScrShotDepth 24 its
    // screenshot page stays in the list.
    EXPECT_EQ(loads[0].Exception, nullptr);

    loads.clear();
    const auto e = MakeIntf<TNoScreenshot>(m);
    EXPECT_TRUE(e->FindAssistant(u"SendAssistant"));
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].Pages, (std::vector<std::u16string>{u"ContactForm", u"Details"}));
    EXPECT_EQ(loads[0].Exception, static_cast<IVESettings*>(e.get()));

    // With the defaults ("ScrShotDepth" 0) the screenshot page goes too.
    EXPECT_TRUE(s->SetScrShotDepth(0));
    loads.clear();
    s->FindAssistant(u"SendAssistant");
    EXPECT_EQ(loads[0].Pages, (std::vector<std::u16string>{u"ContactForm", u"Details"}));

    SettingsHooks().LoadAssistantFromResources = nullptr;
    // Without the hook, FindAssistant reports failure.
    EXPECT_FALSE(s->FindAssistant(u"SendAssistant")) << "nothing builds assistants";
}

TEST_F(VelSettingsAccessors, FormInputIsRememberedAndPutBack) {
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Ansi("Assistant1", "A|T|P1|P2|P3").End());
    Modules.Main = Modules.Own = m;
    SettingsHooks().LoadAssistantFromResources = &FakeLoad;
    const auto s = Load(m);
    // Restoring before anything has been remembered, and with a null assistant, is expected not to
    // fail.
    s->RestoreFormInput(nullptr);
    const auto held = s->FindAssistant(u"A");
    ASSERT_TRUE(held);
    TFakeAssistant* first = lastAssistant;
    EXPECT_FALSE(first->Pages[0].Focused) << "nothing remembered yet";
    // Page 0 is left with Continue and typed text. Page 1 is left with Result 2. Page 2 keeps "x"
    // with its check box cleared.
    first->Pages[0].Items[0].Text = u" typed ";
    first->Pages[0].Items[1].Checked = true;
    first->Pages[1].Items[0].Text = u"left with Skip";
    first->Pages[1].Result = 2;
    first->Pages[2].Items[0].Text = u"x";
    first->Pages[2].Items[1].Checked = false;
    s->RememberFormInput(first);

    const auto again = s->FindAssistant(u"A");
    TFakeAssistant* second = lastAssistant;
    // The remembered edit text comes back trimmed, and every page that was restored gets Continue
    // focused.
    EXPECT_EQ(second->Pages[0].Items[0].Text, u"typed");
    EXPECT_TRUE(second->Pages[0].Items[1].Checked);
    EXPECT_TRUE(second->Pages[0].Focused);
    EXPECT_EQ(second->Pages[1].Items[0].Text, u"") << "a page left otherwise than with Continue is not kept";
    EXPECT_FALSE(second->Pages[1].Focused);
    EXPECT_EQ(second->Pages[2].Items[0].Text, u"x");
    EXPECT_FALSE(second->Pages[2].Items[1].Checked);
    EXPECT_TRUE(second->Pages[2].Focused);

    // A page with Continue disabled keeps the focus where it is; an empty edit is forgotten.
    second->Pages[0].Items[0].Text = u"";
    // Clearing page 0's edit makes it forgotten. Its check box is still restored, but the page is
    // not focused, so focus follows the edit.
    s->RememberFormInput(second);
    const auto third = s->FindAssistant(u"A");
    EXPECT_FALSE(lastAssistant->Pages[0].Focused) << "its edit was not found in the remembered input";
    EXPECT_TRUE(lastAssistant->Pages[0].Items[1].Checked);
    lastAssistant->Pages[2].ContinueEnabled = false;
    lastAssistant->Pages[2].Focused = false;
    // Page 2's input is remembered, but its Continue is disabled, so the restore must not focus
    // it.
    s->RestoreFormInput(lastAssistant);
    EXPECT_FALSE(lastAssistant->Pages[2].Focused);
}

} // namespace
} // namespace txdv::vel
