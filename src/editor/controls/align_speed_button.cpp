#include "editor/controls/align_speed_button.h"

namespace txdv::editor {

TAlignSpeedButton::TAlignSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Not transparent: the button paints its own background.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

} // namespace txdv::editor
