#pragma once
// Command-line jobs that run without any window and end the program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// "/settovc" and "/settosa": open the dictionary, choose the version box item (GTAVC or
// SAN ANDREAS) and save it in place. Returns the exit code: 0 on success, 1 when the file could
// not be opened or saved (the message has gone through ui; the file is then untouched).
int SetVersionJob(EditorState& state, UiPort& ui, const std::filesystem::path& dictionary, int gameId);

// The jobs this program runs, for messages: "/settovc <txd>, ... and /build <model>".
inline constexpr const char* JobList =
    "/settovc <txd>, /settosa <txd>, /compress <in> <out>, /decompress <in> <out>, /extract <txd> and /build <model>";

// Runs the job named by args[0] (compared in lower case) with its arguments: /settovc, /settosa,
// /compress, /decompress, /extract and /build. A first argument that looks like a switch ("/" and a
// word) but names none of them and no file gives "unknown switch "<it>"; the jobs are ..." and 1.
// Returns the exit code, or -1 when there is no argument or args[0] may be a file to open.
int RunCommandLineJob(EditorState& state, UiPort& ui, const std::vector<std::string>& args);

// What the main window's first showing does with the command line (args without the program
// name): a switch job runs through jobUi, which never asks anything, and its exit code is
// returned for the program to end with; otherwise a first argument is opened as a dictionary
// through ui (OpenCommandLineFile: a name that is no dictionary file gets a message), and nothing
// is returned (the window stays).
std::optional<int> FormShowCommandLine(EditorState& state, UiPort& ui, UiPort& jobUi,
                                       const std::vector<std::string>& args);

} // namespace txdv::editor
