// The form-stream reader on bytes: value types, bounds, nesting, and pages built from streams.
#include <gtest/gtest.h>

#include <random>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant_test_support.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Everything the reader delivers, as lines.
class RecordingSink final : public ITpf0Sink {
public:
    // Records each object as "object name: class @depth" and keeps the deepest depth seen, which
    // the nesting test compares with Tpf0MaxDepth.
    void BeginObject(const WideString& cls, const WideString& name, int depth) override {
        Lines.push_back(WideToUtf8(u"object " + name + u": " + cls) + " @" + std::to_string(depth));
        MaxDepth = std::max(MaxDepth, depth);
    }
    void Property(const WideString& name, const WideString& value) override {
        Lines.push_back(WideToUtf8(name) + " = " + WideToUtf8(value));
        // Values keeps the unconverted WideString so that tests compare exact UTF-16 units,
        // unaffected by WideToUtf8.
        Values.push_back(value);
    }
    void EndObject() override { Lines.push_back("end"); }
    std::vector<std::string> Lines;
    std::vector<WideString> Values;
    int MaxDepth = 0;
};

TEST(Tpf0Reader, ValueTypesBecomeTexts) {
    // This string is used twice: inside a UTF-8 value, and as the body of the hand-built type-7
    // property "badident", whose first byte is the string's length.
    const std::string utf8Bad = "ok\xC3(\xFF";  // an ill-formed sequence and a byte that is never UTF-8
    const Tpf0Object obj = Tpf0("TForm", "F")
                               .Prop("i8", Tpf0Int(-5))
                               .Prop("i16", Tpf0Int(-2))
                               .Prop("i16b", {3, "\xFE\xFF"})
                               .Prop("i32", Tpf0Int(-2147483647 - 1))
                               .Prop("ansi", Tpf0Str("caf\xE9 \x80"))
                               .Prop("ident", Tpf0Ident("velExcept.HandleContactForm"))
                               .Prop("no", Tpf0Bool(false))
                               .Prop("yes", Tpf0Bool(true))
                               .Prop("long", Tpf0Str(std::string(300, 'x')))
                               .Prop("wide", Tpf0WStr(u"J\u00fcrgen \u65e5 \xD800!"))
                               .Prop("utf8", Tpf0Utf8("\xE6\x97\xA5" + utf8Bad))
                               .Prop("badident", {7, std::string(1, static_cast<char>(utf8Bad.size())) + utf8Bad});
    RecordingSink sink;
    ASSERT_TRUE(ReadTpf0(obj.Stream(), sink).Ok());
    // The third entry comes from the raw bytes FE FF, which read little-endian as 0xFFFE, i.e. -2
    // as a signed 16-bit value. INT32_MIN is written as -2147483647 - 1 because 2147483648 does
    // not fit an int. The ANSI text is read as Windows-1252, where 0xE9 is é and 0x80 is €. Each
    // ill-formed UTF-8 part becomes U+FFFD.
    const std::vector<WideString> expected = {
        u"-5", u"-2", u"-2", u"-2147483648", u"caf\u00e9 \u20ac", u"velExcept.HandleContactForm", u"0", u"1",
        WideString(300, u'x'),
        u"J\u00fcrgen \u65e5 \xD800!",  // UTF-16 is taken as it is, a lone surrogate too
        u"\u65e5ok\uFFFD(\uFFFD", u"ok\uFFFD(\uFFFD"};
    EXPECT_EQ(sink.Values, expected);
}

