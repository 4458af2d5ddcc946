#pragma once
// The text .map layout of the module's linker: the segment-class table, the detailed map of
// segments, the publics by value, the line-number blocks and the entry point.
#include <string_view>

#include "crashreport/foundation/debuginfo/mapfile.h"

namespace txdv::vel {

// Adds what the map text holds to mf (relative to its base of code and data). Lines are cut at
// CR LF (or a bare LF); an entry that does not fit its layout, or names a segment the table does
// not have, is dropped alone. Mangled C++ names are stored demangled. Never raises.
void ReadMapText(TMapFile& mf, std::string_view text);

// The demangled form of a mangled C++ name; other names come back as they are.
std::string DemangledName(const char* name);

} // namespace txdv::vel
