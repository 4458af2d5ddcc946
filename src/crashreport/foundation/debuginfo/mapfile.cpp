/*
 * Holds a module's segments (address ranges named by unit), publics and line rows, fills them from
 * one of several debug sources, and answers address lookups. Sources add through AddSegment,
 * AddPublic and AddLine, which share LastAddedSeg so that a new range can extend the last one of
 * its class; CloseGaps resets that state. Lookups binary-search, so they need segments in
 * SegmentBefore order and publics and lines sorted by address, which Create ensures. Built maps
 * are cached per module file under a mutex, and replaceable hooks route name and line queries
 * through them. TMiniStream reads and writes the packed numbers and strings of the binary formats.
 */
#include "crashreport/foundation/debuginfo/mapfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/debuginfo/debug_compact.h"
#include "crashreport/foundation/debuginfo/debug_elf.h"
#include "crashreport/foundation/debuginfo/debug_jdbg.h"
#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/debuginfo/debug_td32.h"
#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/modules/module_ranges.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

// --- TMiniStream

void TMiniStream::SetSize(std::int32_t size) {
    // A size of 0 or less swaps in an empty string, so the storage itself is released.
    if (size <= 0) {
        AnsiString().swap(Bytes);
        Position = 0;
        return;
    }
    Bytes.resize(static_cast<std::size_t>(size));
    Position = std::min(Position, size);
}

std::int32_t TMiniStream::Read(void* destination, std::int32_t count) {
    // Copies at most Remaining() bytes; a negative count or nothing left gives 0 and leaves
    // Position.
    const std::int32_t n = std::min(count, Remaining());
    if (n <= 0) return 0;
    std::memcpy(destination, Bytes.data() + Position, static_cast<std::size_t>(n));
    Position += n;
    return n;
}

bool TMiniStream::ReadInt32(std::int32_t& value) {
    // Little-endian; Position moves only on success.
    if (Remaining() < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(Bytes[Position + i])} << (8 * i);
    value = static_cast<std::int32_t>(v);
    Position += 4;
    return true;
}

bool TMiniStream::ReadPackedInt(std::int32_t& value) {
    if (Remaining() < 1) return false;
    const auto b = static_cast<std::int8_t>(Bytes[Position]);
    // One signed byte holds -127 to 127; the byte 0x80 instead marks a following 4-byte
    // little-endian value. Example: 0xFE reads -2, and 0x80 E8 03 00 00 reads 1000.
    if (static_cast<std::uint8_t>(b) != 0x80) {
        ++Position;
        value = b;
        return true;
    }
    // The marker and its four bytes are checked together, so a short tail leaves Position at the
    // marker.
    if (Remaining() < 5) return false;
    ++Position;
    return ReadInt32(value);
}

bool TMiniStream::ReadPackedStr(WideString& value) {
    if (Remaining() < 1) return false;
    const auto length = static_cast<unsigned char>(Bytes[Position++]);
    if (Remaining() < length) return false;
    value = Utf8ToWide(Bytes.substr(static_cast<std::size_t>(Position), length));
    Position += length;
    return true;
}

void TMiniStream::Write(const void* source, std::size_t count) {
    Bytes.append(static_cast<const char*>(source), count);
    Position = Size();
}

void TMiniStream::WriteInt32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    Write(b, 4);
}

void TMiniStream::WritePackedInt(std::int32_t value) {
    // -128 cannot take one byte, because that byte would be the 0x80 marker.
    if (value >= -127 && value <= 127) {
        const char b = static_cast<char>(value);
        Write(&b, 1);
        return;
    }
    const char mark = static_cast<char>(0x80);
    Write(&mark, 1);
    WriteInt32(value);
}

void TMiniStream::WritePackedStr(const AnsiString& utf8) {
    // At most 255 bytes, the limit of the length byte.
    std::size_t n = std::min<std::size_t>(utf8.size(), 255);
    // Never cut a character: step back over continuation bytes.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    // Example: 300 bytes with a 3-byte character at 254 to 256: byte 255 is a continuation byte,
    // so n becomes 254.
    const char length = static_cast<char>(n);
    Write(&length, 1);
    Write(utf8.data(), n);
}

// --- TMapFile: adding rules

