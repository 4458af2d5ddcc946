/*
 * Describes the ELF objects loaded in this process by walking dl_iterate_phdr and reading each
 * object's program headers. Describe turns one object's headers into a TLoadedModule. Find runs
 * the walk until a predicate matches and describes only that object. LoadedModules describes every
 * object, keeps those with executable segments and sorts them by code start.
 */
#include "crashreport/foundation/vel_loaded_module.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>

namespace txdv::vel {

namespace {

constexpr std::uintptr_t kPage = 4096;

std::string MainProgramPath() {
    char buf[4096];
    // The last byte of buf is never filled, and a failed or empty readlink gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

std::uintptr_t PhdrHandle(const dl_phdr_info* info) {
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // Rounding p_vaddr down to its page gives the mapped header: a segment at p_vaddr 0x1234
        // with bias 0x400000 yields 0x401000.
        if (ph.p_type == PT_LOAD) lowest = std::min(lowest, info->dlpi_addr + (ph.p_vaddr & ~(kPage - 1)));
    }
    return lowest == UINTPTR_MAX ? info->dlpi_addr : lowest;
}

bool PhdrHolds(const dl_phdr_info* info, std::uintptr_t address) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t s = info->dlpi_addr + ph.p_vaddr;
        // Comparing the offset instead of s + p_memsz avoids wrapping at the top of the address
        // space; a zero-size segment holds nothing.
        if (address >= s && address - s < ph.p_memsz) return true;
    }
    return false;
}

namespace {

void Describe(const dl_phdr_info* info, TLoadedModule& m) {
    m = TLoadedModule{};
    m.Bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t end = start + ph.p_memsz;
        if ((ph.p_flags & PF_X) != 0) {
            // CodeBase is the start of the first executable segment in header order, while
            // DataBase takes the lowest writable start.
            if (m.CodeBase == 0) m.CodeBase = start;
            m.CodeTop = std::max(m.CodeTop, end);
        }
        if ((ph.p_flags & PF_W) != 0) {
            m.DataBase = m.DataBase == 0 ? start : std::min(m.DataBase, start);
            m.DataTop = std::max(m.DataTop, end);
        }
    }
    m.Handle = PhdrHandle(info);
    const char* name = info->dlpi_name;
    // An empty name is the main program; a name without a leading '/' leaves Path empty.
    if (name == nullptr || name[0] == '\0')
        m.Path = MainProgramPath();
    else if (name[0] == '/')
        m.Path = name;  // the vDSO's name is no file
}

template <class Match>
bool Find(Match match, TLoadedModule& module) {
    struct Walk {
        Match* match;
        TLoadedModule* out;
        bool found;
    } walk{&match, &module, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* w = static_cast<Walk*>(data);
            // Returning 0 lets dl_iterate_phdr go on and 1 stops it at the first match, so module
            // is written only when one is found.
            if (!(*w->match)(info)) return 0;
            Describe(info, *w->out);
            w->found = true;
            return 1;
        },
        &walk);
    return walk.found;
}

} // namespace

bool FindLoadedModule(std::uintptr_t address, TLoadedModule& module) {
    return Find([address](const dl_phdr_info* info) { return PhdrHolds(info, address); }, module);
}

bool FindLoadedModuleByHandle(std::uintptr_t handle, TLoadedModule& module) {
    return Find([handle](const dl_phdr_info* info) { return PhdrHandle(info) == handle; }, module);
}

std::vector<TLoadedModule> LoadedModules() {
    std::vector<TLoadedModule> out;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            TLoadedModule m;
            Describe(info, m);
            // A module without executable segments keeps CodeTop 0 and is left out.
            if (m.CodeTop > m.CodeBase) static_cast<std::vector<TLoadedModule>*>(data)->push_back(std::move(m));
            return 0;
        },
        &out);
    std::sort(out.begin(), out.end(), [](const TLoadedModule& a, const TLoadedModule& b) { return a.CodeBase < b.CodeBase; });
    return out;
}

} // namespace txdv::vel
