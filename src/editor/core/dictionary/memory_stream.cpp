/*
 * Implements a byte vector with one position for both reading and writing. Read copies what is
 * left, Take hands out a view into the vector without copying, and Write overwrites from the
 * position and grows the vector past its end. WriteU16 and WriteU32 store values little-endian.
 */
#include "editor/core/dictionary/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "common/checked.h"

namespace txdv::editor {

void MemoryStream::Seek(std::size_t position) {
    if (position > data_.size()) throw RangeError("Stream position out of range");
    pos_ = position;
}

// A short read does not throw: at the end it copies nothing and returns 0.
std::size_t MemoryStream::Read(void* dest, std::size_t count) {
    const std::size_t n = std::min(count, Remaining());
    if (n > 0) std::memcpy(dest, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::span<const std::uint8_t> MemoryStream::Take(std::size_t count) {
    if (count > Remaining()) throw RangeError("Read beyond the end of the stream");
    std::span<const std::uint8_t> bytes(data_.data() + pos_, count);
    pos_ += count;
    return bytes;
}

// CheckedAdd is applied to the end position pos_ + count. Capacity at least doubles when it is
// exceeded, so repeated appends do not reallocate each time.
void MemoryStream::Write(const void* source, std::size_t count) {
    if (count == 0) return;
    const std::size_t end = CheckedAdd(pos_, count);
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    if (pos_ == data_.size()) {
        // Appending: copy once, without zero-filling the new bytes first.
        if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() * 2));
        data_.insert(data_.end(), bytes, bytes + count);
        pos_ = end;
        return;
    }
    // Seek keeps pos_ within size, so no gap forms. For example, with size 10 and position 8,
    // writing 4 bytes resizes to 12, and memcpy then overwrites bytes 8 to 11.
    if (end > data_.size()) {
        if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() * 2));
        data_.resize(end);
    }
    std::memcpy(data_.data() + pos_, source, count);
    pos_ = end;
}

// The low byte is stored first.
void MemoryStream::WriteU16(std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    Write(b, 2);
}

void MemoryStream::WriteU32(std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    Write(b, 4);
}

} // namespace txdv::editor