namespace {

bool SegmentBefore(const TMfSegment& a, const TMfSegment& b) {
    // Within a class by start, and for equal starts the longer first, so an enclosing segment
    // precedes those nested in it; EndSegmentOfClass and SegmentAt rely on this order.
    if (a.Class != b.Class) return a.Class > b.Class;  // code before data
    if (a.Start != b.Start) return a.Start < b.Start;
    return a.Length > b.Length;
}

// Half-open; the subtraction keeps the test from wrapping near the top of the address space.
bool Contains(const TMfSegment& s, std::uintptr_t address) { return address >= s.Start && address - s.Start < s.Length; }

// start <= address <= start + length (both ends inclusive), without wrapping.
bool ReachesInclusive(const TMfSegment& s, std::uintptr_t address) {
    return address >= s.Start && address - s.Start <= s.Length;
}

// The text before the first '.', when there is one and something follows it.
bool SplitQualifier(const WideString& name, WideString& unit, WideString& rest) {
    const auto dot = name.find(u'.');
    // Example: "Unit.Proc" gives "Unit" and "Proc"; ".Proc" and "Unit." give false.
    if (dot == WideString::npos || dot == 0 || dot + 1 >= name.size()) return false;
    unit = name.substr(0, dot);
    rest = name.substr(dot + 1);
    return true;
}

bool StartsWithUnitDot(const WideString& name, const WideString& unit, bool ignoreCase) {
    // The name must be longer than the unit and have '.' right after it.
    if (unit.empty() || name.size() <= unit.size() || name[unit.size()] != u'.') return false;
    const WideString head = name.substr(0, unit.size());
    return ignoreCase ? EqualTextW(head, unit) : head == unit;
}

} // namespace

void TMapFile::AddSegment(std::uint8_t cls, bool addBase, bool sort, bool merge, WideString unitName,
                          std::uintptr_t length, std::uintptr_t start) {
    // Any class other than mcCode counts as data.
    cls = cls == mcCode ? mcCode : mcData;
    if (cls == mcData && CodeOnly) return;
    // A ".dpr" or ".pas" extension, compared after LowerW, is dropped from the unit name.
    if (unitName.size() >= 4 && unitName[unitName.size() - 4] == u'.') {
        const WideString ext = LowerW(unitName.substr(unitName.size() - 3));
        if (ext == u"dpr" || ext == u"pas") unitName.resize(unitName.size() - 4);
    }
    if (addBase) start += cls == mcCode ? BaseOfCode : BaseOfData;
    if (merge) {
        const std::int32_t last = LastAddedSeg[cls];
        if (last >= 0 && static_cast<std::size_t>(last) < Segments.size()) {
            TMfSegment& s = Segments[static_cast<std::size_t>(last)];
            // Merges with the last segment added in this class when the unit is equal
            // (case-sensitive) and the new start lies inside it or up to 2 bytes past its end.
            // Example: 0x1000 length 0x100 and a new 0x1102 length 0x20 give length 0x122.
            if (s.Unit == unitName && start >= s.Start && start - s.Start <= s.Length + 2) {
                // Only ever lengthened: a range lying inside the segment keeps its end.
                const std::uintptr_t end = std::max(s.Start + s.Length, start + length);
                s.Length = end - s.Start;
                return;
            }
        }
    }
    TMfSegment seg;
    seg.Valid = true;
    seg.Class = cls;
    seg.Start = start;
    seg.Length = length;
    seg.Unit = std::move(unitName);
    if (merge && sort) {
        // upper_bound puts the new segment after equal ones, so the vector stays sorted.
        const auto at = std::upper_bound(Segments.begin(), Segments.end(), seg, SegmentBefore);
        const auto index = static_cast<std::int32_t>(at - Segments.begin());
        Segments.insert(at, std::move(seg));
        // The other class's last-added entry may have moved up.
        std::int32_t& other = LastAddedSeg[cls == mcCode ? mcData : mcCode];
        if (other >= index) ++other;
        LastAddedSeg[cls] = index;
    } else {
        Segments.push_back(std::move(seg));
        // Appended segments need a later SortSegments before lookups.
        if (merge) LastAddedSeg[cls] = static_cast<std::int32_t>(Segments.size() - 1);
    }
}

bool TMapFile::UnitKnown(const WideString& unit) const {
    // A linear scan over both classes, compared with EqualTextW.
    return std::any_of(Segments.begin(), Segments.end(), [&](const TMfSegment& s) { return EqualTextW(s.Unit, unit); });
}

