// Exports of loaded ELF modules from their dynamic symbols, in memory and from the file, checked
// against readelf --dyn-syms and the dynamic loader; module files mapped for reading.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <sys/auxv.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "crashreport/foundation/modules/elf_exports.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;

struct Module {
    std::uintptr_t Handle = 0;
    std::string File;
};

Module ModuleOf(const void* address) {
    Module m;
    FindModuleOfAddr(reinterpret_cast<std::uintptr_t>(address), m.Handle, m.File);
    return m;
}

struct DynSym {
    std::uint64_t Value = 0;
    std::string Type, Bind, Name;
};

// The defined dynamic symbols readelf lists, version suffixes removed.
std::vector<DynSym> ReadelfDynSyms(const std::string& file) {
    const auto r = testkit::Run("readelf --dyn-syms -W " + testkit::Quote(file));
    std::vector<DynSym> out;
    const std::regex line(R"(^\s*\d+: ([0-9a-f]+)\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+([^@\s]+))");
    std::istringstream in(r.Output);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_search(text, m, line) || m[4] == "UND" || m[4] == "ABS") continue;  // ABS: version names
        out.push_back({std::stoull(m[1], nullptr, 16), m[2], m[3], m[5]});
    }
    return out;
}

TEST(VelElfExports, EveryExportOfALibraryAgreesWithReadelf) {
    const Module z = ModuleOf(reinterpret_cast<const void*>(&zlibVersion));
    ASSERT_NE(z.Handle, 0u);
    const std::vector<DynSym> syms = ReadelfDynSyms(z.File);
    ASSERT_GT(syms.size(), 50u);
    int checked = 0;
    for (const DynSym& s : syms) {
        if ((s.Type != "FUNC" && s.Type != "OBJECT") || s.Bind == "LOCAL") continue;
        const std::uintptr_t address = z.Handle + s.Value;  // a library's first segment is at 0
        EXPECT_EQ(FindExportByName(z.Handle, s.Name, false), address) << s.Name;
        EXPECT_EQ(FindExportByName(z.Handle, s.Name, true), address) << s.Name;
        EXPECT_EQ(ExportNameOfAddr(z.Handle, address, false), s.Name);
        ++checked;
    }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(FindExportByName(z.Handle, "zlibVersion", false), reinterpret_cast<std::uintptr_t>(&zlibVersion));
    EXPECT_EQ(FindExportByName(z.Handle, "zlibversion", false), 0u);  // names compare exactly
    EXPECT_EQ(FindExportByName(z.Handle, "malloc", false), 0u);       // an import, not an export
    EXPECT_EQ(FindExportByName(z.Handle, "", false), 0u);
    EXPECT_EQ(FindExportByName(z.Handle + 4096, "zlibVersion", false), 0u);  // no such module
    EXPECT_EQ(ExportNameOfAddrW(z.Handle, reinterpret_cast<std::uintptr_t>(&zlibVersion), false), u"zlibVersion");
}

TEST(VelElfExports, VersionsAliasesAndTheVdso) {
    // libc has realpath@GLIBC_2.2.5 and realpath@@GLIBC_2.3: the default one is meant, as dlsym
    // means it; the older one still has its name. (Asked of libc itself: the sanitizer's own
    // realpath comes first in the global scope.)
    void* libcHandle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libcHandle, nullptr);
    const auto current = reinterpret_cast<std::uintptr_t>(::dlsym(libcHandle, "realpath"));
    const auto older = reinterpret_cast<std::uintptr_t>(::dlvsym(libcHandle, "realpath", "GLIBC_2.2.5"));
    ::dlclose(libcHandle);
    ASSERT_NE(older, 0u);
    ASSERT_NE(current, older);
    const Module libc = ModuleOf(reinterpret_cast<const void*>(current));
    EXPECT_EQ(FindExportByName(libc.Handle, "realpath", false), current);
    EXPECT_EQ(FindExportByName(libc.Handle, "realpath", true), current);
    EXPECT_EQ(ExportNameOfAddr(libc.Handle, older, false), "realpath");
    EXPECT_EQ(ExportNameOfAddr(0, reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "_ZSt9terminatev")), true),
              "std::terminate()");

    // The vDSO has no file, and its dynamic section holds addresses the loader never relocates.
    const auto vdso = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
    ASSERT_NE(vdso, 0u);
    void* handle = ::dlopen("linux-vdso.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto gettime = reinterpret_cast<std::uintptr_t>(::dlsym(handle, "__vdso_clock_gettime"));
    ::dlclose(handle);
    EXPECT_EQ(FindExportByName(vdso, "__vdso_clock_gettime", false), gettime);
    EXPECT_EQ(ExportNameOfAddr(vdso, gettime, false), "__vdso_clock_gettime");  // the global name, not the weak alias
    EXPECT_EQ(MapModuleFile(vdso), nullptr);
    EXPECT_EQ(FindExportByName(vdso, "__vdso_clock_gettime", true), gettime);  // no file: memory's value stays
}

