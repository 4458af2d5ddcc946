#pragma once
// Writing textures and whole dictionaries for the game version of a stamp.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/memory_stream.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

// A save that did not reach the file; the file on disk is as it was.
class TxdSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes one texture block at the stream's position with the header values of rwVersion.
// count is the dictionary's texture count for its first texture, 0 for every other texture and
// for template files. The palette and level data follow the reader's description of the header
// written (DescribeTexture), and the level count written is the count of levels stored: 1 for an
// uncompressed texture and for VC XBOX, else the texture's levels up to the first one whose
// stream is too short for it. Raises txdv::RangeError for a side above 65535 or a mipmap count
// above 21, txdv::OverflowError for data that does not fit the 32-bit sizes, and TxdSaveError for
// DXT data too short for the picture or a picture no layout holds (24 bits per pixel); nothing
// is written then.
void WriteTextureNative(const Ttxdimagepack& texture, MemoryStream& stream, int count, std::uint32_t rwVersion);

// Writes the rows of the bitmap, rowBytes each (at most the bitmap's row size), top row first
// or bottom row first.
void WriteRowsTopDown(MemoryStream& stream, const Bitmap& bitmap, std::size_t rowBytes);
void WriteRowsBottomUp(MemoryStream& stream, const Bitmap& bitmap, std::size_t rowBytes);

// The whole dictionary file of the open textures, for state.RwVersion.
MemoryStream BuildTxd(const EditorState& state, UiPort* ui = nullptr);

// Saves the open dictionary to fileName: written to a temporary file beside it and renamed over
// it, so a failed save leaves the old file intact. Clears FileChanged on success only. Refuses
// with "You cannot save changes after you open another img file!" (no exception) when the
// dictionary came from an IMG archive that is no longer loaded. A dictionary from the archive is
// put back through state.ImgReplaceFile. Raises TxdSaveError (or txdv::RangeError for a
// dictionary without textures) when the file was not written.
void SaveTxd(EditorState& state, UiPort& ui, const std::filesystem::path& fileName);

// Writes bytes to fileName atomically (temporary file beside it, then rename). Raises TxdSaveError.
void WriteFileAtomically(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes);

// The save commands of the main window.
// "Guardar": SaveTxd(CurrentFile) when that file exists, else SaveTXDas1Click.
void Savetxd1Click(EditorState& state, UiPort& ui);
// "Guardar Como...": a save dialog proposing CurrentFile; on a name, FromImg := 0 and SaveTxd of
// the name with the extension ".txd". A failed save shows its message.
void SaveTXDas1Click(EditorState& state, UiPort& ui);
// The save of "File has changed, save?": SaveTxd(CurrentFile), Save As when that fails.
void btn_saveClick(EditorState& state, UiPort& ui);
// Before the open dictionary is replaced: asks "File has changed, save?" when it has changes and
// saves on Yes. False when the user cancels or the save leaves the changes unsaved, so the caller
// keeps the dictionary.
bool SaveChangesFirst(EditorState& state, UiPort& ui);

} // namespace txdv::editor
