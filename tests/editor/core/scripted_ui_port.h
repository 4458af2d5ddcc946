/*
 * Stands in for the user in tests: each dialog method takes its answer from a public queue the
 * test fills beforehand. Every message, question, proposed file name and progress call is appended
 * to public members that the test inspects afterwards. Message boxes split into plain Ok messages,
 * which are only recorded, and questions, which use up scripted answers. An empty queue gives the
 * declining result (No, Cancel, false or nullopt), so a test that scripts nothing sees the user
 * refuse every prompt. The multiple-choice open dialog hands over to the base UiPort when no list
 * is scripted.
 */
#pragma once
// UiPort for tests: answers come from a script, everything shown is recorded.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/window/ui_port.h"

namespace txdv::editor::testing {

class ScriptedUiPort : public UiPort {
public:
    struct Question {
        std::string text;
        MsgButtons buttons;
    };

    // Answers given to questions in turn; when the script runs dry, Yes/No questions get No and
    // Yes/No/Cancel questions Cancel.
    std::deque<MsgAnswer> answers;
    // Each entry answers one InputBox; a nullopt entry is used up and makes the box report cancel
    // without touching value.
    std::deque<std::optional<std::string>> inputs;
    // Each OpenFileDialog call pops one entry; nullopt or an empty queue both mean the dialog was
    // cancelled.
    std::deque<std::optional<std::filesystem::path>> openNames;
    // Same rule for SaveFileDialog: one entry per call, with nullopt or an empty queue meaning
    // cancel.
    std::deque<std::optional<std::filesystem::path>> saveNames;
    // Answers of the multiple-choice open dialog; when none is scripted it takes from openNames.
    std::deque<std::vector<std::filesystem::path>> openNameLists;

    // The names the open, multiple-choice open and save dialogs proposed, in turn.
    std::vector<std::filesystem::path> proposedNames;

    std::vector<std::string> messages;   // plain messages (Ok)
    std::vector<Question> questions;     // Yes/No and Yes/No/Cancel boxes
    std::vector<std::string> progressLabels;
    std::vector<int> progressPositions;
    // Stays -1 until the first ProgressShow, then holds the maximum of the latest show.
    int progressMaximum = -1;
    bool progressVisible = false;
    // Show and hide counts let a test check that every shown bar was hidden again.
    int progressShows = 0;
    int progressHides = 0;
    int eventPasses = 0;

    MsgAnswer MessageBox(const std::string& text, MsgButtons buttons) override {
        if (buttons == MsgButtons::Ok) {
            messages.push_back(text);
            return MsgAnswer::Ok;
        }
        questions.push_back({text, buttons});
        if (!answers.empty()) {
            const MsgAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        // Script ran dry: the declining answer, so unscripted questions never go ahead.
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Cancel;
    }
    bool InputBox(const std::string&, const std::string&, std::string& value) override {
        // A nullopt front is popped like a real answer, so one scripted cancel does not block the
        // answers queued after it.
        if (inputs.empty() || !inputs.front()) {
            if (!inputs.empty()) inputs.pop_front();
            return false;
        }
        value = *inputs.front();
        inputs.pop_front();
        return true;
    }
    std::optional<std::filesystem::path> OpenFileDialog(const std::string&,
                                                        const std::filesystem::path& proposed) override {
        proposedNames.push_back(proposed);
        return Next(openNames);
    }
    std::optional<std::filesystem::path> SaveFileDialog(const std::string&,
                                                        const std::filesystem::path& proposed) override {
        proposedNames.push_back(proposed);
        return Next(saveNames);
    }
    std::vector<std::filesystem::path> OpenFilesDialog(const std::string& filter,
                                                       const std::filesystem::path& proposed) override {
        // Checked before proposed is recorded, so in this branch proposedNames gets only what the
        // base class adds.
        if (openNameLists.empty()) return UiPort::OpenFilesDialog(filter, proposed);
        proposedNames.push_back(proposed);
        auto names = std::move(openNameLists.front());
        openNameLists.pop_front();
        return names;
    }
    void ProgressShow(const std::string& label, int maximum) override {
        progressVisible = true;
        ++progressShows;
        progressMaximum = maximum;
        progressLabels.push_back(label);
    }
    void ProgressLabel(const std::string& label) override { progressLabels.push_back(label); }
    void ProgressPosition(int position) override { progressPositions.push_back(position); }
    void ProgressHide() override {
        progressVisible = false;
        ++progressHides;
    }
    void ProcessEvents() override { ++eventPasses; }

private:
    // Pops the front entry, or yields nullopt (a cancelled dialog) when nothing is left.
    static std::optional<std::filesystem::path> Next(std::deque<std::optional<std::filesystem::path>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

} // namespace txdv::editor::testing
