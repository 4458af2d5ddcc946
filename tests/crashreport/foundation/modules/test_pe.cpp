// The PE readers over bytes: DLLs that mingw-w64 builds (checked against objdump -p and
// python3-pefile), PE32+ modules and loader layouts built here, and truncated or lying bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <variant>

#include "crashreport/foundation/modules/pe.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::Quote;
using testkit::ReadFile;
using testkit::TempDir;

// --- The mingw-built fixtures and what the outside tools read from them

struct ExportLine {
    // One export in a form all three readers can be brought to: an empty Name means an export by
    // ordinal only, and an empty Forwarder means a plain export. The defaulted == compares all
    // four fields.
    std::uint32_t Ordinal = 0, Rva = 0;
    std::string Name, Forwarder;
    bool operator==(const ExportLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ExportLine& e) {
    // gtest prints vectors of these when they differ. The RVA is printed in hex, then the stream
    // is set back to decimal for later output.
    return os << "#" << e.Ordinal << " " << std::hex << e.Rva << std::dec << " '" << e.Name << "' '" << e.Forwarder << "'";
}

// One DLL's bytes, plus the exports and version text that pefile and objdump read from it, filled
// once per suite.
struct Fixture {
    std::string Bytes;
    std::vector<ExportLine> PefileExports, ObjdumpExports;
    std::string PefileVersion;
};

// A copy of bytes in a block of its own and of exactly that size, so a read past the end is a
// fault the sanitizer reports.
class Exact {
public:
    // An empty input still gets a one-byte block while View's size stays 0, so any read at all
    // lies outside the view. fileLayout tells the readers whether sections sit at raw pointers or
    // at virtual addresses.
    explicit Exact(const std::string& bytes, bool fileLayout = true)
        : data_(std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1))) {
        std::memcpy(data_.get(), bytes.data(), bytes.size());
        View = {data_.get(), bytes.size(), fileLayout};
    }
    TPeView View;

private:
    std::unique_ptr<std::uint8_t[]> data_;
};

// Reads the dump script's lines "export ordinal rva name forwarder", with "-" for an absent text
// and the numbers in decimal, and "version text". Lines of any other kind are ignored.
std::vector<ExportLine> PefileExports(const std::string& dump, std::string& version) {
    std::vector<ExportLine> out;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "export") {
            ExportLine e;
            fields >> e.Ordinal >> e.Rva >> e.Name >> e.Forwarder;
            if (e.Name == "-") e.Name.clear();
            if (e.Forwarder == "-") e.Forwarder.clear();
            out.push_back(e);
        } else if (kind == "version") {
            // The version text is the rest of the raw line after "version ", so its inner spaces
            // stay. min turns a bare "version" line into an empty text instead of an out_of_range
            // throw.
            version = line.substr(std::min<std::size_t>(8, line.size()));
        }
    }
    return out;
}

// objdump -p: the export address table ("[i] +base[ord] rva Export RVA" or "... Forwarder RVA --
// text") and the name pointer table ("[i] name").
std::vector<ExportLine> ObjdumpExports(const std::string& text) {
    // Keyed by table index, so the address-table row and the name-pointer row for one index merge
    // into one ExportLine and come out in index order.
    std::map<std::uint32_t, ExportLine> byIndex;
    const std::regex address(R"(\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) (Export|Forwarder) RVA(?: -- (\S+))?)");
    const std::regex name(R"(^\t\[\s*(\d+)\] (\S+)$)");
    std::istringstream in(text);
    std::string line;
    // names is on only from the "[Ordinal/Name Pointer] Table" heading to the next blank line, so
    // other tab-indented "[n] x" lines in the dump are not taken as names.
    bool names = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) names = true;
        else if (line.empty()) names = false;
        if (std::regex_search(line, m, address)) {
            ExportLine& e = byIndex[static_cast<std::uint32_t>(std::stoul(m[1]))];
            e.Ordinal = static_cast<std::uint32_t>(std::stoul(m[2]));
            e.Rva = static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16));
            // m[5] is empty when the optional "-- text" group did not match, which leaves no
            // forwarder.
            e.Forwarder = m[5];
        } else if (names && std::regex_match(line, m, name)) {
            byIndex[static_cast<std::uint32_t>(std::stoul(m[1]))].Name = m[2];
        }
    }
    std::vector<ExportLine> out;
    for (auto& [index, e] : byIndex) out.push_back(e);
    return out;
}

