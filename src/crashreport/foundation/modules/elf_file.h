#pragma once
// Bounded reads of an ELF file's bytes (64-bit, little-endian): its section headers and the
// bytes of one section. Internal to the foundation; no offset or count of the file is trusted.
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace txdv::vel::elffile {

// A copy of the value at offset when it lies wholly inside the bytes.
template <class T>
bool Read(const std::uint8_t* data, std::size_t size, std::uint64_t offset, T& value) {
    if (offset > size || sizeof(T) > size - offset) return false;
    std::memcpy(&value, data + offset, sizeof(T));
    return true;
}

// True when [offset, offset + count) lies inside size bytes.
inline bool Inside(std::size_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

inline bool IsElf64(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof(Elf64_Ehdr) && std::memcmp(data, ELFMAG, SELFMAG) == 0 && data[EI_CLASS] == ELFCLASS64 &&
           data[EI_DATA] == ELFDATA2LSB;
}

struct TSections {
    std::vector<Elf64_Shdr> List;
    std::uint32_t NamesIndex = 0;  // the section holding the section names
};

// The section headers of the file; none when it is no 64-bit ELF file or the table does not lie
// inside it.
inline TSections Sections(const std::uint8_t* data, std::size_t size) {
    TSections out;
    Elf64_Ehdr eh;
    if (!IsElf64(data, size) || !Read(data, size, 0, eh)) return out;
    if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr)) return out;
    if (!Inside(size, eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr))) return out;
    out.List.resize(eh.e_shnum);
    std::memcpy(out.List.data(), data + eh.e_shoff, out.List.size() * sizeof(Elf64_Shdr));
    // SHN_XINDEX: the real index stands in section 0.
    std::uint32_t names = eh.e_shstrndx;
    if (names == SHN_XINDEX && !out.List.empty()) names = out.List[0].sh_link;
    out.NamesIndex = names < out.List.size() ? names : 0;
    return out;
}

// The name of a section; empty when it does not lie in the file.
inline std::string_view SectionName(const std::uint8_t* data, std::size_t size, const TSections& sections,
                                    const Elf64_Shdr& section) {
    if (sections.NamesIndex == 0) return {};
    const Elf64_Shdr& names = sections.List[sections.NamesIndex];
    if (names.sh_type == SHT_NOBITS || !Inside(size, names.sh_offset, names.sh_size)) return {};
    if (section.sh_name >= names.sh_size) return {};
    const char* p = reinterpret_cast<const char*>(data + names.sh_offset + section.sh_name);
    const std::size_t room = static_cast<std::size_t>(names.sh_size - section.sh_name);
    return std::string_view(p, ::strnlen(p, room));
}

// True when the section's bytes lie inside the file (SHT_NOBITS sections have none).
inline bool SectionInside(std::size_t size, const Elf64_Shdr& section) {
    return section.sh_type != SHT_NOBITS && Inside(size, section.sh_offset, section.sh_size);
}

} // namespace txdv::vel::elffile
