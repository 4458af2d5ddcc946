/*
 * Builds the Qt widgets that stand for an assistant page's items, and the common look they paint
 * with: fonts, colors derived from the application palette, haloed text and per-button color
 * schemes. Each widget holds a reference to its item and pulls caption, checked state and enabled
 * state from it in Refresh. Clicks and text changes are reported through INVItemEvents, which the
 * page's dialog implements. Buttons, check boxes and images paint themselves. Edits are Qt line or
 * text edits wrapped so that a focus change asks the page to repaint the frame it draws around
 * them.
 */
#include "crashreport/ui/nv_item_widgets.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>

#include "crashreport/ui/nv_bitmap_qt.h"

namespace txdv::vel {
namespace {

QColor Tint(const QColor& face) {
    // Moves each channel halfway to white. For example, a face of 200 gives 255 - 55 / 2 = 228.
    return QColor(255 - (255 - face.red()) / 2, 255 - (255 - face.green()) / 2, 255 - (255 - face.blue()) / 2);
}

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Subtracts the step channel-wise times times, clamped to 0 through 255. For example,
// (128,160,128) minus (2,1,2) times 20 gives (88,140,88).
QColor Minus(const QColor& c, const QColor& step, int times) {
    return QColor(Clamp255(c.red() - step.red() * times), Clamp255(c.green() - step.green() * times),
                  Clamp255(c.blue() - step.blue() * times));
}

void DrawCheckMark(QPainter& p, const QRect& box, const QColor& color) {
    // Marlett's "a": a heavy tick.
    QPainterPath tick;
    const double x = box.x(), y = box.y(), s = box.width();
    tick.moveTo(x + s * 0.22, y + s * 0.50);
    tick.lineTo(x + s * 0.42, y + s * 0.70);
    tick.lineTo(x + s * 0.78, y + s * 0.28);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a sixth of the box size but at least 2 pixels, so a 13-pixel box gets a
    // 2.17-pixel stroke.
    p.setPen(QPen(color, std::max(2.0, s / 6.0), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(tick);
    p.restore();
}

} // namespace

QFont NVFont(TNVFont font) {
    // The Page font is Tahoma at 11 pixels. Every other font is Arial at 15 pixels, and only
    // Message is bold.
    QFont f(font == TNVFont::Page ? QStringLiteral("Tahoma") : QStringLiteral("Arial"));
    f.setPixelSize(font == TNVFont::Page ? 11 : 15);
    f.setBold(font == TNVFont::Message);
    return f;
}

TNVColors NVColors() {
    const QPalette pal = QApplication::palette();
    TNVColors c;
    c.Face = pal.color(QPalette::Button);
    c.Light = Tint(c.Face);
    // Each channel moves a quarter of the way to white. For example, a face of 200 gives 200 + 55
    // / 4 = 213.
    c.Background = QColor(c.Face.red() + (255 - c.Face.red()) / 4, c.Face.green() + (255 - c.Face.green()) / 4,
                          c.Face.blue() + (255 - c.Face.blue()) / 4);
    c.Shadow = pal.color(QPalette::Dark);
    c.DarkShadow = pal.color(QPalette::Shadow);
    c.Window = pal.color(QPalette::Base);
    c.WindowText = pal.color(QPalette::WindowText);
    return c;
}

void DrawHaloText(QPainter& p, const QRect& rect, int flags, const QString& text, const QColor& color,
                  const QColor& halo) {
    p.setPen(halo);
    // Eight copies in the halo color, shifted one pixel in every direction, outline the text
    // before it is drawn once in its own color.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx != 0 || dy != 0) p.drawText(rect.translated(dx, dy), flags, text);
    p.setPen(color);
    p.drawText(rect, flags, text);
}

// Both sides hold UTF-16 code units, and the size counts code units, so no terminator is needed.
QString ToQString(const WideString& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

WideString FromQString(const QString& s) {
    return WideString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// Each scheme is the base color plus a per-row step. Any name other than ContinueBtn or SkipBtn
// gets the third scheme.
TNVButtonScheme NVButtonScheme(const WideString& buttonName) {
    if (buttonName == u"ContinueBtn") return {QColor(128, 160, 128), QColor(2, 1, 2)};
    if (buttonName == u"SkipBtn") return {QColor(128, 128, 160), QColor(2, 2, 1)};
    return {QColor(160, 128, 128), QColor(1, 2, 2)};
}

// ---- button ----

TNVButtonWidget::TNVButtonWidget(TNVButton& item, INVItemEvents& events, QWidget* parent)
    : QPushButton(parent), Item(item) {
    // Keeps the dialog from treating Enter as a press of a default button, since the page's key
    // filter decides what Enter does.
    setAutoDefault(false);
    setFont(NVFont(item.NoOwnerDraw() ? TNVFont::Page : TNVFont::OwnerButton));
    // The connection is tied to this widget, so it ends when the widget is destroyed. The events
    // object must outlive the widget.
    connect(this, &QPushButton::clicked, this, [this, &events] { events.ItemClicked(Item); });
    Refresh();
}

void TNVButtonWidget::Refresh() {
    setText(ToQString(Item.Caption()));
    setEnabled(Item.ControlEnabled());
    setVisible(Item.Visible());
    update();
}

void TNVButtonWidget::paintEvent(QPaintEvent* event) {
    if (Item.NoOwnerDraw()) {
        QPushButton::paintEvent(event);
        return;
    }
    const TNVColors colors = NVColors();
    const TNVButtonScheme scheme = NVButtonScheme(Item.Name());
    QPainter p(this);
    const QRect r = rect();
    const QString caption = text();
    const int align = Qt::AlignCenter | Qt::TextSingleLine;
    // Disabled buttons ignore the scheme and use only the face and light colors.
    if (!isEnabled()) {
        p.fillRect(r, colors.Face);
        p.fillRect(r.adjusted(1, 1, -1, -1), colors.Light);
        // Etched as disabled captions are: white, with the shadow a pixel up and left of it.
        p.setPen(Qt::white);
        p.drawText(r.translated(1, 1), align, caption);
        p.setPen(colors.Shadow);
        p.drawText(r, align, caption);
        return;
    }
    if (hasFocus() || isDown()) {
        p.fillRect(r, colors.WindowText);
        // Fills from the bottom up, darkening by one step per row. For Continue, row k from the
        // bottom is (128 - 2k, 160 - k, 128 - 2k), clamped at 0.
        for (int k = 0; k < r.height(); ++k) {
            p.setPen(Minus(scheme.Frame, scheme.Step, k));
            p.drawLine(r.left(), r.bottom() - k, r.right(), r.bottom() - k);
        }
        QPen dotted(scheme.Frame, 1, Qt::DotLine);
        p.setPen(dotted);
        p.drawRect(r.adjusted(3, 3, -4, -4));
        p.setPen(colors.Window);
        // The caption shifts one pixel down and right while the button is held.
        p.drawText(isDown() ? r.translated(1, 1) : r, align, caption);
        return;
    }
    for (int row = 0; row < r.height(); ++row) {
        // The gradient darkens one step every second row. For Continue, row 10 is (245, 250, 245).
        p.setPen(Minus(QColor(255, 255, 255), scheme.Step, row / 2));
        p.drawLine(r.left(), r.top() + row, r.right(), r.top() + row);
    }
    p.setPen(colors.Shadow);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    DrawHaloText(p, r, align, caption, colors.WindowText, Qt::white);
}

// ---- label ----

TNVLabelWidget::TNVLabelWidget(TNVLabel& item, QWidget* parent) : QLabel(parent), Item(item) {
    // Plain text with word wrap matches how the layout measures labels, with WrappedHeight and the
    // Page font.
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFont(NVFont(TNVFont::Page));
    Refresh();
}

void TNVLabelWidget::Refresh() {
    setText(ToQString(Item.Caption()));
    setEnabled(Item.ControlEnabled());
}

// ---- edit ----

namespace {

// Focus changes repaint the frame the page draws around the edit.
template <class Base>
class TFramedEdit final : public Base {
public:
    TFramedEdit(INVItemEvents& events, QWidget* parent) : Base(parent), Events(events) {}

protected:
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        // The base handler runs first, so hasFocus() already reports the new state when the page
        // repaints.
        Events.EditFocusChanged();
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        Events.EditFocusChanged();
    }

private:
    INVItemEvents& Events;
};

} // namespace

TNVEditControl::TNVEditControl(TNVEdit& item, INVItemEvents& events, QWidget* parent) : Item(item) {
    if (item.MultiLine()) {
        // The widget is parented to the dialog and deleted with it. This control object only keeps
        // a pointer to it.
        auto* multi = new TFramedEdit<QPlainTextEdit>(events, parent);
        multi->setFrameShape(QFrame::NoFrame);
        // Tab moves the focus instead of inserting a tab character, so the page's ring walk still
        // applies.
        multi->setTabChangesFocus(true);
        multi->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        multi->setPlainText(ToQString(item.Text()));
        // The connection is tied to the widget, but the lambda uses this control, which must stay
        // alive as long as the widget can emit.
        QObject::connect(multi, &QPlainTextEdit::textChanged, multi, [this, &events] { events.EditChanged(Item); });
        Multi = multi;
    } else {
        auto* line = new TFramedEdit<QLineEdit>(events, parent);
        line->setFrame(false);
        line->setText(ToQString(item.Text()));
        QObject::connect(line, &QLineEdit::textChanged, line, [this, &events] { events.EditChanged(Item); });
        Line = line;
    }
    Widget()->setFont(NVFont(TNVFont::Page));
    Refresh();
}

void TNVEditControl::TakeFocus() {
    Widget()->setFocus(Qt::OtherFocusReason);
    // Selects the whole text on focus, so typing replaces it.
    if (Line != nullptr) Line->selectAll();
    if (Multi != nullptr) Multi->selectAll();
}

WideString TNVEditControl::EditText() const {
    // Exactly one of Line and Multi is set, depending on the item's MultiLine at construction.
    return FromQString(Line != nullptr ? Line->text() : Multi->toPlainText());
}

void TNVEditControl::SetEditText(const WideString& text) {
    // The item tells the page itself; the window must not tell it a second time.
    const QSignalBlocker quiet(Widget());
    if (Line != nullptr)
        Line->setText(ToQString(text));
    else
        Multi->setPlainText(ToQString(text));
}

void TNVEditControl::Refresh() {
    QPalette pal = Widget()->palette();
    const std::uint32_t rgb = Item.TextColor();
    // The color is packed as 0xRRGGBB. For example, 0x336699 gives red 51, green 102 and blue 153.
    pal.setColor(QPalette::Text, QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                        static_cast<int>(rgb & 0xFF)));
    pal.setColor(QPalette::Base, NVColors().Window);
    Widget()->setPalette(pal);
    Widget()->setEnabled(Item.ControlEnabled());
    Widget()->update();
}

// ---- check box ----

TNVCheckWidget::TNVCheckWidget(TNVCheckBox& item, INVItemEvents& events, QWidget* parent)
    : QCheckBox(parent), Item(item) {
    setFont(NVFont(TNVFont::Page));
    connect(this, &QCheckBox::clicked, this, [this, &events](bool checked) {
        // The item's state is updated before the click is reported, so handlers of ActionChanged
        // see the new checked value.
        Item.SetChecked(checked);
        events.ItemClicked(Item);
    });
    Refresh();
}

void TNVCheckWidget::Refresh() {
    // Signals stay blocked while the widget is synced from the item, so nothing connected mistakes
    // the sync for a user change.
    const QSignalBlocker quiet(this);
    setText(ToQString(Item.Caption()));
    setChecked(Item.Checked());
    setEnabled(Item.ControlEnabled());
    update();
}

void TNVCheckWidget::paintEvent(QPaintEvent*) {
    const TNVColors colors = NVColors();
    QPainter p(this);
    p.fillRect(rect(), colors.Face);
    constexpr int Mark = 13;
    // The box is 13 pixels, the same size TQtNVMetrics reports for the layout, and is centred
    // vertically. The caption starts CaptionGap pixels after it.
    const QRect box(0, (height() - Mark) / 2, Mark, Mark);
    p.fillRect(box, isDown() || !isEnabled() ? colors.Face : colors.Light);
    p.setPen(colors.Shadow);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (isChecked()) DrawCheckMark(p, box, isEnabled() ? colors.WindowText : colors.Shadow);
    const QRect caption = rect().adjusted(Mark + TNVCheckBox::CaptionGap, 0, 0, 0);
    const int align = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (!isEnabled()) {
        p.setPen(Qt::white);
        p.drawText(caption.translated(1, 1), align, text());
        p.setPen(colors.Shadow);
    } else {
        p.setPen(colors.WindowText);
    }
    p.drawText(caption, align, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame hugs the caption's drawn text, widened by one pixel on each side,
        // instead of the whole widget.
        focus.rect = p.boundingRect(caption, align, text()).adjusted(-1, 0, 1, 0);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

// ---- image ----

TNVImageWidget::TNVImageWidget(TNVImage& item, INVItemEvents& events, QWidget* parent)
    : QWidget(parent), Item(item), Events(events) {
    Refresh();
}

void TNVImageWidget::SetControlEnabled(bool enabled) {
    setEnabled(enabled);
    setCursor(enabled && Item.Clickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TNVImageWidget::Refresh() {
    // The bitmap is converted once here, so painting reuses the image. No bitmap leaves a null
    // image, and nothing is drawn.
    Picture = Item.Bitmap() ? NVBitmapToImage(*Item.Bitmap()) : QImage();
    SetControlEnabled(Item.ControlEnabled());
    update();
}

void TNVImageWidget::paintEvent(QPaintEvent*) {
    const TNVColors colors = NVColors();
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, colors.Face);
    if (Item.Clickable()) {
        p.setPen(QPen(colors.Light, 2));
        p.drawRect(r.adjusted(1, 1, -1, -1));
        // A clickable image gets a 2-pixel light frame and is inset by 3 pixels. A border adds a
        // 1-pixel frame and one more pixel of inset.
        r.adjust(3, 3, -3, -3);
    }
    if (Item.Border()) {
        p.setPen(colors.WindowText);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    if (!Picture.isNull()) {
        p.setClipRect(r);
        // The picture is drawn at its own size from the top-left corner, and clipping cuts off
        // anything beyond the inset area.
        p.drawImage(r.topLeft(), Picture);
    }
}

void TNVImageWidget::mousePressEvent(QMouseEvent* event) {
    // A press counts only with the left button on an enabled, clickable image. Any other press
    // cancels a pending one.
    Pressed = event->button() == Qt::LeftButton && Item.Clickable() && isEnabled();
}

void TNVImageWidget::mouseReleaseEvent(QMouseEvent* event) {
    // The click fires only when the left button is released inside the widget after a counted
    // press. Releasing outside the widget cancels it.
    const bool click = Pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    Pressed = false;
    if (click) Events.ItemClicked(Item);
}

} // namespace txdv::vel
