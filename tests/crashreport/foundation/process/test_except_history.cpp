// The seconds clock, the ten-entry history and the automatic-action rule.
#include <gtest/gtest.h>

#include <ctime>

#include "crashreport/foundation/process/except_history.h"

namespace txdv::vel {
namespace {

// Adds the seconds from 1601 to 1970 to the Unix time; NowSeconds is read afterwards, so it may be
// one second later if a second boundary passes between the two reads.
TEST(VelExceptHistory, SecondsSince1601) {
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ULL;
    const std::uint64_t now = NowSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
}

TEST(VelExceptHistory, NewestFirstAndTheOldestDrops) {
    SetExceptHistory({});
    // Eleven pushes into ten slots: the push of 11 drops the stamp 1, leaving 11 down to 2, newest
    // first.
    for (std::uint64_t s = 1; s <= 11; ++s) PushExceptHistory(s);
    EXPECT_EQ(GetExceptHistory(), (TExceptHistory{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST(VelExceptHistory, AutomaticActionRule) {
    const std::uint64_t now = 13'000'000'000ULL;
    // Each age becomes the stamp now - age, filled from slot 0; unfilled slots stay 0, and a
    // negative age gives a stamp ahead of the clock.
    auto withAges = [&](std::initializer_list<int> ages) {
        TExceptHistory h{};
        std::size_t i = 0;
        for (int age : ages) h[i++] = now - static_cast<std::uint64_t>(age);
        SetExceptHistory(h);
    };
    // As the cases pin it: n of 0 or below is never due, n of 1 is due even with an empty history,
    // and for 60 the tenth stamp must be at most 60 seconds old.
    const struct {
        std::initializer_list<int> ages;
        int n;
        bool due;
    } cases[] = {
        {{}, 0, false},
        {{}, 1, true},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 60, false},              // nine exceptions are not enough
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 60}, 60, true},           // ten within the last 60 seconds
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 61}, 60, false},
        {{-5, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 60, true},           // a stamp a little ahead of the clock
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, false},
    };
    for (const auto& c : cases) {
        withAges(c.ages);
        EXPECT_EQ(AutoActionDueAt(c.n, now), c.due) << c.n << " with " << c.ages.size();
    }
    SetExceptHistory({});
    EXPECT_FALSE(AutoActionDue(60));
    // Ten stamps from the real clock are all within 60 seconds of the check that follows.
    for (int i = 0; i < 10; ++i) PushExceptHistory(NowSeconds());
    EXPECT_TRUE(AutoActionDue(60));
    // The history is shared, so it is emptied for whatever test runs next.
    SetExceptHistory({});
}

} // namespace
} // namespace txdv::vel
