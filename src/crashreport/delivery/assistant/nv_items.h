#pragma once
// The items of a bug-report assistant page: button, label, edit, check box and image. An item
// holds what the page's form stream set (its properties arrive as texts), measures and places
// itself, and says whether it lets the page go on. Its window belongs to the windowing layer,
// which attaches a control while the page runs; without one the item answers from its own fields.
#include <cstdint>
#include <memory>

#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class TNVForm;

enum class TNVItemKind { Button, Label, Edit, CheckBox, Image };

// Where an input item's text goes in the report: the header, or a section of its own.
enum class TNVOutputType : std::uint8_t { Header = 0, OwnSection = 1 };

// left, top, right, bottom; before placement right and bottom hold width and height.
struct TNVRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TNVRect&, const TNVRect&) = default;
};

// The fonts a page measures and draws with.
enum class TNVFont {
    Page,         // "Tahoma" 11 px: items, plain buttons
    OwnerButton,  // "Arial" 15 px: owner-drawn buttons
    Message,      // "Arial" 15 px bold: the page's message line
};

// Text measurement for placing a page, from the windowing layer (or a test).
class INVMetrics {
public:
    virtual ~INVMetrics() = default;
    // Width and height of a single line of text.
    virtual int TextWidth(TNVFont font, const WideString& text) const = 0;
    virtual int TextHeight(TNVFont font, const WideString& text) const = 0;
    // Height of the text broken into lines no wider than width.
    virtual int WrappedHeight(TNVFont font, const WideString& text, int width) const = 0;
    // Side of the menu check mark square.
    virtual int CheckMarkSize() const = 0;
    virtual int ScreenHeight() const = 0;
};

// The window of an item while its page runs.
class INVItemControl {
public:
    virtual ~INVItemControl() = default;
    virtual void SetControlEnabled(bool enabled) = 0;
    // Focus (for items that take it); an edit selects its whole text.
    virtual void TakeFocus() {}
    // The text the user sees in an edit (other items have none).
    virtual WideString EditText() const { return {}; }
    virtual void SetEditText(const WideString&) {}
    // Shows the item's fields again (caption, check mark, colours, bitmap).
    virtual void Refresh() = 0;
};

// Stream property values: "yes" or "true" in any case, or exactly "1".
bool NVBoolValue(const WideString& text);
// A decimal integer (ParseIntW) held to 0..limit: stream numbers become sizes.
int NVSizeValue(const WideString& text, int limit);

// Largest size in pixels, and line count, that a stream may ask for.
inline constexpr int MaxItemExtent = 16384;
inline constexpr int MaxEditLines = 1000;
// The gaps and margins of an item's place on its page.
inline constexpr int ItemsLeft = 21;
inline constexpr int ItemsTop = 40;
inline constexpr int ItemsMargin = 46;  // the page width less an item's full width

class TNVItem {
public:
    TNVItem(TNVItemKind kind, WideString name);
    virtual ~TNVItem();
    TNVItem(const TNVItem&) = delete;
    TNVItem& operator=(const TNVItem&) = delete;

    TNVItemKind Kind() const { return ItemKind; }
    // The page it is on (not owned); null before it was appended.
    TNVForm* Form() const { return Owner; }
    const WideString& Name() const { return ItemName; }
    int Index() const { return ItemIndex; }
    bool TabStop() const { return IsTabStop; }
    int Spacing() const { return ItemSpacing; }
    void SetSpacing(int spacing) { ItemSpacing = spacing; }

    bool Enabled() const { return IsEnabled; }
    // The window is enabled exactly when the item is enabled and not force-disabled.
    void SetEnabled(bool enabled);
    bool ForceDisabled() const { return IsForceDisabled; }
    void SetForceDisabled(bool disabled);
    bool ControlEnabled() const { return IsEnabled && !IsForceDisabled; }
    void SetFocus();

    TNVRect Rect;

    virtual TNVOutputType OutputType() const { return Output; }
    virtual void SetOutputType(TNVOutputType type) { Output = type; }
    const WideString& OutputName() const { return OutName; }
    void SetOutputName(const WideString& name) { OutName = name; }

    // One stream property, its value as text. Unknown names change nothing.
    virtual void ApplyProperty(const WideString& name, const WideString& value);
    // Measures the item and places it at (x, y) on a page of pageWidth (Rect then holds where it
    // is); y moves to its bottom. The gap after it is the page's business.
    virtual void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) = 0;
    // Whether the item lets the page's Continue button work.
    virtual bool AllowsContinue() const { return true; }

    // The window attached while the page runs; null otherwise.
    INVItemControl* Control() const { return Window; }
    void AttachControl(INVItemControl* control);
    void DetachControl() { Window = nullptr; }

