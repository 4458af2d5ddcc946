#pragma once
// The debug information an ELF module carries itself: function and data symbols (.symtab, else
// .dynsym with the function starts of .eh_frame_hdr), and DWARF line tables and unit ranges
// read through libdw. It stands where the program database was read on the original system.
#include <string>

#include "crashreport/foundation/debuginfo/mapfile.h"

namespace txdv::vel {

// Adds the ELF file's units (one code segment per compile unit range, named by the unit's file
// without folder), publics (demangled) and lines to mf, placed at mf's base of code. A module
// whose symbol table is the dynamic one also gets a public "sub_<hex file address>" for every
// function start its unwind table knows and no symbol names. False when the file is no ELF
// file or gives neither publics nor lines. Serialised by one lock around libdw.
bool ReadElfDebugInfo(TMapFile& mf, const std::string& path);

// Code and data ranges of an ELF file that is not loaded, at its own virtual addresses: the
// executable PT_LOAD segments and the writable ones. False when the file is no ELF file.
bool ElfFileRanges(const std::string& path, TMapFile& mf);


} // namespace txdv::vel
