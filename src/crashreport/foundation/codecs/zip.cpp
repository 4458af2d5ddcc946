#include "crashreport/foundation/codecs/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

std::uint32_t DeflateBuffer(const void* source, void* destination, std::uint32_t sourceLength,
                            std::uint32_t destinationSize) {
    if ((source == nullptr && sourceLength != 0) || destination == nullptr || destinationSize == 0) return 0;
    z_stream z{};
    if (deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    // Level 2 already has these; stated so the format does not follow a zlib that retunes it.
    deflateTune(&z, 4, 5, 16, 8);
    z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    z.avail_in = sourceLength;
    z.next_out = static_cast<Bytef*>(destination);
    z.avail_out = destinationSize;
    const int result = deflate(&z, Z_FINISH);
    const auto written = static_cast<std::uint32_t>(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? written : 0;
}

std::uint32_t InflateBuffer(const void* source, void* destination, std::uint32_t sourceLength,
                            std::uint32_t destinationLength) {
    if (source == nullptr || destination == nullptr || sourceLength == 0 || destinationLength == 0) return 0;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    z.avail_in = sourceLength;
    z.next_out = static_cast<Bytef*>(destination);
    z.avail_out = destinationLength;
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    inflateEnd(&z);
    return whole ? destinationLength : 0;
}

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto CrcTable = MakeCrcTable();

std::uint32_t GetU32(const AnsiString& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Inflates into out, growing it as output arrives, until the stream ends, fails, or gives
// more than length bytes; the result of the last inflate call (Z_DATA_ERROR for a longer stream).
int InflateAll(z_stream& z, std::uint32_t length, AnsiString& out) {
    for (;;) {
        const std::size_t have = out.size();
        if (have == length) {
            // One byte more would show a stream longer than stated.
            char extra;
            z.next_out = reinterpret_cast<Bytef*>(&extra);
            z.avail_out = 1;
            const int result = inflate(&z, Z_FINISH);
            return z.avail_out == 0 ? Z_DATA_ERROR : result;
        }
        const std::size_t step = std::min<std::size_t>(length - have, std::max<std::size_t>(have, 65536));
        out.resize(have + step);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        z.avail_out = static_cast<uInt>(step);
        const int result = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (result != Z_OK) return result;
    }
}

} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (p == nullptr) return crc;
    for (std::size_t i = 0; i < length; ++i) crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

AnsiString UnpackCompressedStr(const AnsiString& data) {
    if (data.size() <= 12 || data.size() - 12 > std::numeric_limits<uInt>::max()) return {};
    const std::uint32_t length = GetU32(data, 0);
    const std::uint32_t crc = GetU32(data, 8);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    struct InflateEnd {
        z_stream& Stream;
        ~InflateEnd() { inflateEnd(&Stream); }
    } end{z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + 12));
    z.avail_in = static_cast<uInt>(data.size() - 12);
    // The stated length comes from the data: the buffer grows only as far as output arrives,
    // and a stream that really inflates past what memory allows is a failed unpack, not a throw.
    AnsiString out;
    int result;
    try {
        result = InflateAll(z, length, out);
    } catch (const std::bad_alloc&) {
        return {};
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0 && out.size() == length;
    if (!whole || ~Crc32Update(0xFFFFFFFFu, out.data(), out.size()) != crc) return {};
    return out;
}

// --- zip archives

namespace {

class ByteWriter {
public:
    void U16(std::uint32_t v) {
        Bytes.push_back(static_cast<char>(v & 0xFF));
        Bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    std::string Bytes;
};

struct ZipEntry {
    std::string Name; // UTF-8
    std::uint32_t DosTime = 0, DosDate = 0, Crc = 0, PackedSize = 0, Size = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;
};

// Version 2.0, and for "made by" the host system Unix (3), so unzip restores the permissions.
constexpr std::uint32_t ZipVersion = 20;
constexpr std::uint32_t ZipMadeByUnix = (3u << 8) | ZipVersion;
constexpr std::uint32_t ZipUtf8Names = 0x0800;
constexpr std::uint32_t ZipDeflated = 8;

// Bytes 4..29 of the local header, which the central entry repeats.
void PutEntryFields(ByteWriter& w, const ZipEntry& e) {
    w.U16(ZipVersion);
    w.U16(ZipUtf8Names);
    w.U16(ZipDeflated);
    w.U16(e.DosTime);
    w.U16(e.DosDate);
    w.U32(e.Crc);
    w.U32(e.PackedSize);
    w.U32(e.Size);
    w.U16(static_cast<std::uint32_t>(e.Name.size()));
    w.U16(0);
}

void DosDateTime(std::time_t when, std::uint32_t& dosTime, std::uint32_t& dosDate) {
    std::tm t{};
    if (localtime_r(&when, &t) == nullptr) t = std::tm{};
    // DOS dates run from 1980 to 2107; times outside are pinned to the nearest end.
    if (t.tm_year < 80) {
        t = std::tm{};
        t.tm_year = 80;
        t.tm_mday = 1;
    } else if (t.tm_year > 207) {
        t = std::tm{};
        t.tm_year = 207;
        t.tm_mon = 11;
        t.tm_mday = 31;
        t.tm_hour = 23;
        t.tm_min = 59;
        t.tm_sec = 58;
    }
    dosTime = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
    dosDate = static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

class Fd {
public:
    explicit Fd(int fd = -1) : Value(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool Close() {
        const int fd = Value;
        Value = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    int Value;
};

// The whole of a regular file small enough for a zip entry, with its status; false when it
// cannot be opened or read whole. The file is read to its end, not to the size it reports:
// the kernel's files under /proc report 0 and still have content.
bool ReadWholeFile(const std::string& name, std::string& data, struct stat& status) {
    // Non-blocking, so a FIFO in the list cannot stall the crash reporter.
    Fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Value < 0 || ::fstat(fd.Value, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // The deflate buffer of size * 11 / 10 + 12 bytes must fit the 32-bit sizes.
    constexpr std::size_t MaxEntrySize = 0xE8000000;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > MaxEntrySize) return false;
    std::size_t done = 0;
    try {
        // One byte more than reported, so that a file of its reported size ends in one read.
        data.assign(static_cast<std::size_t>(status.st_size) + 1, '\0');
        for (;;) {
            if (done == data.size()) {
                if (data.size() > MaxEntrySize) return false;
                data.resize(std::min(std::max<std::size_t>(data.size() * 2, 65536), MaxEntrySize + 1));
            }
            const ssize_t n = ::read(fd.Value, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    data.resize(done);
    return true;
}

// Read from /proc: setting and restoring umask() would give other threads a wrong mask meanwhile.
mode_t ProcessUmask() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

class ZipOutput {
public:
    explicit ZipOutput(std::string target) : Target(std::move(target)) {
        std::string pattern = Target + ".XXXXXX";
        File.Value = ::mkstemp(pattern.data());
        if (File.Value >= 0) Temp = std::move(pattern);
    }
    ~ZipOutput() {
        File.Close();
        if (!Temp.empty()) ::unlink(Temp.c_str());
    }
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    bool IsOpen() const { return File.Value >= 0; }
    std::uint64_t Position() const { return Written; }

    bool Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(File.Value, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        Written += bytes.size();
        return true;
    }

    // Gives the archive the permissions a newly created file gets and puts it in place.
    bool Commit() {
        if (::fchmod(File.Value, 0666 & ~ProcessUmask()) != 0 || !File.Close()) return false;
        if (::rename(Temp.c_str(), Target.c_str()) != 0) return false;
        Temp.clear();
        return true;
    }

private:
    std::string Target;
    std::string Temp;
    Fd File;
    std::uint64_t Written = 0;
};

} // namespace

bool WriteZipArchive(const WideString& zipFileName, const std::vector<WideString>& fileNames,
                     const std::vector<WideString>& storedNames) {
    if (zipFileName.empty()) return false;
    ZipOutput zip(WideToUtf8(zipFileName));
    if (!zip.IsOpen()) return false;

    std::vector<ZipEntry> entries;
    std::string data;
    std::string packed;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        struct stat status {};
        if (!ReadWholeFile(WideToUtf8(fileNames[i]), data, status)) continue;

        ZipEntry e;
        const bool named = i < storedNames.size() && !storedNames[i].empty();
        e.Name = WideToUtf8(named ? storedNames[i] : PathFileNameW(fileNames[i]));
        if (e.Name.empty() || e.Name.size() > 0xFFFF) continue;
        e.Size = static_cast<std::uint32_t>(data.size());
        e.Crc = ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
        const std::uint64_t room = std::uint64_t{e.Size} * 11 / 10 + 12;
        try {
            packed.resize(static_cast<std::size_t>(room));
        } catch (const std::bad_alloc&) {
            continue;
        }
        e.PackedSize = DeflateBuffer(data.data(), packed.data(), e.Size, static_cast<std::uint32_t>(room));
        if (e.PackedSize == 0) continue;
        packed.resize(e.PackedSize);
        DosDateTime(status.st_mtime, e.DosTime, e.DosDate);
        e.ExternalAttributes = static_cast<std::uint32_t>(status.st_mode & 0xFFFF) << 16;
        if (zip.Position() > 0xFFFFFFFFu || entries.size() >= 0xFFFF) return false;
        e.LocalHeaderOffset = static_cast<std::uint32_t>(zip.Position());

        ByteWriter header;
        header.U32(0x04034B50);
        PutEntryFields(header, e);
        if (!zip.Write(header.Bytes) || !zip.Write(e.Name) || !zip.Write(packed)) return false;
        entries.push_back(std::move(e));
    }
    if (entries.empty()) return false;

    const std::uint64_t directoryOffset = zip.Position();
    std::uint64_t directorySize = 0;
    for (const ZipEntry& e : entries) {
        ByteWriter central;
        central.U32(0x02014B50);
        central.U16(ZipMadeByUnix);
        PutEntryFields(central, e);
        central.U16(0); // comment length
        central.U16(0); // disk number start
        central.U16(0); // internal attributes
        central.U32(e.ExternalAttributes);
        central.U32(e.LocalHeaderOffset);
        if (!zip.Write(central.Bytes) || !zip.Write(e.Name)) return false;
        directorySize += 46 + e.Name.size();
    }
    if (directoryOffset > 0xFFFFFFFFu || directorySize > 0xFFFFFFFFu) return false;
    ByteWriter end;
    end.U32(0x06054B50);
    end.U16(0);
    end.U16(0);
    end.U16(static_cast<std::uint32_t>(entries.size()));
    end.U16(static_cast<std::uint32_t>(entries.size()));
    end.U32(static_cast<std::uint32_t>(directorySize));
    end.U32(static_cast<std::uint32_t>(directoryOffset));
    end.U16(0);
    return zip.Write(end.Bytes) && zip.Commit();
}

} // namespace txdv::vel
