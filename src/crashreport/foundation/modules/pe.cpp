/*
 * Reads Portable Executable images from a TPeView, whether the bytes are laid out as on disk
 * (FileLayout) or as loaded. GetNtHeaders parses the DOS, file and optional headers, the data
 * directories and the section table into TPeHeaders, and PeRvaBytes uses them to turn an RVA into
 * a bounds-checked pointer. The export routines build on ExportTables, which checks the export
 * directory and its three tables first; forwarders are followed to other modules through the
 * caller's resolver, with the hops counted by depth. The version text comes from the resource
 * directory, either as the fixed version numbers or as the string table's FileVersion.
 */
#include "crashreport/foundation/modules/pe.h"

#include <cstring>

#include "crashreport/foundation/modules/elf_exports.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/undecorate.h"

namespace txdv::vel {
namespace {

// The four bytes at the offset stored at 60 in the DOS header must equal this value, or the bytes
// are not taken as a PE image.
constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::size_t kMaxName = 4096;  // longer export names are taken for garbage

// Testing offset first keeps size - offset from wrapping. For example, size 100 and offset 96
// allow a count of 4 but not 5, and offset 101 fails before any subtraction.
bool Inside(std::size_t size, std::uint64_t offset, std::uint64_t count) { return offset <= size && count <= size - offset; }

// Copies with memcpy, so an unaligned offset is read without a cast. On failure value is left as
// it was.
template <class T>
bool ReadAt(const std::uint8_t* data, std::size_t size, std::uint64_t offset, T& value) {
    if (!Inside(size, offset, sizeof(T))) return false;
    std::memcpy(&value, data + offset, sizeof(T));
    return true;
}

// Goes through PeRvaBytes, so the RVA is mapped by section in file layout and taken as a plain
// offset in a loaded image.
template <class T>
bool ReadRva(const TPeView& m, const TPeHeaders& h, std::uint32_t rva, T& value) {
    const std::uint8_t* p = PeRvaBytes(m, h, rva, sizeof(T));
    if (p == nullptr) return false;
    std::memcpy(&value, p, sizeof(T));
    return true;
}

// A zero-terminated text at rva, ending inside the bytes.
bool ReadRvaText(const TPeView& m, const TPeHeaders& h, std::uint32_t rva, std::string& text) {
    const std::uint8_t* p = PeRvaBytes(m, h, rva, 1);
    if (p == nullptr) return false;
    // room is the number of bytes left after p, capped at kMaxName. A name with no zero inside
    // room, whether it runs to the end of the bytes or reaches 4096 characters, is rejected.
    const std::size_t room = std::min<std::size_t>(m.Size - static_cast<std::size_t>(p - m.Data), kMaxName);
    const std::size_t n = ::strnlen(reinterpret_cast<const char*>(p), room);
    if (n == room) return false;
    text.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

// The export directory with its three tables, each checked to lie inside the bytes.
struct ExportTables {
    // Kept so that later reads can map RVAs through the same section table.
    TPeHeaders Headers;
    std::uint32_t DirRva = 0, DirSize = 0;
    std::uint32_t Base = 0, NumberOfFunctions = 0, NumberOfNames = 0;
    std::uint32_t Functions = 0, Names = 0, NameOrdinals = 0;

    // Export directory 0 must exist and its header must be readable. The function, name and
    // ordinal tables are then checked to fit in full, so the later reads of single entries fail
    // only on inconsistent mapping.
    bool Open(const TPeView& m) {
        if (!GetNtHeaders(m, Headers) || Headers.DataDirectories.empty()) return false;
        DirRva = Headers.DataDirectories[0].VirtualAddress;
        DirSize = Headers.DataDirectories[0].Size;
        // Indices 4 to 9 are Base, NumberOfFunctions, NumberOfNames and the RVAs of
        // AddressOfFunctions, AddressOfNames and AddressOfNameOrdinals.
        std::uint32_t dir[10];  // the 40-byte IMAGE_EXPORT_DIRECTORY
        if (DirRva == 0 || !ReadRva(m, Headers, DirRva, dir)) return false;
        Base = dir[4];
        NumberOfFunctions = dir[5];
        NumberOfNames = dir[6];
        Functions = dir[7];
        Names = dir[8];
        NameOrdinals = dir[9];
        // The size is computed in 64 bits, so a huge count cannot wrap into a small range that
        // would pass the check.
        if (NumberOfFunctions > 0 && PeRvaBytes(m, Headers, Functions, std::uint64_t{NumberOfFunctions} * 4) == nullptr)
            return false;
        if (NumberOfNames > 0 && (PeRvaBytes(m, Headers, Names, std::uint64_t{NumberOfNames} * 4) == nullptr ||
                                  PeRvaBytes(m, Headers, NameOrdinals, std::uint64_t{NumberOfNames} * 2) == nullptr))
            return false;
        return true;
    }

    // Returns 0 both for an index out of range and for an unused slot, and every caller treats 0
    // as "no export".
    std::uint32_t FunctionRva(const TPeView& m, std::uint32_t index) const {
        std::uint32_t rva = 0;
        return index < NumberOfFunctions && ReadRva(m, Headers, Functions + index * 4, rva) ? rva : 0;
    }
    bool NameAt(const TPeView& m, std::uint32_t i, std::string& name) const {
        std::uint32_t rva = 0;
        return ReadRva(m, Headers, Names + i * 4, rva) && ReadRvaText(m, Headers, rva, name);
    }
    // The address-table index the i-th name points at; NumberOfFunctions when it lies outside.
    std::uint32_t IndexOfName(const TPeView& m, std::uint32_t i) const {
        std::uint16_t index = 0;
        return ReadRva(m, Headers, NameOrdinals + i * 2, index) ? index : NumberOfFunctions;
    }
    // An RVA inside the export directory's own range points at forwarder text rather than code.
    // The subtraction runs only after rva >= DirRva, so it cannot wrap.
    bool IsForwarder(std::uint32_t rva) const { return rva >= DirRva && rva - DirRva < DirSize; }
};

// ByName, ByOrdinal and ResolveRva call each other; each forwarder hop raises depth by one.
bool ResolveRva(const TPeView& m, const ExportTables& t, std::uint32_t rva, TPeExportTarget& target,
                const TPeModuleResolver& resolve, int depth);

// Scans the names in table order, and only the first equal name is tried. If its slot is empty or
// its forwarder cannot be resolved, the result is false and later duplicates are not looked at.
bool ByName(const TPeView& m, std::string_view name, TPeExportTarget& target, const TPeModuleResolver& resolve,
            int depth) {
    ExportTables t;
    if (!t.Open(m)) return false;
    std::string candidate;
    for (std::uint32_t i = 0; i < t.NumberOfNames; ++i) {
        if (!t.NameAt(m, i, candidate) || candidate != name) continue;
        const std::uint32_t rva = t.FunctionRva(m, t.IndexOfName(m, i));
        return rva != 0 && ResolveRva(m, t, rva, target, resolve, depth);
    }
    return false;
}

// The ordinal minus Base is the index into the address table. With Base 1, ordinal 5 reads slot 4,
// and ordinals below Base fail.
bool ByOrdinal(const TPeView& m, std::uint32_t ordinal, TPeExportTarget& target, const TPeModuleResolver& resolve,
               int depth) {
    ExportTables t;
    if (!t.Open(m) || ordinal < t.Base) return false;
    const std::uint32_t rva = t.FunctionRva(m, ordinal - t.Base);
    return rva != 0 && ResolveRva(m, t, rva, target, resolve, depth);
}

// A plain RVA ends the search in the current module. A forwarder is followed only while depth is
// below kMaxForwarderDepth, which also stops modules that forward to each other in a cycle.
bool ResolveRva(const TPeView& m, const ExportTables& t, std::uint32_t rva, TPeExportTarget& target,
                const TPeModuleResolver& resolve, int depth) {
    if (!t.IsForwarder(rva)) {
        // target keeps the address of m, so the view, including one the resolver returned, must
        // outlive target.
        target = {&m, rva};
        return true;
    }
    std::string text;
    if (depth >= kMaxForwarderDepth || !resolve || !ReadRvaText(m, t.Headers, rva, text)) return false;
    // The module's name ends at the first '.' from the second character on.
    const std::size_t dot = text.find('.', 1);
    // For example, "other.Func" yields module "other" and function "Func". Searching from the
    // second character means a leading '.' stays part of the module name.
    if (dot == std::string::npos) return false;
    const TPeView* next = resolve(text.substr(0, dot));
    if (next == nullptr) return false;
    const std::string function = text.substr(dot + 1);
    // "#12" forwards by ordinal 12. A lone "#" is looked up as the name "#".
    if (function.size() > 1 && function[0] == '#') {
        const std::int32_t ordinal = ParseIntA(false, function.substr(1), static_cast<int>(function.size() - 1));
        return ByOrdinal(*next, static_cast<std::uint32_t>(ordinal), target, resolve, depth + 1);
    }
    return ByName(*next, function, target, resolve, depth + 1);
}

// The VS_VERSIONINFO tree: each node is wLength, wValueLength, wType, a UTF-16 key with its zero,
// padding to 4, the value, padding to 4, then its children up to wLength.
struct VersionNode {
    // End is Start plus wLength and never passes the limit the node was read under, so it never
    // passes the blob's size.
    std::size_t Start = 0, End = 0;  // the node's bytes
    std::uint16_t ValueLength = 0, Type = 0;
    WideString Key;
    std::size_t ValueAt = 0;     // where the value starts
    std::size_t ChildrenAt = 0;  // where the first child starts
};

// Rounds up to a multiple of 4: 13 gives 16, 16 stays 16.
std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// limit bounds the node: the whole blob for the root, the parent's End for a child. wLength below
// 6 or past the limit fails, so each node covers at least its own header.
bool ReadNode(std::string_view blob, std::size_t at, std::size_t limit, VersionNode& node) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(blob.data());
    std::uint16_t head[3];
    if (limit > blob.size() || !Inside(limit, at, sizeof head)) return false;
    std::memcpy(head, data + at, sizeof head);
    if (head[0] < sizeof head || head[0] > limit - at) return false;
    node.Start = at;
    node.End = at + head[0];
    node.ValueLength = head[1];
    node.Type = head[2];
    node.Key.clear();
    std::size_t p = at + sizeof head;
    for (;; p += 2) {
        std::uint16_t c;
        // The key is read only inside the node's own bytes, so a key without a zero fails instead
        // of running on.
        if (!ReadAt(data, node.End, p, c)) return false;
        if (c == 0) break;
        node.Key += static_cast<char16_t>(c);
    }
    // For a node at 0 with the key "A", the zero sits at 8, so the value starts at Align4(10) =
    // 12.
    node.ValueAt = std::min(Align4(p + 2), node.End);
    // A text value counts characters, a binary one bytes.
    const std::size_t valueBytes = node.Type == 1 ? std::size_t{node.ValueLength} * 2 : node.ValueLength;
    // Continuing the example, a binary value of 4 bytes puts the children at Align4(16) = 16. A
    // value length larger than the node is clamped to the node's end.
    node.ChildrenAt = std::min(Align4(node.ValueAt + std::min(valueBytes, node.End - node.ValueAt)), node.End);
    return true;
}

// The child of parent whose key equals key ignoring case.
bool FindChild(std::string_view blob, const VersionNode& parent, const WideString& key, VersionNode& child) {
    // Each node is at least 6 bytes long, so at grows on every turn and the loop ends. A malformed
    // sibling ends the search with false.
    for (std::size_t at = parent.ChildrenAt; at < parent.End;) {
        if (!ReadNode(blob, at, parent.End, child)) return false;
        if (EqualTextW(child.Key, key)) return true;
        at = Align4(child.End);
    }
    return false;
}

// A text value: the UTF-16 text from the value's start up to its zero or the node's end.
WideString TextValue(std::string_view blob, const VersionNode& node) {
    WideString text;
    // ValueLength is not used here: the text ends at its zero or at End, and End lies within the
    // blob.
    for (std::size_t p = node.ValueAt; p + 2 <= node.End; p += 2) {
        std::uint16_t c;
        std::memcpy(&c, blob.data() + p, 2);
        if (c == 0) break;
        text += static_cast<char16_t>(c);
    }
    return text;
}

// Resource directory entries: the id (or name offset) and the offset to data or subdirectory.
struct ResourceEntry {
    // Matches the 8-byte directory entry. A set high bit in Name marks a name offset rather than
    // an id; in Offset it marks a subdirectory rather than a data entry.
    std::uint32_t Name = 0, Offset = 0;
};

// The entries of the resource directory at offset dir of the resource section.
std::vector<ResourceEntry> ResourceEntries(const TPeView& m, const TPeHeaders& h, std::uint32_t base, std::uint32_t size,
                                           std::uint32_t dir) {
    std::vector<ResourceEntry> out;
    std::uint16_t counts[2];
    // A resource directory header is 16 bytes, and its named-entry and id-entry counts sit at
    // offset 12. All offsets here are relative to the resource section's start, base.
    if (dir > size || !ReadRva(m, h, base + dir + 12, counts)) return out;
    const std::uint64_t n = std::uint64_t{counts[0]} + counts[1];
    // Both kinds of entry follow the header together. They must lie within the resource
    // directory's declared size as well as the bytes; an empty result means failure to every
    // caller.
    if (n == 0 || !Inside(size, std::uint64_t{dir} + 16, n * 8)) return out;
    const std::uint8_t* p = PeRvaBytes(m, h, base + dir + 16, static_cast<std::size_t>(n * 8));
    if (p == nullptr) return out;
    out.resize(static_cast<std::size_t>(n));
    std::memcpy(out.data(), p, out.size() * sizeof(ResourceEntry));
    return out;
}

} // namespace

// h is reset first, so fields never reached keep their defaults. On failure h may still hold the
// fields read before the failing step.
bool GetNtHeaders(const TPeView& m, TPeHeaders& h) {
    h = TPeHeaders{};
    if (m.Data == nullptr) return false;
    std::uint16_t mz = 0;
    std::uint32_t lfanew = 0, signature = 0;
    if (!ReadAt(m.Data, m.Size, 0, mz) || mz != 0x5A4D || !ReadAt(m.Data, m.Size, 60, lfanew)) return false;
    if (!ReadAt(m.Data, m.Size, lfanew, signature) || signature != kPeSignature) return false;
    h.NtOffset = lfanew;
    struct {
        std::uint16_t Machine, NumberOfSections;
        std::uint32_t TimeDateStamp, PointerToSymbolTable, NumberOfSymbols;
        std::uint16_t SizeOfOptionalHeader, Characteristics;
    } file;
    // The file header follows the 4-byte signature and is 20 bytes long, so the optional header
    // starts at fileAt + 20.
    const std::uint64_t fileAt = std::uint64_t{lfanew} + 4;
    if (!ReadAt(m.Data, m.Size, fileAt, file)) return false;
    h.Machine = file.Machine;
    h.NumberOfSections = file.NumberOfSections;
    h.TimeDateStamp = file.TimeDateStamp;
    h.SizeOfOptionalHeader = file.SizeOfOptionalHeader;
    h.Characteristics = file.Characteristics;
    const std::uint64_t opt = fileAt + 20;
    // The fields up to NumberOfRvaAndSizes must lie inside the optional header and the bytes.
    if (!ReadAt(m.Data, m.Size, opt, h.Magic)) return false;
    const bool is64 = h.Is64();
    // These are the offsets of NumberOfRvaAndSizes in the 64-bit and 32-bit optional headers. The
    // fixed fields read below all lie before them, so this one check covers every fixed field read
    // here.
    const std::uint32_t countAt = is64 ? 108 : 92;
    if (h.SizeOfOptionalHeader < countAt + 4 || !Inside(m.Size, opt, countAt + 4)) return false;
    std::memcpy(&h.AddressOfEntryPoint, m.Data + opt + 16, 4);
    std::memcpy(&h.BaseOfCode, m.Data + opt + 20, 4);
    std::memcpy(&h.SizeOfCode, m.Data + opt + 4, 4);
    if (is64) {
        std::memcpy(&h.ImageBase, m.Data + opt + 24, 8);
    } else {
        std::uint32_t base32;
        // The 32-bit header has BaseOfData at 24, which moves its 4-byte ImageBase to 28.
        std::memcpy(&base32, m.Data + opt + 28, 4);
        h.ImageBase = base32;
    }
    std::memcpy(&h.SizeOfImage, m.Data + opt + 56, 4);
    std::memcpy(&h.SizeOfHeaders, m.Data + opt + 60, 4);
    std::memcpy(&h.NumberOfRvaAndSizes, m.Data + opt + countAt, 4);
    // Directories are taken only as far as the declared header size allows. For example, a 32-bit
    // header of 224 bytes leaves (224 - 96) / 8 = 16 slots, and at most 16 are read.
    const std::uint32_t room = (h.SizeOfOptionalHeader - countAt - 4) / 8;
    const std::uint32_t dirs = std::min({h.NumberOfRvaAndSizes, room, 16u});
    for (std::uint32_t i = 0; i < dirs; ++i) {
        TPeDataDirectory d;
        if (!ReadAt(m.Data, m.Size, opt + countAt + 4 + i * 8, d)) break;
        h.DataDirectories.push_back(d);
    }
    // The section table starts where the declared optional header ends, not after the directories
    // that were read. A table cut short ends the list early without failing, so Sections may hold
    // fewer entries than NumberOfSections.
    const std::uint64_t table = opt + h.SizeOfOptionalHeader;
    for (std::uint32_t i = 0; i < h.NumberOfSections; ++i) {
        struct {
            char Name[8];
            std::uint32_t VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData;
            std::uint32_t PointerToRelocations, PointerToLinenumbers;
            std::uint16_t NumberOfRelocations, NumberOfLinenumbers;
            std::uint32_t Characteristics;
        } raw;
        if (!ReadAt(m.Data, m.Size, table + std::uint64_t{i} * sizeof raw, raw)) break;
        TPeSection s;
        s.Name.assign(raw.Name, ::strnlen(raw.Name, sizeof raw.Name));
        s.VirtualSize = raw.VirtualSize;
        s.VirtualAddress = raw.VirtualAddress;
        s.SizeOfRawData = raw.SizeOfRawData;
        s.PointerToRawData = raw.PointerToRawData;
        s.Characteristics = raw.Characteristics;
        h.Sections.push_back(std::move(s));
    }
    return true;
}

bool GetDataDirectory(const TPeView& m, unsigned index, TPeDataDirectory& directory) {
    TPeHeaders h;
    if (!GetNtHeaders(m, h) || index >= h.DataDirectories.size()) return false;
    directory = h.DataDirectories[index];
    return true;
}

bool GetExportDirectory(const TPeView& m, TPeDataDirectory& directory) { return GetDataDirectory(m, 0, directory); }

// Takes the last section, in table order, whose start is at or below rva, and ignores its size.
// With sections at 0x1000 (raw 0x400) and 0x3000 (raw 0x1400), 0x1234 maps to 0x634 and 0x3010
// maps to 0x1410. An RVA below every section, such as 0x200 in the headers, is returned unchanged.
std::uint32_t RvaToFileOffset(const TPeHeaders& h, std::uint32_t rva) {
    for (std::size_t i = 0; i < h.Sections.size(); ++i) {
        const TPeSection& s = h.Sections[i];
        if (s.VirtualAddress > rva) continue;
        if (i + 1 < h.Sections.size() && h.Sections[i + 1].VirtualAddress <= rva) continue;
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return rva;
}

const std::uint8_t* PeRvaBytes(const TPeView& m, const TPeHeaders& h, std::uint32_t rva, std::size_t count) {
    // A loaded image is addressed by RVA directly; file bytes need the section mapping.
    const std::uint64_t offset = m.FileLayout ? RvaToFileOffset(h, rva) : rva;
    return Inside(m.Size, offset, count) ? m.Data + offset : nullptr;
}

// Returns one entry per non-empty address-table slot, in ascending ordinal order, with the name
// attached when one points at that slot.
std::vector<TPeExport> ReadPeExports(const TPeView& m) {
    std::vector<TPeExport> out;
    ExportTables t;
    if (!t.Open(m)) return out;
    std::vector<std::string> names(t.NumberOfFunctions);
    std::string name;
    for (std::uint32_t i = 0; i < t.NumberOfNames; ++i) {
        const std::uint32_t index = t.IndexOfName(m, i);
        // When several names point at one slot, the first wins; a name whose slot lies outside the
        // table is dropped.
        if (index < t.NumberOfFunctions && names[index].empty() && t.NameAt(m, i, name)) names[index] = name;
    }
    for (std::uint32_t i = 0; i < t.NumberOfFunctions; ++i) {
        TPeExport e;
        e.Rva = t.FunctionRva(m, i);
        if (e.Rva == 0) continue;
        e.Ordinal = t.Base + i;
        e.Name = std::move(names[i]);
        // When the forwarder text cannot be read, Forwarder stays empty and the export is still
        // listed.
        if (t.IsForwarder(e.Rva)) ReadRvaText(m, t.Headers, e.Rva, e.Forwarder);
        out.push_back(std::move(e));
    }
    return out;
}

bool FindExportByName(const TPeView& module, std::string_view name, TPeExportTarget& target,
                      const TPeModuleResolver& resolve) {
    return ByName(module, name, target, resolve, 0);
}

bool FindExportByOrdinal(const TPeView& module, std::uint32_t ordinal, TPeExportTarget& target,
                         const TPeModuleResolver& resolve) {
    return ByOrdinal(module, ordinal, target, resolve, 0);
}

// RVA 0 is refused outright, because every empty slot also reads as 0.
AnsiString ExportNameOfAddr(const TPeView& m, std::uint32_t rva, bool undecorate) {
    ExportTables t;
    if (!t.Open(m) || rva == 0) return {};
    std::string name;
    for (std::uint32_t i = 0; i < t.NumberOfNames; ++i) {
        // An empty entry names nothing: another name or the ordinal says more than "not exported".
        if (t.FunctionRva(m, t.IndexOfName(m, i)) != rva || !t.NameAt(m, i, name) || name.empty()) continue;
        AnsiString unit;
        AnsiString plain = name;
        // When undecoration is off or fails, the raw name is returned. Otherwise the unit, if any,
        // is prefixed with a dot.
        if (!undecorate || !UndecorateName(plain, unit)) return name;
        return unit.empty() ? plain : unit + "." + plain;
    }
    for (std::uint32_t i = 0; i < t.NumberOfFunctions; ++i)
        if (t.FunctionRva(m, i) == rva) return AnsiString("#").append(UIntToStrPadA(t.Base + i, 0, ' '));
    return {};
}

WideString ExportNameOfAddrW(const TPeView& m, std::uint32_t rva, bool undecorate) {
    return AnsiToWide(ExportNameOfAddr(m, rva, undecorate));
}

// bytes points into m's data and stays valid only while the view does.
bool FindPeVersionResource(const TPeView& m, std::string_view& bytes) {
    TPeHeaders h;
    if (!GetNtHeaders(m, h) || h.DataDirectories.size() < 3) return false;
    const std::uint32_t base = h.DataDirectories[2].VirtualAddress;
    const std::uint32_t size = h.DataDirectories[2].Size;
    if (base == 0) return false;
    // Type 16, then its first name, then its first language; each step must lead down a level
    // (high bit set) but the last, which leads to the data entry.
    std::uint32_t dir = 0;
    bool found = false;
    for (const ResourceEntry& e : ResourceEntries(m, h, base, size, dir)) {
        // Only a numeric id 16 that leads to a subdirectory is taken at the top level.
        if ((e.Name & 0x80000000u) == 0 && e.Name == 16 && (e.Offset & 0x80000000u) != 0) {
            dir = e.Offset & 0x7FFFFFFFu;
            found = true;
            break;
        }
    }
    if (!found) return false;
    // Level 0 (the name) must lead to a subdirectory and level 1 (the language) to a data entry.
    // Only the first entry at each level is tried.
    for (int level = 0; level < 2; ++level) {
        const std::vector<ResourceEntry> entries = ResourceEntries(m, h, base, size, dir);
        if (entries.empty()) return false;
        const bool down = (entries[0].Offset & 0x80000000u) != 0;
        if (down != (level == 0)) return false;
        dir = entries[0].Offset & 0x7FFFFFFFu;
    }
    std::uint32_t data[2];  // RVA and size of the resource's bytes
    if (!Inside(size, dir, sizeof data) || !ReadRva(m, h, base + dir, data)) return false;
    // The data entry's RVA is image-relative, not relative to the resource section, so it is
    // mapped without base.
    const std::uint8_t* p = PeRvaBytes(m, h, data[0], data[1]);
    if (p == nullptr) return false;
    bytes = std::string_view(reinterpret_cast<const char*>(p), data[1]);
    return true;
}

// The fixed numbers are preferred; the string table is read only when they are missing, carry the
// wrong signature or are all zero.
WideString VersionInfoText(std::string_view blob) {
    VersionNode root;
    if (!ReadNode(blob, 0, blob.size(), root)) return {};
    std::uint32_t fixed[4];  // signature, structure version, file version MS, LS
    if (root.Type == 0 && root.ValueLength >= 52 && Inside(root.End, root.ValueAt, sizeof fixed)) {
        std::memcpy(fixed, blob.data() + root.ValueAt, sizeof fixed);
        if (fixed[0] == 0xFEEF04BDu && (fixed[2] != 0 || fixed[3] != 0)) return VersionNumbersTextW(fixed[3], fixed[2]);
    }
    VersionNode varInfo, translation, stringInfo, table, value;
    if (!FindChild(blob, root, u"VarFileInfo", varInfo) || !FindChild(blob, varInfo, u"Translation", translation))
        return {};
    std::uint16_t pair[2];  // language, code page
    if (translation.ValueLength < sizeof pair || !Inside(translation.End, translation.ValueAt, sizeof pair)) return {};
    std::memcpy(pair, blob.data() + translation.ValueAt, sizeof pair);
    // Language 0x0409 with code page 0x04B0 gives the key "040904B0". FindChild ignores case, so
    // the hex digits may be either case. Only the first translation pair is tried.
    WideString key = UIntToHexPadW((std::uint32_t{pair[0]} << 16) | pair[1], 8, u'0');
    key.erase(0, 1);  // no "$"
    if (!FindChild(blob, root, u"StringFileInfo", stringInfo) || !FindChild(blob, stringInfo, key, table) ||
        !FindChild(blob, table, u"FileVersion", value))
        return {};
    return TrimCopyW(TextValue(blob, value));
}

WideString GetPeFileVersionText(const TPeView& module) {
    std::string_view bytes;
    return FindPeVersionResource(module, bytes) ? VersionInfoText(bytes) : WideString();
}

// The view points into the mapping, which lives until the function returns; the result is a
// separate string.
WideString GetFileVersionText(const WideString& fileName) {
    const TMappedFilePtr file = MapFileReadOnly(WideToUtf8(fileName));
    if (!file) return {};
    const TPeView view{file->Data(), file->Size(), true};
    TPeHeaders headers;
    if (GetNtHeaders(view, headers)) return GetPeFileVersionText(view);
    // A file that is not a PE image goes to FileResource with the VERSION and FileVersion keys,
    // and its UTF-8 answer is converted and trimmed.
    return TrimCopyW(Utf8ToWide(FileResource(file->Data(), file->Size(), u"VERSION", u"FileVersion")));
}

} // namespace txdv::vel
