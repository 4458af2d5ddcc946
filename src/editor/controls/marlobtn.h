#pragma once
// TMarlobtn: an owner-drawn push button with 3D or flat borders in its own colours, an optional
// glyph left of the caption, a check-box (toggle) mode and a popup menu that opens under it.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "editor/controls/control_events.h"



namespace txdv::editor {

// Where the caption and the glyph go (top-left corners), from the button's size, the caption's
// measured size, the glyph's size (empty without a glyph), Spacer and Down.
struct MarlobtnPlacement {
    QPoint Caption;
    QPoint Glyph;
};
MarlobtnPlacement PlaceMarlobtn(QSize button, QSize text, QSize glyph, int spacer, bool down);

// Grey of a disabled glyph pixel: round(0.3 red + 0.59 green + 0.11 blue), halves to even.
int GlyphGrey(int red, int green, int blue);

class TMarlobtn : public QWidget {
public:
    explicit TMarlobtn(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    // Copied in. A glyph that is not empty sets Spacer to 2.
    QImage Glyph() const { return glyph_; }
    void SetGlyph(const QImage& glyph);
    int Spacer() const { return spacer_; }
    void SetSpacer(int spacer);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    QColor Color_light() const { return colorLight_; }
    void SetColor_light(const QColor& color);
    QColor Color_shadow() const { return colorShadow_; }
    void SetColor_shadow(const QColor& color);
    QColor Bordercolor() const { return borderColor_; }
    void SetBordercolor(const QColor& color);
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    bool Roundededges() const { return roundedEdges_; }
    void SetRoundededges(bool rounded);
    bool Down() const { return down_; }
    void SetDown(bool down);
    bool Checkbox() const { return checkbox_; }
    void SetCheckbox(bool checkbox);
    bool DrawFocusrect() const { return drawFocusRect_; }
    void SetDrawFocusrect(bool draw);
    int InflateFocusRect() const { return inflateFocusRect_; }
    void SetInflateFocusRect(int inflate);
    bool NoBottomDownBorder() const { return noBottomDownBorder_; }
    void SetNoBottomDownBorder(bool noBorder);
    // The button's own enabled state: a disabled button draws etched and ignores clicks and
    // keys, yet still reports OnMouseDown and OnMouseUp. A button in a disabled window draws
    // etched too (and the window system gives it no input).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Opens under the button after a click (not owned).
    QMenu* ClickPopup() const { return clickPopup_; }
    void SetClickPopup(QMenu* menu) { clickPopup_ = menu; }

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    QSize sizeHint() const override { return {83, 23}; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Paint(QPainter& painter, const QRect& clip);
    void Click();
    void OpenClickPopup();

    QString caption_;
    QImage glyph_;
    int spacer_ = 0;
    QColor color_;
    QColor colorLight_{0xE8, 0xE8, 0xE8};
    QColor colorShadow_{0x8C, 0x8C, 0x8C};
    QColor borderColor_{Qt::black};
    bool flat_ = false;
    bool roundedEdges_ = false;
    bool down_ = false;
    bool checkbox_ = false;
    bool drawFocusRect_ = false;
    int inflateFocusRect_ = 0;
    bool noBottomDownBorder_ = true;
    bool enabled_ = true;
    QPointer<QMenu> clickPopup_;
    bool focused_ = false;
    bool spaceHeld_ = false;
};

} // namespace txdv::editor
