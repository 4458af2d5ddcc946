/*
 * Finds the exported dynamic symbols of loaded ELF modules by name or by address, and maps module
 * files read-only. SymbolTable walks the symbol entries through a Reader, which either copies from
 * a readable PT_LOAD segment of the module in memory or from a file image, checking every range
 * first. FindExportByName first reads the table the loader sees through PT_DYNAMIC. It turns to
 * the file's .dynsym when asked to, or when the memory value lies outside the module, unless the
 * check hook accepts that value. The file image comes from FileImageHook when it lends one, else
 * from MapModuleFile; the hooks and the mapping switch are atomics loaded at each call.
 */
#include "crashreport/foundation/modules/elf_exports.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crashreport/foundation/modules/elf_file.h"
#include "crashreport/foundation/modules/elf_module.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

std::atomic<bool> NoModuleFileMapping{false};
std::atomic<TExportCheckProc> ExportCheckHook{nullptr};
std::atomic<TFileImageProc> FileImageHook{nullptr};

namespace {

using elfmod::ModuleReadable;
using elfmod::WithModule;

// Caps on what a symbol table may make us walk.
constexpr std::size_t kMaxSymbols = std::size_t{1} << 22;
// Name gives up with false once it has gathered kMaxName bytes without finding a terminator.
constexpr std::size_t kMaxName = 64 * 1024;

// The dynamic symbol table of one module, in its memory or in its file. Reader is
// bool(std::uint64_t at, void* dst, std::size_t n): false when the bytes cannot be had.
template <class Reader>
struct SymbolTable {
    Reader Get;
    // These are addresses for a memory table and file offsets for a file table; either way they
    // are only passed to Get. Strsz bounds every name read.
    std::uint64_t Symtab = 0, Strtab = 0, Strsz = 0, Versym = 0;
    std::size_t Count = 0;
    // Added to every symbol value except SHN_ABS ones, so results are run-time addresses.
    std::uintptr_t Bias = 0;

    // Entry i lies at Symtab + i * 24; for example, index 3 is read at Symtab + 72.
    bool Symbol(std::size_t i, ElfW(Sym)& sym) const { return Get(Symtab + i * sizeof(ElfW(Sym)), &sym, sizeof sym); }

    // An export: defined, global, weak or unique, and holding an address (not a TLS offset).
    static bool Exported(const ElfW(Sym)& sym) {
        const unsigned bind = ELF64_ST_BIND(sym.st_info);
        const unsigned type = ELF64_ST_TYPE(sym.st_info);
        // Undefined, TLS, section and file symbols never count as exports, whatever their binding.
        if (sym.st_shndx == SHN_UNDEF || type == STT_TLS || type == STT_SECTION || type == STT_FILE) return false;
        return bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
    }

    // A version other than the default one of its name (name@VERSION, not name@@VERSION).
    bool Hidden(std::size_t i) const {
        std::uint16_t v = 0;
        // One 2-byte version entry per symbol, and 0x8000 is its hidden bit; without a version
        // table nothing is hidden.
        return Versym != 0 && Get(Versym + i * 2, &v, 2) && (v & 0x8000) != 0;
    }

    std::uintptr_t Address(const ElfW(Sym)& sym) const {
        return sym.st_shndx == SHN_ABS ? static_cast<std::uintptr_t>(sym.st_value) : Bias + sym.st_value;
    }

    bool Name(const ElfW(Sym)& sym, std::string& out) const {
        out.clear();
        // Reads in 256-byte chunks, never past Strtab + Strsz. A 300-byte name takes one full
        // chunk and then a second one where the NUL is found. A table that ends before any NUL
        // gives false.
        if (sym.st_name >= Strsz) return false;
        char chunk[256];
        for (std::uint64_t p = Strtab + sym.st_name; out.size() < kMaxName && p < Strtab + Strsz;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, Strtab + Strsz - p));
            if (!Get(p, chunk, n)) return false;
            const void* end = std::memchr(chunk, 0, n);
            if (end != nullptr) {
                out.append(chunk, static_cast<const char*>(end) - chunk);
                return true;
            }
            out.append(chunk, n);
            p += n;
        }
        return false;
    }

    bool NameIs(const ElfW(Sym)& sym, const std::string& name) const {
        // Rejects cheaply before reading the whole name: the name plus its NUL must fit in what is
        // left of the table, and the first byte must match.
        if (sym.st_name >= Strsz || name.size() >= Strsz - sym.st_name) return false;
        char first = 0;
        if (name.empty() || !Get(Strtab + sym.st_name, &first, 1) || first != name[0]) return false;
        std::string text;
        return Name(sym, text) && text == name;
    }

    // The address of the export called name (its default version first), 0 when none.
    std::uintptr_t Find(const std::string& name) const {
        std::uintptr_t fallback = 0;
        // Index 0 is the null symbol. The walk stops at the first entry that cannot be read.
        for (std::size_t i = 1; i < Count; ++i) {
            ElfW(Sym) sym;
            if (!Symbol(i, sym)) break;
            if (!Exported(sym) || !NameIs(sym, name)) continue;
            // A default version is returned at once; of the hidden versions, the first one found
            // is kept as the fallback.
            if (!Hidden(i)) return Address(sym);
            if (fallback == 0) fallback = Address(sym);
        }
        return fallback;
    }

    // The name of the export at address: a global default-version name before a weak or older
    // one. Empty when none starts there.
    std::string NameAt(std::uintptr_t address) const {
        std::string best;
        int bestRank = -1;
        for (std::size_t i = 1; i < Count; ++i) {
            ElfW(Sym) sym;
            if (!Symbol(i, sym)) break;
            if (!Exported(sym) || Address(sym) != address) continue;
            // Non-weak counts 2 and default version counts 1, so a global hidden name (2) beats a
            // weak default one (1). The strict > keeps the earliest of equal ranks.
            const int rank = (ELF64_ST_BIND(sym.st_info) != STB_WEAK ? 2 : 0) + (Hidden(i) ? 0 : 1);
            std::string name;
            if (rank > bestRank && Name(sym, name) && !name.empty()) {
                best = std::move(name);
                bestRank = rank;
            }
        }
        return best;
    }
};

