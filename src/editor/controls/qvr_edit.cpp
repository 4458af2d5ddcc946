/*
 * Implements a QLineEdit that can swap its blinking cursor for an inverted bitmap, draw a
 * one-pixel flat edge, align its text and filter typed keys to numbers. While a caret bitmap is
 * set, a proxy style hides the native cursor. A timer flips caretOn_, and paintEvent draws the
 * bitmap at CaretPosition whenever CaretShown holds. Alignment, flat, resize, font and style
 * changes all go through UpdateTextArea, and SetTextArea turns a wanted text rectangle into
 * QLineEdit text margins. Key and mouse overrides pass events on to the On* callbacks through
 * InvokeHandler.
 */
#include "editor/controls/qvr_edit.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include "editor/controls/canvas.h"

namespace txdv::editor {

// Hides the line edit's own caret while a caret bitmap stands in for it.
class TQVR_edit::CaretStyle : public QProxyStyle {
public:
    // Wraps a fresh instance of the application's current style, so only the cursor width differs
    // from the normal look; QProxyStyle takes ownership of that base style.
    explicit CaretStyle(const TQVR_edit& edit)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), edit_(edit) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // Only this edit uses this style; the line edit asks without naming itself.
        if (metric == PM_TextCursorWidth && edit_.HasCaret()) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    const TQVR_edit& edit_;
};

namespace {

// Keys that never reach an edit as typed characters: the dialog handles them.
bool IsDialogKey(QChar c) { return c == u'\r' || c == u'\n' || c == u'\t' || c == QChar(0x1B); }

// Lets through '-', backspace, the digits, delete and the dialog keys; '-' is accepted at any
// position in the text.
bool NumbersOnlyAccepts(QChar c) {
    // Delete arrives as 0x7F; it edits the text like the arrows move the cursor.
    return c == u'-' || c == u'\b' || (c >= u'0' && c <= u'9') || c == QChar(0x7F) || IsDialogKey(c);
}

// LeftJustify, and any value outside the three named ones, map to AlignLeft.
Qt::Alignment HorizontalAlignment(TAlignment alignment) {
    switch (alignment) {
    case TAlignment::RightJustify: return Qt::AlignRight;
    case TAlignment::Center: return Qt::AlignHCenter;
    case TAlignment::LeftJustify: break;
    }
    return Qt::AlignLeft;
}

// The line edit keeps this much room inside its text margins.
constexpr int kInnerHMargin = 2;
constexpr int kInnerVMargin = 1;

} // namespace

// Starts left-aligned and vertically centred. Any cursor move or text change restarts the blink,
// so after typing the caret is shown at once rather than mid-phase.
TQVR_edit::TQVR_edit(QWidget* parent) : QLineEdit(parent) {
    QLineEdit::setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caretTimer_.setParent(this);
    // Each tick only flips the blink phase; paintEvent decides whether the bitmap is drawn.
    connect(&caretTimer_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { RestartCaret(); });
    connect(this, &QLineEdit::textChanged, this, [this] { RestartCaret(); });
}

TQVR_edit::~TQVR_edit() = default;

void TQVR_edit::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    QLineEdit::setAlignment(HorizontalAlignment(alignment) | Qt::AlignVCenter);
    UpdateTextArea();
}

// The proxy style is installed once, on the first non-empty bitmap, and stays in place. Since
// pixelMetric checks HasCaret on every call, clearing the bitmap later brings back the normal
// cursor width.
void TQVR_edit::SetInput_caret(const QImage& caret) {
    caret_ = caret.copy();
    if (HasCaret() && !caretStyle_) {
        caretStyle_ = std::make_unique<CaretStyle>(*this);
        setStyle(caretStyle_.get());
    }
    RestartCaret();
    update();
}

void TQVR_edit::SetFlat(bool flat) {
    flat_ = flat;
    setFrame(!flat);
    UpdateTextArea();
    update();
}

// In flat mode this is the widget inset by the one-pixel edge paintEvent draws; otherwise it is
// the style's contents rectangle.
QRect TQVR_edit::ClientRect() const {
    if (flat_) return rect().adjusted(1, 1, -1, -1);
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
}

// By default the text may use the whole client rectangle, given with its origin at 0,0 as
// SetTextArea expects.
void TQVR_edit::UpdateTextArea() {
    const QRect client = ClientRect();
    SetTextArea(QRect(0, 0, client.width(), client.height()));
}

