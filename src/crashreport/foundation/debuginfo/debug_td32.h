#pragma once
// TD32 debug information ("FB09", "FB0A"): a chain of subsection directories naming the
// module, source-module, name and symbol subsections, read from a .tds file or from the
// debug directory of a PE file.
#include <cstdint>
#include <string_view>

#include "crashreport/foundation/debuginfo/mapfile.h"

namespace txdv::vel {

// Reads TD32 data into mf. codeSections and sectionDistance describe a PE image with a second
// code section (3 and the distance between the two sections' virtual addresses), else 1 and 0.
// False for another signature ("FB09" is taken only from a file), a directory or subsection
// outside the data, or no module subsection. Directory chains that loop end at the first repeat.
bool ReadTd32Data(TMapFile& mf, std::string_view data, bool fromImage, int codeSections,
                  std::uintptr_t sectionDistance);

// The TD32 information of mf's module from a file: the debug file base when it ends in ".tds",
// else <base>.tds when it exists, else the module file itself (a PE file through its debug
// directory, any other file as TD32 data from its first byte). A .tds file older (in whole days)
// than the .map beside it is not used.
bool ReadTdsDebugInfo(TMapFile& mf);

// Code and data ranges of a PE file that is not loaded (its virtual addresses): false when the
// file is no PE image.
bool PeFileRanges(const WideString& fileName, TMapFile& mf);

} // namespace txdv::vel