std::vector<ExportLine> OurExports(const TPeView& view) {
    std::vector<ExportLine> out;
    for (const TPeExport& e : ReadPeExports(view)) out.push_back({e.Ordinal, e.Rva, e.Name, e.Forwarder});
    return out;
}

// Ours is compared with the objdump list as it stands, so ReadPeExports must give ordinal order.
// pefile's list is sorted first.
std::vector<ExportLine> SortedByOrdinal(std::vector<ExportLine> v) {
    std::sort(v.begin(), v.end(), [](const ExportLine& a, const ExportLine& b) { return a.Ordinal < b.Ordinal; });
    return v;
}

class VelPeDlls : public ::testing::Test {
protected:
    // Builds the fixture DLLs once for the suite with the fixtures script, then reads each one
    // with the script's pefile dump and with mingw objdump.
    static void SetUpTestSuite() {
        // Held by pointer so the directory is created at suite setup and removed at teardown, not
        // at static initialisation or exit.
        dir_ = new TempDir;
        const std::string python = "/usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/pe_fixtures.py");
        const auto built = testkit::Run(python + " build " + Quote(dir_->Path.string()));
        ASSERT_EQ(built.Status, 0) << built.Output;
        for (const char* name : {"velfix", "velfix2"}) {
            const std::string path = (*dir_ / (std::string(name) + ".dll")).string();
            Fixture& f = fixtures_[name];
            f.Bytes = ReadFile(path);
            const auto dump = testkit::Run(python + " dump " + Quote(path));
            ASSERT_EQ(dump.Status, 0) << dump.Output;
            f.PefileExports = PefileExports(dump.Output, f.PefileVersion);
            const auto objdump = testkit::Run("i686-w64-mingw32-objdump -p " + Quote(path));
            ASSERT_EQ(objdump.Status, 0) << objdump.Output;
            f.ObjdumpExports = ObjdumpExports(objdump.Output);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const Fixture& Dll(const std::string& name) { return fixtures_.at(name); }
    static std::string Path(const std::string& name) { return (*dir_ / (name + ".dll")).string(); }

    // Static members are shared by every test of this suite and of VelPeLying, which derives from
    // it.
    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, Fixture> fixtures_;
};

TEST_F(VelPeDlls, HeadersAndExportsAgreeWithObjdumpAndPefile) {
    for (const char* name : {"velfix", "velfix2"}) {
        SCOPED_TRACE(name);
        const Fixture& f = Dll(name);
        const Exact dll(f.Bytes);
        TPeHeaders h;
        ASSERT_TRUE(GetNtHeaders(dll.View, h));
        // 0x14C is the i386 machine type, which both fixtures are built for.
        EXPECT_EQ(h.Machine, 0x14C);
        EXPECT_FALSE(h.Is64());
        EXPECT_EQ(h.DataDirectories.size(), 16u);
        EXPECT_EQ(h.Sections.size(), h.NumberOfSections);
        TPeDataDirectory exports, same;
        ASSERT_TRUE(GetDataDirectory(dll.View, 0, exports));
        EXPECT_NE(exports.VirtualAddress, 0u);
        ASSERT_TRUE(GetExportDirectory(dll.View, same));
        EXPECT_EQ(same.VirtualAddress, exports.VirtualAddress);
        // Index 16 is one past the sixteen directories and must fail.
        EXPECT_FALSE(GetDataDirectory(dll.View, 16, same));

        const std::vector<ExportLine> ours = OurExports(dll.View);
        EXPECT_EQ(ours, SortedByOrdinal(f.PefileExports));
        EXPECT_EQ(ours, f.ObjdumpExports);
    }
    // The fixture has what it is meant to have: unnamed ordinals, holes and forwarders.
    const std::vector<ExportLine> velfix = OurExports(Exact(Dll("velfix").Bytes).View);
    EXPECT_EQ(std::count_if(velfix.begin(), velfix.end(), [](const ExportLine& e) { return e.Name.empty(); }), 2);
    EXPECT_EQ(std::count_if(velfix.begin(), velfix.end(), [](const ExportLine& e) { return !e.Forwarder.empty(); }), 3);
    // 11 ordinals less the two holes leave 9 exports. Two of those have no name and three are
    // forwarders.
    EXPECT_EQ(velfix.size(), 9u);  // of 11 ordinals: 4 and 6 are holes
}

TEST_F(VelPeDlls, ExportsByNameOrdinalAndAddress) {
    const Exact velfix(Dll("velfix").Bytes);
    const Exact velfix2(Dll("velfix2").Bytes);
    // Maps a module name from a forwarder text to a view. nullptr for any other name means a
    // forwarder into that module cannot be followed.
    const TPeModuleResolver resolve = [&](const std::string& module) -> const TPeView* {
        if (module == "velfix") return &velfix.View;
        if (module == "velfix2") return &velfix2.View;
        return nullptr;  // KERNEL32 is not at hand
    };
    std::map<std::string, std::uint32_t> rva;
    std::map<std::uint32_t, std::uint32_t> rvaOfOrdinal;
    // rvaOfOrdinal lets exports without a name be looked up below.
    for (const ExportLine& e : Dll("velfix").PefileExports) {
        rva[e.Name] = e.Rva;
        rvaOfOrdinal[e.Ordinal] = e.Rva;
    }

    // Every plain export is found by its name and by its ordinal.
    for (const ExportLine& e : Dll("velfix").PefileExports) {
        // Forwarders are skipped here because their target lies in another module.
        if (!e.Forwarder.empty()) continue;
        TPeExportTarget t;
        if (!e.Name.empty()) {
            ASSERT_TRUE(FindExportByName(velfix.View, e.Name, t, resolve)) << e;
            EXPECT_EQ(t.Module, &velfix.View);
            EXPECT_EQ(t.Rva, e.Rva) << e;
        }
        ASSERT_TRUE(FindExportByOrdinal(velfix.View, e.Ordinal, t, resolve)) << e;
        EXPECT_EQ(t.Rva, e.Rva) << e;
    }
    struct Case {
        const TPeView* module;
        const char* name;
        bool found;
        const TPeView* targetModule;
        std::uint32_t targetRva;
    } cases[] = {
        {&velfix2.View, "Twin", true, &velfix.View, rva["alpha"]},  // into the other DLL
        {&velfix.View, "SleepAlias", false, nullptr, 0},            // its module is not at hand
        {&velfix.View, "LoopA", false, nullptr, 0},                 // velfix2.LoopB leads back here
        {&velfix.View, "SelfLoop", false, nullptr, 0},
        {&velfix.View, "ALPHA", false, nullptr, 0},                 // names compare exactly
        {&velfix.View, "", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        TPeExportTarget t;
        EXPECT_EQ(FindExportByName(*c.module, c.name, t, resolve), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(t.Module, c.targetModule) << c.name;
        EXPECT_EQ(t.Rva, c.targetRva) << c.name;
    }
    TPeExportTarget t;
    // Without a resolver, a forwarder cannot be followed, even into velfix.
    EXPECT_FALSE(FindExportByName(velfix2.View, "Twin", t));  // no resolver: forwarders fail
    // Ordinal 4 is a hole, 0 is below the table's base ordinal, and 12 is one past its 11 entries.
    EXPECT_FALSE(FindExportByOrdinal(velfix.View, 4, t));     // a hole
    EXPECT_FALSE(FindExportByOrdinal(velfix.View, 0, t));     // below the base
    EXPECT_FALSE(FindExportByOrdinal(velfix.View, 12, t));    // past the table

    // ExportNameOfAddr gives the name at an RVA, "#ordinal" for an export without a name, and ""
    // for an RVA that starts no export, as with alpha + 1. With undecorate, a decorated name comes
    // back in dotted form.
    struct NameCase {
        std::uint32_t rva;
        bool undecorate;
        const char* name;
    } names[] = {
        {rva["alpha"], false, "alpha"},
        {rvaOfOrdinal[2], false, "#2"},  // beta: exported without a name
        {rvaOfOrdinal[7], true, "#7"},
        // gamma and the decorated name share an address; the name table is sorted, '@' first.
        {rva["gamma"], false, "@Velunit@TThing@$bctr$qqrv"},
        {rva["gamma"], true, "Velunit.TThing.Create"},
        {rva["counter"], false, "counter"},
        {rva["alpha"] + 1, false, ""},
        {0, false, ""},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(ExportNameOfAddr(velfix.View, c.rva, c.undecorate), c.name) << c.rva;
        // The wide form must agree with the ANSI one after AnsiToWide.
        EXPECT_EQ(ExportNameOfAddrW(velfix.View, c.rva, c.undecorate), AnsiToWide(c.name)) << c.rva;
    }
}

TEST_F(VelPeDlls, VersionTextsAgreeWithPefile) {
    // velfix: fixed version 0.0.0.0, so the FileVersion text of the first translation's table
    // (not of the first table), trimmed; velfix2: its fixed version.
    EXPECT_EQ(Dll("velfix").PefileVersion, "2.5.0 build 7");
    EXPECT_EQ(Dll("velfix2").PefileVersion, "1.2.3.4");
    for (const char* name : {"velfix", "velfix2"}) {
        // GetFileVersionText reads the DLL from disk and GetPeFileVersionText reads the bytes;
        // both must give pefile's text.
        EXPECT_EQ(GetFileVersionText(Utf8ToWide(Path(name))), Utf8ToWide(Dll(name).PefileVersion)) << name;
        EXPECT_EQ(GetPeFileVersionText(Exact(Dll(name).Bytes).View), Utf8ToWide(Dll(name).PefileVersion)) << name;
    }
    EXPECT_EQ(GetFileVersionText(Utf8ToWide((*dir_ / "missing.dll").string())), u"");
    // A missing file, and a file that is not a PE module, both give "".
    EXPECT_EQ(GetFileVersionText(Utf8ToWide((*dir_ / "velfix.rc").string())), u"");
}

// --- Modules built here: PE32+, the loader's layout, forwarders by ordinal

using Function = std::variant<std::uint32_t, std::string>;  // an RVA (0: a hole) or a forwarder

// Names index the address table, not ordinals. Entry i has ordinal Base + i.
struct ExportDesc {
    std::uint32_t Base = 1;
    std::vector<Function> Functions;
    std::vector<std::pair<std::string, std::uint16_t>> Names;  // name, address-table index
};

// memcpy writes in the host's byte order, which matches the little-endian PE fields on a
// little-endian host.
void Put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
void Put16(std::string& s, std::size_t at, std::uint16_t v) { std::memcpy(s.data() + at, &v, 2); }

// The export section's bytes for a section at virtual address va: the directory, its three tables,
// then the texts.
std::string ExportSection(std::uint32_t va, const ExportDesc& desc) {
    // Layout: a 40-byte directory, the address table at 40, then the name pointers, then the
    // 16-bit name ordinals, then appended texts. text() returns an appended text's RVA. With six
    // functions and four names, the names are at 64 and the ordinals at 80, and "mod.dll" lands at
    // 88, RVA va + 88.
    const std::size_t nf = desc.Functions.size(), nn = desc.Names.size();
    const std::size_t functions = 40, names = functions + 4 * nf, ordinals = names + 4 * nn;
    std::string s(ordinals + 2 * nn, '\0');
    auto text = [&](const std::string& t) {
        const auto at = static_cast<std::uint32_t>(s.size());
        s += t;
        s += '\0';
        return va + at;
    };
    // Offsets 12 to 36 are the export directory's name, base, the two counts and the three table
    // RVAs.
    Put32(s, 12, text("mod.dll"));
    Put32(s, 16, desc.Base);
    Put32(s, 20, static_cast<std::uint32_t>(nf));
    Put32(s, 24, static_cast<std::uint32_t>(nn));
    Put32(s, 28, va + static_cast<std::uint32_t>(functions));
    Put32(s, 32, va + static_cast<std::uint32_t>(names));
    Put32(s, 36, va + static_cast<std::uint32_t>(ordinals));
    for (std::size_t i = 0; i < nf; ++i) {
        const Function& f = desc.Functions[i];
        // A forwarder entry holds the RVA of its text inside the export section. An entry that
        // falls inside the export directory's range is read as a forwarder, not as code.
        Put32(s, functions + 4 * i, f.index() == 0 ? std::get<0>(f) : text(std::get<1>(f)));
    }
    for (std::size_t i = 0; i < nn; ++i) {
        Put32(s, names + 4 * i, text(desc.Names[i].first));
        Put16(s, ordinals + 2 * i, desc.Names[i].second);
    }
    return s;
}

struct Section {
    std::string Name;
    std::uint32_t Va = 0, RawPointer = 0;
    std::string Bytes;
};

// A module's bytes in its file's layout (sections at their raw pointers) or in the loader's
// (sections at their virtual addresses). Directory 0 is the export section when there is one.
std::string Module(bool pe64, const std::vector<Section>& sections, bool fileLayout, std::uint32_t exportSection = 1) {
    // NT headers at 0x80; the 24 bytes of signature and file header; a 240- or 224-byte optional
    // header; then 40 bytes per section entry. With the default exportSection of 1, an index past
    // the sections leaves directory 0 zero.
    const std::size_t nt = 0x80, opt = nt + 24, optSize = pe64 ? 240 : 224, table = opt + optSize;
    std::size_t size = 0x400;
    // At least 0x400 bytes so the headers fit, grown to the end of the furthest section in the
    // chosen layout.
    for (const Section& s : sections) size = std::max<std::size_t>(size, (fileLayout ? s.RawPointer : s.Va) + s.Bytes.size());
    std::string b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, static_cast<std::uint32_t>(nt));
    Put32(b, nt, 0x00004550);
    Put16(b, nt + 4, pe64 ? 0x8664 : 0x14C);
    Put16(b, nt + 6, static_cast<std::uint16_t>(sections.size()));
    Put16(b, nt + 20, static_cast<std::uint16_t>(optSize));
    Put16(b, opt, pe64 ? kPe32PlusMagic : kPe32Magic);
    // ImageBase is 8 bytes at offset 24 of a PE32+ optional header, and 4 bytes at offset 28 of a
    // PE32 one.
    if (pe64) {
        const std::uint64_t base = 0x140000000ull;
        std::memcpy(b.data() + opt + 24, &base, 8);
    } else {
        Put32(b, opt + 28, 0x10000000);
    }
    Put32(b, opt + 56, 0x10000);
    Put32(b, opt + 60, 0x400);
    // The data-directory count sits at 108 or 92, and directory 0 follows it.
    const std::size_t count = pe64 ? 108 : 92;
    Put32(b, opt + count, 16);
    if (exportSection < sections.size()) {
        Put32(b, opt + count + 4, sections[exportSection].Va);
        Put32(b, opt + count + 8, static_cast<std::uint32_t>(sections[exportSection].Bytes.size()));
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        const std::size_t at = table + 40 * i;
        std::memcpy(b.data() + at, s.Name.data(), std::min<std::size_t>(8, s.Name.size()));
        // Virtual size and raw size are both set to the byte count.
        Put32(b, at + 8, static_cast<std::uint32_t>(s.Bytes.size()));
        Put32(b, at + 12, s.Va);
        Put32(b, at + 16, static_cast<std::uint32_t>(s.Bytes.size()));
        Put32(b, at + 20, s.RawPointer);
        std::memcpy(b.data() + (fileLayout ? s.RawPointer : s.Va), s.Bytes.data(), s.Bytes.size());
    }
    return b;
}

TEST(VelPe, Pe32PlusModulesInBothLayouts) {
    // mod: .text at 0x1000 (file 0x400), .edata at 0x5000 (file 0x600).
    ExportDesc modDesc;
    // With base 10, the entries are ordinals 10 to 15: 0x1010, 0x1020, "other.#11", a hole at 13,
    // "other.Named" at 14 and "mod.Self" at 15.
    modDesc.Base = 10;
    modDesc.Functions = {0x1010u, 0x1020u, std::string("other.#11"), 0u, std::string("other.Named"),
                         std::string("mod.Self")};
    modDesc.Names = {{"first", 0}, {"viaOrdinal", 2}, {"viaName", 4}, {"Self", 5}};
    const std::vector<Section> modSections = {{".text", 0x1000, 0x400, std::string(0x100, '\xC3')},
                                              {".edata", 0x5000, 0x600, ExportSection(0x5000, modDesc)}};
    // other: a PE32 module with one section holding code and exports.
    ExportDesc otherDesc;
    // With base 11, other's ordinal 11 is 0x2000 and "Named" is index 1, 0x2004.
    otherDesc.Base = 11;
    otherDesc.Functions = {0x2000u, 0x2004u};
    otherDesc.Names = {{"Named", 1}};
    const std::vector<Section> otherSections = {{".text", 0x1000, 0x200, std::string(0x10, '\x90')},
                                                {".edata", 0x3000, 0x400, ExportSection(0x3000, otherDesc)}};
    // other is built once, in the loader layout, and is the forwarding target for both layouts of
    // mod.
    const Exact other(Module(false, otherSections, false), false);

    for (const bool fileLayout : {true, false}) {
        SCOPED_TRACE(fileLayout ? "file layout" : "loader layout");
        const Exact mod(Module(true, modSections, fileLayout), fileLayout);
        TPeHeaders h;
        ASSERT_TRUE(GetNtHeaders(mod.View, h));
        EXPECT_TRUE(h.Is64());
        EXPECT_EQ(h.ImageBase, 0x140000000ull);
        EXPECT_EQ(h.Machine, 0x8664);
        ASSERT_EQ(h.Sections.size(), 2u);
        EXPECT_EQ(h.Sections[1].Name, ".edata");
        ASSERT_EQ(h.DataDirectories.size(), 16u);
        EXPECT_EQ(h.DataDirectories[0].VirtualAddress, 0x5000u);

        const TPeModuleResolver resolve = [&](const std::string& name) -> const TPeView* {
            return name == "other" ? &other.View : name == "mod" ? &mod.View : nullptr;
        };
        struct Case {
            const char* name;
            bool found;
            const TPeView* module;
            std::uint32_t rva;
        } cases[] = {
            {"first", true, &mod.View, 0x1010},
            {"viaOrdinal", true, &other.View, 0x2000},  // "other.#11"
            {"viaName", true, &other.View, 0x2004},
            {"Self", false, nullptr, 0},
            {"missing", false, nullptr, 0},
        };
        for (const Case& c : cases) {
            TPeExportTarget t;
            ASSERT_EQ(FindExportByName(mod.View, c.name, t, resolve), c.found) << c.name;
            if (c.found) {
                EXPECT_EQ(t.Module, c.module) << c.name;
                EXPECT_EQ(t.Rva, c.rva) << c.name;
            }
        }
        TPeExportTarget t;
        // Ordinal 11 is index 1, 0x1020, which has no name, so its name reads "#11".
        ASSERT_TRUE(FindExportByOrdinal(mod.View, 11, t, resolve));
        EXPECT_EQ(t.Rva, 0x1020u);
        EXPECT_FALSE(FindExportByOrdinal(mod.View, 13, t, resolve));  // a hole
        EXPECT_EQ(ExportNameOfAddr(mod.View, 0x1020, false), "#11");
        EXPECT_EQ(ExportNameOfAddr(mod.View, 0x1010, true), "first");
        const std::vector<TPeExport> exports = ReadPeExports(mod.View);
        // Six entries less the hole at 13; the fourth is ordinal 14.
        ASSERT_EQ(exports.size(), 5u);
        EXPECT_EQ(exports[2].Forwarder, "other.#11");
        EXPECT_EQ(exports[3].Ordinal, 14u);
    }

    // Mapping RVAs to the file: headers stay, sections move by raw pointer - virtual address, an
    // RVA in the virtual tail of a section stays in that section, the last section has no end.
    const Exact file(Module(true, modSections, true));
    TPeHeaders h;
    ASSERT_TRUE(GetNtHeaders(file.View, h));
    // For example, 0x4FFF lies in the virtual tail after .text, so 0x4FFF - 0x1000 + 0x400 =
    // 0x43FF. 0x9000 maps through .edata to 0x9000 - 0x5000 + 0x600 = 0x4600.
    const std::pair<std::uint32_t, std::uint32_t> map[] = {
        {0x10, 0x10}, {0xFFF, 0xFFF}, {0x1000, 0x400}, {0x1010, 0x410}, {0x4FFF, 0x43FF}, {0x5000, 0x600}, {0x9000, 0x4600}};
    for (const auto& [rva, offset] : map) EXPECT_EQ(RvaToFileOffset(h, rva), offset) << std::hex << rva;
    EXPECT_EQ(PeRvaBytes(file.View, h, 0x5000, 8), file.View.Data + 0x600);
    // Offset 0x4600 is past the file's bytes.
    EXPECT_EQ(PeRvaBytes(file.View, h, 0x9000, 1), nullptr);  // past the bytes
}

// An address exported under an empty name as well as a real one; another only under empty ones.
TEST(VelPe, ExportNameOfAddrPassesOverEmptyNames) {
    ExportDesc desc;
    desc.Base = 1;
    // With base 1, 0x1030 is ordinals 5 and 11, 0x1040 is ordinals 6 and 12, and 0x1050 is not in
    // the table.
    desc.Functions = {0x1000u, 0u, 0u, 0u, 0x1030u, 0x1040u, 0u, 0u, 0u, 0u, 0x1030u, 0x1040u};
    // The name table is sorted, so the empty names come first.
    desc.Names = {{"", 10}, {"", 5}, {"", 11}, {"alpha", 0}, {"gamma", 4}};
    const std::vector<Section> sections = {{".text", 0x1000, 0x400, std::string(0x100, '\xC3')},
                                           {".edata", 0x5000, 0x600, ExportSection(0x5000, desc)}};
    const Exact mod(Module(false, sections, false), false);
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x1030, "gamma"},  // ordinals 5 and 11; the empty name of 11 comes first in the table
        {0x1040, "#6"},     // ordinals 6 and 12, both named ""
        {0x1000, "alpha"},
        {0x1050, ""},
    };
    for (const auto& [rva, name] : cases) {
        // Undecorating leaves these plain names as they are, so both modes give the same text.
        EXPECT_EQ(ExportNameOfAddr(mod.View, rva, false), name) << std::hex << rva;
        EXPECT_EQ(ExportNameOfAddr(mod.View, rva, true), name) << std::hex << rva;
    }
}

