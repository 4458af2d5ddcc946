#pragma once
// Checked reads and writes through the working I/O set, shared by the BMP and TGA formats. Every
// size a file gives is measured against what the stream still holds before it is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility> // checked.h needs std::in_range and std::cmp_less

#include "common/checked.h"
#include "imaging/imaging.h"
#include "imaging/imaging_io.h"

namespace txdv::imaging {

class TFormatIo {
public:
    explicit TFormatIo(TImagingHandle Handle) : Handle_(Handle) { ReadIoFunctions(Io_); }

    [[nodiscard]] std::int64_t Position() const { return Io_.GetPosition(Handle_); }

    // Size of the whole stream; the position is kept.
    [[nodiscard]] std::int64_t Size() const {
        const std::int32_t here = Io_.GetPosition(Handle_);
        const std::int32_t end = Io_.SetPosition(Handle_, 0, smFromEnd);
        Io_.SetPosition(Handle_, here, smFromBeginning);
        return end;
    }

    // Bytes between the position and the end of the stream (0 when the position lies beyond it).
    [[nodiscard]] std::int64_t Remaining() const {
        const std::int64_t left = Size() - Position();
        return left > 0 ? left : 0;
    }

    void Seek(std::int64_t Position) const {
        Io_.SetPosition(Handle_, CheckedCast<std::int32_t>(Position), smFromBeginning);
    }
    void SeekBy(std::int64_t Offset) const {
        Io_.SetPosition(Handle_, CheckedCast<std::int32_t>(Offset), smFromCurrent);
    }

    // Reads up to Count bytes; returns how many arrived.
    std::size_t ReadSome(void* Buffer, std::size_t Count) const {
        const std::int32_t got = Io_.ReadBytes(Handle_, Buffer, CheckedCast<std::int32_t>(Count));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // Reads exactly Count bytes or raises EImagingError naming What.
    void ReadExact(void* Buffer, std::size_t Count, const char* What) const {
        if (ReadSome(Buffer, Count) != Count) throw EImagingError(std::string(What) + " is truncated");
    }

    void Write(const void* Buffer, std::size_t Count) const {
        if (Count == 0) return;
        if (Io_.PutBytes(Handle_, Buffer, CheckedCast<std::int32_t>(Count)) != static_cast<std::int32_t>(Count))
            throw EImagingError("Could not write the whole image file");
    }

private:
    TImagingHandle Handle_;
    TIOFunctions Io_;
};

// Width x Height x PixelBytes of an image a file asks for, or EImagingError naming What when the
// size is not positive or the pixel data would not fit 32 bits.
inline std::int32_t CheckedImageSize(std::int64_t Width, std::int64_t Height, std::int32_t PixelBytes,
                                     const char* What) {
    const std::string size = std::to_string(Width) + " x " + std::to_string(Height);
    if (Width <= 0 || Height <= 0) throw EImagingError(std::string(What) + " has an invalid size " + size);
    try {
        return CheckedMul<std::int32_t>(CheckedCast<std::int32_t>(Width), CheckedCast<std::int32_t>(Height),
                                        PixelBytes);
    } catch (const OverflowError&) {
        throw EImagingError(std::string(What) + " is too large: " + size);
    }
}

// Little-endian fields of file headers.
inline std::uint16_t GetLE16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | P[1] << 8); }
inline std::uint32_t GetLE32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
           static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}
inline void PutLE16(std::uint8_t* P, std::uint32_t V) {
    P[0] = static_cast<std::uint8_t>(V);
    P[1] = static_cast<std::uint8_t>(V >> 8);
}
inline void PutLE32(std::uint8_t* P, std::uint32_t V) {
    PutLE16(P, V);
    PutLE16(P + 2, V >> 16);
}

} // namespace txdv::imaging
