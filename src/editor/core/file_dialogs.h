#pragma once
// The file dialogs of the dictionary commands start where the user works: beside the open
// dictionary, or where the same dialog was last used.
#include <filesystem>
#include <optional>
#include <string>

#include "editor/core/editor_state.h"
#include "editor/core/ui_port.h"

namespace txdv::editor {

// The folder a file dialog starts in: that of the file last chosen in it while the open dictionary
// was open; else the open dictionary's folder (the archive's for a dictionary taken out of an IMG
// archive); else that of the file last chosen in it; else none (the working folder).
std::filesystem::path DialogFolder(const EditorState& state, FileDialog dialog);
// The name a file dialog proposes: name in DialogFolder (only the folder when name is empty).
std::filesystem::path DialogProposal(const EditorState& state, FileDialog dialog, const std::filesystem::path& name);

// The open and save dialogs of UiPort with the proposal above; the chosen file is remembered.
std::optional<std::filesystem::path> AskOpenFile(const EditorState& state, UiPort& ui, FileDialog dialog,
                                                 const std::string& filter, const std::filesystem::path& name = {});
std::optional<std::filesystem::path> AskSaveFile(const EditorState& state, UiPort& ui, FileDialog dialog,
                                                 const std::string& filter, const std::filesystem::path& name);

} // namespace txdv::editor
