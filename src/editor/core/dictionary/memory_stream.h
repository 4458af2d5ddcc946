#pragma once
// A growable byte buffer with a read/write position, as the dictionary reader and writer use it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace txdv::editor {

class MemoryStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    std::size_t Size() const { return data_.size(); }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    // Any position up to Size(); raises txdv::RangeError beyond.
    void Seek(std::size_t position);

    // Reads up to count bytes (what is left), returns how many were read.
    std::size_t Read(void* dest, std::size_t count);
    // The next count bytes without copying, the position moved past them. Raises
    // txdv::RangeError when fewer remain.
    std::span<const std::uint8_t> Take(std::size_t count);

    // Writes at the position, growing the buffer as needed.
    void Write(const void* source, std::size_t count);
    void Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
    void WriteU16(std::uint16_t value);
    void WriteU32(std::uint32_t value);
    void Reserve(std::size_t capacity) { data_.reserve(capacity); }

    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::vector<std::uint8_t>& Data() { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

} // namespace txdv::editor
