#pragma once
// The IMG archive panel (imgpanel) of the main window without its widgets: the archive, the list
// of its entries with selection and focused line, and the commands of "Abrir IMG", the list and
// the "Acción" menu. The window mirrors ImgPanel and paints each line from ListBox1DrawItem.
//
// Every archive call that fails shows its message through UiPort and the panel goes on; the list
// always shows what the archive holds on disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/window/list_drawing.h"
#include "editor/core/window/ui_port.h"
#include "platform/img_archive.h"

namespace txdv::editor {

// Filters of the panel's dialogs.
inline constexpr const char* ImgOpenFilter = "Archivo GTA (archivo dir o img)|*.dir;*.img";
inline constexpr const char* ImgFilesFilter = "*.col;*.dff;*.txd;*.ifp;*.dat|*.col;*.dff;*.txd;*.ifp;*.dat";
inline constexpr const char* ImgExportFilter = "Cualquier Archivo|*.*";

struct ImgPanel {
    platform::ImgArchive Archive;
    // The file holding the open archive's directory: the .dir, or a SAN ANDREAS .img itself.
    std::filesystem::path ImgDirFile;

    // ListBox1: one line per entry, the entry's name; line index = entry index.
    std::vector<std::string> Lines;
    std::vector<bool> Selected;
    // The focused line (dotted frame), -1 for none.
    int Focused = -1;
    // The text of the search box inp_find.
    std::string SearchText;

    // "Acción" is enabled once an archive is opened.
    bool ActionEnabled = false;
    // The panel button starts down with the panel shown; the menu's check mark starts cleared.
    bool PanelButtonDown = true;
    bool PanelVisible = true;
    bool MenuChecked = false;

    int SelectedCount() const;
};

// Lets SaveTxd put a dictionary opened from an entry back into the panel's archive. A failure
// shows its message and leaves the dictionary marked changed. The three must outlive the tie.
void ConnectImgPanel(EditorState& state, UiPort& ui, ImgPanel& panel);

// "Abrir IMG": "File has changed, save?" first when there are changes (Cancel, or a save that did
// not happen, stops), then the open dialog and OpenImgFile. True when an archive was opened.
bool btn_openimgClick(EditorState& state, UiPort& ui, ImgPanel& panel);
// Opens the archive of an .img or .dir name: a SAN ANDREAS ("VER2") .img, or the GTA3/VC pair of
// the .dir and .img of the same name, found whatever their case. Read-only is cleared where
// possible, the entries listed, "Acción" enabled, the search run again, SameImgLoaded cleared,
// the panel shown. An archive that cannot be opened (a format not recognised included) shows
// why and keeps the one open so far; one that can only be read says so. True when opened.
bool OpenImgFile(EditorState& state, UiPort& ui, ImgPanel& panel, const std::filesystem::path& name);
// The list again from the archive's directory: every selection cleared, line 0 focused.
void ListNames(ImgPanel& panel);

// A click on a line: the line is focused; "File has changed, save?" when there are changes
// (asked once; Cancel stops); an entry whose name ends in ".txd" (any case) is exported to
// <temp folder>temp.txd and opened from there, tied to its entry. True when a dictionary was
// opened.
bool ListBox1Click(EditorState& state, UiPort& ui, ImgPanel& panel, int line);

// "(size x 2048) shr 10" followed by "Kb".
std::string ImgSizeText(std::uint32_t sectors);
// The icon of an entry by its extension in lower case: ".txd" 0, ".dff" 1, ".col" 2, ".ifp" 3,
// any other 4.
int ImgIconForName(const std::string& name);

// What a line draws: the fill (highlight when selected, else window colour), the icon at the
// top-left corner, the name in black (white when selected) 18 pixels from the left and the size
// text in green 0x008000 (0x00FF00 when selected) 38 pixels from the right.
struct ImgLineDrawing {
    bool Highlight = false;
    LineIcon Icon;
    LineText Name;
    LineText Size;
};
ImgLineDrawing ImgEntryDrawing(const std::string& name, std::uint32_t sectors, const LineRect& rect, bool selected);
// The same for line index of the panel, with the size from the archive's entry.
ImgLineDrawing ListBox1DrawItem(const ImgPanel& panel, int index, const LineRect& rect, bool selected);

// The search box's text changed: the first line whose name contains the text (both in lower case)
// is focused and added to the selection; an empty text or no match changes nothing more.
void inp_findChange(ImgPanel& panel, const std::string& text);

// The panel's dialogs start where the user works (file_dialogs.h).
// "Exportar": a save dialog picks the folder; from the last line to the first, every selected
// line and the focused line is exported as <folder>/<entry name>. A name that cannot be a file
// name is skipped with a message.
void Export1Click(const EditorState& state, UiPort& ui, ImgPanel& panel);
// "Añadir": the chosen files, in turn, through AddFileToImg. A cancelled dialog adds nothing.
void Add1Click(const EditorState& state, UiPort& ui, ImgPanel& panel);
// Adds one file as a new entry at the end and appends and focuses its line. False (message
// shown) when the archive refused it.
bool AddFileToImg(UiPort& ui, ImgPanel& panel, const std::filesystem::path& file);
// "Borrar": from the last line to the first, every selected entry is removed (no question). The
// open dictionary's tie to its entry follows: a removal before it moves ImgIndex down, the
// removal of the entry itself unties the dictionary, which then asks for a file name to save.
void Delete1Click(EditorState& state, UiPort& ui, ImgPanel& panel);
// "Reemplazar": the focused entry's data replaced with a chosen file (the message about several
// selected files first when the selection is not exactly one line).
void Import1Click(const EditorState& state, UiPort& ui, ImgPanel& panel);
// "Cambiar Nombre": the focused entry renamed through an input box. A name longer than the 23
// characters an entry name holds is refused with a message giving the limit.
void Rename1Click(UiPort& ui, ImgPanel& panel);

// The panel button ("Mostrar / Ocultar la Herramienta IMG") after it was pressed or released.
void btn_imgpanlClick(ImgPanel& panel, bool down);
// "Alternar Editor de IMG": toggles the button, applies it, copies it to the check mark.
void ToggleIMGEditor1Click(ImgPanel& panel);

} // namespace txdv::editor