void TMapFile::AddPublic(std::uint8_t cls, WideString name, bool adjustSegments, std::uintptr_t offset) {
    cls = cls == mcCode ? mcCode : mcData;
    if (cls == mcData && CodeOnly) return;
    // Names of six or more characters beginning "@$x" with '$' as the fifth character are dropped;
    // the fourth may be anything.
    if (name.size() >= 6 && name[0] == u'@' && name[1] == u'$' && name[2] == u'x' && name[4] == u'$') return;
    // A unit qualifier is a leading name of one of the module's units: C++ names such as
    // "foo.cold" carry dots that qualify nothing.
    WideString unit, rest;
    if (SplitQualifier(name, unit, rest) && UnitKnown(unit)) {
        name = std::move(rest);
    } else {
        unit.clear();
    }
    // A leading "@@" is removed only after the qualifier is split off.
    if (name.size() >= 2 && name[0] == u'@' && name[1] == u'@') name.erase(0, 2);
    const std::uintptr_t address = offset + (cls == mcCode ? BaseOfCode : BaseOfData);
    const TMfSegment* seg = SegmentAt(cls, address);
    if (seg != nullptr) {
        // An unqualified name that starts with the segment's unit and a dot takes that unit as its
        // qualifier.
        if (unit.empty() && StartsWithUnitDot(name, seg->Unit, false)) {
            name.erase(0, seg->Unit.size() + 1);
            unit = seg->Unit;
        }
        if (name == seg->Unit) {
            name = u"initialization";
        } else if (!unit.empty() && !EqualTextW(unit, seg->Unit)) {
            name = unit + u"." + name;
            if (StartsWithUnitDot(name, seg->Unit, false)) name.erase(0, seg->Unit.size() + 1);
        }
    }
    // The unit a new one-byte segment would get: the qualifier, else the unit of the segment
    // holding the address.
    const WideString publicUnit = unit.empty() && seg != nullptr ? seg->Unit : unit;
    TMfPublic p;
    p.Valid = true;
    p.Class = cls;
    p.Name = std::move(name);
    p.Address = address;
    Publics.push_back(std::move(p));
    if (!adjustSegments) return;

    const std::int32_t last = LastAddedSeg[cls];
    if (last >= 0 && static_cast<std::size_t>(last) < Segments.size()) {
        TMfSegment& s = Segments[static_cast<std::size_t>(last)];
        // Only the last segment added in this class is adjusted.
        if (s.Start == address) return;
        // An address at or past its end stretches it to just past the address, but not into the
        // next segment of its class. Example: 0x1000 length 0x10, address 0x1080 and a next
        // segment at 0x1050 give length 0x50.
        if (address >= s.Start && address - s.Start >= s.Length) {
            std::uintptr_t end = address + 1;
            const std::size_t following = static_cast<std::size_t>(last) + 1;
            if (following < Segments.size() && Segments[following].Class == s.Class && Segments[following].Start > s.Start)
                end = std::min(end, Segments[following].Start);
            if (end > s.Start + s.Length) s.Length = end - s.Start;
            return;
        }
    }
    // An address no segment holds, whose unit differs from the last added segment's, gets a 1-byte
    // segment inserted in order, which later publics can stretch.
    if (seg == nullptr && (last < 0 || static_cast<std::size_t>(last) >= Segments.size() ||
                           !EqualTextW(Segments[static_cast<std::size_t>(last)].Unit, publicUnit)))
        AddSegment(cls, false, true, true, publicUnit, 1, address);
}

void TMapFile::AddLine(std::int32_t line, std::uintptr_t address, bool onlyAscending) {
    // Compared with the last line stored from any source.
    if (onlyAscending && !Lines.empty() && address <= Lines.back().Address) return;
    Lines.push_back({line, address});
}

// Stable sorts keep equal keys in adding order; PublicOfAddr relies on this for publics sharing an
// address.
void TMapFile::SortSegments() { std::stable_sort(Segments.begin(), Segments.end(), SegmentBefore); }

void TMapFile::SortPublics() {
    std::stable_sort(Publics.begin(), Publics.end(),
                     [](const TMfPublic& a, const TMfPublic& b) { return a.Address < b.Address; });
}

void TMapFile::SortLines() {
    std::stable_sort(Lines.begin(), Lines.end(), [](const TMfLine& a, const TMfLine& b) { return a.Address < b.Address; });
}

