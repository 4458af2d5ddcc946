// The details pages: a report text read back into fields and sections, the tab list, each page's
// text and the table it becomes, on texts laid out as the report assembly and the stack tracer
// lay them out (and on a live trace of this thread).
#include <gtest/gtest.h>

#include <cstdio>

#include "crashreport/delivery/box/details_pages.h"
#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/details_fixtures.h"

using namespace txdv::vel;
using namespace details_fixtures;

namespace {

// One helper builds tab lists, column titles and cell rows alike, since all three compare as
// vectors of WideString.
std::vector<WideString> Tabs(std::initializer_list<const char16_t*> names) {
    return std::vector<WideString>(names.begin(), names.end());
}

// This gives the page's column titles in order, so a test can compare the table's layout in one
// assertion.
std::vector<WideString> Titles(const TDetailsPage& page) {
    std::vector<WideString> titles;
    for (const TDetailsColumn& c : page.Columns) titles.push_back(c.Title);
    return titles;
}

// The header defaults to LinuxHeader, so most tests only need to list sections.
TReportParts Parts(std::vector<TField> sections, std::vector<TField> header = LinuxHeader()) {
    return {std::move(header), std::move(sections)};
}

// The name has no closing ':', which is how SplitReportText hands back a section name.
const TField kMain{u"main thread ($1a2b)", MainTrace()};

} // namespace

TEST(DetailsPages, ReportTextReadsBackIntoFieldsAndSections) {
    const std::vector<TField> sections = {
        {u"main thread ($1a2b):", MainTrace()},
        {u"worker ($1a2c): <suspended>", u"0000555555567a10 +2a txdvostrane worker.cpp 12 +1 run"},
        {u"cpu registers", Registers()},
        {u"error details", u"first line\r\n\r\nthird line"},
    };
    // This is a round trip: AssembleReport writes the text, and SplitReportText must give back the
    // same header fields and all four sections.
    const TReportParts parts = SplitReportText(AssembleReport(LinuxHeader(), sections));
    EXPECT_EQ(parts.Header, LinuxHeader());
    ASSERT_EQ(parts.Sections.size(), 4u);
    // A title that holds a ":" of its own keeps it; the assembly's closing ":" goes.
    EXPECT_EQ(parts.Sections[0].Name, u"main thread ($1a2b)");
    EXPECT_EQ(parts.Sections[1].Name, u"worker ($1a2c): <suspended>");
    EXPECT_EQ(parts.Sections[2].Name, u"cpu registers");
    EXPECT_EQ(parts.Sections[0].Content, MainTrace());
    // The "." of an empty content line is an empty line again.
    EXPECT_EQ(parts.Sections[3].Content, u"first line\r\n\r\nthird line");

    // Other line breaks, no sections, nothing at all, a line without a colon: nothing is lost.
    const TReportParts lf = SplitReportText(u"a: 1\nb: 2\n\nsec:\nx\ry");
    // Bare "\n" counts as a line break, and the blank line ends the header. The line "sec:" opens
    // a section, and inside its content a lone "\r" is also a break, which comes back as "\r\n".
    EXPECT_EQ(lf.Header, (std::vector<TField>{{u"a", u"1"}, {u"b", u"2"}}));
    EXPECT_EQ(lf.Sections, (std::vector<TField>{{u"sec", u"x\r\ny"}}));
    EXPECT_TRUE(SplitReportText(u"").Header.empty() && SplitReportText(u"").Sections.empty());
    // A line with no colon becomes a header field: the whole line is its name and its value is
    // empty.
    EXPECT_EQ(SplitReportText(u"no colon here").Header, (std::vector<TField>{{u"no colon here", u""}}));
    // Leading blank lines open no empty section; only "only:" does.
    EXPECT_EQ(SplitReportText(u"\r\n\r\nonly:\r\ncontent").Sections.size(), 1u);
}

