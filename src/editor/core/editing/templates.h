#pragma once
// Template files: one texture each, kept as <templates folder>/<name>.template, holding a single
// texture block written as a texture that is not the first of a dictionary.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

inline constexpr const char* TemplateExtension = ".template";

// The templates folder: <exe dir>/templates/, or $XDG_DATA_HOME/txdvostrane/templates/ (by default
// ~/.local/share/...) where that cannot be created or written. Made on first use; empty when
// neither can be made.
std::filesystem::path TemplatesFolder();

// The file a template entered under `name` is kept in: the name with its extension changed to
// ".template" (brick.png gives brick.template), inside folder. Empty when the name cannot be a
// file name: empty, no name before the extension, "." or "..", a control character or one of
// \ / : * ? < > |.
std::filesystem::path TemplateFileFor(const std::filesystem::path& folder, const std::string& name);

// Writes the texture as a template file under `name` with the version stamp rwVersion,
// atomically. False, nothing written, when the name cannot be a file name; raises TxdSaveError
// when the file cannot be written.
bool SaveTemplate(const Ttxdimagepack& texture, std::uint32_t rwVersion, const std::filesystem::path& folder,
                  const std::string& name);

// "Añadir a las Plantillas": asks "enter the name for this template:" (proposing the texture's
// Name) and saves the selected texture as a template with the current version stamp; Busy is 1
// meanwhile. A name that is no file name or a failed write shows "cannot add the image to
// templates, ..." and writes nothing. Raises txdv::RangeError without a valid selection. True
// when a template was written.
bool Addtotemplates1Click(EditorState& state, UiPort& ui, int selected, const std::filesystem::path& folder);

// Reads a template file into texture (ReadTextureNative). A file that cannot be read, or is not a
// template, shows a message naming it and gives false.
bool LoadTemplate(const std::filesystem::path& file, Ttxdimagepack& texture, UiPort& ui, ReadOptions options = {});

// The insert of "Insertar Imagen Desde Plantillas" once a template is chosen: the template is read
// into a new texture at the end of the dictionary, which then counts as uncompressed (its decoded
// 32-bit picture kept), read with the editor's DebugInfo; Busy is 1 meanwhile; the dictionary is marked changed. A template that
// cannot be read adds nothing (false). Raises txdv::RangeError when the dictionary already holds
// 2048 textures.
bool InsertTemplate(EditorState& state, UiPort& ui, const std::filesystem::path& file);

// The names (with extension) of the template files of folder, in the order the file system gives.
std::vector<std::string> ListTemplates(const std::filesystem::path& folder, UiPort* ui = nullptr);

// Deletes the template file `name` of folder when it exists, without a question. True when a file
// was deleted.
bool DeleteTemplate(const std::filesystem::path& folder, const std::string& name);

// "Cambiar Nombre": when the template file `name` exists, asks "enter the new name for this
// template:" (proposing the current name) and renames the file to the entered name with the
// extension ".template". The rename fails without a message when the new name is no file name
// or another file already has it (that file is kept). True when the file was renamed.
bool RenameTemplate(const std::filesystem::path& folder, const std::string& name, UiPort& ui);

} // namespace txdv::editor
