/*
 * Derives code and data ranges of loaded modules from their PT_LOAD program headers during the
 * loader's walk. FindRanges keeps the first module a predicate accepts, and AllModuleRanges
 * collects every module that has code. Both tell RangesOf whether the module is the walk's first
 * entry, because that is how the executable, whose loader name is empty, gets its file.
 */
#include "crashreport/foundation/modules/module_ranges.h"

#include <link.h>

#include <algorithm>
#include <functional>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"

namespace txdv::vel {

namespace {

// The executable's file does not move while the process runs.
const std::string& ExecutableFile() {
    // Computed on the first call and reused after that.
    static const std::string path = GetModulePath(MainModule());
    return path;
}

TModuleRanges RangesOf(const TLoadedModule& m, bool first) {
    TModuleRanges r;
    r.Handle = m.Handle;
    r.Bias = m.Bias;
    const auto* ph = static_cast<const ElfW(Phdr)*>(m.Phdrs);
    for (int i = 0; i < m.PhdrCount; ++i) {
        if (ph[i].p_type != PT_LOAD) continue;
        const std::uintptr_t start = m.Bias + ph[i].p_vaddr, end = start + ph[i].p_memsz;
        if ((ph[i].p_flags & PF_X) != 0) {
            // The first executable segment seeds CodeBase, since the default 0 would win every
            // min; later segments only widen the range.
            if (r.CodeTop == 0) r.CodeBase = start;
            r.CodeBase = std::min(r.CodeBase, start);
            r.CodeTop = std::max(r.CodeTop, end);
        }
        if ((ph[i].p_flags & PF_W) != 0) {
            r.DataBase = r.DataTop == 0 ? start : std::min(r.DataBase, start);
            r.DataTop = std::max(r.DataTop, end);
        }
    }
    // The loader names the executable "" and the vDSO without a folder; only files have a "/".
    if (first && m.Name[0] == '\0')
        r.Path = ExecutableFile();
    else if (m.Name[0] == '/')
        r.Path = m.Name;
    return r;
}

bool FindRanges(const std::function<bool(const TLoadedModule&)>& match, TModuleRanges& out) {
    bool first = true, found = false;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        // first is cleared for every entry, matched or not, so only the walk's first entry is
        // taken as the executable.
        const bool isFirst = first;
        first = false;
        if (!match(m)) return false;
        out = RangesOf(m, isFirst);
        found = true;
        return true;
    });
    return found;
}

} // namespace

bool FindModuleRanges(std::uintptr_t address, TModuleRanges& module) {
    return FindRanges([address](const TLoadedModule& m) { return m.Holds(address); }, module);
}

bool FindModuleRangesByHandle(std::uintptr_t handle, TModuleRanges& module) {
    return FindRanges([handle](const TLoadedModule& m) { return m.Handle == handle; }, module);
}

std::vector<TModuleRanges> AllModuleRanges() {
    std::vector<TModuleRanges> out;
    bool first = true;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        TModuleRanges r = RangesOf(m, first);
        first = false;
        // A module without an executable segment keeps CodeTop 0 and is dropped before sorting.
        if (r.CodeTop > r.CodeBase) out.push_back(std::move(r));
        return false;
    });
    std::sort(out.begin(), out.end(), [](const TModuleRanges& a, const TModuleRanges& b) { return a.CodeBase < b.CodeBase; });
    return out;
}

} // namespace txdv::vel
