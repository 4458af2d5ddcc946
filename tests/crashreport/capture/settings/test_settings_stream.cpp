/*
 * Tests the settings-stream reader through Parse and ParseSettingsResource in four ways: a table
 * of streams with their expected records and stderr lines, the array's capacity as records are
 * added, every cut-off prefix of one stream, and random streams from the Python script checked
 * against its expect file. Each parse runs between CaptureStderr and GetCapturedStderr, so the
 * reader's one error line is compared word for word, newline included. Streams are built either
 * with TStreamBuilder or by appending raw bytes to Header().
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crashreport/capture/settings_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;
using namespace std::string_literals;

// A copy of SettingsStreamHeader as a std::string, so that raw cases can append bytes with +.
std::string Header() { return std::string(SettingsStreamHeader); }

// Fields are in record order: name, type, boolean, integer, text. The text defaults to empty
// because the cases expect an empty StrValue for every record that is not a text.
TSettingsPropRec Rec(const char* name, std::uint8_t type, bool b, std::int32_t i, std::u16string s = u"") {
    return {name, type, b, i, std::move(s)};
}

struct StreamCase {
    const char* what;
    std::string bytes;
    std::vector<TSettingsPropRec> records;
    const char* message; // the stderr line, "" for none
};

// Each case parses alone, and both checks are made even when a fault stops the reader. The cases
// show that records read before a fault are kept and that nothing after it is read.
TEST(VelSettingsStream, ValuesAndFaultsAsTheReaderSeesThem) {
    // A one-byte length followed by the key "k", placed before raw value bytes in the hand-built
    // cases.
    const std::string k1 = "\x01k";
    const StreamCase cases[] = {
        {"header and final zero only", Header() + '\0', {}, ""},
        {"0xFF as an 8-bit integer", TStreamBuilder().Int8("a", -1).End(), {Rec("a", ptInteger, false, -1)}, ""},
        {"16 and 32 bits, signed", TStreamBuilder().Int16("a", -32768).Int("b", INT32_MIN).End(),
         {Rec("a", ptInteger, false, -32768), Rec("b", ptInteger, false, INT32_MIN)}, ""},
        {"booleans", TStreamBuilder().Bool("t", true).Bool("f", false).End(),
         {Rec("t", ptBoolean, true, 0), Rec("f", ptBoolean, false, 0)}, ""},
        {"Windows-1252 text", TStreamBuilder().Ansi("s", "\x80 caf\xE9").End(), {Rec("s", ptString, false, 0, u"\u20AC caf\u00E9")}, ""},
        {"a wide text of 3 characters takes 6 bytes",
         Header() + k1 + "\x12" + std::string("\x03\0\0\0a\0\x3D\xD8\x00\xDE", 10) + "\x01z\x09" + '\0',
         {Rec("k", ptString, false, 0, u"a\U0001F600"), Rec("z", ptBoolean, true, 0)}, ""},
        {"UTF-8, short and long", Header() + k1 + "\x07\x02\xC3\xA9" + k1 + std::string("\x14\x03\0\0\0\xE2\x82\xAC", 8) + '\0',
         {Rec("k", ptString, false, 0, u"\u00E9"), Rec("k", ptString, false, 0, u"\u20AC")}, ""},
        {"a text ends at its first zero", TStreamBuilder().Ansi("s", std::string("ab\0cd", 5)).End(),
         {Rec("s", ptString, false, 0, u"ab")}, ""},
        {"a key ends at its first zero", Header() + std::string("\x03k\0x\x09", 5) + '\0', {Rec("k", ptBoolean, true, 0)}, ""},
        {"duplicates stay in stream order", TStreamBuilder().Int8("d", 1).Int8("d", 2).End(),
         {Rec("d", ptInteger, false, 1), Rec("d", ptInteger, false, 2)}, ""},
        {"value type 5 stops, earlier records kept", TStreamBuilder().Int8("a", 1).Raw(k1 + "\x05").Int8("b", 2).End(),
         {Rec("a", ptInteger, false, 1)}, "Internal error: Invalid settings resource ($5).\n"},
        {"value type 0xFF", Header() + k1 + "\xFF" + '\0', {}, "Internal error: Invalid settings resource ($ff).\n"},
        {"no final zero", TStreamBuilder().Int8("a", 1).Bytes(), {Rec("a", ptInteger, false, 1)},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a name running past the end", Header() + "\x05" + "ab", {}, "Internal error: Invalid settings resource (the data ends early).\n"},
        {"no value type after the name", Header() + k1, {}, "Internal error: Invalid settings resource (the data ends early).\n"},
        {"an integer cut short", TStreamBuilder().Int8("a", 1).Raw(k1 + "\x04\x01\x02").Bytes(), {Rec("a", ptInteger, false, 1)},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a short text running past the end", Header() + k1 + "\x06\x09" + "abc", {},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a long text running past the end", Header() + k1 + std::string("\x0C\xFF\xFF\xFF\xFF", 5) + "abc", {},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a wide length whose byte count would wrap in 32 bits", Header() + k1 + std::string("\x12\x00\x00\x00\x80", 5) + "ab", {},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a UTF-8 length past the end", Header() + k1 + std::string("\x14\x10\0\0\0", 5) + "ab", {},
         "Internal error: Invalid settings resource (the data ends early).\n"},
        {"a wrong header", "TPF0\x0aTVELEXCEPT\x09velExcept" + std::string(1, '\0'), {},
         "Internal error: Invalid settings resource (no header).\n"},
        {"a header cut short", Header().substr(0, 24), {}, "Internal error: Invalid settings resource (no header).\n"},
        {"no data at all", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty capture means the reader printed nothing, which is what cases with "" expect,
        // "no data at all" among them.
        testing::internal::CaptureStderr();
        const TPropArray props = Parse(c.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(props.Records, c.records);
    }
}

// The pairs fix the growth rule: up to 147 records the capacity is 147, the 148th record raises it
// to 167, and the 168th raises it to 187. A stream with a wrong header gives capacity 0.
TEST(VelSettingsStream, CapacityStartsAt147AndGrowsBy20) {
    const std::string wrongHeader = "TPF0" + std::string(21, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(Parse(wrongHeader).Capacity, 0);
    // The "no header" line is thrown away; only the capacity is checked here.
    testing::internal::GetCapturedStderr();
    const std::pair<int, int> counts[] = {{0, 147}, {147, 147}, {148, 167}, {168, 187}};
    for (const auto& [count, capacity] : counts) {
        TStreamBuilder b;
        // Keys are the decimal strings "0", "1" and so on, so no two records share a name.
        for (int i = 0; i < count; ++i) b.Int8(std::to_string(i), 1);
        const TPropArray props = Parse(b.End());
        EXPECT_EQ(static_cast<int>(props.Records.size()), count);
        EXPECT_EQ(props.Capacity, capacity) << count;
    }
}

TEST(VelSettingsStream, NeverReadsPastTheDataWhereverItIsCut) {
    // Each prefix of a stream with every value type sits alone in a buffer of its own size, so
    // the sanitizer sees any read beyond it; the records of a prefix are those wholly inside.
    const std::string full = TStreamBuilder()
                                 .Int8("a", 1)
                                 .Int16("b", 2)
                                 .Int("c", 3)
                                 .Ansi("d", "text")
                                 .Wide("e", u"wide")
                                 .Raw("\x01" "f" "\x07\x02\xC3\xA9" "\x01" "g" "\x0C\x01\0\0\0x" "\x01" "h" "\x14\x01\0\0\0y"s)
                                 .Bool("i", true)
                                 .End();
    // Nine records, a to i. Three of them, f, g and h, are appended raw between the wide text and
    // the boolean.
    const std::size_t wholeRecords = Parse(full).Records.size();
    ASSERT_EQ(wholeRecords, 9u);
    std::size_t previous = 0;
    // Starting at the header's length means every prefix holds a whole header. Stopping before
    // full.size() means every prefix lacks at least the final zero, so each one must report "the
    // data ends early".
    for (std::size_t n = SettingsStreamHeader.size(); n < full.size(); ++n) {
        // A heap block of exactly n bytes, not a view into full, so a read past n leaves the
        // block.
        auto buffer = std::make_unique<std::uint8_t[]>(n);
        std::memcpy(buffer.get(), full.data(), n);
        testing::internal::CaptureStderr();
        const TPropArray props = ParseSettingsResource({buffer.get(), n});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error: Invalid settings resource (the data ends early).\n");
        // A longer prefix can only add records, never lose one.
        EXPECT_GE(props.Records.size(), previous);
        previous = props.Records.size();
    }
    // The last prefix lacks only the final zero, so it must already hold all nine records.
    EXPECT_EQ(previous, wholeRecords);
}

// The records of an outside writer's random streams, spoilt or not, exactly as it says.
TEST(VelSettingsStream, RandomStreamsOfThePythonWriterReadBackExactly) {
    TempDir dir;
    // The script takes the key names for its records from this file.
    WriteFile(dir / "keys.txt", "Enabled\nAutoSave\nFreezeTimeout\nHttpServer\nTitleBar\n");
    for (int seed = 1; seed <= 60; ++seed) {
        // Seeds 1 to 60; every third one, 20 seeds in all, asks the script to damage the stream.
        const bool damage = seed % 3 == 0;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (damage ? " damaged" : ""));
        // The same two files are overwritten for each seed.
        const auto stream = dir / "stream.bin", expect = dir / "expect.txt";
        const CommandResult r = SettingsScript("stream " + std::to_string(seed) + " " + Quote(stream.string()) + " " +
                                               Quote(expect.string()) + " " + Quote((dir / "keys.txt").string()) +
                                               (damage ? " damage" : ""));
        // ASSERT returns from the whole test, so a script failure ends all the remaining seeds.
        ASSERT_EQ(r.Status, 0) << r.Output;
        std::vector<TSettingsPropRec> expected;
        std::string message;
        for (const std::string& line : Lines(ReadFile(expect))) {
            const auto w = Words(line);
            // An "M" line carries the expected stderr line: "-" means none, otherwise the text
            // after "M " plus a newline. Every other line is a record of six words: tag, hex name,
            // type, flag, integer and hex UTF-16LE text.
            if (w[0] == "M") {
                message = w[1] == "-" ? "" : line.substr(2) + "\n";
            } else {
                ASSERT_EQ(w.size(), 6u) << line;
                expected.push_back({BytesFromHex(w[1]), static_cast<std::uint8_t>(std::stoi(w[2])), w[3] == "1",
                                    static_cast<std::int32_t>(std::stoll(w[4])), WideFromHex(w[5])});
            }
        }
        testing::internal::CaptureStderr();
        const TPropArray props = Parse(ReadFile(stream));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        // The sizes are asserted first, so props.Records[i] stays in range in the loop below.
        ASSERT_EQ(props.Records.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(props.Records[i], expected[i]) << "record " << i;
    }
}

} // namespace
} // namespace txdv::vel
