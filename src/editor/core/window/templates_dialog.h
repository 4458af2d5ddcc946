#pragma once
// The templates dialog's rules: its columns, what one template line draws, which of "Insertar"
// and "Ok" it shows, and the main window's commands that open it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/txd_list_item.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

inline constexpr int TemplateItemHeight = 180;
// Modal results of the dialog: "Ok" and "Insertar".
inline constexpr int TemplatesOkResult = 1;
inline constexpr int TemplatesInsertResult = 4;

// Columns of the template list: its width divided by the item height; 0 (below 180 pixels) is a
// plain single column.
int TemplateListColumns(int listWidth);

// Insert: "Insertar" shown, "Ok" hidden; Edit: the other way round.
enum class TemplatesMode { Insert, Edit };

// One template line: Fill with a sunken edge when selected (raised otherwise), Caption (the file
// name without its extension) word-wrapped at the top of Text, the picture stretched into
// Picture (from 12 pixels below the top of the shrunk rectangle to its bottom).
struct TemplateItemDrawing {
    ListRect Fill;
    bool Sunken = false;
    ListRect Text;
    std::string Caption;
    ListRect Picture;
};
TemplateItemDrawing LayoutTemplateItem(const std::string& fileName, ListRect item, bool selected);

// The picture of a template file in the image view stretched to width x height (32-bit), read
// afresh; empty when the file cannot be read. Shows nothing to the user: it serves painting.
Bitmap TemplateThumbnail(const std::filesystem::path& file, std::int32_t width, std::int32_t height);

// "Insertar Imagen Desde Plantillas": dialog shows the templates in Insert mode and gives the
// chosen file when the user inserted one. The template is appended (InsertTemplate) when there is
// room; a full dictionary gets a message and nothing is added. True when a texture was added.
bool Insertimagefromtemplate1Click(EditorState& state, UiPort& ui,
                                   const std::function<std::optional<std::filesystem::path>()>& dialog);

} // namespace txdv::editor
