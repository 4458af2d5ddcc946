#pragma once
// Readers of PE modules (Windows executables and DLLs, PE32 and PE32+) over their bytes: headers,
// data directories, the section mapping of RVAs, exports by name and by ordinal with forwarders,
// export names of addresses, and the version resource. Nothing of the bytes is trusted: every
// offset, count and size is checked against the buffer before it is used, so truncated or lying
// bytes give false, 0 or an empty text, never a read outside the buffer. Nothing here raises.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A PE module's bytes: its file as stored (FileLayout: RVAs map through the section table) or its
// image as a loader lays it out (an RVA is an offset into the bytes).
struct TPeView {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    bool FileLayout = true;
};

struct TPeDataDirectory {
    std::uint32_t VirtualAddress = 0;
    std::uint32_t Size = 0;
};

struct TPeSection {
    std::string Name;  // up to 8 characters
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::uint32_t Characteristics = 0;
};

inline constexpr std::uint16_t kPe32Magic = 0x10B;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;

// The headers of a module as far as they lie inside its bytes.
struct TPeHeaders {
    std::uint32_t NtOffset = 0;  // where "PE\0\0" stands (e_lfanew)
    std::uint16_t Machine = 0;
    std::uint16_t NumberOfSections = 0;  // as stored; Sections holds those inside the bytes
    std::uint32_t TimeDateStamp = 0;
    std::uint16_t SizeOfOptionalHeader = 0;
    std::uint16_t Characteristics = 0;
    std::uint16_t Magic = 0;  // kPe32PlusMagic: PE32+; anything else is read as PE32
    std::uint64_t ImageBase = 0;
    std::uint32_t AddressOfEntryPoint = 0;
    std::uint32_t BaseOfCode = 0;
    std::uint32_t SizeOfCode = 0;
    std::uint32_t SizeOfImage = 0;
    std::uint32_t SizeOfHeaders = 0;
    std::uint32_t NumberOfRvaAndSizes = 0;  // as stored
    // The directories that the stored count, the optional header's size and the bytes all hold
    // (at most 16).
    std::vector<TPeDataDirectory> DataDirectories;
    std::vector<TPeSection> Sections;
    bool Is64() const { return Magic == kPe32PlusMagic; }
};

// The headers: "MZ" at offset 0, the offset at 60 naming the "PE\0\0" signature, the file header
// and the optional header after it. False when any of them does not lie inside the bytes.
bool GetNtHeaders(const TPeView& module, TPeHeaders& headers);

// Data directory index (0 exports, 1 imports, 2 resources, ...). False without valid headers, or
// when the module does not have that many directories.
bool GetDataDirectory(const TPeView& module, unsigned index, TPeDataDirectory& directory);
// Data directory 0, the exports.
bool GetExportDirectory(const TPeView& module, TPeDataDirectory& directory);

// The file offset of rva: the section whose virtual address is at most rva and (for all but the
// last) whose successor's virtual address is above it gives rva + its raw data pointer - its
// virtual address; rva unchanged when no section fits (it lies in the headers).
std::uint32_t RvaToFileOffset(const TPeHeaders& headers, std::uint32_t rva);

// The count bytes at rva, or nullptr when they do not lie inside the module's bytes.
const std::uint8_t* PeRvaBytes(const TPeView& module, const TPeHeaders& headers, std::uint32_t rva, std::size_t count);

// One entry of the export address table.
struct TPeExport {
    std::uint32_t Ordinal = 0;  // ordinal base + index
    std::uint32_t Rva = 0;
    std::string Name;           // empty for an export without a name (NONAME)
    std::string Forwarder;      // "Module.Function" when the RVA lies inside the export directory
};

// Every non-empty entry of the export address table, by ordinal, with its first name. Empty
// without an export directory or when its tables do not lie inside the bytes.
std::vector<TPeExport> ReadPeExports(const TPeView& module);

// Where an export ends up: a module and an RVA inside it.
struct TPeExportTarget {
    const TPeView* Module = nullptr;
    std::uint32_t Rva = 0;
};

// Gives the view of another module named by a forwarder ("KERNEL32" of "KERNEL32.Sleep"), or
// nullptr when it is not at hand.
using TPeModuleResolver = std::function<const TPeView*(const std::string& moduleName)>;

// Forwarder chains longer than this are taken for loops and fail.
inline constexpr int kMaxForwarderDepth = 16;

// The export called name (compared exactly) through the name and ordinal tables. A forwarder
// ('Module.Function', or 'Module.#ordinal') is followed into the module the resolver gives.
// False when there is no such export, the forwarder's module is not at hand, or the chain is
// longer than kMaxForwarderDepth.
bool FindExportByName(const TPeView& module, std::string_view name, TPeExportTarget& target,
                      const TPeModuleResolver& resolve = {});
// The export with that ordinal (ordinal - ordinal base indexes the address table), forwarders
// followed as above.
bool FindExportByOrdinal(const TPeView& module, std::uint32_t ordinal, TPeExportTarget& target,
                         const TPeModuleResolver& resolve = {});

// The name of the export whose RVA equals rva (through the name and ordinal tables); "#" and its
// ordinal in decimal when it has no name; empty when no export has that RVA. With undecorate, a
// decorated name (UndecorateName) is given as unit + "." + its undecorated form.
AnsiString ExportNameOfAddr(const TPeView& module, std::uint32_t rva, bool undecorate);
WideString ExportNameOfAddrW(const TPeView& module, std::uint32_t rva, bool undecorate);

// The first version resource (type 16) of the module: its VS_VERSIONINFO bytes. False when the
// module has none inside its bytes.
bool FindPeVersionResource(const TPeView& module, std::string_view& bytes);

// The version text of VS_VERSIONINFO bytes: the fixed file version when either of its dwords is
// non-zero (VersionNumbersTextW); else the value of "\StringFileInfo\<key>\FileVersion", trimmed,
// where key is the first translation of "\VarFileInfo\Translation" as 8 hexadecimal digits
// (language, then code page; compared ignoring case). Empty when neither is there.
WideString VersionInfoText(std::string_view versionInfo);

// The version text of a PE module's bytes; empty without a version resource.
WideString GetPeFileVersionText(const TPeView& module);

// The version text of a file: of a PE file its version resource; of an ELF file its "TXDV" note
// of type "VERSION" and name "FileVersion" (a UTF-8 text), trimmed. Empty when the file has none
// or cannot be read.
WideString GetFileVersionText(const WideString& fileName);

} // namespace txdv::vel
