/*
 * Turns a crash report text into the pages of a details view. SplitReportText reads the text into
 * header fields and sections, and BuildDetailsTabs and DetailsPageOfTab map tabs to page numbers.
 * DetailsPageText assembles a page's text: page 0 is the header, page 1 is the run of call-stack
 * sections, and later pages are shifted by CallStackSectionCount. DetailsTableKind picks a kind
 * from the text, page and section, and BuildDetailsTable hands the page's lines to that kind's
 * table builder, keeping plain text when a generic page does not look tabular. DetailsRowsText
 * turns selected rows back into tab-separated text.
 */
#include "crashreport/delivery/box/details_pages.h"

#include <algorithm>
#include <string_view>

namespace txdv::vel {

namespace {

using View = std::u16string_view;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Drops every character up to the blank at both ends, so CR, LF and tabs go as well as blanks.
View Trimmed(View v) {
    while (!v.empty() && v.front() <= u' ') v.remove_prefix(1);
    while (!v.empty() && v.back() <= u' ') v.remove_suffix(1);
    return v;
}

bool Starts(View text, View prefix) { return text.substr(0, prefix.size()) == prefix; }

// Lines at CR LF, CR or LF.
std::vector<View> SplitLines(View text) {
    std::vector<View> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines.push_back(text.substr(start, i - start));
        // A CR directly followed by LF is one break: the LF is skipped so it does not end an empty
        // line.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // The last piece is always added, so "a\n" gives "a" and an empty line, and an empty text
    // gives one empty line.
    lines.push_back(text.substr(start));
    return lines;
}

// The page's lines: cut at CR LF, a last empty line (a text ending in a line break) dropped.
std::vector<View> PageLines(View text) {
    std::vector<View> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(u"\r\n", start)) != View::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    // A text ending in CR LF adds no empty piece here, but an empty text still gives one empty
    // line, so builders that read lines.front() always have a line.
    if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
    // Removes one empty line left by a doubled break, so "a\r\n\r\n" gives just "a"; lone CR or LF
    // are not breaks on a page.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

// Trimmed text in [from, to), to the end when to is npos; a start past the line gives an empty
// cell and to < from gives an empty range instead of wrapping.
WideString Cell(View line, std::size_t from, std::size_t to, bool upper = false) {
    if (from >= line.size()) return {};
    WideString cell(Trimmed(line.substr(from, to == View::npos ? View::npos : to - std::min(to, from))));
    return upper ? UpperW(cell) : cell;
}

// Length of the run of characters from at that are not blanks.
std::size_t TokenLength(View line, std::size_t at) {
    std::size_t n = 0;
    while (at + n < line.size() && !IsBlank(line[at + n])) ++n;
    return n;
}

// Count of leading hex digits, e.g. 8 for "0040A1F0 ...".
std::size_t HexRun(View line) {
    std::size_t n = 0;
    while (n < line.size() && IsHex(line[n])) ++n;
    return n;
}

void AppendLine(WideString& out, View line) {
    // CR LF goes only between lines, so the first line gets no leading break.
    if (!out.empty()) out += u"\r\n";
    out.append(line);
}

// Content lines joined by CR LF, whatever line breaks the content had.
void AppendContent(WideString& out, const WideString& content) {
    for (View line : SplitLines(content)) {
        // Every line, the first too, gets a leading CR LF; page 1 relies on it to follow ">>
        // name", and section pages strip it off.
        out += u"\r\n";
        out.append(line);
    }
}

std::vector<TDetailsColumn> Columns(std::initializer_list<const char16_t*> titles) {
    std::vector<TDetailsColumn> columns;
    for (const char16_t* t : titles) columns.push_back(ParseColumnTitle(t));
    return columns;
}

// Column starts of text laid out in fixed columns: a column starts where every line has a blank
// (or has ended) in front of it, at least two lines (or all, when fewer reach it) have something
// there, and one of them has two blanks in front, so single blanks between words of prose cut nothing.
std::vector<std::size_t> FindColumnStarts(const std::vector<View>& lines, std::size_t maxColumns) {
    std::size_t width = 0;
    for (View l : lines) width = std::max(width, l.size());
    // notBlank marks positions where some line has a non-blank, reaching counts lines long enough
    // to have the position, starts counts words beginning there after a blank, wideStarts those
    // after two blanks.
    std::vector<std::uint8_t> notBlank(width + 1, 0);
    std::vector<std::uint32_t> starts(width + 1, 0), wideStarts(width + 1, 0), reaching(width + 1, 0);
    for (View l : lines) {
        for (std::size_t p = 0; p < l.size(); ++p) {
            if (!IsBlank(l[p])) notBlank[p] = 1;
            ++reaching[p];
            if (p > 0 && IsBlank(l[p - 1]) && !IsBlank(l[p])) {
                ++starts[p];
                if (p > 1 && IsBlank(l[p - 2])) ++wideStarts[p];
            }
        }
    }
    // Position 0 always starts the first column; the loop stops once maxColumns starts are found,
    // leaving the rest of each line in the last cell.
    std::vector<std::size_t> result{0};
    for (std::size_t p = 1; p < width && result.size() < maxColumns; ++p) {
        // Example: for "ab  cd" and "ef  gh", position 4 has blanks above it in both lines, two
        // word starts and two-blank starts, so the result is {0, 4}; position 3 has no word start.
        if (notBlank[p - 1] != 0) continue;
        // When only one line reaches a position one start is enough, otherwise two are needed.
        const std::uint32_t needed = std::min<std::uint32_t>(2, reaching[p]);
        if (starts[p] >= std::max<std::uint32_t>(needed, 1) && wideStarts[p] > 0) result.push_back(p);
    }
    return result;
}

std::vector<WideString> CutAt(View line, const std::vector<std::size_t>& starts) {
    std::vector<WideString> cells;
    for (std::size_t i = 0; i < starts.size(); ++i)
        cells.push_back(Cell(line, starts[i], i + 1 < starts.size() ? starts[i + 1] : View::npos));
    return cells;
}

std::vector<WideString> CutAtTabs(View line) {
    std::vector<WideString> cells;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(u'\t', start)) != View::npos; start = at + 1)
        cells.emplace_back(Trimmed(line.substr(start, at - start)));
    cells.emplace_back(Trimmed(line.substr(start)));
    return cells;
}

