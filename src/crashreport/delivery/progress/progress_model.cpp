/*
 * Implements the progress model and the window geometry as plain arithmetic. Phases are laid end
 * to end on one weight axis, each with its Start offset. BarPosition maps the current phase's
 * progress onto that axis and scales it to BarRange. The layout and placement functions, together
 * with the icon check and blend, turn sizes and a raw bitmap blob into what the window draws.
 */
#include "crashreport/delivery/progress/progress_model.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace txdv::vel {

void TProgressModel::AddPhase(const WideString& text, std::uint64_t weight) {
    // Example: with Sum at 2^64 - 6, a weight of 10 is cut to 5 and Sum ends at the maximum.
    weight = std::min(weight, std::numeric_limits<std::uint64_t>::max() - Sum);
    TProgressPhase phase{Sum, weight, text};
    // A first phase with empty text stays empty, since there is no previous text to copy.
    if (phase.Text.empty() && !List.empty()) phase.Text = List.back().Text;
    List.push_back(std::move(phase));
    Sum += weight;
}

void TProgressModel::ClearPhases() {
    List.clear();
    Sum = 0;
    Current = 0;
}

bool TProgressModel::SetCurrentPhase(int index) {
    const auto count = static_cast<std::int64_t>(List.size());
    // With no phases, index 0 equals Current and is ignored. With 3 phases, index 3 sets Current
    // to 2 and the progress to 1000.
    if (index == Current || index < 0 || index > count) return false;
    if (index == count) {
        // Past the last phase: the last one, finished.
        Current = static_cast<int>(count - 1);
        SetProgress(BarRange);
    } else {
        Current = index;
        SetProgress(0);
    }
    return true;
}

void TProgressModel::SetProgress(int value) { Value = std::clamp(value, 0, BarRange); }

int TProgressModel::BarPosition() const {
    if (Sum == 0 || List.empty()) return Value;
    // Current is clamped to an existing phase index before the lookup.
    const TProgressPhase& phase = List[static_cast<std::size_t>(std::clamp<int>(Current, 0, static_cast<int>(List.size()) - 1))];
    // 128-bit intermediates: the same truncating steps, and no weight can make them wrap.
    using Wide = unsigned __int128;
    // Example: weights 1 and 3 (Sum 4), current phase 1 (Start 1), value 500. Then 3*500/1000
    // truncates to 1, plus 1 gives 2, and 2*1000/4 gives 500.
    const Wide done = static_cast<Wide>(phase.Weight) * static_cast<unsigned>(Value) / BarRange + phase.Start;
    return static_cast<int>(std::min<Wide>(done * BarRange / Sum, BarRange));
}

WideString TProgressModel::LabelText() const {
    if (Current < 0 || static_cast<std::size_t>(Current) >= List.size()) return {};
    return List[static_cast<std::size_t>(Current)].Text;
}

std::vector<WideString> TProgressModel::RemainingTexts() const {
    std::vector<WideString> texts;
    for (std::size_t i = static_cast<std::size_t>(std::max(Current, 0)); i < List.size(); ++i)
        texts.push_back(List[i].Text);
    return texts;
}

TAlertLayout LayoutProgressAlert(int textWidth, int textHeight, bool withIcon, int barHeight) {
    TAlertLayout l;
    int w = std::max(textWidth, 0) + (withIcon ? 40 : 0);
    w = std::max(w, 220);
    int h = std::max(textHeight, 0);
    // The label keeps its text's width, so it ends where the bar ends whether or not an icon
    // stands before it.
    l.Label = {withIcon ? 51 : 11, 12, w - (withIcon ? 40 : 0), h};
    // Example: text 100 x 14 with an icon. w becomes 220, and the label sits at x 51 with width
    // 180. Its Y moves to 18 and h rises to 26, so the bar is at y 50 and the client area is 242
    // wide.
    if (withIcon) {
        l.Icon = {9, 9, 32, 32};
        if (h < 26) {
            l.Label.Y = 12 + (26 - h) / 2;
            h = 26;
        }
    }
    l.Bar = {11, h + 24, w, barHeight};
    l.ClientWidth = w + 22;
    l.ClientHeight = h + barHeight + 36;
    return l;
}

