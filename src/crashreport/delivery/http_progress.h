#pragma once
// What the web transports need of a progress window: phases with weights, the current phase and
// the progress (0..1000) inside it. The calls match the progress alert's, so an alert can stand
// behind it through a small adapter.
#include <cstdint>
#include <memory>
#include <vector>

#include "crashreport/foundation/vel_strings.h"

namespace txdv::vel {

class IHttpProgress {
public:
    virtual ~IHttpProgress() = default;
    virtual int Progress() const = 0;
    // 0..1000 inside the current phase (clamped).
    virtual void SetProgress(int value) = 0;
    virtual void AddPhase(const WideString& text, std::uint64_t weight) = 0;
    virtual void ClearPhases() = 0;
    virtual void NextPhase() = 0;
    virtual int CurrentPhase() const = 0;
    virtual void SetCurrentPhase(int index) = 0;
};

// Progress without a window: keeps the phases and the position, for a client made without one
// and for tests. Overall() is the bar position 0..1000 over the phases' weights.
class TPlainProgress : public IHttpProgress {
public:
    struct TPhase {
        WideString Text;
        std::uint64_t Weight = 0;
    };
    int Progress() const override { return Value; }
    void SetProgress(int value) override;
    void AddPhase(const WideString& text, std::uint64_t weight) override { Phases.push_back({text, weight}); }
    void ClearPhases() override;
    void NextPhase() override;
    int CurrentPhase() const override { return Phase; }
    void SetCurrentPhase(int index) override;
    int Overall() const;
    const std::vector<TPhase>& PhaseList() const { return Phases; }

private:
    std::vector<TPhase> Phases;
    int Phase = 0;
    int Value = 0;
};

} // namespace txdv::vel
