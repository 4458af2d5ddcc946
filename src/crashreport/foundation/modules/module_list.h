#pragma once
// The modules of the own process by name: the crash reporter's own module, the file of a
// module, and the list of loaded modules.
#include <cstdint>
#include <string>
#include <vector>

namespace txdv::vel {

struct TModule {
    std::uintptr_t Handle = 0;  // where its ELF header is mapped (vel_memory.h)
    std::string FileName;       // without folder
};
using TDAModule = std::vector<TModule>;

// Takes the crash reporter's module: the one holding this library's code.
void SetModuleInstance();
// The module set by SetModuleInstance (taken on first use when it has not run).
std::uintptr_t ModuleInstance();
// The executable's module.
std::uintptr_t MainModule();

// The full file name of a loaded module; the executable's is /proc/self/exe resolved. Empty
// for a module that is not loaded or has no file (the vDSO).
std::string GetModulePath(std::uintptr_t module);

// Every loaded module that has a file, the executable first, in the loader's order.
TDAModule GetModuleList();

} // namespace txdv::vel
