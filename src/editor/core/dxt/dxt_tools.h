#pragma once
// DXT levels through libsquish: encoding a picture into a level stream, decoding any stored
// level, loading an image file into a texture (its levels encoded again), rebuilding mipmap
// chains, and the dictionary-wide compress / decompress / mipmap commands.
#include <cstdint>
#include <filesystem>

#include "editor/core/dictionary/bitmap.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/dictionary/texture.h"
#include "editor/core/window/ui_port.h"
#include "imaging/imaging_types.h"

namespace txdv::editor {

// Encodes a 32-bit bitmap (blue, green, red, alpha) into one level stream as DXT1, DXT3 or DXT5
// (kind 1, 3, 5) with iterative cluster fit; any other kind leaves the stream as it was.
// hasAlpha is not used (callers pass the texture's HasAlpha). level and texture.Name only name
// the level in the messages: "...refuses to operate on this image, it is not 32 bit!" for another
// pixel format, "cannot compress %s mipmap level %d - mipmap %d x %d under dxt %d." when encoding
// fails. Never raises for either.
void compressdxtimage(std::uint8_t hasAlpha, int kind, const Bitmap& bitmap, LevelStreams::Stream& stream,
                      int level, const Ttxdimagepack& texture, UiPort& ui);

// Decodes stored level `level` (1 is Levels[0]) of a DXT texture at its size (the picture's sides
// halved level - 1 times, never below 1). Returns an A8R8G8B8 record (blue first) that the caller
// releases with imaging::ReleaseImage, or an empty record (Width 0) for a level beyond the count
// (a count of 0 counts as 1) or below 1. A stream shorter than the level needs shows
// "could not decompress mipmap <level>" and gives the empty record. Raises txdv::RangeError for a
// level beyond the 21 streams that the count claims.
imaging::TImageData DecompressMipmapLevel(const Ttxdimagepack& texture, int level, UiPort& ui);

// The level count of a mipmap chain for the picture's size: the chain stops at the level where a
// side first reaches 2 (256x256 gives 8, 32x32 5, 256x64 6); 1 when there is no such level
// (1x1, 2xN, a side of 0).
int MipmapCountForSize(const Ttxdimagepack& texture);
int MipmapCountForSize(std::int32_t width, std::int32_t height);
// Every level a picture can have, from its size down to 1x1 (256x256 and 256x64 give 9, 32x32 6);
// 1 for a picture without pixels. At most the 21 level streams.
int MipmapChainLength(std::int32_t width, std::int32_t height);

// Loads the first image of a file into the picture (32 bits) and, for a DXT texture, encodes
// Levels[0] (unless KeepLevel0 is 1) and Levels[1 .. MipmapCount-1] from a generated chain.
// True when some pixel's alpha is below 255. A file that no image format reads changes nothing
// and shows "cannot read image file <name>" (result false); an error while a format reads the
// file raises to the caller. Raises txdv::RangeError for a MipmapCount beyond the 21 streams or
// beyond the chain the image can have.
bool LoadImageIntoTexture(Ttxdimagepack& texture, const std::filesystem::path& fileName, UiPort& ui);
// The import of a file into a texture: LoadImageIntoTexture and its result.
bool ImportTextureFile(Ttxdimagepack& texture, const std::filesystem::path& fileName, UiPort& ui);

// Rebuilds the texture's levels from its picture (through a TGA file in the private temporary
// folder) for its current DxtKind and MipmapCount; keep 1 keeps the stored Levels[0]. The
// picture becomes 32-bit. Raises std::runtime_error "GetTempFileName failed. ..." when no
// temporary file can be made.
void RebuildMipmaps(Ttxdimagepack& texture, std::uint8_t keep, UiPort& ui);

// Dictionary-wide commands of the main window. threads is the number of textures worked on at
// once (0: one per core); the result is the same for any number, and the progress bar still
// advances texture by texture in list order from the calling thread. Each marks the dictionary
// changed at the end, also when a step raises; the window repaints the list and refreshes the
// preview afterwards.
// "Compressing images...": every texture encoded again, DXT3 when HasAlpha is 1, else DXT1.
void Compressallimages1Click(EditorState& state, UiPort& ui, unsigned threads = 0);
// Every texture uncompressed (DxtKind 0); the 32-bit pictures stay.
void Decompressallimages1Click(EditorState& state);
// "Removing mipmaps...": MipmapCount 1 for every texture; the level streams keep their data.
void Removeallmipmaps1Click(EditorState& state, UiPort& ui);
// "Adding mipmaps...": each texture with fewer than 2 levels gets the full chain count
// (MipmapCountForSize) and, when DXT, its levels rebuilt (DXT1 with alpha becomes DXT3).
void AddMipmapstoallimages1Click(EditorState& state, UiPort& ui, unsigned threads = 0);
// As above, but textures with both sides at most 128 are skipped and the count is at most 5
// when both sides are at most 256.
void Addmipmapstosuggestedimages1Click(EditorState& state, UiPort& ui, unsigned threads = 0);

// Command-line jobs "/compress <in> <out>" and "/decompress <in> <out>": open the input, run
// compress all / decompress all, save as the output. Messages go to ui; 0 on success, 1 when the
// input cannot be opened, holds no texture or the output cannot be written (the output file is
// then left as it was).
int RunCompressJob(const std::filesystem::path& in, const std::filesystem::path& out, UiPort& ui);
int RunDecompressJob(const std::filesystem::path& in, const std::filesystem::path& out, UiPort& ui);

} // namespace txdv::editor