TAlertRect PlaceAlertInSlot(const TAlertRect& workArea, int frameWidth, int frameHeight, int slot) {
    slot = std::clamp(slot, 0, AlertSlotCount - 1);
    const int right = workArea.X + workArea.Width;
    // Example: work area 0,0,1920x1040, frame 300x100, slot 2. The bottom is 840, so the window's
    // top-left is 1618, 738.
    const int bottom = workArea.Y + workArea.Height - slot * frameHeight;
    return {right - frameWidth - 2, bottom - frameHeight - 2, frameWidth, frameHeight};
}

TAlertRect PlaceAlertCentred(const TAlertRect& screen, int frameWidth, int frameHeight) {
    // Each half is truncated on its own: a screen width of 1921 and a frame width of 301 give X =
    // 960 - 150 = 810.
    return {screen.X + screen.Width / 2 - frameWidth / 2, screen.Y + screen.Height / 2 - frameHeight / 2, frameWidth,
            frameHeight};
}

namespace {

std::int32_t ReadI32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    // Little-endian, like the header fields it reads.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

} // namespace

bool IsAlphaIconBlob(std::span<const std::uint8_t> blob, int size) {
    if (size <= 0 || size > 1024) return false;
    // The size cap keeps this product small. The exact length check below also ensures that the
    // header bytes up to offset 15 exist before they are read.
    const std::size_t expected = 40 + static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    if (blob.size() != expected) return false;
    const std::int32_t height = ReadI32(blob.data() + 8);
    // A negative height marks rows stored top first; bytes 14-15 hold the bit count.
    return ReadI32(blob.data()) == 40 && ReadI32(blob.data() + 4) == size && (height == size || height == -size) &&
           (blob[14] | blob[15] << 8) == 32;
}

std::vector<std::uint8_t> BlendAlphaIcon(std::span<const std::uint8_t> blob, int size, std::uint32_t background) {
    if (!IsAlphaIconBlob(blob, size)) return {};
    const bool bottomUp = ReadI32(blob.data() + 8) > 0;
    const auto side = static_cast<std::size_t>(size);
    std::vector<std::uint8_t> out(side * side * 4);
    const std::uint32_t bgRB = background & 0xFF00FF, bgG = background & 0xFF00;
    for (std::size_t y = 0; y < side; ++y) {
        // Bottom-up blobs are read from the last stored row, so out is always top row first.
        const std::uint8_t* row = blob.data() + 40 + (bottomUp ? side - 1 - y : y) * side * 4;
        for (std::size_t x = 0; x < side; ++x) {
            const std::uint8_t* p = row + x * 4;
            // Blue comes from byte 0 and red from byte 2, the same 0xRRGGBB layout as background.
            const std::uint32_t pixel = p[0] | p[1] << 8 | p[2] << 16;
            // f runs from 1 to 256: alpha 255 gives the pixel itself, and alpha 0 gives 255/256 of
            // the background plus 1/256 of the pixel.
            const std::uint32_t f = p[3] + 1u;
            // Red with blue, and green, each in one multiply: the channels never carry into each other.
            const std::uint32_t rb = (((256 - f) * bgRB + f * (pixel & 0xFF00FF)) >> 8) & 0xFF00FF;
            const std::uint32_t g = (((256 - f) * bgG + f * (pixel & 0xFF00)) >> 8) & 0xFF00;
            const std::uint32_t c = rb | g;
            std::uint8_t* o = out.data() + (y * side + x) * 4;
            o[0] = static_cast<std::uint8_t>(c);
            o[1] = static_cast<std::uint8_t>(c >> 8);
            // The fourth byte of each output pixel stays 0 from the vector's initialisation.
            o[2] = static_cast<std::uint8_t>(c >> 16);
        }
    }
    return out;
}

} // namespace txdv::vel