TEST(DetailsPages, TabList) {
    const TField regs{u"cpu registers", Registers()};
    const TField dump{u"stack dump", StackDump()};
    const TField disasm{u"disassembling", u"public main"};
    const TField worker{u"worker ($1a2c)", u">> stack not accessible"};
    // Each case maps a list of sections to the expected tabs. The thread sections at the front
    // collapse into one "call stack" tab, which becomes "call stacks" once there are two or more.
    // An empty section list still gets the tab.
    struct Case {
        std::vector<TField> sections;
        std::vector<WideString> tabs;
    } cases[] = {
        {{kMain, regs, dump, disasm}, Tabs({u"general", u"call stack", u"cpu regs", u"stack dump", u"disasm"})},
        {{kMain, worker, regs}, Tabs({u"general", u"call stacks", u"cpu regs"})},
        {{kMain}, Tabs({u"general", u"call stack"})},
        {{}, Tabs({u"general", u"call stack"})},
        // Only the two names are renamed.
        {{kMain, {u"cpu registers 2", u"x"}, {u"disassembling:", u"x"}},
         Tabs({u"general", u"call stack", u"cpu registers 2", u"disassembling:"})},
        // "$" outside the leading run of thread sections makes no call stack of a section.
        {{kMain, regs, {u"price $5", u"x"}}, Tabs({u"general", u"call stack", u"cpu regs", u"price $5"})},
        {{{u"$", u""}, {u"$$", u""}, {u"a$b", u""}, regs}, Tabs({u"general", u"call stacks", u"cpu regs"})},
    };
    // Streaming the tab count into the failure message shows which case failed.
    for (const Case& c : cases) EXPECT_EQ(BuildDetailsTabs(Parts(c.sections)), c.tabs) << c.tabs.size();

    // Leak reports have no general tab, and their tab k is page k + 1.
    const std::vector<TField> leakHeader = {{u"allocation number", u"17"}, {u"date/time", u"x"}};
    // A memory dump section comes before the thread here. Its tab keeps the section's name and its
    // page is drawn as a hex dump.
    const TReportParts memory = Parts({{u"memory dump", StackDump()}, kMain}, leakHeader);
    EXPECT_EQ(BuildDetailsTabs(memory), Tabs({u"memory dump", u"main thread ($1a2b)"}));
    EXPECT_EQ(BuildDetailsPage(memory, DetailsPageOfTab(memory, 0)).Kind, TDetailsKind::HexDump);
    const TReportParts stack = Parts({kMain, worker}, leakHeader);
    // With no general tab, the two thread sections become the only tab.
    EXPECT_EQ(BuildDetailsTabs(stack), Tabs({u"call stacks"}));
    EXPECT_EQ(BuildDetailsPage(stack, DetailsPageOfTab(stack, 0)).Kind, TDetailsKind::CallStack);
}

TEST(DetailsPages, RebuiltTabsKeepTheSelection) {
    const auto before = Tabs({u"general", u"call stack", u"cpu regs"});
    // The report grows a second thread: "call stack" becomes "call stacks", cpu regs stays selected.
    const TDetailsTabs grown = MergeDetailsTabs(before, 2, Tabs({u"general", u"call stacks", u"cpu regs", u"stack dump"}));
    EXPECT_EQ(grown.Tabs, Tabs({u"general", u"call stacks", u"cpu regs", u"stack dump"}));
    EXPECT_EQ(grown.Selected, 2);
    // A selected tab that went keeps its place.
    EXPECT_EQ(MergeDetailsTabs(before, 1, Tabs({u"general", u"call stacks"})).Selected, 1);
    // When the new list no longer reaches the old index, the selection becomes 0 here, as it also
    // does for an empty old list with index -1.
    EXPECT_EQ(MergeDetailsTabs(before, 2, Tabs({u"general"})).Selected, 0);
    EXPECT_EQ(MergeDetailsTabs({}, -1, Tabs({u"general"})).Selected, 0);
}

