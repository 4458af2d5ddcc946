// The listing of an analysed function for the bug report.
#include <algorithm>
#include <map>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/x86/disasm_detail.h"

namespace txdv::vel {

// When set, ParseFunctionTextCore calls this hook with the address of each instruction line.
// Positive results become a right-aligned number column. Null means the listing has no numbers.
std::atomic<TLineNumberHook> LineNumberHook{nullptr};
// Holds ParseFunctionText until something stores another procedure. Being atomic, a store on one
// thread and a load on another do not race.
std::atomic<TParseFunctionTextProc> ParseFunctionTextProc{&ParseFunctionText};

namespace {

constexpr const char* kInternalError =
    "Internal error in ParseFunction while composing the disassembling string...  :-(";
// The entry label and the first case-table entry are padded to this width, so their trailing ";
// ..." remarks start in the same column.
constexpr std::size_t kCommentColumn = 31;

std::string Hex(std::uint64_t v, int digits) {
    std::string s;
    detail::AppendHex(s, v, digits);
    return s;
}

// Only ever lengthens the string. For example, "abc" padded to 5 gives "abc  ", and a string
// already n or longer comes back unchanged.
std::string PadTo(std::string s, std::size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
}

// The name of a class of the program's runtime from its class reference (the name's short
// string pointer lies 44 bytes before it); "EUnknown" when it cannot be read.
std::string ClassName(std::uintptr_t classRef, const TDATryRead* snapshot) {
    std::uint32_t namePtr = 0;
    std::uint8_t length = 0;
    char chars[256];
    // The classRef < 44 test keeps classRef - 44 from wrapping below zero. A zero length counts as
    // unreadable. Because length is a uint8_t, at most 255 bytes are read, which fits chars.
    if (classRef < 44 || !SafeRead(classRef - 44, &namePtr, 4, snapshot) || !SafeRead(namePtr, &length, 1, snapshot) ||
        length == 0 || !SafeRead(namePtr + 1u, chars, length, snapshot))
        return "EUnknown";
    return std::string(chars, length);
}

// One output line. addr is the address the line stands for (0 for headers and separators). Only
// lines with instruction set get line numbers.
struct Line {
    std::string text;
    std::uintptr_t addr = 0;
    bool instruction = false;
};

// Made once per listing. Build must fill entryName_ and starts_ before Label, CaseTable or
// HandlerTable run, since Label reads entryName_.
class Listing {
public:
    Listing(const TFunctionInfo& info, const TDATryRead* snapshot, TCpuMode mode, unsigned flags)
        : info_(info), snap_(snapshot), mode_(mode), flags_(flags), digits_(AddressDigits(mode)) {}

    bool Build(std::uintptr_t exceptAddr, std::vector<Line>& lines, int& exceptLine);

private:
    // The entry address gets the function's name. Any other address, even one that starts no
    // block, becomes "loc_" plus its hex.
    std::string Label(std::uintptr_t a) const { return a == info_.EntryAddr ? entryName_ : "loc_" + Hex(a, digits_); }
    void CaseTable(const TCodeBlock& b, bool afterCode, std::vector<Line>& lines) const;
    void HandlerTable(const TCodeBlock& b, std::vector<Line>& lines) const;

