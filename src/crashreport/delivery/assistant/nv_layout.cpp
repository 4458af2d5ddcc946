/*
 * Computes a page's geometry in one pass. The three buttons' widths and the message fix the page
 * width. The page's own items are then placed top-down, with NVItemGap between them, and the total
 * height fixes the buttons, the panel and the page-number boxes. Each item's and button's Rect is
 * written along the way, so this must run before the page's window reads them.
 */
#include "crashreport/delivery/assistant/nv_layout.h"

#include <algorithm>

#include "crashreport/delivery/assistant/nv_form.h"

namespace txdv::vel {
namespace {

// Form items 0 to 2 are the three page buttons; the page's own items start here.
constexpr int FirstOwnItem = 3;

bool IsHead(const TNVItem* item, int pageWidth, const INVMetrics& metrics) {
    return item != nullptr && item->Kind() == TNVItemKind::Label &&
           static_cast<const TNVLabel*>(item)->IsHeadLabel(pageWidth, metrics);
}

} // namespace

int NVPageButtonWidth(const TNVButton& button, const INVMetrics& metrics) {
    // Returning -8 cancels the 8-pixel gap after this button: with Continue hidden, Skip's x
    // becomes 8 + (-8) + 8 = 8, which is Continue's place.
    if (!button.Visible()) return -8;
    const bool ownerDrawn = !button.NoOwnerDraw();
    int width = metrics.TextWidth(ownerDrawn ? TNVFont::OwnerButton : TNVFont::Page, button.Caption()) + 20;
    // The standard button widths are the least: fonts wider than Tahoma must not make them narrower.
    return std::max(width, ownerDrawn ? 85 : 75);
}

int NVItemGap(const TNVForm& form, int k, int pageWidth, const INVMetrics& metrics) {
    const int own = form.ItemCount() - FirstOwnItem;
    const auto at = [&](int i) -> const TNVItem* { return i >= 0 && i < own ? form.Item(FirstOwnItem + i) : nullptr; };
    const TNVItem* item = at(k);
    if (item == nullptr) return 0;
    // An explicit Spacing wins, even after the last item.
    if (item->Spacing() != 0) return item->Spacing();
    if (k == own - 1) return 0;
    if (IsHead(item, pageWidth, metrics)) return 4;
    // Never null here, because k is not the last own item.
    const TNVItem* next = at(k + 1);
    if (next->Kind() == item->Kind()) {
        switch (item->Kind()) {
            case TNVItemKind::Button: return 4;
            case TNVItemKind::Edit: return 6;
            default: return 8;
        }
    }
    // Between two head labels, an item whose twin follows the second one stays close to it.
    const TNVItem* afterNext = at(k + 2);
    // For example, head label, edit, head label, edit: the first edit gets 8 instead of 12.
    if (IsHead(at(k - 1), pageWidth, metrics) && IsHead(next, pageWidth, metrics) && afterNext != nullptr &&
        afterNext->Kind() == item->Kind())
        return 8;
    return 12;
}

TNVPageLayout LayoutNVPage(TNVForm& form, const INVMetrics& metrics) {
    TNVPageLayout layout;
    TNVButton* buttons[3] = {form.ContinueButton(), form.SkipButton(), form.CancelButton()};
    int widths[3];
    int heights[3];
    // Summed as long long, so that widths clamped to 16384 cannot overflow.
    long long sum = 0;
    for (int i = 0; i < 3; ++i) {
        widths[i] = NVPageButtonWidth(*buttons[i], metrics);
        heights[i] = buttons[i]->NoOwnerDraw() ? 23 : 32;
        sum += widths[i];
        layout.Buttons[i].Visible = buttons[i]->Visible();
        layout.Buttons[i].OwnerDrawn = !buttons[i]->NoOwnerDraw();
    }
    const long long messageWidth =
        metrics.TextWidth(TNVFont::Message, form.Message()) + static_cast<long long>(form.PageCount()) * PageNumberStep + 36;
    // For example, three buttons of 85 give 287, unless MinPageWidth, the form's MinWidth or the
    // message line needs more.
    const long long width = std::max({sum + 32, static_cast<long long>(MinPageWidth),
                                      static_cast<long long>(form.MinWidth()), messageWidth});
    layout.Width = static_cast<int>(std::min<long long>(width, MaxItemExtent));

    int y = ItemsTop;
    for (int k = 0; FirstOwnItem + k < form.ItemCount(); ++k) {
        form.Item(FirstOwnItem + k)->Place(ItemsLeft, y, layout.Width, metrics);
        y += NVItemGap(form, k, layout.Width, metrics);
    }
    // Adds Continue's height and 33 pixels below the last item for the button row.
    layout.Height = heights[0] + y + 33;

    int x[3];
    // With Skip hidden and both others plain, Continue sits just left of Cancel on the right: at
    // width 400 with widths of 75, Cancel is at 317 and Continue at 234.
    const bool plainPair = buttons[0]->NoOwnerDraw() && buttons[2]->NoOwnerDraw() && !buttons[1]->Visible();
    if (plainPair) {
        x[2] = layout.Width - widths[2] - 8;
        x[0] = x[2] - 8 - widths[0];
        x[1] = 8;
    } else {
        x[0] = 8;
        x[1] = x[0] + widths[0] + 8;
        x[2] = layout.Width - widths[2] - 8;
    }
    for (int i = 0; i < 3; ++i) {
        const int top = layout.Height - heights[i] - 9;
        // A negative width is cut to 0, so a hidden button gets an empty rectangle.
        const TNVRect rect{x[i], top, x[i] + std::max(widths[i], 0), top + heights[i]};
        layout.Buttons[i].Rect = rect;
        buttons[i]->Rect = rect;
    }

    layout.Panel = {8, 25, layout.Width - 9, layout.Buttons[0].Rect.Top - 10};
    if (form.PageCount() > 1) {
        // At most 64 boxes are laid out, although the message width above counts every page.
        const int count = std::min(form.PageCount(), 64);
        for (int i = 1; i <= count; ++i) {
            // The boxes are right-aligned, 19 apart: at width 400 with 3 pages, the lefts are 337,
            // 356 and 375, and the last box ends at 392 (width - 8).
            const int left = layout.Width - 8 - (count - i + 1) * PageNumberStep + 2;
            layout.PageNumbers.push_back({left, 5, left + 17, 22});
        }
    }
    return layout;
}

} // namespace txdv::vel
