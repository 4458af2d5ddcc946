/*
 * Tests the progress alert's parts. TProgressModel maps weighted phases and a progress value from
 * 0 to 1000 onto a bar position from 0 to 1000. Layout and placement functions are plain
 * arithmetic on rectangles. TAlertSlot reserves one of AlertSlotCount screen places through the
 * runtime directory and frees slots of processes that ended. Icon checks and alpha blending work
 * on BMP-style blobs. The alert object drives a fake view installed through
 * SetProgressAlertViewFactory, with icons supplied through SetBitmapResourceFinder. Both hooks are
 * global, so the fixture sets them before each test and clears them afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/delivery/progress/progress_slots.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::TempDir;
// Used to drive phase weights to the limit of 64 bits.
constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();

struct BarCase {
    const char* Name;
    std::vector<std::uint64_t> Weights;
    int Phase;     // written with SetCurrentPhase
    int Progress;  // written after it; -1: not written
    int WantPhase;
    int WantProgress;
    int WantBar;
};

TEST(ProgressModel, BarPositionTable) {
    // Equal weights 10 and 10 with phase 1 at 500 give (10 + 10 * 500 / 1000) * 1000 / 20 = 750.
    // With Max64 - 10 and 10, a full first phase is (Max64 - 10) of Max64, which truncates to 999.
    const BarCase cases[] = {
        // 3 * 500 / 1000 truncates to 1: (1 + 1) * 1000 / 4.
        {"weights 1 and 3, second at 500", {1, 3}, 1, 500, 1, 500, 500},
        {"first phase half done", {1, 3}, 0, 500, 0, 500, 0},
        {"equal weights", {10, 10}, 1, 500, 1, 500, 750},
        {"index = count: last phase full", {1, 3}, 2, -1, 1, 1000, 1000},
        {"index above count ignored", {1, 3}, 3, -1, 0, 0, 0},
        {"negative index ignored", {1, 3}, -1, 250, 0, 250, 0},
        {"no phases: the value itself", {}, 0, 640, 0, 640, 640},
        {"weights of 0 only: the value itself", {0, 0}, 1, 300, 1, 300, 300},
        {"value above 1000 clamped", {1}, 0, 5000, 0, 1000, 1000},
        {"value below 0 clamped", {1}, 0, -5, 0, 0, 0},
        {"huge weights do not wrap", {Max64 / 2, Max64 / 2}, 1, 1000, 1, 1000, 1000},
        {"weight sum saturates", {Max64, Max64}, 1, 1000, 1, 1000, 1000},
        {"huge first, small second", {Max64 - 10, 10}, 0, 1000, 0, 1000, 999},
    };
    // Each case starts from a fresh model.
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgressModel m;
        for (std::uint64_t w : c.Weights) m.AddPhase(u"step", w);
        m.SetCurrentPhase(c.Phase);
        if (c.Progress != -1) m.SetProgress(c.Progress);
        EXPECT_EQ(m.CurrentPhase(), c.WantPhase);
        EXPECT_EQ(m.Progress(), c.WantProgress);
        EXPECT_EQ(m.BarPosition(), c.WantBar);
    }
}

// A phase added with empty text takes the previous phase's text, but the first one has none to
// take and stays empty. Start is the sum of the earlier weights, 1 + 2 = 3.
TEST(ProgressModel, PhasesInheritTextsAndClearStartsOver) {
    TProgressModel m;
    m.AddPhase(u"", 1);
    m.AddPhase(u"Tracing", 2);
    m.AddPhase(u"", 3);
    ASSERT_EQ(m.Phases().size(), 3u);
    EXPECT_EQ(m.Phases()[0].Text, u"");
    EXPECT_EQ(m.Phases()[2].Text, u"Tracing");
    EXPECT_EQ(m.Phases()[2].Start, 3u);
    EXPECT_EQ(m.WeightSum(), 6u);
    // NextPhase moves to phase 1, and RemainingTexts lists the texts from the current phase on.
    EXPECT_TRUE(m.NextPhase());
    EXPECT_EQ(m.RemainingTexts(), (std::vector<WideString>{u"Tracing", u"Tracing"}));
    m.ClearPhases();
    EXPECT_EQ(m.CurrentPhase(), 0);
    EXPECT_EQ(m.WeightSum(), 0u);
    EXPECT_EQ(m.LabelText(), u"");
}

TEST(ProgressModel, LayoutTable) {
    struct Case {
        int TextW, TextH;
        bool Icon;
        TAlertRect Label, Bar;
        int ClientW, ClientH;
    };
    // Rectangles are x, y, width, height. Without the icon: bar y = 12 + 13 + 12 = 37, client
    // width 11 + 220 + 11 = 242, and client height 37 + 16 + 12 = 65. With the icon the label row
    // is at least 26 high, so the bar sits at 12 + 26 + 12 = 50 and the label is 40 narrower than
    // the bar.
    const Case cases[] = {
        {100, 13, false, {11, 12, 220, 13}, {11, 37, 220, 16}, 242, 65},
        {400, 39, false, {11, 12, 400, 39}, {11, 63, 400, 16}, 422, 91},
        // With the icon: the label starts at 51 and a short text is centred on the icon's 26 pixels.
        {100, 13, true, {51, 18, 180, 13}, {11, 50, 220, 16}, 242, 78},
        {400, 39, true, {51, 12, 400, 39}, {11, 63, 440, 16}, 462, 91},
    };
    for (const Case& c : cases) {
        // The 16 passed here is the bar height in every expected row.
        const TAlertLayout l = LayoutProgressAlert(c.TextW, c.TextH, c.Icon, 16);
        EXPECT_EQ(l.Label, c.Label) << c.TextW << " icon " << c.Icon;
        EXPECT_EQ(l.Bar, c.Bar) << c.TextW << " icon " << c.Icon;
        EXPECT_EQ(l.ClientWidth, c.ClientW);
        EXPECT_EQ(l.ClientHeight, c.ClientH);
        EXPECT_EQ(l.Icon, c.Icon ? (TAlertRect{9, 9, 32, 32}) : TAlertRect{});
    }
}

TEST(ProgressModel, SlotsStackUpFromTheBottomRight) {
    const TAlertRect work{0, 0, 1280, 994};
    for (int slot = 0; slot < AlertSlotCount; ++slot)
        EXPECT_EQ(PlaceAlertInSlot(work, 242, 80, slot), (TAlertRect{1036, 994 - 82 - slot * 80, 242, 80})) << slot;
    // The halves are truncated: 243 / 2 = 121 and 81 / 2 = 40.
    EXPECT_EQ(PlaceAlertCentred({0, 0, 1280, 1024}, 243, 81), (TAlertRect{640 - 121, 512 - 40, 243, 81}));
}

// Eight slots can be held at once; the ninth alert shares slot 0 without holding it, and a slot
// given back, or held by a process that ended, is free again.
TEST(ProgressSlots, EightHeldThenSlotZeroUnheld) {
    // The runtime directory is pointed at a fresh temporary directory, so slots held elsewhere
    // cannot interfere, and the old value is put back at the end.
    TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path.c_str(), 1);
    {
        std::vector<std::unique_ptr<TAlertSlot>> slots;
        for (int i = 0; i < 9; ++i) slots.push_back(std::make_unique<TAlertSlot>());
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(slots[static_cast<std::size_t>(i)]->Slot(), i);
            EXPECT_TRUE(slots[static_cast<std::size_t>(i)]->Held());
        }
        EXPECT_EQ(slots[8]->Slot(), 0);
        EXPECT_FALSE(slots[8]->Held());
        // Freeing slot 3 leaves it as the lowest free slot, which the next alert takes.
        slots[3].reset();
        EXPECT_EQ(TAlertSlot().Slot(), 3);
    }
    // A child process takes slot 0 and is killed while it holds it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child reports its slot through the pipe and then waits in pause, keeping the slot until
    // it is killed; _exit is never reached.
    const pid_t child = ::fork();
    if (child == 0) {
        TAlertSlot held;
        const char c = static_cast<char>('0' + held.Slot());
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, '0');
    // The block above has ended, so its slots are free, and only the child's slot 0 is still
    // taken.
    EXPECT_EQ(TAlertSlot().Slot(), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // After SIGKILL and waitpid, slot 0 is free again even though the child never gave it back.
    EXPECT_EQ(TAlertSlot().Slot(), 0);
    if (old != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// Builds a blob shaped like a BMP info header (size 40, width, height, one plane, 32 bits)
// followed by size*size pixels of one colour, each written as B, G, R, alpha. The pixel count uses
// size alone, so a negative height only flips the sign in the header.
std::vector<std::uint8_t> IconBlob(int size, std::int32_t height, std::uint8_t alpha, std::uint32_t bgr) {
    std::vector<std::uint8_t> blob(40, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) blob[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 40);
    put(4, static_cast<std::uint32_t>(size));
    put(8, static_cast<std::uint32_t>(height));
    blob[12] = 1;
    blob[14] = 32;
    for (int i = 0; i < size * size; ++i)
        blob.insert(blob.end(), {static_cast<std::uint8_t>(bgr), static_cast<std::uint8_t>(bgr >> 8),
                                 static_cast<std::uint8_t>(bgr >> 16), alpha});
    return blob;
}

TEST(ProgressAlertIcon, OnlyExactlySizedBlobsCountAndBlendOverTheFace) {
    // 40 header bytes plus 32 * 32 * 4 pixel bytes make 4136.
    EXPECT_EQ(IconBlob(32, 32, 255, 0).size(), 4136u);
    EXPECT_TRUE(IsAlphaIconBlob(IconBlob(32, 32, 255, 0), 32));
    EXPECT_TRUE(IsAlphaIconBlob(IconBlob(32, -32, 255, 0), 32));
    std::vector<std::uint8_t> longer = IconBlob(32, 32, 255, 0);
    longer.push_back(0);
    EXPECT_FALSE(IsAlphaIconBlob(longer, 32));
    std::vector<std::uint8_t> shorter = IconBlob(32, 32, 255, 0);
    shorter.pop_back();
    EXPECT_FALSE(IsAlphaIconBlob(shorter, 32));
    EXPECT_FALSE(IsAlphaIconBlob(IconBlob(16, 16, 255, 0), 32));
    EXPECT_FALSE(IsAlphaIconBlob({}, 32));

    // f = alpha + 1: opaque gives the pixel, clear gives (255 * face + pixel) / 256, half between.
    const std::uint32_t face = 0xF0F0F0;
    const struct {
        std::uint8_t Alpha;
        std::uint8_t Want;
    } blends[] = {{255, 0x10}, {0, static_cast<std::uint8_t>((255 * 0xF0 + 0x10) / 256)}, {127, (128 * 0xF0 + 128 * 0x10) / 256}};
    for (const auto& b : blends) {
        const std::vector<std::uint8_t> px = BlendAlphaIcon(IconBlob(32, 32, b.Alpha, 0x101010), 32, face);
        // Both colours are grey, so the first pixel's three channels must all equal the same
        // blend.
        ASSERT_EQ(px.size(), 32u * 32 * 4);
        EXPECT_EQ(px[0], b.Want) << int(b.Alpha);
        EXPECT_EQ(px[1], b.Want);
        EXPECT_EQ(px[2], b.Want);
    }
}

// A window that records what the alert asks of it.
struct FakeView : IProgressAlertView {
    // The state is static, so it outlives each view; the alert destroys its view on Dismiss, and
    // the destructor's "closed" entry records that.
    static inline std::vector<std::string> Log;
    static inline TProgressAlertShow LastShow;
    // When set, Show reports failure.
    static inline bool Refuse = false;
    bool Show(const TProgressAlertShow& s) override {
        LastShow = s;
        Log.push_back("show");
        return !Refuse;
    }
    void SetTitle(const WideString&) override { Log.push_back("title"); }
    // Each char16_t is narrowed to char, which keeps ASCII labels readable in the log.
    void SetLabel(const WideString& t) override { Log.push_back("label " + std::string(t.begin(), t.end())); }
    void SetBarPosition(int p) override { Log.push_back("bar " + std::to_string(p)); }
    void Pump() override { Log.push_back("pump"); }
    ~FakeView() override { Log.push_back("closed"); }
};

// GOOD gives a valid 4136-byte blob, WRONGSIZE gives one byte too few, and any other name gives
// nothing.
std::vector<std::uint8_t> IconOfName(TModuleHandle, const WideString& name) {
    if (name == u"GOOD") return IconBlob(32, 32, 255, 0x336699);
    if (name == u"WRONGSIZE") return std::vector<std::uint8_t>(4135, 0);
    return {};
}

class ProgressAlertTest : public testing::Test {
protected:
    // Log and Refuse are static and would otherwise carry over from the previous test.
    void SetUp() override {
        FakeView::Log.clear();
        FakeView::Refuse = false;
        SetProgressAlertViewFactory([]() -> std::unique_ptr<IProgressAlertView> { return std::make_unique<FakeView>(); });
        SetBitmapResourceFinder(&IconOfName);
    }
    // Clears both global hooks so later tests do not use these fakes.
    void TearDown() override {
        SetProgressAlertViewFactory(nullptr);
        SetBitmapResourceFinder(nullptr);
    }
};

// A second Display while the view is open fails. No phase was added, so DefaultAlertPhase is the
// label, and Activate follows the false passed to the first Display. Dismiss closes the view,
// after which Display succeeds again.
TEST_F(ProgressAlertTest, DisplayOnceAddsTheDefaultPhaseAndDismissAllowsAgain) {
    ProgressAlertPtr alert = CreateProgressAlert(u"velExcept", 0, u"");
    EXPECT_TRUE(alert->Display(0, false));
    EXPECT_FALSE(alert->Display(0, true));
    EXPECT_EQ(FakeView::LastShow.Label, DefaultAlertPhase);
    EXPECT_FALSE(FakeView::LastShow.Activate);
    alert->Dismiss();
    EXPECT_TRUE(alert->Display(0, true));
    EXPECT_EQ(FakeView::Log, (std::vector<std::string>{"show", "closed", "show"}));

    // With no factory there is no view to show, and a view whose Show refuses also makes Display
    // fail.
    SetProgressAlertViewFactory(nullptr);
    EXPECT_FALSE(CreateProgressAlert(u"none", 0, u"")->Display(0, true));
    FakeView::Refuse = true;
    SetProgressAlertViewFactory([]() -> std::unique_ptr<IProgressAlertView> { return std::make_unique<FakeView>(); });
    ProgressAlertPtr refused = CreateProgressAlert(u"refused", 0, u"");
    EXPECT_FALSE(refused->Display(0, true));
}

TEST_F(ProgressAlertTest, PhasesAndProgressReachTheWindow) {
    ProgressAlertPtr alert = CreateProgressAlert(u"Sending", 0, u"");
    alert->AddPhase(u"Connecting", 1);
    alert->AddPhase(u"Sending", 3);
    ASSERT_TRUE(alert->Display(0, false));
    EXPECT_EQ(FakeView::LastShow.LabelTexts, (std::vector<WideString>{u"Connecting", u"Sending"}));
    FakeView::Log.clear();
    // Weights 1 and 3: entering phase 1 puts the bar at 1 * 1000 / 4 = 250, and progress 500 adds
    // 3 * 500 / 1000 = 1, giving (1 + 1) * 1000 / 4 = 500. Phase 2 equals the phase count, so it
    // fills the last phase and the bar reaches 1000.
    alert->NextPhase();
    alert->SetProgress(500);
    alert->SetCurrentPhase(1);  // the current one: nothing
    alert->SetCurrentPhase(2);
    alert->PumpMessages();
    EXPECT_EQ(FakeView::Log, (std::vector<std::string>{"label Sending", "bar 250", "bar 500", "label Sending", "bar 1000",
                                                       "pump"}));
}

// Only the 4136-byte GOOD blob reaches the view; the short blob and the missing resource both
// leave the icon empty.
TEST_F(ProgressAlertTest, OnlyAFullSizeIconIsShown) {
    const std::pair<const char16_t*, bool> cases[] = {{u"GOOD", true}, {u"WRONGSIZE", false}, {u"MISSING", false}};
    for (auto [name, shown] : cases) {
        ProgressAlertPtr alert = CreateProgressAlert(u"t", 0, name);
        ASSERT_TRUE(alert->Display(0, false));
        EXPECT_EQ(FakeView::LastShow.Icon.size(), shown ? 4136u : 0u);
    }
}

} // namespace
} // namespace txdv::vel
