#pragma once
// Screenshots of windows as the screen shows them (under Xvfb, without a window manager).
#include <cstdio>

#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

// Shows the window, waits until it is on the screen and saves its pixels (a larger area takes in
// pop-ups beside it). False when it could not be shown or written.
inline bool Shoot(QWidget& window, const QString& file, QRect area = {}) {
    window.show();
    window.raise();
    window.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    QTest::qWait(150);
    if (area.isNull()) area = window.frameGeometry();
    QScreen* screen = window.screen();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}
