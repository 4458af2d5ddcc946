#include "crashreport/foundation/modules/got.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>

#include "crashreport/foundation/modules/elf_module.h"

namespace txdv::vel {
namespace {

using elfmod::DynamicString;
using elfmod::kPage;
using elfmod::ReadValue;

bool Inside(const TLoadedModule& m, std::uintptr_t start, std::uintptr_t size) {
    return start != 0 && size != 0 && start + size > start && m.Holds(start) && m.Holds(start + size - 1);
}

constexpr std::size_t kMaxString = 1024;

// A table of a loaded module. Read in place when it lies in one of the module's readable
// segments and the thread's mappings scope lists it as readable (the caller holds the loader's
// lock, so the module stays); else copied out with one safe read when it lies inside the module.
// Otherwise, or when the copy fails (a table that ends in an unreadable page), each value is read
// safely on its own.
class TTable {
public:
    TTable(const TLoadedModule& m, std::uintptr_t base, std::size_t size) : base_(base), size_(size) {
        if (size == 0) return;
        if (elfmod::ModuleReadable(m, base, size) && ListedReadable(base, size)) {
            bytes_ = reinterpret_cast<const std::uint8_t*>(base);
        } else if (Inside(m, base, size)) {
            copy_.reset(new std::uint8_t[size]);
            if (SafeRead(base, copy_.get(), size, nullptr)) bytes_ = copy_.get();
        }
    }

    std::size_t Size() const { return size_; }

    template <class T>
    bool Get(std::uintptr_t offset, T& value) const {
        if (offset > size_ || sizeof value > size_ - offset) return false;
        if (bytes_ == nullptr) return ReadValue(base_ + offset, value);
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return true;
    }

    // False only when the table certainly holds no zero-ended text (it is read in place or copied).
    bool MayHold(std::string_view text) const {
        if (bytes_ == nullptr) return true;
        std::string needle(text);
        needle += '\0';
        return ::memmem(bytes_, size_, needle.data(), needle.size()) != nullptr;
    }

    // Whether the text at offset is text (with its zero), without copying it.
    bool TextIs(std::uintptr_t offset, std::string_view text) {
        if (bytes_ == nullptr || text.size() >= kMaxString) return Text(offset) == text;
        if (offset >= size_ || text.size() > size_ - offset) return false;
        const char* at = reinterpret_cast<const char*>(bytes_) + offset;
        if (std::memcmp(at, text.data(), text.size()) != 0) return false;
        return text.size() == size_ - offset || at[text.size()] == 0;
    }

    // The zero-ended text at offset, at most kMaxString characters; valid until the next call.
    std::string_view Text(std::uintptr_t offset) {
        if (offset >= size_) return {};
        if (bytes_ != nullptr) {
            const char* start = reinterpret_cast<const char*>(bytes_) + offset;
            const std::size_t n = std::min<std::size_t>(size_ - offset, kMaxString);
            const void* end = std::memchr(start, 0, n);
            return {start, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : n};
        }
        text_.clear();
        char c;
        for (; text_.size() < kMaxString && Get(offset, c) && c != 0; ++offset) text_ += c;
        return text_;
    }

private:
    std::uintptr_t base_;
    std::size_t size_;
    const std::uint8_t* bytes_ = nullptr;
    std::unique_ptr<std::uint8_t[]> copy_;
    std::string text_;
};

// The version the module asks of the symbol (its DT_VERNEED entry), empty when none.
std::string NeededVersion(const TDynamicTables& t, std::size_t symIndex) {
    std::uint16_t index;
    if (t.VerSym == 0 || t.VerNeed == 0 || !ReadValue(t.VerSym + symIndex * 2, index)) return {};
    index &= 0x7FFF;
    if (index < 2) return {};
    std::uintptr_t need = t.VerNeed;
    for (std::uintptr_t n = 0; n < t.VerNeedCount && n < 1024; ++n) {
        ElfW(Verneed) vn;
        if (!ReadValue(need, vn)) return {};
        std::uintptr_t aux = need + vn.vn_aux;
        for (unsigned a = 0; a < vn.vn_cnt && a < 1024; ++a) {
            ElfW(Vernaux) va;
            if (!ReadValue(aux, va)) return {};
            if (va.vna_other == index) return DynamicString(t, va.vna_name);
            if (va.vna_next == 0) break;
            aux += va.vna_next;
        }
        if (vn.vn_next == 0) break;
        need += vn.vn_next;
    }
    return {};
}

// A lazily bound slot still leads to its PLT entry's second half: "push <relocation index>"
// (after an endbr64 with IBT) and a jump to the resolver.
bool IsLazyStub(std::uintptr_t target, std::uintptr_t relocationIndex) {
    std::uint8_t code[16];
    if (!SafeRead(target, code, sizeof code, nullptr)) return false;
    std::size_t i = 0;
    if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) i = 4;
    if (code[i] != 0x68) return false;
    std::uint32_t pushed;
    std::memcpy(&pushed, code + i + 1, 4);
    i += 5;
    if (code[i] == 0xF2) ++i;  // bnd
    return pushed == relocationIndex && code[i] == 0xE9;
}

// The definition the loader binds a lazily bound slot to on its first call. dlvsym insists on the
// version; the loader also takes a definition without one from a module earlier in the search
// order (an interposer: the sanitizers' interceptors), which dlsym finds. Only where both come
// from the same module does the version decide (the default version is not the one needed).
std::uintptr_t Resolve(const std::string& name, const std::string& version) {
    const auto first = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, name.c_str()));
    const auto versioned = version.empty() ? 0 : reinterpret_cast<std::uintptr_t>(::dlvsym(RTLD_DEFAULT, name.c_str(), version.c_str()));
    if (first == 0 || versioned == 0) return first != 0 ? first : versioned;
    std::uintptr_t firstModule = 0, versionedModule = 0;
    std::string file;
    if (!FindModuleOfAddr(first, firstModule, file) || !FindModuleOfAddr(versioned, versionedModule, file)) return versioned;
    return firstModule == versionedModule ? versioned : first;
}

