// The debug information of real ELF modules: the editor's own symbols and DWARF lines against
// addr2line, a .map written by an independent converter from the same file, modules without
// DWARF, and the module cache.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/debuginfo/debug_compact.h"
#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/debug_oracles.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

namespace fs = std::filesystem;
using testkit::Quote;
using namespace oracles;

const std::string kEditor = TXDV_APP_PATH;

std::unique_ptr<TMapFile> EditorDebugInfo() {
    return TMapFile::Create(true, false, false, 0, Utf8ToWide(kEditor));
}

TEST(ElfDebugInfo, EditorNamesAndLinesAgreeWithAddr2line) {
    const auto mf = EditorDebugInfo();
    ASSERT_TRUE(mf->Valid);
    ASSERT_FALSE(mf->Lines.empty()) << "the editor carries no line tables";
    const auto addresses = RandomTextAddresses(Functions(kEditor), 2000);
    ASSERT_EQ(addresses.size(), 2000u);
    const auto frames = Addr2line(kEditor, addresses);
    // The function holding an address is addr2line's outermost frame; where code of another
    // function was inlined, its innermost frame names that one instead.
    int sameFunction = 0, sameInnermost = 0, inlined = 0, withLine = 0, sameLine = 0;
    std::string firstDifference;
    for (auto a : addresses) {
        const auto it = frames.find(a);
        ASSERT_NE(it, frames.end());
        ASSERT_FALSE(it->second.empty());
        const std::string ours = WideToUtf8(mf->PublicOfAddr(a).Name);
        // Identical functions folded into one body keep all their names at one address: any of
        // them names that code.
        const auto sameName = [&](const std::string& theirs) {
            if (SameFunction(ours, theirs)) return true;
            const std::uintptr_t at = mf->PublicOfAddr(a).Address;
            for (const TMfPublic& p : mf->Publics)
                if (p.Address == at && SameFunction(WideToUtf8(p.Name), theirs)) return true;
            return false;
        };
        if (sameName(it->second.back().Function))
            ++sameFunction;
        else {
            if (firstDifference.empty()) firstDifference = ours + " | " + it->second.back().Function;
        }
        if (it->second.size() > 1)
            ++inlined;
        else if (sameName(it->second.front().Function))
            ++sameInnermost;
        else if (firstDifference.empty())
            firstDifference = ours + " | " + it->second.front().Function;
        if (it->second.front().Line > 0) {
            ++withLine;
            if (mf->LineOfAddr(a) == it->second.front().Line) ++sameLine;
        }
    }
    EXPECT_GE(sameFunction, 1980) << "first difference: " << firstDifference;
    std::printf("names agreeing with addr2line: %d of 2000\n", sameFunction);
    EXPECT_EQ(sameInnermost + inlined, 2000) << "a difference outside inlined code: " << firstDifference;
    EXPECT_GT(withLine, 1000);
    EXPECT_EQ(sameLine, withLine);
}

