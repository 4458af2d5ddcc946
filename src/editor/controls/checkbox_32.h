#pragma once
// Tcheckbox_32: a check box whose caption can wrap, that can look like a push button which stays
// pressed while checked, and that can be drawn flat. The properties dialog's compressed switch.
#include <QCheckBox>

namespace txdv::editor {

class Tcheckbox_32 : public QCheckBox {
public:
    explicit Tcheckbox_32(QWidget* parent = nullptr);

    // The caption wraps onto further lines where it does not fit.
    bool wordwrap() const { return wordwrap_; }
    void SetWordwrap(bool wordwrap);
    // Drawn as a push button: raised while unchecked, pressed while checked.
    bool button() const { return button_; }
    void SetButton(bool button);
    // A flat box (or a flat push button) in place of the 3D one.
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole control takes clicks, wrapped lines included.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void Changed();

    bool wordwrap_ = true;
    bool button_ = false;
    bool flat_ = false;
};

} // namespace txdv::editor
