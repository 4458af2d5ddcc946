// The binary debug-information formats: files an independent Python writer made from the format
// tables read back exactly, and every reader survives damaged input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "crashreport/foundation/debuginfo/debug_compact.h"
#include "crashreport/foundation/debuginfo/debug_jdbg.h"
#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/debuginfo/debug_td32.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using testkit::Quote;

// Every expected address below is kBase plus an offset from a description; kBase lies above 4 GiB,
// so the readers must add offsets to BaseOfCode at full pointer width.
constexpr std::uintptr_t kBase = 0x7f0000401000;

// Runs the Python writer on a JSON description; returns the written bytes.
std::string Write(const std::string& command, const std::string& json) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "desc.json", json);
    const auto r = testkit::Run("/usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/vel_debug_formats.py") +
                                " " + command + " " + Quote((dir / "desc.json").string()) + " " +
                                Quote((dir / "out").string()));
    EXPECT_EQ(r.Status, 0) << r.Output;
    return testkit::ReadFile(dir / "out");
}

// BaseOfData sits 0x100000 above the code base; TopOfCode stays at its default, so tests whose
// reader derives the last segment's length from it set it themselves.
TMapFile At(std::uintptr_t base) {
    TMapFile mf;
    mf.BaseOfCode = base;
    mf.BaseOfData = base + 0x100000;
    return mf;
}

// The expected segment, public and line records, compared field by field by ExpectContents.
struct Seg {
    std::uintptr_t start, length;
    std::u16string unit;
};
struct Pub {
    std::uintptr_t address;
    std::u16string name;
};
struct Ln {
    std::int32_t line;
    std::uintptr_t address;
};

// Compares in stored order, so readers must keep the order the expectations list. Sizes are
// asserted first so the loops never index past a shorter vector, and every segment must be of
// class mcCode.
void ExpectContents(const TMapFile& mf, const std::vector<Seg>& segs, const std::vector<Pub>& pubs,
                    const std::vector<Ln>& lines) {
    ASSERT_EQ(mf.Segments.size(), segs.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mf.Segments[i].Start, segs[i].start);
        EXPECT_EQ(mf.Segments[i].Length, segs[i].length);
        EXPECT_EQ(mf.Segments[i].Unit, segs[i].unit);
        EXPECT_EQ(mf.Segments[i].Class, mcCode);
    }
    ASSERT_EQ(mf.Publics.size(), pubs.size());
    for (std::size_t i = 0; i < pubs.size(); ++i) {
        EXPECT_EQ(mf.Publics[i].Address, pubs[i].address) << i;
        EXPECT_EQ(mf.Publics[i].Name, pubs[i].name) << i;
    }
    ASSERT_EQ(mf.Lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(mf.Lines[i].Line, lines[i].line) << i;
        EXPECT_EQ(mf.Lines[i].Address, lines[i].address) << i;
    }
}

const char kCompactDesc[] = R"({"version": %d, "minimal": %s,
  "segments": [{"start": 0, "length": 256, "unit": "main.cpp", "stripped": true},
               {"start": 256, "length": 4096, "unit": "Ünïcode.cpp"}],
  "publics": [{"name": "main", "offset": 16}, {"name": "far", "offset": 300},
              {"name": "farther", "offset": 100300}, {"name": "back", "offset": 100200}],
  "lines": [{"line": 10, "offset": 16}, {"line": 11, "offset": 20}, {"line": 400, "offset": 700},
            {"line": 3, "offset": 200000}],
  "entry": 48})";

// The filled-in description must stay under 2048 bytes, or snprintf cuts it and the JSON no longer
// parses.
std::string CompactDesc(int version, bool minimal) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, kCompactDesc, version, minimal ? "true" : "false");
    return buf;
}

// Versions 2 and 3 of the same description must give identical contents, and full information
// leaves MinDebugInfo empty.
TEST(CompactFormat, PythonWrittenVersionsReadBackExactly) {
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const std::string data = Write("write-compact", CompactDesc(version, false));
        TMapFile mf = At(kBase);
        ASSERT_TRUE(LoadBinaryDebugInfo(mf, data));
        ExpectContents(mf, {{kBase, 256, u"main.cpp"}, {kBase + 256, 4096, u"Ünïcode.cpp"}},
                       {{kBase + 16, u"main"}, {kBase + 300, u"far"}, {kBase + 100300, u"farther"},
                        {kBase + 100200, u"back"}},
                       {{10, kBase + 16}, {11, kBase + 20}, {400, kBase + 700}, {3, kBase + 200000}});
        EXPECT_EQ(mf.EntryPoint, kBase + 48);
        EXPECT_TRUE(mf.MinDebugInfo.empty());
    }
}

