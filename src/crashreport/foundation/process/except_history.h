#pragma once
// The seconds clock of the crash reporter and the history of the last ten exceptions, which
// decides when an automatic action (close, restart) is due.
#include <array>
#include <cstdint>

namespace txdv::vel {

// Seconds since 1601-01-01 UTC.
std::uint64_t NowSeconds();

// Ten time stamps from NowSeconds, newest first; 0 is an entry not set.
using TExceptHistory = std::array<std::uint64_t, 10>;
TExceptHistory GetExceptHistory();
// Replaces the history (a restarted instance takes its predecessor's).
void SetExceptHistory(const TExceptHistory& history);
// Moves the history one place (the oldest entry drops) and stores stamp first.
void PushExceptHistory(std::uint64_t stamp);

// n = 0: false; n = 1: true; n > 1: true when all ten entries are set and none lies more than n
// seconds before now; otherwise false.
bool AutoActionDue(int n);
bool AutoActionDueAt(int n, std::uint64_t now);

} // namespace txdv::vel
