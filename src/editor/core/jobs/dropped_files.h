#pragma once
// Files dropped onto the main window, the import of images by texture name that they share with
// the "/build" job, and the "/build" job itself.
#include <filesystem>
#include <string>
#include <vector>

#include "editor/core/window/editor_state.h"
#include "editor/core/archive/img_panel.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// The index of the first texture, in list order, whose Name equals the file name without folder
// and extension, both in lower case; -1 when none.
int FindTextureByName(const EditorState& state, const std::filesystem::path& file);

// An image to import as the texture of a name.
struct ImageForTexture {
    std::filesystem::path File;
    std::string Name;
};

// Each image in turn: a file that does not exist is passed over; the texture of its name gets its
// picture (and, when DXT, its levels encoded again) and keeps name and kind; without such a
// texture a new uncompressed one of that name is appended, with alpha (and the alpha name that
// goes with its name) when some pixel's alpha is below 255. A file that cannot be read changes
// and adds nothing (its message is shown). A full dictionary stops the import with a message.
// Returns the number of textures changed or added.
int ImportImagesByName(EditorState& state, UiPort& ui, const std::vector<ImageForTexture>& images);

// The files dropped onto the main window (those that exist, in drop order), decided by the first
// file's extension in lower case: ".txd" opens it, ".dff" flips its UVs, ".img" or ".dir" opens
// the archive, anything else imports every file as the texture named after it. In every case the
// dictionary is then marked changed and editing enabled; the window selects the current line
// again and refreshes the preview.
void QVR_dragdrop1filesdropped(EditorState& state, UiPort& ui, ImgPanel& panel,
                               const std::vector<std::filesystem::path>& files);

// The files "/build" imports for a model's texture names: for each name,
// <model folder>/<model name>/<name>.tga, else <model folder>/<name>.tga (looked up whatever
// their case). A name with neither file, or one that cannot be a file name, is left out and
// named in a message.
std::vector<ImageForTexture> BuildJobImages(const std::filesystem::path& model, const std::vector<std::string>& names,
                                            UiPort& ui);

// Command-line job "/build <file>": the texture names of <file> with the extension ".dff", their
// TGA files imported (BuildJobImages) into the dictionary of state, saved as <file> with the
// extension ".txd" for state.RwVersion. Returns 0 when a dictionary was written; 1 when the file
// is missing, the model cannot be read, no texture's TGA file was found (nothing is written) or
// the dictionary cannot be saved.
int RunBuildJob(EditorState& state, UiPort& ui, const std::filesystem::path& file);

} // namespace txdv::editor