// In minimal form every name is replaced by a number in write order ("segment%1" for the second
// segment, "public%3" for the fourth public), while addresses and lines stay exact and the
// "stripped" flag of the first segment comes back as LinesStripped.
TEST(CompactFormat, MinimalInformationHasNumberedNames) {
    const std::string data = Write("write-compact", CompactDesc(3, true));
    TMapFile mf = At(kBase);
    ASSERT_TRUE(LoadBinaryDebugInfo(mf, data));
    ExpectContents(mf, {{kBase, 256, u"segment%0"}, {kBase + 256, 4096, u"segment%1"}},
                   {{kBase + 16, u"public%0"}, {kBase + 300, u"public%1"}, {kBase + 100300, u"public%2"},
                    {kBase + 100200, u"public%3"}},
                   {{10, kBase + 16}, {11, kBase + 20}, {400, kBase + 700}, {3, kBase + 200000}});
    EXPECT_TRUE(mf.Segments[0].LinesStripped);
    EXPECT_FALSE(mf.Segments[1].LinesStripped);
}

TEST(CompactFormat, OurWriterRoundTripsAndTheMinimalTextMustMatch) {
    TMapFile source = At(kBase);
    source.AddSegment(mcCode, true, false, false, u"a.cpp", 0x40, 0);
    // 300 one-byte characters become exactly 255 after the round trip.
    source.AddPublic(mcCode, std::u16string(300, u'n'), false, 8);  // cut to 255 bytes
    source.AddPublic(mcCode, u"next", false, 0x30);
    source.AddLine(7, kBase + 8, false);
    // A negative line number must survive writing and reading unchanged.
    source.AddLine(-2, kBase + 0x10, false);
    const std::string data = MakeBinaryDebugInfo(source, 3, false);
    TMapFile back = At(kBase);
    ASSERT_TRUE(LoadBinaryDebugInfo(back, data));
    ExpectContents(back, {{kBase, 0x40, u"a.cpp"}}, {{kBase + 8, std::u16string(255, u'n')}, {kBase + 0x30, u"next"}},
                   {{7, kBase + 8}, {-2, kBase + 0x10}});
    // An object that knows its full information's text refuses other data.
    TMapFile expecting = At(kBase);
    // The data was made with minimal set to false; an object holding any MinDebugInfo text rejects
    // it rather than taking information that does not match.
    expecting.MinDebugInfo = MinDebugInfoText(1, 2, 3);
    EXPECT_FALSE(LoadBinaryDebugInfo(expecting, data));
    // Three eight-digit lowercase hex groups, each after a '$', joined by ", ": 3 × 9 + 2 × 2 = 31
    // characters for any input.
    EXPECT_EQ(MinDebugInfoText(0x123, 0xABCDEF01, 0), "$00000123, $abcdef01, $00000000");
    EXPECT_EQ(MinDebugInfoText(0, 0, 0).size(), 31u);
}

TEST(CompactFormat, HeaderAndCountsAreChecked) {
    const std::string good = Write("write-compact", CompactDesc(3, false));
    const std::string v2 = Write("write-compact", CompactDesc(2, false));
    // Overwrites four bytes at the given offset with v, least significant byte first.
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string d = good;
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
        return d;
    };
    // Each case must be refused: per the labels the body length is the word at byte 14 and the
    // version the word at byte 18, and both a length past the data and one a byte too small fail.
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"signature only", good.substr(0, 22)},
        {"version 3 header cut at S+19", good.substr(0, 33)},
        {"version 2 header of S+8 bytes", v2.substr(0, 22)},
        {"other signature", std::string("X") + good.substr(1)},
        {"version 4", patched(18, 4)},
        {"body length past the data", patched(14, static_cast<std::uint32_t>(good.size()))},
        {"body length one short", patched(14, static_cast<std::uint32_t>(good.size() - 35))},
    };
    for (const auto& c : cases) {
        TMapFile mf = At(kBase);
        EXPECT_FALSE(LoadBinaryDebugInfo(mf, c.data)) << c.what;
    }
}