TEST(ElfDebugInfo, MapFromAnIndependentConverterGivesTheSameAnswers) {
    testkit::TempDir dir;
    const fs::path map = dir / "editor.map";
    const auto r = testkit::Run("/usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/vel_debug_formats.py") +
                       " elf-to-map " + Quote(kEditor) + " " + Quote(map.string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const auto elf = EditorDebugInfo();
    TMapFile text;
    text.BaseOfCode = elf->BaseOfCode;
    text.TopOfCode = elf->TopOfCode;
    text.BaseOfData = elf->BaseOfData;
    text.TopOfData = elf->TopOfData;
    ReadMapText(text, testkit::ReadFile(map));
    text.SortPublics();
    text.SortLines();
    text.Valid = true;
    EXPECT_EQ(text.EntryPoint, elf->EntryPoint);
    EXPECT_EQ(text.Publics.size(), elf->Publics.size());
    EXPECT_EQ(text.Lines.size(), elf->Lines.size());
    for (auto a : RandomTextAddresses(Functions(kEditor), 2000)) {
        SCOPED_TRACE(a);
        EXPECT_EQ(text.PublicOfAddr(a).Name, elf->PublicOfAddr(a).Name);
        EXPECT_EQ(text.PublicOfAddr(a).Address, elf->PublicOfAddr(a).Address);
        EXPECT_EQ(text.SegmentOfAddr(mcCode, a).Unit, elf->SegmentOfAddr(mcCode, a).Unit);
        EXPECT_EQ(text.LineOfAddr(a), elf->LineOfAddr(a));
    }
}

// The build embeds the compact information in the editor: a stripped copy still has it.
TEST(ElfDebugInfo, EmbeddedCompactInformationSurvivesStripping) {
    testkit::TempDir dir;
    const fs::path stripped = dir / "txdvostrane";
    fs::copy_file(kEditor, stripped);
    ASSERT_EQ(testkit::Run("strip --strip-all " + Quote(stripped.string())).Status, 0);
    const auto elf = TMapFile::Create(true, false, true, 0, Utf8ToWide(kEditor));
    TMapFile compact;
    compact.ModuleFileName = Utf8ToWide(stripped.string());
    compact.BaseOfCode = elf->BaseOfCode;
    compact.TopOfCode = elf->TopOfCode;
    ASSERT_TRUE(DebugInfoFromResource(compact));
    compact.Valid = true;
    ASSERT_EQ(compact.Lines.size(), elf->Lines.size());
    ASSERT_EQ(compact.Publics.size(), elf->Publics.size());
    for (auto a : RandomTextAddresses(Functions(kEditor), 2000)) {
        SCOPED_TRACE(a);
        EXPECT_EQ(compact.LineOfAddr(a), elf->LineOfAddr(a));
        EXPECT_EQ(compact.SegmentOfAddr(mcCode, a).Unit, elf->SegmentOfAddr(mcCode, a).Unit);
        // Names are cut to 255 bytes of UTF-8 (never inside a character).
        const std::string full = WideToUtf8(elf->PublicOfAddr(a).Name), cut = WideToUtf8(compact.PublicOfAddr(a).Name);
        if (full.size() <= 255)
            EXPECT_EQ(cut, full);
        else
            EXPECT_TRUE(cut.size() > 251 && cut.size() <= 255 && full.compare(0, cut.size(), cut) == 0) << cut;
        EXPECT_EQ(compact.PublicOfAddr(a).Address, elf->PublicOfAddr(a).Address);
    }
}

// A library built without DWARF still names its functions; stripped to its dynamic symbols, the
// unwind table still knows where its other functions start.
TEST(ElfDebugInfo, ModuleWithoutDwarfGivesPublicsWithoutLines) {
    testkit::TempDir dir;
    const fs::path plain = dir / "libplain.so", stripped = dir / "libstripped.so";
    fs::copy_file(TXDV_NODWARF_FIXTURE, plain);
    fs::copy_file(TXDV_NODWARF_FIXTURE, stripped);
    ASSERT_EQ(testkit::Run("strip --strip-all " + Quote(stripped.string())).Status, 0);
    for (const fs::path& lib : {plain, stripped}) {
        SCOPED_TRACE(lib.string());
        void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr);
        const auto answer = reinterpret_cast<std::uintptr_t>(::dlsym(handle, "vel_nodwarf_answer"));
        const auto hidden = reinterpret_cast<std::uintptr_t>(
            reinterpret_cast<void* (*)()>(::dlsym(handle, "vel_nodwarf_hidden_address"))());
        const auto mf = GetMapFileOfAddr(answer);
        ASSERT_TRUE(mf->Valid);
        EXPECT_TRUE(mf->Lines.empty());
        EXPECT_EQ(mf->PublicOfAddr(answer + 2).Name, u"vel_nodwarf_answer");
        EXPECT_EQ(mf->PublicOfAddr(answer).Address, answer);
        EXPECT_EQ(mf->LineOfAddr(answer + 2), 0);
        const TMfPublic h = mf->PublicOfAddr(hidden + 1);
        EXPECT_EQ(h.Address, hidden);
        if (lib == plain) {
            EXPECT_EQ(h.Name, u"vel_nodwarf_hidden");
        } else {
            // Named by its address in the file (the library's lowest address is 0 there).
            const auto fileAddress = static_cast<std::int64_t>(hidden - mf->ModuleHandle);
            EXPECT_EQ(WideToUtf8(h.Name), "sub_" + Int64ToHexPadA(fileAddress, 8, '0').substr(1));
        }
        ::dlclose(handle);
    }
}

