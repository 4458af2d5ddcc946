// The loaded modules as the settings see them, and the hooks they call out through.
#include <link.h>
#include <sys/auxv.h>

#include <algorithm>
#include <atomic>

#include "crashreport/capture/vel_settings.h"
#include "crashreport/foundation/vel_memory.h"

namespace txdv::vel {

namespace {

// Gives the start of the module that holds address, or 0 when FindModuleOfAddr finds none; the
// string it also fills is dropped.
std::uintptr_t ModuleHolding(std::uintptr_t address) {
    std::uintptr_t module = 0;
    std::string ignored;
    return FindModuleOfAddr(address, module, ignored) ? module : 0;
}

// Called by dl_iterate_phdr once per loaded object. It records the address of the object's first
// PT_LOAD segment (load bias plus that segment's vaddr), which lies inside the object; an object
// without a PT_LOAD adds nothing. Returning 0 lets the iteration go on.
int CollectLoadStart(dl_phdr_info* info, std::size_t, void* data) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            static_cast<std::vector<std::uintptr_t>*>(data)->push_back(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            break;
        }
    }
    return 0;
}

class TProcessModules final : public TSettingsModules {
public:
    // AT_PHDR is the executable's program header table, which lies inside the main program's
    // image, so the module holding it is the main module.
    std::uintptr_t MainModule() override { return ModuleHolding(::getauxval(AT_PHDR)); }
    // A function of this file lies inside the module this code is linked into, so its address
    // finds that module.
    std::uintptr_t OwnModule() override { return ModuleHolding(reinterpret_cast<std::uintptr_t>(&ProcessSettingsModules)); }
    std::uintptr_t ModuleOfAddress(std::uintptr_t address) override { return ModuleHolding(address); }
    // Module starts in ascending order, each once; loaded objects whose address maps to no module
    // are left out.
    std::vector<std::uintptr_t> Modules() override {
        std::vector<std::uintptr_t> starts;
        ::dl_iterate_phdr(&CollectLoadStart, &starts);
        std::vector<std::uintptr_t> modules;
        for (std::uintptr_t start : starts) {
            if (const std::uintptr_t m = ModuleHolding(start)) modules.push_back(m);
        }
        // Sorting, then unique, removes the duplicates left when several recorded addresses map to
        // the same module.
        std::sort(modules.begin(), modules.end());
        modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
        return modules;
    }
    // Module resources are not readable yet: no module carries settings, so every key reads its
    // built-in default.
    bool SettingsResource(std::uintptr_t, std::vector<std::uint8_t>&) override { return false; }
};

// Null means the process's own modules. The object it points to belongs to whoever set it and must
// stay alive while it is current.
std::atomic<TSettingsModules*> currentModules{nullptr};

} // namespace

TSettingsModules& ProcessSettingsModules() {
    static TProcessModules modules;
    return modules;
}

TSettingsModules& SettingsModules() {
    // The acquire load pairs with the release store in SetSettingsModules, so the object behind
    // the pointer is seen fully built.
    TSettingsModules* m = currentModules.load(std::memory_order_acquire);
    return m != nullptr ? *m : ProcessSettingsModules();
}

// Passing null returns to the process's own modules.
void SetSettingsModules(TSettingsModules* modules) { currentModules.store(modules, std::memory_order_release); }

TSettingsHooks& SettingsHooks() {
    static TSettingsHooks hooks;
    return hooks;
}

} // namespace txdv::vel
