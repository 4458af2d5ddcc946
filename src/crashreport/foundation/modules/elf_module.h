#pragma once
// The one walk over the loaded ELF objects of the process and the one reader of their dynamic
// sections and relocations, shared by the memory, module, export, import and note readers.
// Internal to the foundation; ForEachLoadedModule and ReadDynamicTables (vel_memory.h) are their
// public forms.
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel::elfmod {

inline constexpr std::uintptr_t kPage = 4096;

// The module the loader describes by info, its handle worked out.
TLoadedModule LoadedModule(const dl_phdr_info& info);

// Calls fn(const TLoadedModule&) for each loaded module, in the loader's order, until it returns
// true. The loader's lock is held meanwhile: no module comes or goes.
template <class F>
void ForEachModule(F fn) {
    ::dl_iterate_phdr([](dl_phdr_info* info, std::size_t, void* data) { return (*static_cast<F*>(data))(LoadedModule(*info)) ? 1 : 0; },
                      &fn);
}

// Calls fn(const TLoadedModule&) for the first loaded module that match(module) accepts; false
// when there is none.
template <class Match, class F>
bool WithModuleWhere(Match match, F fn) {
    bool found = false;
    ForEachModule([&](const TLoadedModule& m) {
        if (!match(m)) return false;
        fn(m);
        found = true;
        return true;
    });
    return found;
}
// The same for the module with that handle (0: the program, the loader's first).
template <class F>
bool WithModule(std::uintptr_t handle, F fn) {
    return WithModuleWhere([handle](const TLoadedModule& m) { return handle == 0 || m.Handle == handle; }, fn);
}
// The same for the module one of whose segments holds address.
template <class F>
bool WithModuleHolding(std::uintptr_t address, F fn) {
    return WithModuleWhere([address](const TLoadedModule& m) { return m.Holds(address); }, fn);
}

inline std::span<const ElfW(Phdr)> ProgramHeaders(const TLoadedModule& m) {
    return {static_cast<const ElfW(Phdr)*>(m.Phdrs), static_cast<std::size_t>(m.PhdrCount)};
}

// True when [address, address + count) lies in one readable PT_LOAD segment of the module: such
// memory stays mapped while the module is loaded, so it can be read directly.
inline bool ModuleReadable(const TLoadedModule& m, std::uintptr_t address, std::size_t count) {
    for (const ElfW(Phdr)& ph : ProgramHeaders(m)) {
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0) continue;
        const std::uintptr_t s = m.Bias + ph.p_vaddr;
        if (address >= s && address - s <= ph.p_memsz && count <= ph.p_memsz - (address - s)) return true;
    }
    return false;
}

// The name a module was loaded by: the loader's name, or the program's file (/proc/self/exe
// resolved) for the program, which the loader leaves unnamed.
std::string ModuleFileName(const TLoadedModule& m);
// The file a module was loaded from: that name when it has a folder; empty for the vDSO, which
// has no file.
std::string ModuleFile(const TLoadedModule& m);

// The dynamic section's tables, with the symbol hash tables.
struct TDynamicSection : TDynamicTables {
    std::uintptr_t GnuHash = 0, Hash = 0;  // DT_GNU_HASH, DT_HASH
};
// Reads the module's dynamic section (PT_DYNAMIC) through safe reads; false without a symbol or
// string table.
bool ReadDynamicSection(const TLoadedModule& module, TDynamicSection& section);

template <class T>
bool ReadValue(std::uintptr_t address, T& value) {
    return SafeRead(address, &value, sizeof value, nullptr);
}

// Calls fn(rela, table, index) for the entries of DT_JMPREL, then of DT_RELA, until it returns
// true. False when an entry could not be read. The entries are read a run at a time: a large
// module has tens of thousands.
template <class F>
bool ForEachRelocation(const TDynamicTables& t, F fn) {
    ElfW(Rela) run[256];
    for (const auto& [table, size] : {std::pair{t.JmpRel, t.PltRelSize}, std::pair{t.Rela, t.RelaSize}}) {
        const std::size_t count = table != 0 ? size / sizeof(ElfW(Rela)) : 0;
        for (std::size_t i = 0; i < count;) {
            const std::size_t want = std::min(count - i, std::size(run));
            auto* into = reinterpret_cast<std::uint8_t*>(run);
            const std::size_t got = SafeFetch(table + i * sizeof run[0], into, want * sizeof run[0]) / sizeof run[0];
            for (std::size_t k = 0; k < got; ++k, ++i)
                if (fn(run[k], table, i)) return true;
            if (got < want) return false;
        }
    }
    return true;
}

// The text at offset of the string table, within its size and at most 1024 characters.
std::string DynamicString(const TDynamicTables& t, std::uintptr_t offset);

} // namespace txdv::vel::elfmod