bool HasTab(View text) { return text.find(u'\t') != View::npos; }

// Titles at tabs keep their leading marks (a blank aligns right).
std::vector<WideString> TitlesAtTabs(View line) {
    std::vector<WideString> titles;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(u'\t', start)) != View::npos; start = at + 1)
        titles.emplace_back(line.substr(start, at - start));
    titles.emplace_back(line.substr(start));
    // Only trailing blanks go, so the "^" and leading-blank marks stay for ParseColumnTitle.
    for (WideString& t : titles)
        while (!t.empty() && t.back() <= u' ') t.pop_back();
    return titles;
}

// Cells of a table whose columns come from tabs, else from fixed positions; at most maxColumns
// (the rest of a line stays in the last cell). Gives the number of columns found.
std::size_t CutTable(const std::vector<View>& lines, std::size_t maxColumns, std::vector<TDetailsRow>& rows,
                     bool& monospaced) {
    std::size_t count = 1;
    const bool tabs = std::any_of(lines.begin(), lines.end(), [](View l) { return HasTab(l); });
    // Fixed-position columns need a monospaced font to line up; tab-cut tables do not.
    monospaced = !tabs;
    std::vector<std::size_t> starts;
    if (!tabs) {
        starts = FindColumnStarts(lines, maxColumns);
        count = starts.size();
    }
    for (View line : lines) {
        TDetailsRow row;
        if (tabs) {
            row.Cells = CutAtTabs(line);
            if (row.Cells.size() > maxColumns) {
                WideString rest;
                // Cells past the limit are joined back with tabs into the last one: with
                // maxColumns 4, cells a..f become a, b, c and "d<tab>e<tab>f".
                for (std::size_t i = maxColumns - 1; i < row.Cells.size(); ++i)
                    rest += (i > maxColumns - 1 ? u"\t" : u"") + row.Cells[i];
                row.Cells.resize(maxColumns - 1);
                row.Cells.push_back(rest);
            }
            // With tabs the column count is that of the widest row; fixed columns give the number
            // of starts found.
            count = std::max(count, row.Cells.size());
        } else {
            row.Cells = CutAt(line, starts);
        }
        rows.push_back(std::move(row));
    }
    return count;
}

