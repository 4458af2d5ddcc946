/*
 * Carries out main-window commands on EditorState through UiPort, without a window. The export
 * button and the export commands share one ExportState. A click sets Waiting and handles pending
 * events; an export command run meanwhile, by a second click or a menu choice, sets Done, so the
 * first click goes back to Idle instead of opening the pop-up.
 */
#include "editor/core/window/main_window_logic.h"

#include <filesystem>
#include <thread>

#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"

namespace txdv::editor {

bool HasSelection(const EditorState& state, int selected) {
    // Slots below ImageCount are still checked for null, so a selection never reaches an empty
    // slot.
    return selected >= 0 && selected < state.ImageCount && state.Images[selected] != nullptr;
}

bool FormCloseQuery(EditorState& state, UiPort& ui) { return SaveChangesFirst(state, ui); }

bool RoomForTexture(const EditorState& state, UiPort& ui) {
    // ImageCount equal to MaxImages (2048) means full; any lower count leaves room for one more.
    if (state.ImageCount < MaxImages) return true;
    ui.ShowMessage("The dictionary already holds " + std::to_string(MaxImages) +
                   " textures, the most it can hold: no texture was added.");
    return false;
}

void btn_export1Click(ExportState& exportState, UiPort& ui, const std::function<void()>& exportBmp,
                      const std::function<void()>& popup, std::chrono::milliseconds wait) {
    if (exportState == ExportState::Waiting) {
        exportBmp();
        exportState = ExportState::Done;
        return;
    }
    exportState = ExportState::Waiting;
    // Pending events are looked at once at least, however late this thread got to run.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        ui.ProcessEvents();
        // Any change of state made by a handled event ends the wait early; the 5 ms sleep keeps
        // the loop from spinning.
        if (exportState != ExportState::Waiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    // Done means an export ran during the wait, so no pop-up. In any other state the pop-up opens,
    // and Waiting stays for the next click.
    if (exportState == ExportState::Done) {
        exportState = ExportState::Idle;
        return;
    }
    popup();
}

void RunExportCommand(ExportCommand command, ExportState& exportState, const EditorState& state, UiPort& ui,
                      int selected) {
    switch (command) {
    case ExportCommand::AllTga:
        // These commands report whether their save dialog was confirmed; after a cancel
        // exportState is left untouched.
        if (Exportalltexturestotga1Click(state, ui)) exportState = ExportState::Done;
        return;
    case ExportCommand::AllBmp:
        if (Exportalltexturestobmps1Click(state, ui)) exportState = ExportState::Done;
        return;
    case ExportCommand::AllPng:
        if (Exportalltexturestopngimages1Click(state, ui)) exportState = ExportState::Done;
        return;
    default: break;
    }
    // Done is set before the selection check, so even a single export with nothing selected ends
    // the button's wait.
    exportState = ExportState::Done;
    if (!HasSelection(state, selected)) return;
    if (command == ExportCommand::Bmp) BMP1Click(state, ui, selected);
    else if (command == ExportCommand::Tga) TGA1Click(state, ui, selected);
    else PNG1Click(state, ui, selected);
}

bool OpenCommandLineFile(EditorState& state, UiPort& ui, const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return false;
    const std::filesystem::path file = args[0];
    std::error_code ec;
    // The error_code overload makes an unreadable path count as missing instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        ui.ShowMessage("Cannot open \"" + file.string() + "\": no such file");
        return false;
    }
    // The extension is compared in lower case, so "A.TXD" passes.
    if (LowerCase(file.extension().string()) != ".txd") {
        ui.ShowMessage("Cannot open \"" + file.string() + "\": not a .txd file");
        return false;
    }
    return OpenTxd(state, ui, file);
}

} // namespace txdv::editor
