/*
 * Looks up exported symbols of loaded ELF modules, by name or by address. SymbolTable walks a
 * dynamic symbol table through a reader. MemoryReader copies from the loaded image after checking
 * that the range is readable, and FileReader copies from a mapped image of the module's file.
 * MemoryTable finds the table through PT_DYNAMIC and counts its symbols with the GNU or SysV hash
 * table, while FileTable uses the .dynsym section. FindExportByName asks memory first and turns to
 * the file when told to or when the memory value lies outside the module. ExportNameOfAddr asks
 * memory only and can demangle "_Z" names.
 */
#include "crashreport/foundation/vel_elf_exports.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crashreport/foundation/vel_elf_file.h"
#include "crashreport/foundation/vel_elf_module.h"
#include "crashreport/foundation/vel_texts.h"

namespace txdv::vel {

std::atomic<bool> NoModuleFileMapping{false};
std::atomic<TExportCheckProc> ExportCheckHook{nullptr};
std::atomic<TFileImageProc> FileImageHook{nullptr};

namespace {

using elfmod::ModuleReadable;

// Caps on what a symbol table may make us walk.
constexpr std::size_t kMaxSymbols = std::size_t{1} << 22;
// A string with no zero byte within this many bytes makes Name give up and return false.
constexpr std::size_t kMaxName = 64 * 1024;

// The dynamic symbol table of one module, in its memory or in its file. Reader is
// bool(std::uint64_t at, void* dst, std::size_t n): false when the bytes cannot be had.
template <class Reader>
struct SymbolTable {
    Reader Get;
    // For MemoryReader these are addresses; for FileReader they are file offsets. Strsz is the
    // string table's size, and Bias is added to every non-absolute symbol value.
    std::uint64_t Symtab = 0, Strtab = 0, Strsz = 0, Versym = 0;
    std::size_t Count = 0;
    std::uintptr_t Bias = 0;

    bool Symbol(std::size_t i, ElfW(Sym)& sym) const { return Get(Symtab + i * sizeof(ElfW(Sym)), &sym, sizeof sym); }

    // An export: defined, global, weak or unique, and holding an address (not a TLS offset).
    static bool Exported(const ElfW(Sym)& sym) {
        const unsigned bind = ELF64_ST_BIND(sym.st_info);
        const unsigned type = ELF64_ST_TYPE(sym.st_info);
        // A TLS value is an offset into the thread's block, not an address. Section and file
        // symbols name no export.
        if (sym.st_shndx == SHN_UNDEF || type == STT_TLS || type == STT_SECTION || type == STT_FILE) return false;
        return bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
    }

    // A version other than the default one of its name (name@VERSION, not name@@VERSION).
    bool Hidden(std::size_t i) const {
        std::uint16_t v = 0;
        // The version table holds one 16-bit entry per symbol, and bit 15 marks a hidden version.
        // With no table, or an unreadable entry, the symbol counts as the default version.
        return Versym != 0 && Get(Versym + i * 2, &v, 2) && (v & 0x8000) != 0;
    }

    std::uintptr_t Address(const ElfW(Sym)& sym) const {
        // SHN_ABS values are absolute, so the load bias is not added.
        return sym.st_shndx == SHN_ABS ? static_cast<std::uintptr_t>(sym.st_value) : Bias + sym.st_value;
    }

    bool Name(const ElfW(Sym)& sym, std::string& out) const {
        out.clear();
        if (sym.st_name >= Strsz) return false;
        char chunk[256];
        // The name is read in 256-byte chunks, so it may span several reads but never runs past
        // the string table. No zero byte within the table or within kMaxName gives false.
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
        // The test on Strsz rejects a name whose bytes plus terminator cannot fit after st_name. A
        // one-byte first-character check avoids reading the full name for most symbols. An empty
        // name never matches.
        if (sym.st_name >= Strsz || name.size() >= Strsz - sym.st_name) return false;
        char first = 0;
        if (name.empty() || !Get(Strtab + sym.st_name, &first, 1) || first != name[0]) return false;
        std::string text;
        return Name(sym, text) && text == name;
    }