// Both functions stand on line 7 of their units, the second one's code right where the first
// one's line table ends: the second keeps its own unit and line.
TEST(ElfDebugInfo, AUnitStartingWhereAnotherEndsKeepsItsLines) {
    void* handle = ::dlopen(TXDV_SEAM_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    const struct {
        const char* Function;
        const char16_t* Unit;
    } cases[] = {{"vel_seam_first", u"seam_fixture_a.c"}, {"vel_seam_second", u"seam_fixture_b.c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Function);
        const auto address = reinterpret_cast<std::uintptr_t>(::dlsym(handle, c.Function));
        ASSERT_NE(address, 0u);
        WideString module, unit, name;
        std::int32_t line = 0;
        std::uintptr_t at = 0;
        ASSERT_TRUE(GetAddrInfo(address + 1, module, unit, line, at, name));
        EXPECT_EQ(unit, c.Unit);
        EXPECT_EQ(line, 7);
    }
    ::dlclose(handle);
}

TEST(ElfDebugInfo, AddressesOutsideModulesHaveNoDebugInformation) {
    void* anon = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anon, MAP_FAILED);
    for (std::uintptr_t a : {reinterpret_cast<std::uintptr_t>(anon), std::uintptr_t{16}, ~std::uintptr_t{0} - 7}) {
        EXPECT_FALSE(GetMapFileOfAddr(a)->Valid);
        WideString module, unit, name;
        std::int32_t line = 7;
        std::uintptr_t at = 0;
        EXPECT_FALSE(GetAddrInfo(a, module, unit, line, at, name));
    }
    ::munmap(anon, 4096);
}

int __attribute__((noinline)) OwnFunction(int x) { return x * 3 + 1; }

TEST(ElfDebugInfo, OwnCodeIsNamedWithUnitAndLine) {
    const auto address = reinterpret_cast<std::uintptr_t>(&OwnFunction);
    WideString module, unit, name;
    std::int32_t line = 0;
    std::uintptr_t at = 0;
    ASSERT_TRUE(GetAddrInfo(address + 1, module, unit, line, at, name));
    EXPECT_EQ(at, address);
    EXPECT_EQ(WideToUtf8(name), "txdv::vel::(anonymous namespace)::OwnFunction(int)");
    EXPECT_EQ(unit, u"test_debug_elf.cpp");
    EXPECT_GT(line, 0);
    EXPECT_EQ(PathFileNameW(module), u"crashreport_test_debug_elf");
    EXPECT_EQ(DefaultPublicNameOfAddr(address), u"test_debug_elf.cpp.txdv::vel::(anonymous namespace)::OwnFunction(int)");
    EXPECT_EQ(DefaultPublicNameOfAddr(address + 1), u"");
    // The decoder's and the listing's hooks answer from here once installed.
    InstallDebugInfoHooks();
    EXPECT_EQ(DebugNameHook.load()(address), "test_debug_elf.cpp.txdv::vel::(anonymous namespace)::OwnFunction(int)");
    EXPECT_EQ(LineNumberHook.load()(address), line);
    std::int32_t cached = 0;
    std::uintptr_t last = 0, next = 0;
    DefaultCachedLineOfAddr(address, cached, last, next);
    EXPECT_EQ(cached, GetMapFileOfAddr(address)->LineOfAddr(address));
    EXPECT_EQ(last, address);
    EXPECT_GT(next, address);
}

// A module's separate debug file comes from this machine: beside the module or in its .debug
// folder, by a debug link whose CRC matches (as gdb takes it). No debug-information server is asked, even when the
// environment names one, and its client library is never loaded.
TEST(ElfDebugInfo, SeparateDebugFilesAreFoundOnThisMachineOnly) {
    testkit::TempDir dir;
    const fs::path cache = dir / "cache";
    // A server that never answers: a connection would wait in its queue.
    testkit::SilentListener server;
    ASSERT_GE(server.Fd, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/";
    ::setenv("DEBUGINFOD_URLS", url.c_str(), 1);
    ::setenv("DEBUGINFOD_CACHE_PATH", cache.c_str(), 1);
    ::setenv("DEBUGINFOD_TIMEOUT", "1", 1);  // a client that asks gives up soon

    const struct {
        const char* Name;
        const char* DebugFile;  // where the debug file goes, beside the module; empty: nowhere
        bool Damaged;
        bool Lines;
    } cases[] = {
        {"beside the module", "libseam.debug", false, true},
        {"in the .debug folder", ".debug/libseam.debug", false, true},
        {"a file under the linked name with another CRC", "libseam.debug", true, false},
        {"no debug file", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testkit::TempDir folder;
        const fs::path lib = folder / "libseam.so", debug = folder / "libseam.debug";
        fs::copy_file(TXDV_SEAM_FIXTURE, lib);
        ASSERT_EQ(testkit::Run("objcopy --only-keep-debug " + Quote(lib.string()) + " " + Quote(debug.string())).Status, 0);
        ASSERT_EQ(testkit::Run("strip --strip-debug " + Quote(lib.string())).Status, 0);
        ASSERT_EQ(testkit::Run("cd " + Quote(folder.Path.string()) + " && objcopy --add-gnu-debuglink=libseam.debug libseam.so")
                      .Status,
                  0);
        if (c.Damaged) {
            std::fstream f(debug, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(-1, std::ios::end);
            f.put('\x5a');
        }
        if (std::string(c.DebugFile).empty()) {
            fs::remove(debug);
        } else if (folder / c.DebugFile != debug) {
            fs::create_directories((folder / c.DebugFile).parent_path());
            fs::rename(debug, folder / c.DebugFile);
        }
        const auto mf = TMapFile::Create(true, false, false, 0, Utf8ToWide(lib.string()));
        ASSERT_TRUE(mf->Valid);
        EXPECT_EQ(!mf->Lines.empty(), c.Lines);
        EXPECT_EQ(mf->AddrOfPublic(mcCode, u"seam_fixture_a.c", true, u"vel_seam_first") != 0, c.Lines)
            << "units come with the debug file only";
    }
    pollfd queue{server.Fd, POLLIN, 0};
    EXPECT_EQ(::poll(&queue, 1, 0), 0) << "a debug-information server was asked";
    EXPECT_EQ(::dlopen("libdebuginfod.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
    ::unsetenv("DEBUGINFOD_URLS");
    ::unsetenv("DEBUGINFOD_CACHE_PATH");
    ::unsetenv("DEBUGINFOD_TIMEOUT");
}

TEST(ModuleCache, RebuiltModuleGetsFreshInformationWhileTheStaleOneLivesOn) {
    // A private copy of a small library, loaded from there.
    testkit::TempDir dir;
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::deflate), &info), 0);
    const fs::path copy = dir / "libz-copy.so";
    fs::copy_file(info.dli_fname, copy);
    void* lib = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const auto fn = reinterpret_cast<std::uintptr_t>(::dlsym(lib, "deflate"));
    const auto first = GetMapFileOfAddr(fn);
    ASSERT_TRUE(first->Valid);
    EXPECT_EQ(GetMapFileOfAddr(fn), first) << "a second look-up comes from the cache";
    // A new modification time: the module counts as rebuilt.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    const auto second = GetMapFileOfAddr(fn);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->Valid);
    EXPECT_EQ(first->PublicOfAddr(fn).Name, u"deflate") << "the stale object is still usable by its holder";
    EXPECT_EQ(GetMapFileOfAddr(fn), second);
    ::dlclose(lib);
}

} // namespace
} // namespace txdv::vel