TEST(CompactFormat, ResourceNoteInAFile) {
    const std::string payload = Write("write-compact", CompactDesc(3, false));
    // The payload goes into a note; the lookups below must find exactly these bytes again inside a
    // compiled program.
    const std::string note = MakeNoteResource("VEL", "EXCEPT", payload);
    testkit::TempDir dir;
    // A small ELF file of our own making carrying the note in a section.
    testkit::WriteFile(dir / "note.bin", note);
    testkit::WriteFile(dir / "empty.c", "int main(void) { return 0; }\n");
    ASSERT_EQ(testkit::Run("cc -o " + Quote((dir / "prog").string()) + " " + Quote((dir / "empty.c").string()) +
                           " && objcopy --add-section .note.txdv.debug=" + Quote((dir / "note.bin").string()) + " " +
                           Quote((dir / "prog").string()))
                  .Status,
              0);
    // The module-resource reader finds what our note maker wrote.
    EXPECT_EQ(LoadFileResource((dir / "prog").string(), u"VEL", u"EXCEPT"), payload);
    // A type name that is only a prefix of the stored one finds nothing.
    EXPECT_EQ(LoadFileResource((dir / "prog").string(), u"VEL", u"EXCEP"), "");
    TMapFile mf = At(kBase);
    mf.ModuleFileName = Utf8ToWide((dir / "prog").string());
    EXPECT_TRUE(DebugInfoFromResource(mf));
    // Four publics: the count in the compact description, so the whole payload was read from the
    // note.
    EXPECT_EQ(mf.Publics.size(), 4u);
}

// Units come from source names without folder or extension ("C:\src\Main.pas" becomes "Main");
// where a symbol has a "second" name, the public takes that one, as the expected "TForm1" and
// "Helper_2" show. Names starting with '@' or digits or holding '.' and '-' must pass through
// unchanged.
const char kJdbgDesc[] = R"({"checksum": %s,
  "sources": [{"offset": 0, "name": "C:\\src\\Main.pas"}, {"offset": 512, "name": "Util.pas"}],
  "symbols": [{"offset": 16, "name": "Main", "second": "TForm1"}, {"offset": 32, "name": "Run"},
              {"offset": 600, "name": "Util", "second": "Helper_2"}, {"offset": 700, "name": "@Halt0"},
              {"offset": 710, "name": "10digits"}, {"offset": 720, "name": "odd.name-x"}],
  "lines": [{"offset": 16, "line": 12}, {"offset": 24, "line": 13}, {"offset": 600, "line": 5},
            {"offset": 610, "line": 4}]})";

std::string JdbgDesc(bool checksum) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, kJdbgDesc, checksum ? "true" : "false");
    return buf;
}

TEST(JdbgFormat, PythonWrittenFileReadsBackExactly) {
    for (bool checksum : {false, true}) {
        SCOPED_TRACE(checksum);
        const std::string data = Write("write-jdbg", JdbgDesc(checksum));
        TMapFile mf = At(kBase);
        // The last unit runs to TopOfCode, so Util's length is 0x1000 − 512.
        mf.TopOfCode = kBase + 0x1000;
        ASSERT_TRUE(ReadJdbgData(mf, data));
        ExpectContents(mf, {{kBase, 512, u"Main"}, {kBase + 512, 0x1000 - 512, u"Util"}},
                       {{kBase + 16, u"TForm1"}, {kBase + 32, u"Run"}, {kBase + 600, u"Helper_2"},
                        {kBase + 700, u"@Halt0"}, {kBase + 710, u"10digits"}, {kBase + 720, u"odd.name-x"}},
                       {{12, kBase + 16}, {13, kBase + 24}, {5, kBase + 600}, {4, kBase + 610}});
        if (checksum) {
            std::string bad = data;
            // Flips one bit five bytes before the end; only the checksummed variant is expected to
            // notice.
            bad[bad.size() - 5] ^= 1;
            TMapFile other = At(kBase);
            EXPECT_FALSE(ReadJdbgData(other, bad)) << "a changed byte fails the checksum";
        }
    }
}

