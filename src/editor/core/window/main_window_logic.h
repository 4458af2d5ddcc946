#pragma once
// Rules of the main window that need no window: the close question, the room check before a
// texture is appended, the export button with its wait and pop-up, the export commands with the
// button's state, and the dictionary named on the command line.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// True when selected is a line of the open dictionary.
bool HasSelection(const EditorState& state, int selected);

// FormCloseQuery: true when the window may close. With unsaved changes it asks
// "File has changed, save?": Cancel keeps the window; Yes saves (Save As when the file cannot be
// written) and keeps the window open when the changes are still unsaved afterwards; No closes.
bool FormCloseQuery(EditorState& state, UiPort& ui);

// Before a texture is appended: false, with a message, when the dictionary already holds
// MaxImages textures.
bool RoomForTexture(const EditorState& state, UiPort& ui);

// The export button's state: idle, waiting for a second click or a choice, done.
enum class ExportState { Idle = 0, Waiting = 1, Done = 2 };
inline constexpr std::chrono::milliseconds ExportClickWait{300};

// btn_export1Click. A click while Waiting (the second click of a quick pair, or the first after
// the pop-up was closed without a choice) exports BMP at once (exportBmp) and ends Done. Otherwise
// the state becomes Waiting and pending events are handled for up to `wait`: when an export
// happened meanwhile (state Done) the state goes back to Idle; else the pop-up menu opens and the
// state stays Waiting until an export command sets Done.
void btn_export1Click(ExportState& exportState, UiPort& ui, const std::function<void()>& exportBmp,
                      const std::function<void()>& popup, std::chrono::milliseconds wait = ExportClickWait);

enum class ExportCommand { Bmp, Tga, Png, AllTga, AllBmp, AllPng };

// The export commands of the pop-up and the image menu. The single exports set Done first and do
// nothing more without a selection; the export-all commands set Done when their save dialog was
// confirmed.
void RunExportCommand(ExportCommand command, ExportState& exportState, const EditorState& state, UiPort& ui,
                      int selected);

// A plain file name as the first argument: an existing file is opened as a dictionary. A missing
// file, or one that is not a .txd, shows a message naming it and opens nothing. True when a
// dictionary was opened.
bool OpenCommandLineFile(EditorState& state, UiPort& ui, const std::vector<std::string>& args);

} // namespace txdv::editor