// Each case gives the expected status and, for InvalidType only, the rejected type byte. Every
// result's Offset must stay within the input, even when the input is empty.
TEST(Tpf0Reader, BadStreamsEndCleanly) {
    const std::string good = ContactPageObject().Stream();
    struct Case {
        const char* What;
        std::string Bytes;
        TTpf0Status Status;
        std::uint8_t Type = 0;
    };
    // The head holds the signature plus a length-prefixed class name and object name. Cases append
    // "\x01P", a one-letter property name, and then a value-type byte. Strings with a NUL pass an
    // explicit length because a literal would end at it.
    const std::string head = "TPF0\x05TForm\x01" "F";
    // An all-ones length must still give Truncated. The UTF-16 case covers a count whose byte size
    // (count times two) passes 2^32, and the next case has a count of 2, which needs 4 bytes while
    // only 3 follow.
    const std::string le32Max = "\xFF\xFF\xFF\xFF";
    const Case cases[] = {
        {"no signature", "TPF1" + good.substr(4), TTpf0Status::NoSignature},
        {"empty", "", TTpf0Status::NoSignature},
        {"signature only", "TPF0", TTpf0Status::Truncated},
        {"unknown value type", head + "\x01P\x0B", TTpf0Status::InvalidType, 0x0B},
        {"value type 0", head + std::string("\x01P\x00", 3), TTpf0Status::InvalidType, 0x00},
        {"short string past the end", head + "\x01P\x06\xFF" "abc", TTpf0Status::Truncated},
        {"name past the end", "TPF0\xFFTForm", TTpf0Status::Truncated},
        {"32-bit length near 2^32", head + "\x01P\x0C" + le32Max + "abc", TTpf0Status::Truncated},
        {"UTF-8 length near 2^32", head + "\x01P\x14" + le32Max, TTpf0Status::Truncated},
        {"UTF-16 count whose bytes pass 2^32", head + "\x01P\x12" + le32Max + "ab", TTpf0Status::Truncated},
        {"UTF-16 count one unit short", head + std::string("\x01P\x12\x02\x00\x00\x00" "abc", 10), TTpf0Status::Truncated},
        {"int32 cut", head + "\x01P\x04\x01\x02", TTpf0Status::Truncated},
        {"no end of children", head + std::string(1, '\0'), TTpf0Status::Truncated},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        const TTpf0Result r = ReadTpf0(c.Bytes, sink);
        EXPECT_EQ(r.Status, c.Status) << c.What;
        EXPECT_EQ(r.ValueType, c.Type) << c.What;
        EXPECT_LE(r.Offset, c.Bytes.size()) << c.What;
    }
}

// Every prefix, from the bare signature up to one byte short, must report Truncated. Whatever the
// sink received must be a prefix of the lines from the whole stream, so a cut never adds or
// reorders output.
TEST(Tpf0Reader, EveryCutOfAStreamIsTruncatedAndKeepsWhatCameBefore) {
    const std::string good = ContactPageObject().Stream();
    RecordingSink whole;
    ASSERT_TRUE(ReadTpf0(good, whole).Ok());
    for (std::size_t n = 4; n < good.size(); ++n) {
        RecordingSink sink;
        const TTpf0Result r = ReadTpf0(std::string_view(good).substr(0, n), sink);
        ASSERT_EQ(r.Status, TTpf0Status::Truncated) << n;
        ASSERT_LE(sink.Lines.size(), whole.Lines.size());
        EXPECT_TRUE(std::equal(sink.Lines.begin(), sink.Lines.end(), whole.Lines.begin())) << n;
    }
}

TEST(Tpf0Reader, NestingIsCapped) {
    // 10,000 objects each inside the one before.
    std::string deep = "TPF0";
    // Each object is a class, a name and a NUL that ends its empty property list. The next object
    // follows as its child.
    for (int i = 0; i < 10000; ++i) deep += std::string("\x05TForm\x01X", 8) + '\0';
    // Enough zero bytes follow to close every open list, so only the depth cap can stop the
    // reader.
    deep += std::string(20000, '\0');
    RecordingSink sink;
    const TTpf0Result r = ReadTpf0(deep, sink);
    EXPECT_EQ(r.Status, TTpf0Status::TooDeep);
    // The reader delivers objects down to Tpf0MaxDepth and stops before going deeper.
    EXPECT_EQ(sink.MaxDepth, Tpf0MaxDepth);
    // As deep as allowed reads.
    Tpf0Object nested = Tpf0("TNVLabel", "L");
    // The label plus Tpf0MaxDepth - 1 wrappers gives exactly Tpf0MaxDepth levels, so the cap
    // itself is allowed.
    for (int i = 1; i < Tpf0MaxDepth; ++i) nested = Tpf0("TForm", "N").Child(nested);
    RecordingSink ok;
    EXPECT_TRUE(ReadTpf0(nested.Stream(), ok).Ok());
    EXPECT_EQ(ok.MaxDepth, Tpf0MaxDepth);
}

