// This test program carries a settings stream of the Python writer as its own settings note
// (tests/CMakeLists.txt): the process's modules find it, and its records are what the writer says.
#include <unistd.h>

#include "crashreport/capture/settings_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

TEST(VelSettingsNote, TheProgramsNoteIsItsSettings) {
    SettingsHooks() = {};
    std::vector<TSettingsPropRec> expected;
    for (const std::string& line : Lines(ReadFile(TXDV_SETTINGS_NOTE_EXPECT))) {
        const auto w = Words(line);
        if (w[0] != "R") continue;
        expected.push_back({BytesFromHex(w[1]), static_cast<std::uint8_t>(std::stoi(w[2])), w[3] == "1",
                            static_cast<std::int32_t>(std::stoll(w[4])), WideFromHex(w[5])});
    }
    ASSERT_GT(expected.size(), 10u);
    const TIntf<IVEModuleSettings> s = GetModuleSettings(0);
    ASSERT_TRUE(s->Valid());
    EXPECT_EQ(s->ModuleHandle(), ProcessSettingsModules().MainModule());
    auto* settings = dynamic_cast<TIVESettings*>(s.get());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->PropRecords()->Copy().Records, expected);
    // The first record of a key is the one read.
    for (const auto& r : expected) {
        if (&r != &*std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return e.Name == r.Name; }))
            continue;
        EXPECT_EQ(settings->ReadStrProp(r.Name), r.StrValue) << r.Name;
        EXPECT_EQ(settings->ReadIntProp(r.Name), r.IntValue) << r.Name;
    }
    SettingsHooks() = DefaultSettingsHooks();

    // readelf, an outside reader, sees the note in the program.
    const CommandResult elf = testkit::Run("readelf -n /proc/" + std::to_string(::getpid()) + "/exe");
    EXPECT_NE(elf.Output.find("TXDV"), std::string::npos) << elf.Output;
}

} // namespace
} // namespace txdv::vel
