// The crash reporter's debug information on the editor itself: loading it (from the ELF file
// through libdw, and from the embedded compact note), lookups against libdw and addr2line, and
// the .map parser.
#include <benchmark/benchmark.h>
#include <elfutils/libdwfl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "crashreport/foundation/debuginfo/debug_compact.h"
#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/text/texts.h"

namespace {

using namespace txdv::vel;

const std::string kEditor = TXDV_APP_PATH;

const TMapFile& Editor() {
    static const auto mf = TMapFile::Create(true, false, true, 0, Utf8ToWide(kEditor));
    return *mf;
}

// Random addresses inside the editor's functions.
const std::vector<std::uintptr_t>& Addresses() {
    static const std::vector<std::uintptr_t> list = [] {
        std::vector<std::uintptr_t> out;
        const TMapFile& mf = Editor();
        std::mt19937_64 rng(3);
        for (int i = 0; i < 2000; ++i) {
            // k stops one short of the end so that k + 1 is always a valid index. This needs at
            // least two publics in the map.
            const std::size_t k = rng() % (mf.Publics.size() - 1);
            const std::uintptr_t a = mf.Publics[k].Address, b = mf.Publics[k + 1].Address;
            // Picks a point in [a, b), the gap up to the next public. For example, a = 0x1000 and
            // b = 0x1040 give a + 0..0x3F. When two publics share an address, a itself is used.
            out.push_back(b > a ? a + rng() % (b - a) : a);
        }
        return out;
    }();
    return list;
}

void BM_LoadEditorFromElf(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration builds a fresh map from the file, so the whole load is timed. Reading
        // Lines.size() keeps the result from being optimized away.
        auto mf = TMapFile::Create(true, false, true, 0, Utf8ToWide(kEditor));
        benchmark::DoNotOptimize(mf->Lines.size());
    }
}
BENCHMARK(BM_LoadEditorFromElf)->Unit(benchmark::kMillisecond);

void BM_LoadEditorFromCompactNote(benchmark::State& state) {
    for (auto _ : state) {
        TMapFile mf;
        mf.ModuleFileName = Utf8ToWide(kEditor);
        // BaseOfCode comes from the map already loaded from the ELF file, so addresses read from
        // the note are placed on the same base.
        mf.BaseOfCode = Editor().BaseOfCode;
        // Without the note, the benchmark is reported as an error instead of a time.
        if (!DebugInfoFromResource(mf)) state.SkipWithError("the editor carries no compact note");
        // The sort is inside the timed loop, so its cost counts as part of loading from the note.
        mf.SortLines();
        benchmark::DoNotOptimize(mf.Lines.size());
    }
}
BENCHMARK(BM_LoadEditorFromCompactNote)->Unit(benchmark::kMillisecond);

void BM_LookupWarm(benchmark::State& state) {
    const TMapFile& mf = Editor();
    const auto& addresses = Addresses();
    std::size_t i = 0;
    for (auto _ : state) {
        // Cycles through the fixed address list. i is reduced modulo its size, so any iteration
        // count stays in range.
        const std::uintptr_t a = addresses[i++ % addresses.size()];
        benchmark::DoNotOptimize(mf.PublicOfAddr(a));
        benchmark::DoNotOptimize(mf.LineOfAddr(a));
        benchmark::DoNotOptimize(mf.SegmentOfAddr(mcCode, a));
    }
}
BENCHMARK(BM_LookupWarm);

// libdw's own answer to the same question: function name and source line of an address.
void BM_LookupLibdw(benchmark::State& state) {
    // Offline callbacks: the module is reported from a file rather than from a live process, and
    // its debug information is searched in the standard places.
    static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                             dwfl_offline_section_address, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    dwfl_report_begin(dwfl);
    // An fd of -1 lets libdw open the file itself. Base 0 without adding p_vaddr keeps module
    // addresses in the file's own numbering, which is what Addresses() draws from.
    Dwfl_Module* mod = dwfl_report_elf(dwfl, "editor", kEditor.c_str(), -1, 0, false);
    dwfl_report_end(dwfl, nullptr, nullptr);
    const auto& addresses = Addresses();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uintptr_t a = addresses[i++ % addresses.size()];
        benchmark::DoNotOptimize(dwfl_module_addrname(mod, a));
        Dwfl_Line* line = dwfl_module_getsrc(mod, a);
        int no = 0;
        // no stays 0 when libdw has no source line for the address.
        if (line != nullptr) dwfl_lineinfo(line, nullptr, &no, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(no);
    }
    // Setting up and ending the Dwfl session happen outside the timed loop, so only the lookups
    // are measured.
    dwfl_end(dwfl);
}
BENCHMARK(BM_LookupLibdw);

// addr2line answering 2000 addresses in one run (its start-up included), per address.
void BM_LookupAddr2lineBatch(benchmark::State& state) {
    const std::string list = (std::filesystem::temp_directory_path() / "vel_bench_addresses").string();
    {
        std::ofstream out(list);
        // The address list is written once, outside the timed loop, one hexadecimal address per
        // line.
        for (auto a : Addresses()) out << std::hex << "0x" << a << "\n";
    }
    // addr2line reads the addresses from its standard input and its output is discarded. Each
    // iteration is one process run through the shell, so start-up is included.
    const std::string command = "addr2line -f -C -e '" + kEditor + "' < '" + list + "' > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    // Items are addresses, so the reported rate is per address even though each iteration answers
    // all of them.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Addresses().size()));
    std::filesystem::remove(list);
}
BENCHMARK(BM_LookupAddr2lineBatch)->Unit(benchmark::kMillisecond)->UseRealTime();  // the work is in the child

void BM_MapParse(benchmark::State& state) {
    const std::string map = (std::filesystem::temp_directory_path() / "vel_bench_editor.map").string();
    // The script converts the editor's ELF file to a .map text once, before any timing.
    const std::string command = "/usr/bin/python3 '" + std::string(TXDV_SCRIPTS_DIR) + "/vel_debug_formats.py' elf-to-map '" +
                                kEditor + "' '" + map + "'";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("the .map converter failed");
        return;
    }
    std::ifstream in(map, std::ios::binary);
    // The whole .map is read into memory and its file removed before the loop, so only parsing is
    // timed.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(map);
    for (auto _ : state) {
        TMapFile mf;
        mf.BaseOfCode = Editor().BaseOfCode;
        ReadMapText(mf, text);
        benchmark::DoNotOptimize(mf.Lines.size());
    }
    // Bytes are those of the .map text, so the rate reads as parse throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MapParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
