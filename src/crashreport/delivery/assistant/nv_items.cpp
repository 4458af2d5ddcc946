/*
 * Implements the page items. Each item turns stream properties, given as name and value texts,
 * into its own fields: numbers are clamped with NVSizeValue and flags are read with NVBoolValue.
 * Place then measures the item through INVMetrics and moves the running y down to its bottom.
 * While a page runs, the windowing layer attaches an INVItemControl and the setters push each
 * change to it; without one, only the fields change. An edit's setters also call back into its
 * form (RaiseAction, CheckContinue), so the Continue button follows what the edits allow.
 */
#include "crashreport/delivery/assistant/nv_items.h"

#include <algorithm>

#include "crashreport/delivery/assistant/nv_form.h"

namespace txdv::vel {

bool NVBoolValue(const WideString& text) { return EqualTextW(text, u"yes") || EqualTextW(text, u"true") || text == u"1"; }

int NVSizeValue(const WideString& text, int limit) {
    // The parse length is capped at EndOfText, whatever the text's length.
    const std::int32_t value = ParseIntW(false, text, static_cast<int>(std::min<std::size_t>(text.size(), EndOfText)));
    // Out-of-range numbers are pinned rather than rejected: "-5" gives 0, and "20000" with limit
    // 16384 gives 16384.
    return std::clamp<std::int32_t>(value, 0, limit);
}

// ---- TNVItem ----

TNVItem::TNVItem(TNVItemKind kind, WideString name)
    : ItemKind(kind), ItemName(std::move(name)),
      IsTabStop(kind == TNVItemKind::Button || kind == TNVItemKind::Edit || kind == TNVItemKind::CheckBox) {}

TNVItem::~TNVItem() = default;

void TNVItem::SetEnabled(bool enabled) {
    IsEnabled = enabled;
    // The window gets the combined state, so a force-disabled item stays disabled here even after
    // SetEnabled(true).
    if (Window != nullptr) Window->SetControlEnabled(ControlEnabled());
}

void TNVItem::SetForceDisabled(bool disabled) {
    IsForceDisabled = disabled;
    if (Window != nullptr) Window->SetControlEnabled(ControlEnabled());
}

void TNVItem::SetFocus() {
    if (Window != nullptr) Window->TakeFocus();
}

void TNVItem::AttachControl(INVItemControl* control) { Window = control; }

void TNVItem::RefreshControl() {
    if (Window != nullptr) Window->Refresh();
}

// Sets fields only; the window is not touched, because stream properties are applied before any
// control is attached.
void TNVItem::ApplyProperty(const WideString& name, const WideString& value) {
    // OutputType becomes OwnSection only when PosTextW finds "ownSection" in the value; any other
    // text gives Header.
    if (name == u"Spacing")
        ItemSpacing = NVSizeValue(value, MaxItemExtent);
    else if (name == u"Enabled")
        IsEnabled = NVBoolValue(value);
    else if (name == u"OutputType")
        Output = PosTextW(u"ownSection", value) > 0 ? TNVOutputType::OwnSection : TNVOutputType::Header;
    else if (name == u"OutputName")
        OutName = value;
}

// ---- TNVButton ----

TNVButton::TNVButton(WideString name, WideString caption)
    : TNVItem(TNVItemKind::Button, std::move(name)), CaptionText(std::move(caption)) {}

WideString TNVButton::Caption() const { return CaptionText.empty() ? Name() : CaptionText; }

void TNVButton::SetCaption(const WideString& caption) {
    CaptionText = caption;
    RefreshControl();
}

void TNVButton::ApplyProperty(const WideString& name, const WideString& value) {
    if (name == u"MinWidth")
        MinimumWidth = NVSizeValue(value, MaxItemExtent);
    else if (name == u"Caption")
        CaptionText = value;
    else if (name == u"NoOwnerDraw")
        PlainButton = NVBoolValue(value);
    else if (name == u"Visible")
        Invisible = !NVBoolValue(value);
    else
        TNVItem::ApplyProperty(name, value);
}

void TNVButton::Place(int x, int& y, int, const INVMetrics& metrics) {
    const WideString caption = Caption();
    // For example, a caption 30 pixels wide gives 62, which is raised to the floor of 70; a stream
    // MinWidth above that wins.
    const int width = std::max({metrics.TextWidth(TNVFont::Page, caption) + 32, 70, MinimumWidth});
    const int height = metrics.TextHeight(TNVFont::Page, caption) + 10;
    Rect = {x, y, x + width, y + height};
    y = Rect.Bottom;
}

// ---- TNVLabel ----

TNVLabel::TNVLabel(WideString name) : TNVItem(TNVItemKind::Label, std::move(name)) {}

WideString TNVLabel::Caption() const { return CaptionText.empty() ? Name() : CaptionText; }

void TNVLabel::SetCaption(const WideString& caption) {
    CaptionText = caption;
    RefreshControl();
}

bool TNVLabel::IsHeadLabel(int pageWidth, const INVMetrics& metrics) const {
    const WideString caption = Caption();
    // An empty caption falls back to the name, so a label with neither caption nor name is never a
    // head label.
    if (caption.empty() || (caption.back() != u':' && caption.back() != u'?')) return false;
    if (caption.find_first_of(u"\r\n") != WideString::npos) return false;
    // The label must fit within the same width that Place gives it, or it would wrap and stop
    // being a one-line head.
    return metrics.TextWidth(TNVFont::Page, caption) <= pageWidth - ItemsMargin;
}

void TNVLabel::ApplyProperty(const WideString& name, const WideString& value) {
    if (name == u"Caption")
        CaptionText = value;
    else
        TNVItem::ApplyProperty(name, value);
}

void TNVLabel::Place(int x, int& y, int pageWidth, const INVMetrics& metrics) {
    // Moves the label 2 pixels up into the gap above it.
    y -= 2;
    const int width = pageWidth - ItemsMargin;
    const int height = metrics.WrappedHeight(TNVFont::Page, Caption(), width);
    Rect = {x, y, x + width, y + height};
    y = Rect.Bottom;
}

// ---- TNVEdit ----

TNVEdit::TNVEdit(WideString name) : TNVItem(TNVItemKind::Edit, std::move(name)) {}

// While attached, the window is the source of truth; TextValue can be stale until StoreWindowText
// or SetText refreshes it.
WideString TNVEdit::Text() const { return Control() != nullptr ? Control()->EditText() : TextValue; }

void TNVEdit::SetText(const WideString& text) {
    TextValue = text;
    // The window is written only when its text differs, so it is not rewritten with a value it
    // already shows.
    if (Control() != nullptr && Control()->EditText() != text) Control()->SetEditText(text);
    // A handler that sets the text it is told about must not hear of it again and again.
    if (Announcing || Form() == nullptr) return;
    Announcing = true;
    // Clears Announcing on every exit, including an exception from the handler, so later changes
    // are still announced.
    struct Reset {
        bool& Flag;
        ~Reset() { Flag = false; }
    } reset{Announcing};
    Form()->RaiseAction(ActionChanged, this);
    // Runs after the handler, so Continue reflects whatever the handler changed (validity,
    // optional flag).
    Form()->CheckContinue();
}

void TNVEdit::StoreWindowText() {
    if (Control() != nullptr) TextValue = Control()->EditText();
}

void TNVEdit::SetOptional(bool optional) {
    IsOptional = optional;
    // AllowsContinue depends on IsOptional, so the Continue button is re-checked; SetColored below
    // does not need this.
    if (Form() != nullptr) Form()->CheckContinue();
}

void TNVEdit::SetColored(bool colored) {
    NotColored = !colored;
    RefreshControl();
}

void TNVEdit::SetValid(bool valid) {
    NotValid = !valid;
    RefreshControl();
    if (Form() != nullptr) Form()->CheckContinue();
}

TNVOutputType TNVEdit::OutputType() const {
    // The stored type is masked rather than cleared, so the answer is right whichever order the
    // stream gives Lines and OutputType.
    return MultiLine() ? TNVItem::OutputType() : TNVOutputType::Header;
}

void TNVEdit::SetOutputType(TNVOutputType type) {
    if (type == TNVOutputType::OwnSection && !MultiLine()) return;
    TNVItem::SetOutputType(type);
}

std::uint32_t TNVEdit::TextColor() const {
    if (!Colored()) return 0x000000;
    return Valid() ? 0x008000 : 0x800000;
}

void TNVEdit::ApplyProperty(const WideString& name, const WideString& value) {
    if (name == u"Text") {
        TextValue = value;
        // Stream texts write line breaks as "%lf%"; each one becomes CR LF here.
        ReplaceTextW(TextValue, u"%lf%", u"\r\n", false);
    } else if (name == u"Lines") {
        // Lines stays 0 when absent; as with 1, the edit is then single-line.
        LineCount = NVSizeValue(value, MaxEditLines);
    } else if (name == u"Optional") {
        IsOptional = NVBoolValue(value);
    } else if (name == u"Colored") {
        NotColored = !NVBoolValue(value);
    } else if (name == u"Valid") {
        NotValid = !NVBoolValue(value);
    } else {
        TNVItem::ApplyProperty(name, value);
    }
}

void TNVEdit::Place(int x, int& y, int pageWidth, const INVMetrics& metrics) {
    const int width = pageWidth - ItemsMargin;
    // For example, a line height of 13 with 3 lines gives 41, so the rectangle is 45 high.
    const int height = metrics.TextHeight(TNVFont::Page, u"Gg") * (MultiLine() ? LineCount : 1) + 2;
    // The window sits 2 pixels inside: the page draws the frame around it.
    Rect = {x, y, x + width + 4, y + height + 4};
    y = Rect.Bottom;
}

// An empty, non-optional edit blocks Continue even when marked valid; an optional one never
// blocks.
bool TNVEdit::AllowsContinue() const { return IsOptional || (Valid() && !Text().empty()); }

// ---- TNVCheckBox ----

TNVCheckBox::TNVCheckBox(WideString name) : TNVItem(TNVItemKind::CheckBox, std::move(name)) {}

void TNVCheckBox::SetCaption(const WideString& caption) {
    CaptionText = caption;
    RefreshControl();
}

void TNVCheckBox::SetChecked(bool checked) {
    IsChecked = checked;
    RefreshControl();
}

void TNVCheckBox::ApplyProperty(const WideString& name, const WideString& value) {
    if (name == u"Caption" || name == u"Text")
        CaptionText = value;
    else if (name == u"Checked")
        IsChecked = NVBoolValue(value);
    else
        TNVItem::ApplyProperty(name, value);
}

void TNVCheckBox::Place(int x, int& y, int, const INVMetrics& metrics) {
    const int mark = metrics.CheckMarkSize();
    // Measures CaptionText directly; an empty caption leaves a box just as wide as the mark plus
    // the gap.
    const int width = metrics.TextWidth(TNVFont::Page, CaptionText) + mark + CaptionGap;
    const int height = std::max(metrics.TextHeight(TNVFont::Page, CaptionText), mark);
    Rect = {x, y, x + width, y + height};
    y = Rect.Bottom;
}

// ---- TNVImage ----

TNVImage::TNVImage(WideString name) : TNVItem(TNVItemKind::Image, std::move(name)) {}

TNVRect TNVImage::PictureRect() const {
    // The inset is half the extra on each side: a clickable, bordered image has Extra 8, so the
    // picture sits 4 pixels in.
    const int inset = Extra() / 2;
    return {Rect.Left + inset, Rect.Top + inset, Rect.Right - inset, Rect.Bottom - inset};
}

void TNVImage::SetBitmap(NVBitmapPtr bitmap) {
    if (Placed && bitmap) {
        const TNVRect area = PictureRect();
        if (bitmap->Width() > area.Width() || bitmap->Height() > area.Height()) {
            // A failed resize (null) keeps the original bitmap at full size.
            if (NVBitmapPtr smaller = bitmap->Resized(area.Width(), area.Height())) bitmap = std::move(smaller);
        }
    }
    Picture = std::move(bitmap);
    RefreshControl();
}

void TNVImage::ApplyProperty(const WideString& name, const WideString& value) {
    if (name == u"Width") {
        WantedWidth = NVSizeValue(value, MaxItemExtent);
        // Before placement, Right and Bottom carry the wanted size, so Width() and Height()
        // already answer with it.
        Rect.Right = Rect.Left + WantedWidth;
    } else if (name == u"Height") {
        WantedHeight = NVSizeValue(value, MaxItemExtent);
        Rect.Bottom = Rect.Top + WantedHeight;
    }
    else if (name == u"File")
        FileName = value;
    else if (name == u"Clickable")
        IsClickable = NVBoolValue(value);
    else if (name == u"Border")
        HasBorder = NVBoolValue(value);
    else
        TNVItem::ApplyProperty(name, value);
}

void TNVImage::Place(int x, int& y, int pageWidth, const INVMetrics& metrics) {
    const int extra = Extra();
    // The file is loaded once; a bitmap set earlier by SetBitmap takes its place.
    if (!FileName.empty() && !Picture) Picture = LoadNVBitmap(FileName);
    // Placed again on every run of the page: the stream's sizes, not the last run's.
    int width = WantedWidth > 0 ? WantedWidth : Picture ? Picture->Width() : 32;
    int height = WantedHeight > 0 ? WantedHeight : Picture ? Picture->Height() : 32;
    // For example, with page width 400 and extra 8, a 500-pixel-wide picture is held to 350; with
    // a screen 900 high, height is held to 300.
    width = std::max(1, std::min(width, pageWidth - extra - 42));
    height = std::max(1, std::min(height, metrics.ScreenHeight() / 3));
    if (Picture) {
        const int w = Picture->Width(), h = Picture->Height();
        // A picture fitted on an earlier run is not filtered again.
        const bool fitted = (w == width && h <= height) || (h == height && w <= width);
        if (!fitted) {
            // A failed resize leaves the picture as it was; the check below then keeps the clamped
            // box rather than the picture's size.
            if (NVBitmapPtr scaled = Picture->Resized(width, height)) Picture = std::move(scaled);
        }
        // Shrinks the box to a picture that fits inside it, so the item is no larger than what it
        // shows.
        if (Picture->Width() <= width && Picture->Height() <= height) {
            width = Picture->Width();
            height = Picture->Height();
        }
    }
    Rect = {x, y, x + width + extra, y + height + extra};
    y = Rect.Bottom;
    // From now on SetBitmap shrinks new bitmaps to PictureRect.
    Placed = true;
}

} // namespace txdv::vel