// Pads each non-whole row to at least the column count so every column index is valid, then
// upper-cases cells of "^" columns; whole rows keep their single text.
void ApplyColumns(TDetailsPage& page) {
    for (TDetailsRow& row : page.Rows) {
        if (row.Whole) continue;
        row.Cells.resize(std::max(row.Cells.size(), page.Columns.size()));
        for (std::size_t i = 0; i < page.Columns.size(); ++i)
            if (page.Columns[i].UpperCase) row.Cells[i] = UpperW(row.Cells[i]);
    }
}

// --- the tables of each kind

void HeaderTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Columns = Columns({u"description", u"value"});
    for (View line : lines) {
        const std::size_t tab = line.find(u'\t');
        // Split at the first tab; a line without one is all description with an empty value.
        page.Rows.push_back({{Cell(line, 0, tab), tab == View::npos ? WideString() : Cell(line, tab + 1, View::npos)}});
    }
}

void RegisterTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Columns = Columns({u"reg.", u"content"});
    page.Monospaced = true;
    for (View line : lines) {
        const std::size_t eq = line.find(u'=');
        // Split at the first "=", the name left of it and the content right of it; later "=" signs
        // stay in the content.
        page.Rows.push_back({{Cell(line, 0, eq), eq == View::npos ? WideString() : Cell(line, eq + 1, View::npos)}});
    }
}

void HexDumpTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Columns = Columns({u"address", u"data - hexadecimal", u"data - chars"});
    page.Monospaced = true;
    // The address, two blanks, sixteen bytes of three characters with "- " in the middle, a blank.
    std::size_t digits = 8;
    // The address width comes from the first line with at least 8 hex digits followed by a blank;
    // with none found 8 is used.
    for (View line : lines) {
        const std::size_t n = HexRun(line);
        if (n >= 8 && n < line.size() && line[n] == u' ') {
            digits = n;
            break;
        }
    }
    // For 8 digits data starts at 10 and the characters at 10 + 48 + 3 = 61.
    const std::size_t data = digits + 2, chars = data + 16 * 3 + 2 + 1;
    for (View line : lines) page.Rows.push_back({{Cell(line, 0, data), Cell(line, data, chars), Cell(line, chars, View::npos)}});
}

void ModuleTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Columns = Columns({u"^handle", u"file name", u" version", u"path"});
    // The four titles are fixed; rows with fewer cells are padded later by ApplyColumns.
    CutTable(lines, 4, page.Rows, page.Monospaced);
}

void ProcessTable(TDetailsPage& page, const std::vector<View>& lines) {
    const std::size_t found = CutTable(lines, 7, page.Rows, page.Monospaced);
    // The title set follows the column count found, fewer than 4 taking the four-title set;
    // CutTable caps the count at 7, which takes the default set.
    switch (std::max<std::size_t>(found, 4)) {
    case 4: page.Columns = Columns({u"^id", u"file name", u"priority", u"path"}); break;
    case 5: page.Columns = Columns({u"^id", u"file name", u"session", u"priority", u"path"}); break;
    case 6: page.Columns = Columns({u"^id", u"file name", u"gdi objects", u"user objects", u"priority", u"path"}); break;
    default:
        page.Columns = Columns({u"^id", u"file name", u"session", u"gdi objects", u"user objects", u"priority", u"path"});
        break;
    }
}

// A listing line of an instruction: the address (8 or 16 digits) and a blank.
bool IsInstructionLine(View line, std::size_t digits) {
    // The hex run must be exactly digits long, so a 16-digit address is not read as an 8-digit
    // one.
    return line.size() > digits && HexRun(line) == digits && line[digits] == u' ';
}

void DisassemblyTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Monospaced = true;
    // 16-digit addresses are used when any line fits them, else 8.
    std::size_t digits = 8;
    for (View line : lines)
        if (IsInstructionLine(line, 16)) {
            digits = 16;
            break;
        }
    // The line numbers stand after the address, the exception's mark and a blank.
    const std::size_t numbers = digits + 3;
    bool lineColumn = false;
    // The line column exists when any instruction line has a digit as its first non-blank at or
    // after the number position.
    for (View line : lines) {
        if (!IsInstructionLine(line, digits) || line.size() <= numbers) continue;
        const std::size_t n = line.find_first_not_of(u' ', numbers);
        if (n != View::npos && IsDigit(line[n])) {
            lineColumn = true;
            break;
        }
    }
    page.Columns = lineColumn ? Columns({u"address", u"line", u"asm code", u"comments"})
                              : Columns({u"address", u"asm code", u"comments"});
    for (View line : lines) {
        TDetailsRow row;
        WideString address, number, mark;
        View rest = line;
        if (IsInstructionLine(line, digits)) {
            address = WideString(line.substr(0, digits));
            rest = line.substr(digits + 1);
            // A ">" mark right after the address is kept in front of the code as "> "; then the
            // mark's place and the blank after it are skipped.
            if (!rest.empty() && rest[0] == u'>') mark = u"> ";
            rest = rest.substr(std::min<std::size_t>(2, rest.size()));
            if (lineColumn) {
                const View t = Trimmed(rest);
                std::size_t n = 0;
                while (n < t.size() && IsDigit(t[n])) ++n;
                // A number counts only when its digits end at a blank or the line's end: "12  mov
                // eax" gives "12" and leaves "  mov eax".
                if (n > 0 && (n == t.size() || t[n] == u' ')) {
                    number = WideString(t.substr(0, n));
                    rest = t.substr(n);
                }
            }
        }
        // Text after the first ";" is the comment; lines that are not instructions keep an empty
        // address and go whole into code and comment.
        const std::size_t semicolon = rest.find(u';');
        const WideString code = mark + WideString(Trimmed(rest.substr(0, semicolon)));
        const WideString comment = semicolon == View::npos ? WideString() : WideString(Trimmed(rest.substr(semicolon + 1)));
        row.Cells = lineColumn ? std::vector<WideString>{address, number, code, comment}
                               : std::vector<WideString>{address, code, comment};
        page.Rows.push_back(std::move(row));
    }
}

// Where the columns of a run of call-stack lines stand: the address, "+offset", then the module
// and the unit each padded to its longest entry and a blank, then line numbers and the function.
struct TStackColumns {
    std::size_t AddressEnd = 0;
    bool Relative = false;
    std::size_t ModuleStart = 0;
    std::size_t UnitStart = 0;
    std::size_t RestStart = 0;
};

TStackColumns StackColumnsOf(const std::vector<View>& run) {
    TStackColumns c;
    // The address width is taken from the run's first line alone.
    c.AddressEnd = HexRun(run.front());
    std::size_t relEnd = c.AddressEnd;
    for (View l : run) {
        // The run is relative when any line has "+" right after the address and a blank; relEnd
        // marks the end of its longest "+offset".
        if (l.size() > c.AddressEnd + 1 && l[c.AddressEnd + 1] == u'+') {
            c.Relative = true;
            relEnd = std::max(relEnd, c.AddressEnd + 1 + TokenLength(l, c.AddressEnd + 1));
        }
    }
    // Example: an 8-digit address and longest "+1A" give relEnd 12 and ModuleStart 13; without
    // offsets the module starts at AddressEnd + 1.
    c.ModuleStart = relEnd + 1;
    std::size_t module = 0, unit = 0;
    for (View l : run) module = std::max(module, TokenLength(l, c.ModuleStart));
    // Each column is as wide as its longest token in the run plus one blank, e.g. a longest module
    // "app.exe" at 13 puts the unit at 21.
    c.UnitStart = c.ModuleStart + module + 1;
    for (View l : run) unit = std::max(unit, TokenLength(l, c.UnitStart));
    c.RestStart = c.UnitStart + unit + 1;
    return c;
}

