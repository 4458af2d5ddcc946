/*
 * Finds modules of the own process through the loader's walk. The crash reporter's module is
 * located once from the address of its own code and kept in an atomic, and the executable is the
 * walk's first entry.
 */
#include "crashreport/foundation/modules/module_list.h"

#include <atomic>

#include "crashreport/foundation/modules/elf_module.h"

namespace txdv::vel {
namespace {

// 0 means not taken yet; a lookup that fails also leaves 0, so ModuleInstance tries again on its
// next call.
std::atomic<std::uintptr_t> moduleInstance{0};

std::string WithoutFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void SetModuleInstance() {
    std::uintptr_t module = 0;
    std::string ignored;
    FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(&SetModuleInstance), module, ignored);
    moduleInstance.store(module);
}

std::uintptr_t ModuleInstance() {
    if (moduleInstance.load() == 0) SetModuleInstance();
    return moduleInstance.load();
}

std::uintptr_t MainModule() {
    std::uintptr_t handle = 0;
    // Stops at the first entry the loader lists; handle stays 0 when the walk yields nothing.
    ForEachLoadedModule([&](const TLoadedModule& m) {
        handle = m.Handle;
        return true;
    });
    return handle;
}

std::string GetModulePath(std::uintptr_t module) {
    std::string path;
    if (module != 0) elfmod::WithModule(module, [&](const TLoadedModule& m) { path = elfmod::ModuleFile(m); });
    return path;
}

TDAModule GetModuleList() {
    TDAModule list;
    list.reserve(16);
    elfmod::ForEachModule([&](const TLoadedModule& m) {
        const std::string path = elfmod::ModuleFile(m);
        // Modules whose file comes back empty are left out; the rest keep only what follows the
        // last '/'.
        if (!path.empty()) list.push_back({m.Handle, WithoutFolder(path)});
        return false;
    });
    return list;
}

} // namespace txdv::vel