protected:
    // Shows changed fields in the window, when there is one.
    void RefreshControl();

private:
    friend class TNVForm;
    TNVItemKind ItemKind;
    TNVForm* Owner = nullptr;
    WideString ItemName;
    INVItemControl* Window = nullptr;
    bool IsTabStop;
    bool IsEnabled = true;
    int ItemSpacing = 0;
    int ItemIndex = -1;
    TNVOutputType Output = TNVOutputType::Header;
    WideString OutName;
    bool IsForceDisabled = false;
};
using NVItemPtr = std::shared_ptr<TNVItem>;

class TNVButton final : public TNVItem {
public:
    explicit TNVButton(WideString name, WideString caption = {});
    // The caption, or the name when the caption is empty.
    WideString Caption() const;
    void SetCaption(const WideString& caption);
    int MinWidth() const { return MinimumWidth; }
    bool NoOwnerDraw() const { return PlainButton; }
    bool Visible() const { return !Invisible; }

    void ApplyProperty(const WideString& name, const WideString& value) override;
    void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) override;

private:
    WideString CaptionText;
    int MinimumWidth = 0;
    bool PlainButton = false;
    bool Invisible = false;
};

class TNVLabel final : public TNVItem {
public:
    explicit TNVLabel(WideString name);
    // The caption, or the name when the caption is empty.
    WideString Caption() const;
    void SetCaption(const WideString& caption);
    // A label that heads the next item: its caption ends with ":" or "?" and fits on one line.
    bool IsHeadLabel(int pageWidth, const INVMetrics& metrics) const;

    void ApplyProperty(const WideString& name, const WideString& value) override;
    void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) override;

private:
    WideString CaptionText;
};

class TNVEdit final : public TNVItem {
public:
    explicit TNVEdit(WideString name);
    // The window's text while it has one, else the stored text.
    WideString Text() const;
    // Stores the text, shows it, and tells the page the edit changed.
    void SetText(const WideString& text);
    // Takes the window's text into the item (the page is left with Continue).
    void StoreWindowText();
    int Lines() const { return LineCount; }
    bool MultiLine() const { return LineCount > 1; }
    bool Optional() const { return IsOptional; }
    void SetOptional(bool optional);
    bool Colored() const { return !NotColored; }
    void SetColored(bool colored);
    bool Valid() const { return !NotValid; }
    void SetValid(bool valid);
    // An edit of one line always reports in the header.
    TNVOutputType OutputType() const override;
    void SetOutputType(TNVOutputType type) override;
    // Black when not colored, dark red when not valid, else green (0xRRGGBB).
    std::uint32_t TextColor() const;

    void ApplyProperty(const WideString& name, const WideString& value) override;
    void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) override;
    // Optional, or valid and not empty.
    bool AllowsContinue() const override;

private:
    WideString TextValue;
    int LineCount = 0;
    bool IsOptional = false;
    bool NotColored = false;
    bool NotValid = false;
    bool Announcing = false;
};

class TNVCheckBox final : public TNVItem {
public:
    explicit TNVCheckBox(WideString name);
    WideString Caption() const { return CaptionText; }
    void SetCaption(const WideString& caption);
    bool Checked() const { return IsChecked; }
    void SetChecked(bool checked);

    void ApplyProperty(const WideString& name, const WideString& value) override;
    void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) override;

    // Gap between the check mark and the caption.
    static constexpr int CaptionGap = 8;

private:
    WideString CaptionText;
    bool IsChecked = false;
};

class TNVImage final : public TNVItem {
public:
    explicit TNVImage(WideString name);
    const WideString& File() const { return FileName; }
    const NVBitmapPtr& Bitmap() const { return Picture; }
    // Before placement the bitmap is taken as it is; afterwards one larger than the picture area
    // is shrunk to fit it, and the window shows the new one.
    void SetBitmap(NVBitmapPtr bitmap);
    bool Clickable() const { return IsClickable; }
    bool Border() const { return HasBorder; }
    int Width() const { return Rect.Width(); }
    int Height() const { return Rect.Height(); }
    // Frame and inset around the picture: 6 when clickable, 2 more with a border.
    int Extra() const { return (IsClickable ? 6 : 0) + (HasBorder ? 2 : 0); }
    // Where the picture goes inside the item's rectangle.
    TNVRect PictureRect() const;

    void ApplyProperty(const WideString& name, const WideString& value) override;
    void Place(int x, int& y, int pageWidth, const INVMetrics& metrics) override;

private:
    WideString FileName;
    NVBitmapPtr Picture;
    int WantedWidth = 0;
    int WantedHeight = 0;
    bool IsClickable = false;
    bool HasBorder = false;
    bool Placed = false;
};

} // namespace txdv::vel
