#pragma once
// Real machine code for the decoder tests: the functions of ELF files on this machine, each as
// its bytes and the address it has in its file's virtual layout.
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace txdv::vel::testing {

struct CorpusFunction {
    std::string name;
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
};

namespace detail {

template <class Ehdr, class Shdr, class Sym>
std::vector<CorpusFunction> Functions(const std::vector<std::uint8_t>& file, std::size_t every) {
    std::vector<CorpusFunction> out;
    if (file.size() < sizeof(Ehdr)) return out;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr) || eh.e_shoff + std::uint64_t{eh.e_shnum} * sizeof(Shdr) > file.size())
        return out;
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Shdr));
    // The full symbol table when the file keeps one, else the dynamic one.
    const Shdr* symtab = nullptr;
    for (const Shdr& s : sections)
        if (s.sh_type == SHT_SYMTAB) symtab = &s;
    if (symtab == nullptr)
        for (const Shdr& s : sections)
            if (s.sh_type == SHT_DYNSYM) symtab = &s;
    if (symtab == nullptr || symtab->sh_link >= sections.size()) return out;
    const Shdr& strtab = sections[symtab->sh_link];
    if (symtab->sh_offset + symtab->sh_size > file.size() || strtab.sh_offset + strtab.sh_size > file.size()) return out;
    const std::size_t count = symtab->sh_size / sizeof(Sym);
    std::set<std::uint64_t> seen;  // aliases share one address: decode it once
    std::size_t index = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Sym sym;
        std::memcpy(&sym, file.data() + symtab->sh_offset + i * sizeof(Sym), sizeof sym);
        const int type = sym.st_info & 0xF;
        if ((type != STT_FUNC) || sym.st_size == 0 || sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections.size())
            continue;
        const Shdr& sec = sections[sym.st_shndx];
        if (sec.sh_type != SHT_PROGBITS || (sec.sh_flags & SHF_EXECINSTR) == 0) continue;
        if (sym.st_value < sec.sh_addr || sym.st_value + sym.st_size > sec.sh_addr + sec.sh_size) continue;
        const std::uint64_t offset = sec.sh_offset + (sym.st_value - sec.sh_addr);
        if (offset + sym.st_size > file.size()) continue;
        if (!seen.insert(sym.st_value).second) continue;
        if (index++ % every != 0) continue;
        CorpusFunction f;
        if (sym.st_name < strtab.sh_size)
            f.name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + sym.st_name);
        f.address = sym.st_value;
        f.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + sym.st_size));
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace detail

// The functions of an ELF file (32- or 64-bit), or every n-th of them; empty when the file
// cannot be read.
inline std::vector<CorpusFunction> ElfFunctions(const std::string& path, std::size_t every = 1) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
    if (file[EI_CLASS] == ELFCLASS64) return detail::Functions<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, every);
    return detail::Functions<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, every);
}

// The executable sections of a 64-bit ELF file, each as one piece of code at its address; empty
// when the file cannot be read.
inline std::vector<CorpusFunction> ElfCodeSections(const std::string& path) {
    std::vector<CorpusFunction> out;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64)
        return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        const std::uint64_t at = eh.e_shoff + i * sizeof sh;
        if (at + sizeof sh > file.size()) break;
        std::memcpy(&sh, file.data() + at, sizeof sh);
        if (sh.sh_type != SHT_PROGBITS || (sh.sh_flags & SHF_EXECINSTR) == 0 || sh.sh_offset + sh.sh_size > file.size())
            continue;
        CorpusFunction f;
        f.address = sh.sh_addr;
        f.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset),
                       file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset + sh.sh_size));
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace txdv::vel::testing
