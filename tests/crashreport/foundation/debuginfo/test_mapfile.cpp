// The debug-information object's adding, sorting, merging and gap rules, its lookups, and the
// text .map layout, on objects and texts the tests build.
#include <gtest/gtest.h>

#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// Builds an empty map object with the given base and top of code; the data base is fixed at
// 0x9000, so a data segment added at offset 0 starts at 0x9000 (see the merge test).
TMapFile Empty(std::uintptr_t baseOfCode = 0x1000, std::uintptr_t topOfCode = 0) {
    TMapFile mf;
    mf.BaseOfCode = baseOfCode;
    mf.TopOfCode = topOfCode;
    mf.BaseOfData = 0x9000;
    return mf;
}

// Only a .pas or .dpr ending is cut, in any letter case; other endings, a longer one such as
// .pasx, and a bare "pas" keep the whole name.
TEST(MapFileRules, UnitExtensionsOfTheOriginalCompilerAreDropped) {
    const struct {
        const char16_t* given;
        const char16_t* stored;
    } cases[] = {{u"Main.pas", u"Main"}, {u"Project.DPR", u"Project"}, {u"a.PaS", u"a"},
                 {u"vel_mapfile.cpp", u"vel_mapfile.cpp"}, {u"x.pasx", u"x.pasx"}, {u"pas", u"pas"}};
    for (const auto& c : cases) {
        TMapFile mf = Empty();
        mf.AddSegment(mcCode, false, false, false, c.given, 16, 0x2000);
        ASSERT_EQ(mf.Segments.size(), 1u);
        EXPECT_EQ(mf.Segments[0].Unit, c.stored);
    }
}

// Worked merge: "a" covers 0x1100..0x1110; the next "a" starts at 0x1112, within the end plus 2,
// so its end 0x1132 sets the length to 0x32; the third lies inside and changes nothing.
TEST(MapFileRules, MergeSortAndCodeOnly) {
    TMapFile mf = Empty();
    mf.AddSegment(mcCode, true, true, true, u"a", 0x10, 0x100);  // 0x1100..0x1110
    mf.AddSegment(mcCode, true, true, true, u"a", 0x20, 0x112);  // within end + 2: lengthens
    mf.AddSegment(mcCode, true, true, true, u"a", 0x4, 0x104);   // lies inside: keeps the end
    mf.AddSegment(mcCode, true, true, true, u"A", 0x10, 0x140);  // other unit (case counts): new entry
    mf.AddSegment(mcCode, true, true, true, u"b", 0x30, 0x000);  // sorted in before
    mf.AddSegment(mcData, true, true, true, u"d", 0x10, 0x0);
    mf.AddSegment(mcCode, true, true, true, u"c", 0x8, 0x000);   // same start: the longer first
    // Sorted by start, then longer first: b (0x1000, 0x30), c (0x1000, 8), a, A, then the data
    // entry at 0x9000, above every code start.
    ASSERT_EQ(mf.Segments.size(), 5u);
    EXPECT_EQ(mf.Segments[0].Unit, u"b");
    EXPECT_EQ(mf.Segments[1].Unit, u"c");
    EXPECT_EQ(mf.Segments[2].Unit, u"a");
    EXPECT_EQ(mf.Segments[2].Length, 0x32u);
    EXPECT_EQ(mf.Segments[3].Unit, u"A");
    EXPECT_EQ(mf.Segments[4].Class, mcData);
    EXPECT_EQ(mf.Segments[4].Start, 0x9000u);
    // LastAddedSeg must point at "d" even though "c" was inserted before it afterwards.
    EXPECT_EQ(mf.Segments[mf.LastAddedSeg[mcData]].Unit, u"d") << "indexes follow inserted entries";

    // With CodeOnly set, data segments and data publics are not stored at all.
    TMapFile codeOnly = Empty();
    codeOnly.CodeOnly = true;
    codeOnly.AddSegment(mcData, false, false, false, u"d", 4, 0x9000);
    codeOnly.AddPublic(mcData, u"x", false, 0);
    EXPECT_TRUE(codeOnly.Segments.empty());
    EXPECT_TRUE(codeOnly.Publics.empty());
}

