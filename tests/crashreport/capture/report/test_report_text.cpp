// The report's text from field lists, and the small texts of its header and sections, on values
// the tests choose.
#include <gtest/gtest.h>

#include <sys/ucontext.h>


#include "crashreport/capture/report/report_sections.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// Converts to UTF-8 so results can be compared with narrow literals.
std::string Text(const std::vector<TField>& header, const std::vector<TField>& sections) {
    return WideToUtf8(AssembleReportText(header, sections));
}

TEST(ReportText, HeaderLinesArePaddedAndKeptOnOneLine) {
    const std::vector<TField> header = {
        {u"date/time", u"2024-05-01, 13:04:05, 7ms"},
        {u"user name", u"root  <admin>"},
        {u"exec. date/time", u"2024-05-01 13:04\r\n"},
        {u"message", u"first\r\nsecond\rthird\nfourth\r\n\r\nfifth   sixth\x01seventh\tend"},
    };
    // Names are padded to the longest one, "exec. date/time" (15 characters), before ": ". In
    // values, each run of line breaks becomes one blank and runs of blanks collapse. \x01 becomes
    // a blank while the tab is kept, so the trailing "\r\n" of the exec date leaves one blank.
    // Lines are joined by CRLF, with none after the last.
    EXPECT_EQ(Text(header, {}),
              "date/time      : 2024-05-01, 13:04:05, 7ms\r\n"
              "user name      : root <admin>\r\n"
              "exec. date/time: 2024-05-01 13:04 \r\n"
              "message        : first second third fourth fifth sixth seventh\tend");
}

TEST(ReportText, SectionsAreSeparatedByOneEmptyLineAndNeverHoldOne) {
    const std::vector<TField> header = {{u"a", u"1"}};
    const std::vector<TField> sections = {
        {u"main thread ($1f)", u"line one   \r\n   \r\n  indented\r\rafter two CRs\n\nend\t\x02"},
        {u"title: with colon", u"x"},
        {WideString(u"nul\x00inside", 10), WideString(u"a\x00" u"b", 3)},
    };
    // Each section starts with an empty line and its title plus ":". Trailing blanks are cut, but
    // leading ones are kept. A line with nothing left becomes ".", and a lone CR or LF counts as a
    // break, so "\r\r" gives "." between two lines. NULs in titles and values become blanks. The
    // last section ends without CRLF.
    EXPECT_EQ(Text(header, sections),
              "a: 1\r\n"
              "\r\nmain thread ($1f):\r\nline one\r\n.\r\n  indented\r\n.\r\nafter two CRs\r\n.\r\nend\r\n"
              "\r\ntitle: with colon\r\nx\r\n"
              "\r\nnul inside:\r\na b");
}

TEST(ReportText, HugeValuesStayOneLineAndOneLinePerLine) {
    // 4 Mi characters of "x", blanks and line breaks: a collapse of blanks that rescans the text
    // would not end within the suite's time limit.
    WideString value(4u << 20, u' ');
    // Every third character is "x" or "\n" by the parity of i, and the rest stay blanks.
    for (std::size_t i = 0; i < value.size(); i += 3) value[i] = i % 2 ? u'\n' : u'x';
    const WideString text = AssembleReportText({{u"big", value}}, {{u"section", value}});
    const WideString first = text.substr(0, text.find(u"\r\n"));
    EXPECT_EQ(first.find(u"  "), WideString::npos);
    EXPECT_EQ(first.find(u'\n'), WideString::npos);
    EXPECT_GT(first.size(), 1u << 20);
    // Starting 4 past the first line skips the single empty line expected between the header and
    // the section.
    EXPECT_EQ(text.find(u"\r\n\r\n", first.size() + 4), WideString::npos) << "an empty line inside the section";
}

// Shows the largest part and the next smaller one, dropping that one if it is zero: 2 h 0 min 59 s
// gives "2 hours ". Zero and negative give nothing.
TEST(ReportText, DurationTextKeepsTheTwoLargestParts) {
    const struct {
        std::int64_t Seconds;
        const char* Text;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {1, "1 second "},
        {45, "45 seconds "},
        {60, "1 minute "},
        {3600 + 2 * 60 + 5, "1 hour 2 minutes "},
        {2 * 3600 + 59, "2 hours "},
        {86400 + 3600 + 1, "1 day 1 hour "},
        {3 * 86400 + 5 * 3600 + 59 * 60, "3 days 5 hours "},
        {86400 + 30, "1 day "},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToUtf8(DurationText(c.Seconds)), c.Text) << c.Seconds;
}