TEST(DetailsPages, PageTextsAndKinds) {
    const TReportParts parts =
        Parts({kMain, {u"worker ($1a2c)", u">> stack not accessible"}, {u"cpu registers", Registers()}, {u"stack dump", StackDump()}});
    // Page 0 is the header, one "name\tvalue" line per field joined by "\r\n".
    const WideString general = DetailsPageText(parts, 0);
    EXPECT_EQ(general.substr(0, 53), u"date/time\t2024-05-01, 10:11:12, 345ms\r\ncomputer name\t");
    // The call-stack page puts ">> name" above each thread's content and a blank line between
    // threads.
    EXPECT_EQ(DetailsPageText(parts, 1), u">> main thread ($1a2b)\r\n" + MainTrace() +
                                              u"\r\n\r\n>> worker ($1a2c)\r\n>> stack not accessible");
    EXPECT_EQ(DetailsPageText(parts, 2), Registers());
    EXPECT_EQ(DetailsPageText(parts, 3), StackDump());
    // An index past the last page, or a negative one, gives empty text.
    EXPECT_EQ(DetailsPageText(parts, 4), u"");
    EXPECT_EQ(DetailsPageText(parts, -1), u"");

    // The arguments are the page text, the page index and the section name. Page 0 is always the
    // header table and page 1 always the call stack. Later pages are chosen by section name,
    // except that a placeholder text gives Generic and an internal-error text gives CallStack.
    EXPECT_EQ(DetailsTableKind(u"x", 0, u""), TDetailsKind::Header);
    EXPECT_EQ(DetailsTableKind(u"x", 1, u""), TDetailsKind::CallStack);
    EXPECT_EQ(DetailsTableKind(u">> will be calculated soon", 3, u"cpu registers"), TDetailsKind::Generic);
    EXPECT_EQ(DetailsTableKind(u">> internal error in GetStackDump", 3, u"stack dump"), TDetailsKind::CallStack);
    EXPECT_EQ(DetailsTableKind(u"x", 2, u"modules"), TDetailsKind::Modules);
    EXPECT_EQ(DetailsTableKind(u"x", 2, u"processes"), TDetailsKind::Processes);
    EXPECT_EQ(DetailsTableKind(u"x", 2, u"disassembling"), TDetailsKind::Disassembly);
    EXPECT_EQ(DetailsTableKind(u"x", 2, u"hardware"), TDetailsKind::Generic);

    // A header value with a line break stays on its row.
    const TReportParts dated = Parts({}, {{u"exec. date/time", u"2024-05-01 10:11\r\n"}, {u"version", u"1.0"}});
    const TDetailsPage header = BuildDetailsPage(dated, 0);
    EXPECT_EQ(Titles(header), Tabs({u"description", u"value"}));
    ASSERT_EQ(header.Rows.size(), 2u);
    // The trailing "\r\n" of the value is dropped, so the cell holds only the date.
    EXPECT_EQ(header.Rows[0].Cells, Tabs({u"exec. date/time", u"2024-05-01 10:11"}));
}

