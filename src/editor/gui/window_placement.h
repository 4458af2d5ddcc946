#pragma once
// Where the windows appear.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace txdv::editor {

// Moves the window to the middle of its screen's free area.
inline void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace txdv::editor
