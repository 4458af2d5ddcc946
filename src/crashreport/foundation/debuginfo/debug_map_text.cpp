/*
 * Reads a linker's text map into a TMapFile. Run walks the lines once and hands each recognised
 * heading to a reader that consumes the lines after it, up to the next blank line, so Run and the
 * readers share one LineReader position. The segment-class table must come first: it fills table_,
 * which turns each 4-digit segment number into a class and a start relative to that class's base.
 * The segment, public and line readers drop any row whose number table_ lacks, and publics are
 * matched against segments already added.
 */
#include "crashreport/foundation/debuginfo/debug_map_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

// Only names starting with "_Z" go to __cxa_demangle; a failed demangle (status not 0) gives back
// the input, and freeing a null result does nothing.
std::string DemangledName(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain != nullptr ? std::string(plain) : std::string(name);
    std::free(plain);
    return out;
}

namespace {

using Sv = std::string_view;

// Cuts the text into lines, the leading blanks of each skipped.
class LineReader {
public:
    explicit LineReader(Sv text) : text_(text) {}
    bool Next(Sv& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        // next is fixed before end is adjusted, so a last line without a newline still ends the
        // text and the following call returns false.
        std::size_t next = end == Sv::npos ? text_.size() : end + 1;
        if (end == Sv::npos) end = text_.size();
        if (end > pos_ && text_[end - 1] == '\r') --end;
        line = text_.substr(pos_, end - pos_);
        // Only spaces are skipped; a line of nothing but spaces becomes empty and so ends a
        // section like a blank line.
        const std::size_t lead = line.find_first_not_of(' ');
        line = lead == Sv::npos ? Sv() : line.substr(lead);
        pos_ = next;
        return true;
    }
    // Skips empty lines; false at the end of the text.
    bool NextNonEmpty(Sv& line) {
        while (Next(line))
            if (!line.empty()) return true;
        return false;
    }

private:
    Sv text_;
    std::size_t pos_ = 0;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly digits hexadecimal digits at offset.
bool Hex(Sv line, std::size_t offset, std::size_t digits, std::uint32_t& value) {
    // Tested as a difference so offset plus digits cannot wrap.
    if (offset > line.size() || line.size() - offset < digits) return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(line[offset + i]);
        if (d < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

bool At(Sv line, std::size_t offset, char c) { return offset < line.size() && line[offset] == c; }

Sv TrimRight(Sv s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct ClassEntry {
    std::uintptr_t RelStart = 0;
    std::uint8_t Class = mcCode;
};

// Each 4-byte window is mapped through LowerCaseTable and compared with the letters of "data";
// names shorter than 4 bytes never match.
bool ContainsDataWord(Sv name) {
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < 4 && same; ++k)
            same = LowerCaseTable[static_cast<unsigned char>(name[i + k])] == "data"[k];
        if (same) return true;
    }
    return false;
}

class MapTextReader {
public:
    MapTextReader(TMapFile& mf, Sv text) : mf_(mf), lines_(text) {}

    void Run() {
        Sv line;
        while (lines_.Next(line)) {
            if (line.find("Start         Length     Name                   Class") != Sv::npos) {
                ReadClassTable();
            } else if (line.find("Detailed map of segments") != Sv::npos) {
                ReadSegments();
            } else if (line.find("Publics by Value") != Sv::npos) {
                ReadPublics();
            } else if (IsLineHeading(line)) {
                ReadLineNumbers();
            } else if (line.find("Program entry point at ") != Sv::npos && line.size() >= 35 && At(line, 27, ':')) {
                std::uint32_t v;
                if (Hex(line, 28, 8, v)) mf_.EntryPoint = mf_.BaseOfCode + v;
            }
        }
    }

private:
    static bool IsLineHeading(Sv line) {
        if (line.find("Line numbers for ") == Sv::npos) return false;
        const std::size_t open = line.find('(', 17);
        return open != Sv::npos && line.find(')', open + 1) != Sv::npos;
    }

    // The table entry of a segment number, or nullptr.
    const ClassEntry* Entry(Sv line) const {
        std::uint32_t n;
        // Numbers are 1-based; 0, a bad number or any row read before a class table gives nullptr.
        if (!Hex(line, 0, 4, n) || n < 1 || n > table_.size()) return nullptr;
        return &table_[n - 1];
    }

    void ReadClassTable() {
        table_.clear();
        std::vector<std::pair<std::uintptr_t, Sv>> raw;  // start, name
        Sv line;
        while (lines_.Next(line) && !line.empty()) {
            // Row layout: number in columns 0-3, ':' at 4, start at 5-12, blank at 13, length at
            // 14-21, 'H' at 22, and a 23-character name field from 24; the length test keeps that
            // field inside the line.
            if (line.size() <= 46 || !At(line, 4, ':') || !At(line, 13, ' ') || !At(line, 22, 'H')) continue;
            std::uint32_t n, start, length;
            if (!Hex(line, 0, 4, n) || !Hex(line, 5, 8, start) || !Hex(line, 14, 8, length)) continue;
            // Numbers must run 1, 2, 3 in order: after a gap no later row equals raw.size() + 1,
            // so the rest of the table is dropped.
            if (n != raw.size() + 1) continue;
            raw.emplace_back(start, line.substr(24, 23));
        }
        if (raw.empty()) return;
        std::uintptr_t base = raw[0].first;
        std::uint8_t cls = mcCode;
        for (const auto& [start, name] : raw) {
            // Rows are code until the first whose name field contains "data"; that row and every
            // later one are data, measured from that row's start. Example: code rows at 0x401000
            // and 0x402000 get RelStart 0 and 0x1000; a DATA row at 0x410000 gets RelStart 0.
            if (cls == mcCode && ContainsDataWord(name)) {
                cls = mcData;
                base = start;
            }
            // A row starting below its class base ends the table, leaving later segment numbers
            // unknown.
            if (start < base) break;
            table_.push_back({start - base, cls});
        }
    }

    void ReadSegments() {
        Sv line;
        if (!lines_.NextNonEmpty(line)) return;
        do {
            if (line.size() <= 72 || !At(line, 4, ':') || !At(line, 13, ' ') || !At(line, 22, ' ') || !At(line, 23, 'C') ||
                !At(line, 24, '='))
                continue;
            const ClassEntry* e = Entry(line);
            std::uint32_t start, length;
            if (e == nullptr || !Hex(line, 5, 8, start) || !Hex(line, 14, 8, length)) continue;
            // Drops the last blank-separated word, trims, then keeps what follows the last '=',
            // '\' or '|'. Example: "... M=C:\src\Main X" gives "Main".
            Sv cut = TrimRight(line.substr(0, line.rfind(' ')));
            const std::size_t sep = cut.find_last_of("=\\|");
            const Sv unit = sep == Sv::npos ? cut : cut.substr(sep + 1);
            mf_.AddSegment(e->Class, true, false, false, Utf8ToWide(AnsiString(unit)), length, start + e->RelStart);
        } while (lines_.Next(line) && !line.empty());
        mf_.SortSegments();
    }

    void ReadPublics() {
        Sv line;
        if (!lines_.NextNonEmpty(line)) return;
        do {
            if (line.size() <= 13 || !At(line, 4, ':')) continue;
            Sv body = line;
            // A trailing parenthesised part is cut off first, so the name is the last
            // blank-separated word of what remains, past column 13.
            if (body.back() == ')') {
                const std::size_t open = body.rfind(" (");
                if (open != Sv::npos) body = body.substr(0, open);
            }
            const std::size_t blank = body.rfind(' ');
            if (blank == Sv::npos || blank < 13 || blank + 1 >= body.size()) continue;
            const ClassEntry* e = Entry(line);
            std::uint32_t offset;
            if (e == nullptr || !Hex(line, 5, 8, offset)) continue;
            const std::string raw(body.substr(blank + 1));
            WideString name = Utf8ToWide(DemangledName(raw.c_str()));
            const std::uintptr_t rel = offset + e->RelStart;
            if (e->Class == mcCode) {
                const TMfSegment* seg = mf_.SegmentAt(mcCode, mf_.BaseOfCode + rel);
                // A code name longer than its segment's unit and accepted by StartsTextW loses the
                // unit and the one character after it.
                if (seg != nullptr && !seg->Unit.empty() && name.size() > seg->Unit.size() && StartsTextW(seg->Unit, name))
                    name.erase(0, seg->Unit.size() + 1);
            }
            mf_.AddPublic(e->Class, std::move(name), false, rel);
        } while (lines_.Next(line) && !line.empty());
    }

    void ReadLineNumbers() {
        Sv line;
        if (!lines_.NextNonEmpty(line)) return;
        bool first = true;
        do {
            std::size_t from = 0;
            // A text line can hold several entries; each is found by its colon, and the search
            // resumes past the 8 hex digits after it.
            for (std::size_t colon; (colon = line.find(':', from)) != Sv::npos; from = colon + 9) {
                if (colon < 5 || line[colon - 5] != ' ') continue;
                std::uint32_t seg, offset;
                if (!Hex(line, colon - 4, 4, seg) || !Hex(line, colon + 1, 8, offset)) continue;
                std::size_t end = colon - 5, begin = end;
                while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
                // At most nine digits, so the decimal line number cannot overflow int32.
                if (begin == end || end - begin > 9) continue;
                std::int32_t number = 0;
                for (std::size_t i = begin; i < end; ++i) number = number * 10 + (line[i] - '0');
                if (seg < 1 || seg > table_.size() || table_[seg - 1].Class != mcCode) continue;
                // All entries on the block's first text line are added; from the second line on,
                // an entry is kept only when its address is above that of the last line stored.
                mf_.AddLine(number, mf_.BaseOfCode + offset + table_[seg - 1].RelStart, !first);
            }
            first = false;
        } while (lines_.Next(line) && !line.empty());
    }

    TMapFile& mf_;
    LineReader lines_;
    std::vector<ClassEntry> table_;
};

} // namespace

void ReadMapText(TMapFile& mf, std::string_view text) {
    try {
        MapTextReader(mf, text).Run();
    } catch (...) {
        // A line parser that fails drops what it had; what was added stays.
    }
}

} // namespace txdv::vel
