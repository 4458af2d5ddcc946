#pragma once
// File formats never touch files themselves: they read and write through a set of eight I/O
// functions on an opaque handle. The file set wraps a file in a 16 KiB buffered stream, so the
// many small reads of a header or an RLE decoder cost no system call.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <variant>
#include <vector>

namespace txdv::imaging {

using TImagingHandle = void*;

// Seek origins of SetPosition.
inline constexpr int32_t smFromBeginning = 0;
inline constexpr int32_t smFromCurrent = 1;
inline constexpr int32_t smFromEnd = 2;

// A block of memory read and written in place by the memory set; it never grows.
struct TMemoryIORec {
    uint8_t* Data = nullptr;
    int32_t Position = 0;
    int32_t Size = 0;
};

// What an I/O set opens: a file name for the file set, a stream for the stream set, a memory
// block for the memory set.
using TIOTarget = std::variant<std::filesystem::path, std::iostream*, TMemoryIORec*>;

struct TIOFunctions {
    TImagingHandle (*OpenForReading)(const TIOTarget& Target) = nullptr;
    TImagingHandle (*OpenForWriting)(const TIOTarget& Target) = nullptr;
    void (*CloseFile)(TImagingHandle Handle) = nullptr;
    bool (*AtEnd)(TImagingHandle Handle) = nullptr;
    int32_t (*SetPosition)(TImagingHandle Handle, int32_t Offset, int32_t Origin) = nullptr;
    int32_t (*GetPosition)(TImagingHandle Handle) = nullptr;
    int32_t (*ReadBytes)(TImagingHandle Handle, void* Buffer, int32_t Count) = nullptr;
    int32_t (*PutBytes)(TImagingHandle Handle, const void* Buffer, int32_t Count) = nullptr;
};

// A plain file opened through POSIX calls. Failures to open raise std::runtime_error naming the file.
class TFileStream {
public:
    enum class TMode { Read, Create, ReadWrite };
    TFileStream(const std::filesystem::path& FileName, TMode Mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Return -1 on failure, as the system calls do.
    int64_t Seek(int64_t Position) noexcept;
    int64_t Read(void* Buffer, int64_t Count) noexcept;
    int64_t Write(const void* Buffer, int64_t Count) noexcept;
    int64_t Size() const;
    // Pushes written data to the disk; raises std::runtime_error on failure.
    void Sync();
    TMode Mode() const { return Mode_; }

private:
    int Fd_ = -1;
    TMode Mode_;
};

// A 16 KiB window over a file stream. Positions may go past the end of the file; a write there
// fills the gap with zero bytes.
class TBufferedStream {
public:
    static constexpr int32_t BlockCapacity = 16384;

    explicit TBufferedStream(std::unique_ptr<TFileStream> FileStream);
    // Flushes what Close did not; errors are lost here, so callers that care call Close first.
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count);
    int32_t Write(const void* Buffer, int32_t Count);
    int32_t Seek(int32_t Offset, int32_t Origin);
    int32_t Tell() const { return static_cast<int32_t>(BlockStart + BlockOffset); }
    int32_t Size() const { return static_cast<int32_t>(KnownSize); }
    // Flushes unwritten bytes and leaves the file stream at the current position; raises on failure.
    void Close();

private:
    void FillBuffer();
    void FlushBuffer();
    void FlushIfModified();
    void EmptyBuffer();
    // Zeroes the buffer between the valid bytes and a write that starts beyond them.
    void ZeroGapTo(int32_t Offset);

    std::vector<uint8_t> BlockData;
    int64_t BlockStart = 0;   // file position of the buffer's first byte, a multiple of BlockCapacity
    int32_t BlockOffset = 0;  // position inside the buffer
    int32_t BlockFill = 0;    // valid bytes in the buffer
    int64_t KnownSize = 0;
    bool Modified = false;
    std::unique_ptr<TFileStream> FileStream;
};

// The three sets. FileIO handles are TBufferedStream objects; StreamIO handles are the streams
// themselves; MemoryIO handles are the TMemoryIORec given.
extern const TIOFunctions FileIO;
extern const TIOFunctions StreamIO;
extern const TIOFunctions MemoryIO;

// Makes the file set the current set.
void ResetIoToFile();
// Copies the current set into the working set; called before each load, save and detection.
void SelectCurrentIo();
// Copies the working set into a format's local record.
void ReadIoFunctions(TIOFunctions& Set);
// The current set (what SelectCurrentIo will copy).
const TIOFunctions& CurrentIo();

}  // namespace txdv::imaging
