#pragma once
// Twnd_progress: the one progress display of the editor's long jobs. Created once at start-up,
// driven through the Qt UiPort (qt_ui_port.h); it has no operations of its own.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace txdv::editor {

class Twnd_progress : public QWidget {
public:
    explicit Twnd_progress(QWidget* parent = nullptr);

    QProgressBar* ProgressBar1;
    QLabel* Image1;
    QLabel* Label1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

} // namespace txdv::editor