void TMapFile::CloseGaps(bool touchingOnly) {
    // Needs segments in SegmentBefore order.
    if (Segments.size() < 2) return;
    std::vector<TMfSegment> kept;
    kept.reserve(Segments.size());
    TMfSegment cur = std::move(Segments[0]);
    for (std::size_t i = 1; i < Segments.size(); ++i) {
        TMfSegment& next = Segments[i];
        // A zero-length segment, or one starting where the next starts, is dropped in favour of
        // the next.
        if (cur.Length == 0 || cur.Start == next.Start) {
            cur = std::move(next);
            continue;
        }
        // In one class the current segment is made to end at the next one's start: with
        // touchingOnly only when it already reaches it (an overlap is cut off), else also across a
        // gap.
        if (cur.Class == next.Class && next.Start > cur.Start && (!touchingOnly || cur.Start + cur.Length >= next.Start)) {
            cur.Length = next.Start - cur.Start;
            // Same unit: the next segment is absorbed and the current grows over it. Example: U at
            // 0x1000 length 0x80 and U at 0x1100 length 0x40 give 0x1000 length 0x140 when gaps
            // are closed.
            if (EqualTextW(cur.Unit, next.Unit)) {
                cur.Length += next.Length;
                continue;
            }
        }
        kept.push_back(std::move(cur));
        cur = std::move(next);
    }
    kept.push_back(std::move(cur));
    Segments = std::move(kept);
    // Indices have changed, so no later add may merge through the old ones.
    LastAddedSeg[0] = LastAddedSeg[1] = -1;
}

void TMapFile::EndLastSegmentAtTopOfCode() {
    if (TopOfCode == 0) return;
    const std::size_t end = EndSegmentOfClass(mcCode);
    if (end == 0) return;
    TMfSegment& s = Segments[end - 1];
    // Cut or stretched to end at TopOfCode, when that lies above its start.
    if (TopOfCode > s.Start) s.Length = TopOfCode - s.Start;
}

WideString TMapFile::DebugFileName(const WideString& ext) const {
    const auto slash = DebugFileBase.find_last_of(u"/\\");
    const auto nameStart = slash == WideString::npos ? 0 : slash + 1;
    const auto dot = DebugFileBase.find_last_of(u'.');
    // Only a dot in the file name part counts. Example: "/x/mod.so" gives "/x/mod.map", "/a.b/mod"
    // gives "/a.b/mod.map", and ".hidden" gives ".hidden.map".
    if (dot != WideString::npos && dot > nameStart) return DebugFileBase.substr(0, dot) + ext;
    return DebugFileBase + ext;
}

// --- lookups

std::size_t TMapFile::FirstSegmentOfClass(std::uint8_t cls) const { return cls == mcCode ? 0 : EndSegmentOfClass(mcCode); }

std::size_t TMapFile::EndSegmentOfClass(std::uint8_t cls) const {
    // Code segments form a prefix of Segments, so data runs from where code ends to the end.
    if (cls != mcCode) return Segments.size();
    const auto it = std::partition_point(Segments.begin(), Segments.end(),
                                         [](const TMfSegment& s) { return s.Class == mcCode; });
    return static_cast<std::size_t>(it - Segments.begin());
}

const TMfSegment* TMapFile::SegmentAt(std::uint8_t cls, std::uintptr_t address) const {
    const auto first = Segments.begin() + static_cast<std::ptrdiff_t>(FirstSegmentOfClass(cls));
    const auto last = Segments.begin() + static_cast<std::ptrdiff_t>(EndSegmentOfClass(cls));
    // upper_bound finds the first segment starting above address; the one before it has the latest
    // start at or below it.
    auto it = std::upper_bound(first, last, address, [](std::uintptr_t a, const TMfSegment& s) { return a < s.Start; });
    // Segments nested in a longer one: a few steps back find the one that holds the address.
    for (int steps = 0; it != first && steps < 8; ++steps) {
        --it;
        // A holder more than eight places back is not found.
        if (Contains(*it, address)) return &*it;
    }
    return nullptr;
}

TMfSegment TMapFile::SegmentOfAddr(std::uint8_t cls, std::uintptr_t address) const {
    // An empty segment when the map is not valid or nothing holds the address.
    const TMfSegment* s = Valid ? SegmentAt(cls == mcCode ? mcCode : mcData, address) : nullptr;
    return s != nullptr ? *s : TMfSegment{};
}

