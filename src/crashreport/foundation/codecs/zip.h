#pragma once
// The crash reporter's layer over zlib: raw deflate and exact-size inflate of memory buffers,
// CRC-32, compressed strings and zip archives. None raises.
#include <cstdint>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Raw deflate (no zlib header, 32 KB window, memory level 8, zlib's level-2 greedy tuning) of
// sourceLength bytes into destination, finished in one call. Returns the bytes written, 0 when
// they do not fit destinationSize or zlib fails. Callers give sourceLength * 11 / 10 + 12 bytes.
std::uint32_t DeflateBuffer(const void* source, void* destination, std::uint32_t sourceLength,
                            std::uint32_t destinationSize);
// Raw inflate: destinationLength when the whole source was one complete stream that gave exactly
// destinationLength bytes, else 0 (destination may then hold part of the output).
std::uint32_t InflateBuffer(const void* source, void* destination, std::uint32_t sourceLength,
                            std::uint32_t destinationLength);

// The reflected CRC-32 (polynomial 0xEDB88320) continued from crc, without the initial or final
// complement: a whole CRC-32 is ~Crc32Update(0xFFFFFFFF, data, length).
std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::size_t length);

// The text inside a CompressedStr (uncompressed length, 4 unused bytes, CRC-32, raw deflate
// data): empty when it is 12 bytes or shorter, does not inflate to exactly that length, or the
// CRC-32 differs. The stated length is never allocated before the data delivers it.
AnsiString UnpackCompressedStr(const AnsiString& data);

// Writes a zip archive of the listed files, in list order, each deflated. Entry i is stored
// under storedNames[i] when that exists and is not empty, else under the file name after its
// last separator; names are stored as UTF-8. Files that cannot be opened or read whole (or are
// not regular files, or too large for a zip entry) are skipped; each is read to its end, whatever
// size it reports. The archive is written to a
// temporary file beside zipFileName and renamed over it at the end, so a failure (nothing
// stored, a write that fails) leaves no archive and keeps an older one. True on success.
bool WriteZipArchive(const WideString& zipFileName, const std::vector<WideString>& fileNames,
                     const std::vector<WideString>& storedNames);

} // namespace txdv::vel
