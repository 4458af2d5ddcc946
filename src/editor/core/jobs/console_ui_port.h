#pragma once
// UiPort for command-line jobs: messages go to stderr, no question ever waits for an answer.
#include <cstdio>

#include "editor/core/window/ui_port.h"

namespace txdv::editor {

class ConsoleUiPort : public UiPort {
public:
    // Questions get these answers: Yes/No questions yesNoAnswer, Yes/No/Cancel questions
    // yesNoCancelAnswer. The defaults never save, overwrite or go on with anything by themselves.
    // With out nullptr nothing is printed (for work that must stay silent, e.g. inside painting).
    explicit ConsoleUiPort(std::FILE* out = stderr, MsgAnswer yesNoAnswer = MsgAnswer::No,
                           MsgAnswer yesNoCancelAnswer = MsgAnswer::Cancel)
        : out_(out), yesNo_(yesNoAnswer), yesNoCancel_(yesNoCancelAnswer) {}

    MsgAnswer MessageBox(const std::string& text, MsgButtons buttons) override;
    bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
    std::optional<std::filesystem::path> OpenFileDialog(const std::string& filter,
                                                        const std::filesystem::path& proposed) override;
    std::optional<std::filesystem::path> SaveFileDialog(const std::string& filter,
                                                        const std::filesystem::path& proposed) override;
    void ProgressShow(const std::string&, int) override {}
    void ProgressLabel(const std::string&) override {}
    void ProgressPosition(int) override {}
    void ProgressHide() override {}
    void ProcessEvents() override {}

private:
    std::FILE* out_;
    MsgAnswer yesNo_;
    MsgAnswer yesNoCancel_;
};

} // namespace txdv::editor