// Segments are Forms at 0x2000..0x2100 and Other at 0x2100..0x2200; each public's address is
// 0x1000 plus its offset. The unit prefix is cut only when it names the segment holding the
// address: "Forms" at 0x110 lies in Other's range, so it stays as given.
TEST(MapFileRules, PublicNames) {
    TMapFile mf = Empty();
    mf.AddSegment(mcCode, false, false, false, u"Forms", 0x100, 0x1000);
    mf.AddSegment(mcCode, false, false, false, u"Other", 0x100, 0x1100);
    const struct {
        const char16_t* name;
        std::uintptr_t offset;
        const char16_t* stored;  // nullptr: not stored
    } cases[] = {
        {u"Forms", 0x10, u"initialization"},
        {u"Forms.TForm.Show", 0x20, u"TForm.Show"},
        {u"Other.Helper", 0x30, u"Other.Helper"},  // another unit's name keeps its unit
        {u"@@Done", 0x40, u"Done"},
        {u"@$xp$Table", 0x50, nullptr},
        {u"foo.cold", 0x60, u"foo.cold"},  // a dot that qualifies no unit stays
        {u"Forms", 0x110, u"Forms"},       // in another unit's segment
    };
    for (const auto& c : cases) {
        const std::size_t before = mf.Publics.size();
        mf.AddPublic(mcCode, c.name, false, c.offset);
        if (c.stored == nullptr) {
            EXPECT_EQ(mf.Publics.size(), before) << WideToUtf8(c.name);
            continue;
        }
        // Each stored case adds exactly one entry, at the back, since offsets are added in rising
        // order.
        ASSERT_EQ(mf.Publics.size(), before + 1);
        EXPECT_EQ(mf.Publics.back().Name, c.stored) << WideToUtf8(c.name);
        EXPECT_EQ(mf.Publics.back().Address, 0x1000 + c.offset);
    }
}

// TD32 symbol tables stretch the last segment over their publics.
TEST(MapFileRules, AdjustSegmentsFromPublics) {
    TMapFile mf = Empty();
    mf.AddSegment(mcCode, true, false, true, u"A", 0x10, 0x0);
    mf.AddSegment(mcCode, true, false, true, u"B", 0x10, 0x100);
    // Points the last added code segment back at A, so the adjusting publics below stretch A
    // rather than B.
    mf.LastAddedSeg[mcCode] = 0;
    // A is 0x1000..0x1010; a public at offset 0x80 needs length 0x81 to cover its byte.
    mf.AddPublic(mcCode, u"far", true, 0x80);  // past A's end: A grows to reach it
    EXPECT_EQ(mf.Segments[0].Length, 0x81u);
    // Reaching 0x180 would need 0x181, but B starts at offset 0x100, so A's length stops at 0x100.
    mf.AddPublic(mcCode, u"beyond", true, 0x180);  // past A and into B's start: A stops at B
    EXPECT_EQ(mf.Segments[0].Length, 0x100u);
    TMapFile fresh = Empty();
    // No segment holds offset 0x500, so a new one of length 1 starts at 0x1000 + 0x500 = 0x1500.
    fresh.AddPublic(mcCode, u"C.lonely", true, 0x500);
    ASSERT_EQ(fresh.Segments.size(), 1u) << "a public without segment brings its own";
    EXPECT_EQ(fresh.Segments[0].Start, 0x1500u);
    EXPECT_EQ(fresh.Segments[0].Length, 1u);
}

