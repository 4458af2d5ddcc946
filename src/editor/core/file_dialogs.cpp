/*
 * Picks the starting folder and proposed name for the open and save dialogs, and records each
 * dialog's last choice together with the dictionary open at that time. AskOpenFile and AskSaveFile
 * build the proposal through DialogProposal, which asks DialogFolder. They then pass the result to
 * Remember, which writes into state.DialogChoices through a const reference, so DialogChoices has
 * to be mutable for this to compile.
 */
#include "editor/core/file_dialogs.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

fs::path OpenDictionaryFolder(const EditorState& state) {
    // Returns empty when editing is off, so DialogFolder then falls back to the folder of the last
    // chosen file.
    if (!state.EditingEnabled) return {};
    // A dictionary out of an archive lives in the private temporary folder, gone at exit.
    if (state.FromImg == 1) return state.ImgArchiveFolder;
    return state.CurrentFile.parent_path();
}

// Stores the chosen path with the dictionary it was chosen under, so DialogFolder can later tell
// whether that dictionary is still open. A cancelled dialog leaves the record as it was.
std::optional<fs::path> Remember(const EditorState& state, FileDialog dialog, std::optional<fs::path> chosen) {
    if (chosen) state.DialogChoices[static_cast<std::size_t>(dialog)] = {*chosen, state.CurrentFile};
    return chosen;
}

} // namespace

fs::path DialogFolder(const EditorState& state, FileDialog dialog) {
    const DialogChoice& last = state.DialogChoices[static_cast<std::size_t>(dialog)];
    const fs::path lastFolder = last.Chosen.parent_path();
    // The last folder wins only while the same dictionary is open. If a file was chosen while
    // x.txd was open and y.txd is open now, the dialog starts in y.txd's folder instead.
    if (!lastFolder.empty() && last.Dictionary == state.CurrentFile) return lastFolder;
    if (fs::path folder = OpenDictionaryFolder(state); !folder.empty()) return folder;
    return lastFolder;
}

fs::path DialogProposal(const EditorState& state, FileDialog dialog, const fs::path& name) {
    const fs::path folder = DialogFolder(state, dialog);
    if (folder.empty()) return name;
    return name.empty() ? folder : folder / name;
}

std::optional<fs::path> AskOpenFile(const EditorState& state, UiPort& ui, FileDialog dialog, const std::string& filter,
                                    const fs::path& name) {
    return Remember(state, dialog, ui.OpenFileDialog(filter, DialogProposal(state, dialog, name)));
}

std::optional<fs::path> AskSaveFile(const EditorState& state, UiPort& ui, FileDialog dialog, const std::string& filter,
                                    const fs::path& name) {
    return Remember(state, dialog, ui.SaveFileDialog(filter, DialogProposal(state, dialog, name)));
}

} // namespace txdv::editor
