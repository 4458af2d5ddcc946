// Which settings hold for a module, an address or a caller.
#include <execinfo.h>

#include <algorithm>

#include "crashreport/capture/settings/settings.h"

namespace txdv::vel {

namespace {

// Makes a new settings object on every call; nothing here caches it.
TIntf<IVEModuleSettings> LoadSettings(std::uintptr_t module) {
    return TIntf<IVEModuleSettings>(MakeIntf<TIVESettings>(module, true));
}

// Only the existence of the resource counts: its bytes go into a local buffer that is dropped, and
// module 0 is rejected without asking.
bool HasResource(TSettingsModules& modules, std::uintptr_t module) {
    std::vector<std::uint8_t> ignored;
    return module != 0 && modules.SettingsResource(module, ignored);
}

bool LinkedIn(const TIntf<IVEModuleSettings>& settings) {
    return settings && settings->Valid() && settings->SettingsLinked();
}

} // namespace

// Takes the own module if it has a resource and is linked. Otherwise the first module with a
// resource is kept until a linked one replaces it and ends the search, so with no resource in the
// own module, unlinked A then linked B give B. Returns null if no module has a resource.
TIntf<IVEModuleSettings> FindSettingsModule() {
    TSettingsModules& modules = SettingsModules();
    TIntf<IVEModuleSettings> found;
    const std::uintptr_t own = modules.OwnModule();
    if (HasResource(modules, own)) found = LoadSettings(own);
    if (found && found->SettingsLinked()) return found;
    for (const std::uintptr_t module : modules.Modules()) {
        if (!HasResource(modules, module)) continue;
        TIntf<IVEModuleSettings> candidate = LoadSettings(module);
        if (!found || candidate->SettingsLinked()) found = candidate;
        if (found->SettingsLinked()) break;
    }
    return found;
}

TIntf<IVEModuleSettings> GetModuleSettings(std::uintptr_t module) {
    if (module == 0) module = SettingsModules().MainModule();
    TIntf<IVEModuleSettings> settings = LoadSettings(module);
    // A module with a resource is returned only when linked; one without a resource is returned
    // unless SharedPackage() holds.
    if (settings->Valid() ? settings->SettingsLinked() : !SharedPackage()) return settings;
    TIntf<IVEModuleSettings> found = FindSettingsModule();
    // The searched module replaces it only if it has a resource and is linked.
    return LinkedIn(found) ? found : settings;
}

TIntf<IVEModuleSettings> GetAddressSettings(std::uintptr_t address) {
    TSettingsModules& modules = SettingsModules();
    const std::uintptr_t own = modules.OwnModule();
    TIntf<IVEModuleSettings> taken;
    const std::uintptr_t module = modules.ModuleOfAddress(address);
    if (module != own && HasResource(modules, module)) taken = GetModuleSettings(module);
    // Search when nothing was taken or the taken module is unlinked; a found module replaces a
    // taken one only if linked.
    if (!taken || (taken->Valid() && !taken->SettingsLinked())) {
        TIntf<IVEModuleSettings> found = FindSettingsModule();
        if (!taken || LinkedIn(found)) taken = found;
    }
    return taken ? taken : GetModuleSettings(own);
}

// noinline keeps the return address that of this routine's caller.
[[gnu::noinline]] TIntf<IVEModuleSettings> GetReturnAddressSettings() {
    return GetAddressSettings(reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))));
}

[[gnu::noinline]] TIntf<IVEModuleSettings> GetCallerSettings(int levels) {
    // Frame 0 is this routine, frame 1 the code calling it.
    constexpr int MaxLevels = 256;
    // The clamp keeps levels + 2 within the 258 slots of frames.
    levels = std::clamp(levels, 0, MaxLevels);
    void* frames[MaxLevels + 2];
    const int count = ::backtrace(frames, levels + 2);
    // A stack too short for the requested level passes address 0.
    const auto address = count > levels + 1 ? reinterpret_cast<std::uintptr_t>(frames[levels + 1]) : 0;
    return GetAddressSettings(address);
}

} // namespace txdv::vel