bool TracerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

void ReportInvalidTable(std::uintptr_t module) {
    if (module != ModuleInstance() || !TracerAttached()) return;
    const std::string path = GetModulePath(module);
    std::fprintf(stderr, "%s: The import table is invalid.\r\n\r\nThis way velExcept can't install the thread hooks.\n",
                 path.substr(path.rfind('/') + 1).c_str());
}

// Writes one slot; a slot in a read-only (RELRO) page gets its page writable for the write
// and its protection back afterwards.
bool WriteSlot(std::uintptr_t slot, std::uintptr_t value) {
    TMapping m;
    if (!FindMapping(slot, m) || !m.Read) return false;
    auto* cell = reinterpret_cast<std::uintptr_t*>(slot);
    if (m.Write) {
        __atomic_store_n(cell, value, __ATOMIC_RELEASE);
        return true;
    }
    void* page = reinterpret_cast<void*>(slot & ~(kPage - 1));
    const int prot = PROT_READ | (m.Exec ? PROT_EXEC : 0);
    if (::mprotect(page, kPage, prot | PROT_WRITE) != 0) return false;
    __atomic_store_n(cell, value, __ATOMIC_RELEASE);
    ::mprotect(page, kPage, prot);
    return true;
}

std::mutex& PatchLock() {
    static std::mutex lock;
    return lock;
}

template <class Match>
int PatchSlots(std::uintptr_t module, std::uintptr_t newAddress, std::uintptr_t* previous, Match match) {
    std::vector<TImportSlot> slots;
    if (!GetImportSlots(module, slots)) {
        ReportInvalidTable(module);
        return -1;
    }
    std::lock_guard<std::mutex> lock(PatchLock());
    int written = 0;
    for (const TImportSlot& s : slots) {
        if (!match(s)) continue;
        if (previous != nullptr && written == 0) *previous = s.Target;
        if (WriteSlot(s.Address, newAddress)) ++written;
    }
    return written;
}

} // namespace

bool GetImportSlots(std::uintptr_t module, std::vector<TImportSlot>& slots) {
    return GetImportSlots(module, slots, {});
}

