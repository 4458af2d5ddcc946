#pragma once
// Everything the editor asks of the user or shows to the user goes through UiPort: the Qt
// windows implement it with real dialogs, tests with scripted answers, and the command-line
// jobs with ConsoleUiPort (console_ui_port.h), which never waits for anyone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace txdv::editor {

enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Yes, No, Cancel };

class UiPort {
public:
    virtual ~UiPort() = default;

    // A message box. With MsgButtons::Ok the answer is Ok.
    virtual MsgAnswer MessageBox(const std::string& text, MsgButtons buttons) = 0;
    // Input box: true and the new text in value when confirmed, false (value untouched) otherwise.
    virtual bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) = 0;
    // Open and save dialogs with a filter such as "*.txd|*.txd"; nothing when cancelled. The open
    // dialog accepts only existing files; the save dialog asks nothing before replacing a file.
    virtual std::optional<std::filesystem::path> OpenFileDialog(const std::string& filter,
                                                                const std::filesystem::path& proposed) = 0;
    virtual std::optional<std::filesystem::path> SaveFileDialog(const std::string& filter,
                                                                const std::filesystem::path& proposed) = 0;
    // An open dialog in which several files can be chosen; empty when cancelled. Without a dialog
    // of its own, a port offers the single-file one.
    virtual std::vector<std::filesystem::path> OpenFilesDialog(const std::string& filter,
                                                               const std::filesystem::path& proposed) {
        if (auto one = OpenFileDialog(filter, proposed)) return {std::move(*one)};
        return {};
    }

    // The progress window of long jobs. Show disables the main window and shows the bar with
    // the given maximum, position 0 and label; Hide re-enables the main window.
    virtual void ProgressShow(const std::string& label, int maximum) = 0;
    virtual void ProgressLabel(const std::string& label) = 0;
    virtual void ProgressPosition(int position) = 0;
    virtual void ProgressHide() = 0;

    // Lets the window system handle pending events (keeps windows live during long jobs).
    virtual void ProcessEvents() = 0;

    // Shorthand for a plain message.
    void ShowMessage(const std::string& text) { MessageBox(text, MsgButtons::Ok); }
};

// Shows the progress window for the lifetime of the object and hides it again however the
// job ends, so a job that raises part-way still re-enables the main window.
class ProgressScope {
public:
    ProgressScope(UiPort& ui, const std::string& label, int maximum) : ui_(ui) {
        ui_.ProgressShow(label, maximum);
        ui_.ProcessEvents();
    }
    ~ProgressScope() { ui_.ProgressHide(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // One item done: move the bar and let the windows breathe.
    void Step(int position) {
        ui_.ProgressPosition(position);
        ui_.ProcessEvents();
    }

private:
    UiPort& ui_;
};

} // namespace txdv::editor
