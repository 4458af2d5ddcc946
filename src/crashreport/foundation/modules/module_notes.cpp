/*
 * Searches runs of ELF notes for a "TXDV" note whose description begins with a wanted type and
 * name, and returns the bytes after them. FindTxdvNote walks one run and hands each candidate to
 * MatchDescription. LoadModuleResource feeds it a loaded module's PT_NOTE segments first, then
 * falls back to the note sections of the module's file through FileResource.
 */
#include "crashreport/foundation/modules/module_notes.h"

#include <cstring>

#include "crashreport/foundation/modules/elf_exports.h"
#include "crashreport/foundation/modules/elf_file.h"
#include "crashreport/foundation/modules/elf_module.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// Rounds v up to a multiple of align: AlignUp(17, 4) is 20, and AlignUp(20, 4) stays 20.
std::size_t AlignUp(std::size_t v, std::size_t align) { return (v + align - 1) / align * align; }

// Notes aligned to 8 are padded to 8 (as GNU property notes are); every other alignment to 4.
std::size_t NoteAlign(std::uint64_t align) { return align == 8 ? 8 : 4; }

// Type NUL name NUL pad payload: the payload when type and name match.
bool MatchDescription(const std::uint8_t* desc, std::size_t size, std::string_view type, std::string_view name,
                      std::string& payload) {
    const auto* text = reinterpret_cast<const char*>(desc);
    const std::size_t typeLen = ::strnlen(text, size);
    // typeLen == size means no zero byte ends the type inside the description, so no name can
    // follow it.
    if (typeLen == size || std::string_view(text, typeLen) != type) return false;
    const std::size_t nameAt = typeLen + 1;
    const std::size_t nameLen = ::strnlen(text + nameAt, size - nameAt);
    if (nameAt + nameLen == size || std::string_view(text + nameAt, nameLen) != name) return false;
    // Padding counts from the description's start. Type "crash" and name "cfg" fill 10 bytes with
    // their zeros, so the payload starts at 12; a 12-byte description gives an empty payload, and
    // a shorter one fails.
    const std::size_t payloadAt = AlignUp(nameAt + nameLen + 1, 4);
    if (payloadAt > size) return false;
    payload.assign(text + payloadAt, size - payloadAt);
    return true;
}

} // namespace

bool FindTxdvNote(const std::uint8_t* notes, std::size_t size, std::size_t align, std::string_view type,
                  std::string_view name, std::string& payload) {
    align = NoteAlign(align);
    std::size_t at = 0;
    while (at < size && size - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr head;
        std::memcpy(&head, notes + at, sizeof head);
        // Owner and description each start at a multiple of align from the note's start.
        const std::size_t nameAt = at + sizeof head;
        // n_namesz counts the owner's zero. The 12-byte header plus "TXDV" and its zero is 17,
        // padded to 20 with align 4 or to 24 with align 8.
        const std::size_t descOffset = AlignUp(sizeof head + std::size_t{head.n_namesz}, align);
        // Sizes are checked against the bytes left rather than added up, so a huge n_namesz or
        // n_descsz cannot wrap. Any note that does not fit ends the whole search with false.
        if (descOffset > size - at) return false;
        const std::size_t descAt = at + descOffset;
        if (head.n_descsz > size - descAt) return false;
        const std::string_view owner(reinterpret_cast<const char*>(notes + nameAt),
                                     head.n_namesz > 0 ? head.n_namesz - 1 : 0);
        // Requiring n_namesz to be exactly the owner's length plus one keeps an owner that merely
        // starts with "TXDV" from matching.
        if (head.n_type == kTxdvNoteType && head.n_namesz == kTxdvNoteOwner.size() + 1 && owner == kTxdvNoteOwner &&
            MatchDescription(notes + descAt, head.n_descsz, type, name, payload))
            return true;
        const std::size_t descRoom = AlignUp(head.n_descsz, align);
        if (descRoom > size - descAt) return false;
        at = descAt + descRoom;
    }
    return false;
}

std::string FileResource(const std::uint8_t* data, std::size_t size, const WideString& type, const WideString& name) {
    const std::string type8 = WideToUtf8(type);
    const std::string name8 = WideToUtf8(name);
    const elffile::TSections sections = elffile::Sections(data, size);
    std::string payload;
    for (const Elf64_Shdr& s : sections.List) {
        // objcopy gives an added ".note..." section the note type; a tool that did not still
        // leaves our name.
        const bool noteSection = s.sh_type == SHT_NOTE ||
                                 elffile::SectionName(data, size, sections, s).starts_with(".note.txdv");
        // Sections whose bytes would run past the file's data are skipped.
        if (!noteSection || !elffile::SectionInside(size, s)) continue;
        if (FindTxdvNote(data + s.sh_offset, static_cast<std::size_t>(s.sh_size), s.sh_addralign, type8, name8, payload))
            return payload;
    }
    return {};
}

std::string LoadFileResource(const std::string& path, const WideString& type, const WideString& name) {
    const TMappedFilePtr file = MapFileReadOnly(path);
    return file ? FileResource(file->Data(), file->Size(), type, name) : std::string();
}

std::string LoadModuleResource(std::uintptr_t module, const WideString& type, const WideString& name) {
    const std::string type8 = WideToUtf8(type);
    const std::string name8 = WideToUtf8(name);
    std::string payload;
    bool found = false;
    std::uintptr_t handle = 0;
    const bool known = elfmod::WithModule(module, [&](const TLoadedModule& m) {
        handle = m.Handle;
        for (const ElfW(Phdr)& ph : elfmod::ProgramHeaders(m)) {
            const std::uintptr_t at = m.Bias + ph.p_vaddr;
            if (ph.p_type != PT_NOTE || !elfmod::ModuleReadable(m, at, ph.p_memsz)) continue;
            found = FindTxdvNote(reinterpret_cast<const std::uint8_t*>(at), ph.p_memsz, ph.p_align, type8, name8, payload);
            if (found) break;
        }
    });
    // An unknown module gives empty without opening any file. A known module whose in-memory notes
    // lack the resource is searched again in its file, where notes added after linking live.
    if (found || !known) return found ? payload : std::string();
    const TMappedFilePtr file = MapModuleFile(handle);
    return file ? FileResource(file->Data(), file->Size(), type, name) : std::string();
}

} // namespace txdv::vel
