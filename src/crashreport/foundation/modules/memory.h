#pragma once
// Memory of the own process as the crash reporter sees it: a snapshot of the address space,
// reads that never fault, and the modules (loaded ELF objects) that hold code.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace txdv::vel {

// Region kinds of a snapshot.
enum : std::uint8_t {
    rkNone = 0,      // unmapped, or mapped without any access
    rkExecOnly = 1,  // executable but not readable
    rkReadable = 2,
};

struct TDARegion {
    std::uintptr_t Start = 0;
    std::uintptr_t End = 0;  // one past the last byte
    std::uint8_t Kind = rkNone;
};

// A snapshot of the address space taken from /proc/self/maps: consecutive regions of the same
// kind merged, sorted by address. Reads checked against it go through process_vm_readv, so a
// region unmapped since the snapshot gives a failed read, never a fault. It caches the last
// pages it read: one snapshot serves one thread at a time.
class TDATryRead {
public:
    std::vector<TDARegion> Regions;

    // Kind of [address, address + count): the kind of the region holding all of it, else rkNone.
    std::uint8_t KindOf(std::uintptr_t address, std::size_t count) const;
    // The region holding address, or nullptr.
    const TDARegion* RegionOf(std::uintptr_t address) const;

    // Copies up to max bytes from address, stopping at the first byte that cannot be read;
    // returns the count copied. Served from a two-page cache.
    std::size_t Fetch(std::uintptr_t address, std::uint8_t* destination, std::size_t max) const;

private:
    mutable std::uintptr_t cacheBase_ = 0;
    mutable std::size_t cacheValid_ = 0;
    mutable std::unique_ptr<std::uint8_t[]> cache_;
};

using TSnapshot = std::unique_ptr<TDATryRead>;

// A new snapshot of the whole address space; nullptr when /proc/self/maps cannot be read.
TSnapshot SnapshotAddressSpace();
// Releases the snapshot.
void EndSafeReads(TSnapshot& snapshot);

// Copies count bytes from address to destination only when the whole range can be read; true
// when copied. With a snapshot, the range must lie in one region of it (execute-only code is
// read through /proc/self/mem); without, the read is tried directly. Never faults.
bool SafeRead(std::uintptr_t address, void* destination, std::size_t count, const TDATryRead* snapshot);

// The id of this process without a system call after the first (a forked child asks again).
pid_t OwnPid();

// Reads up to max bytes from address without a snapshot, stopping at the first unreadable byte.
std::size_t SafeFetch(std::uintptr_t address, std::uint8_t* destination, std::size_t max);

// True when [address, address + count) lies in readable memory (a run of mapped regions with
// read rights). False for PROT_NONE, execute-only memory and ranges running past the region.
bool IsReadableMem(std::uintptr_t address, std::size_t count);

// True when the address lies in a mapping with any access right (the counterpart of committed
// memory; PROT_NONE reservations and unmapped addresses are not).
bool IsCommittedMem(std::uintptr_t address, const TDATryRead* snapshot = nullptr);

// The code range [start, end) that holds address: the executable segment of the loaded module
// that holds it, else the mapped region around it. False when the address is not mapped.
bool FindCodeRange(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end,
                   const TDATryRead* snapshot = nullptr);

// The range [start, end) of the function whose unwind entry (.eh_frame_hdr of its module)
// covers address. False when the module has no such table or no entry covers the address.
bool FindUnwindRange(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end);

// The handle of the loaded module holding address (the address its ELF header is mapped at),
// and its file name; false when no module holds it.
bool FindModuleOfAddr(std::uintptr_t address, std::uintptr_t& module, std::string& fileName);

// The name of the dynamic symbol (.dynsym) of the module whose address equals address; empty
// when none. Module 0 means the module holding the address. With undecorate, C++ names are given
// demangled. (Lives with the export readers, vel_elf_exports.h, which also has the wide form.)
std::string ExportNameOfAddr(std::uintptr_t module, std::uintptr_t address, bool undecorate);

// One mapping of /proc/self/maps as it stands (not merged with its neighbours).
struct TMapping {
    std::uintptr_t Start = 0;
    std::uintptr_t End = 0;  // one past the last byte
    bool Read = false, Write = false, Exec = false;
};
// The mapping holding address; false when none does or /proc/self/maps cannot be read.
bool FindMapping(std::uintptr_t address, TMapping& mapping);
// The writable mapping of the stack that stackPointer points into; for an overflowed stack, whose
// pointer lies in its guard page or in the gap the kernel keeps below it, the writable mapping
// just above.
bool FindStackMapping(std::uintptr_t stackPointer, TMapping& mapping);

// Every mapping in address order, as /proc/self/maps lists them now (never from a scope); false
// when it cannot be read.
bool ListMappings(std::vector<TMapping>& mappings);

// While one is open on a thread, FindMapping on that thread answers from one reading of
// /proc/self/maps made when it opened (an address mapped since is looked up afresh), and the
// import readers read the tables of modules that it lists as readable in place. For a run of
// work that leaves each protection as it found it: the crash reporter's start-up and shut-down,
// which patch many pages and read every module's imports.
class TMappingsScope {
public:
    TMappingsScope();
    ~TMappingsScope();
    TMappingsScope(const TMappingsScope&) = delete;
    TMappingsScope& operator=(const TMappingsScope&) = delete;

private:
    std::vector<TMapping> mappings_;
    bool open_ = false;
};
// True when the thread's open scope lists [address, address + count) as readable throughout;
// false without a scope.
bool ListedReadable(std::uintptr_t address, std::size_t count);

// A loaded module as the dynamic linker lists it (valid during the walk only).
struct TLoadedModule {
    std::uintptr_t Handle = 0;  // where its ELF header is mapped
    std::uintptr_t Bias = 0;    // added to its virtual addresses (0 for a non-PIE executable)
    const char* Name = "";      // the loader's name: empty for the executable
    const void* Phdrs = nullptr;  // its program headers (ElfW(Phdr))
    int PhdrCount = 0;
    // The address lies in one of its PT_LOAD segments.
    bool Holds(std::uintptr_t address) const;
};
// Calls fn for each loaded module, in the loader's order, until fn returns true.
void ForEachLoadedModule(const std::function<bool(const TLoadedModule&)>& fn);

// The relocation and symbol tables of a module's dynamic section (addresses in memory, 0 when
// absent), read through safe reads.
struct TDynamicTables {
    std::uintptr_t JmpRel = 0, PltRelSize = 0;  // DT_JMPREL, DT_PLTRELSZ
    std::uintptr_t Rela = 0, RelaSize = 0;      // DT_RELA, DT_RELASZ
    std::uintptr_t RelaCount = 0;               // DT_RELACOUNT: the leading R_X86_64_RELATIVE entries of DT_RELA
    std::uintptr_t SymTab = 0, StrTab = 0, StrSize = 0;
    std::uintptr_t VerSym = 0, VerNeed = 0, VerNeedCount = 0;
};
bool ReadDynamicTables(const TLoadedModule& module, TDynamicTables& tables);

// For a pointer cell of an import (a GOT slot of a module): the name of the symbol the dynamic
// linker binds to it, from the module's relocations; empty when the cell is no import slot.
std::string ImportNameOfCell(std::uintptr_t cell);

} // namespace txdv::vel
