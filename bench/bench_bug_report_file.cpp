// Saving a report into the bug report file (the work of SaveBugReportFile once the file is chosen):
// the duplicate search, the cut, the size cap and the crash-safe write (temporary file, fsync,
// rename; or an fsynced append when nothing is cut), on a real disk under $TMPDIR.
//   capped:   a 100 KB file with the default cap; the same crash again (found, counted, moved to
//             the end, the file kept under the cap) or a new one (searched, not found, oldest dropped)
//   uncapped: a 50 MB file of 10,000 reports; the same crash again (found in the last report, the
//             whole file rewritten) or a new one (searched through, appended in place)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/foundation/text/texts.h"

namespace {

using namespace txdv::vel;
namespace fs = std::filesystem;

// A report of about size bytes with the given call-stack value, laid out as the reporter writes it.
std::string Report(unsigned crc, std::size_t size) {
    char crcText[40];
    std::snprintf(crcText, sizeof crcText, "$%08x, $5678ef01, $9abc0000", crc);
    std::string r = "date/time          : 2024-05-01, 10:00:00, 1ms\r\n"
                    "computer name      : BUILD-PC\r\n"
                    "operating system   : Debian GNU/Linux 12 (bookworm) build 6.1.0\r\n"
                    "executable         : txdvostrane\r\n"
                    "exec. date/time    : 2024-04-30 09:15\r\n"
                    "version            : 1.2\r\n"
                    "velExcept version  : 4.0.18\r\n"
                    "callstack crc      : " +
                    std::string(crcText) +
                    "\r\n"
                    "exception number   : 1\r\n"
                    "exception class    : EAccessViolation\r\n"
                    "exception message  : Access violation at address 0000000000401000.\r\n"
                    "\r\n"
                    "main thread ($1a2b):";
    for (int line = 0; r.size() + 4 < size; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "\r\n%016x +%03x txdvostrane main.cpp %d +2 Function%d", 0x401000 + line * 16,
                      line % 4096, 10 + line, line);
        r += text;
    }
    return r;
}

class TFileFixture {
public:
    TFileFixture(std::size_t reports, std::size_t reportSize) {
        char pattern[] = "/tmp/txdv-bench-reportfile-XXXXXX";
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/')
            folder_ = std::string(tmp) + "/txdv-bench-reportfile-XXXXXX";
        else
            folder_ = pattern;
        if (::mkdtemp(folder_.data()) == nullptr) folder_.clear();
        File = folder_ + "/bugreport.mbr";
        std::ofstream out(File, std::ios::binary);
        for (std::size_t i = 0; i < reports; ++i) out << Report(static_cast<unsigned>(0x10000000 + i), reportSize) << "\r\n\r\n";
        Same = Utf8ToWide(Report(static_cast<unsigned>(0x10000000 + reports - 1), reportSize));
    }
    ~TFileFixture() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    std::string File;
    WideString Same;  // the last report's crash again

private:
    std::string folder_;
};

void Run(benchmark::State& state, std::size_t reports, std::size_t reportSize, std::int64_t cap, bool same) {
    TFileFixture fixture(reports, reportSize);
    TBugReportFileRules rules;
    rules.SizeCap = cap;
    unsigned next = 0x20000000;
    const WideString fresh = Utf8ToWide(Report(next, reportSize));
    for (auto _ : state) {
        WideString report = same ? fixture.Same : fresh;
        if (!same) {
            // A new call stack each time, so nothing is found.
            char crc[10];
            std::snprintf(crc, sizeof crc, "%08x", next++);
            const std::size_t at = report.find(u"callstack crc      : $") + 22;
            for (int i = 0; i < 8; ++i) report[at + static_cast<std::size_t>(i)] = static_cast<char16_t>(crc[i]);
        }
        if (WriteBugReportFile(fixture.File, report, rules) != TReportWriteResult::Written) state.SkipWithError("not written");
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(fixture.File));
}

void BM_Capped100KB_SameCrash(benchmark::State& state) { Run(state, 20, 5000, 100000, true); }
void BM_Capped100KB_NewCrash(benchmark::State& state) { Run(state, 20, 5000, 100000, false); }
void BM_Uncapped50MB_SameCrash(benchmark::State& state) { Run(state, 10000, 5000, 0, true); }
void BM_Uncapped50MB_NewCrash(benchmark::State& state) { Run(state, 10000, 5000, 0, false); }

BENCHMARK(BM_Capped100KB_SameCrash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capped100KB_NewCrash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uncapped50MB_SameCrash)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Uncapped50MB_NewCrash)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
