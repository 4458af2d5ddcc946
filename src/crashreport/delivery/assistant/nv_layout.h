#pragma once
// Where everything of an assistant page goes, from measured texts alone: the three buttons, the
// page's size, its items with the gaps between them, the panel, the message and the page numbers.
// The page's window only draws what this says.
#include <array>

#include "crashreport/delivery/assistant/nv_items.h"

namespace txdv::vel {

class TNVForm;

struct TNVButtonPlace {
    TNVRect Rect;
    bool Visible = true;
    bool OwnerDrawn = true;
};

struct TNVPageLayout {
    int Width = 0;
    int Height = 0;
    // Continue, Skip, Cancel.
    std::array<TNVButtonPlace, 3> Buttons;
    // The inner panel, with its dotted frame.
    TNVRect Panel;
    // Top-left of the message line.
    int MessageX = 11;
    int MessageY = 6;
    // The boxes of the page numbers 1..count, left to right (empty for a single page).
    std::vector<TNVRect> PageNumbers;
};

// Gap between the page numbers' boxes.
inline constexpr int PageNumberStep = 19;

// Width of one of the three buttons as the page counts it: its caption's width + 20, at least 75
// for a plain button and 85 for an owner-drawn one; -8 for an invisible one.
int NVPageButtonWidth(const TNVButton& button, const INVMetrics& metrics);

// The gap after the page's own item k (0-based among the items after the three buttons).
int NVItemGap(const TNVForm& form, int k, int pageWidth, const INVMetrics& metrics);

// Places the page: measures the buttons, sizes the page, places every own item (their Rect) and
// the buttons (their Rect too).
TNVPageLayout LayoutNVPage(TNVForm& form, const INVMetrics& metrics);

} // namespace txdv::vel
