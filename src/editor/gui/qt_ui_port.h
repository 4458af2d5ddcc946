#pragma once
// UiPort for the windows: real dialogs, and Twnd_progress as the progress display.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "editor/core/window/ui_port.h"

namespace txdv::editor {

class Twnd_progress;

// Texts of the core in the windows: UTF-8 where the bytes are UTF-8, else Windows-1252 bytes
// (texture names from old dictionaries).
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);
QString ToQString(const std::filesystem::path& path);
std::filesystem::path ToPath(const QString& name);
// A dialog filter "text|patterns|text|patterns", patterns separated by ";", as Qt wants it:
// "text (patterns);;text (patterns)".
QString QtFileFilter(const std::string& filter);

class QtUiPort : public UiPort {
public:
    // mainWindow (may come later through SetMainWindow) is disabled while the progress shows.
    explicit QtUiPort(Twnd_progress& progress, QWidget* mainWindow = nullptr);

    void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

    MsgAnswer MessageBox(const std::string& text, MsgButtons buttons) override;
    bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
    std::optional<std::filesystem::path> OpenFileDialog(const std::string& filter,
                                                        const std::filesystem::path& proposed) override;
    std::vector<std::filesystem::path> OpenFilesDialog(const std::string& filter,
                                                       const std::filesystem::path& proposed) override;
    std::optional<std::filesystem::path> SaveFileDialog(const std::string& filter,
                                                        const std::filesystem::path& proposed) override;

    // Disables the main window and shows the progress window in front with the bar at 0 of
    // maximum and the label. A show while one is up (a job inside a job) only sets bar and
    // label; the window goes when the outermost job hides it.
    void ProgressShow(const std::string& label, int maximum) override;
    void ProgressLabel(const std::string& label) override;
    // Moves the bar (held within its range) and repaints it at once.
    void ProgressPosition(int position) override;
    // Re-enables the main window and hides the progress window. Never raises.
    void ProgressHide() override;
    void ProcessEvents() override;

private:
    QWidget* DialogParent() const;

    Twnd_progress& progress_;
    QPointer<QWidget> mainWindow_;
    int progressDepth_ = 0;
};

} // namespace txdv::editor
