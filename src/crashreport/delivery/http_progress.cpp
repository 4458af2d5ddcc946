/*
 * Keeps the phases and positions of a progress without a window; Overall maps them onto one
 * weighted 0..1000 bar.
 */
#include "crashreport/delivery/http_progress.h"

#include <algorithm>

namespace txdv::vel {

void TPlainProgress::SetProgress(int value) { Value = std::clamp(value, 0, 1000); }

void TPlainProgress::ClearPhases() {
    Phases.clear();
    Phase = 0;
    Value = 0;
}

void TPlainProgress::NextPhase() {
    if (Phase + 1 < static_cast<int>(Phases.size())) {
        ++Phase;
        Value = 0;
    } else {
        // On the last phase, the step marks the phase finished instead of moving past it.
        Value = 1000;
    }
}

void TPlainProgress::SetCurrentPhase(int index) {
    Phase = std::clamp(index, 0, std::max(0, static_cast<int>(Phases.size()) - 1));
    Value = 0;
}

int TPlainProgress::Overall() const {
    // 128-bit sums keep large weights times 1000 from overflowing. Example: weights 1 and 3, phase
    // 1 at 500: 1 + 3*500/1000 = 2, and 2*1000/4 = 500.
    unsigned __int128 sum = 0, done = 0;
    for (std::size_t i = 0; i < Phases.size(); ++i) {
        sum += Phases[i].Weight;
        if (static_cast<int>(i) < Phase) done += Phases[i].Weight;
    }
    if (sum == 0) return 0;
    if (Phase < static_cast<int>(Phases.size())) done += static_cast<unsigned __int128>(Phases[Phase].Weight) * Value / 1000;
    return static_cast<int>(done * 1000 / sum);
}

} // namespace txdv::vel