TMfPublic TMapFile::PublicOfAddr(std::uintptr_t address) const {
    if (!Valid || Publics.empty()) return {};
    const auto it = std::upper_bound(Publics.begin(), Publics.end(), address,
                                     [](std::uintptr_t a, const TMfPublic& p) { return a < p.Address; });
    if (it == Publics.begin()) return {};
    // Past the last public, an address at or above TopOfCode belongs to no public.
    if (it == Publics.end() && TopOfCode != 0 && address >= TopOfCode) return {};
    // Of several names for one address (folded identical functions) the first added wins.
    auto found = it - 1;
    while (found != Publics.begin() && (found - 1)->Address == found->Address) --found;
    return *found;
}

std::uintptr_t TMapFile::AddrOfPublic(std::uint8_t cls, const WideString& unitName, bool exact,
                                      const WideString& name) const {
    if (!Valid) return 0;
    cls = cls == mcCode ? mcCode : mcData;
    auto search = [&](const WideString& unit) -> std::uintptr_t {
        std::uintptr_t found = 0;
        for (std::size_t i = FirstSegmentOfClass(cls), e = EndSegmentOfClass(cls); i < e; ++i) {
            const TMfSegment& s = Segments[i];
            if (!EqualTextW(s.Unit, unit)) continue;
            // Publics from the segment's start to its end inclusive are checked; a later matching
            // segment overwrites the result, so the last one wins.
            auto it = std::lower_bound(Publics.begin(), Publics.end(), s.Start,
                                       [](const TMfPublic& p, std::uintptr_t a) { return p.Address < a; });
            for (; it != Publics.end() && ReachesInclusive(s, it->Address); ++it) {
                if (it->Class != cls) continue;
                if (exact ? it->Name == name : EqualTextW(it->Name, name)) {
                    found = it->Address;
                    break;
                }
            }
        }
        return found;
    };
    std::uintptr_t result = search(unitName);
    // A unit given without an extension is retried with ".cpp", ".h" and ".c", in that order; 0
    // means not found.
    if (result == 0 && unitName.find(u'.') == WideString::npos)
        for (const char16_t* ext : {u".cpp", u".h", u".c"})
            if ((result = search(unitName + ext)) != 0) break;
    return result;
}

std::int32_t TMapFile::LineOfAddrEx(std::uintptr_t address, std::uintptr_t& next) const {
    // next defaults to the following byte, so on a miss a caller's cache covers just this address.
    next = address + 1;
    if (!Valid) return 0;
    const TMfSegment* seg = SegmentAt(mcCode, address);
    // -1 only when there are no lines and the segment is marked LinesStripped.
    if (Lines.empty()) return seg != nullptr && seg->LinesStripped ? -1 : 0;
    const auto it = std::upper_bound(Lines.begin(), Lines.end(), address,
                                     [](std::uintptr_t a, const TMfLine& l) { return a < l.Address; });
    if (it == Lines.begin()) return 0;
    if (it == Lines.end() && TopOfCode != 0 && address >= TopOfCode) return 0;
    // The row in force is the last one at or below address.
    const TMfLine& line = *(it - 1);
    if (seg == nullptr) return 0;
    if (!ReachesInclusive(*seg, line.Address)) {
        // A unit's code may lie in segments that meet (a function's cold part placed right after
        // another's): a line row starting in the one before runs on into this one.
        const TMfSegment* before = SegmentAt(mcCode, line.Address);
        if (before == nullptr || !EqualTextW(before->Unit, seg->Unit) || before->Start + before->Length != seg->Start)
            return 0;
    }
    // next is where the following row starts, the end of the range this line answers for.
    if (it != Lines.end()) next = it->Address;
    return line.Line;
}

// --- choosing the source

