#pragma once
// The loaded ELF objects of the own process as the debug-information reader and the stack
// tracer see them: load address, bias, code and data ranges and the file behind each.
#include <cstdint>
#include <string>
#include <vector>

struct dl_phdr_info;

namespace txdv::vel {

// Of a module as dl_iterate_phdr describes it: whether one of its PT_LOAD segments holds
// address, and its handle (the lowest PT_LOAD page).
bool PhdrHolds(const dl_phdr_info* info, std::uintptr_t address);
std::uintptr_t PhdrHandle(const dl_phdr_info* info);

struct TLoadedModule {
    std::uintptr_t Handle = 0;    // where the ELF header is mapped (the lowest PT_LOAD page)
    std::uintptr_t Bias = 0;      // added to the file's virtual addresses (0 for a fixed executable)
    std::uintptr_t CodeBase = 0;  // the executable PT_LOAD segments: first start ..
    std::uintptr_t CodeTop = 0;   // .. end of the last (one past)
    std::uintptr_t DataBase = 0;  // the writable PT_LOAD segments, lowest start ..
    std::uintptr_t DataTop = 0;   // .. highest end; both 0 when there is none
    std::string Path;             // the file; the main program's from /proc/self/exe; empty for the vDSO
};

// The module one of whose PT_LOAD segments holds address; false when none.
bool FindLoadedModule(std::uintptr_t address, TLoadedModule& module);
// The module loaded at handle; false when none.
bool FindLoadedModuleByHandle(std::uintptr_t handle, TLoadedModule& module);
// Every loaded module with code, ordered by the start of its code.
std::vector<TLoadedModule> LoadedModules();

} // namespace txdv::vel
