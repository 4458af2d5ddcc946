// The crash reporter's settings: a text read through the main settings with its variables
// replaced, the reading of a settings stream of 147 properties, and SetValueOf on a list of 100
// fields.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "crashreport/capture/report/fields.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/capture/settings/settings_stream.h"

namespace {

using namespace txdv::vel;

void BM_ReadStrPropExpanded(benchmark::State& state) {
    // The program carries no settings: its settings read the built-in "%appname%, %exceptMsg%",
    // and the text variables put in the program's name.
    const auto settings = MakeIntf<TIVESettings>(0, true);
    for (auto _ : state) benchmark::DoNotOptimize(settings->GetBugTrTitle());
}
BENCHMARK(BM_ReadStrPropExpanded)->Unit(benchmark::kMicrosecond);

std::string Stream147() {
    std::string s(SettingsStreamHeader);
    auto key = [&](const std::string& k, std::uint8_t type) {
        s += static_cast<char>(k.size());
        s += k;
        s += static_cast<char>(type);
    };
    for (int i = 0; i < 147; ++i) {
        const std::string k = "Setting" + std::to_string(i);
        switch (i % 5) {
        case 0:
            key(k, vaTrue);
            break;
        case 1:
            key(k, vaInt32);
            s.append("\x10\x27\0\0", 4);
            break;
        case 2: {
            const std::string text = "some text of the settings " + std::to_string(i);
            key(k, vaString);
            s += static_cast<char>(text.size());
            s += text;
            break;
        }
        case 3: {
            const std::u16string text = u"wide text \u00E9\u4E2D " + std::u16string(20, u'x');
            key(k, vaWString);
            const auto n = static_cast<std::uint32_t>(text.size());
            s.append(reinterpret_cast<const char*>(&n), 4);
            s.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
            break;
        }
        case 4:
            key(k, vaInt8);
            s += '\x05';
            break;
        }
    }
    return s + '\0';
}

void BM_ParseSettingsStream147(benchmark::State& state) {
    const std::string stream = Stream147();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    for (auto _ : state) benchmark::DoNotOptimize(ParseSettingsResource(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseSettingsStream147)->Unit(benchmark::kMicrosecond);

void BM_SetValueOf100Fields(benchmark::State& state) {
    const auto fields = MakeIntf<TIVEFields>(nullptr, nullptr);
    fields->Accept();
    for (int i = 0; i < 100; ++i) fields->AddField(u"Field " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                       std::u16string(static_cast<std::size_t>(i / 26), u'x'),
                                                   u"value");
    // A field in the middle, its content changing on every call.
    const std::u16string name = u"field ZX"; // the 52nd, found ignoring case
    const std::u16string contents[2] = {u"  first content ", u"second content"};
    std::size_t n = 0;
    for (auto _ : state) fields->SetValueOf(name, contents[n++ & 1]);
}
BENCHMARK(BM_SetValueOf100Fields);

} // namespace

BENCHMARK_MAIN();
