#pragma once
// Redirecting the imports of loaded modules: the GOT slots the dynamic linker fills for a
// module's calls and address loads of other modules' functions, found through the module's
// relocations (DT_JMPREL and DT_RELA) by symbol name or by the value they hold.
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/foundation/modules/module_list.h"

namespace txdv::vel {

struct TImportSlot {
    std::uintptr_t Address = 0;  // the slot
    std::string Name;            // the symbol the loader binds to it
    std::uint32_t Type = 0;      // R_X86_64_JUMP_SLOT or R_X86_64_GLOB_DAT
    // What a call through the slot reaches: the slot's value, or for a lazily bound slot that
    // still leads to the module's own PLT, the symbol's definition (as the loader would bind it).
    std::uintptr_t Target = 0;
};

// The import slots of a loaded module in relocation order; empty for a module that is not
// loaded or has no dynamic section. False when the module's relocation tables lie outside it.
bool GetImportSlots(std::uintptr_t module, std::vector<TImportSlot>& slots);
// The same for the slots bound to the given symbol names only (a quick scan: the other slots'
// values are never read nor their lazy targets resolved).
bool GetImportSlots(std::uintptr_t module, std::vector<TImportSlot>& slots, const std::vector<std::string>& names);

// Every import slot of the module whose target is oldAddress gets newAddress. Slots in RELRO
// pages are made writable for the write and get their protection back. The number of slots
// written; -1 when the module's import table is invalid (then, for the crash reporter's own
// module under a debugger, a message goes to stderr).
int PatchImportTable(std::uintptr_t module, std::uintptr_t oldAddress, std::uintptr_t newAddress);

// Every import slot of the module bound to the symbol name gets newAddress; previous receives
// the target of the first such slot (0 when there is none). The number of slots written, or -1.
int PatchImportByName(std::uintptr_t module, const std::string& name, std::uintptr_t newAddress,
                      std::uintptr_t& previous);

// PatchImportTable over a list of modules; the total number of slots written.
int PatchImportTables(const TDAModule& modules, std::uintptr_t oldAddress, std::uintptr_t newAddress);

} // namespace txdv::vel
