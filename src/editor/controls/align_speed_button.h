#pragma once
// TAlignSpeedButton: the toolkit's speed button, as the caption edit's options button uses it.
// A speed button never takes the keyboard focus; flat means no border until the mouse is over it.
#include <QToolButton>

namespace txdv::editor {

class TAlignSpeedButton : public QToolButton {
public:
    explicit TAlignSpeedButton(QWidget* parent = nullptr);

    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
};

} // namespace txdv::editor