// Each margin is the gap between the style's contents rectangle and area moved into widget
// coordinates, less the room the line edit keeps itself. Example: client left 3, contents left 3,
// area left 10 gives 13 - 3 - 2 = 8 pixels of left margin. Negative results are clamped to 0, so
// an area wider than the contents simply uses all of it.
void TQVR_edit::SetTextArea(const QRect& area) {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QRect client = ClientRect();
    const QRect text = area.translated(client.topLeft());
    const auto atLeast0 = [](int v) { return std::max(v, 0); };
    setTextMargins(atLeast0(text.left() - contents.left() - kInnerHMargin),
                   atLeast0(text.top() - contents.top() - kInnerVMargin),
                   atLeast0(contents.right() - text.right() - kInnerHMargin),
                   atLeast0(contents.bottom() - text.bottom() - kInnerVMargin));
}

// Each restart shows the caret straight away. It then blinks at half the platform flash time,
// which makes one full on/off cycle per flash time, and only while focused with a bitmap set. A
// flash time of 0 or less stops the timer and leaves the caret shown steadily.
void TQVR_edit::RestartCaret() {
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && HasCaret() && flash > 0)
        caretTimer_.start(flash / 2);
    else
        caretTimer_.stop();
    if (HasCaret()) update();
}

// The base class paints the text first, and the edge and the caret go on top of it.
void TQVR_edit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (flat_) {
        Canvas canvas(painter);
        canvas.Frame3D(width(), height(), ButtonShadowColor(), ButtonHighlightColor());
    }
    if (CaretShown()) {
        // Difference composition makes white bitmap pixels invert the text under them, while black
        // pixels leave it unchanged.
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.drawImage(CaretPosition(), caret_);
    }
}

QPoint TQVR_edit::CaretPosition() const {
    // The line edit reports its cursor as a rectangle starting 5 pixels before the cursor.
    const QRect cursor = cursorRect();
    return {cursor.x() + 5, cursor.top()};
}

void TQVR_edit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    UpdateTextArea();
}

// Margins depend on the style's metrics and the font, so they are recomputed after the base class
// applies either change.
void TQVR_edit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) UpdateTextArea();
}

// OnKeydown sees the raw event before anything else, including keys that end up swallowed below.
void TQVR_edit::keyPressEvent(QKeyEvent* event) {
    InvokeHandler([&] {
        if (OnKeydown) OnKeydown(this, event);
    });
    const QString typed = event->text();
    // Only single-character text is filtered; keys with no text or with several characters go
    // straight to the base class.
    if (typed.size() == 1) {
        QChar key = typed[0];
        if (OnKeypress) {
            InvokeHandler([&] { OnKeypress(this, key); });
            // OnKeypress takes key by reference: setting it to null swallows the key.
            if (key.isNull()) {
                event->accept();
                return;
            }
        }
        // The numbers-only check runs on the character as OnKeypress left it.
        if (numbersOnly_ && !NumbersOnlyAccepts(key)) {
            event->accept();
            return;
        }
        // A replaced character is sent to the base class as a new event carrying the new text, and
        // its accepted state is copied back to the original event.
        if (key != typed[0]) {
            QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(key), event->isAutoRepeat());
            QLineEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TQVR_edit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    // An emptied numbers-only edit gets "0", selected so the next digit replaces it. This happens
    // before OnKeyUp, which therefore sees the "0".
    if (numbersOnly_ && text().isEmpty()) {
        setText(QStringLiteral("0"));
        selectAll();
    }
    InvokeHandler([&] {
        if (OnKeyUp) OnKeyUp(this, event);
    });
}

void TQVR_edit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    InvokeHandler([&] {
        if (OnMouseDown) OnMouseDown(this, event);
    });
}

void TQVR_edit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    InvokeHandler([&] {
        if (OnMouseUp) OnMouseUp(this, event);
    });
}

void TQVR_edit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    RestartCaret();
}

void TQVR_edit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Hides the caret and stops the blink; a repaint is needed only when a bitmap caret may have
    // been showing.
    caretTimer_.stop();
    caretOn_ = false;
    if (HasCaret()) update();
}

} // namespace txdv::editor