    // The address of the export called name (its default version first), 0 when none.
    std::uintptr_t Find(const std::string& name) const {
        std::uintptr_t fallback = 0;
        // Index 0 is ELF's reserved null symbol, so the scan starts at 1. A failed read ends the
        // scan.
        for (std::size_t i = 1; i < Count; ++i) {
            ElfW(Sym) sym;
            if (!Symbol(i, sym)) break;
            if (!Exported(sym) || !NameIs(sym, name)) continue;
            // A default-version match returns at once. Otherwise the first hidden-version match is
            // kept as the fallback.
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
            // Non-weak scores 2 and default version scores 1. So a global default scores 3, a
            // global hidden 2, a weak default 1 and a weak hidden 0. Only a strictly higher rank
            // replaces the best, so the first of equals wins.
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
    const dl_phdr_info* Info;
    bool operator()(std::uint64_t at, void* dst, std::size_t n) const {
        // ModuleReadable checks the range before memcpy touches it, so a bad table pointer gives
        // false instead of a fault.
        if (!ModuleReadable(Info, static_cast<std::uintptr_t>(at), n)) return false;
        std::memcpy(dst, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), n);
        return true;
    }
};

struct FileReader {
    const std::uint8_t* Data;
    std::size_t Size;
    bool operator()(std::uint64_t at, void* dst, std::size_t n) const {
        if (!elffile::Inside(Size, at, n)) return false;
        std::memcpy(dst, Data + at, n);
        return true;
    }
};

// The number of symbols a GNU hash table covers: one past the last index of the longest chain.
template <class Reader>
std::size_t GnuHashCount(const Reader& get, std::uint64_t table) {
    // The GNU hash header holds the bucket count, the index of the first hashed symbol
    // (symoffset), the bloom word count and the bloom shift, in that order.
    std::uint32_t head[4];  // buckets, first hashed symbol, bloom words, bloom shift
    if (!get(table, head, sizeof head) || head[0] == 0 || head[0] > kMaxSymbols || head[2] > kMaxSymbols) return 0;
    // The buckets follow the 16-byte header and the bloom words, each of which is the size of an
    // ElfW(Addr).
    const std::uint64_t buckets = table + 16 + std::uint64_t{head[2]} * sizeof(ElfW(Addr));
    std::uint32_t last = 0;
    for (std::uint32_t b = 0; b < head[0]; ++b) {
        std::uint32_t v;
        if (!get(buckets + b * 4ull, &v, 4)) return 0;
        // Each bucket holds the first symbol index of its chain, and the largest one starts the
        // last chain.
        last = std::max(last, v);
    }
    // When every bucket is below symoffset, for example all empty (0), no symbol is hashed and the
    // count is symoffset.
    if (last < head[1]) return head[1];
    const std::uint64_t chains = buckets + std::uint64_t{head[0]} * 4;
    for (std::size_t i = last; i < kMaxSymbols; ++i) {
        std::uint32_t h;
        // Chain entry i lies at index i - symoffset, and a set low bit ends a chain. Example:
        // symoffset 1 and last 10, with bit 0 set at entry 11, gives 12.
        if (!get(chains + (i - head[1]) * 4ull, &h, 4)) return 0;
        if ((h & 1) != 0) return i + 1;
    }
    // A chain that does not end within kMaxSymbols gives 0, and MemoryTable then tries the SysV
    // table.
    return 0;
}

// The module's table as the loader sees it, through PT_DYNAMIC.
bool MemoryTable(const dl_phdr_info* info, SymbolTable<MemoryReader>& table) {
    const MemoryReader get{info};
    const std::uintptr_t bias = info->dlpi_addr;
    const std::uintptr_t handle = elfmod::ModuleHandle(info);
    std::uintptr_t dyn = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) dyn = bias + info->dlpi_phdr[i].p_vaddr;
    if (dyn == 0) return false;
    std::uintptr_t gnuHash = 0, sysvHash = 0;
    table.Get = get;
    table.Bias = bias;
    // A cap of 4096 entries stops the walk when no DT_NULL is reached.
    for (std::size_t i = 0; i < 4096; ++i) {
        ElfW(Dyn) d;
        if (!get(dyn + i * sizeof d, &d, sizeof d) || d.d_tag == DT_NULL) break;
        const auto p = elfmod::DynPointer(d.d_un.d_ptr, bias, handle);
        switch (d.d_tag) {
        case DT_SYMTAB: table.Symtab = p; break;
        case DT_STRTAB: table.Strtab = p; break;
        case DT_STRSZ: table.Strsz = d.d_un.d_val; break;
        case DT_VERSYM: table.Versym = p; break;
        case DT_GNU_HASH: gnuHash = p; break;
        case DT_HASH: sysvHash = p; break;
        default: break;
        }
    }
    if (table.Symtab == 0 || table.Strtab == 0) return false;
    if (gnuHash != 0) table.Count = GnuHashCount(get, gnuHash);
    std::uint32_t nchain = 0;
    // The SysV hash table's second word, nchain, equals the number of symbols.
    if (table.Count == 0 && sysvHash != 0 && get(sysvHash + 4, &nchain, 4)) table.Count = std::min<std::size_t>(nchain, kMaxSymbols);
    return table.Count > 0;
}

// The table of the module's file: the .dynsym section, its string table and version table.
bool FileTable(const std::uint8_t* data, std::size_t size, std::uintptr_t bias, SymbolTable<FileReader>& table) {
    const elffile::TSections sections = elffile::Sections(data, size);
    table.Get = FileReader{data, size};
    table.Bias = bias;
    for (const Elf64_Shdr& s : sections.List) {
        if (s.sh_type == SHT_GNU_versym && elffile::SectionInside(size, s)) table.Versym = s.sh_offset;
        // The sh_link of .dynsym names its string table section, and a link outside the section
        // list is skipped. If there are several .dynsym sections, the last valid one wins.
        if (s.sh_type != SHT_DYNSYM || !elffile::SectionInside(size, s) || s.sh_link >= sections.List.size()) continue;
        const Elf64_Shdr& strings = sections.List[s.sh_link];
        if (!elffile::SectionInside(size, strings)) continue;
        table.Symtab = s.sh_offset;
        table.Count = std::min<std::size_t>(s.sh_size / sizeof(ElfW(Sym)), kMaxSymbols);
        table.Strtab = strings.sh_offset;
        table.Strsz = strings.sh_size;
    }
    return table.Count > 0;
}

// The loaded module with that handle (0: the program), handed to fn; false when there is none.
template <class F>
bool WithModule(std::uintptr_t module, F fn) {
    bool found = false;
    elfmod::ForEachModule([&](dl_phdr_info* info) {
        // A module that does not match is passed over by returning false. With module 0, the first
        // module ForEachModule reports is the one used.
        if (module != 0 && elfmod::ModuleHandle(info) != module) return false;
        fn(info);
        found = true;
        return true;
    });
    return found;
}

std::uintptr_t FindInFile(const dl_phdr_info* info, std::uintptr_t module, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    TMappedFilePtr mapped;
    const TFileImageProc imageHook = FileImageHook.load();
    // The hook may provide the file image. Otherwise the file is mapped, and mapped keeps that
    // mapping alive until the function returns, since data points into it.
    if (imageHook == nullptr || !imageHook(module, data, size)) {
        mapped = MapModuleFile(module);
        if (!mapped) return 0;
        data = mapped->Data();
        size = mapped->Size();
    }
    SymbolTable<FileReader> table{};
    // The file table gets the module's load bias, so the values found are addresses in memory.
    return FileTable(data, size, info->dlpi_addr, table) ? table.Find(name) : 0;
}

} // namespace

TMappedFile::~TMappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

TMappedFilePtr MapFileReadOnly(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on a special file, which the S_ISREG test then rejects.
    // An empty file is not mapped. The mapping outlives the descriptor closed right after mmap.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    return std::make_unique<TMappedFile>(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(st.st_size));
}

TMappedFilePtr MapModuleFile(std::uintptr_t module) {
    // When this switch is set, no file is ever mapped, and file lookups give 0.
    if (NoModuleFileMapping.load()) return nullptr;
    std::string path;
    if (!WithModule(module, [&](const dl_phdr_info* info) { path = elfmod::ModuleFileName(info); }) || path.empty())
        return nullptr;
    return MapFileReadOnly(path);
}

std::uintptr_t FindExportByName(std::uintptr_t module, const std::string& name, bool fromFile) {
    std::uintptr_t result = 0;
    WithModule(module, [&](const dl_phdr_info* info) {
        SymbolTable<MemoryReader> table{MemoryReader{info}};
        if (MemoryTable(info, table)) result = table.Find(name);
        // Only the file knows the value when the memory was asked not to be believed, or when
        // the memory's value lies outside the module (the mark of a redirected export).
        if (!fromFile && (result == 0 || elfmod::ModuleHolds(info, result))) return;
        const TExportCheckProc check = ExportCheckHook.load();
        // When the check hook accepts the memory value, the file is not consulted.
        if (result != 0 && check != nullptr && check(result)) return;
        const std::uintptr_t fileValue = FindInFile(info, elfmod::ModuleHandle(info), name);
        // The file's value replaces the memory value only when the file has one.
        if (fileValue != 0) result = fileValue;
    });
    return result;
}

std::string ExportNameOfAddr(std::uintptr_t module, std::uintptr_t address, bool undecorate) {
    std::string name;
    elfmod::ForEachModule([&](dl_phdr_info* info) {
        // A module that does not hold the address is skipped. The one that holds it ends the walk,
        // and when a given module handle differs from it, the name stays empty.
        if (!elfmod::ModuleHolds(info, address)) return false;
        if (module != 0 && elfmod::ModuleHandle(info) != module) return true;
        SymbolTable<MemoryReader> table{MemoryReader{info}};
        if (MemoryTable(info, table)) name = table.NameAt(address);
        return true;
    });
    // Only names starting "_Z" are demangled. A nonzero status keeps the raw name, and the buffer
    // from __cxa_demangle is released with free.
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