TEST(Tpf0Reader, RandomAndMutatedStreamsNeverBreakIt) {
    // Bounded fuzzing: random bytes after the signature, and the fixtures with bytes changed,
    // cut, or repeated. The sanitizers watch every read.
    std::mt19937 rng(2718);
    const std::string seeds[] = {ContactPageObject().Stream(), ScreenshotPageObject().Stream(),
                                 MessagePageObject().Stream()};
    int finished = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string bytes;
        // Every fourth round is up to 63 random bytes after the signature. The other rounds apply
        // one to four edits to a seed: overwrite a byte, cut, duplicate up to 15 bytes, or flip
        // one bit.
        if (round % 4 == 0) {
            bytes = "TPF0" + RandomBytes(rng, rng() % 64);
        } else {
            bytes = seeds[rng() % 3];
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // Positions start at 4 so the signature survives the edits.
                const std::size_t at = 4 + rng() % (bytes.size() - 4);
                switch (rng() % 4) {
                    case 0: bytes[at] = static_cast<char>(rng()); break;
                    case 1: bytes.resize(at); break;
                    case 2: bytes.insert(at, bytes.substr(at, rng() % 16)); break;
                    default: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8))); break;
                }
                // Stops editing once a cut leaves only the signature, because bytes.size() - 4
                // would then be zero and the modulo above would divide by it.
                if (bytes.size() <= 4) break;
            }
        }
        RecordingSink sink;
        if (ReadTpf0(bytes, sink).Ok()) ++finished;
        ScriptedWindows windows;
        // Every stream, good or not, also builds a page without an exception, and that page must
        // keep at least its three own items.
        NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, bytes, u"t");
        ASSERT_GE(page->ItemCount(), 3);
    }
    // At least one mutated stream must still read to the end, so the full read path is exercised
    // and not only the early failures.
    EXPECT_GT(finished, 0);
}

TEST(AssistantFormStream, ObjectsBecomeItemsAndPageProperties) {
    ScriptedWindows windows;
    NVFormPtr page = TNVForm::Create(nullptr, 3, 3, nullptr, MessagePageObject().Stream(), u"Bug report");
    EXPECT_TRUE(windows.Boxes.empty());
    EXPECT_EQ(page->Name(), u"MessageForm");
    EXPECT_EQ(page->Message(), u"What happened?");
    EXPECT_EQ(page->ActiveControl(), u"StepsEdit");
    EXPECT_EQ(page->CancelButton()->Caption(), u"Don't send");  // "AbortBtn" is the Cancel button
    EXPECT_EQ(page->ContinueButton()->Caption(), u"Send");
    EXPECT_EQ(page->SkipButton()->Caption(), u"Skip");
    // The count is the page's three own buttons plus the label and the edit, which is why
    // StepsEdit has index 4.
    ASSERT_EQ(page->ItemCount(), 5);
    TNVEdit* steps = page->EditByName(u"StepsEdit");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->Index(), 4);
    EXPECT_EQ(steps->Lines(), 6);
    EXPECT_EQ(steps->OutputType(), TNVOutputType::OwnSection);
    EXPECT_EQ(steps->OutputName(), u"steps");
    EXPECT_TRUE(steps->Optional());
    EXPECT_EQ(page->NextItem(*steps), page->ContinueButton());  // a ring
    EXPECT_EQ(page->PreviousItem(*page->ContinueButton()), steps);

    // Class names count from their second letter; unknown classes set page properties, the first
    // of them names the page, and the page's own buttons are found by exact name.
    const Tpf0Object odd = Tpf0("XVEPage", "Outer")
                               .Prop("Timer", Tpf0Int(1))
                               .Prop("MinWidth", Tpf0Int(-40))
                               .Child(Tpf0("ANVLabel", std::string(255, 'L')).Prop("Caption", Tpf0Str("Hello")))
                               .Child(Tpf0("TPanel", "Inner").Prop("Message", Tpf0Str("from a panel")))
                               .Child(Tpf0("TNVButton", "cancelbtn").Prop("Caption", Tpf0Str("Another")))
                               .Child(Tpf0("TNVCheckBox", "Box").Child(Tpf0("TNVImage", "Nested")));
    NVFormPtr other = TNVForm::Create(nullptr, 1, 1, nullptr, odd.Stream(), u"t");
    EXPECT_EQ(other->Name(), u"Outer");
    // A Timer of 1 is raised to MinTimerInterval, and a negative MinWidth becomes 0.
    EXPECT_EQ(other->TimerInterval(), MinTimerInterval);
    EXPECT_EQ(other->MinWidth(), 0);
    EXPECT_EQ(other->Message(), u"from a panel");
    ASSERT_NE(other->LabelByName(WideString(255, u'L')), nullptr);
    EXPECT_EQ(other->ButtonByName(u"cancelbtn")->Caption(), u"Another");
    EXPECT_EQ(other->CancelButton()->Caption(), u"Cancel");
    ASSERT_NE(other->ImageByName(u"Nested"), nullptr);
    // Index 6 counts the three own buttons, the label, the lower-case "cancelbtn" (a plain button,
    // not the page's own), the check box, and finally its nested image. The panel adds no item.
    EXPECT_EQ(other->ImageByName(u"Nested")->Index(), 6);
    // A Timer given as a string leaves the interval at 0, whether the text is "0", "-3" or not a
    // number.
    for (const char16_t* none : {u"0", u"-3", u"junk"}) {
        NVFormPtr p = TNVForm::Create(nullptr, 1, 1, nullptr, Tpf0("TForm", "F").Prop("Timer", Tpf0Str(WideToAnsi(none))).Stream(), u"t");
        EXPECT_EQ(p->TimerInterval(), 0);
    }
}