    const TFunctionInfo& info_;
    const TDATryRead* snap_;
    TCpuMode mode_;
    unsigned flags_;
    int digits_;
    std::string entryName_;
    // Maps each block's start address to its block. Build uses it to decide whether a branch
    // target gets a symbolic label.
    std::map<std::uintptr_t, const TCodeBlock*> starts_;
};

void Listing::CaseTable(const TCodeBlock& b, bool afterCode, std::vector<Line>& lines) const {
    // The separator and blank line appear only when the table directly follows code. Build clears
    // afterCode after every table.
    if (afterCode) {
        lines.push_back({"; ---------------------------------------------------------"});
        lines.push_back({""});
    }
    const std::size_t size = mode_ == TCpuMode::X64 ? 8 : 4;
    bool first = true;
    // Only whole entries are listed. For example, an x64 block 0x1000..0x100F gives dq lines at
    // 0x1000 and 0x1008, and a trailing partial entry is dropped. A failed read ends the table
    // early.
    for (std::uintptr_t a = b.FirstAddr; a + size - 1 <= b.LastAddr; a += size) {
        std::uint64_t v = 0;
        if (!SafeRead(a, &v, size, snap_)) break;
        std::string line = std::string(size == 8 ? "  dq " : "  dd ") + Label(static_cast<std::uintptr_t>(v));
        if (first) line = PadTo(line, kCommentColumn) + "  ; case jump table";
        first = false;
        lines.push_back({line, a});
    }
}

// The table is a 4-byte count followed by 8-byte cells, each a class reference and a handler
// address. Every line is tagged with the table's first address.
void Listing::HandlerTable(const TCodeBlock& b, std::vector<Line>& lines) const {
    std::uint32_t count = 0;
    if (!SafeRead(b.FirstAddr, &count, 4, snap_)) return;
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    std::size_t width = 0;
    // Stops at count or at the block's end, whichever comes first. For example, a count of 3 in a
    // 12-byte block yields one entry.
    for (std::uint32_t i = 0; i < count && b.FirstAddr + 4 + i * 8 + 7 <= b.LastAddr; ++i) {
        std::uint32_t cell[2];
        if (!SafeRead(b.FirstAddr + 4 + i * 8, cell, 8, snap_)) break;
        // A zero class reference stands for the catch-all and is listed as "else".
        std::string name = cell[0] == 0 ? std::string() : ClassName(cell[0], snap_);
        width = std::max(width, name.size());
        entries.emplace_back(std::move(name), cell[1]);
    }
    for (const auto& [name, handler] : entries) {
        std::string target(1, ' ');
        target += Label(handler);
        // "  else" is padded to the length of "  on " + name + " do", so every target lines up.
        // For example, with width 9 both prefixes are 17 characters.
        if (name.empty()) lines.push_back({PadTo("  else", 5 + width + 3) + target, b.FirstAddr});
        else lines.push_back({"  on " + PadTo(name, width) + " do" + target, b.FirstAddr});
    }
}

bool Listing::Build(std::uintptr_t exceptAddr, std::vector<Line>& lines, int& exceptLine) {
    // The export name comes first; the debug-name hook is tried only when there is no export name.
    std::string name = ExportNameOfAddr(0, info_.EntryAddr, true);
    if (name.empty()) {
        const TDebugNameHook hook = DebugNameHook.load();
        if (hook != nullptr) name = hook(info_.EntryAddr);
    }
    // Without any name the entry is "sub_" plus its hex. The "public" header appears only for a
    // real name.
    entryName_ = name.empty() ? "sub_" + Hex(info_.EntryAddr, digits_) : name;
    lines.push_back({name.empty() ? entryName_ : "public " + name});

    std::vector<const TCodeBlock*> sorted;
    for (const TCodeBlock& b : info_.CodeBlocks) sorted.push_back(&b);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->FirstAddr < b->FirstAddr; });
    // Overlapping blocks make Build fail, which its caller turns into kInternalError.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->FirstAddr <= sorted[i - 1]->LastAddr) return false;
    for (const TCodeBlock* b : sorted) starts_[b->FirstAddr] = b;

