/*
 * A fixed 320 × 88 window with a progress bar, an icon and a wrapping label, which other code sets
 * and shows while it works. It has no close button and ignores close requests from the window
 * system.
 */
#include "editor/gui/wnd_progress.h"

#include "editor/gui/window_placement.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>

namespace txdv::editor {

Twnd_progress::Twnd_progress(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Cargando..."));
    setFixedSize(320, 88);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(8, 8, 304, 18);
    // The range is 0 to 100, so a value of 50 fills half the bar.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 36, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));

    Label1 = new QLabel(this);
    Label1->setGeometry(48, 36, 264, 44);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Twnd_progress::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Centred each time it is shown.
    CentreOnScreen(*this);
}

void Twnd_progress::closeEvent(QCloseEvent* event) {
    // The window has no close button; the job that showed it hides it.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

} // namespace txdv::editor
