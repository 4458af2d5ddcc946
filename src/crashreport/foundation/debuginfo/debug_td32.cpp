/*
 * Finds TD32 debug data in a .tds file or a PE image and loads it into a TMapFile. Td32Reader
 * first collects every subsection entry of the directory chain, then reads in a fixed order:
 * names, which the others refer to by index; modules and source modules, which add segments and
 * lines; a sort and gap-closing of the segments; and last symbols, whose publics are placed
 * against those segments. PeFileRanges derives code and data ranges from a PE file's headers when
 * the module is not loaded.
 */
#include "crashreport/foundation/debuginfo/debug_td32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

using Sv = std::string_view;

// Little-endian fields of a byte view; reads outside it give false.
struct Bytes {
    Sv d;
    // Tested as a difference so a 64-bit offset near the end cannot wrap; on failure v is left as
    // it was.
    bool U16(std::uint64_t at, std::uint32_t& v) const {
        if (at > d.size() || d.size() - at < 2) return false;
        v = static_cast<unsigned char>(d[at]) | std::uint32_t{static_cast<unsigned char>(d[at + 1])} << 8;
        return true;
    }
    bool U32(std::uint64_t at, std::uint32_t& v) const {
        if (at > d.size() || d.size() - at < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(d[at + i])} << (8 * i);
        return true;
    }
};

// --- the PE image of a file: what the TD32 reader needs of its headers

constexpr std::uint32_t kScnCode = 0x20, kScnInitData = 0x40, kScnUninitData = 0x80;

// The three extra fields stay 0 when the file is too short to hold them.
struct PeImage {
    TPeHeaders Headers;
    TPeDataDirectory Debug;  // data directory 6
    // The optional header's data sizes and PE32's BaseOfData, which the PE readers leave out.
    std::uint32_t SizeOfInitData = 0, SizeOfUninitData = 0, BaseOfData = 0;
};

bool ParsePe(Sv file, PeImage& pe) {
    const TPeView view{reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), true};
    if (!GetNtHeaders(view, pe.Headers)) return false;
    GetDataDirectory(view, 6, pe.Debug);
    const Bytes b{file};
    // The optional header begins 24 bytes after the NT header offset (4-byte signature plus
    // 20-byte file header); in it the initialised and uninitialised data sizes lie at 8 and 12,
    // and PE32's BaseOfData at 24.
    const std::uint64_t opt = std::uint64_t{pe.Headers.NtOffset} + 24;
    b.U32(opt + 8, pe.SizeOfInitData);
    b.U32(opt + 12, pe.SizeOfUninitData);
    if (!pe.Headers.Is64()) b.U32(opt + 24, pe.BaseOfData);
    // True once the NT headers parse, whatever the extra reads gave.
    return true;
}

// --- TD32

class Td32Reader {
public:
    Td32Reader(TMapFile& mf, Sv data, int codeSections, std::uintptr_t distance)
        : mf_(mf), b_{data}, codeSections_(codeSections), distance_(distance) {}

    bool Run(bool fromImage) {
        // Eight bytes: the 4-byte signature and the 32-bit offset of the first directory.
        if (b_.d.size() < 8) return false;
        const Sv sig = b_.d.substr(0, 4);
        const bool fb0a = sig == "FB0A";
        if (!fb0a && !(sig == "FB09" && !fromImage)) return false;
        if (!ReadDirectories()) return false;
        // Forgets segments added earlier, so module segments are never merged into them.
        mf_.LastAddedSeg[0] = mf_.LastAddedSeg[1] = -1;
        for (const Entry& e : entries_)
            if (e.Type == 0x130) ReadNames(e);
        bool anyModule = false;
        for (const Entry& e : entries_)
            if (e.Type == 0x120) anyModule |= ReadModule(e);
        for (const Entry& e : entries_)
            if (e.Type == 0x127) ReadSourceModule(e);
        // Without a module subsection the result is false, though lines and segments from source
        // modules stay in mf.
        if (!anyModule) return false;
        mf_.SortSegments();
        // Segments must be sorted before symbols, because AddPublic finds them by binary search;
        // this pass only joins segments that touch or overlap.
        mf_.CloseGaps(true);
        const std::uint32_t symbolType = fb0a ? 0x129 : 0x125;
        for (const Entry& e : entries_)
            if (e.Type == symbolType) ReadSymbols(e, fb0a ? 32 : 4);
        mf_.SortPublics();
        // This pass also stretches each segment across a gap up to the next one of its class.
        mf_.CloseGaps(false);
        return true;
    }

private:
    struct Entry {
        std::uint32_t Type = 0, Offset = 0, Size = 0;
    };