struct MemoryReader {
    const TLoadedModule* Module;
    bool operator()(std::uint64_t at, void* dst, std::size_t n) const {
        // Copies only when the whole range lies in one readable PT_LOAD segment, so a bad pointer
        // gives false instead of a fault.
        if (!ModuleReadable(*Module, static_cast<std::uintptr_t>(at), n)) return false;
        std::memcpy(dst, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), n);
        return true;
    }
};

struct FileReader {
    const std::uint8_t* Data;
    std::size_t Size;
    bool operator()(std::uint64_t at, void* dst, std::size_t n) const {
        // Here at is an offset into the file image.
        if (!elffile::Inside(Size, at, n)) return false;
        std::memcpy(dst, Data + at, n);
        return true;
    }
};

// The number of symbols a GNU hash table covers: one past the last index of the longest chain.
template <class Reader>
std::size_t GnuHashCount(const Reader& get, std::uint64_t table) {
    // The header's bloom words are ElfW(Addr) each, 8 bytes on 64-bit, so the buckets start at
    // table + 16 + bloom count * 8.
    std::uint32_t head[4];  // buckets, first hashed symbol, bloom words, bloom shift
    if (!get(table, head, sizeof head) || head[0] == 0 || head[0] > kMaxSymbols || head[2] > kMaxSymbols) return 0;
    const std::uint64_t buckets = table + 16 + std::uint64_t{head[2]} * sizeof(ElfW(Addr));
    std::uint32_t last = 0;
    for (std::uint32_t b = 0; b < head[0]; ++b) {
        std::uint32_t v;
        if (!get(buckets + b * 4ull, &v, 4)) return 0;
        last = std::max(last, v);
    }
    // When every bucket lies below the first hashed symbol, no symbol is hashed, and that index is
    // the count.
    if (last < head[1]) return head[1];
    const std::uint64_t chains = buckets + std::uint64_t{head[0]} * 4;
    // The chain words are indexed from the first hashed symbol. The chain of the highest bucket
    // ends where bit 0 is set. For example, with a first index of 5, a last bucket of 40, and the
    // end bit at 42, the count is 43. Reaching the cap or an unreadable word gives 0.
    for (std::size_t i = last; i < kMaxSymbols; ++i) {
        std::uint32_t h;
        if (!get(chains + (i - head[1]) * 4ull, &h, 4)) return 0;
        if ((h & 1) != 0) return i + 1;
    }
    return 0;
}

// The module's table as the loader sees it, through PT_DYNAMIC.
bool MemoryTable(const TLoadedModule& module, SymbolTable<MemoryReader>& table) {
    elfmod::TDynamicSection dynamic;
    if (!elfmod::ReadDynamicSection(module, dynamic)) return false;
    const MemoryReader get{&module};
    table.Get = get;
    table.Bias = module.Bias;
    table.Symtab = dynamic.SymTab;
    table.Strtab = dynamic.StrTab;
    table.Strsz = dynamic.StrSize;
    table.Versym = dynamic.VerSym;
    // GNU hash comes first; DT_HASH's second word (nchain) gives the count directly.
    if (dynamic.GnuHash != 0) table.Count = GnuHashCount(get, dynamic.GnuHash);
    std::uint32_t nchain = 0;
    if (table.Count == 0 && dynamic.Hash != 0 && get(dynamic.Hash + 4, &nchain, 4)) table.Count = std::min<std::size_t>(nchain, kMaxSymbols);
    return table.Count > 0;
}

