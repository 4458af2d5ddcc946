#pragma once
// Exports of the loaded modules: the dynamic symbols (.dynsym) of ELF objects, read from memory or
// from the module's file, and a module's file mapped for reading. A module handle is the address
// its ELF header is mapped at (FindModuleOfAddr); 0 stands for the program itself. ELF exports
// have no ordinals and no forwarders. Nothing here raises; failures give 0, nullptr or "".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// A file mapped read-only (PROT_READ, MAP_PRIVATE), unmapped with the object.
class TMappedFile {
public:
    TMappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};
using TMappedFilePtr = std::unique_ptr<TMappedFile>;

// The switch against mapping module files; when set, MapModuleFile gives nullptr.
extern std::atomic<bool> NoModuleFileMapping;

// A regular, non-empty file mapped read-only; nullptr when it cannot be opened or mapped.
TMappedFilePtr MapFileReadOnly(const std::string& path);
// The module's own file mapped read-only; nullptr for an unknown module, a module without a file
// (the vDSO), on failure, or with NoModuleFileMapping set.
TMappedFilePtr MapModuleFile(std::uintptr_t module);

// Hooks that other parts of the crash reporter may set; when unset, FindExportByName reads the
// module's file itself. The check hook is asked whether an address is the export's true value;
// the image hook lends the module's file image (true when it did).
using TExportCheckProc = bool (*)(std::uintptr_t address);
using TFileImageProc = bool (*)(std::uintptr_t module, const std::uint8_t*& data, std::size_t& size);
extern std::atomic<TExportCheckProc> ExportCheckHook;
extern std::atomic<TFileImageProc> FileImageHook;

// The address of the module's exported (defined, global or weak) dynamic symbol called name,
// compared exactly; of several versions of a name, the default one. Read from the module's
// memory (DT_SYMTAB, counted through DT_GNU_HASH or DT_HASH); with fromFile, from the .dynsym
// section of its file plus the load bias (the value before anything in memory was changed), the
// memory's value staying when the file cannot be read. 0 when the module has no such export.
std::uintptr_t FindExportByName(std::uintptr_t module, const std::string& name, bool fromFile);

// The wide form of ExportNameOfAddr (vel_memory.h): the name decoded from UTF-8.
WideString ExportNameOfAddrW(std::uintptr_t module, std::uintptr_t address, bool undecorate);

} // namespace txdv::vel