    bool ReadDirectories() {
        std::uint32_t dir;
        if (!b_.U32(4, dir)) return false;
        std::set<std::uint32_t> seen;
        // Offsets count from the start of the data; the seen set ends a chain that loops back.
        while (dir != 0 && seen.insert(dir).second) {
            std::uint32_t headerSize, entrySize, count, next;
            // Directory header: u16 header size, u16 entry size, u32 entry count, u32 offset of
            // the next directory. Each entry has a u16 type at 0, a u32 offset at 4 and a u32 size
            // at 8, so entries under 12 bytes are refused.
            if (!b_.U16(dir, headerSize) || !b_.U16(std::uint64_t{dir} + 2, entrySize) ||
                !b_.U32(std::uint64_t{dir} + 4, count) || !b_.U32(std::uint64_t{dir} + 8, next))
                return false;
            if (entrySize < 12) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t at = std::uint64_t{dir} + headerSize + std::uint64_t{i} * entrySize;
                Entry e;
                if (!b_.U16(at, e.Type) || !b_.U32(at + 4, e.Offset) || !b_.U32(at + 8, e.Size)) return false;
                if (e.Offset > b_.d.size() || e.Size > b_.d.size() - e.Offset) continue;  // lies outside: skipped
                entries_.push_back(e);
            }
            dir = next;
        }
        return true;
    }

    void ReadNames(const Entry& e) {
        const Sv sub = b_.d.substr(e.Offset, e.Size);
        std::uint32_t count;
        if (!Bytes{sub}.U32(0, count)) return;
        std::size_t p = 4;
        // Each name is a length byte, that many bytes and one more byte that is skipped. Example:
        // 3, "abc", 0 at p = 4 gives "abc" and moves p to 9.
        for (std::uint32_t i = 0; i < count && p < sub.size(); ++i) {
            const auto length = static_cast<unsigned char>(sub[p]);
            // p is below sub.size() here, so the subtraction cannot wrap.
            if (sub.size() - p - 1 < length) break;
            names_.push_back(Utf8ToWide(AnsiString(sub.substr(p + 1, length))));
            p += std::size_t{length} + 2;
        }
    }

    // The name of a 1-based index; false for 0 or beyond the names read.
    bool Name(std::uint32_t index, WideString& name) const {
        if (index == 0 || index > names_.size()) return false;
        name = names_[index - 1];
        return true;
    }

    bool ReadModule(const Entry& e) {
        const Bytes m{b_.d.substr(e.Offset, e.Size)};
        std::uint32_t segments, nameIndex;
        // Module record: u16 segment count at 4, u32 name index at 8, then 12-byte segment records
        // from 28 with u16 flags at 2, u32 offset at 4 and u32 size at 8.
        if (!m.U16(4, segments) || !m.U32(8, nameIndex)) return false;
        WideString name;
        Name(nameIndex, name);
        name = PathFileNameW(name);
        for (std::uint32_t i = 0; i < segments; ++i) {
            const std::uint64_t at = 28 + std::uint64_t{i} * 12;
            std::uint32_t flags, offset, size;
            if (!m.U16(at + 2, flags) || !m.U32(at + 4, offset) || !m.U32(at + 8, size)) break;
            // Segments with zero size or zero flags are skipped; the rest are code, offset from
            // the base of code and merged into the last one added when they continue it.
            if (size != 0 && flags != 0) mf_.AddSegment(mcCode, true, false, true, name, size, offset);
        }
        // True once the header reads, even with no segments.
        return true;
    }

    void ReadSourceModule(const Entry& e) {
        const Bytes s{b_.d.substr(e.Offset, e.Size)};
        std::uint32_t files;
        if (!s.U16(0, files)) return;
        for (std::uint32_t f = 0; f < files; ++f) {
            std::uint32_t fileAt, segCount, nameIndex;
            // Source-module record: u16 file count at 0 and a u32 offset per file from 4; each
            // file holds a u16 block count, a u32 name index and, from 6, a u32 offset per line
            // block, all relative to the subsection.
            if (!s.U32(4 + std::uint64_t{f} * 4, fileAt) || !s.U16(fileAt, segCount) ||
                !s.U32(std::uint64_t{fileAt} + 2, nameIndex))
                return;
            WideString fileName;
            const bool named = Name(nameIndex, fileName) && !fileName.empty();
            fileName = PathFileNameW(fileName);
            for (std::uint32_t k = 0; k < segCount; ++k) {
                std::uint32_t blockAt;
                if (!s.U32(std::uint64_t{fileAt} + 6 + std::uint64_t{k} * 4, blockAt)) break;
                // A file without a usable name still gives its lines, but no segment.
                ReadLineBlock(s, blockAt, named ? &fileName : nullptr);
            }
        }
    }

    void ReadLineBlock(const Bytes& s, std::uint32_t at, const WideString* fileName) {
        std::uint32_t segment, pairs;
        if (!s.U16(at, segment) || !s.U16(std::uint64_t{at} + 2, pairs)) return;
        // Only segments 1 to codeSections_ are taken.
        if (segment == 0 || segment > static_cast<std::uint32_t>(codeSections_)) return;
        // Both arrays must lie inside the subsection before any pair is taken.
        const std::uint64_t offsets = std::uint64_t{at} + 4, lines = offsets + std::uint64_t{pairs} * 4;
        if (lines + std::uint64_t{pairs} * 2 > s.d.size()) return;
        std::uintptr_t first = 0, last = 0;
        // The size check above makes every read in this loop succeed, so offset and line never
        // keep their zero defaults.
        for (std::uint32_t i = 0; i < pairs; ++i) {
            std::uint32_t offset = 0, line = 0;
            s.U32(offsets + std::uint64_t{i} * 4, offset);
            s.U16(lines + std::uint64_t{i} * 2, line);
            std::uintptr_t address = mf_.BaseOfCode + offset;
            // In the three-section layout segment 2 lies in the second code section, so its
            // offsets are shifted by the distance between the sections. Example: offset 0x10 with
            // distance 0x8000 gives BaseOfCode + 0x8010.
            if (segment == 2 && codeSections_ == 3) address += distance_;
            mf_.AddLine(static_cast<std::int32_t>(line), address, false);
            if (i == 0 || address < first) first = address;
            if (i == 0 || address > last) last = address;
        }
        // One segment spans the lowest to the highest address, both inclusive. Example: 0x1000,
        // 0x1040 and 0x1020 give start 0x1000 and length 0x41.
        if (pairs > 0 && fileName != nullptr) mf_.AddSegment(mcCode, false, false, true, *fileName, last - first + 1, first);
    }

    void ReadSymbols(const Entry& e, std::uint32_t skip) {
        if (e.Size < skip) return;
        const Bytes s{b_.d.substr(e.Offset, e.Size)};
        std::uint64_t p = skip;
        std::uint32_t length, type;
        // Each record is a u16 length counting the bytes after it, then a u16 type; a zero length
        // or a record running past the subsection ends the walk.
        while (s.U16(p, length) && s.U16(p + 2, type) && length != 0 && p + length + 2 <= s.d.size()) {
            std::uint32_t nameIndex = 0, offset = 0;
            std::uint8_t cls = mcCode;
            bool take = false;
            // Each accepted type keeps its name index and offset at its own positions, and the
            // length tests keep those fields inside the record; 0x201, 0x202 and 0x21 are stored
            // as data, the others as code.
            if ((type == 0x204 || type == 0x205) && length > 43) {
                take = s.U32(p + 40, nameIndex) && s.U32(p + 28, offset);
            } else if ((type == 0x201 || type == 0x202) && length >= 20) {
                take = s.U32(p + 16, nameIndex) && s.U32(p + 4, offset);
                cls = mcData;
            } else if (type == 0x20 && length > 25) {
                take = s.U32(p + 12, nameIndex) && s.U32(p + 20, offset);
            } else if (type == 0x21 && length > 23) {
                take = s.U32(p + 12, nameIndex) && s.U32(p + 20, offset);
                cls = mcData;
            }
            WideString name;
            // With adjustSegments set and LastAddedSeg reset by CloseGaps, a public that no
            // segment holds adds a one-byte segment for its unit, which later publics past it may
            // stretch.
            if (take && Name(nameIndex, name)) mf_.AddPublic(cls, std::move(name), true, offset);
            // Example: a length of 0x30 at p moves the walk to p + 0x32.
            p += std::uint64_t{length} + 2;
        }
    }

    TMapFile& mf_;
    Bytes b_;
    int codeSections_;
    std::uintptr_t distance_;
    std::vector<Entry> entries_;
    std::vector<WideString> names_;
};