TEST(MapFileRules, CloseGaps) {
    TMapFile mf = Empty();
    // Each tuple is (unit, start, length); AddSegment takes the length before the start. c has two
    // ranges at the same start.
    for (auto [unit, start, length] : {std::tuple{u"a", 0x0, 0x10}, {u"a", 0x20, 0x10}, {u"b", 0x40, 0x8},
                                       {u"z", 0x50, 0x0}, {u"c", 0x60, 0x8}, {u"c", 0x60, 0x4}})
        mf.AddSegment(mcCode, true, false, false, unit, length, start);
    mf.SortSegments();
    // A copy taken before any closing, to run the other mode on the same sorted entries.
    TMapFile touching = mf;
    // Without the flag: a's ranges merge and reach b's start (0x40), z's empty entry is removed
    // and b reaches 0x50 (length 0x10), and c's two ranges become one, leaving three entries.
    mf.CloseGaps(false);
    ASSERT_EQ(mf.Segments.size(), 3u);
    EXPECT_EQ(mf.Segments[0].Unit, u"a");
    EXPECT_EQ(mf.Segments[0].Length, 0x40u) << "a's two ranges merged and stretched to b";
    EXPECT_EQ(mf.Segments[1].Unit, u"b");
    EXPECT_EQ(mf.Segments[1].Length, 0x10u) << "stretched to the empty z, which gave way";
    EXPECT_EQ(mf.Segments[2].Unit, u"c");
    // With the flag, a's first range ends at 0x10 while the next starts at 0x20, so it keeps its
    // length.
    touching.CloseGaps(true);
    EXPECT_EQ(touching.Segments[0].Length, 0x10u) << "a does not reach the next start";
}

// Code segments main.cpp 0x1000..0x1080 and util.cpp 0x1100..0x1180, top of code 0x1200. The
// public found is the nearest at or below the address, even outside every segment (0x1085 gives
// main); the next address is the following line's address, or the address plus 1 where no line
// follows in range.
TEST(MapFileLookups, SegmentsPublicsAndLines) {
    TMapFile mf = Empty(0x1000, 0x1200);
    mf.AddSegment(mcCode, true, false, false, u"main.cpp", 0x80, 0x0);
    mf.AddSegment(mcCode, true, false, false, u"util.cpp", 0x80, 0x100);
    mf.AddSegment(mcData, true, false, false, u"data", 0x100, 0x0);
    mf.SortSegments();
    mf.AddPublic(mcCode, u"main", false, 0x0);
    mf.AddPublic(mcCode, u"Helper", false, 0x100);
    mf.AddPublic(mcCode, u"helper", false, 0x140);
    mf.AddLine(10, 0x1000, false);
    mf.AddLine(11, 0x1008, false);
    mf.AddLine(40, 0x1090, false);  // outside every segment: its range gives no line
    mf.AddLine(20, 0x1100, false);
    // Lookups answer only on a valid object; the copy below shows every lookup empty once Valid is
    // false.
    mf.Valid = true;
    const struct {
        std::uintptr_t address;
        const char16_t* unit;
        const char16_t* function;
        std::int32_t line;
        std::uintptr_t next;
    } cases[] = {
        {0x0FFF, u"", u"", 0, 0x1000},  {0x1000, u"main.cpp", u"main", 10, 0x1008},
        {0x1007, u"main.cpp", u"main", 10, 0x1008}, {0x1008, u"main.cpp", u"main", 11, 0x1090},
        {0x1085, u"", u"main", 0, 0x1086}, {0x1120, u"util.cpp", u"Helper", 20, 0x1121},
        {0x1150, u"util.cpp", u"helper", 20, 0x1151}, {0x11FF, u"", u"helper", 0, 0x1200},
        {0x1200, u"", u"", 0, 0x1201},  // beyond the top of code: no public, no line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(mf.SegmentOfAddr(mcCode, c.address).Unit, c.unit);
        EXPECT_EQ(mf.PublicOfAddr(c.address).Name, c.function);
        std::uintptr_t next = 0;
        EXPECT_EQ(mf.LineOfAddrEx(c.address, next), c.line);
        EXPECT_EQ(next, c.next);
    }
    EXPECT_EQ(mf.SegmentOfAddr(mcData, 0x9010).Unit, u"data");
    // Unit "util" matches no unit exactly and is retried as "util.cpp"; without case sense
    // "HELPER" finds Helper at 0x1100, the lower of the two.
    EXPECT_EQ(mf.AddrOfPublic(mcCode, u"util", false, u"HELPER"), 0x1100u) << "retried as util.cpp";
    // With case sense only the lower-case entry at 0x1140 matches, and "HELPER" matches nothing,
    // giving 0.
    EXPECT_EQ(mf.AddrOfPublic(mcCode, u"util", true, u"helper"), 0x1140u);
    EXPECT_EQ(mf.AddrOfPublic(mcCode, u"util", true, u"HELPER"), 0u);
    // The name exists, but in util.cpp's range, so a search in main.cpp gives 0.
    EXPECT_EQ(mf.AddrOfPublic(mcCode, u"main.cpp", true, u"Helper"), 0u);

    TMapFile invalid = mf;
    invalid.Valid = false;
    EXPECT_FALSE(invalid.PublicOfAddr(0x1000).Valid);
    EXPECT_FALSE(invalid.SegmentOfAddr(mcCode, 0x1000).Valid);
    EXPECT_EQ(invalid.LineOfAddr(0x1000), 0);

    TMapFile stripped = Empty();
    stripped.AddSegment(mcCode, true, false, false, u"segment%0", 0x10, 0);
    stripped.Segments[0].LinesStripped = true;
    stripped.Valid = true;
    // A segment marked LinesStripped answers -1 instead of 0.
    EXPECT_EQ(stripped.LineOfAddr(0x1004), -1);
}