    const bool x64 = mode_ == TCpuMode::X64;
    bool afterCode = false;
    for (const TCodeBlock* b : sorted) {
        if (b->DataKind == bkCaseTable) {
            CaseTable(*b, afterCode, lines);
            afterCode = false;
            continue;
        }
        if (b->DataKind == bkHandlerTable) {
            HandlerTable(*b, lines);
            afterCode = false;
            continue;
        }
        // Other blocks get a label line only when pfLabels is set and the block is a jump target.
        if (b->FirstAddr == info_.EntryAddr)
            lines.push_back({PadTo(entryName_ + ":", kCommentColumn) + "  ; function entry point"});
        else if ((flags_ & pfLabels) && b->JumpTarget)
            lines.push_back({Label(b->FirstAddr) + ":"});
        for (std::uintptr_t a = b->FirstAddr; a <= b->LastAddr;) {
            detail::TDecoded d;
            detail::DecodeAt(a, snap_, x64, d);
            TInstructionRec rec;
            detail::FillRecord(d, nullptr, snap_, rec);
            std::string label;
            const bool branch = rec.IsCallInstr || rec.IsJumpInstr;
            // Only branch targets that start a block of this function get a label. Otherwise a
            // null label leaves the target to InstructionLine.
            if (branch && starts_.count(rec.BranchTarget) != 0) label = Label(rec.BranchTarget);
            Line line{"", a, true};
            detail::InstructionLine(d, rec, dtNameTargets, line.text, label.empty() ? nullptr : &label);
            // The size test keeps the write in range. exceptLine is taken before the push, so it
            // is the index this line gets.
            if (a == exceptAddr && line.text.size() > static_cast<std::size_t>(digits_ + 1)) {
                line.text[static_cast<std::size_t>(digits_) + 1] = '>';
                exceptLine = static_cast<int>(lines.size());
            }
            lines.push_back(std::move(line));
            // A zero-length decode would never advance a, so the block ends here.
            if (d.len == 0) break;
            a += d.len;
        }
        // Makes a case table that follows this block open with a separator.
        afterCode = true;
    }
    return true;
}

} // namespace

// Analyses the function, builds its lines, optionally numbers them, trims the part before the
// exception line, and joins the lines with CRLF.
void ParseFunctionTextCore(std::uintptr_t address, std::string& text, std::uintptr_t exceptAddr, TFunctionInfo& info,
                           int lineLimit, unsigned flags, const TDATryRead* snapshot, const TSpecialTargets* special,
                           TCpuMode mode) {
    // Cleared first, so an invalid function leaves text empty.
    text.clear();
    TSnapshot own;
    // The own snapshot lives until return, covering both the analysis and the listing.
    if (snapshot == nullptr) {
        own = SnapshotAddressSpace();
        snapshot = own.get();
    }
    ParseFunctionCore(address, snapshot, special, info, mode);
    if (!info.Valid) return;
    std::vector<Line> lines;
    int exceptLine = -1;
    if (!Listing(info, snapshot, mode, flags).Build(exceptAddr, lines, exceptLine)) {
        text = kInternalError;
        return;
    }
    const TLineNumberHook hook = LineNumberHook.load();
    if (hook != nullptr) {
        std::vector<int> numbers(lines.size(), 0);
        int widest = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].instruction) continue;
            numbers[i] = hook(lines[i].addr);
            widest = std::max(widest, numbers[i]);
        }
        if (widest > 0) {
            const std::size_t width = std::to_string(widest).size();
            const std::size_t at = static_cast<std::size_t>(AddressDigits(mode)) + 3;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (!lines[i].instruction || lines[i].text.size() < at) continue;
                const std::string n = numbers[i] > 0 ? std::to_string(numbers[i]) : std::string();
                lines[i].text.insert(at, std::string(width - n.size(), ' ') + n + " ");
            }
        }
    }
    const int keep = lineLimit * 12 / 10;
    if (lineLimit > 0 && exceptLine > 1 + keep) {
        lines.erase(lines.begin() + 1, lines.begin() + (exceptLine - keep));
        lines.insert(lines.begin() + 1, Line{"[...]"});
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are separated, not terminated: the text has no trailing CRLF.
        if (i > 0) text += "\r\n";
        text += lines[i].text;
    }
}

// Takes its own snapshot and has no special targets.
void ParseFunctionText(std::uintptr_t address, std::string& text, std::uintptr_t exceptAddr, TFunctionInfo& info,
                       int lineLimit, unsigned flags, TCpuMode mode) {
    ParseFunctionTextCore(address, text, exceptAddr, info, lineLimit, flags, nullptr, nullptr, mode);
}

} // namespace txdv::vel