bool ReadDebugFile(const WideString& fileName, AnsiString& bytes) {
    const std::string path = WideToUtf8(fileName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files up to kMaxDebugFileSize; O_NONBLOCK keeps open from waiting on a FIFO.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxDebugFileSize;
    if (ok) {
        bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // Short reads are resumed; end of file or an error stops, and a partial read fails
            // with bytes emptied.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == bytes.size();
        if (!ok) bytes.clear();
    }
    ::close(fd);
    return ok;
}

bool TMapFile::ReadDebugFiles(bool compactOnly) {
    AnsiString bytes;
    if (!compactOnly) {
        // The module's own symbols and DWARF lines stand where the program database was read.
        if (ReadElfDebugInfo(*this, WideToUtf8(ModuleFileName))) return true;
        // A readable .map counts as success even when it yields nothing.
        if (ReadDebugFile(DebugFileName(u".map"), bytes)) {
            ReadMapText(*this, bytes);
            return true;
        }
    }
    // With compactOnly the .vel file is the only source tried here.
    if (ReadDebugFile(DebugFileName(u".vel"), bytes) && LoadBinaryDebugInfo(*this, bytes)) return true;
    if (!compactOnly && ReadJdbgFile(*this, DebugFileName(u".jdbg"))) return true;
    return false;
}

void TMapFile::ReadSources(bool compactOnly) {
    if (ModuleHandle != 0 && BaseOfCode != 0) {
        // For a loaded module with a known code base, embedded info and debug files come before
        // TD32; otherwise TD32 is tried first.
        Valid = DebugInfoFromResource(*this) || ReadDebugFiles(compactOnly) || (!compactOnly && ReadTdsDebugInfo(*this));
    } else {
        Valid = (!compactOnly && ReadTdsDebugInfo(*this)) || ReadDebugFiles(compactOnly);
    }
}

std::unique_ptr<TMapFile> TMapFile::Create(bool load, bool compactOnly, bool codeOnly, std::uintptr_t module,
                                           const WideString& moduleFileName, const AnsiString* debugInfo) {
    auto mf = std::make_unique<TMapFile>();
    if (!load) return mf;
    try {
        mf->CodeOnly = codeOnly;
        mf->DebugFileBase = moduleFileName;
        mf->ModuleFileName = moduleFileName;
        mf->ModuleHandle = module;
        TModuleRanges lm;
        // Ranges come from the loaded module, else from the module file as ELF, else as PE; a zero
        // data base falls back to the top of code and a zero data top to the data base.
        if (module != 0 && FindModuleRangesByHandle(module, lm)) {
            mf->BaseOfCode = lm.CodeBase;
            mf->TopOfCode = lm.CodeTop;
            mf->BaseOfData = lm.DataBase != 0 ? lm.DataBase : lm.CodeTop;
            mf->TopOfData = lm.DataTop != 0 ? lm.DataTop : mf->BaseOfData;
        } else if (!ElfFileRanges(WideToUtf8(moduleFileName), *mf)) {
            PeFileRanges(moduleFileName, *mf);
        }
        // Given bytes are the only source read.
        if (debugInfo != nullptr)
            mf->Valid = LoadBinaryDebugInfo(*mf, *debugInfo);
        else
            mf->ReadSources(compactOnly);
        // Lookups rely on both orders whatever a source held.
        mf->SortPublics();
        mf->SortLines();
    } catch (...) {
        // Any exception gives back a fresh empty map rather than a half-filled one.
        mf = std::make_unique<TMapFile>();
    }
    return mf;
}

// --- the module cache

namespace {

// A change in modification time, inode or size makes a cached map stale; a file that cannot be
// stat'ed stamps all zero.
struct TFileStamp {
    std::int64_t MtimeNs = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size)};
}

struct TCacheEntry {
    std::string Path;
    TFileStamp Stamp;
    std::uintptr_t Handle = 0;
    std::shared_ptr<const TMapFile> Map;
};

struct TMapFileCache {
    std::mutex Lock;
    std::vector<TCacheEntry> Entries;
};

// Never destroyed: a handler thread may still look something up while the process exits.
TMapFileCache& Cache() {
    static auto* cache = new TMapFileCache;
    return *cache;
}

