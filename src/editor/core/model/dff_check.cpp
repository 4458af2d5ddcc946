/*
 * Compares the texture and mask names a model uses with those of the open dictionary and marks
 * each line of the four lists as found or not. Dffcheck1Click loads a model, FillDffLists puts its
 * names into the two model lists with every mark cleared, and btn_redoClick then rebuilds the two
 * dictionary lists and sets all four marks. Because the marks need both sides filled,
 * btn_redoClick has to run after FillDffLists. Matching ignores case, and a line may also match by
 * its name without folder and extension.
 */
#include "editor/core/model/dff_check.h"

#include <unordered_set>

#include "editor/core/window/file_dialogs.h"
#include "editor/core/window/text_utils.h"

namespace txdv::editor {
namespace {

// The name without folder and extension.
std::string BareName(std::string name) {
    // The folder goes first so that a dot in a folder name is never taken for the extension:
    // "tex.d\wall.bmp" becomes "wall.bmp" and then "wall".
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

// The same marks MarkListMatches gives, with the counterpart's lines looked up rather than
// searched: a model may list a quarter of a million names.
void Mark(std::vector<Tcheck>& list, const std::vector<Tcheck>& counterpart) {
    std::unordered_set<std::string> lines;
    lines.reserve(counterpart.size());
    // Lines are lowered here because the lists need not already be in lower case.
    for (const Tcheck& line : counterpart) lines.insert(LowerCase(line.Text));
    for (Tcheck& line : list) {
        const std::string whole = LowerCase(line.Text);
        // Only this list's line is stripped, not the counterpart's lines. So "wall.bmp" is found
        // against a counterpart "wall", but "wall" is not found against a counterpart "wall.bmp".
        line.Found = lines.count(whole) != 0 || lines.count(BareName(whole)) != 0;
    }
}

} // namespace

// A linear scan where the first matching line wins. The query is stripped, not the lines.
int MarkListMatches(const std::vector<Tcheck>& list, const std::string& name) {
    const std::string whole = LowerCase(name);
    const std::string bare = BareName(whole);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string line = LowerCase(list[i].Text);
        if (line == whole || line == bare) return static_cast<int>(i);
    }
    return -1;
}

void FillDffLists(DffCheckLists& lists, const TDffLoader& loader, const std::filesystem::path& model) {
    lists.list_dffimages.clear();
    lists.list_dffalphas.clear();
    lists.Label1 = "DFF: " + model.filename().string();
    std::vector<std::string> names, masks;
    CollectTextureNames(loader, names);
    // Masks are collected separately, so a name can appear in both lists. Marks stay false until
    // btn_redoClick.
    CollectTextureNames(loader, masks, true);
    for (const std::string& n : names) lists.list_dffimages.push_back({n, false});
    for (const std::string& n : masks) lists.list_dffalphas.push_back({n, false});
}

void btn_redoClick(DffCheckLists& lists, const EditorState& state) {
    lists.list_txdimages.clear();
    lists.list_txdalphas.clear();
    lists.Label2 = "TXD: " + state.CurrentFile.filename().string();
    // Only the first ImageCount slots are read, and empty slots are skipped.
    for (int i = 0; i < state.ImageCount; ++i) {
        const auto& texture = state.Images[i];
        if (!texture) continue;
        lists.list_txdimages.push_back({LowerCase(texture->Name), false});
        if (texture->HasAlpha == 1) lists.list_txdalphas.push_back({LowerCase(texture->AlphaName), false});
    }
    // Mark only writes Found and reads only the counterpart's Text, so these four calls give the
    // same marks in any order.
    Mark(lists.list_dffimages, lists.list_txdimages);
    Mark(lists.list_dffalphas, lists.list_txdalphas);
    Mark(lists.list_txdimages, lists.list_dffimages);
    Mark(lists.list_txdalphas, lists.list_dffalphas);
}

bool Dffcheck1Click(DffCheckLists& lists, const EditorState& state, UiPort& ui) {
    const auto chosen = AskOpenFile(state, ui, FileDialog::DffCheck, DffFilter);
    if (!chosen) return false;
    TDffLoader loader;
    try {
        loader.LoadFromFile(*chosen);
    } catch (const DffFormatError& e) {
        ui.ShowMessage(e.what());
        // A model that fails to load returns before FillDffLists, so the earlier lists and marks
        // stay as they were.
        return false;
    }
    FillDffLists(lists, loader, *chosen);
    btn_redoClick(lists, state);
    return true;
}

DffCheckLineDrawing list_dffimagesDrawItem(const Tcheck& line, const LineRect& rect) {
    return {{line.Text, rect.Left + 18, rect.Top, 0x000000}, {line.Found ? 0 : 1, rect.Left, rect.Top}};
}

} // namespace txdv::editor
