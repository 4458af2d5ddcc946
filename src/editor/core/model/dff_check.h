#pragma once
// The DFF check (Twnd_dffcheck, "Cheque de Dff"): which textures and masks a model uses, which
// the open dictionary has, and a found / not-found mark on every line of the four lists.
#include <string>
#include <vector>

#include "editor/core/model/dff_loader.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/list_drawing.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// One line of the four lists with its mark (the Tcheck object of the line).
struct Tcheck {
    std::string Text;
    bool Found = false;
};

struct DffCheckLists {
    std::string Label1 = " DFF";
    std::string Label2 = " TXD";
    std::vector<Tcheck> list_dffimages; // model textures
    std::vector<Tcheck> list_dffalphas; // model masks
    std::vector<Tcheck> list_txdimages; // dictionary textures
    std::vector<Tcheck> list_txdalphas; // dictionary masks
};

// The index of the first line equal, in lower case, to the name or to the name without folder
// and extension (a model may name "wall.bmp" where the dictionary has "wall"); -1 when none.
int MarkListMatches(const std::vector<Tcheck>& list, const std::string& name);

// The model lists from a loaded model: Label1 "DFF: <file name>", and for every geometry record
// of the first clump and every material of it, the non-empty texture and mask names in lower
// case, each once. The marks are set by btn_redoClick.
void FillDffLists(DffCheckLists& lists, const TDffLoader& loader, const std::filesystem::path& model);

// "Refresh": the dictionary lists again (Label2 "TXD: <file name of CurrentFile>", every Name in
// lower case, the AlphaName in lower case of every texture with HasAlpha 1), then the mark of
// every line of the four lists: model textures against dictionary textures, model masks against
// dictionary masks, and both the other way round.
void btn_redoClick(DffCheckLists& lists, const EditorState& state);

// "Cheque de Dff": an open dialog for a model, read without flipping; the model lists filled,
// then "Refresh". True when the dialog is to be shown; a cancelled dialog changes nothing, and a
// model that cannot be read shows why and changes nothing.
bool Dffcheck1Click(DffCheckLists& lists, const EditorState& state, UiPort& ui);

// What a line of the four lists draws: its text at 18 pixels from the left, and image 0 (found)
// or 1 (not found) of the dialog's check images at the left edge.
struct DffCheckLineDrawing {
    LineText Text;
    LineIcon Icon;
};
DffCheckLineDrawing list_dffimagesDrawItem(const Tcheck& line, const LineRect& rect);

} // namespace txdv::editor