// Cells address, rel., module, unit, line, rel. line, function.
std::vector<WideString> StackCells(const TStackColumns& c, View line) {
    std::vector<WideString> cells(7);
    cells[0] = Cell(line, 0, c.AddressEnd);
    if (c.Relative) cells[1] = Cell(line, c.AddressEnd + 1, c.ModuleStart);
    cells[2] = Cell(line, c.ModuleStart, c.UnitStart);
    cells[3] = Cell(line, c.UnitStart, c.RestStart);
    View rest = c.RestStart < line.size() ? Trimmed(line.substr(c.RestStart)) : View();
    // Reads a leading number, signed when plus is set, only if it ends at a blank or the end; it
    // is taken off rest, which is trimmed again.
    auto number = [&](bool plus) {
        std::size_t n = plus && !rest.empty() && (rest[0] == u'+' || rest[0] == u'-') ? 1 : 0;
        const std::size_t digitsFrom = n;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
        if (n == digitsFrom || (n < rest.size() && !IsBlank(rest[n]))) return WideString();
        WideString value(rest.substr(0, n));
        rest = Trimmed(rest.substr(n));
        return value;
    };
    // "120 +3 Foo" gives line "120", rel. line "+3" and function "Foo"; "+3 Foo" has no plain line
    // number, so "+3" lands in the line cell.
    cells[4] = number(false);
    if (!cells[4].empty()) cells[5] = number(true);
    else cells[4] = number(true);
    cells[6] = WideString(rest);
    return cells;
}

void CallStackTable(TDetailsPage& page, const std::vector<View>& lines) {
    page.Monospaced = true;
    const std::vector<const char16_t*> titles = {u"^address", u"^ rel.", u"module", u"unit", u" line", u" rel.", u"function"};
    // The lines of one trace share its columns; the line of the creating thread stands under the
    // trace (after ">> created by ... at:") in the same columns. Other ">>" lines and empty lines
    // end a trace: what follows them (a stack line of an error text) has its own.
    std::vector<int> group(lines.size(), -1);
    std::vector<std::vector<View>> groups;
    bool open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const View line = lines[i];
        if (line.empty() || Starts(line, u">>")) {
            // A ">> created by " line keeps the trace open, so the creating thread's line joins
            // the trace above it and shares its columns.
            if (!Starts(line, u">> created by ")) open = false;
            continue;
        }
        if (!open) groups.emplace_back();
        open = true;
        groups.back().push_back(line);
        group[i] = static_cast<int>(groups.size()) - 1;
    }
    std::vector<TStackColumns> columns;
    for (const auto& g : groups) columns.push_back(StackColumnsOf(g));

    std::vector<bool> used(titles.size(), false);
    // The address column is always shown; every other column only when some row has text in it.
    used[0] = true;
    std::vector<TDetailsRow> rows;
    rows.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TDetailsRow row;
        if (group[i] < 0) {
            row.StartsBlock = true;
            // An empty line becomes a block start with no cells; a ">>" line becomes one whole
            // cell.
            row.Whole = !lines[i].empty();
            if (row.Whole) row.Cells = {WideString(lines[i])};
        } else {
            row.Cells = StackCells(columns[static_cast<std::size_t>(group[i])], lines[i]);
            for (std::size_t k = 0; k < row.Cells.size(); ++k)
                if (!row.Cells[k].empty()) used[k] = true;
        }
        rows.push_back(std::move(row));
    }
    for (std::size_t k = 0; k < titles.size(); ++k)
        if (used[k]) page.Columns.push_back(ParseColumnTitle(titles[k]));
    // Cells of unused columns are dropped so each row's cells line up with page.Columns.
    for (TDetailsRow& row : rows) {
        if (!row.Whole && !row.Cells.empty()) {
            std::vector<WideString> kept;
            for (std::size_t k = 0; k < titles.size(); ++k)
                if (used[k]) kept.push_back(std::move(row.Cells[k]));
            row.Cells = std::move(kept);
        }
        page.Rows.push_back(std::move(row));
    }
}

// True only when every trimmed line starts with "+" or "-", or the first with "!"; any empty line
// makes it false.
bool PlusMinusLines(const std::vector<View>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const View t = Trimmed(lines[i]);
        if (t.empty()) return false;
        if (t[0] == u'+' || t[0] == u'-' || (i == 0 && t[0] == u'!')) continue;
        return false;
    }
    return true;
}

