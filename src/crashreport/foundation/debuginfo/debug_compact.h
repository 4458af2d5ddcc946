#pragma once
// The crash reporter's own compact debug information: a signed header, then a body enciphered
// with a password made from its length and packed as a compressed string, holding segments,
// publics and lines as packed numbers. It travels as a note of the module's file ("VEL",
// "EXCEPT") or as <module>.vel beside it.
#include <cstdint>
#include <string>

#include "crashreport/foundation/debuginfo/mapfile.h"

namespace txdv::vel {

inline constexpr char kCompactSignature[] = "TXDV-DebugInfo";
inline constexpr std::size_t kCompactSignatureSize = 14;
static_assert(sizeof kCompactSignature == kCompactSignatureSize + 1);

// Flag bits of the header.
enum : std::uint32_t {
    cfMinimal = 1,  // names left out: segments and publics read back as "segment%N" and "public%N"
};

// Reads compact data into mf. False (mf invalid, what was added stays) when the header, the
// body or any of the three tables does not hold up: too short, wrong signature or version, a
// body running past the data, a body that does not unpack, a count running past the body.
// Minimal data first looks for the full <base>.vel named by the module's settings.
bool LoadBinaryDebugInfo(TMapFile& mf, const AnsiString& data);
// The module file's note "VEL"/"EXCEPT" through LoadBinaryDebugInfo.
bool DebugInfoFromResource(TMapFile& mf);
// The password of a body of that length (never stored).
AnsiString BuildDebugInfoPassword(std::uint32_t bodyLength);
// "$" + 8 hex digits of each: the data's length, check value A, check value B, joined by ", ".
AnsiString MinDebugInfoText(std::uint32_t dataLength, std::uint32_t checkA, std::uint32_t checkB);

// Writes mf's code segments, code publics, lines and entry point in the compact format, version
// 2 or 3; minimal leaves the names out. Names longer than 255 bytes of UTF-8 are cut.
AnsiString MakeBinaryDebugInfo(const TMapFile& mf, int version, bool minimal);

// The complete module-resource note (vel_module_notes.h reads them) holding payload under type
// and name, as objcopy adds it to a linked program.
AnsiString MakeNoteResource(const AnsiString& type, const AnsiString& name, const AnsiString& payload);

} // namespace txdv::vel
