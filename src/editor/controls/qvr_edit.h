#pragma once
// TQVR_edit: a text edit with a bitmap caret, a flat border, text alignment and a numbers-only
// mode. The main window's search box is one, and TQVR_CaptionEdit builds on it.
#include <memory>

#include <QImage>
#include <QLineEdit>
#include <QRect>
#include <QTimer>

#include "editor/controls/control_events.h"

namespace txdv::editor {

enum class TAlignment { LeftJustify, RightJustify, Center };

class TQVR_edit : public QLineEdit {
public:
    explicit TQVR_edit(QWidget* parent = nullptr);
    ~TQVR_edit() override;

    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    // The caret while the edit has the focus: the bitmap is inverted onto the text at the
    // cursor (white pixels invert, black ones leave the text alone). Empty: the usual caret.
    QImage Input_caret() const { return caret_; }
    void SetInput_caret(const QImage& caret);
    // A one-pixel sunken edge in place of the style's frame.
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    // Typed characters other than the digits, "-" and backspace are dropped, and an edit left
    // empty after a key shows "0", selected.
    bool Numbersonly() const { return numbersOnly_; }
    void SetNumbersonly(bool numbersOnly) { numbersOnly_ = numbersOnly; }

    TKeyEvent OnKeydown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeypress;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    // Inside the border, in widget coordinates: where the client area of the edit lies.
    QRect ClientRect() const;
    // True while the bitmap caret is drawn (focused, caret bitmap set, blink phase on).
    bool CaretShown() const { return hasFocus() && HasCaret() && caretOn_; }
    // Where the caret bitmap's top-left corner goes: the cursor's place before the character
    // after it, at the top of the text line. Up to date once the edit has painted.
    QPoint CaretPosition() const;

protected:
    // Puts the text where it belongs; the caption edit lays out its parts here too.
    virtual void UpdateTextArea();
    // Sets the text margins so the typed text stays within area (client coordinates, right
    // and bottom exclusive) and is centred vertically in it.
    void SetTextArea(const QRect& area);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class CaretStyle;
    bool HasCaret() const { return !caret_.isNull() && !caret_.size().isEmpty(); }
    void RestartCaret();

    TAlignment alignment_ = TAlignment::LeftJustify;
    QImage caret_;
    bool flat_ = false;
    bool numbersOnly_ = false;
    std::unique_ptr<CaretStyle> caretStyle_;
    QTimer caretTimer_;
    bool caretOn_ = false;
};

} // namespace txdv::editor
