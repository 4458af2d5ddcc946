#pragma once
// DXT decoding of a whole picture through libsquish, one block at a time.
//
// libsquish's DecompressImage spreads its rows over OpenMP threads; for pictures of texture
// size the thread hand-over costs far more than the decoding (on a busy machine 20 times the
// single-threaded time), so pictures are decoded here block by block in the calling thread.
#include <cstddef>
#include <cstdint>

namespace txdv::editor {

// Bytes of DXT data for a width x height picture (squish::GetStorageRequirements); flags are
// squish::kDxt1, kDxt3 or kDxt5.
std::size_t DxtStorageSize(int width, int height, int flags);

// Decodes DxtStorageSize(width, height, flags) bytes of blocks into width x height pixels of
// 4 bytes, red, green, blue, alpha (as squish::DecompressImage does). Pixels of partial
// blocks outside the picture are dropped.
void DecodeDxtImage(std::uint8_t* rgba, int width, int height, const std::uint8_t* blocks, int flags);

} // namespace txdv::editor