TEST(MapFileLookups, ALineRunsOnIntoTheMeetingSegmentOfItsUnit) {
    // A unit's code in two segments that meet (a cold part right after another's), another unit
    // right after, and one segment of the same unit after a gap.
    TMapFile mf = Empty(0x1000, 0x1200);
    mf.AddSegment(mcCode, true, false, false, u"host.cpp", 0x20, 0x0);
    mf.AddSegment(mcCode, true, false, false, u"host.cpp", 0x20, 0x20);
    mf.AddSegment(mcCode, true, false, false, u"other.cpp", 0x20, 0x40);
    mf.AddSegment(mcCode, true, false, false, u"host.cpp", 0x20, 0x70);
    mf.SortSegments();
    mf.AddLine(7, 0x101E, false);
    mf.Valid = true;
    const struct {
        std::uintptr_t address;
        std::int32_t line;
    } cases[] = {{0x101F, 7}, {0x1025, 7}, {0x1045, 0}, {0x1075, 0}};
    for (const auto& c : cases) EXPECT_EQ(mf.LineOfAddr(c.address), c.line) << std::hex << c.address;
}

// A single public and a single line must still be found by the lookups.
TEST(MapFileLookups, OneEntryArraysAreFound) {
    TMapFile mf = Empty();
    mf.AddSegment(mcCode, true, false, false, u"u", 4, 0);
    mf.AddPublic(mcCode, u"f", false, 0);
    mf.AddLine(5, 0x1000, false);
    mf.Valid = true;
    EXPECT_EQ(mf.PublicOfAddr(0x1003).Name, u"f");
    EXPECT_EQ(mf.LineOfAddr(0x1000), 5);
}

// A text map with every block: class table, detailed segments, publics, line numbers and entry
// point. It includes a segment number absent from the class table, a public with a malformed
// offset, a line entry in a data segment and a line whose address falls below the previous one.
const char kMap[] =
    "\r\n"
    " Start         Length     Name                   Class\r\n"
    " 0001:00401000 00000400H .text                   CODE\r\n"
    " 0002:00401400 00000100H .itext                  ICODE\r\n"
    " 0003:00402000 00000200H .data                   DATA\r\n"
    "\r\n"
    "Detailed map of segments\r\n"
    "\r\n"
    " 0001:00000000 00000200 C=CODE     S=.text    G=(none)   M=System   ACBP=A9\r\n"
    " 0001:00000200 00000200 C=CODE     S=.text    G=(none)   M=Main.pas     ACBP=A9\r\n"
    " 0002:00000000 00000100 C=ICODE    S=.itext   G=(none)   M=Main     ACBP=A9\r\n"
    " 0003:00000000 00000100 C=DATA     S=.data    G=DGROUP   M=Main     ACBP=A9\r\n"
    " 0009:00000000 00000100 C=DATA     S=.data    G=DGROUP   M=Bogus    ACBP=A9\r\n"
    "\r\n"
    "  Address         Publics by Value\r\n"
    "\r\n"
    " 0001:00000000       System.@GetMem\r\n"
    " 0001:00000010       SysInit (unit)\r\n"
    " 0001:00000200       Main.TForm1.Button1Click\r\n"
    " 0001:0000020X       Broken\r\n"
    " 0001:00000300       _ZN4txdv3vel3FooEv\r\n"
    " 0002:00000000       Main.Finalize\r\n"
    " 0003:00000010       Main.Counter\r\n"
    "\r\n"
    "Line numbers for System(System.pas) segment .text\r\n"
    "\r\n"
    "    10 0001:00000000    11 0001:00000004    12 0001:00000008\r\n"
    "\r\n"
    "Line numbers for Main(Main.pas) segment .text\r\n"
    "\r\n"
    "    30 0001:00000200    31 0001:00000210    33 0003:00000000\r\n"
    "    32 0001:00000208    34 0001:00000220\r\n"
    "\r\n"
    "Program entry point at 0002:00000010\r\n";