// Each case must be rejected: two short lengths, a size that is not a multiple of 4, magic
// differing only in letter case, and a 2 in byte 4.
TEST(JdbgFormat, SizesAndMagicAreChecked) {
    const std::string good = Write("write-jdbg", JdbgDesc(false));
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"34 bytes", good.substr(0, 34)},
        {"38 bytes", good.substr(0, 38)},
        {"not a multiple of 4", good + "x"},
        {"magic", std::string("jDBG") + good.substr(4)},
        {"version 2", good.substr(0, 4) + '\x02' + good.substr(5)},
    };
    for (const auto& c : cases) {
        TMapFile mf = At(kBase);
        EXPECT_FALSE(ReadJdbgData(mf, c.data)) << c.what;
    }
}

// Each appended 0xFF byte continues the number, so the reader meets the end of the data first and
// must fail there rather than read on.
TEST(JdbgFormat, EndlessNumbersEndTheTable) {
    std::string data = Write("write-jdbg", JdbgDesc(false));
    // Point the source table at a run of continuation bytes.
    const auto at = static_cast<std::uint32_t>(data.size());
    data += std::string(64, '\xFF');
    // Bytes 9 to 12 are rewritten, little-endian, to point at the appended run.
    for (int i = 0; i < 4; ++i) data[9 + i] = static_cast<char>(at >> (8 * i));
    TMapFile mf = At(kBase);
    EXPECT_FALSE(ReadJdbgData(mf, data));
}

// Main has three segment entries but only the first survives into ExpectTd32; the block for
// segment 4 yields no line, and name_index 99 points past the seven names.
const char kTd32Desc[] = R"({"signature": "%s", "loop": %s,
  "names": ["C:\\proj\\Main.pas", "Main.TForm1.Create", "Main", "Counter", "Util", "Util.Helper", "Other"],
  "modules": [{"name": "C:\\proj\\Main.pas", "segments": [[1, 1, 0, 256], [1, 0, 512, 64], [2, 1, 0, 0]]},
              {"name": "Util", "segments": [[1, 1, 256, 256]]}],
  "sources": [{"name": "C:\\proj\\Main.pas", "blocks": [{"segment": 1, "pairs": [[16, 20], [32, 21], [64, 25]]},
                                                      {"segment": 2, "pairs": [[8, 90]]},
                                                      {"segment": 4, "pairs": [[0, 1]]}]}],
  "symbols": [{"type": 517, "name": "Main.TForm1.Create", "offset": 16},
              {"type": 513, "name": "Counter", "offset": 64},
              {"type": 32, "name": "Util.Helper", "offset": 300},
              {"type": 33, "name": "Other", "offset": 8},
              {"type": 517, "name": "", "name_index": 99, "offset": 40}]})";

// A larger buffer than the other descriptions because this one is longer; the same truncation rule
// applies.
std::string Td32Desc(const char* signature, bool loop) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, kTd32Desc, signature, loop ? "true" : "false");
    return buf;
}

// Public names lose their unit prefix ("Main.TForm1.Create" becomes "TForm1.Create"), and the data
// publics come out Other then Counter, in the order of their offsets 8 and 64.
void ExpectTd32(const TMapFile& mf, std::uintptr_t base, bool secondCodeSection) {
    // Main's two code ranges (the one with flags 0 and the empty one left out) and Util's, the
    // gaps closed where they touch.
    ASSERT_GE(mf.Segments.size(), 2u);
    EXPECT_EQ(mf.Segments[0].Unit, u"Main");
    EXPECT_EQ(mf.Segments[0].Start, base);
    EXPECT_EQ(mf.Segments[0].Length, 256u);
    EXPECT_EQ(mf.Segments[1].Unit, u"Util");
    EXPECT_EQ(mf.Segments[1].Start, base + 256);
    std::vector<Ln> lines = {{20, base + 16}, {21, base + 32}, {25, base + 64}};
    // Segment 2's pair (8, 90) maps to an address only when a second code section exists; in the
    // PE image that is 0x1000 + 0x2000 + 8 = 0x3008.
    if (secondCodeSection) lines.push_back({90, base + 0x2000 + 8});
    ASSERT_EQ(mf.Lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(mf.Lines[i].Line, lines[i].line);
        EXPECT_EQ(mf.Lines[i].Address, lines[i].address);
    }
    // Code publics, then the data publics (the record naming no name is left out).
    ASSERT_EQ(mf.Publics.size(), 4u);
    EXPECT_EQ(mf.Publics[0].Name, u"TForm1.Create");
    EXPECT_EQ(mf.Publics[0].Address, base + 16);
    EXPECT_EQ(mf.Publics[1].Name, u"Helper");
    EXPECT_EQ(mf.Publics[1].Address, base + 300);
    EXPECT_EQ(mf.Publics[2].Class, mcData);
    EXPECT_EQ(mf.Publics[2].Name, u"Other");
    EXPECT_EQ(mf.Publics[3].Name, u"Counter");
}

