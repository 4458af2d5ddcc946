#pragma once
// The main window's "Exportar" button: a click waits briefly for a second one (see
// btn_export1Click in the core), and a double click exports PNG at once.
#include <functional>

#include <QMouseEvent>
#include <QToolButton>

namespace txdv::editor {

class TExportButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    std::function<void()> OnDblClick;

protected:
    // The second press of a double click is the double click alone, never a click as well.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        event->accept();
        if (OnDblClick && event->button() == Qt::LeftButton) OnDblClick();
    }
};

} // namespace txdv::editor