TEST(AssistantFormStream, ABrokenStreamIsToldAndKeepsTheItemsBefore) {
    ScriptedWindows windows;
    Tpf0Object obj = ContactPageObject();
    // Reading stops inside EmailEdit, so the page holds the three own buttons plus NameLabel,
    // NameEdit, EmailLabel and EmailEdit, and MemCheck never appears. The box shows the rejected
    // type in hex.
    obj.Children[3].Prop("Bad", {0x0B, ""});  // EmailEdit gets a set, which the reader does not know
    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, obj.Stream(), u"t");
    ASSERT_EQ(windows.Boxes.size(), 1u);
    EXPECT_EQ(windows.Boxes[0], u"velExcept|Internal error: Invalid assistant resource ($0b).");
    EXPECT_NE(page->EditByName(u"EmailEdit"), nullptr);
    EXPECT_EQ(page->CheckBoxByName(u"MemCheck"), nullptr);
    EXPECT_EQ(page->ItemCount(), 3 + 4);

    // Cutting after 120 bytes ends mid-stream, so it is reported as truncated in a second box.
    const std::string cut = ContactPageObject().Stream().substr(0, 120);
    TNVForm::Create(nullptr, 1, 1, nullptr, cut, u"t");
    ASSERT_EQ(windows.Boxes.size(), 2u);
    EXPECT_EQ(windows.Boxes[1], u"velExcept|Internal error: Invalid assistant resource (truncated).");

    // Not a form stream: not read, nothing told.
    NVFormPtr none = TNVForm::Create(nullptr, 1, 1, nullptr, "TPX0 whatever", u"t");
    // A wrong signature only leaves the three own items and adds no box.
    EXPECT_EQ(none->ItemCount(), 3);
    EXPECT_EQ(windows.Boxes.size(), 2u);
}

TEST(AssistantFormStream, HandlersAreBoundOnlyFromTheTable) {
    int calls = 0;
    // The handler counts calls so the test can see whether binding a page invokes it.
    RegisterAssistantHandler(u"MyUnit", u"HandleMine", [&](TNVForm&, int, TNVItem*, IAssistantException*) { ++calls; });
    struct Case {
        const char16_t* Text;
        bool Bound;
    } cases[] = {
        {u"velExcept.HandleContactForm", true}, {u"VELEXCEPT.handlescreenshotform", true},
        {u"MyUnit.HandleMine", true},           {u"HandleMine", true},
        {u"MyUnit.HandleMine.Extra", true},     {u"OtherUnit.HandleMine", false},
        {u"myunit.handlemine", false},          {u"system", false},
        {u"abort", false},                      {u"libc.so.6.system", false},
        {u"HandleContactForm", false},          {u"", false},
        {u"_ZN4txdv3vel17HandleContactFormERNS0_7TNVFormEiPNS0_7TNVItemEPNS0_19IAssistantExceptionE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<bool>(FindAssistantHandler(c.Text)), c.Bound) << WideToUtf8(c.Text);

    NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr,
                                     Tpf0("TForm", "F").Prop("OnAction", Tpf0Ident("MyUnit.HandleMine")).Stream(), u"t");
    EXPECT_EQ(calls, 1);  // action 0
    // Rebinding OnAction to a name outside the table leaves the page with no handler, so the
    // earlier handler is not kept and the next action calls nothing.
    page->ApplyFormProperty(u"OnAction", u"abort");
    page->RaiseAction(ActionChanged, nullptr);
    EXPECT_EQ(calls, 1);
    // After unregistering, the same text no longer resolves.
    UnregisterAssistantHandler(u"MyUnit", u"HandleMine");
    EXPECT_FALSE(FindAssistantHandler(u"MyUnit.HandleMine"));
}

} // namespace
} // namespace txdv::vel