// Whole days since 1601 of a file's modification time; false when it does not exist.
bool DaysSince1601(const WideString& fileName, std::int64_t& days) {
    struct stat st {};
    if (::stat(WideToUtf8(fileName).c_str(), &st) != 0) return false;
    // Moves the Unix seconds onto the 1601-based count, then divides by the 86400 seconds of a
    // day.
    days = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11644473600LL) / 86400;
    return true;
}

bool EndsWithTds(const WideString& name) { return name.size() >= 4 && EqualTextW(name.substr(name.size() - 4), u".tds"); }

bool FileExists(const WideString& name) {
    struct stat st {};
    return ::stat(WideToUtf8(name).c_str(), &st) == 0;
}

bool IsElfFile(const WideString& name) {
    // O_NONBLOCK keeps open from waiting when the path is a FIFO; only the first four bytes are
    // read, to compare with the ELF magic.
    const int fd = ::open(WideToUtf8(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool elf = ::pread(fd, magic, 4, 0) == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    ::close(fd);
    return elf;
}

} // namespace

bool ReadTd32Data(TMapFile& mf, std::string_view data, bool fromImage, int codeSections, std::uintptr_t sectionDistance) {
    return Td32Reader(mf, data, codeSections, sectionDistance).Run(fromImage);
}

bool ReadTdsDebugInfo(TMapFile& mf) {
    WideString file;
    bool tds = true;
    if (EndsWithTds(mf.DebugFileBase))
        file = mf.DebugFileBase;
    else if (FileExists(mf.DebugFileName(u".tds")))
        file = mf.DebugFileName(u".tds");
    else {
        file = mf.ModuleFileName;
        tds = false;
    }
    if (tds) {
        std::int64_t tdsDays, mapDays;
        const WideString map = mf.DebugFileName(u".map");
        // Whole days are compared, so a .tds written the same day as the .map is still used; when
        // either file cannot be stat'ed the check is skipped.
        if (DaysSince1601(file, tdsDays) && DaysSince1601(map, mapDays) && tdsDays < mapDays) return false;
    }
    if (!tds && IsElfFile(file)) return false;  // our own modules: never TD32, not worth reading whole
    AnsiString bytes;
    if (!ReadDebugFile(file, bytes)) return false;
    PeImage pe;
    // A file that is not a PE image is read as TD32 data from its first byte, with one code
    // section.
    if (!ParsePe(bytes, pe)) return ReadTd32Data(mf, bytes, false, 1, 0);
    // The debug directory lies at the start of the last section, which holds the TD32 data.
    const std::vector<TPeSection>& sections = pe.Headers.Sections;
    if (sections.empty() || pe.Debug.VirtualAddress == 0) return false;
    const TPeSection& last = sections.back();
    // The data is used only when the last section is non-empty and starts exactly at the debug
    // directory.
    if (last.SizeOfRawData == 0 || last.VirtualAddress != pe.Debug.VirtualAddress) return false;
    std::uint32_t pointer;
    // Offset 24 of a PE debug directory entry holds the file pointer to its raw data, where the
    // TD32 data begins.
    if (!Bytes{bytes}.U32(std::uint64_t{last.PointerToRawData} + 24, pointer) || pointer >= bytes.size()) return false;
    int codeSections = 1;
    std::uintptr_t distance = 0;
    // Two code sections at the front select the three-section layout. Example: code sections at
    // 0x1000 and 0x9000 give a distance of 0x8000.
    if (sections.size() >= 2 && (sections[0].Characteristics & kScnCode) != 0 &&
        (sections[1].Characteristics & kScnCode) != 0) {
        codeSections = 3;
        distance = sections[1].VirtualAddress - sections[0].VirtualAddress;
    }
    return ReadTd32Data(mf, Sv(bytes).substr(pointer), false, codeSections, distance);
}

bool PeFileRanges(const WideString& fileName, TMapFile& mf) {
    // The headers lie near the start: 64 KB hold them for any image we meet.
    const int fd = ::open(WideToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Reads at most 64 KB; a shorter file is cut to what was read.
    AnsiString head(65536, '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    PeImage pe;
    if (!ParsePe(head, pe)) return false;
    // Virtual addresses are placed against ModuleHandle as if the image were loaded there.
    // Example: handle 0x400000 and a first code section at 0x1000 of size 0x3000 give code from
    // 0x401000 to 0x404000.
    const std::uintptr_t handle = mf.ModuleHandle;
    const std::vector<TPeSection>& sections = pe.Headers.Sections;
    if (!sections.empty() && (sections[0].Characteristics & kScnCode) != 0) {
        mf.BaseOfCode = handle + sections[0].VirtualAddress;
        mf.TopOfCode = mf.BaseOfCode + sections[0].VirtualSize;
        // A second code section extends the code range to its own end.
        if (sections.size() >= 2 && (sections[1].Characteristics & kScnCode) != 0)
            mf.TopOfCode = handle + sections[1].VirtualAddress + sections[1].VirtualSize;
    } else {
        mf.BaseOfCode = handle + pe.Headers.BaseOfCode;
        mf.TopOfCode = mf.BaseOfCode + pe.Headers.SizeOfCode;
    }
    // PE32 stores BaseOfData; PE32+ has none, so the first section holding initialised or
    // uninitialised data is used, else the top of code.
    if (!pe.Headers.Is64()) {
        mf.BaseOfData = handle + pe.BaseOfData;
    } else {
        mf.BaseOfData = mf.TopOfCode;
        for (const TPeSection& s : sections)
            if ((s.Characteristics & (kScnInitData | kScnUninitData)) != 0) {
                mf.BaseOfData = handle + s.VirtualAddress;
                break;
            }
    }
    // The data range is as long as the two data sizes of the optional header together.
    mf.TopOfData = mf.BaseOfData + pe.SizeOfInitData + pe.SizeOfUninitData;
    return true;
}

} // namespace txdv::vel
