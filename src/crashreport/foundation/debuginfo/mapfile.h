#pragma once
// The debug information of one module: its segments (address ranges with their unit or source
// file), its public symbols and its line numbers, filled from whichever source the module has,
// with lookups from a code address to unit, function and line. A process-wide cache keeps one
// object per loaded module. Nothing here writes files; readers never trust a count or offset.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A growable buffer read front to back: the body of the compact debug-information format.
class TMiniStream {
public:
    TMiniStream() = default;
    explicit TMiniStream(AnsiString bytes) : Bytes(std::move(bytes)) {}

    std::int32_t Size() const { return static_cast<std::int32_t>(Bytes.size()); }
    // Also pulls the position back to the new size; 0 frees the memory.
    void SetSize(std::int32_t size);
    std::int32_t Remaining() const { return Position < 0 || Position >= Size() ? 0 : Size() - Position; }

    // Copies min(count, what is left) bytes and advances; returns how many (0 for a negative
    // count or position).
    std::int32_t Read(void* destination, std::int32_t count);
    // A 32-bit little-endian value; false (nothing consumed) when fewer than 4 bytes are left.
    bool ReadInt32(std::int32_t& value);
    // A signed byte (-127..127), or the byte 0x80 and a 32-bit value. False when cut short.
    bool ReadPackedInt(std::int32_t& value);
    // A length byte and that many bytes of UTF-8. When fewer bytes are left than the length
    // says, value stays as it was, nothing more is consumed and the result is false.
    bool ReadPackedStr(WideString& value);

    void Write(const void* source, std::size_t count);
    void WriteInt32(std::int32_t value);
    void WritePackedInt(std::int32_t value);
    // The UTF-8 text cut to 255 bytes (never inside a character).
    void WritePackedStr(const AnsiString& utf8);

    AnsiString Bytes;
    std::int32_t Position = 0;
};

// Segment and public classes.
enum : std::uint8_t {
    mcData = 0,
    mcCode = 1,
};

struct TMfSegment {
    bool Valid = false;
    std::uint8_t Class = mcData;
    std::uintptr_t Start = 0;   // absolute
    std::uintptr_t Length = 0;  // 64-bit, so start + length never wraps in a lookup
    WideString Unit;
    bool LinesStripped = false;  // set by the compact format when it carries no names
};

struct TMfPublic {
    bool Valid = false;
    std::uint8_t Class = mcData;
    WideString Name;
    std::uintptr_t Address = 0;
};

struct TMfLine {
    std::int32_t Line = 0;
    std::uintptr_t Address = 0;
};

// Largest debug file read whole (a .map, .vel, .jdbg or .tds); larger ones count as absent.
constexpr std::uint64_t kMaxDebugFileSize = 256u << 20;

class TMapFile {
public:
    // An empty, invalid object: every lookup answers "not found".
    TMapFile() = default;

    // With load false an empty invalid object. With debugInfo given, only those bytes are read,
    // in the compact format. Otherwise the sources are tried in order: the module's compact
    // note, the module's own ELF symbols and DWARF lines, then <base>.map, <base>.vel,
    // <base>.jdbg and <base>.tds beside it. module is the load address of a loaded module (0 for
    // a file that is not loaded). Never raises.
    static std::unique_ptr<TMapFile> Create(bool load, bool compactOnly, bool codeOnly, std::uintptr_t module,
                                            const WideString& moduleFileName, const AnsiString* debugInfo = nullptr);

    // --- lookups (rely on the orders the adding and sorting rules keep)
    // The segment of that class with start <= address < start + length; Valid false when none
    // (also while the object is not valid yet).
    TMfSegment SegmentOfAddr(std::uint8_t cls, std::uintptr_t address) const;
    // The public with the greatest address <= address (the first added of several there); the
    // last one only below the top of code (or when that is unknown).
    TMfPublic PublicOfAddr(std::uintptr_t address) const;
    // The address of the public named name inside the segments of unit unitName (ignoring case);
    // exact compares the name case-sensitively. A unit without "." is retried with ".cpp", ".h"
    // and ".c". 0 when none.
    std::uintptr_t AddrOfPublic(std::uint8_t cls, const WideString& unitName, bool exact, const WideString& name) const;
    // The line of address (0 none, -1 lines stripped); next receives the address where the
    // next line starts (address + 1 when unknown).
    std::int32_t LineOfAddrEx(std::uintptr_t address, std::uintptr_t& next) const;
    std::int32_t LineOfAddr(std::uintptr_t address) const {
        std::uintptr_t next;
        return LineOfAddrEx(address, next);
    }