// A generic table, or plain text when the text does not look like one.
void GenericTable(TDetailsPage& page, std::vector<View> lines) {
    // A text starting with "^" carries a title line and is always a table.
    const bool titled = !page.Text.empty() && page.Text[0] == u'^';
    if (!titled) {
        std::size_t shortLines = 0, longLines = 0;
        for (View l : lines) (l.size() > 80 ? longLines : shortLines)++;
        // Without titles the text stays plain when it has under 2 lines or its long lines are at
        // least a fifth of its short ones: 2 long and 8 short lines give 10 >= 8, plain text.
        if (lines.size() < 2 || longLines * 5 >= shortLines) {
            page.IsTable = false;
            return;
        }
    }
    page.ShowTitles = titled;
    View titleLine;
    if (titled) {
        // The title line loses its "^"; lines.front() exists because the text is not empty.
        titleLine = lines.front().substr(1);
        lines.erase(lines.begin());
    }
    // A "+"/"-" list becomes one column: "+" rows get the plus colour, and a first "!" row gets
    // the alert colour with its "!" removed.
    if (!lines.empty() && PlusMinusLines(lines)) {
        page.Columns = {ParseColumnTitle(titled ? WideString(Trimmed(titleLine)) : WideString())};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            View t = Trimmed(lines[i]);
            TDetailsRow row;
            if (t[0] == u'+') row.Color = DetailsPlusColor;
            if (i == 0 && t[0] == u'!') {
                row.Color = DetailsAlertColor;
                t = Trimmed(t.substr(1));
            }
            row.Cells = {WideString(t)};
            page.Rows.push_back(std::move(row));
        }
        return;
    }
    std::vector<WideString> titles;
    std::size_t count = 1;
    // A tab anywhere, the title line included, makes every line cut at tabs.
    const bool tabs = HasTab(titleLine) || std::any_of(lines.begin(), lines.end(), [](View l) { return HasTab(l); });
    page.Monospaced = !tabs;
    if (tabs) {
        if (titled) titles = TitlesAtTabs(titleLine);
        for (View line : lines) {
            page.Rows.push_back({CutAtTabs(line)});
            count = std::max(count, page.Rows.back().Cells.size());
        }
    } else {
        // Titles and rows in the same columns.
        std::vector<View> all = lines;
        // The title line takes part in finding starts so titles and cells fall in the same
        // columns.
        if (titled) all.push_back(titleLine);
        const std::vector<std::size_t> starts = FindColumnStarts(all, 64);
        count = starts.size();
        if (titled) titles = CutAt(titleLine, starts);
        for (View line : lines) page.Rows.push_back({CutAt(line, starts)});
    }
    // Pads titles so each column has one, possibly empty; titles beyond the columns found are kept
    // as columns too.
    titles.resize(std::max(count, titles.size()));
    for (const WideString& t : titles) page.Columns.push_back(ParseColumnTitle(t));
}

} // namespace

TReportParts SplitReportText(const WideString& text) {
    TReportParts parts;
    const std::vector<View> lines = SplitLines(text);
    std::size_t i = 0;
    // The header ends at the first empty line.
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const View line = lines[i];
        std::size_t colon = line.find(u": ");
        // A line ending in ":" without ": " is a name with an empty value; a line without either
        // is a name alone.
        if (colon == View::npos && !line.empty() && line.back() == u':') colon = line.size() - 1;
        if (colon == View::npos) parts.Header.push_back({WideString(Trimmed(line)), {}});
        else parts.Header.push_back({WideString(Trimmed(line.substr(0, colon))), WideString(line.substr(std::min(colon + 2, line.size())))});
    }
    while (i < lines.size()) {
        while (i < lines.size() && lines[i].empty()) ++i;
        if (i >= lines.size()) break;
        View title = lines[i++];
        // The closing ":" goes only when the title has no other ":".
        if (!title.empty() && title.back() == u':' && title.substr(0, title.size() - 1).find(u':') == View::npos)
            title.remove_suffix(1);
        TField section{WideString(title), {}};
        bool first = true;
        for (; i < lines.size() && !lines[i].empty(); ++i) {
            if (!first) section.Content += u"\r\n";
            first = false;
            // A "." line adds its break but no text: "a", ".", "b" give "a\r\n\r\nb".
            if (lines[i] != u".") section.Content.append(lines[i]);
        }
        parts.Sections.push_back(std::move(section));
    }
    return parts;
}

bool IsLeakReport(const TReportParts& parts) {
    return !parts.Header.empty() && parts.Header.front().Name == u"allocation number";
}