TEST(DetailsPages, CallStackTableFromTheTracersColumns) {
    // The first thread with units and lines; the second one's trace stands under a creator line.
    std::vector<trace_detail::TComposeLine> worker = {
        Frame(0x0000555555570000, 0x11, u"txdvostrane", u"jobs.cpp", 77, 2, u"RunJob"),
        Frame(0x00007ffff7894ac3, 0, u"libc.so.6", u"", 0, 0, u"start_thread"),
        Frame(0x0000555555571234, 0x44, u"txdvostrane", u"jobs.cpp", 20, 1, u"StartJobs"),
    };
    // The two flags turn on the unit and the relative columns; the noUnits case below turns both
    // off.
    WideString workerText = trace_detail::ComposeColumns(worker, true, true);
    const std::size_t last = workerText.rfind(u"\r\n");
    // The creator line goes in at the last "\r\n", between the second-to-last and last frames.
    // This is why row 9 is the creator line and row 10 is StartJobs.
    workerText.insert(last, u"\r\n>> created by main thread ($1a2b) at:");
    const TReportParts parts = Parts({kMain, {u"worker ($1a2c)", workerText}});
    const TDetailsPage page = BuildDetailsPage(parts, 1);
    ASSERT_TRUE(page.IsTable);
    EXPECT_TRUE(page.Monospaced);
    EXPECT_EQ(Titles(page), Tabs({u"address", u"rel.", u"module", u"unit", u"line", u"rel.", u"function"}));
    EXPECT_TRUE(page.Columns[0].UpperCase && page.Columns[1].UpperCase && page.Columns[1].RightAligned);
    EXPECT_TRUE(page.Columns[4].RightAligned && page.Columns[5].RightAligned && !page.Columns[6].RightAligned);

    using Row = std::vector<WideString>;
    // The eleven rows are the main thread's heading and frames up to row 4, a block start at row
    // 5, then the worker's heading, its two frames, the creator line and the last frame.
    ASSERT_EQ(page.Rows.size(), 11u);
    EXPECT_TRUE(page.Rows[0].Whole && page.Rows[0].StartsBlock);
    EXPECT_EQ(page.Rows[0].Cells, Row({u">> main thread ($1a2b)"}));
    // Addresses are uppercased. The rel. cells keep the tracer's padding, so within one trace they
    // share a width: +02A, +010 and +005 in the main trace, but +00 and +44 in the worker's.
    EXPECT_EQ(page.Rows[1].Cells, Row({u"0000555555567A10", u"+02A", u"txdvostrane", u"txd_reader.cpp", u"214", u"+12",
                                       u"txdv::ReadTextureNative"}));
    EXPECT_EQ(page.Rows[3].Cells, Row({u"00007FFFF7A51234", u"+010", u"libQt6Core.so.6", u"", u"", u"", u"QObject::event(QEvent*)"}));
    EXPECT_EQ(page.Rows[4].Cells, Row({u"0000555555556789", u"+005", u"txdvostrane", u"main.cpp", u"42", u"+3", u"main"}));
    EXPECT_TRUE(page.Rows[5].StartsBlock && !page.Rows[5].Whole);
    EXPECT_EQ(page.Rows[6].Cells, Row({u">> worker ($1a2c)"}));
    EXPECT_EQ(page.Rows[8].Cells, Row({u"00007FFFF7894AC3", u"+00", u"libc.so.6", u"", u"", u"", u"start_thread"}));
    EXPECT_EQ(page.Rows[9].Cells, Row({u">> created by main thread ($1a2b) at:"}));
    // The creator line is cut in its trace's columns.
    EXPECT_EQ(page.Rows[10].Cells, Row({u"0000555555571234", u"+44", u"txdvostrane", u"jobs.cpp", u"20", u"+1", u"StartJobs"}));

    // Without units, relative addresses and relative lines those columns are left out.
    std::vector<trace_detail::TComposeLine> plain = {
        Frame(0x0000555555567a10, 0x2a, u"txdvostrane", u"", 214, 214, u"txdv::ReadTextureNative"),
        Frame(0x0000555555556789, 0x5, u"txdvostrane", u"", 0, 0, u"main"),
    };
    const TDetailsPage noUnits = BuildDetailsPage(Parts({{u"main thread ($1)", trace_detail::ComposeColumns(plain, false, false)}}), 1);
    EXPECT_EQ(Titles(noUnits), Tabs({u"address", u"module", u"line", u"rel.", u"function"}));
    // The line and its rel. are both 214 because the frame was built with 214 twice.
    EXPECT_EQ(noUnits.Rows[1].Cells, Row({u"0000555555567A10", u"txdvostrane", u"214", u"214", u"txdv::ReadTextureNative"}));
    EXPECT_EQ(noUnits.Rows[2].Cells, Row({u"0000555555556789", u"txdvostrane", u"", u"", u"main"}));
}

