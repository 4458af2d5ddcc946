#pragma once
// The file dialogs start where the user works: beside the open dictionary or archive, or where
// the same dialog was last used.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// The folder a file dialog starts in. For the dictionary's dialogs: that of the file last chosen in
// it while the open dictionary was open; else the open dictionary's folder (the archive's for a
// dictionary taken out of an IMG archive); else that of the file last chosen in it. For the IMG
// panel's and the models' dialogs: that of the file last chosen in it; else, for the panel's, the
// loaded archive's folder; else the open dictionary's. Else none (the working folder).
std::filesystem::path DialogFolder(const EditorState& state, FileDialog dialog);
// The name a file dialog proposes: name in DialogFolder (only the folder when name is empty).
std::filesystem::path DialogProposal(const EditorState& state, FileDialog dialog, const std::filesystem::path& name);

// The open and save dialogs of UiPort with the proposal above; the chosen file is remembered.
std::optional<std::filesystem::path> AskOpenFile(const EditorState& state, UiPort& ui, FileDialog dialog,
                                                 const std::string& filter, const std::filesystem::path& name = {});
// The multiple-choice open dialog the same way; the first chosen file is remembered.
std::vector<std::filesystem::path> AskOpenFiles(const EditorState& state, UiPort& ui, FileDialog dialog,
                                                const std::string& filter);
std::optional<std::filesystem::path> AskSaveFile(const EditorState& state, UiPort& ui, FileDialog dialog,
                                                 const std::string& filter, const std::filesystem::path& name);

} // namespace txdv::editor
