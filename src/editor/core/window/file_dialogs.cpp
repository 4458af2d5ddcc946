/*
 * Works out where each of the editor's file dialogs starts and remembers the file the user picks
 * there. The Ask functions build a proposal with DialogProposal, which asks DialogFolder, pass it
 * to the UiPort dialog, and give the answer to Remember. Remember stores the choice, together with
 * the dictionary open at that moment, in the state's mutable DialogChoices. DialogFolder later
 * compares that stored dictionary with CurrentFile, so each choice shapes the next start of the
 * same dialog.
 */
#include "editor/core/window/file_dialogs.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

fs::path OpenDictionaryFolder(const EditorState& state) {
    // Without a loaded or created dictionary there is no folder to offer here, so DialogFolder
    // falls back to the last chosen folder or none.
    if (!state.EditingEnabled) return {};
    // A dictionary out of an archive lives in the private temporary folder, gone at exit.
    if (state.FromImg == 1) return state.ImgArchiveFolder;
    return state.CurrentFile.parent_path();
}

// Relies on the enum order: OpenTxd through Import come first, so every value up to Import is one
// of the dictionary's dialogs.
bool IsDictionaryDialog(FileDialog dialog) { return dialog <= FileDialog::Import; }

bool IsArchiveDialog(FileDialog dialog) { return dialog >= FileDialog::ImgOpen && dialog <= FileDialog::ImgReplace; }

std::optional<fs::path> Remember(const EditorState& state, FileDialog dialog, std::optional<fs::path> chosen) {
    // A cancelled dialog gives no path and leaves the earlier choice in place.
    if (chosen) state.DialogChoices[static_cast<std::size_t>(dialog)] = {*chosen, state.CurrentFile};
    return chosen;
}

} // namespace

fs::path DialogFolder(const EditorState& state, FileDialog dialog) {
    const DialogChoice& last = state.DialogChoices[static_cast<std::size_t>(dialog)];
    const fs::path lastFolder = last.Chosen.parent_path();
    // Only the dictionary's own dialogs go back beside the dictionary when another one is opened.
    if (!lastFolder.empty() && (last.Dictionary == state.CurrentFile || !IsDictionaryDialog(dialog))) return lastFolder;
    if (IsArchiveDialog(dialog) && !state.ImgArchiveFolder.empty()) return state.ImgArchiveFolder;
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

std::vector<fs::path> AskOpenFiles(const EditorState& state, UiPort& ui, FileDialog dialog, const std::string& filter) {
    std::vector<fs::path> chosen = ui.OpenFilesDialog(filter, DialogProposal(state, dialog, {}));
    // Only the first of several chosen files is stored; its folder stands for all of them.
    if (!chosen.empty()) Remember(state, dialog, chosen.front());
    return chosen;
}

std::optional<fs::path> AskSaveFile(const EditorState& state, UiPort& ui, FileDialog dialog, const std::string& filter,
                                    const fs::path& name) {
    return Remember(state, dialog, ui.SaveFileDialog(filter, DialogProposal(state, dialog, name)));
}

} // namespace txdv::editor