TEST(DetailsPages, CallStackPlaceholdersAndErrorTexts) {
    // While the completion runs: the exception's line, then the placeholder; an error text in a thread.
    const TReportParts parts = Parts({
        {u"main thread ($1a2b)", u"0000555555567a10 +2a txdvostrane txd_reader.cpp 214 +12 txdv::ReadTextureNative\r\n"
                                 u">> stack will be calculated soon"},
        {u"other ($5)", u">> internal error in GetThreadStack:\r\n0000555555561111 +0 ???\r\n"
                        u">> original exception location: \r\n00007ffff7a00000 libc.so.6  abort"},
    });
    const TDetailsPage page = BuildDetailsPage(parts, 1);
    using Row = std::vector<WideString>;
    EXPECT_EQ(page.Rows[1].Cells,
              Row({u"0000555555567A10", u"+2A", u"txdvostrane", u"txd_reader.cpp", u"214", u"+12", u"txdv::ReadTextureNative"}));
    EXPECT_EQ(page.Rows[2].Cells, Row({u">> stack will be calculated soon"}));
    EXPECT_EQ(page.Rows[6].Cells, Row({u"0000555555561111", u"+0", u"???", u"", u"", u"", u""}));
    // A line with no relative address leaves the rel. cell empty, and the remaining text still
    // falls into module and function.
    EXPECT_EQ(page.Rows[8].Cells, Row({u"00007FFFF7A00000", u"", u"libc.so.6", u"", u"", u"", u"abort"}));

    // A page that begins with an internal error is a call-stack table; one with the placeholder plain text.
    EXPECT_EQ(BuildDetailsTable(u">> internal error in GetCpuRegisters", TDetailsKind::CallStack).Rows.size(), 1u);
    // On page 2 the placeholder text gives a page of plain text rather than a table.
    const TDetailsPage soon = BuildDetailsPage(Parts({kMain, {u"cpu registers", u">> will be calculated soon"}}), 2);
    EXPECT_FALSE(soon.IsTable);
    EXPECT_EQ(soon.Text, u">> will be calculated soon");
}

// The noinline attribute and the empty asm after the call keep this function's own frame on the
// stack while TraceStack walks it.
extern "C" __attribute__((noinline)) void details_live_trace(TTraceOutput* out) {
    TTraceInput in;
    in.ShowRelativeAddresses = true;
    in.ShowRelativeLines = true;
    in.TimeBudget = std::chrono::minutes(5);
    TraceStack(in, *out);
    asm volatile("" ::: "memory");
}

TEST(DetailsPages, LiveTraceOfThisThread) {
    TTraceOutput out;
    details_live_trace(&out);
    ASSERT_FALSE(out.Trace.empty());
    const TDetailsPage page = BuildDetailsPage(Parts({{u"main thread ($1)", out.Text}}), 1);
    // There is one row per traced item plus the thread's heading row.
    ASSERT_EQ(page.Rows.size(), out.Trace.size() + 1) << WideToUtf8(out.Text);
    // The index is looked up by title because the unit and function columns can be missing; -1
    // marks an absent column, which the loop then skips.
    auto column = [&](const char16_t* title) {
        for (std::size_t i = 0; i < page.Columns.size(); ++i)
            if (page.Columns[i].Title == title) return static_cast<int>(i);
        return -1;
    };
    const int module = column(u"module"), function = column(u"function"), unit = column(u"unit");
    ASSERT_GE(module, 0);
    for (std::size_t i = 0; i < out.Trace.size(); ++i) {
        const TStackItem& item = out.Trace[i];
        const auto& cells = page.Rows[i + 1].Cells;
        char address[17];
        // Sixteen uppercase hex digits match the table's uppercased address column. The buffer has
        // 17 chars to make room for the NUL.
        std::snprintf(address, sizeof address, "%016llX", static_cast<unsigned long long>(item.Address));
        EXPECT_EQ(cells[0], Utf8ToWide(address)) << i;
        EXPECT_EQ(cells[static_cast<std::size_t>(module)], item.Module) << i;
        if (function >= 0) {
            EXPECT_EQ(cells[static_cast<std::size_t>(function)], item.Function) << i;
        }
        if (unit >= 0) {
            EXPECT_EQ(cells[static_cast<std::size_t>(unit)], item.Unit) << i;
        }
    }
}

