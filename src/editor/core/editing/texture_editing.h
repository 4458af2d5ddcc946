#pragma once
// The main window's commands that change single textures or the order of the dictionary:
// import, the properties dialog's values, flip, move, duplicate, delete, new texture, new
// dictionary and the renaming of alpha names. The windows pass the selected line; every command
// that acts on it raises txdv::RangeError, changing nothing, when there is no such line.
// Textures are copied by writing them with the texture writer for the current RwVersion and
// reading them back, so a copy is what a save and a reopen would give.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// Filter of the import dialog.
inline constexpr const char* ImportFilter = "*.bmp; *.tga;*.png|*.bmp; *.tga;*.png";

// Results of the new image dialog.
inline constexpr int NewImage8 = 8;
inline constexpr int NewImage16 = 16;
inline constexpr int NewImage32 = 32;
inline constexpr int NewImageExit = 128;

// A copy of a texture through the writer (rwVersion) and the reader; raises what they raise.
std::unique_ptr<Ttxdimagepack> CopyTexture(const Ttxdimagepack& texture, std::uint32_t rwVersion, UiPort& ui);

// The file name the import dialog proposes: in view 0 the Name; in the alpha views the
// AlphaName followed by ".png" for a texture with alpha, else the Name followed by "_A".
std::string ImportProposedName(const Ttxdimagepack& texture, int viewMode);
// The file an import reads for a chosen name: the name itself, else the name with the extension
// ".png", ".bmp" and ".tga" in turn; each looked up case-insensitively in its folder. Nothing
// when none exists.
std::optional<std::filesystem::path> FindImportFile(const std::filesystem::path& chosen);
// Loads an image file into a texture as an import does (the picture, and a DXT texture's levels
// encoded again), all or nothing: a file that no image format reads shows "cannot read image file
// <name>" and changes nothing (nothing returned); an error while reading or encoding puts the
// texture back as it was and raises. Otherwise whether some pixel's alpha is below 255.
std::optional<bool> ImportImageFile(Ttxdimagepack& texture, const std::filesystem::path& file, UiPort& ui);
// Import into the selected texture: the open dialog, then the file loaded into the texture (its
// DXT levels encoded again). A texture still named "8 bit image", "16 bit image" or
// "32 bit image" takes the file's name (and, with alpha, the matching alpha name). Shows
// "file doesn't exist!" when no file is found. A file that cannot be read leaves the texture
// as it was: nothing readable shows "cannot read image file <name>"; an error while reading
// raises. Returns the selection.
int btn_import1Click(EditorState& state, UiPort& ui, int selected);

// The values of the texture properties dialog.
struct TxdPropertiesValues {
    std::string Name;        // nameedit
    std::string AlphaName;   // alphaedit
    std::string Mipmaps;     // mipmapsedit (digits only)
    int MaxMipmaps = 1;      // the tag of the "Max %d" button: every level down to 1x1
    bool UsesAlpha = false;  // alphabox, "Se usa alfa"
    bool Compressed = false; // btn_compressed, "Comprimido:"
    bool UseDxt5 = false;    // chk_dxt5 checked
    bool Dxt5Enabled = false;
    // compressiontype: 0 "Nada", 1 "DXT1", 2 "DXT3", 3 "DXT5".
    int CompressionItem = 0;
    // The 32 lines of the hidden check list: bit i of AlphaOrFourCC (display only).
    std::array<bool, 32> AlphaBits{};
};

// The caption of the button that holds the maximum mipmap count.
std::string MaxMipmapsCaption(int max);
// The compression item for a DxtKind (0, 1, 3, 5 give 0, 1, 2, 3; DXT2 and DXT4 give the items of
// DXT3 and DXT5; any other kind 0) and back.
int CompressionItemForKind(int kind);
std::uint8_t KindForCompressionItem(int item);

// The dialog filled from a texture, none of its reactions run. Raises txdv::RangeError for a
// texture whose AlphaOrFourCC has bit 31 set.
TxdPropertiesValues FillProperties(const Ttxdimagepack& texture);
// The dialog's reactions, after the control changed: btn_compressed or chk_dxt5 clicked ...
void btn_compressedClick(TxdPropertiesValues& values);
// ... alphabox clicked (UsesAlpha holds its new state) ...
void alphaboxClick(TxdPropertiesValues& values);
// ... the "Max %d" button clicked.
void lblmipmapslblClick(TxdPropertiesValues& values);
// "Ok": the values go into the selected texture and, when it is DXT and its kind changed or its
// mipmap count grew, its levels are rebuilt (level 0 kept when only the count grew). A changed
// count is capped at the maximum; a text that is no number keeps the old count; a number above 255
// raises txdv::RangeError before anything changes. Values that change nothing leave the texture
// and the dictionary untouched (not marked changed). When the rebuild raises, the texture is put
// back as it was and the error goes on.
void ApplyProperties(EditorState& state, UiPort& ui, int selected, const TxdPropertiesValues& values);
// The properties command: fill, show (dialog returns true for "Ok"), apply.
void btn_propertiesClick(EditorState& state, UiPort& ui, int selected,
                         const std::function<bool(TxdPropertiesValues&)>& dialog);

// The picture turned upside down; a DXT texture's level 0 is encoded again from it, the further
// levels keep their data.
void FlipVertical(Ttxdimagepack& texture, UiPort& ui);
void btn_flipClick(EditorState& state, UiPort& ui, int selected);

// Swap with the line above / below; nothing (not even marked changed) for the first / last line.
// Return the new selection.
int btn_upClick(EditorState& state, UiPort& ui, int selected);
int btn_downClick(EditorState& state, UiPort& ui, int selected);

// Appends a copy of the selected texture. Raises txdv::RangeError, adding nothing, when the
// dictionary is full.
void btn_duplicateClick(EditorState& state, UiPort& ui, int selected);

// Deletes the selected texture; refuses with "you can't delete the only image!" for the only
// one. Returns the new selection: the same line, or the new last line when the last was deleted.
int btn_deleteClick(EditorState& state, UiPort& ui, int selected);

// Draws image imageIndex (0, 1, 2 for 8, 16, 32 bits) of the new image list into a new
// texture's picture; the windows supply it. For an 8-bit picture it sets the picture's palette.
using NewImageDrawer = std::function<void(Ttxdimagepack& texture, int imageIndex)>;

// New texture for a result of the new image dialog: for 8, 16 or 32 a 32x32 placeholder at that
// depth named "8 bit image", "16 bit image" or "32 bit image" is appended (true); any other
// result does nothing (false). Raises txdv::RangeError, adding nothing, when the dictionary is
// full.
bool New1Click(EditorState& state, UiPort& ui, int newImageResult, const NewImageDrawer& draw = {});

// New dictionary: asks "File has changed, save?" first when there are changes (Cancel, or a save
// that did not happen, stops). newImageDialog is shown until it gives 8, 16 or 32, or 128
// (exit), which stops with the open dictionary left as it was. Otherwise the dictionary holds
// the one new texture, for SAN ANDREAS, without a file. True when a dictionary was created (the
// selection is then line 0).
bool CreatenewTXD1Click(EditorState& state, UiPort& ui, const std::function<int()>& newImageDialog,
                        const NewImageDrawer& draw = {});

// Every texture with alpha gets the alpha name that goes with its name.
void renamealphastobeZmodelercompatible1Click(EditorState& state);

} // namespace txdv::editor
