#pragma once
// Textures leaving the editor as image files: the editor's own TGA and BMP writers, the imaging
// library's writers through ExportImageFile, the export commands and the "/extract" job.
#include <cstdint>
#include <filesystem>
#include <string>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// The picture as 32-bit pixels (blue, green, red, alpha), by the TGA export's rules: 32-bit as it
// is; 16-bit with HasAlpha 1 from its A4R4G4B4 nibbles (each nibble moved to the top of its
// byte); 16-bit without alpha and 24-bit converted opaque; 8-bit through Palette.
Bitmap PictureAs32Bit(const Ttxdimagepack& texture);

// An uncompressed 32-bit TGA: 18-byte header, then the pixels bottom row first. Raises
// txdv::RangeError for a side above 65535 and TxdSaveError when the file cannot be written (an
// existing file is then left as it was).
void ExportTga(const Ttxdimagepack& texture, const std::filesystem::path& fileName);

// The picture, or with view 1 its alpha mask as grey, as a BMP file: an 8-bit picture as an
// 8-bit BMP with its palette, a 16-bit one as 32 bits, a 32-bit one as 24 bits. Raises
// TxdSaveError when the file cannot be written.
void ExportBmp(const Ttxdimagepack& texture, const std::filesystem::path& fileName, int view);

// The picture as 32-bit pixels (PictureAs32Bit) through the imaging library's writer that the
// extension names. False, no file written, when no format takes the extension; an error inside
// the writer raises imaging::EImagingError.
bool ExportImageFile(const Ttxdimagepack& texture, const std::filesystem::path& fileName);

// A texture name that can stand as a file name: not empty, not "." or "..", without "/", "\" or
// control characters.
bool IsSafeFileName(const std::string& name);

// Writes every texture of the dictionary in list order with ExportImageFile as
// folder/<Name><extension> (extension ".tga", ".bmp" or ".png"). A texture whose name cannot be a
// file name, or whose name (compared in lower case) a texture before it already has, is skipped
// with a message. An error of a writer shows a message and stops at that
// texture. Returns the number of files written.
int ExportAllTextures(const EditorState& state, UiPort& ui, const std::filesystem::path& folder,
                      const std::string& extension);

// The export-all commands: a save dialog ("Cualquier Archivo|*.*", proposing
// "just select folder where you want to extract" in the current folder) picks the folder. False
// when the dialog was cancelled.
bool Exportalltexturestotga1Click(const EditorState& state, UiPort& ui);
bool Exportalltexturestobmps1Click(const EditorState& state, UiPort& ui);
bool Exportalltexturestopngimages1Click(const EditorState& state, UiPort& ui);

// The name the export save dialog proposes for a texture in a view: its Name in view 0; in views
// 1 and 2 its AlphaName when HasAlpha is 1, else Name followed by "_A".
std::string ExportProposedName(const Ttxdimagepack& texture, int view);

// The single exports of the selected texture (txdv::RangeError without a valid selection); a
// cancelled save dialog exports nothing. BMP: the chosen name with the extension ".bmp",
// ExportBmp in the current view. TGA and PNG: a name without an extension gets ".tga" or ".png",
// then ExportImageFile. A failed export shows its message.
void BMP1Click(const EditorState& state, UiPort& ui, int selected);
void TGA1Click(const EditorState& state, UiPort& ui, int selected);
void PNG1Click(const EditorState& state, UiPort& ui, int selected);

// The folder "/extract" writes to: beside the dictionary, named after it without its extension.
std::filesystem::path ExtractFolder(const std::filesystem::path& dictionary);

// Command-line job "/extract <txd>": one TGA per texture (ExportTga) as
// <folder of the dictionary>/<dictionary name without extension>/<Name>.tga, the folder made with
// its parents. Messages go to ui. Returns 0 when every texture was written; 1 when the dictionary
// is missing or cannot be opened, the folder cannot be made, or some texture was skipped (a name
// that is no file name, or the name of a texture before it) or could not be written; the other
// textures are still written.
int RunExtractJob(const std::filesystem::path& dictionary, UiPort& ui);

} // namespace txdv::editor
