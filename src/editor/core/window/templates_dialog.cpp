/*
 * Lays out the owner-drawn template items, renders template thumbnails into a scratch texture, and
 * runs the insert command once the dialog has given a file.
 */
#include "editor/core/window/templates_dialog.h"

#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/window/main_window_logic.h"
#include "editor/core/editing/templates.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_render.h"

namespace txdv::editor {

// Example: a list 500 pixels wide gives 500 / 180 = 2 columns.
int TemplateListColumns(int listWidth) { return listWidth > 0 ? listWidth / TemplateItemHeight : 0; }

TemplateItemDrawing LayoutTemplateItem(const std::string& fileName, ListRect item, bool selected) {
    TemplateItemDrawing d;
    d.Fill = item;
    d.Sunken = selected;
    // A 3-pixel inset on every side; Picture then starts 12 pixels lower to leave room for the
    // caption.
    d.Text = {item.Left + 3, item.Top + 3, item.Right - 3, item.Bottom - 3};
    d.Caption = CutExtension(fileName);
    d.Picture = {d.Text.Left, d.Text.Top + 12, d.Text.Right, d.Text.Bottom};
    return d;
}

Bitmap TemplateThumbnail(const std::filesystem::path& file, std::int32_t width, std::int32_t height) {
    ConsoleUiPort silent(nullptr);
    // A scratch texture, so reading a thumbnail never touches the open dictionary.
    Ttxdimagepack scratch;
    if (!LoadTemplate(file, scratch, silent)) return {};
    return RenderPictureStretched(scratch, ViewImage, width, height);
}

bool Insertimagefromtemplate1Click(EditorState& state, UiPort& ui,
                                   const std::function<std::optional<std::filesystem::path>()>& dialog) {
    const auto chosen = dialog();
    if (!chosen) return false;
    // The room check comes after the dialog, so a full dictionary is reported only once a template
    // was chosen.
    if (!RoomForTexture(state, ui)) return false;
    return InsertTemplate(state, ui, *chosen);
}

} // namespace txdv::editor