TEST(ReportText, SmallHeaderTexts) {
    EXPECT_EQ(WideToUtf8(ReportDateTimeText({2024, 5, 1, 3, 4, 5, 7})), "2024-05-01, 03:04:05, 7ms");
    EXPECT_EQ(WideToUtf8(ReportDateTimeText({2024, 12, 31, 23, 59, 59, 999})), "2024-12-31, 23:59:59, 999ms");
    // Inputs are bytes, rounded to the nearest MiB with halves up: 524287 gives 0, 524288 gives 1,
    // and 3<<40 gives 3145728.
    EXPECT_EQ(WideToUtf8(PhysicalMemoryText(524287, 524288)), "0/1 MB (free/total)");
    EXPECT_EQ(WideToUtf8(PhysicalMemoryText(3ull << 40, 5ull << 40)), "3145728/5242880 MB (free/total)");
    const struct {
        std::vector<std::string> Args;
        const char* Text;
    } lines[] = {
        {{"prog"}, ""},
        {{"prog", "a", "b c", "", "say \"hi\""}, "a \"b c\" \"\" \"say \"\"hi\"\"\""},
    };
    // The first argument is left out. An argument with a blank or a quote, or an empty one, is
    // quoted, with inner quotes doubled.
    for (const auto& l : lines) EXPECT_EQ(WideToUtf8(CommandLineText(l.Args)), l.Text);
}

TEST(ReportSectionTexts, RegistersInTheirOrderWithSixteenDigits) {
    TCpuContext c;
    // Each register gets a different repeated digit, so an out-of-order register would show in the
    // text.
    for (int i = 0; i < 23; ++i) c.Gregs[i] = static_cast<std::int64_t>(0x1111111111111111ULL * static_cast<unsigned>(i % 15 + 1));
    c.Gregs[REG_RIP] = static_cast<std::int64_t>(0xfedcba9876543210ULL);
    c.Gregs[REG_RAX] = 0x2a;
    const std::string text = WideToUtf8(CpuRegistersText(c));
    const char* order[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rip", "rsp", "rbp",
                           "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    std::size_t at = 0;
    for (const char* name : order) {
        const std::string head = (at == 0 ? "" : "\r\n") + std::string(name) + " = ";
        ASSERT_EQ(text.compare(at, head.size(), head), 0) << text;
        // Every value takes exactly 16 hex digits, and the next register follows after CRLF.
        at += head.size() + 16;
    }
    EXPECT_EQ(at, text.size());
    EXPECT_NE(text.find("rax = 000000000000002a"), std::string::npos);
    EXPECT_NE(text.find("rip = fedcba9876543210"), std::string::npos);
}

TEST(ReportSectionTexts, StackDumpLinesAndTheirEnd) {
    std::uint8_t bytes[320];
    for (int i = 0; i < 320; ++i) bytes[i] = static_cast<std::uint8_t>(i + 0x20);
    const std::string full = WideToUtf8(StackDumpLines(0x7ffc00001000, bytes, 320));
    // 320 bytes at 16 per line is 20 lines, joined by 19 CRLFs.
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 19);
    EXPECT_EQ(full.substr(0, full.find('\r')),
              "00007ffc00001000  20 21 22 23 24 25 26 27 - 28 29 2a 2b 2c 2d 2e 2f   !\"#$%&'()*+,-./");
    // 20 bytes: the second line has four bytes, blanks for the rest and no dash.
    const std::string part = WideToUtf8(StackDumpLines(0x10, bytes + 0x70, 20));
    // The second line starts at 0x10+16. Its four bytes are padded with blanks to the character
    // column, and 0x90–0xa3 are not printable, so they show as ".".
    EXPECT_EQ(part, "0000000000000010  90 91 92 93 94 95 96 97 - 98 99 9a 9b 9c 9d 9e 9f  ................\r\n"
                    "0000000000000020  a0 a1 a2 a3 " + std::string(39, ' ') + "....");
    // Never more than 20 lines, whatever count says.
    EXPECT_EQ(StackDumpLines(0x10, bytes, 400), StackDumpLines(0x10, bytes, 320));
    EXPECT_TRUE(StackDumpText(0x10).empty()) << "an address outside every mapping";
}

TEST(ReportSectionTexts, CreatedByStandsAboveTheLastLine) {
    // The "created by" line goes before the last CRLF-separated line, or first when there is only
    // one line.
    EXPECT_EQ(WideToUtf8(InsertCreatedByLine(u"a\r\nb\r\ncreator", u"main thread ($1)")),
              "a\r\nb\r\n>> created by main thread ($1) at:\r\ncreator");
    EXPECT_EQ(WideToUtf8(InsertCreatedByLine(u"creator", u"t")), ">> created by t at:\r\ncreator");
    EXPECT_EQ(WideToUtf8(InsertCreatedByLine(u">> stack not accessible", u"t")), ">> stack not accessible");
}

} // namespace
} // namespace txdv::vel
