#pragma once
// The code and data ranges of the loaded modules and the files behind them, as the debug
// information and the stack tracer need them (built on the module walk of vel_memory.h).
#include <cstdint>
#include <string>
#include <vector>

namespace txdv::vel {

struct TModuleRanges {
    std::uintptr_t Handle = 0;    // where the ELF header is mapped (the lowest PT_LOAD page)
    std::uintptr_t Bias = 0;      // added to the file's virtual addresses (0 for a fixed executable)
    std::uintptr_t CodeBase = 0;  // the executable PT_LOAD segments: first start ..
    std::uintptr_t CodeTop = 0;   // .. end of the last (one past)
    std::uintptr_t DataBase = 0;  // the writable PT_LOAD segments, lowest start ..
    std::uintptr_t DataTop = 0;   // .. highest end; both 0 when there is none
    std::string Path;             // the file; empty for the vDSO
};

// The module one of whose PT_LOAD segments holds address; false when none.
bool FindModuleRanges(std::uintptr_t address, TModuleRanges& module);
// The module loaded at handle; false when none.
bool FindModuleRangesByHandle(std::uintptr_t handle, TModuleRanges& module);
// Every loaded module with code, ordered by the start of its code.
std::vector<TModuleRanges> AllModuleRanges();

} // namespace txdv::vel
