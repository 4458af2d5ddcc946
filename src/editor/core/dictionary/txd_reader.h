#pragma once
// Reading textures and whole dictionaries.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/dictionary/byte_source.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/memory_stream.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/dictionary/texture_layout.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

struct ReadOptions {
    // Show every header field in a Yes/No box before decoding.
    bool DebugInfo = false;
    // Leave the picture of a DXT texture sized but undecoded; DecodeDxtPicture fills it later.
    bool DeferDecode = false;
};

// Reads one texture block starting at the stream's position (its 12-byte lead-in first) and
// leaves the position after the block's struct chunk, so the next block follows. What the block
// stores is decided from its header first (DescribeTexture); the picture then holds level 0 as
// the texture record keeps it (PAL4 and L8 as 8-bit, R5G6B5 without alpha and A4R4G4B4 with alpha
// as 16-bit, every other layout as 32-bit, alpha 255 throughout when the texture has no alpha),
// and a DXT texture keeps its stored levels (an Xbox texture's split out of its one data size).
// Returns false when the user declined to go on in the debug dump (the texture is still read in
// full). Raises TxdFormatError for a layout not known, or a block that is cut short or whose
// sizes do not fit the stream; the texture may then be partly filled.
bool ReadTextureNative(Ttxdimagepack& texture, MemoryStream& stream, UiPort& ui, ReadOptions options = {});
// The same from any source of bytes.
bool ReadTextureNative(Ttxdimagepack& texture, ByteSource& source, UiPort& ui, ReadOptions options = {});
// The same with the editor's DebugInfo; sets state.StopLoading when the user declines.
void ReadTextureNative(EditorState& state, UiPort& ui, Ttxdimagepack& texture, MemoryStream& stream);

// Decodes Levels[0] of a DXT texture into its 32-bit picture (already sized, as the reader
// leaves it), blue first, opaque when the texture has no alpha. Raises TxdFormatError when the
// level is shorter than the picture needs.
void DecodeDxtPicture(Ttxdimagepack& texture);

// The debug dump text of a 124-byte texture header (lines separated by "\r").
std::string DebugDumpText(std::span<const std::uint8_t, 124> header);

// Fill the bitmap's rows from the stream, rowBytes each (at most the bitmap's row size; the
// rest of a longer source row is skipped), top row first or bottom row first. Raises
// TxdFormatError when the stream holds fewer than Height rows.
void ReadRowsTopDown(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes);
void ReadRowsBottomUp(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes);

// Opens a dictionary into the editor state. Asks "File has changed, save?" first when the open
// dictionary has changes (Cancel stops). Names without the extension .txd are ignored. A file
// that cannot be read leaves the open dictionary as it was and shows a message naming the file
// and the problem. True when a dictionary was opened (possibly with "no images inside.").
bool OpenTxd(EditorState& state, UiPort& ui, const std::filesystem::path& fileName, bool fromImg = false);

} // namespace txdv::editor
