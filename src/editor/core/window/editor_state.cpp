/*
 * Keeps the editor's shared state up to date: it frees image slots, marks the file as changed,
 * builds the caption, maps the game chosen in the menu to a RenderWare version stamp and back, and
 * formats a version word for display.
 */
#include "editor/core/window/editor_state.h"

#include <cstdio>

#include "common/errors.h"
#include "editor/core/model/dff_loader.h"

namespace txdv::editor {

const std::array<const char*, 5> GameIdNames = {"GTA3", "GTAVC", "SAN ANDREAS", "VC XBOX", "GTA3 Android"};

void ImageArray::FreeAll() {
    // Slots are reset from the last to the first.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) it->reset();
}

void filehaschanged(EditorState& state) { state.FileChanged = 1; }

void SetCaptionFromFile(EditorState& state) {
    state.Caption = "TXD Vostrane: " + state.CurrentFile.filename().string();
}

void enableediting(EditorState& state) {
    state.EditingEnabled = true;
    SetCaptionFromFile(state);
}

void gameidChange(EditorState& state, int item) {
    // There are four stamps for five names, so choosing item 4 changes GameIdIndex but keeps the
    // current RwVersion.
    static constexpr std::uint32_t stamps[] = {RwVersionGTA3, RwVersionGTAVC, RwVersionSA, RwVersionVCXbox};
    CheckIndex(item, static_cast<int>(GameIdNames.size()));
    state.GameIdIndex = item;
    if (item < 4) state.RwVersion = stamps[item];
    filehaschanged(state);
}

int GameIdForVersion(std::uint32_t version) {
    switch (version) {
    case RwVersionGTA3: return GameIdGTA3;
    case RwVersionGTAVC: return GameIdGTAVC;
    case RwVersionVCXbox: return GameIdVCXbox;
    case RwVersionSA: return GameIdSA;
    default: break;
    }
    // GTA3's releases were built with libraries 3.0 to 3.3 (PC dictionaries carry 3.1.0.1 and
    // 3.3.0.2 as often as 3.2.0.0), Vice City's with 3.3 and 3.4; 3.3 is told as GTA3, since both
    // games write the same layout.
    const std::uint32_t library = RwLibraryVersion(version);
    // An unknown stamp falls through to these library ranges, and anything outside both ranges
    // counts as San Andreas.
    if (library >= 0x30000u && library < 0x34000u) return GameIdGTA3;
    if (library >= 0x34000u && library < 0x35000u) return GameIdGTAVC;
    return GameIdSA;
}

std::string VersionMessage(std::uint32_t version) {
    // The format splits the word into bit fields: 0x00020445 prints as "Renderware 1.1.1 - binary:
    // 1 library: 2".
    if (version >= 0x80000000u) throw RangeError();
    char text[96];
    std::snprintf(text, sizeof text, "Renderware %u.%u.%u - binary: %u library: %u", version & 3u, (version >> 2) & 15u,
                  (version >> 6) & 15u, (version >> 10) & 63u, version >> 16);
    return text;
}

} // namespace txdv::editor