    // --- adding rules, used by the readers
    // SegmentOfAddr while reading: the segment itself, or nullptr.
    const TMfSegment* SegmentAt(std::uint8_t cls, std::uintptr_t address) const;
    void AddSegment(std::uint8_t cls, bool addBase, bool sort, bool merge, WideString unitName, std::uintptr_t length,
                    std::uintptr_t start);
    void AddPublic(std::uint8_t cls, WideString name, bool adjustSegments, std::uintptr_t offset);
    void AddLine(std::int32_t line, std::uintptr_t address, bool onlyAscending);
    void SortSegments();
    void SortPublics();
    void SortLines();
    // Closes the gaps between neighbouring segments of one class and merges neighbours of one
    // unit; with touchingOnly only segments that reach the next one are stretched.
    void CloseGaps(bool touchingOnly);
    // Stretches the last segment to end at the top of code, when that is known.
    void EndLastSegmentAtTopOfCode();

    // The debug file named by the base name with its extension replaced (ext with its dot).
    WideString DebugFileName(const WideString& ext) const;
    // The debug files beside the module, in order: the module's own ELF symbols and lines, then
    // <base>.map, <base>.vel and <base>.jdbg; compactOnly reads only <base>.vel.
    bool ReadDebugFiles(bool compactOnly);

    bool CodeOnly = false;
    std::vector<TMfSegment> Segments;
    std::vector<TMfPublic> Publics;
    std::vector<TMfLine> Lines;
    std::uintptr_t EntryPoint = 0;
    std::uintptr_t BaseOfData = 0;
    std::uintptr_t TopOfData = 0;
    std::uintptr_t ModuleHandle = 0;
    bool Valid = false;
    std::uintptr_t BaseOfCode = 0;
    std::uintptr_t TopOfCode = 0;
    WideString ModuleFileName;
    WideString DebugFileBase;
    AnsiString MinDebugInfo;          // 31 characters when the module carries minimal debug information
    std::int32_t LastAddedSeg[2]{-1, -1};  // indexed by class: data, code
    std::uintptr_t BaseCorrection = 0;

private:
    std::size_t FirstSegmentOfClass(std::uint8_t cls) const;
    std::size_t EndSegmentOfClass(std::uint8_t cls) const;
    bool UnitKnown(const WideString& unit) const;
    void ReadSources(bool compactOnly);
};

// Reads a whole file of at most kMaxDebugFileSize bytes; false when it cannot be opened, is not
// a regular file, is larger, or is not read whole.
bool ReadDebugFile(const WideString& fileName, AnsiString& bytes);

// --- the module cache

// The debug information of the module holding address (0: the crash reporter's own module).
// A valid object is shared with the cache; an invalid one belongs to the caller alone. The cache
// is locked, and an entry is rebuilt when the module's file changes (modification time in
// nanoseconds, inode, size) or it is loaded at another address; a stale object lives on while a
// caller still holds it. Never raises.
std::shared_ptr<const TMapFile> GetMapFileOfAddr(std::uintptr_t address);

// Empties the cache (the objects stay alive while held).
void ClearMapFileCache();

// Module, unit, line and function of address (0: the caller's return address - 1). False when
// the module has no valid debug information.
bool GetAddrInfo(std::uintptr_t address, WideString& moduleFileName, WideString& unitName, std::int32_t& line,
                 std::uintptr_t& publicAddr, WideString& publicName);

// --- address-to-text hooks read by the stack tracer and the bug report

// "unit.name" (or the name alone) of the public starting exactly at address; with a "%" in it
// (names of minimal debug information) " (" + module file name + ")" follows. Else empty.
using TPublicNameOfAddrProc = WideString (*)(std::uintptr_t address);
// Keeps the previous answer while line != 0 and last <= address < next; else looks the line up
// (negative becomes 0) and sets last = address and next = where the next line starts.
using TCachedLineOfAddrProc = void (*)(std::uintptr_t address, std::int32_t& line, std::uintptr_t& lastAddress,
                                       std::uintptr_t& nextAddress);
extern std::atomic<TPublicNameOfAddrProc> PublicNameOfAddr;
extern std::atomic<TCachedLineOfAddrProc> CachedLineOfAddr;

WideString DefaultPublicNameOfAddr(std::uintptr_t address);
void DefaultCachedLineOfAddr(std::uintptr_t address, std::int32_t& line, std::uintptr_t& lastAddress,
                             std::uintptr_t& nextAddress);

// Gives the decoder and the function listing their names and line numbers from the debug
// information (their hooks stay empty until this runs). Called at the crash reporter's start.
void InstallDebugInfoHooks();

} // namespace txdv::vel