// --- Truncated and lying bytes

// Every reader over the bytes, in both layouts, forwarders resolved into the same bytes.
void ReadEverything(const std::string& bytes) {
    // The results are ignored; the check is that no reader touches memory outside the Exact block.
    // The self resolver sends every forwarder back into the same bytes.
    for (const bool fileLayout : {true, false}) {
        const Exact m(bytes, fileLayout);
        const TPeModuleResolver self = [&](const std::string&) { return &m.View; };
        TPeHeaders h;
        if (GetNtHeaders(m.View, h))
            for (std::uint32_t rva : {0u, 0x1000u, 0x7000u, 0xFFFFFFFFu}) PeRvaBytes(m.View, h, rva, 16);
        TPeDataDirectory d;
        GetDataDirectory(m.View, 0, d);
        GetDataDirectory(m.View, 15, d);
        for (const TPeExport& e : ReadPeExports(m.View)) {
            TPeExportTarget t;
            FindExportByOrdinal(m.View, e.Ordinal, t, self);
            ExportNameOfAddr(m.View, e.Rva, true);
        }
        TPeExportTarget t;
        for (const char* name : {"alpha", "LoopA", "SelfLoop", "gamma"}) FindExportByName(m.View, name, t, self);
        GetPeFileVersionText(m.View);
    }
}

