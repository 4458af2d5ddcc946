/*
 * Answers questions about the process's modules through ForEachLoadedModule: the module holding
 * this code, the first module visited, a module's file path and a list of named modules. The first
 * module visited stands for the program, whose empty loader name is replaced by the /proc/self/exe
 * link. moduleInstance caches the module of this code.
 */
#include "crashreport/foundation/vel_module_list.h"

#include <unistd.h>

#include <atomic>
#include <climits>

#include "crashreport/foundation/vel_memory.h"

namespace txdv::vel {
namespace {

std::atomic<std::uintptr_t> moduleInstance{0};

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A result that fills the whole buffer may be cut off, so it yields an empty path.
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                                 : std::string();
}

// The loader names the executable "" and the vDSO without a folder; only files have a "/".
std::string FileOf(const TLoadedModule& m, bool first) {
    if (first && m.Name[0] == '\0') return ExecutablePath();
    return m.Name[0] == '/' ? std::string(m.Name) : std::string();
}

std::string WithoutFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void SetModuleInstance() {
    std::uintptr_t module = 0;
    std::string ignored;
    // Looks up the module holding this function's own code; its path is not needed.
    FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(&SetModuleInstance), module, ignored);
    moduleInstance.store(module);
}

std::uintptr_t ModuleInstance() {
    // 0 means not found yet, so a failed lookup is tried again on the next call.
    if (moduleInstance.load() == 0) SetModuleInstance();
    return moduleInstance.load();
}

std::uintptr_t MainModule() {
    std::uintptr_t handle = 0;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        handle = m.Handle;
        return true;
    });
    return handle;
}

std::string GetModulePath(std::uintptr_t module) {
    std::string path;
    bool first = true;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        // Taken before first is cleared, so only the very first module visited gets the executable
        // path.
        const bool isFirst = first;
        first = false;
        if (m.Handle != module) return false;
        path = FileOf(m, isFirst);
        return true;
    });
    return path;
}

TDAModule GetModuleList() {
    TDAModule list;
    list.reserve(16);
    bool first = true;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        const std::string path = FileOf(m, first);
        first = false;
        // Modules without a file path, such as the vDSO, are left out.
        if (!path.empty()) list.push_back({m.Handle, WithoutFolder(path)});
        return false;
    });
    return list;
}

} // namespace txdv::vel
