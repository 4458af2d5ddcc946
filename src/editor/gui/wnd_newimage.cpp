/*
 * A tool window that holds one row of four 38-pixel buttons. The three picture buttons end the
 * dialog with NewImage8, NewImage16 or NewImage32, and "SALIR" ends it with NewImageExit.
 */
#include "editor/gui/wnd_newimage.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QToolButton>

#include "editor/gui/glyphs.h"
#include "editor/gui/window_placement.h"

namespace txdv::editor {

namespace {

// image selects the glyph (0, 1 or 2) that is drawn as a 32-pixel icon inside a 38-pixel button.
QToolButton* PictureButton(QWidget* parent, int image) {
    auto* button = new QToolButton(parent);
    button->setFixedSize(38, 38);
    button->setIcon(QPixmap::fromImage(NewImageGlyph(image)));
    button->setIconSize(QSize(32, 32));
    return button;
}

} // namespace

Twnd_newimage::Twnd_newimage(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Nueva Imagen"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    btn_8 = PictureButton(this, 0);
    btn_16 = PictureButton(this, 1);
    btn_32 = PictureButton(this, 2);
    btn_exit = new QToolButton(this);
    btn_exit->setText(QStringLiteral("SALIR"));
    btn_exit->setFixedSize(38, 38);
    for (QToolButton* b : {btn_8, btn_16, btn_32, btn_exit}) row->addWidget(b);
    // With no margins or spacing, the window is exactly four buttons wide: 4 × 38 = 152 by 38
    // pixels.
    setFixedSize(4 * 38, 38);

    connect(btn_8, &QToolButton::clicked, this, &Twnd_newimage::btn_8Click);
    connect(btn_16, &QToolButton::clicked, this, &Twnd_newimage::btn_16Click);
    connect(btn_32, &QToolButton::clicked, this, &Twnd_newimage::btn_32Click);
    connect(btn_exit, &QToolButton::clicked, this, &Twnd_newimage::btn_exitClick);
}

void Twnd_newimage::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred each time it is shown.
    CentreOnScreen(*this);
}

} // namespace txdv::editor
