#pragma once
// The walk over the loaded ELF objects of the process, shared by the memory, export and note
// readers. Internal to the foundation.
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace txdv::vel::elfmod {

inline constexpr std::uintptr_t kPage = 4096;

template <class F>
struct PhdrWalk {
    F fn;
    static int Callback(dl_phdr_info* info, std::size_t, void* data) {
        return static_cast<PhdrWalk*>(data)->fn(info) ? 1 : 0;
    }
};

// Calls fn(info) for each loaded object until it returns true.
template <class F>
void ForEachModule(F fn) {
    PhdrWalk<F> walk{fn};
    ::dl_iterate_phdr(&PhdrWalk<F>::Callback, &walk);
}

inline bool ModuleHolds(const dl_phdr_info* info, std::uintptr_t address) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t s = info->dlpi_addr + ph.p_vaddr;
        if (address >= s && address - s < ph.p_memsz) return true;
    }
    return false;
}

// A module's handle: the address its ELF header is mapped at (the lowest PT_LOAD page).
inline std::uintptr_t ModuleHandle(const dl_phdr_info* info) {
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) lowest = std::min<std::uintptr_t>(lowest, info->dlpi_addr + (ph.p_vaddr & ~(kPage - 1)));
    }
    return lowest == UINTPTR_MAX ? info->dlpi_addr : lowest;
}

// True when [address, address + count) lies in one readable PT_LOAD segment of the module: such
// memory stays mapped while the module is loaded, so it can be read directly.
inline bool ModuleReadable(const dl_phdr_info* info, std::uintptr_t address, std::size_t count) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0) continue;
        const std::uintptr_t s = info->dlpi_addr + ph.p_vaddr;
        if (address >= s && address - s <= ph.p_memsz && count <= ph.p_memsz - (address - s)) return true;
    }
    return false;
}

// Dynamic-section pointers are relocated by the loader in most objects, not in the vDSO.
inline std::uintptr_t DynPointer(std::uintptr_t value, std::uintptr_t bias, std::uintptr_t handle) {
    return value < handle ? value + bias : value;
}

// The file a module was loaded from: the loader's name, or /proc/self/exe for the program,
// whose name the loader leaves empty.
std::string ModuleFileName(const dl_phdr_info* info);

} // namespace txdv::vel::elfmod
