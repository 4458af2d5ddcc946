/*
 * Holds one process-wide history of ten exception time stamps behind a mutex; readers get a copy,
 * PushExceptHistory shifts it in place, and AutoActionDueAt judges from a copy whether all ten
 * exceptions fell within n seconds of now.
 */
#include "crashreport/foundation/process/except_history.h"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace txdv::vel {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDelta = 11644473600ULL;

std::mutex historyLock;
TExceptHistory history{};

} // namespace

std::uint64_t NowSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    // Unix seconds plus kEpochDelta give the 1601-based count, so 1700000000 becomes 13344473600.
    return static_cast<std::uint64_t>(t.tv_sec) + kEpochDelta;
}

TExceptHistory GetExceptHistory() {
    std::lock_guard<std::mutex> lock(historyLock);
    return history;
}

void SetExceptHistory(const TExceptHistory& h) {
    std::lock_guard<std::mutex> lock(historyLock);
    history = h;
}

void PushExceptHistory(std::uint64_t stamp) {
    std::lock_guard<std::mutex> lock(historyLock);
    // Entries 0..8 move to 1..9 and entry 9 is lost, all under the lock so two pushes cannot
    // interleave.
    std::copy_backward(history.begin(), history.end() - 1, history.end());
    history[0] = stamp;
}

bool AutoActionDueAt(int n, std::uint64_t now) {
    if (n < 1) return false;
    if (n == 1) return true;
    const TExceptHistory h = GetExceptHistory();
    return std::all_of(h.begin(), h.end(), [&](std::uint64_t stamp) {
        // An unset entry fails the test and a stamp at or after now passes; with n = 5 and now =
        // 1000, stamp 995 passes (1000 - 995 = 5) and 994 fails.
        return stamp != 0 && (stamp >= now || now - stamp <= static_cast<std::uint64_t>(n));
    });
}

bool AutoActionDue(int n) { return AutoActionDueAt(n, NowSeconds()); }

} // namespace txdv::vel
