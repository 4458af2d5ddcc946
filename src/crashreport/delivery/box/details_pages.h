#pragma once
// The pages of the shown bug report: the tab list, each page's text, and the table a page's text
// turns into (its columns and rows with their colours), from the report's header fields and
// sections. Pure code: the exception box's tab bar and table view only show what this builds.
#include <cstdint>
#include <vector>

#include "crashreport/capture/report/fields.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A report as the pages see it: the header fields, then the sections, each in order.
struct TReportParts {
    std::vector<TField> Header;
    std::vector<TField> Sections;
};

// Reads a report text back into its header fields and sections: header lines "name: value" up to
// the first empty line, then sections of a title line (its closing ":" dropped unless the title
// holds another ":") and content lines up to the next empty line, a "." line standing for an empty
// one. Lines are taken at CR LF, CR or LF. Anything that does not fit is kept as a field or a line;
// nothing is dropped.
TReportParts SplitReportText(const WideString& text);

// A leak report: its first header field is "allocation number".
bool IsLeakReport(const TReportParts& parts);
// The sections the call-stack page shows: the first and the run of following ones whose names hold "$".
int CallStackSectionCount(const TReportParts& parts);

// The tab names: "general|call stack[s]|...", or for a leak report "memory dump|..." or "call stack|...".
std::vector<WideString> BuildDetailsTabs(const TReportParts& parts);

// The tabs after a rebuild: tabs still wanted stay, the others go, missing ones come in list order;
// the selected tab stays selected when it is still there, else the same place (clamped) is.
struct TDetailsTabs {
    std::vector<WideString> Tabs;
    int Selected = 0;
};
TDetailsTabs MergeDetailsTabs(const std::vector<WideString>& current, int selected, const std::vector<WideString>& wanted);

// The page a tab shows (a leak report has no general page: its tab k is page k + 1).
int DetailsPageOfTab(const TReportParts& parts, int tab);
// A page's text: page 0 the header as "name<tab>value" lines; page 1 the call-stack sections, each
// ">> name" and its content, separated by empty lines; page p the section p + call stacks - 2.
// Lines are joined by CR LF. Empty for a page that does not exist.
WideString DetailsPageText(const TReportParts& parts, int page);
// The section a page shows: empty for page 0, for the call-stack page and for pages that do not
// exist; "memory dump" for page 1 of a report that begins with that section.
WideString DetailsPageSection(const TReportParts& parts, int page);

enum class TDetailsKind { Header, CallStack, HexDump, Modules, Registers, Processes, Disassembly, Generic };
// The table a page's text takes, by its text, its page number and its section name.
TDetailsKind DetailsTableKind(const WideString& text, int page, const WideString& section);

struct TDetailsColumn {
    WideString Title;
    bool RightAligned = false;
    bool UpperCase = false;
    friend bool operator==(const TDetailsColumn&, const TDetailsColumn&) = default;
};
// A title with its marks: a leading "^" makes the column upper case, a leading blank right aligned.
TDetailsColumn ParseColumnTitle(const WideString& title);

inline constexpr std::uint32_t DetailsWhite = 0xFFFFFF;       // 0xRRGGBB
inline constexpr std::uint32_t DetailsPlusColor = 0xF0F8FF;   // RGB(240, 248, 255)
inline constexpr std::uint32_t DetailsAlertColor = 0xFFF4F4;  // RGB(255, 244, 244)

struct TDetailsRow {
    std::vector<WideString> Cells;
    std::uint32_t Color = DetailsWhite;
    // The row begins a block (a thread's title, an empty line of the call-stack page).
    bool StartsBlock = false;
    // The row is one text across the whole width (a ">>" line of the call-stack page).
    bool Whole = false;
};

struct TDetailsPage {
    TDetailsKind Kind = TDetailsKind::Generic;
    // The page's text (what a plain-text page shows and what a table was cut from).
    WideString Text;
    // Shown as a table (else as read-only text).
    bool IsTable = false;
    // Column titles are shown (a generic table without a "^" line has none).
    bool ShowTitles = true;
    bool Monospaced = false;
    std::vector<TDetailsColumn> Columns;
    std::vector<TDetailsRow> Rows;
};

// The page as shown: its text cut into the table of its kind, or plain text.
TDetailsPage BuildDetailsPage(const TReportParts& parts, int page);
// The same for a text of a known kind (what BuildDetailsPage does after picking text and kind).
TDetailsPage BuildDetailsTable(const WideString& text, TDetailsKind kind);

// The text Ctrl+C copies: the selected rows (indexes into page.Rows, in any order), each as its
// cells joined by tabs (a whole row as its text), the rows in page order joined by CR LF.
WideString DetailsRowsText(const TDetailsPage& page, const std::vector<int>& rows);

} // namespace txdv::vel