// The module's file image lent through the hook: a copy of the library's file in which one
// symbol's value was moved, to see which source an answer came from.
std::string lentImage;
bool LendImage(std::uintptr_t, const std::uint8_t*& data, std::size_t& size) {
    data = reinterpret_cast<const std::uint8_t*>(lentImage.data());
    size = lentImage.size();
    return true;
}
bool AcceptEverything(std::uintptr_t) { return true; }

// Moves the value of the .dynsym entry called name by delta.
bool MoveSymbol(std::string& file, const std::string& name, std::uint64_t delta) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        for (std::size_t off = s.sh_offset; off < s.sh_offset + s.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + off, sizeof sym);
            if (name != file.data() + strings.sh_offset + sym.st_name) continue;
            sym.st_value += delta;
            std::memcpy(file.data() + off, &sym, sizeof sym);
            return true;
        }
    }
    return false;
}

TEST(VelElfExports, FromFileReadsTheFileAndAsksTheHooks) {
    const Module z = ModuleOf(reinterpret_cast<const void*>(&zlibVersion));
    const auto inMemory = reinterpret_cast<std::uintptr_t>(&zlibVersion);
    lentImage = testkit::ReadFile(z.File);
    ASSERT_TRUE(MoveSymbol(lentImage, "zlibVersion", 16));
    FileImageHook = &LendImage;
    EXPECT_EQ(FindExportByName(z.Handle, "zlibVersion", false), inMemory);
    EXPECT_EQ(FindExportByName(z.Handle, "zlibVersion", true), inMemory + 16);
    ExportCheckHook = &AcceptEverything;  // the memory's value is declared the true one
    EXPECT_EQ(FindExportByName(z.Handle, "zlibVersion", true), inMemory);
    ExportCheckHook = nullptr;
    // A lent image cut short or not ELF at all: the memory's value stays.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{100}, lentImage.size() / 2}) {
        lentImage.resize(cut);
        EXPECT_EQ(FindExportByName(z.Handle, "zlibVersion", true), inMemory) << cut;
    }
    FileImageHook = nullptr;
}

TEST(VelElfExports, ModuleFilesAndTheProgramsName) {
    const Module z = ModuleOf(reinterpret_cast<const void*>(&zlibVersion));
    const TMappedFilePtr file = MapModuleFile(z.Handle);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), fs::file_size(z.File));
    EXPECT_EQ(std::memcmp(file->Data(), ELFMAG, SELFMAG), 0);
    NoModuleFileMapping = true;
    EXPECT_EQ(MapModuleFile(z.Handle), nullptr);
    NoModuleFileMapping = false;
    EXPECT_EQ(MapModuleFile(z.Handle + 1), nullptr);
    EXPECT_EQ(MapFileReadOnly("/proc/self"), nullptr);  // not a regular file
    EXPECT_EQ(MapFileReadOnly("/nonexistent/file"), nullptr);

    // The loader gives the program no name; its module still has its file.
    const Module self = ModuleOf(reinterpret_cast<const void*>(&ModuleOf));
    EXPECT_EQ(self.File, fs::read_symlink("/proc/self/exe").string());
    EXPECT_NE(MapModuleFile(0), nullptr);
}

} // namespace
} // namespace txdv::vel