class VelPeLying : public VelPeDlls {
protected:
    // The bytes of velfix.dll with a 32-bit value put at offset.
    static std::string With32(std::size_t at, std::uint32_t v) {
        std::string b = Dll("velfix").Bytes;
        if (at + 4 <= b.size()) Put32(b, at, v);
        return b;
    }
    static std::string With16(std::size_t at, std::uint16_t v) {
        std::string b = Dll("velfix").Bytes;
        if (at + 2 <= b.size()) Put16(b, at, v);
        return b;
    }
};

TEST_F(VelPeLying, LyingFieldsGiveNothingAndReadNothingOutside) {
    const std::string& good = Dll("velfix").Bytes;
    const Exact dll(good);
    TPeHeaders h;
    ASSERT_TRUE(GetNtHeaders(dll.View, h));
    // opt is where the optional header starts, after the signature and the file header. exportDir
    // and resourceDir are the file offsets of directories 0 and 2. versionAt is the offset of the
    // version resource's leading 16-bit length. edata is the offset of .edata's section-table
    // entry.
    const std::size_t opt = h.NtOffset + 24;
    const std::size_t exportDir = RvaToFileOffset(h, h.DataDirectories[0].VirtualAddress);
    const std::size_t resourceDir = RvaToFileOffset(h, h.DataDirectories[2].VirtualAddress);
    std::string_view version;
    ASSERT_TRUE(FindPeVersionResource(dll.View, version));
    const std::size_t versionAt = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(version.data()) - dll.View.Data);
    std::size_t edata = 0;
    for (std::size_t i = 0; i < h.Sections.size(); ++i)
        if (h.Sections[i].Name == ".edata") edata = opt + h.SizeOfOptionalHeader + 40 * i;
    ASSERT_NE(edata, 0u);
    const std::vector<TPeExport> allExports = ReadPeExports(dll.View);
    const WideString goodVersion = GetPeFileVersionText(dll.View);

    enum Expect { NoHeaders, NoExports, SameExports, NoVersion };
    struct Case {
        const char* what;
        std::string bytes;
        Expect expect;
    } cases[] = {
        {"e_lfanew far past the end", With32(60, 0xFFFFFFF0u), NoHeaders},
        {"e_lfanew at the last bytes", With32(60, static_cast<std::uint32_t>(good.size() - 2)), NoHeaders},
        {"optional header size too small for its fields", With16(h.NtOffset + 20, 64), NoHeaders},
        {"huge data-directory count", With32(opt + 92, 0xFFFFFFFFu), SameExports},
        {"no data directories", With32(opt + 92, 0), NoExports},
        {"function count past the end", With32(exportDir + 20, 0x7FFFFFFFu), NoExports},
        {"name count past the end", With32(exportDir + 24, 0x40000000u), NoExports},
        {"name table outside the image", With32(exportDir + 32, 0xFFFFFFF0u), NoExports},
        {"export section's raw data past the end", With32(edata + 20, 0xFFFFFF00u), NoExports},
        {"export section's raw size a lie", With32(edata + 16, 0xFFFFFFFFu), SameExports},
        {"resource type count past the end", With32(resourceDir + 12, 0xFFFFFFFFu), NoVersion},
        {"version length past the resource", With16(versionAt, 0xFFFF), NoVersion},
        {"version length zero", With16(versionAt, 0), NoVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadEverything(c.bytes);
        const Exact m(c.bytes);
        TPeHeaders mh;
        const bool headers = GetNtHeaders(m.View, mh);
        const std::vector<TPeExport> exports = ReadPeExports(m.View);
        TPeExportTarget t;
        switch (c.expect) {
        // NoHeaders falls through, so a module without headers must also show no exports.
        case NoHeaders:
            EXPECT_FALSE(headers);
            [[fallthrough]];
        case NoExports:
            EXPECT_TRUE(exports.empty());
            EXPECT_FALSE(FindExportByName(m.View, "alpha", t));
            // The good file's first exported RVA must no longer get a name.
            EXPECT_EQ(ExportNameOfAddr(m.View, allExports[0].Rva, false), "");
            break;
        case SameExports:
            EXPECT_EQ(exports.size(), allExports.size());
            EXPECT_TRUE(FindExportByName(m.View, "alpha", t));
            break;
        case NoVersion:
            EXPECT_EQ(exports.size(), allExports.size());
            EXPECT_EQ(GetPeFileVersionText(m.View), u"");
            break;
        }
    }
    EXPECT_EQ(goodVersion, u"2.5.0 build 7");
}

