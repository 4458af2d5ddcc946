/*
 * Drives the IMG archive panel: opening an archive, listing its entries, and opening a .txd entry
 * as the current dictionary through a temporary file. It also exports, adds, replaces, deletes and
 * renames entries. ImgPanel keeps Lines, Selected and Focused in the archive's entry order, and
 * changes to the entry list here are mirrored in all three so line i stays entry i.
 * ImgArchiveError is caught and shown to the user. EditorState ties the open dictionary to its
 * entry, and deletion keeps that tie in step.
 */
#include "editor/core/archive/img_panel.h"

#include <algorithm>
#include <system_error>

#include "editor/core/window/file_dialogs.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/file_lookup.h"
#include "platform/temp_folder.h"

namespace txdv::editor {
namespace fs = std::filesystem;
using platform::ImgArchiveError;
using platform::ImgDirEntry;

namespace {

// The folder text is joined directly to the file name, so GetTempFolder has to end with a
// separator.
fs::path TempTxd() { return fs::path(platform::GetTempFolder() + "temp.txd"); }

std::string EntryName(const ImgPanel& panel, int index) {
    ImgDirEntry entry;
    panel.Archive.IMGGetThisFile(entry, index);
    return entry.NameText();
}

// The lines to work on from the last to the first: the selected ones, and the focused one too.
std::vector<int> LinesBackwards(const ImgPanel& panel, bool withFocused) {
    // Goes from last to first so that removing a line does not shift the lines still to be
    // handled; selected 2 and 5 are done as 5, then 2.
    std::vector<int> lines;
    for (int i = static_cast<int>(panel.Lines.size()) - 1; i >= 0; --i)
        if (panel.Selected[static_cast<std::size_t>(i)] || (withFocused && i == panel.Focused)) lines.push_back(i);
    return lines;
}

void RemoveLine(ImgPanel& panel, int line) {
    panel.Lines.erase(panel.Lines.begin() + line);
    panel.Selected.erase(panel.Selected.begin() + line);
    if (panel.Focused > line || panel.Focused >= static_cast<int>(panel.Lines.size())) --panel.Focused;
}

} // namespace

int ImgPanel::SelectedCount() const { return static_cast<int>(std::count(Selected.begin(), Selected.end(), true)); }

void ConnectImgPanel(EditorState& state, UiPort& ui, ImgPanel& panel) {
    // The lambda keeps references to state, ui and panel, which must outlive it. If the write
    // fails, FileChanged goes back to 1 so the dictionary counts as unsaved.
    state.ImgReplaceFile = [&state, &ui, &panel](std::int32_t index, const fs::path& file) {
        try {
            panel.Archive.IMGReplaceFile(index, file, 0);
        } catch (const ImgArchiveError& e) {
            // Saved only to the temporary file: the archive still holds the old dictionary.
            state.FileChanged = 1;
            ui.ShowMessage("The dictionary could not be put back into the IMG archive.\r" + std::string(e.what()));
        }
    };
}

// Nothing opens if the save question is cancelled or no file is chosen.
bool btn_openimgClick(EditorState& state, UiPort& ui, ImgPanel& panel) {
    if (!SaveChangesFirst(state, ui)) return false;
    const auto chosen = AskOpenFile(state, ui, FileDialog::ImgOpen, ImgOpenFilter);
    return chosen && OpenImgFile(state, ui, panel, *chosen);
}

bool OpenImgFile(EditorState& state, UiPort& ui, ImgPanel& panel, const fs::path& name) {
    // The .dir and .img beside the chosen name take the case found on disk. Their read-only flags
    // are cleared before loading, whichever format the archive turns out to be.
    fs::path dir = name, img = name;
    dir.replace_extension(".dir");
    img.replace_extension(".img");
    if (const auto found = platform::FindFileIgnoringCase(dir)) dir = *found;
    if (const auto found = platform::FindFileIgnoringCase(img)) img = *found;
    platform::ClearReadOnly(dir);
    platform::ClearReadOnly(img);
    try {
        // The archive tells a SAN ANDREAS .img from a GTA3/VC .dir and .img pair itself.
        panel.Archive.IMGLoadImg(name);
    } catch (const ImgArchiveError& e) {
        ui.ShowMessage(e.what());
        return false;
    }
    // Only after a successful load: the list is rebuilt, the current search reapplied,
    // SameImgLoaded reset and the panel shown.
    panel.ImgDirFile = panel.Archive.DirFile();
    state.ImgArchiveFolder = panel.ImgDirFile.parent_path();
    ListNames(panel);
    panel.ActionEnabled = true;
    inp_findChange(panel, panel.SearchText);
    state.SameImgLoaded = 0;
    btn_imgpanlClick(panel, true);
    // A read-only archive still opens, with only a warning.
    if (panel.Archive.ReadOnly())
        ui.ShowMessage("The IMG archive \"" + panel.ImgDirFile.string() +
                       "\" cannot be written: its entries can be opened and exported, but not changed.");
    return true;
}

// One line per entry, none selected, focus on the first line or -1 when the archive is empty.
void ListNames(ImgPanel& panel) {
    panel.Lines.clear();
    for (int i = 0; i < panel.Archive.IMGFileCount(); ++i) panel.Lines.push_back(EntryName(panel, i));
    panel.Selected.assign(panel.Lines.size(), false);
    panel.Focused = panel.Lines.empty() ? -1 : 0;
}

// Focus moves even if the save question is cancelled or the entry is not a dictionary. Only names
// ending in .txd, in any case, are exported to the temporary file and opened.
bool ListBox1Click(EditorState& state, UiPort& ui, ImgPanel& panel, int line) {
    CheckIndex(line, panel.Lines.size());
    panel.Focused = line;
    if (!SaveChangesFirst(state, ui)) return false;
    const std::string name = LowerCase(panel.Lines[static_cast<std::size_t>(line)]);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txd") != 0) return false;
    try {
        panel.Archive.IMGExportFile(line, TempTxd());
    } catch (const ImgArchiveError& e) {
        ui.ShowMessage(e.what());
        return false;
    }
    // The question was answered above; OpenTxd must not ask it again. Should the open fail, the
    // dictionary still open keeps its mark.
    const std::uint8_t changed = state.FileChanged;
    state.FileChanged = 0;
    state.ImgListIndex = line;
    const bool opened = OpenTxd(state, ui, TempTxd(), true);
    if (!opened) state.FileChanged = changed;
    return opened;
}

// Sectors of 2048 bytes in whole kilobytes, rounded down: 3 sectors are 6144 bytes, and shifting
// by 10 gives "6Kb". The 64-bit multiply keeps large counts from overflowing.
std::string ImgSizeText(std::uint32_t sectors) { return std::to_string((std::uint64_t{sectors} * 2048) >> 10) + "Kb"; }

// Matches the lower-cased text from the last dot: "a.TXD" gives 0 and ".ifp" gives 3. No dot, or
// any other extension, gives 4.
int ImgIconForName(const std::string& name) {
    const auto dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : LowerCase(name.substr(dot));
    static const char* const icons[] = {".txd", ".dff", ".col", ".ifp"};
    for (int i = 0; i < 4; ++i)
        if (extension == icons[i]) return i;
    return 4;
}

// The icon sits at the line's left, the name 18 pixels right of it, and the size 38 pixels in from
// the right edge; selection changes only the text colours.
ImgLineDrawing ImgEntryDrawing(const std::string& name, std::uint32_t sectors, const LineRect& rect, bool selected) {
    ImgLineDrawing d;
    d.Highlight = selected;
    d.Icon = {ImgIconForName(name), rect.Left, rect.Top};
    d.Name = {name, rect.Left + 18, rect.Top, selected ? 0xFFFFFFu : 0x000000u};
    d.Size = {ImgSizeText(sectors), rect.Right - 38, rect.Top, selected ? 0x00FF00u : 0x008000u};
    return d;
}

ImgLineDrawing ListBox1DrawItem(const ImgPanel& panel, int index, const LineRect& rect, bool selected) {
    CheckIndex(index, panel.Lines.size());
    ImgDirEntry entry;
    // When index is not below IMGFileCount, the entry stays default-constructed and its Size is
    // drawn.
    if (index < panel.Archive.IMGFileCount()) panel.Archive.IMGGetThisFile(entry, index);
    return ImgEntryDrawing(panel.Lines[static_cast<std::size_t>(index)], entry.Size, rect, selected);
}

// The text is stored even when empty, so OpenImgFile can reapply it.
void inp_findChange(ImgPanel& panel, const std::string& text) {
    panel.SearchText = text;
    if (text.empty()) return;
    const std::string wanted = LowerCase(text);
    for (std::size_t i = 0; i < panel.Lines.size(); ++i) {
        // The first line containing the text, case ignored, is focused and added to the selection;
        // earlier selections stay, and no match changes nothing.
        if (LowerCase(panel.Lines[i]).find(wanted) == std::string::npos) continue;
        panel.Focused = static_cast<int>(i);
        panel.Selected[i] = true;
        return;
    }
}

void Export1Click(const EditorState& state, UiPort& ui, ImgPanel& panel) {
    const auto chosen =
        AskSaveFile(state, ui, FileDialog::ImgExport, ImgExportFilter, "just select folder where you want to extract");
    if (!chosen) return;
    // Only the folder of the chosen path is used. Each selected line, plus the focused one, is
    // written there under its own entry name.
    const fs::path folder = chosen->parent_path();
    for (int line : LinesBackwards(panel, true)) {
        try {
            const std::string name = EntryName(panel, line);
            // A skipped name or a failed export does not stop the remaining lines.
            if (!IsSafeFileName(name)) {
                ui.ShowMessage("entry \"" + name + "\" skipped: its name cannot be a file name");
                continue;
            }
            panel.Archive.IMGExportFile(line, folder / name);
        } catch (const ImgArchiveError& e) {
            ui.ShowMessage(e.what());
        }
    }
}

bool AddFileToImg(UiPort& ui, ImgPanel& panel, const fs::path& file) {
    try {
        panel.Archive.IMGAddFile(file);
    } catch (const ImgArchiveError& e) {
        ui.ShowMessage(e.what());
        return false;
    }
    // The new entry is taken to be the last one; its line is appended unselected and gets the
    // focus.
    const int line = panel.Archive.IMGFileCount() - 1;
    panel.Lines.push_back(EntryName(panel, line));
    panel.Selected.push_back(false);
    panel.Focused = line;
    return true;
}

void Add1Click(const EditorState& state, UiPort& ui, ImgPanel& panel) {
    for (const fs::path& file : AskOpenFiles(state, ui, FileDialog::ImgAdd, ImgFilesFilter)) AddFileToImg(ui, panel, file);
}

// Only selected lines are deleted; the focused line is not included.
void Delete1Click(EditorState& state, UiPort& ui, ImgPanel& panel) {
    const bool tied = state.FromImg == 1 && state.SameImgLoaded == 1;
    for (int line : LinesBackwards(panel, false)) {
        try {
            panel.Archive.IMGRemoveFile(line);
        } catch (const ImgArchiveError& e) {
            ui.ShowMessage(e.what());
            continue;
        }
        RemoveLine(panel, line);
        if (!tied || state.FromImg != 1) continue;
        // Once the open dictionary's own line is removed, FromImg is 0, so later removals leave
        // ImgIndex alone.
        if (line < state.ImgIndex) {
            --state.ImgIndex;
        } else if (line == state.ImgIndex) {
            // Its entry is gone: saving must not put it back over another entry, nor quietly
            // into the temporary folder.
            state.FromImg = 0;
            state.CurrentFile.clear();
        }
    }
}

// The selection count only triggers a warning; the focused line is replaced either way when focus
// is valid.
void Import1Click(const EditorState& state, UiPort& ui, ImgPanel& panel) {
    if (panel.SelectedCount() != 1)
        ui.ShowMessage("This option cannot work with multiple files selected, it will replace the file that has focus "
                       "(dotted frame)");
    if (panel.Focused < 0 || panel.Focused >= static_cast<int>(panel.Lines.size())) return;
    const auto chosen =
        AskOpenFile(state, ui, FileDialog::ImgReplace, ImgFilesFilter, panel.Lines[static_cast<std::size_t>(panel.Focused)]);
    if (!chosen) return;
    std::error_code ignored;
    if (!fs::is_regular_file(*chosen, ignored)) {
        ui.ShowMessage("lol no such file :P");
        return;
    }
    try {
        panel.Archive.IMGReplaceFile(panel.Focused, *chosen, 0);
    } catch (const ImgArchiveError& e) {
        ui.ShowMessage(e.what());
    }
}

void Rename1Click(UiPort& ui, ImgPanel& panel) {
    if (panel.Focused < 0 || panel.Focused >= static_cast<int>(panel.Lines.size())) return;
    std::string name = panel.Lines[static_cast<std::size_t>(panel.Focused)];
    if (!ui.InputBox("Rename file", "New name:", name)) return;
    if (name.size() > platform::ImgNameLength) {
        // Cut to the field, the name would lose its extension and the entry its kind.
        ui.ShowMessage("The name \"" + name + "\" has " + std::to_string(name.size()) +
                       " characters: an IMG entry name holds at most " + std::to_string(platform::ImgNameLength) +
                       ". The entry keeps its name.");
        return;
    }
    try {
        ImgDirEntry entry;
        panel.Archive.IMGGetThisFile(entry, panel.Focused);
        entry.SetName(name);
        panel.Archive.IMGSetThisFile(panel.Focused, entry);
        // The line takes the name as the entry stores it after SetName, not the typed text.
        panel.Lines[static_cast<std::size_t>(panel.Focused)] = entry.NameText();
    } catch (const ImgArchiveError& e) {
        ui.ShowMessage(e.what());
    }
}

// The panel's visibility always follows the button's state.
void btn_imgpanlClick(ImgPanel& panel, bool down) {
    panel.PanelButtonDown = down;
    panel.PanelVisible = down;
}

// The menu item toggles the button and mirrors the new state in its check mark.
void ToggleIMGEditor1Click(ImgPanel& panel) {
    btn_imgpanlClick(panel, !panel.PanelButtonDown);
    panel.MenuChecked = panel.PanelButtonDown;
}

} // namespace txdv::editor
