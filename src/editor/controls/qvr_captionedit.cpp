/*
 * Builds and lays out an edit with a caption box at its left and an optional options button at its
 * right. LayOutCaptionEdit is pure geometry in client coordinates. UpdateTextArea measures the
 * caption, calls it, moves the bevels, label and button to the result offset by the client origin,
 * and narrows the text area to what is left. Every setter that changes the geometry calls
 * UpdateTextArea. btnclick serves both the options button, which calls OnButtonClick or pops up
 * the menu, and each menu item, which copies its text into the edit.
 */
#include "editor/controls/qvr_captionedit.h"

#include <algorithm>

#include <QAction>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include "editor/controls/align_speed_button.h"
#include "editor/controls/canvas.h"

namespace txdv::editor {
namespace {

// A box bevel: light top and left, dark right and bottom when raised, the other way round when
// lowered. It may reach past its parent's client area; only the part inside shows, as a child
// window is clipped by its parent.
class Bevel : public QWidget {
public:
    Bevel(QWidget* parent, bool raised) : QWidget(parent), raised_(raised) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // box_ keeps the whole bevel so paintEvent can draw it in full. Only its part inside clip
    // becomes the widget, and an empty intersection hides it.
    void SetBox(const QRect& box, const QRect& clip) {
        box_ = box;
        const QRect visible = box.intersected(clip);
        setGeometry(visible);
        setVisible(!visible.isEmpty());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Moves the origin to the full box's corner so a widget covering only part of the box
        // still draws its edges in the right place.
        painter.translate(box_.topLeft() - pos());
        Canvas canvas(painter);
        const QColor light = ButtonHighlightColor(), dark = ButtonShadowColor();
        canvas.Frame3D(box_.width(), box_.height(), raised_ ? light : dark, raised_ ? dark : light);
    }

private:
    bool raised_;
    QRect box_;
};

} // namespace

// Example: a 100x20 client with a 40-wide caption, automatic size and options gives CaptionBevel
// (1,1,44x18), Label (1,1,43x18), Separator (88,-1,13x22), Button (90,0,10x20) and text from 46 to
// 87 exclusive.
CaptionEditLayout LayOutCaptionEdit(int clientWidth, int clientHeight, bool hasCaption, int captionWidth,
                                    int fixedCaptionSize, bool options) {
    CaptionEditLayout l;
    int labelWidth = fixedCaptionSize != -1 ? fixedCaptionSize : captionWidth + 3;
    labelWidth = std::max(labelWidth, 0);
    // Clamped so a client under 2 pixels high gives an empty label instead of a negative height.
    const int labelHeight = std::max(clientHeight - 2, 0);
    if (hasCaption) {
        l.CaptionBevel = QRect(1, 1, labelWidth + 1, labelHeight);
        l.Label = QRect(1, 1, labelWidth, labelHeight);
    } else {
        // Without a caption the bevel has zero width, so the text starts at 2.
        l.CaptionBevel = QRect(1, 1, 0, 0);
        l.Label = QRect(1, 1, 0, 0);
    }
    const int buttonWidth = options ? 10 : 0;
    // Without options the separator keeps its position but gets zero width, so the text runs to
    // clientWidth.
    l.Separator = QRect(clientWidth - 12, -1, options ? 13 : 0, clientHeight + 2);
    l.Button = QRect(l.Separator.left() + 2, 0, buttonWidth, clientHeight);
    l.TextLeft = l.CaptionBevel.width() + 2;
    l.TextTop = 0;
    l.TextRight = clientWidth - l.Separator.width();
    l.TextBottom = clientHeight + 1;
    return l;
}

TQVR_CaptionEdit::TQVR_CaptionEdit(QWidget* parent) : TQVR_edit(parent) {
    captionBevel_ = new Bevel(this, true);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->setAutoFillBackground(true);
    QPalette labelPalette = label_->palette();
    labelPalette.setColor(QPalette::Window, ButtonFaceColor());
    label_->setPalette(labelPalette);
    label_->setCursor(Qt::ArrowCursor);
    label_->setBuddy(this);
    separator_ = new Bevel(this, false);

    button_ = new TAlignSpeedButton(this);
    button_->SetFlat(true);
    button_->setCursor(Qt::ArrowCursor);
    button_->setText(QStringLiteral("8"));
    QFont marlett(QStringLiteral("Marlett"));
    marlett.setPointSize(7);
    marlett.setBold(false);
    button_->setFont(marlett);
    // "8" in Marlett is the menu arrow; where the font is missing the button draws the arrow.
    if (QFontInfo(marlett).family().compare(QStringLiteral("Marlett"), Qt::CaseInsensitive) != 0)
        button_->setArrowType(Qt::RightArrow);
    // Passing button_ as sender is how btnclick tells the button from a menu item.
    connect(button_, &QToolButton::clicked, this, [this] { btnclick(button_); });

    menu_ = new QMenu(this);
    UpdateTextArea();
}

void TQVR_CaptionEdit::SetCaption(const QString& caption) {
    caption_ = caption;
    label_->setText(caption);
    UpdateTextArea();
}

void TQVR_CaptionEdit::SetFixedCaptionSize(int size) {
    fixedCaptionSize_ = size;
    UpdateTextArea();
}

void TQVR_CaptionEdit::SetOptions(bool options) {
    options_ = options;
    UpdateTextArea();
}

void TQVR_CaptionEdit::UpdateTextArea() {
    if (label_ == nullptr) {  // still being built
        TQVR_edit::UpdateTextArea();
        return;
    }
    // The label takes the edit's font so the caption is measured in the font it is shown in.
    label_->setFont(font());
    const QRect client = ClientRect();
    const int captionWidth = QFontMetrics(font()).horizontalAdvance(caption_);
    layout_ = LayOutCaptionEdit(client.width(), client.height(), !caption_.isEmpty(), captionWidth,
                                fixedCaptionSize_, options_);
    const QPoint origin = client.topLeft();
    // Clipped to the client rect. The separator's box runs from -1 to clientHeight, so its top and
    // bottom lines fall outside and only its sides show.
    static_cast<Bevel*>(captionBevel_)->SetBox(layout_.CaptionBevel.translated(origin), client);
    label_->setGeometry(layout_.Label.translated(origin));
    label_->setVisible(!layout_.Label.isEmpty());
    static_cast<Bevel*>(separator_)->SetBox(layout_.Separator.translated(origin), client);
    button_->setGeometry(layout_.Button.translated(origin));
    button_->setVisible(options_);
    // TextRight and TextBottom are exclusive, hence the -1 for QRect's inclusive bottom-right
    // corner.
    SetTextArea(QRect(QPoint(layout_.TextLeft, layout_.TextTop),
                      QPoint(layout_.TextRight - 1, layout_.TextBottom - 1)));
}

void TQVR_CaptionEdit::btnclick(QObject* sender) {
    // An assigned OnButtonClick on an enabled edit takes every click, a menu item's included, and
    // no menu opens. Otherwise a QAction sender copies its text in, and only the button itself
    // builds the menu.
    if (isEnabled() && OnButtonClick) {
        InvokeHandler([this] { OnButtonClick(this); });
        return;
    }
    if (auto* item = qobject_cast<QAction*>(sender)) {
        setText(item->text());
        return;
    }
    if (sender != button_) return;
    // Rebuilt on each open so it shows the current optionsList_; clear() deletes the actions the
    // menu made before.
    menu_->clear();
    for (const QString& line : optionsList_) {
        QAction* item = menu_->addAction(line);
        connect(item, &QAction::triggered, this, [this, item] { btnclick(item); });
    }
    // Pops up at the button's top-right corner in screen coordinates.
    menu_->popup(button_->mapToGlobal(QPoint(button_->width(), 0)));
}

} // namespace txdv::editor