TEST(Td32Format, TdsFilesOfBothSignaturesReadBack) {
    for (const char* sig : {"FB0A", "FB09"}) {
        SCOPED_TRACE(sig);
        const std::string data = Write("write-td32", Td32Desc(sig, false));
        TMapFile mf = At(kBase);
        // With CodeOnly off and a data segment present, the reader also keeps the two data publics
        // ExpectTd32 checks; the segment is popped afterwards so the segment indexes match the
        // records read.
        mf.CodeOnly = false;
        mf.AddSegment(mcData, true, false, false, u"data", 0x1000, 0);
        ASSERT_TRUE(ReadTd32Data(mf, data, false, 1, 0));
        mf.Segments.pop_back();  // the data segment the test added
        // ExpectTd32 indexes by position, so lines and publics are sorted first.
        mf.SortLines();
        mf.SortPublics();
        ExpectTd32(mf, kBase, false);
        TMapFile image = At(kBase);
        // With the third argument true only the FB0A signature is accepted; FB09 must fail there.
        EXPECT_EQ(ReadTd32Data(image, data, true, 1, 0), std::string(sig) == "FB0A") << "FB09 only from a file";
    }
}

TEST(Td32Format, PeFileWithTwoCodeSectionsAndStaleTds) {
    testkit::TempDir dir;
    std::string desc = Td32Desc("FB0A", false);
    // Inserting after the opening brace keeps the JSON valid and adds the key the PE writer reads.
    desc.insert(1, "\"code_sections\": 3, ");
    testkit::WriteFile(dir / "prog.exe", Write("write-td32-pe", desc));
    auto mf = TMapFile::Create(true, false, false, 0, Utf8ToWide((dir / "prog.exe").string()));
    ASSERT_TRUE(mf->Valid);
    EXPECT_EQ(mf->BaseOfData, 0x5000u);
    EXPECT_EQ(mf->BaseOfCode, 0x1000u);
    EXPECT_EQ(mf->TopOfCode, 0x4000u) << "the second code section's end";
    ExpectTd32(*mf, 0x1000, true);

    // A .tds beside the module wins, unless it is older than the .map beside it.
    testkit::WriteFile(dir / "lib.dll", "not a PE image");
    testkit::WriteFile(dir / "lib.tds", Write("write-td32", Td32Desc("FB09", false)));
    EXPECT_TRUE(TMapFile::Create(true, false, false, 0, Utf8ToWide((dir / "lib.dll").string()))->Valid);
    testkit::WriteFile(dir / "lib.map", "nothing of use\r\n");
    // UTIME_OMIT keeps the access time; the modification time is set far earlier than the freshly
    // written .map, so the .tds counts as stale.
    struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "lib.tds").c_str(), old, 0), 0);
    auto stale = TMapFile::Create(true, false, false, 0, Utf8ToWide((dir / "lib.dll").string()));
    EXPECT_TRUE(stale->Valid) << "the .map is read instead";
    // The .map holds nothing usable, so no publics prove it was read instead of the .tds.
    EXPECT_TRUE(stale->Publics.empty());
}

// With "loop" the subsection directories point back into each other; the reader must still stop
// and count each of the four publics once.
TEST(Td32Format, LoopingDirectoriesEnd) {
    const std::string data = Write("write-td32", Td32Desc("FB0A", true));
    TMapFile mf = At(kBase);
    EXPECT_TRUE(ReadTd32Data(mf, data, false, 1, 0));
    EXPECT_EQ(mf.Publics.size(), 4u) << "each subsection read once";
}

// --- damaged input

using Reader = std::function<void(const std::string&)>;

