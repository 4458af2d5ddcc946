// Thread holding (threads of ours park at their message fetch, others run on) and the freeze
// watch: the time-out clamp, the cycle rules on a virtual clock, pause nesting on the real
// watchdog.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "crashreport/capture/catching/freeze.h"
#include "crashreport/capture/catching/holding.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/thread_waits.h"

namespace txdv::vel {
namespace {

using namespace std::chrono_literals;

std::uint32_t Tid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// A thread that counts while it runs and meets the hold at each turn, as a message loop would.
class TWorker {
public:
    explicit TWorker(std::uintptr_t creator) {
        thread_ = std::thread([this, creator] {
            tid_ = Tid();
            SetThreadInfo(tid_, nullptr, u"worker", MainThreadId(), creator, {});
            while (!stop_) {
                WaitWhileHeld();
                ++count_;
                std::this_thread::sleep_for(1ms);
            }
            SetThreadInfo(tid_, nullptr, {}, 0, 0, {});
        });
        while (count_ == 0) std::this_thread::yield();
    }
    ~TWorker() {
        stop_ = true;
        thread_.join();
    }
    int Count() const { return count_; }
    std::uint32_t ThreadId() const { return tid_; }
    bool Advances() const { return testkit::CountAdvances(count_); }
    // Held, it does not move in a second.
    bool StandsStill() const { return testkit::CountStandsStill(count_, 1s); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::atomic<std::uint32_t> tid_{0};
};

std::uintptr_t OwnCode() { return reinterpret_cast<std::uintptr_t>(&Tid); }
std::uintptr_t ForeignCode() { return reinterpret_cast<std::uintptr_t>(&::write); }

class Holding : public testing::Test {
protected:
    void SetUp() override {
        AcquireThreadNameMap();
        HoldingHooks() = {};
    }
    void TearDown() override {
        HoldOtherThreads(false, 0);
        HoldingHooks() = DefaultHoldingHooks();
        ReleaseThreadNameMap();
    }
};

TEST_F(Holding, OurThreadsParkOthersRunOn) {
    TWorker ours(OwnCode()), spared(OwnCode()), foreign(ForeignCode());
    EXPECT_TRUE(IsLibraryThread(ours.ThreadId()));
    EXPECT_FALSE(IsLibraryThread(foreign.ThreadId()));
    EXPECT_FALSE(IsLibraryThread(0x7fffffff));

    HoldOtherThreads(true, spared.ThreadId());
    EXPECT_TRUE(ThreadsHeld());
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ours.StandsStill());
    EXPECT_TRUE(spared.Advances());
    EXPECT_TRUE(foreign.Advances());

    HoldOtherThreads(false, 0);
    EXPECT_FALSE(ThreadsHeld());
    EXPECT_TRUE(ours.Advances());
}

TEST_F(Holding, MainThreadReleaseAndHoldAgain) {
    static std::atomic<int> wakes{0};
    wakes = 0;
    HoldingHooks().WakeMainThread = [] { ++wakes; };
    HoldOtherThreads(false, 0);  // a release without hold only wakes the main thread
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(ResumeHeldMainThread());

    HoldOtherThreads(true, 0);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(ResumeHeldMainThread());
    EXPECT_FALSE(ResumeHeldMainThread());
    HoldMainThread();
    EXPECT_EQ(wakes, 3);
    EXPECT_TRUE(ResumeHeldMainThread());
    HoldOtherThreads(false, 0);
    EXPECT_FALSE(ResumeHeldMainThread());
}

// --- the freeze watch

TEST(FreezeWatch, TimeoutClamped) {
    const struct {
        std::int64_t Seconds;
        std::uint32_t Ms;
    } cases[] = {{0, 1000}, {-5, 1000}, {1, 1000}, {60, 60000}, {86400, 86400000}, {1LL << 40, 86400000}};
    for (const auto& c : cases) EXPECT_EQ(FreezeTimeoutMs(c.Seconds), c.Ms) << c.Seconds;
}

TEST(FreezeWatch, LimitLengthensByHalfAfterEachReport) {
    TFreezeCycle cycle(FreezeTimeoutMs(60));
    EXPECT_EQ(cycle.Interval(), 6000u);
    EXPECT_EQ(cycle.Limit(), 60000u);
    EXPECT_FALSE(cycle.Unanswered(0, 59999));
    EXPECT_TRUE(cycle.Unanswered(0, 60000));
    EXPECT_EQ(cycle.Interval(), 9000u);
    EXPECT_FALSE(cycle.Unanswered(60000, 149999));
    EXPECT_TRUE(cycle.Unanswered(60000, 150000));
    EXPECT_EQ(cycle.Interval(), 13500u);
    cycle.Answered();
    EXPECT_EQ(cycle.Interval(), 6000u);

    TFreezeCycle longest(FreezeTimeoutMs(86400));
    for (int i = 0; i < 200; ++i) longest.Unanswered(0, std::int64_t{1} << 50);
    EXPECT_LE(longest.Interval(), 86400000u);
}

// The watch on a virtual clock: the main thread is blocked from BlockStart for BlockMs; a ping
// is answered when the main thread next gets to its queue. A loaded machine wakes the watch
// late: each wait lasts stretchPercent of what was asked.
class TVirtualPort final : public TFreezeWatchPort {
public:
    TVirtualPort(std::int64_t blockStart, std::int64_t blockMs, std::int64_t endMs, int stretchPercent = 100)
        : blockStart_(blockStart), blockEnd_(blockStart + blockMs), end_(endMs), stretch_(stretchPercent) {}
    std::int64_t Now() override { return now_; }
    void Ping() override {
        answerAt_ = now_ >= blockStart_ && now_ < blockEnd_ ? blockEnd_ : now_;
    }
    bool WaitCycle(std::uint32_t intervalMs) override {
        now_ += std::int64_t{intervalMs} * stretch_ / 100;
        return now_ < end_;
    }
    bool TakeAnswer() override { return answerAt_ <= now_; }
    bool WaitWhilePaused() override { return true; }
    void ReportFreeze() override { reports.push_back(now_); }

