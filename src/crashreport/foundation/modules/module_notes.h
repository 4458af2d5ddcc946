#pragma once
// Module resources: named blobs a module carries as ELF notes of owner "TXDV". A note's
// description is the resource type, a zero byte, its name, a zero byte, zero bytes up to a
// multiple of 4 (counted from the description's start), then the payload. Notes made before
// linking (cmake/TxdvEmbedNote.cmake) lie in an allocated ".note.txdv.res" section and are found
// in memory through PT_NOTE; notes added after linking (objcopy --add-section) are read from the
// module's file. Nothing here raises; a missing or malformed note gives an empty result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

inline constexpr std::string_view kTxdvNoteOwner = "TXDV";
inline constexpr std::uint32_t kTxdvNoteType = 0x100;

// The payload of the "TXDV" note with that type and name (compared exactly) in a run of ELF notes
// whose entries are padded to align (4 or 8) bytes. False when there is none; a note running
// past size ends the search.
bool FindTxdvNote(const std::uint8_t* notes, std::size_t size, std::size_t align, std::string_view type,
                  std::string_view name, std::string& payload);

// The resource's bytes from the module (a handle as FindModuleOfAddr gives it; 0 is the program):
// first from its PT_NOTE segments in memory, then from the note sections of its file. Type and
// name are matched as UTF-8. Empty when the module has no such resource.
std::string LoadModuleResource(std::uintptr_t module, const WideString& type, const WideString& name);

// The same from an ELF file on disk (its note sections, allocated or not).
std::string LoadFileResource(const std::string& path, const WideString& type, const WideString& name);
// The same over the bytes of an ELF file.
std::string FileResource(const std::uint8_t* data, std::size_t size, const WideString& type, const WideString& name);

} // namespace txdv::vel