TEST_F(VelPeLying, TruncationsAndBitFlipsNeverReadOutside) {
    const std::string& good = Dll("velfix").Bytes;
    // Cuts: every length through the headers, then every 61st byte, and the full length less one.
    for (std::size_t n = 0; n < good.size(); n += n < 1024 ? 1 : 61) ReadEverything(good.substr(0, n));
    ReadEverything(good.substr(0, good.size() - 1));
    // Flips: single bits and bursts of eight, everywhere, with a fixed seed.
    std::mt19937 rng(21);
    for (int i = 0; i < 1500; ++i) {
        std::string b = good;
        const int flips = i % 3 == 0 ? 8 : 1;
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] ^= static_cast<char>(1u << (rng() % 8));
        ReadEverything(b);
    }
    // Random bytes behind a valid "MZ" and "PE" pair.
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 68 to 2115 bytes; 68 is exactly enough for e_lfanew pointing at 64 and
        // the four-byte signature there.
        std::string b = testkit::RandomBytes(rng, 68 + rng() % 2048);
        b[0] = 'M';
        b[1] = 'Z';
        Put32(b, 60, 64);
        Put32(b, 64, 0x00004550);
        ReadEverything(b);
    }
    // The test has no other assertion; a read outside the bytes shows up as a sanitizer report or
    // a crash.
    SUCCEED();
}

} // namespace
} // namespace txdv::vel
