#pragma once
// .jdbg files: tables of variable-length numbers for source files, symbols and lines, with a
// name table of packed or scrambled names.
#include <string_view>

#include "crashreport/foundation/debuginfo/mapfile.h"

namespace txdv::vel {

// Reads the .jdbg file into mf. False when it cannot be read whole, is shorter than 35 bytes or
// not a multiple of 4 long, has another magic or version, fails its checksum, or a table runs
// past the data without its end mark (what was added before stays).
bool ReadJdbgFile(TMapFile& mf, const WideString& fileName);
bool ReadJdbgData(TMapFile& mf, std::string_view data);

} // namespace txdv::vel
