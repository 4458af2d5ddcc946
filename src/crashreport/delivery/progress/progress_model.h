#pragma once
// What the progress alert shows, without a window: weighted phases, the progress within the
// current phase and the bar position they give, and where the window goes (label, icon, bar,
// stacking slot). The alert's window only draws what these say.
#include <cstdint>
#include <span>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TProgressPhase {
    std::uint64_t Start = 0;  // weight sum of the phases before it
    std::uint64_t Weight = 0;
    WideString Text;
};

// Bar positions run 0..BarRange.
inline constexpr int BarRange = 1000;

class TProgressModel {
public:
    // Appends a phase; an empty text takes the previous phase's text. The weight sum saturates:
    // a weight that would carry it past 2^64 - 1 is cut to what is left.
    void AddPhase(const WideString& text, std::uint64_t weight);
    void ClearPhases();

    int CurrentPhase() const { return Current; }
    // Ignored (false) for the current index, a negative one or one above the phase count; the
    // phase count selects the last phase with the progress full, any other index its phase with
    // progress 0. True when the phase changed.
    bool SetCurrentPhase(int index);
    bool NextPhase() { return SetCurrentPhase(Current + 1); }

    int Progress() const { return Value; }
    // The progress within the current phase, clamped to 0..1000.
    void SetProgress(int value);
    // ((weight * value) / 1000 + start) * 1000 / weight sum, divisions truncating; the value itself
    // while the weight sum is 0.
    int BarPosition() const;

    const std::vector<TProgressPhase>& Phases() const { return List; }
    std::uint64_t WeightSum() const { return Sum; }
    // The current phase's text; empty without phases.
    WideString LabelText() const;
    // The texts of the current phase and every phase after it: the label is made big enough for each.
    std::vector<WideString> RemainingTexts() const;

private:
    std::vector<TProgressPhase> List;
    std::uint64_t Sum = 0;
    int Current = 0;
    int Value = 0;
};

struct TAlertRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    friend bool operator==(const TAlertRect&, const TAlertRect&) = default;
};

// The inside of the alert window (below its caption): label, optional 32x32 icon and bar.
struct TAlertLayout {
    TAlertRect Label;
    TAlertRect Icon;  // empty without an icon
    TAlertRect Bar;
    int ClientWidth = 0;
    int ClientHeight = 0;
};

// Lays the alert out for a text block of textWidth x textHeight (the largest of the remaining
// phase texts, wrapped at 420 pixels) and a bar of barHeight pixels.
TAlertLayout LayoutProgressAlert(int textWidth, int textHeight, bool withIcon, int barHeight);

// Eight stacking slots above the work area's bottom-right corner; the ninth alert shares slot 0.
inline constexpr int AlertSlotCount = 8;
// Top-left of a frameWidth x frameHeight window in slot (0..7): 2 pixels inside the work area's
// bottom-right corner, moved up by slot window heights.
TAlertRect PlaceAlertInSlot(const TAlertRect& workArea, int frameWidth, int frameHeight, int slot);
// Top-left of a window centred on the screen (integer halves).
TAlertRect PlaceAlertCentred(const TAlertRect& screen, int frameWidth, int frameHeight);

// An alert icon is a 40-byte BITMAPINFOHEADER and size x size 32-bit pixels, nothing else: true
// when blob is exactly that (40 + size * size * 4 bytes, a header of that width, height +/-size
// and 32 bits per pixel).
bool IsAlphaIconBlob(std::span<const std::uint8_t> blob, int size);
// The icon's pixels blended over background (0xRRGGBB) with f = alpha + 1, as size x size 4-byte
// pixels (blue, green, red, 0), top row first; empty when the blob is no alert icon.
std::vector<std::uint8_t> BlendAlphaIcon(std::span<const std::uint8_t> blob, int size, std::uint32_t background);

} // namespace txdv::vel
