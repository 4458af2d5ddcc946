#pragma once
// Where the texture reader takes its bytes from: a memory stream (templates, copies of textures),
// or a dictionary file read piece by piece, so the level data goes from the file straight into the
// textures and the file is never held in memory beside them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "editor/core/dictionary/memory_stream.h"

namespace txdv::editor {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t Size() const = 0;
    virtual std::size_t Position() const = 0;
    std::size_t Remaining() const { return Position() < Size() ? Size() - Position() : 0; }
    // Exactly count bytes into dest; the caller has checked that they remain. Raises TxdFormatError
    // when they cannot be read.
    virtual void Read(std::uint8_t* dest, std::size_t count) = 0;
    // Any position up to Size(); raises txdv::RangeError beyond.
    virtual void Seek(std::size_t position) = 0;
};

// Reads a memory stream from its position and moves that position.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(MemoryStream& stream) : stream_(stream) {}
    std::size_t Size() const override { return stream_.Size(); }
    std::size_t Position() const override { return stream_.Position(); }
    void Read(std::uint8_t* dest, std::size_t count) override;
    void Seek(std::size_t position) override { stream_.Seek(position); }

private:
    MemoryStream& stream_;
};

// Reads a file through a small buffer; large reads go straight into their destination.
class FileSource final : public ByteSource {
public:
    // Raises TxdFormatError "the file cannot be opened: ..." or "it is not a file".
    explicit FileSource(const std::filesystem::path& file);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t Size() const override { return size_; }
    std::size_t Position() const override { return position_; }
    void Read(std::uint8_t* dest, std::size_t count) override;
    void Seek(std::size_t position) override;

private:
    void ReadAt(std::size_t offset, std::uint8_t* dest, std::size_t count) const;

    int fd_ = -1;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferAt_ = 0;  // file offset of buffer_[0]
    std::size_t buffered_ = 0;  // bytes of buffer_ that hold file data
};

} // namespace txdv::editor
