/*
 * Provides three interchangeable I/O function sets: one for files named by a path, one for a
 * caller's std::iostream and one for a caller's memory block. Each set is a table of functions
 * that pass an opaque handle, returned by the open function, to seek, tell, read, write and close.
 * The file set wraps a POSIX descriptor in TBufferedStream, which caches one block of the file,
 * tracks the logical size across writes and writes a block back when leaving it or on Close. The
 * handle allocated by the file open functions is freed by FileClose, while the stream and memory
 * handles stay owned by the caller. CurrentSet and WorkingSet are file-scope globals that fall
 * back to the file set the first time they are read while still empty.
 */
#include "imaging/imaging_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/checked.h"
#include "common/errors.h"

namespace txdv::imaging {

namespace {

[[noreturn]] void RaiseFileError(const char* What, const std::filesystem::path& FileName, int Error) {
    // The message reads: What "file name". followed by the system's text for the error number.
    throw std::runtime_error(std::string(What) + " \"" + FileName.string() + "\". " + std::strerror(Error));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::filesystem::path& FileName, TMode Mode) : Mode_(Mode) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec. The mode
    // 0666 applies only when a file is created, and it is further reduced by the process umask.
    int flags = O_CLOEXEC;
    switch (Mode) {
        case TMode::Read: flags |= O_RDONLY; break;
        // Read access too: the buffered stream reloads a block before it overwrites part of it.
        case TMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case TMode::ReadWrite: flags |= O_RDWR; break;
    }
    do {
        Fd_ = ::open(FileName.c_str(), flags, 0666);
    } while (Fd_ < 0 && errno == EINTR);
    if (Fd_ < 0) RaiseFileError(Mode == TMode::Create ? "Cannot create file" : "Cannot open file", FileName, errno);
    struct stat st {};
    // A read-only open can succeed on a directory, so fstat checks the result; the descriptor is
    // closed before the error is raised, since the destructor does not run when a constructor
    // throws.
    if (::fstat(Fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(Fd_);
        Fd_ = -1;
        RaiseFileError("Cannot open file", FileName, EISDIR);
    }
}

TFileStream::~TFileStream() {
    if (Fd_ >= 0) ::close(Fd_);
}

// A negative position returns -1 without calling lseek; otherwise the result of lseek is returned,
// which is -1 on failure.
int64_t TFileStream::Seek(int64_t Position) noexcept {
    if (Position < 0) return -1;
    return ::lseek(Fd_, static_cast<off_t>(Position), SEEK_SET);
}

// Reads until Count bytes arrive or end of file is reached, retrying on EINTR. An error after some
// bytes returns the bytes read so far; -1 means that nothing was read.
int64_t TFileStream::Read(void* Buffer, int64_t Count) noexcept {
    auto* p = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::read(Fd_, p + done, static_cast<size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) noexcept {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(Fd_, p + done, static_cast<size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        // Stops at an error or a zero-byte write and returns the short count; FlushBuffer treats
        // that as failure.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Size() const {
    struct stat st {};
    if (::fstat(Fd_, &st) != 0) throw std::runtime_error(std::string("Cannot query file size. ") + std::strerror(errno));
    return st.st_size;
}

void TFileStream::Sync() {
    // EINVAL and EROFS are ignored; they come from descriptors that do not support
    // synchronization.
    if (::fdatasync(Fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw std::runtime_error(std::string("Cannot write file to disk. ") + std::strerror(errno));
}

// ---------------------------------------------------------------------------------------------
// TBufferedStream

TBufferedStream::TBufferedStream(std::unique_ptr<TFileStream> Stream)
    : BlockData(BlockCapacity), FileStream(std::move(Stream)) {
    // KnownSize starts as the size on disk and grows with writes. Files over the int32 maximum are
    // rejected because the Read, Write and Seek methods of this class use 32-bit positions.
    KnownSize = FileStream->Size();
    if (KnownSize > std::numeric_limits<int32_t>::max()) throw RangeError();
}

TBufferedStream::~TBufferedStream() {
    try {
        Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report; Close already did when it could
    }
}

void TBufferedStream::Close() {
    // A second Close does nothing, because FileStream is already reset.
    if (!FileStream) return;
    FlushIfModified();
    // Leaves the file position at the logical position before the descriptor is closed by the
    // reset below.
    FileStream->Seek(BlockStart + BlockOffset);
    // A saved file is renamed over the old one next: it must be on the disk before that.
    if (FileStream->Mode() == TFileStream::TMode::Create) FileStream->Sync();
    FileStream.reset();
}

void TBufferedStream::FillBuffer() {
    if (FileStream->Seek(BlockStart) < 0) throw std::runtime_error("TBufferedStream.ReadBuffer: seek failed");
    const int64_t n = FileStream->Read(BlockData.data(), BlockCapacity);
    // Getting no bytes also throws. This is why Write loads a block only when it starts before
    // KnownSize.
    if (n <= 0) throw std::runtime_error("TBufferedStream.ReadBuffer: read failed");
    BlockFill = static_cast<int32_t>(n);
}

void TBufferedStream::FlushBuffer() {
    if (FileStream->Seek(BlockStart) < 0) throw std::runtime_error("TBufferedStream.WriteBuffer: seek failed");
    // Modified is not cleared here; callers do that once the write has succeeded.
    if (FileStream->Write(BlockData.data(), BlockFill) < BlockFill)
        throw std::runtime_error("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::FlushIfModified() {
    if (!Modified) return;
    FlushBuffer();
    Modified = false;
}

void TBufferedStream::EmptyBuffer() {
    // A fill of 0 marks the buffer as not loaded, so the next Read or Write loads the block first.
    BlockOffset = 0;
    BlockFill = 0;
}

void TBufferedStream::ZeroGapTo(int32_t Offset) {
    // After a seek past the valid bytes of a block, the gap is zeroed so a flush never writes
    // stale buffer contents. Example: with BlockFill 100 and a write at offset 300, bytes 100..299
    // become 0.
    if (Offset > BlockFill) std::fill(BlockData.begin() + BlockFill, BlockData.begin() + Offset, uint8_t{0});
}

int32_t TBufferedStream::Read(void* Buffer, int32_t Count) {
    if (!FileStream) throw std::logic_error("TBufferedStream: stream is closed");
    const int64_t position = BlockStart + BlockOffset;
    // The request is cut at KnownSize, so reading at or past the end returns 0, and a read of 50
    // bytes 20 bytes before the end returns 20.
    const int64_t count = std::min<int64_t>(Count, KnownSize - position);
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    for (;;) {
        if (BlockFill == 0) FillBuffer();
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(count - done, BlockCapacity - BlockOffset));
        // Bytes past the valid part lie in a gap the stream has not written yet: they read as zero.
        const int32_t valid = std::clamp(BlockFill - BlockOffset, 0, piece);
        std::memcpy(out + done, BlockData.data() + BlockOffset, static_cast<size_t>(valid));
        std::memset(out + done + valid, 0, static_cast<size_t>(piece - valid));
        done += piece;
        BlockOffset += piece;
        // On reaching the end of the block, a modified block is written back before the buffer
        // moves to the next block.
        if (BlockOffset == BlockCapacity) {
            FlushIfModified();
            BlockStart += BlockCapacity;
            EmptyBuffer();
        }
        if (done == count) break;
    }
    return static_cast<int32_t>(count);
}

int32_t TBufferedStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    if (!FileStream) throw std::logic_error("TBufferedStream: stream is closed");
    // The check is made before any byte is copied, so a write that would pass the 32-bit limit
    // changes nothing.
    if (BlockStart + BlockOffset + Count > std::numeric_limits<int32_t>::max())
        throw RangeError();
    const auto* in = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        // Keep the old bytes of a block that is only partly overwritten.
        if (BlockFill == 0 && BlockStart < KnownSize) FillBuffer();
        ZeroGapTo(BlockOffset);
        const int32_t piece = std::min(Count - done, BlockCapacity - BlockOffset);
        std::memcpy(BlockData.data() + BlockOffset, in + done, static_cast<size_t>(piece));
        Modified = true;
        done += piece;
        BlockOffset += piece;
        // BlockFill and KnownSize only grow, so overwriting earlier bytes does not shrink the
        // file.
        BlockFill = std::max(BlockFill, BlockOffset);
        KnownSize = std::max(KnownSize, BlockStart + BlockFill);
        // A full block is written at once and the buffer moves on, so Modified stays false across
        // block boundaries.
        if (BlockOffset == BlockCapacity) {
            FlushBuffer();
            Modified = false;
            BlockStart += BlockCapacity;
            EmptyBuffer();
        }
    }
    // Returns Count in every case; write failures are thrown, not counted.
    return Count;
}

int32_t TBufferedStream::Seek(int32_t Offset, int32_t Origin) {
    int64_t base = 0;
    switch (Origin) {
        case smFromBeginning: base = 0; break;
        case smFromCurrent: base = BlockStart + BlockOffset; break;
        case smFromEnd: base = KnownSize; break;
        default: throw std::runtime_error("TBufferedStream.Seek: invalid origin");
    }
    // The target is computed in 64 bits, so an overflow is caught by the range test below and does
    // not wrap.
    const int64_t target = base + Offset;
    if (target < std::numeric_limits<int32_t>::min() || target > std::numeric_limits<int32_t>::max())
        throw RangeError();
    // Rounded down, also for a target before the start (reading there then fails to seek).
    int64_t start = target / BlockCapacity * BlockCapacity;
    // Division truncates toward zero, so a target of -1 first gives 0; the correction moves the
    // start to minus one block.
    if (start > target) start -= BlockCapacity;
    // A seek inside the current block keeps the loaded buffer and its pending changes; only a
    // change of block writes the buffer back and empties it.
    if (start != BlockStart) {
        if (!FileStream) throw std::logic_error("TBufferedStream: stream is closed");
        FlushIfModified();
        BlockStart = start;
        EmptyBuffer();
    }
    BlockOffset = static_cast<int32_t>(target - BlockStart);
    return static_cast<int32_t>(target);
}

// ---------------------------------------------------------------------------------------------
// File set

namespace {

const std::filesystem::path& FileNameOf(const TIOTarget& Target) {
    const auto* name = std::get_if<std::filesystem::path>(&Target);
    // Only the path alternative of the target is accepted.
    if (name == nullptr) throw std::invalid_argument("The file I/O functions open file names only");
    return *name;
}

// The handle is the TBufferedStream released by FileOpenRead or FileOpenWrite.
TBufferedStream* AsBuffered(TImagingHandle Handle) { return static_cast<TBufferedStream*>(Handle); }

void CheckOrigin(int32_t Origin) {
    // The origin is a 16-bit value underneath.
    if (Origin < 0 || Origin > 65535) throw RangeError();
}

TImagingHandle FileOpenRead(const TIOTarget& Target) {
    // If the buffered stream's constructor throws, the unique_ptr closes the file.
    auto file = std::make_unique<TFileStream>(FileNameOf(Target), TFileStream::TMode::Read);
    return std::make_unique<TBufferedStream>(std::move(file)).release();  // FileClose takes it back
}

TImagingHandle FileOpenWrite(const TIOTarget& Target) {
    auto file = std::make_unique<TFileStream>(FileNameOf(Target), TFileStream::TMode::Create);
    return std::make_unique<TBufferedStream>(std::move(file)).release();  // FileClose takes it back
}

void FileClose(TImagingHandle Handle) {
    // Taking ownership first deletes the stream even when Close throws; a null handle is ignored.
    std::unique_ptr<TBufferedStream> stream(AsBuffered(Handle));
    if (stream) stream->Close();
}

bool FileEof(TImagingHandle Handle) { return AsBuffered(Handle)->Tell() == AsBuffered(Handle)->Size(); }

int32_t FileSeek(TImagingHandle Handle, int32_t Offset, int32_t Origin) {
    CheckOrigin(Origin);
    return AsBuffered(Handle)->Seek(Offset, Origin);
}

int32_t FileTell(TImagingHandle Handle) { return AsBuffered(Handle)->Tell(); }

int32_t FileRead(TImagingHandle Handle, void* Buffer, int32_t Count) { return AsBuffered(Handle)->Read(Buffer, Count); }

int32_t FileWrite(TImagingHandle Handle, const void* Buffer, int32_t Count) {
    return AsBuffered(Handle)->Write(Buffer, Count);
}

// ---------------------------------------------------------------------------------------------
// Stream set: one position shared by reading and writing, as a file has.

std::iostream* AsStream(TImagingHandle Handle) { return static_cast<std::iostream*>(Handle); }

TImagingHandle StreamOpen(const TIOTarget& Target) {
    auto* const* stream = std::get_if<std::iostream*>(&Target);
    if (stream == nullptr || *stream == nullptr) throw std::invalid_argument("The stream I/O functions open streams only");
    return *stream;
}

void StreamClose(TImagingHandle) {}

int64_t StreamTell(std::iostream& s) {
    // clear() comes first because tellg returns -1 while fail or eof is set, which happens after a
    // read reaches the end.
    s.clear();
    return static_cast<int64_t>(s.tellg());
}

void StreamMoveTo(std::iostream& s, int64_t Position) {
    s.clear();
    // The get and put positions are moved together, so reading and writing share one position.
    s.seekg(Position);
    s.seekp(Position);
}

int64_t StreamSize(std::iostream& s) {
    const int64_t here = StreamTell(s);
    s.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(s.tellg());
    // Restores the position that was current before measuring the size.
    StreamMoveTo(s, here);
    return size;
}

bool StreamEof(TImagingHandle Handle) { return StreamSize(*AsStream(Handle)) == StreamTell(*AsStream(Handle)); }

int32_t StreamSeek(TImagingHandle Handle, int32_t Offset, int32_t Origin) {
    CheckOrigin(Origin);
    std::iostream& s = *AsStream(Handle);
    int64_t base = 0;
    if (Origin == smFromCurrent) base = StreamTell(s);
    else if (Origin == smFromEnd) base = StreamSize(s);
    else if (Origin != smFromBeginning) return CheckedCast<int32_t>(StreamTell(s));
    const int64_t target = base + Offset;
    if (target < 0) return CheckedCast<int32_t>(StreamTell(s));
    StreamMoveTo(s, target);
    return CheckedCast<int32_t>(target);
}

int32_t StreamGetPosition(TImagingHandle Handle) { return CheckedCast<int32_t>(StreamTell(*AsStream(Handle))); }

int32_t StreamRead(TImagingHandle Handle, void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    std::iostream& s = *AsStream(Handle);
    const int64_t here = StreamTell(s);
    s.read(static_cast<char*>(Buffer), Count);
    const auto n = static_cast<int32_t>(s.gcount());
    // A read that reaches the end sets eof and fail; repositioning to here plus the bytes read
    // clears those flags and moves both positions by exactly that count.
    StreamMoveTo(s, here + n);
    return n;
}

int32_t StreamWrite(TImagingHandle Handle, const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    std::iostream& s = *AsStream(Handle);
    const int64_t here = StreamTell(s);
    s.seekp(here);
    s.write(static_cast<const char*>(Buffer), Count);
    // A failed write restores the old position and reports 0 bytes, even if some bytes went out.
    if (!s) {
        StreamMoveTo(s, here);
        return 0;
    }
    StreamMoveTo(s, here + Count);
    return Count;
}

// ---------------------------------------------------------------------------------------------
// Memory set

TMemoryIORec* AsMemory(TImagingHandle Handle) { return static_cast<TMemoryIORec*>(Handle); }

TImagingHandle MemoryOpen(const TIOTarget& Target) {
    auto* const* rec = std::get_if<TMemoryIORec*>(&Target);
    if (rec == nullptr || *rec == nullptr) throw std::invalid_argument("The memory I/O functions open memory blocks only");
    return *rec;
}

// The memory block belongs to the caller, so closing frees nothing.
void MemoryClose(TImagingHandle) {}

bool MemoryEof(TImagingHandle Handle) { return AsMemory(Handle)->Position == AsMemory(Handle)->Size; }

int32_t MemorySeek(TImagingHandle Handle, int32_t Offset, int32_t Origin) {
    TMemoryIORec& m = *AsMemory(Handle);
    switch (Origin) {
        // The position is not range-checked; outside the block, reads and writes simply move no
        // bytes.
        case smFromBeginning: m.Position = Offset; break;
        case smFromCurrent: m.Position = CheckedAdd(m.Position, Offset); break;
        case smFromEnd: m.Position = CheckedAdd(m.Size, Offset); break;
        default: break;
    }
    return m.Position;
}

int32_t MemoryTell(TImagingHandle Handle) { return AsMemory(Handle)->Position; }

// Bytes that can move at the current position: none when it lies outside the block.
int32_t MemoryAvailable(const TMemoryIORec& m, int32_t Count) {
    // Example: with Size 100 and Position 90, a request for 20 bytes moves 10.
    if (m.Position < 0 || m.Position > m.Size || Count <= 0) return 0;
    return std::min(Count, m.Size - m.Position);
}

int32_t MemoryRead(TImagingHandle Handle, void* Buffer, int32_t Count) {
    TMemoryIORec& m = *AsMemory(Handle);
    const int32_t n = MemoryAvailable(m, Count);
    if (n > 0) std::memcpy(Buffer, m.Data + m.Position, static_cast<size_t>(n));
    m.Position += n;
    return n;
}

// Writing never grows the block: a write is cut at Size, like a read.
int32_t MemoryWrite(TImagingHandle Handle, const void* Buffer, int32_t Count) {
    TMemoryIORec& m = *AsMemory(Handle);
    const int32_t n = MemoryAvailable(m, Count);
    if (n > 0) std::memcpy(m.Data + m.Position, Buffer, static_cast<size_t>(n));
    m.Position += n;
    return n;
}

// The set chosen for use; it stays empty until first read, when it falls back to the file set.
TIOFunctions CurrentSet = {};
// A snapshot of CurrentSet taken by SelectCurrentIo; ReadIoFunctions hands out this copy.
TIOFunctions WorkingSet = {};

}  // namespace

const TIOFunctions FileIO = {FileOpenRead, FileOpenWrite, FileClose, FileEof, FileSeek, FileTell, FileRead, FileWrite};
// The stream set and the memory set each use one open function for both reading and writing,
// because the target is opened, not created.
const TIOFunctions StreamIO = {StreamOpen,        StreamOpen, StreamClose, StreamEof, StreamSeek,
                               StreamGetPosition, StreamRead, StreamWrite};
const TIOFunctions MemoryIO = {MemoryOpen, MemoryOpen, MemoryClose, MemoryEof,
                               MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};

void ResetIoToFile() { CurrentSet = FileIO; }

void SelectCurrentIo() {
    if (CurrentSet.OpenForReading == nullptr) ResetIoToFile();
    // Later changes to CurrentSet reach WorkingSet only through another call to this function.
    WorkingSet = CurrentSet;
}

void ReadIoFunctions(TIOFunctions& Set) {
    if (WorkingSet.OpenForReading == nullptr) SelectCurrentIo();
    Set = WorkingSet;
}

const TIOFunctions& CurrentIo() {
    if (CurrentSet.OpenForReading == nullptr) ResetIoToFile();
    return CurrentSet;
}

}  // namespace txdv::imaging