// The table of the module's file: the .dynsym section, its string table and version table.
bool FileTable(const std::uint8_t* data, std::size_t size, std::uintptr_t bias, SymbolTable<FileReader>& table) {
    const elffile::TSections sections = elffile::Sections(data, size);
    table.Get = FileReader{data, size};
    table.Bias = bias;
    for (const Elf64_Shdr& s : sections.List) {
        // The last in-file .dynsym whose string table also lies inside the file is the one kept.
        if (s.sh_type == SHT_GNU_versym && elffile::SectionInside(size, s)) table.Versym = s.sh_offset;
        if (s.sh_type != SHT_DYNSYM || !elffile::SectionInside(size, s) || s.sh_link >= sections.List.size()) continue;
        const Elf64_Shdr& strings = sections.List[s.sh_link];
        if (!elffile::SectionInside(size, strings)) continue;
        table.Symtab = s.sh_offset;
        // The count is taken from the section size, so a truncated last entry is left out.
        table.Count = std::min<std::size_t>(s.sh_size / sizeof(ElfW(Sym)), kMaxSymbols);
        table.Strtab = strings.sh_offset;
        table.Strsz = strings.sh_size;
    }
    return table.Count > 0;
}

std::uintptr_t FindInFile(const TLoadedModule& module, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    TMappedFilePtr mapped;
    const TFileImageProc imageHook = FileImageHook.load();
    // A lent image is used when the hook returns true; otherwise mapped owns the mapping until
    // Find has returned.
    if (imageHook == nullptr || !imageHook(module.Handle, data, size)) {
        mapped = MapModuleFile(module.Handle);
        if (!mapped) return 0;
        data = mapped->Data();
        size = mapped->Size();
    }
    SymbolTable<FileReader> table{};
    // The file table gets the module's bias, so its values compare directly with memory addresses.
    return FileTable(data, size, module.Bias, table) ? table.Find(name) : 0;
}

} // namespace

TMappedFile::~TMappedFile() {
    // Unmaps exactly the size recorded at construction.
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

TMappedFilePtr MapFileReadOnly(const std::string& path) {
    // The descriptor is closed right after mmap; the mapping stays valid without it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    // Only regular, non-empty files are mapped; anything else leaves p as MAP_FAILED.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    return std::make_unique<TMappedFile>(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(st.st_size));
}

TMappedFilePtr MapModuleFile(std::uintptr_t module) {
    if (NoModuleFileMapping.load()) return nullptr;
    std::string path;
    // The path is copied out under the loader's lock. An unknown module or an empty path (the
    // vDSO) gives nullptr.
    if (!WithModule(module, [&](const TLoadedModule& m) { path = elfmod::ModuleFile(m); }) || path.empty()) return nullptr;
    return MapFileReadOnly(path);
}

std::uintptr_t FindExportByName(std::uintptr_t module, const std::string& name, bool fromFile) {
    std::uintptr_t result = 0;
    WithModule(module, [&](const TLoadedModule& m) {
        SymbolTable<MemoryReader> table{MemoryReader{&m}};
        if (MemoryTable(m, table)) result = table.Find(name);
        // Only the file knows the value when the memory was asked not to be believed, or when
        // the memory's value lies outside the module (the mark of a redirected export).
        if (!fromFile && (result == 0 || m.Holds(result))) return;
        const TExportCheckProc check = ExportCheckHook.load();
        // A memory value the check hook accepts is kept without reading the file.
        if (result != 0 && check != nullptr && check(result)) return;
        const std::uintptr_t fileValue = FindInFile(m, name);
        // Only a nonzero file value replaces the memory's result, so an unreadable file or a
        // missing entry keeps the memory value.
        if (fileValue != 0) result = fileValue;
    });
    return result;
}

std::string ExportNameOfAddr(std::uintptr_t module, std::uintptr_t address, bool undecorate) {
    std::string name;
    elfmod::WithModuleHolding(address, [&](const TLoadedModule& m) {
        // Only the first module holding the address is tried; if its handle differs from a given
        // module, the result stays empty.
        if (module != 0 && m.Handle != module) return;
        SymbolTable<MemoryReader> table{MemoryReader{&m}};
        if (MemoryTable(m, table)) name = table.NameAt(address);
    });
    // Only names starting with _Z are demangled. __cxa_demangle allocates the result, hence free.
    // On failure the mangled name is kept.
    if (undecorate && name.rfind("_Z", 0) == 0) {
        int status = 0;
        char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status == 0 && plain != nullptr) name = plain;
        std::free(plain);
    }
    return name;
}

WideString ExportNameOfAddrW(std::uintptr_t module, std::uintptr_t address, bool undecorate) {
    return Utf8ToWide(ExportNameOfAddr(module, address, undecorate));
}

} // namespace txdv::vel
