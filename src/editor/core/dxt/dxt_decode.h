#pragma once
// DXT decoding of a whole picture, block by block in the calling thread.
//
// libsquish's DecompressImage spreads its rows over OpenMP threads; for pictures of texture size
// the thread hand-over costs far more than the decoding (on a busy machine 20 times the
// single-threaded time), and its per-block decoding goes through a scratch block and a pixel
// copy. Here each block is written straight into the rows, in either channel order, with the
// values libsquish gives.
#include <cstddef>
#include <cstdint>

namespace txdv::editor {

// Bytes of DXT data for a width x height picture (squish::GetStorageRequirements, counted in
// size_t); flags are squish::kDxt1, kDxt3 or kDxt5.
std::size_t DxtStorageSize(int width, int height, int flags);

// Decodes DxtStorageSize(width, height, flags) bytes of blocks into width x height pixels of
// 4 bytes: red, green, blue, alpha as squish::DecompressImage writes them, or with blueFirst the
// same values as blue, green, red, alpha (the picture's order). Pixels of partial blocks outside
// the picture are dropped.
void DecodeDxtImage(std::uint8_t* pixels, int width, int height, const std::uint8_t* blocks, int flags,
                    bool blueFirst = false);

} // namespace txdv::editor
