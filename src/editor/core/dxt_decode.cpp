/*
 * Decodes DXT block data block by block in the calling thread and gives the byte size that such
 * data takes. DecodeDxtImage reads exactly DxtStorageSize bytes for the same sides and flags, one
 * block per 4x4 tile in row order.
 */
#include "editor/core/dxt_decode.h"

#include <algorithm>
#include <cstring>

#include <squish.h>

namespace txdv::editor {

std::size_t DxtStorageSize(int width, int height, int flags) {
    // squish counts in int, which wraps to 0 for DXT3/DXT5 at the largest sides a file can give.
    const auto blocksAcross = static_cast<std::size_t>(std::max(width, 0) + 3) / 4;
    const auto blocksDown = static_cast<std::size_t>(std::max(height, 0) + 3) / 4;
    // Example: a 10x6 DXT1 picture gives 3 blocks across and 2 down, so 3 * 2 * 8 = 48 bytes. A
    // negative side counts as 0 and gives 0 bytes.
    return blocksAcross * blocksDown * ((flags & squish::kDxt1) != 0 ? 8 : 16);
}

void DecodeDxtImage(std::uint8_t* rgba, int width, int height, const std::uint8_t* blocks, int flags) {
    const std::size_t blockBytes = (flags & squish::kDxt1) != 0 ? 8 : 16;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::uint8_t pixels[64];
    for (int by = 0; by < height; by += 4) {
        const int rows = std::min(4, height - by);
        for (int bx = 0; bx < width; bx += 4) {
            squish::Decompress(pixels, blocks, flags);
            blocks += blockBytes;
            // The last column and row of blocks may reach past the picture, so only the columns
            // (bytes) and rows inside it are copied out of the 4x4 block.
            const std::size_t bytes = static_cast<std::size_t>(std::min(4, width - bx)) * 4;
            std::uint8_t* target = rgba + static_cast<std::size_t>(by) * rowBytes + static_cast<std::size_t>(bx) * 4;
            for (int y = 0; y < rows; ++y) std::memcpy(target + static_cast<std::size_t>(y) * rowBytes, pixels + y * 16, bytes);
        }
    }
}

} // namespace txdv::editor