int CallStackSectionCount(const TReportParts& parts) {
    if (parts.Sections.empty()) return 0;
    // A report that begins with its memory dump has no call-stack page: the dump is page 1 and
    // every later section (threads too) has a tab of its own.
    if (parts.Sections.front().Name == u"memory dump") return 1;
    // The first section plus the run of following sections whose names hold "$"; an empty report
    // gives 0.
    std::size_t n = 1;
    while (n < parts.Sections.size() && parts.Sections[n].Name.find(u'$') != WideString::npos) ++n;
    return static_cast<int>(n);
}

std::vector<WideString> BuildDetailsTabs(const TReportParts& parts) {
    std::vector<WideString> tabs;
    const bool memoryDumpFirst = !parts.Sections.empty() && parts.Sections.front().Name == u"memory dump";
    // A leak report has no general tab.
    if (!IsLeakReport(parts)) tabs = {u"general", u"call stack"};
    else tabs = {memoryDumpFirst ? u"memory dump" : u"call stack"};
    // Pluralised when the second section holds "$" and so shares the call-stack page.
    if (tabs.back() == u"call stack" && parts.Sections.size() > 1 && parts.Sections[1].Name.find(u'$') != WideString::npos)
        tabs.back() += u"s";
    // Every section after the call-stack run gets a tab, two names shortened.
    for (std::size_t i = static_cast<std::size_t>(CallStackSectionCount(parts)); i < parts.Sections.size(); ++i) {
        const WideString& name = parts.Sections[i].Name;
        tabs.push_back(name == u"cpu registers" ? u"cpu regs" : name == u"disassembling" ? u"disasm" : name);
    }
    return tabs;
}

TDetailsTabs MergeDetailsTabs(const std::vector<WideString>& current, int selected, const std::vector<WideString>& wanted) {
    // The tabs are always wanted; only the selection is worked out, and an empty list selects 0.
    TDetailsTabs result{wanted, 0};
    if (wanted.empty()) return result;
    if (selected >= 0 && static_cast<std::size_t>(selected) < current.size()) {
        // Found by name: selected "c" in {a, b, c} becomes 1 in {a, c}.
        const auto at = std::find(wanted.begin(), wanted.end(), current[static_cast<std::size_t>(selected)]);
        if (at != wanted.end()) {
            result.Selected = static_cast<int>(at - wanted.begin());
            return result;
        }
    }
    // Else the index is kept, clamped: selected 2 in a list of two becomes 1.
    result.Selected = std::clamp(selected, 0, static_cast<int>(wanted.size()) - 1);
    return result;
}

int DetailsPageOfTab(const TReportParts& parts, int tab) { return IsLeakReport(parts) ? tab + 1 : tab; }

WideString DetailsPageSection(const TReportParts& parts, int page) {
    const bool memoryDumpFirst = !parts.Sections.empty() && parts.Sections.front().Name == u"memory dump";
    if (page <= 0 || (page == 1 && !memoryDumpFirst)) return {};
    // Example: with 3 call-stack sections, page 2 shows section 3, the first after the run.
    const long index = static_cast<long>(page) + CallStackSectionCount(parts) - 2;
    if (index < 0 || static_cast<std::size_t>(index) >= parts.Sections.size()) return {};
    return parts.Sections[static_cast<std::size_t>(index)].Name;
}