TEST(MapText, ReadsEveryBlock) {
    TMapFile mf = Empty(0x401000, 0x401500);
    mf.BaseOfData = 0x402000;
    // The reader fills segments, publics, lines and the entry point; publics and lines must then
    // be sorted and the object marked valid before any lookup.
    ReadMapText(mf, kMap);
    mf.SortPublics();
    mf.SortLines();
    mf.Valid = true;
    ASSERT_EQ(mf.Segments.size(), 4u);
    EXPECT_EQ(mf.Segments[0].Unit, u"System");
    EXPECT_EQ(mf.Segments[1].Unit, u"Main") << "its .pas dropped";
    // The .itext entry's table start 0x401400 lies 0x400 past the first code entry's, so offset 0
    // there maps to 0x401000 + 0x400.
    EXPECT_EQ(mf.Segments[2].Start, 0x401400u) << "the second code entry's start is relative to the first";
    EXPECT_EQ(mf.Segments[3].Class, mcData);
    EXPECT_EQ(mf.Segments[3].Start, 0x402000u);
    EXPECT_EQ(mf.PublicOfAddr(0x401000).Name, u"@GetMem");
    EXPECT_EQ(mf.PublicOfAddr(0x401010).Name, u"SysInit");
    EXPECT_EQ(mf.PublicOfAddr(0x401204).Name, u"TForm1.Button1Click");
    EXPECT_EQ(mf.PublicOfAddr(0x401300).Name, u"txdv::vel::Foo()") << "C++ names read demangled";
    EXPECT_EQ(mf.PublicOfAddr(0x401400).Name, u"Finalize");
    // The data public at offset 0x10 counts from BaseOfData: 0x402000 + 0x10.
    EXPECT_EQ(mf.AddrOfPublic(mcData, u"Main", true, u"Counter"), 0x402010u);
    EXPECT_EQ(mf.Publics.size(), 6u) << "the malformed entry alone dropped";
    EXPECT_EQ(mf.LineOfAddr(0x401005), 11);
    EXPECT_EQ(mf.LineOfAddr(0x401212), 31);
    EXPECT_EQ(mf.LineOfAddr(0x401221), 34);
    // Seven line entries, less the one in segment 0003 and the 32 at 0x208, which comes after 31
    // at 0x210.
    EXPECT_EQ(mf.Lines.size(), 6u) << "the data entry and the descending one on a later line are dropped";
    EXPECT_EQ(mf.EntryPoint, 0x401010u) << "the offset counts from the base of code, whatever the segment";
}

// The class table lists no entry numbered 0002, so the detailed map's Main segment is not stored,
// and only System's code segment remains.
TEST(MapText, ClassTableKeepsEntriesInSequence) {
    const char text[] =
        " Start         Length     Name                   Class\r\n"
        " 0001:00401000 00000400H .text                   CODE\r\n"
        " 0003:00402000 00000200H .data                   DATA\r\n"
        " 0003:00402000 00000200H .bss                    BSS\r\n"
        "\r\n"
        "Detailed map of segments\r\n"
        "\r\n"
        " 0001:00000000 00000200 C=CODE     S=.text    G=(none)   M=System   ACBP=A9\r\n"
        " 0002:00000000 00000100 C=DATA     S=.data    G=DGROUP   M=Main     ACBP=A9\r\n";
    TMapFile mf = Empty(0x401000);
    ReadMapText(mf, text);
    ASSERT_EQ(mf.Segments.size(), 1u);
    EXPECT_EQ(mf.Segments[0].Unit, u"System");
}

} // namespace
} // namespace txdv::vel
