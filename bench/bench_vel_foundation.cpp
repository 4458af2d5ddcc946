// The crash reporter's compression drivers against zlib at level 2 called directly, on a 10 MB
// bug-report-like text, and the string search on long texts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "crashreport/foundation/text/strings.h"
#include "crashreport/foundation/codecs/zip.h"

namespace {

using namespace txdv::vel;

// A 10 MiB text of report-like words, built on first use and shared by the compression benchmarks
// and LongWide().
const std::string& ReportText() {
    static const std::string text = [] {
        // The fixed seed gives the same text on every run, so ratios and rates compare between
        // runs.
        std::mt19937 rng(42);
        static const char* words[] = {"Exception ", "Access violation ", "at address ", "0x", "in module ",
                                      "txdvostrane ", "Read of address ", "Thread ", "Call stack:\r\n", "[",
                                      "] ", "TxdListDrawItem ", "+", "\r\n", "Registers:\r\n", "EAX: "};
        std::string s;
        s.reserve(10u << 20);
        while (s.size() < (10u << 20)) {
            s += words[rng() % 16];
            // One word in three is followed by a random number, which mixes digits in with the
            // repeated words.
            if (rng() % 3 == 0) s += std::to_string(rng());
        }
        // The last word can overshoot, so the text is cut to exactly 10 << 20 = 10,485,760 bytes.
        s.resize(10u << 20);
        return s;
    }();
    return text;
}

std::string ZlibLevel2(const std::string& in) {
    z_stream z{};
    // Negative window bits produce raw deflate, without the zlib header or trailer. Memory level 8
    // is zlib's default.
    deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper bound on the output, so the single Z_FINISH call can complete in
    // one pass.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer is trimmed to the bytes actually written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_DeflateBuffer(benchmark::State& state) {
    const std::string& in = ReportText();
    // The output buffer is 110% of the input plus 12 bytes.
    std::string out(in.size() * 11 / 10 + 12, '\0');
    std::uint32_t n = 0;
    for (auto _ : state) {
        n = DeflateBuffer(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), static_cast<std::uint32_t>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    // The ratio comes from the last iteration. For example, 2 MB out of 10 MiB gives about 0.19.
    state.counters["ratio"] = double(n) / double(in.size());
}
BENCHMARK(BM_DeflateBuffer)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflateLevel2(benchmark::State& state) {
    const std::string& in = ReportText();
    std::size_t n = 0;
    for (auto _ : state) {
        n = ZlibLevel2(in).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = double(n) / double(in.size());
}
BENCHMARK(BM_ZlibDeflateLevel2)->Unit(benchmark::kMillisecond);

void BM_InflateBuffer(benchmark::State& state) {
    const std::string& in = ReportText();
    // Both inflate benchmarks decode the same raw-deflate data made by zlib once, before timing.
    const std::string packed = ZlibLevel2(in);
    // The output is exactly the original size, the amount the inflate call must fill.
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(InflateBuffer(packed.data(), out.data(), static_cast<std::uint32_t>(packed.size()),
                                               static_cast<std::uint32_t>(out.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_InflateBuffer)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
    const std::string& in = ReportText();
    const std::string packed = ZlibLevel2(in);
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        // Stream setup and teardown are inside the loop, so their cost is timed with the inflate
        // itself.
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
        inflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// Searching a 1 MB wide text for a word at its very end (and, backward, at its very start).
const std::u16string& LongWide() {
    static const std::u16string text = [] {
        std::u16string s;
        const std::string& report = ReportText();
        // Each of the first 1 << 20 bytes is widened to one char16_t. The words and digits are
        // ASCII, so each character maps to one code unit.
        s.assign(report.begin(), report.begin() + (1 << 20));
        // Each marker occurs only at its end of the text, so a search from the far side must cross
        // the whole megabyte first.
        s.insert(0, u"NEEDLE-at-the-start ");
        s += u" needle-AT-THE-END";
        return s;
    }();
    return text;
}

void BM_PosStrW(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PosStrW(u"needle-AT-THE-END", LongWide()));
    // Bytes are code units times two, the size of char16_t.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LongWide().size() * 2));
}
BENCHMARK(BM_PosStrW)->Unit(benchmark::kMicrosecond);

void BM_PosTextW(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PosTextW(u"NEEDLE-at-the-end", LongWide()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LongWide().size() * 2));
}
BENCHMARK(BM_PosTextW)->Unit(benchmark::kMicrosecond);

void BM_PosStrWBackward(benchmark::State& state) {
    // The start marker is the farthest point for a backward search, the mirror of BM_PosStrW.
    for (auto _ : state) benchmark::DoNotOptimize(PosStrW(u"NEEDLE-at-the-start", LongWide(), EndOfText, 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LongWide().size() * 2));
}
BENCHMARK(BM_PosStrWBackward)->Unit(benchmark::kMicrosecond);

void BM_ReplaceTextW(benchmark::State& state) {
    for (auto _ : state) {
        // The text is copied each iteration, so every replace starts from the unchanged text; the
        // copy is timed too.
        std::u16string s = LongWide();
        benchmark::DoNotOptimize(ReplaceTextW(s, u"thread ", u"THREAD\r\n", false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LongWide().size() * 2));
}
BENCHMARK(BM_ReplaceTextW)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
