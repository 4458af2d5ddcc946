#pragma once
// Screenshots of windows as the screen shows them (under Xvfb, without a window manager).
#include <cstdio>

#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QLabel>
#include <QVBoxLayout>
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

// The program a crash window is about, as a plain window with one line of text where the editor's
// main window would be; false when it could not be shown.
inline bool ShowStandInProgram(QWidget& main, const QString& text) {
    main.setWindowTitle(QStringLiteral("TXD Vostrane: vehicles.txd"));
    auto* layout = new QVBoxLayout(&main);
    layout->addWidget(new QLabel(text));
    main.setGeometry(340, 330, 600, 360);
    main.show();
    return QTest::qWaitForWindowExposed(&main);
}