TEST(DetailsPages, RegistersAndDumps) {
    const TDetailsPage regs = BuildDetailsTable(Registers(), TDetailsKind::Registers);
    EXPECT_EQ(Titles(regs), Tabs({u"reg.", u"content"}));
    EXPECT_EQ(regs.Rows[1].Cells, Tabs({u"rbx", u"00007fffffffe0a8"}));

    const TDetailsPage dump = BuildDetailsTable(StackDump(), TDetailsKind::HexDump);
    EXPECT_EQ(Titles(dump), Tabs({u"address", u"data - hexadecimal", u"data - chars"}));
    EXPECT_EQ(dump.Rows[0].Cells,
              Tabs({u"00007fffffffdf60", u"10 7a 56 55 55 55 00 00 - 41 42 43 00 20 26 3c 3e", u".zVUUU..ABC. &<>"}));
    // A short dump line fills only as many bytes and characters as it has.
    EXPECT_EQ(dump.Rows[1].Cells, Tabs({u"00007fffffffdf70", u"01 02", u".."}));
    // The 8-digit dump of the original cuts at 10 and 61.
    const TDetailsPage narrow =
        BuildDetailsTable(u"0012ff00  41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP", TDetailsKind::HexDump);
    EXPECT_EQ(narrow.Rows[0].Cells,
              Tabs({u"0012ff00", u"41 42 43 44 45 46 47 48 - 49 4a 4b 4c 4d 4e 4f 50", u"ABCDEFGHIJKLMNOP"}));
}

// The noinline attribute and the asm keep a real body at this address for the disassembler to
// list.
__attribute__((noinline)) int DetailsListedFunction(int a, int b) {
    asm volatile("" ::: "memory");
    return a * 3 + b;
}

TEST(DetailsPages, DisassemblyOfARealListing) {
    std::string listing;
    TFunctionInfo info;
    const auto entry = reinterpret_cast<std::uintptr_t>(&DetailsListedFunction);
    ParseFunctionText(entry, listing, entry, info, 0, pfLabels, TCpuMode::X64);
    ASSERT_FALSE(listing.empty());
    const TDetailsPage page = BuildDetailsTable(Utf8ToWide(listing), TDetailsKind::Disassembly);
    EXPECT_EQ(Titles(page), Tabs({u"address", u"asm code", u"comments"}));
    int instructions = 0;
    // Rows with an empty address are labels. Each instruction row needs a 16-digit address and
    // some code.
    for (const TDetailsRow& row : page.Rows) {
        if (row.Cells[0].empty()) continue;
        ++instructions;
        EXPECT_EQ(row.Cells[0].size(), 16u);
        EXPECT_FALSE(row.Cells[1].empty());
    }
    EXPECT_GT(instructions, 0);
    // The exception's instruction keeps its mark; the entry label's comment gets its own column.
    EXPECT_EQ(page.Rows[2].Cells[1].substr(0, 2), u"> ");
    EXPECT_EQ(page.Rows[1].Cells[2], u"function entry point");

    // Line numbers after the address give the line column.
    const WideString numbered = u"public f\r\n"
                                u"0000555555561000    12 push    rbp\r\n"
                                u"0000555555561001 > 103 call    $0000555555562000 ; note\r\n"
                                u"0000555555561006       ret";
    const TDetailsPage lines = BuildDetailsTable(numbered, TDetailsKind::Disassembly);
    // Line numbers after the address add a "line" column between the address and the code.
    EXPECT_EQ(Titles(lines), Tabs({u"address", u"line", u"asm code", u"comments"}));
    EXPECT_EQ(lines.Rows[0].Cells, Tabs({u"", u"", u"public f", u""}));
    // The "> " mark stays in the code cell. The text after ";" moves to comments without the
    // semicolon.
    EXPECT_EQ(lines.Rows[2].Cells, Tabs({u"0000555555561001", u"103", u"> call    $0000555555562000", u"note"}));
    EXPECT_EQ(lines.Rows[3].Cells, Tabs({u"0000555555561006", u"", u"ret", u""}));
}

