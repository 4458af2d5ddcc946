#pragma once
// Twnd_newimage: chooses the depth of a new placeholder texture. Its modal result is 8, 16 or 32,
// or 128 for "SALIR"; closing it any other way gives none of these.
#include <QDialog>

#include "editor/core/editing/texture_editing.h"

class QToolButton;

namespace txdv::editor {

class Twnd_newimage : public QDialog {
public:
    explicit Twnd_newimage(QWidget* parent = nullptr);

    QToolButton* btn_8;
    QToolButton* btn_16;
    QToolButton* btn_32;
    QToolButton* btn_exit;

    void btn_8Click() { done(NewImage8); }
    void btn_16Click() { done(NewImage16); }
    void btn_32Click() { done(NewImage32); }
    void btn_exitClick() { done(NewImageExit); }

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace txdv::editor
