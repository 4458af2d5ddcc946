/*
 * Dispatches the command-line switches to their jobs and returns an exit code, or -1 when the
 * arguments are left for the window to open. RunCommandLineJob matches args[0] in lower case and
 * checks each job's argument count. It then forwards to SetVersionJob or to the compress,
 * decompress, extract and build runners. FormShowCommandLine tries it through jobUi first, and
 * opens a file through ui only when no job took the arguments.
 */
#include "editor/core/jobs/command_line_jobs.h"

#include <system_error>

#include "editor/core/jobs/dropped_files.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/window/main_window_logic.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"

namespace txdv::editor {

int SetVersionJob(EditorState& state, UiPort& ui, const std::filesystem::path& dictionary, int gameId) {
    // Only .txd names are opened; anything else must not be overwritten with an empty dictionary.
    if (LowerCase(dictionary.extension().string()) != ".txd") {
        ui.ShowMessage("Cannot open \"" + dictionary.string() + "\": not a .txd file");
        return 1;
    }
    // OpenTxd reports its own failure through ui, and nothing has been written yet at this point.
    if (!OpenTxd(state, ui, dictionary, false)) return 1;
    // Selects the version as the version box would, before the dictionary is saved in place.
    gameidChange(state, gameId);
    try {
        SaveTxd(state, ui, dictionary);
    } catch (const std::exception& e) {
        ui.ShowMessage("Cannot save \"" + dictionary.string() + "\": " + e.what());
        return 1;
    }
    return 0;
}

int RunCommandLineJob(EditorState& state, UiPort& ui, const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    const std::string job = LowerCase(args[0]);
    if (job == "/settovc" || job == "/settosa") {
        if (args.size() < 2) {
            ui.ShowMessage(job + " needs the name of a dictionary");
            return 1;
        }
        // /settovc picks GameIdGTAVC and /settosa picks GameIdSA.
        return SetVersionJob(state, ui, args[1], job == "/settovc" ? GameIdGTAVC : GameIdSA);
    }
    if (job == "/compress" || job == "/decompress") {
        if (args.size() < 3) {
            ui.ShowMessage(job + " needs an input and an output dictionary");
            return 1;
        }
        return job == "/compress" ? RunCompressJob(args[1], args[2], ui) : RunDecompressJob(args[1], args[2], ui);
    }
    if (job == "/extract") {
        if (args.size() < 2) {
            ui.ShowMessage(job + " needs the name of a dictionary");
            return 1;
        }
        return RunExtractJob(args[1], ui);
    }
    if (job == "/build") {
        if (args.size() < 2) {
            ui.ShowMessage(job + " needs the name of a model");
            return 1;
        }
        return RunBuildJob(state, ui, args[1]);
    }
    // A first argument that names a file is a dictionary to open in the window; anything else that
    // looks like a switch is one this program does not know.
    std::error_code error;
    // Switch-like means "/" followed by at least one character and no further "/". So "/x"
    // qualifies, but "/a/b.txd" reads as a path and does not.
    const bool switchLike = args[0].size() > 1 && args[0][0] == '/' && args[0].find('/', 1) == std::string::npos;
    // A switch-like name is still left to be opened when a file of that name exists; a failing
    // exists check counts as no file.
    if (switchLike && !std::filesystem::exists(args[0], error)) {
        ui.ShowMessage("unknown switch \"" + args[0] + "\"; the jobs are " + JobList);
        return 1;
    }
    // -1 tells the caller that no job ran, so the first argument is treated as a file to open.
    return -1;
}

std::optional<int> FormShowCommandLine(EditorState& state, UiPort& ui, UiPort& jobUi,
                                       const std::vector<std::string>& args) {
    // Any code of 0 or more, including 1 for a failed job, means a job took the arguments and the
    // program should end with that code.
    if (const int code = RunCommandLineJob(state, jobUi, args); code >= 0) return code;
    OpenCommandLineFile(state, ui, args);
    return std::nullopt;
}

} // namespace txdv::editor