bool GetImportSlots(std::uintptr_t module, std::vector<TImportSlot>& slots, const std::vector<std::string>& names) {
    slots.clear();
    if (module == 0) return true;
    struct TImport {
        std::uintptr_t Slot;
        std::uint32_t Type;
        std::size_t SymIndex, Index;
        bool Lazy;  // a JUMP_SLOT of DT_JMPREL: it may still lead to the PLT
    };
    std::vector<TImport> imports;
    std::vector<std::pair<TImport, std::string>> found;
    TDynamicTables t;
    bool valid = true, complete = true;
    // The tables are walked under the loader's lock, so that they may be read in place.
    elfmod::WithModule(module, [&](const TLoadedModule& m) {
        if (!ReadDynamicTables(m, t)) return;
        valid = Inside(m, t.SymTab, sizeof(ElfW(Sym))) && Inside(m, t.StrTab, t.StrSize);
        for (const auto& [table, size] : {std::pair{t.JmpRel, t.PltRelSize}, std::pair{t.Rela, t.RelaSize}})
            if ((table != 0 || size != 0) && !Inside(m, table, size)) valid = false;
        if (!valid) return;
        // A module that names none of the symbols imports none of them: most modules, at start-up.
        TTable strtab(m, t.StrTab, t.StrSize);
        const auto held = [&](const std::string& n) { return strtab.MayHold(n); };
        if (!names.empty() && std::none_of(names.begin(), names.end(), held)) return;
        // The imports first, then their symbols and names. The loader relocates the leading
        // DT_RELACOUNT entries of DT_RELA as relative ones without looking: no import is there.
        constexpr std::size_t entry = sizeof(ElfW(Rela));
        for (const auto& [address, size, relative] : {std::tuple{t.JmpRel, t.PltRelSize, std::uintptr_t{0}},
                                                      std::tuple{t.Rela, t.RelaSize, t.RelaCount}}) {
            const std::size_t first = std::min<std::size_t>(relative, size / entry);
            const TTable table(m, address + first * entry, address != 0 ? size - first * entry : 0);
            for (std::size_t i = 0; complete && (i + 1) * entry <= table.Size(); ++i) {
                ElfW(Rela) r;
                if (!table.Get(i * sizeof r, r)) {
                    complete = false;
                    break;
                }
                const auto type = static_cast<std::uint32_t>(ELF64_R_TYPE(r.r_info));
                const std::size_t symIndex = ELF64_R_SYM(r.r_info);
                if ((type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) || symIndex == 0) continue;
                const bool lazy = type == R_X86_64_JUMP_SLOT && address == t.JmpRel;
                imports.push_back({m.Bias + r.r_offset, type, symIndex, first + i, lazy});
            }
        }
        std::size_t symbols = 0;
        for (const TImport& import : imports) symbols = std::max(symbols, import.SymIndex + 1);
        const TTable symtab(m, t.SymTab, symbols * sizeof(ElfW(Sym)));
        for (const TImport& import : imports) {
            ElfW(Sym) sym;
            if (!m.Holds(import.Slot) || !symtab.Get(import.SymIndex * sizeof sym, sym)) continue;
            if (names.empty()) {
                found.emplace_back(import, strtab.Text(sym.st_name));
                continue;
            }
            const auto named =
                std::find_if(names.begin(), names.end(), [&](const std::string& n) { return strtab.TextIs(sym.st_name, n); });
            if (named != names.end()) found.emplace_back(import, *named);
        }
    });
    if (!valid) return false;
    // Out of the lock: the definitions of lazily bound slots are asked of the loader.
    for (auto& [import, name] : found) {
        TImportSlot slot{import.Slot, std::move(name), import.Type, 0};
        if (!ReadValue(slot.Address, slot.Target)) continue;
        if (import.Lazy && IsLazyStub(slot.Target, import.Index)) {
            const std::uintptr_t bound = Resolve(slot.Name, NeededVersion(t, import.SymIndex));
            if (bound != 0) slot.Target = bound;
        }
        slots.push_back(std::move(slot));
    }
    return complete;
}

int PatchImportTable(std::uintptr_t module, std::uintptr_t oldAddress, std::uintptr_t newAddress) {
    return PatchSlots(module, newAddress, nullptr, [&](const TImportSlot& s) { return s.Target == oldAddress; });
}

int PatchImportByName(std::uintptr_t module, const std::string& name, std::uintptr_t newAddress,
                      std::uintptr_t& previous) {
    previous = 0;
    return PatchSlots(module, newAddress, &previous, [&](const TImportSlot& s) { return s.Name == name; });
}

int PatchImportTables(const TDAModule& modules, std::uintptr_t oldAddress, std::uintptr_t newAddress) {
    int total = 0;
    for (const TModule& m : modules) {
        const int n = PatchImportTable(m.Handle, oldAddress, newAddress);
        if (n > 0) total += n;
    }
    return total;
}

} // namespace txdv::vel