WideString DetailsPageText(const TReportParts& parts, int page) {
    WideString text;
    if (page < 0) return text;
    if (page == 0) {
        for (const TField& f : parts.Header) {
            WideString value = f.Content;
            // Line breaks inside a value become blanks so each field stays one "name<tab>value"
            // line.
            std::replace_if(value.begin(), value.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
            AppendLine(text, f.Name + u"\t" + TrimCopyW(value));
        }
        return text;
    }
    const bool memoryDumpFirst = !parts.Sections.empty() && parts.Sections.front().Name == u"memory dump";
    if (page == 1 && !memoryDumpFirst) {
        const int count = CallStackSectionCount(parts);
        for (int i = 0; i < count; ++i) {
            // An empty line separates each section's ">> name" from the previous one's content.
            if (i > 0) text += u"\r\n\r\n";
            text += u">> " + parts.Sections[static_cast<std::size_t>(i)].Name;
            AppendContent(text, parts.Sections[static_cast<std::size_t>(i)].Content);
        }
        return text;
    }
    // This path also serves page 1 of a report that begins with its memory dump: the count is 1,
    // so index 0.
    const long index = static_cast<long>(page) + CallStackSectionCount(parts) - 2;
    if (index < 0 || static_cast<std::size_t>(index) >= parts.Sections.size()) return text;
    AppendContent(text, parts.Sections[static_cast<std::size_t>(index)].Content);
    // Drops the leading CR LF that AppendContent put before the first line.
    return text.substr(std::min<std::size_t>(2, text.size()));
}

TDetailsKind DetailsTableKind(const WideString& text, int page, const WideString& section) {
    const View t = text;
    // The text checks come first, so such texts win over page and section.
    if (Starts(t, u">> will be")) return TDetailsKind::Generic;
    if (Starts(t, u">> internal")) return TDetailsKind::CallStack;
    if (page == 0) return TDetailsKind::Header;
    // Tested before page 1, so a leading memory dump shows as a hex dump, not a call stack.
    if (section == u"memory dump") return TDetailsKind::HexDump;
    if (page == 1) return TDetailsKind::CallStack;
    if (section == u"modules") return TDetailsKind::Modules;
    if (section == u"cpu registers") return TDetailsKind::Registers;
    if (section == u"stack dump") return TDetailsKind::HexDump;
    if (section == u"processes") return TDetailsKind::Processes;
    if (section == u"disassembling") return TDetailsKind::Disassembly;
    return TDetailsKind::Generic;
}

TDetailsColumn ParseColumnTitle(const WideString& title) {
    TDetailsColumn column;
    std::size_t i = 0;
    // Any mix of leading "^" and blanks counts: "^ rel." is upper case, right aligned, titled
    // "rel.".
    for (; i < title.size(); ++i) {
        if (title[i] == u'^') column.UpperCase = true;
        else if (title[i] == u' ') column.RightAligned = true;
        else break;
    }
    column.Title = title.substr(i);
    return column;
}

TDetailsPage BuildDetailsTable(const WideString& text, TDetailsKind kind) {
    TDetailsPage page;
    page.Kind = kind;
    page.Text = text;
    page.IsTable = true;
    // The lines point into page.Text, not into the argument.
    const std::vector<View> lines = PageLines(page.Text);
    switch (kind) {
    case TDetailsKind::Header: HeaderTable(page, lines); break;
    case TDetailsKind::Registers: RegisterTable(page, lines); break;
    case TDetailsKind::HexDump: HexDumpTable(page, lines); break;
    case TDetailsKind::Modules: ModuleTable(page, lines); break;
    case TDetailsKind::Processes: ProcessTable(page, lines); break;
    case TDetailsKind::Disassembly: DisassemblyTable(page, lines); break;
    case TDetailsKind::CallStack: CallStackTable(page, lines); break;
    case TDetailsKind::Generic: GenericTable(page, lines); break;
    }
    // A page left as plain text drops whatever rows were built and shows monospaced.
    if (!page.IsTable) {
        page.Columns.clear();
        page.Rows.clear();
        page.Monospaced = true;
        return page;
    }
    ApplyColumns(page);
    return page;
}

TDetailsPage BuildDetailsPage(const TReportParts& parts, int page) {
    const WideString text = DetailsPageText(parts, page);
    // Text, page and section together choose the table kind.
    return BuildDetailsTable(text, DetailsTableKind(text, page, DetailsPageSection(parts, page)));
}

WideString DetailsRowsText(const TDetailsPage& page, const std::vector<int>& rows) {
    // Sorting and removing duplicates give page order with each row once; indexes out of range are
    // skipped without adding a break.
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    WideString text;
    bool first = true;
    for (int r : sorted) {
        if (r < 0 || static_cast<std::size_t>(r) >= page.Rows.size()) continue;
        if (!first) text += u"\r\n";
        first = false;
        const TDetailsRow& row = page.Rows[static_cast<std::size_t>(r)];
        for (std::size_t c = 0; c < row.Cells.size(); ++c) {
            if (c > 0) text += u'\t';
            text += row.Cells[c];
        }
    }
    return text;
}

} // namespace txdv::vel
