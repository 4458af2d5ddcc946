/*
 * Implements UiPort for runs without windows. MessageBox prints the text to the configured stream
 * and returns the fixed answers given at construction. InputBox and both file dialogs always
 * report a cancellation.
 */
#include "editor/core/jobs/console_ui_port.h"

namespace txdv::editor {
namespace {

const char* AnswerText(MsgAnswer a) {
    switch (a) {
    case MsgAnswer::Yes: return "Yes";
    case MsgAnswer::No: return "No";
    case MsgAnswer::Cancel: return "Cancel";
    // Ok breaks to the shared return after the switch, which also covers any value outside the
    // listed enumerators.
    case MsgAnswer::Ok: break;
    }
    return "Ok";
}

} // namespace

MsgAnswer ConsoleUiPort::MessageBox(const std::string& text, MsgButtons buttons) {
    // Message texts use "\r" as line break, as the windows show them.
    std::string shown = text;
    for (char& c : shown)
        if (c == '\r') c = '\n';
    // Ok buttons get Ok; only YesNo and YesNoCancel questions use the configured answers.
    MsgAnswer answer = MsgAnswer::Ok;
    if (buttons == MsgButtons::YesNo) answer = yesNo_;
    if (buttons == MsgButtons::YesNoCancel) answer = yesNoCancel_;
    // The answer is settled before out_ is checked, so a silent port answers questions exactly as
    // a printing one does.
    if (out_ == nullptr) return answer;
    if (buttons == MsgButtons::Ok)
        std::fprintf(out_, "%s\n", shown.c_str());
    else
        std::fprintf(out_, "%s [answered %s]\n", shown.c_str(), AnswerText(answer));
    std::fflush(out_);
    return answer;
}

// Returning false leaves value unchanged, as a cancelled prompt would.
bool ConsoleUiPort::InputBox(const std::string&, const std::string&, std::string&) { return false; }

std::optional<std::filesystem::path> ConsoleUiPort::OpenFileDialog(const std::string&, const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<std::filesystem::path> ConsoleUiPort::SaveFileDialog(const std::string&, const std::filesystem::path&) {
    return std::nullopt;
}

} // namespace txdv::editor
