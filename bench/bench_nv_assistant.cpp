// The assistant's form streams: building a ten-page assistant from its streams, the bare reader,
// and how many mutated streams the reader (and the page builder) get through per second.
#include <benchmark/benchmark.h>

#include <random>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant/nv_form.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"

using namespace txdv::vel;
using namespace txdv::vel::testkit;

namespace {

// Ten pages of the kinds an assistant has, without handlers (a handler's work is not the reader's).
std::vector<std::string> TenPages() {
    // Each page is one object with three properties and eleven children: four label/edit pairs,
    // then a check box, an image and a button.
    std::vector<std::string> pages;
    for (int i = 0; i < 10; ++i) {
        // The page index goes into both the object name and the Message text, so the ten streams
        // differ in content and slightly in length.
        Tpf0Object page = Tpf0("TVEPage", "Page" + std::to_string(i))
                              .Prop("Message", Tpf0Str("Page " + std::to_string(i) + " of the bug report"))
                              .Prop("MinWidth", Tpf0Int(400))
                              .Prop("Timer", Tpf0Int(500));
        for (int k = 0; k < 4; ++k) {
            const std::string n = std::to_string(k);
            // Edit k gets Lines k + 1 (1 to 4) and Optional true for k 0 and 2; its Text is a wide
            // string with non-ASCII characters and percent signs and its OutputName a UTF-8
            // string, so one page exercises several string kinds.
            page.Child(Tpf0("TNVLabel", "Label" + n).Prop("Caption", Tpf0Str("Please tell us about item " + n + ":")))
                .Child(Tpf0("TNVEdit", "Edit" + n)
                           .Prop("Lines", Tpf0Int(k + 1))
                           .Prop("Optional", Tpf0Bool(k % 2 == 0))
                           .Prop("Text", Tpf0WStr(u"J\u00fcrgen %lf% \u65e5"))
                           .Prop("OutputName", Tpf0Utf8("item " + n)));
        }
        page.Child(Tpf0("TNVCheckBox", "Check").Prop("Caption", Tpf0Str("Remember")).Prop("Checked", Tpf0Bool(true)))
            .Child(Tpf0("TNVImage", "Img").Prop("Width", Tpf0Int(400)).Prop("Height", Tpf0Int(300)).Prop("Clickable", Tpf0Bool(true)))
            .Child(Tpf0("TNVButton", "AbortBtn").Prop("Caption", Tpf0Str("Don't send")));
        // Stream() serialises the page with all its children into the byte string that both
        // ReadTpf0 and TNVAssistant::Create take.
        pages.push_back(page.Stream());
    }
    return pages;
}

// Counts objects and adds up the length of every property value, giving the read a result to keep
// alive without building anything from the stream.
class NullSink final : public ITpf0Sink {
public:
    void BeginObject(const WideString&, const WideString&, int) override { ++Objects; }
    void Property(const WideString&, const WideString& value) override { Chars += value.size(); }
    std::size_t Objects = 0, Chars = 0;
};

void BM_BuildTenPageAssistant(benchmark::State& state) {
    const std::vector<std::string> pages = TenPages();
    std::size_t bytes = 0;
    // The stream sizes are summed once outside the timing; multiplied by the iteration count they
    // give a throughput in stream bytes per second over all ten pages.
    for (const std::string& p : pages) bytes += p.size();
    for (auto _ : state) {
        // The assistant goes out of scope at the end of each iteration, so its teardown is timed
        // along with the build.
        NVAssistantPtr a = TNVAssistant::Create(u"Bug report", pages, nullptr);
        benchmark::DoNotOptimize(a.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildTenPageAssistant)->Unit(benchmark::kMicrosecond);

void BM_ReadTenPageStreams(benchmark::State& state) {
    const std::vector<std::string> pages = TenPages();
    for (auto _ : state) {
        // A new sink each iteration starts both counters at zero.
        NullSink sink;
        for (const std::string& p : pages) ReadTpf0(p, sink);
        benchmark::DoNotOptimize(sink.Chars);
    }
}
BENCHMARK(BM_ReadTenPageStreams)->Unit(benchmark::kMicrosecond);

// Mutated copies of the three fixture pages, as the fuzzing test makes them.
std::vector<std::string> Mutants(std::size_t count) {
    // The fixed seed makes the same 4096 mutants on every run, so timings compare between runs.
    std::mt19937 rng(99);
    const std::string seeds[] = {ContactPageObject().Stream(), ScreenshotPageObject().Stream(), MessagePageObject().Stream()};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string s = seeds[i % 3];
        for (int e = 0; e < 3; ++e) {
            // The edit position lies in [4, size - 1], so the first four bytes always stay as in
            // the seed; for a 100-byte stream it falls between 4 and 99.
            const std::size_t at = 4 + rng() % (s.size() - 4);
            // One edit in three truncates the stream at that position; the others overwrite that
            // byte with a random value.
            if (rng() % 3 == 0)
                s.resize(at);
            else
                s[at] = static_cast<char>(rng());
            // Stops once four bytes or fewer remain: at size 4 the next position would take a
            // remainder modulo zero.
            if (s.size() <= 4) break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

void BM_FuzzReader(benchmark::State& state) {
    // The mutants are made before timing; the loop cycles through them with i modulo their count.
    const std::vector<std::string> inputs = Mutants(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        NullSink sink;
        benchmark::DoNotOptimize(ReadTpf0(inputs[i++ % inputs.size()], sink).Status);
    }
    // Items are streams read, so the rate is mutated streams per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FuzzReader);

void BM_FuzzPageBuilder(benchmark::State& state) {
    // Handlers stay unbound: the fixtures' built-in handlers would read the key store.
    std::vector<std::string> inputs = Mutants(4096);
    // Only the first occurrence of each handler name is changed, one character to 'X', which
    // leaves the stream length and layout as they were.
    for (std::string& s : inputs)
        for (const char* name : {"velExcept.HandleContactForm", "velExcept.HandleScreenshotForm"})
            if (const auto at = s.find(name); at != std::string::npos) s[at] = 'X';
    // Set once before the loop; every page built in the loop sees empty window hooks.
    SetNVWindowHooks({});
    std::size_t i = 0;
    for (auto _ : state) {
        // ItemCount is kept so the built page is used and the build cannot be dropped.
        NVFormPtr page = TNVForm::Create(nullptr, 1, 1, nullptr, inputs[i++ % inputs.size()], u"t");
        benchmark::DoNotOptimize(page->ItemCount());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FuzzPageBuilder);

} // namespace

BENCHMARK_MAIN();