TEST(DetailsPages, GenericTables) {
    // Titles from a "^" line, cells at tabs.
    const TDetailsPage tabbed = BuildDetailsTable(u"^name\t value\r\nalpha\t1\r\nbeta\t22", TDetailsKind::Generic);
    ASSERT_TRUE(tabbed.IsTable);
    EXPECT_TRUE(tabbed.ShowTitles);
    EXPECT_EQ(Titles(tabbed), Tabs({u"name", u"value"}));
    // The leading space before "value" marks that column as right-aligned.
    EXPECT_TRUE(tabbed.Columns[1].RightAligned);
    EXPECT_EQ(tabbed.Rows[1].Cells, Tabs({u"beta", u"22"}));

    // Aligned text without tabs: its columns, no titles.
    const TDetailsPage aligned = BuildDetailsTable(u"libfoo.so    1.2.3   /usr/lib/libfoo.so\r\n"
                                                   u"txdvostrane  0.9     /opt/txd vostrane/bin/txdvostrane\r\n"
                                                   u"libz.so.1    1.2.13  /lib/x86_64-linux-gnu/libz.so.1",
                                                   TDetailsKind::Generic);
    ASSERT_TRUE(aligned.IsTable);
    EXPECT_FALSE(aligned.ShowTitles);
    ASSERT_EQ(aligned.Columns.size(), 3u);
    // Columns are cut at runs of spaces, so the single space inside "/opt/txd vostrane" stays in
    // its cell.
    EXPECT_EQ(aligned.Rows[1].Cells, Tabs({u"txdvostrane", u"0.9", u"/opt/txd vostrane/bin/txdvostrane"}));

    // "+" and "-" lines stay whole, coloured; a first "!" line is the alert.
    const TDetailsPage plus = BuildDetailsTable(u"!missing: 2\r\n  + kept.txd\r\n- dropped.txd", TDetailsKind::Generic);
    ASSERT_EQ(plus.Rows.size(), 3u);
    // The "!" is dropped from the alert row's text, and the leading spaces of "  + kept.txd" are
    // trimmed.
    EXPECT_EQ(plus.Rows[0].Cells, Tabs({u"missing: 2"}));
    EXPECT_EQ(plus.Rows[0].Color, DetailsAlertColor);
    EXPECT_EQ(plus.Rows[1].Cells, Tabs({u"+ kept.txd"}));
    EXPECT_EQ(plus.Rows[1].Color, DetailsPlusColor);
    EXPECT_EQ(plus.Rows[2].Color, DetailsWhite);

    // Prose: one line, or long lines, is text; two short lines of prose are one column.
    EXPECT_FALSE(BuildDetailsTable(u"Access violation at address 0000000000000000.", TDetailsKind::Generic).IsTable);
    const WideString longLine(120, u'x');
    EXPECT_FALSE(BuildDetailsTable(longLine + u"\r\n" + longLine + u"\r\nshort", TDetailsKind::Generic).IsTable);
    const TDetailsPage prose =
        BuildDetailsTable(u"Read of address 0000000000000000 in module txdvostrane.\r\nThe texture list was being drawn.",
                          TDetailsKind::Generic);
    ASSERT_TRUE(prose.IsTable);
    EXPECT_EQ(prose.Columns.size(), 1u);
}