// Feeds the reader every proper prefix, 3000 copies with one to four flipped bits from a fixed
// seed so runs repeat, and each two-byte-aligned 32-bit window overwritten by four large,
// negative-looking or size-equal values; it returns only the slowest time, since surviving is the
// test.
double MaxMilliseconds(const std::string& good, const Reader& read) {
    double worst = 0;
    auto timed = [&](const std::string& d) {
        const auto t0 = std::chrono::steady_clock::now();
        read(d);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    // n stops one short of the full size, so the intact data itself is never timed.
    for (std::size_t n = 0; n < good.size(); ++n) timed(good.substr(0, n));
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string d = good;
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) d[rng() % d.size()] ^= static_cast<char>(1u << (rng() % 8));
        timed(d);
    }
    // Lying counts and offsets: every aligned word replaced by a large or negative value.
    for (std::size_t at = 0; at + 4 <= good.size(); at += 2)
        for (std::uint32_t v : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, static_cast<std::uint32_t>(good.size())}) {
            std::string d = good;
            for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
            timed(d);
        }
    return worst;
}

// Each reader builds a fresh TMapFile per input, so damage from one input cannot carry into the
// next.
TEST(DamagedDebugInformation, EveryReaderEndsOnTruncatedFlippedAndLyingInput) {
    testkit::TempDir dir;
    const struct {
        const char* format;
        std::string good;
        Reader read;
    } formats[] = {
        {"compact", Write("write-compact", CompactDesc(3, false)),
         [](const std::string& d) { TMapFile mf = At(kBase); LoadBinaryDebugInfo(mf, d); }},
        {"compact minimal", Write("write-compact", CompactDesc(3, true)),
         [](const std::string& d) { TMapFile mf = At(kBase); LoadBinaryDebugInfo(mf, d); }},
        {"jdbg", Write("write-jdbg", JdbgDesc(false)),
         [](const std::string& d) { TMapFile mf = At(kBase); mf.TopOfCode = kBase + 100; ReadJdbgData(mf, d); }},
        {"td32", Write("write-td32", Td32Desc("FB0A", false)),
         [](const std::string& d) { TMapFile mf = At(kBase); ReadTd32Data(mf, d, false, 3, 0x2000); }},
        {"td32 in a PE file", Write("write-td32-pe", Td32Desc("FB0A", false)),
         [&dir](const std::string& d) {
             // The PE case goes through a file on disk each time, then looks up one address so the
             // loaded information is actually used.
             testkit::WriteFile(dir / "f.exe", d);
             auto mf = TMapFile::Create(true, false, false, 0, Utf8ToWide((dir / "f.exe").string()));
             mf->PublicOfAddr(0x1010);
         }},
        {"map", std::string(" Start         Length     Name                   Class\r\n"
                                " 0001:00401000 00000400H .text                   CODE\r\n\r\n"
                                "Detailed map of segments\r\n\r\n"
                                " 0001:00000000 00000200 C=CODE     S=.text    G=(none)   M=System   ACBP=A9\r\n\r\n"
                                "  Address         Publics by Value\r\n\r\n"
                                " 0001:00000010       SysInit (unit)\r\n\r\n"
                                "Line numbers for System(System.pas) segment .text\r\n\r\n"
                                "    10 0001:00000000    11 0001:00000004\r\n\r\n"
                                "Program entry point at 0001:00000010\r\n"),
         [](const std::string& d) { TMapFile mf = At(kBase); ReadMapText(mf, d); mf.Valid = true; mf.LineOfAddr(kBase); }},
    };
    for (const auto& f : formats) {
        const double worst = MaxMilliseconds(f.good, f.read);
        // Reported, not asserted: speed is the benchmarks' business.
        std::printf("%s: slowest damaged input %.3f ms\n", f.format, worst);
    }
}

// The readers must refuse by size: a sparse file of 300 << 20 = 314572800 bytes, while a folder
// must fail as not being a file.
TEST(DamagedDebugInformation, OversizedFilesAreNotRead) {
    testkit::TempDir dir;
    const fs::path big = dir / "big.jdbg";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The file is extended without writing, so it takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, 300LL << 20), 0);  // sparse: 300 MB that cost no disk
    ::close(fd);
    AnsiString bytes;
    EXPECT_FALSE(ReadDebugFile(Utf8ToWide(big.string()), bytes));
    TMapFile mf = At(kBase);
    EXPECT_FALSE(ReadJdbgFile(mf, Utf8ToWide(big.string())));
    EXPECT_FALSE(ReadDebugFile(Utf8ToWide(dir.Path.string()), bytes)) << "a folder is no file";
}

} // namespace
} // namespace txdv::vel