// The entry for path when it is still current; a stale one is dropped (its object lives on
// in whoever holds it).
std::shared_ptr<const TMapFile> Lookup(TMapFileCache& c, const std::string& path, const TFileStamp& stamp,
                                       std::uintptr_t handle) {
    for (std::size_t i = 0; i < c.Entries.size(); ++i) {
        if (c.Entries[i].Path != path) continue;
        if (c.Entries[i].Stamp == stamp && c.Entries[i].Handle == handle) return c.Entries[i].Map;
        // Removed by moving the last entry into its place, so the order is not kept.
        c.Entries[i] = std::move(c.Entries.back());
        c.Entries.pop_back();
        break;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const TMapFile> GetMapFileOfAddr(std::uintptr_t address) {
    try {
        // Address 0 means this code's own module.
        if (address == 0) address = reinterpret_cast<std::uintptr_t>(&GetMapFileOfAddr);
        TModuleRanges lm;
        if (!FindModuleRanges(address, lm) || lm.Path.empty()) return std::make_shared<TMapFile>();
        const TFileStamp stamp = StampOf(lm.Path);
        TMapFileCache& c = Cache();
        {
            std::lock_guard<std::mutex> hold(c.Lock);
            if (auto hit = Lookup(c, lm.Path, stamp, lm.Handle)) return hit;
        }
        // Built outside the lock: reading a large module takes a while.
        std::shared_ptr<const TMapFile> built = TMapFile::Create(true, false, true, lm.Handle, Utf8ToWide(lm.Path));
        // Invalid maps are not cached, so the next call tries again.
        if (!built->Valid) return built;
        std::lock_guard<std::mutex> hold(c.Lock);
        // Another thread may have stored a map meanwhile; that one is returned and this one
        // discarded.
        if (auto raced = Lookup(c, lm.Path, stamp, lm.Handle)) return raced;
        c.Entries.push_back({lm.Path, stamp, lm.Handle, built});
        return built;
    } catch (...) {
        return std::make_shared<TMapFile>();
    }
}

void ClearMapFileCache() {
    TMapFileCache& c = Cache();
    std::vector<TCacheEntry> old;
    {
        std::lock_guard<std::mutex> hold(c.Lock);
        // Entries are moved out under the lock and destroyed after it is released; maps still held
        // elsewhere stay alive.
        old.swap(c.Entries);
    }
}

bool GetAddrInfo(std::uintptr_t address, WideString& moduleFileName, WideString& unitName, std::int32_t& line,
                 std::uintptr_t& publicAddr, WideString& publicName) {
    // Address 0 means the caller: its return address minus 1 lies inside the call instruction.
    if (address == 0) address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
    const auto mf = GetMapFileOfAddr(address);
    if (!mf->Valid) return false;
    moduleFileName = mf->ModuleFileName;
    unitName = mf->SegmentOfAddr(mcCode, address).Unit;
    // A -1 from a stripped segment is reported as 0.
    line = std::max(0, mf->LineOfAddr(address));
    const TMfPublic p = mf->PublicOfAddr(address);
    publicAddr = p.Address;
    publicName = p.Name;
    return true;
}

// --- hooks

WideString DefaultPublicNameOfAddr(std::uintptr_t address) {
    const auto mf = GetMapFileOfAddr(address);
    const TMfPublic p = mf->PublicOfAddr(address);
    // Only an address where a public starts gets a name.
    if (!p.Valid || p.Address != address) return {};
    const WideString unit = mf->SegmentOfAddr(mcCode, address).Unit;
    WideString text = unit.empty() ? p.Name : unit + u"." + p.Name;
    // Text containing '%' gets the module's file name appended in parentheses.
    if (text.find(u'%') != WideString::npos) text += u" (" + PathFileNameW(mf->ModuleFileName) + u")";
    return text;
}

void DefaultCachedLineOfAddr(std::uintptr_t address, std::int32_t& line, std::uintptr_t& lastAddress,
                             std::uintptr_t& nextAddress) {
    // The caller keeps line, lastAddress and nextAddress as a cache; an address in [lastAddress,
    // nextAddress) with a nonzero line needs no lookup.
    if (line != 0 && lastAddress <= address && address < nextAddress) return;
    std::uintptr_t next = address + 1;
    line = std::max(0, GetMapFileOfAddr(address)->LineOfAddrEx(address, next));
    lastAddress = address;
    nextAddress = next;
}

// constinit gives both their defaults before any dynamic initialisation; stores replace them
// atomically.
constinit std::atomic<TPublicNameOfAddrProc> PublicNameOfAddr{&DefaultPublicNameOfAddr};
constinit std::atomic<TCachedLineOfAddrProc> CachedLineOfAddr{&DefaultCachedLineOfAddr};

namespace {

std::string NameHook(std::uintptr_t address) { return WideToUtf8(PublicNameOfAddr.load()(address)); }

int LineHook(std::uintptr_t address) { return std::max(0, GetMapFileOfAddr(address)->LineOfAddr(address)); }

} // namespace

void InstallDebugInfoHooks() {
    DebugNameHook.store(&NameHook);
    // Names go through PublicNameOfAddr, so a replaced hook takes effect there, while lines go
    // straight to the map.
    LineNumberHook.store(&LineHook);
}

} // namespace txdv::vel