    std::vector<std::int64_t> reports;

private:
    std::int64_t now_ = 0, answerAt_ = 0;
    std::int64_t blockStart_, blockEnd_, end_;
    int stretch_;
};

TEST(FreezeWatch, BlockLongerThanTimeoutReportedOnce) {
    // 2 s time-out: a 2.5 s block gives one report 2.0 to 2.4 s after it began; 1.7 s none.
    for (std::int64_t start : {1000, 1050, 1130, 1199}) {
        TVirtualPort blocked(start, 2500, 10000);
        RunFreezeWatch(blocked, FreezeTimeoutMs(2));
        ASSERT_EQ(blocked.reports.size(), 1u) << start;
        EXPECT_GE(blocked.reports[0] - start, 2000) << start;
        EXPECT_LE(blocked.reports[0] - start, 2400) << start;

        TVirtualPort brief(start, 1700, 10000);
        RunFreezeWatch(brief, FreezeTimeoutMs(2));
        EXPECT_TRUE(brief.reports.empty()) << start;
    }
    // 60 s: the first report after 60 s, the next after ten cycles of 9 s.
    TVirtualPort hung(0, 1000000, 160000);
    RunFreezeWatch(hung, FreezeTimeoutMs(60));
    ASSERT_EQ(hung.reports.size(), 2u);
    EXPECT_EQ(hung.reports[0], 60000);
    EXPECT_EQ(hung.reports[1], 150000);
}

TEST(FreezeWatch, ThePromiseHoldsWhenTheWatchIsWokenLate) {
    // Twice the time-out is always reported, less than half of it never, however late the
    // watch wakes (up to the third of a time-out per wait): the time is read, not counted.
    const std::int64_t timeout = 2000;
    const struct {
        int StretchPercent;
        std::int64_t BlockMs;
        bool Reported;
    } cases[] = {
        {100, 2 * timeout, true},      {150, 2 * timeout, true},      {300, 2 * timeout, true},
        {100, timeout / 2 - 1, false}, {150, timeout / 2 - 1, false}, {300, timeout / 2 - 1, false},
    };
    for (const auto& c : cases) {
        for (std::int64_t start : {1000, 1070, 1199, 1333}) {
            SCOPED_TRACE(testing::Message() << c.StretchPercent << "% block " << c.BlockMs << " from " << start);
            TVirtualPort port(start, c.BlockMs, 20000, c.StretchPercent);
            RunFreezeWatch(port, FreezeTimeoutMs(timeout / 1000));
            EXPECT_EQ(!port.reports.empty(), c.Reported);
            for (const std::int64_t at : port.reports) {
                EXPECT_GE(at - start, timeout) << "never before the main thread stopped for the whole time-out";
                EXPECT_LT(at, start + c.BlockMs) << "only while it is still stopped";
            }
        }
    }
}

std::atomic<int> pings{0};

TEST(FreezeWatch, PausesNestAndStopJoins) {
    pings = 0;
    FreezeHooks() = {};
    FreezeHooks().PostPing = [] {
        ++pings;
        AnswerFreezePing();
    };
    // Two pings, a tenth of a second apart; the limit is only there for a watch that stopped.
    auto pingsMove = [] {
        const int before = pings;
        const auto end = std::chrono::steady_clock::now() + testkit::ThreadWaitLimit;
        while (pings <= before + 1) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    // Nothing may come once a pause is asked for; the wait only gives a wrong ping time to show.
    auto pingsStill = [] {
        const int before = pings;
        std::this_thread::sleep_for(400ms);
        return pings == before;
    };
    SetFreezeWatchPaused(true);  // no watch: ignored
    ASSERT_TRUE(StartFreezeWatch(1));
    EXPECT_FALSE(StartFreezeWatch(1));
    EXPECT_TRUE(FreezeWatchRunning());
    EXPECT_NE(FreezeWatchThreadId(), 0u);
    EXPECT_TRUE(pingsMove());

    // A pause holds from the moment it is asked for, also for a cycle under way.
    SetFreezeWatchPaused(true);
    SetFreezeWatchPaused(true);
    EXPECT_TRUE(pingsStill());
    SetFreezeWatchPaused(false);
    EXPECT_TRUE(pingsStill());
    SetFreezeWatchPaused(false);
    EXPECT_TRUE(pingsMove());
    SetFreezeWatchPaused(false);  // one resume too many changes nothing
    SetFreezeWatchPaused(true);
    EXPECT_TRUE(pingsStill());
    SetFreezeWatchPaused(false);

    StopFreezeWatch();
    EXPECT_FALSE(FreezeWatchRunning());
    EXPECT_EQ(FreezeWatchThreadId(), 0u);
    const int stopped = pings;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pings, stopped);
    FreezeHooks() = DefaultFreezeHooks();
}

TEST(FreezeWatch, PingReplyAnswers777) {
    EXPECT_EQ(ReplyFreezePing(0, 1024, 0, 0), 777);
}

} // namespace
} // namespace txdv::vel
