// Instructions decoded per second by the crash reporter's decoder, against Capstone decoding the
// same code (without details). The code is the functions of real libraries, laid one after
// another in mapped memory: 64-bit libc and Qt Core, 32-bit libc.
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>
#include <elf.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/x86/disasm_detail.h"

namespace {

using namespace txdv::vel;

// Executable sections of an ELF file, concatenated.
template <class Ehdr, class Shdr>
std::vector<std::uint8_t> CodeOf(const std::vector<std::uint8_t>& file) {
    // Executable sections are appended in section-header order.
    std::vector<std::uint8_t> out;
    Ehdr eh;
    // memcpy reads the header without assuming any alignment of the byte vector's data.
    std::memcpy(&eh, file.data(), sizeof eh);
    for (int i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + static_cast<std::size_t>(i) * sizeof sh, sizeof sh);
        // Only file-backed executable sections are taken. A section whose range runs past the end
        // of the file is skipped.
        if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_EXECINSTR) && sh.sh_offset + sh.sh_size <= file.size())
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset),
                       file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset + sh.sh_size));
    }
    return out;
}

// One decoding workload: a mapped copy of the concatenated code, its size, and the instruction
// starts found by one linear pass.
struct Corpus {
    std::uint8_t* code = nullptr;
    std::size_t size = 0;
    std::vector<std::uint32_t> starts;  // instruction offsets of a linear decode
    bool x64 = false;
};

Corpus Load(const std::vector<std::string>& files, bool x64) {
    Corpus c;
    c.x64 = x64;
    std::vector<std::uint8_t> all;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing or unreadable path yields an empty vector, so too short a file is skipped
        // without error.
        if (file.size() < sizeof(Elf64_Ehdr)) continue;
        // The header layout is chosen from the file's own EI_CLASS byte, not from the x64
        // argument.
        const auto code = file[EI_CLASS] == ELFCLASS64 ? CodeOf<Elf64_Ehdr, Elf64_Shdr>(file) : CodeOf<Elf32_Ehdr, Elf32_Shdr>(file);
        all.insert(all.end(), code.begin(), code.end());
    }
    c.size = all.size();
    // MAP_32BIT places the mapping low in the address space, so its addresses also fit 32-bit
    // decoding. The extra page leaves mapped memory after the last bytes of code.
    void* p = ::mmap(nullptr, c.size + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    c.code = static_cast<std::uint8_t*>(p);
    std::memcpy(c.code, all.data(), c.size);
    // The pass stops while 15 bytes still remain, so every DecodeBytes call has a full 15-byte
    // window.
    for (std::size_t off = 0; off + 15 < c.size;) {
        detail::TDecoded d;
        detail::DecodeBytes(reinterpret_cast<std::uintptr_t>(c.code) + off, c.code + off, 15, x64, d);
        c.starts.push_back(static_cast<std::uint32_t>(off));
        // An undecodable byte advances by one. For example, a valid 5-byte instruction at 100
        // moves to 105, while a bad byte at 100 moves to 101.
        off += d.valid ? d.len : 1;
    }
    return c;
}

const Corpus& X64() {
    static const Corpus c = Load({"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"}, true);
    return c;
}
const Corpus& Ia32() {
    static const Corpus c = Load({"/usr/lib32/libc.so.6"}, false);
    return c;
}

void Ours(benchmark::State& state, const Corpus& c) {
    // The snapshot is taken once, before timing. DecodeInstructionEx reads the code through it by
    // address.
    TSnapshot snap = SnapshotAddressSpace();
    const TCpuMode mode = c.x64 ? TCpuMode::X64 : TCpuMode::Ia32;
    const auto base = reinterpret_cast<std::uintptr_t>(c.code);
    std::size_t n = 0;
    for (auto _ : state) {
        TInstructionRec rec;
        for (std::uint32_t off : c.starts) {
            DecodeInstructionEx(base + off, rec, snap.get(), mode);
            benchmark::DoNotOptimize(rec.NextAddr);
        }
        n += c.starts.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

void OursOnBytes(benchmark::State& state, const Corpus& c) {
    std::size_t n = 0;
    for (auto _ : state) {
        for (std::uint32_t off : c.starts) {
            detail::TDecoded d;
            // The offset is passed as the instruction address. Only lengths are kept, so a real
            // address is not needed here.
            detail::DecodeBytes(off, c.code + off, 15, c.x64, d);
            benchmark::DoNotOptimize(d.len);
        }
        n += c.starts.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

void Capstone(benchmark::State& state, const Corpus& c) {
    csh h;
    cs_open(CS_ARCH_X86, c.x64 ? CS_MODE_64 : CS_MODE_32, &h);
    // SKIPDATA lets Capstone step over bytes it cannot decode instead of stopping, so it walks the
    // whole corpus, as Load's one-byte step does.
    cs_option(h, CS_OPT_SKIPDATA, CS_OPT_ON);
    // A single cs_insn is reused for every instruction, so no allocation happens per instruction.
    cs_insn* insn = cs_malloc(h);
    std::size_t n = 0;
    for (auto _ : state) {
        const std::uint8_t* p = c.code;
        std::size_t size = c.size;
        std::uint64_t address = reinterpret_cast<std::uintptr_t>(c.code);
        while (cs_disasm_iter(h, &p, &size, &address, insn)) ++n;
    }
    cs_free(insn, 1);
    cs_close(&h);
    // n counts Capstone's own instructions, which need not equal the number of starts the other
    // two benchmarks decode.
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

// The arguments are evaluated when the benchmarks are registered, so each corpus is loaded once,
// before any timing.
BENCHMARK_CAPTURE(Ours, x64, X64())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursOnBytes, x64, X64())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Capstone, x64, X64())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, ia32, Ia32())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursOnBytes, ia32, Ia32())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Capstone, ia32, Ia32())->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