TEST(DetailsPages, ColumnMarksAndModuleTable) {
    // The fields compared are the title, right-aligned and uppercase. A leading '^' sets
    // uppercase, a leading space sets right-aligned, and "^ rel." sets both.
    EXPECT_EQ(ParseColumnTitle(u"^handle"), (TDetailsColumn{u"handle", false, true}));
    EXPECT_EQ(ParseColumnTitle(u" version"), (TDetailsColumn{u"version", true, false}));
    EXPECT_EQ(ParseColumnTitle(u"^ rel."), (TDetailsColumn{u"rel.", true, true}));
    EXPECT_EQ(ParseColumnTitle(u""), (TDetailsColumn{u"", false, false}));

    const TDetailsPage modules = BuildDetailsTable(u"0000555555554000\ttxdvostrane\t1.0.0\t/opt/txd vostrane/txdvostrane\r\n"
                                                   u"00007ffff7800000\tlibc.so.6\t2.36\t/lib/x86_64-linux-gnu/libc.so.6",
                                                   TDetailsKind::Modules);
    // The Modules kind supplies its own titles. The handle column is uppercased, as row 1 shows.
    EXPECT_EQ(Titles(modules), Tabs({u"handle", u"file name", u"version", u"path"}));
    EXPECT_EQ(modules.Rows[1].Cells[0], u"00007FFFF7800000");
    EXPECT_TRUE(modules.Columns[2].RightAligned);
    // Five columns of processes take the session layout.
    const TDetailsPage processes =
        BuildDetailsTable(u"1\tinit\t0\tnormal\t/sbin/init\r\n2\tkthreadd\t0\tnormal\t", TDetailsKind::Processes);
    EXPECT_EQ(Titles(processes), Tabs({u"id", u"file name", u"session", u"priority", u"path"}));
}

TEST(DetailsPages, CopiedLines) {
    const TDetailsPage page = BuildDetailsPage(Parts({kMain}), 1);
    // The indices are sorted and taken once each, and 99 and -1 are ignored, so row 0 comes before
    // row 4. A heading row stays whole, while a table row's cells are joined by tabs.
    EXPECT_EQ(DetailsRowsText(page, {4, 0, 4, 99, -1}),
              u">> main thread ($1a2b)\r\n0000555555556789\t+005\ttxdvostrane\tmain.cpp\t42\t+3\tmain");
    EXPECT_EQ(DetailsRowsText(page, {}), u"");
}

TEST(DetailsPages, HugeReport) {
    // 500 threads of 40 frames: 20,000 lines cut into cells without loss.
    std::vector<TField> sections;
    std::vector<trace_detail::TComposeLine> frames;
    for (int i = 0; i < 40; ++i)
        frames.push_back(Frame(0x0000555555560000 + i * 0x10, 0x10 + i, u"txdvostrane", u"unit" + Utf8ToWide(std::to_string(i % 7)) + u".cpp",
                               100 + i, i, u"Function" + Utf8ToWide(std::to_string(i))));
    const WideString trace = trace_detail::ComposeColumns(frames, true, true);
    for (int t = 0; t < 500; ++t) sections.push_back({u"thread ($" + Utf8ToWide(std::to_string(t)) + u")", trace});
    const TReportParts parts = SplitReportText(AssembleReport(LinuxHeader(), sections));
    ASSERT_EQ(parts.Sections.size(), 500u);
    EXPECT_EQ(BuildDetailsTabs(parts), Tabs({u"general", u"call stacks"}));
    const TDetailsPage page = BuildDetailsPage(parts, 1);
    // Each thread adds a heading row plus 40 frames, 41 rows in all. The 499 gaps between the 500
    // threads add one block-start row each.
    EXPECT_EQ(page.Rows.size(), 500u * 41 + 499);
    EXPECT_EQ(page.Rows.back().Cells.back(), u"Function39");
}
