// The loaded modules as the settings see them, and the hooks they call out through.
#include <algorithm>
#include <atomic>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/modules/module_list.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

namespace {

// Returns 0 when no module holds the address; the module name that FindModuleOfAddr fills is
// discarded.
std::uintptr_t ModuleHolding(std::uintptr_t address) {
    std::uintptr_t module = 0;
    std::string ignored;
    return FindModuleOfAddr(address, module, ignored) ? module : 0;
}

// The implementation backed by the running process; it is returned by ProcessSettingsModules and
// used whenever no other set is installed.
class TProcessModules final : public TSettingsModules {
public:
    std::uintptr_t MainModule() override { return vel::MainModule(); }
    std::uintptr_t OwnModule() override { return ModuleInstance(); }
    std::uintptr_t ModuleOfAddress(std::uintptr_t address) override { return ModuleHolding(address); }
    // From the lowest address up, as a walk of the address space meets them.
    std::vector<std::uintptr_t> Modules() override {
        std::vector<std::uintptr_t> modules;
        for (const TModule& m : GetModuleList()) modules.push_back(m.Handle);
        std::sort(modules.begin(), modules.end());
        return modules;
    }
    // An empty resource counts as absent; on false, data is left untouched.
    bool SettingsResource(std::uintptr_t module, std::vector<std::uint8_t>& data) override {
        const std::string bytes = LoadModuleResource(module, SettingsResourceType, SettingsResourceName);
        if (bytes.empty()) return false;
        data.assign(bytes.begin(), bytes.end());
        return true;
    }
};

// The modules installed by SetSettingsModules; null means the process modules. The caller keeps
// the installed object alive.
std::atomic<TSettingsModules*> currentModules{nullptr};

} // namespace

TSettingsModules& ProcessSettingsModules() {
    static TProcessModules modules;
    return modules;
}

TSettingsModules& SettingsModules() {
    // The acquire load pairs with the release store in SetSettingsModules.
    TSettingsModules* m = currentModules.load(std::memory_order_acquire);
    return m != nullptr ? *m : ProcessSettingsModules();
}

// Passing nullptr goes back to ProcessSettingsModules.
void SetSettingsModules(TSettingsModules* modules) { currentModules.store(modules, std::memory_order_release); }

// Only ExpandTextVars is filled here.
TSettingsHooks DefaultSettingsHooks() {
    TSettingsHooks hooks;
    hooks.ExpandTextVars = &ExpandTextVars;
    return hooks;
}

TSettingsHooks& SettingsHooks() {
    // The hooks are built on first use, and callers change them in place; FindAssistant, for
    // example, reads LoadAssistantFromResources from here.
    static TSettingsHooks hooks = DefaultSettingsHooks();
    return hooks;
}

} // namespace txdv::vel
