/*
 * Tests CRC-32, raw deflate and inflate, the CompressedStr format and zip archive writing from
 * zip.h. Deflate output must match zlib at level 2 byte for byte and must round trip through an
 * outside checker. Inflate must be told the exact output size. A CompressedStr is a 12-byte header
 * (length at offset 0, an unread word at 4, the CRC at 8) followed by raw deflate, and any
 * malformed, mutated or oversized input must unpack to the empty string. Archives are checked by
 * parsing their end and local headers and by running unzip and a zipinfo checker; ZipFiles keeps
 * the inputs in a temporary directory and hands out UTF-16 paths.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/codecs/zip.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::Check;
using testkit::Quote;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;
namespace fs = std::filesystem;

// Seed 7 is fixed, so the same n always gives the same text. The repeated words give deflate
// matches to find, and the CRLF and hex pieces mix in other bytes.
std::string SampleText(std::size_t n) {
    std::mt19937 rng(7);
    static const char* words[] = {"texture ", "dictionary ", "exception ", "0x0041A2F0 ", "stack\r\n", "mipmap "};
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    // The last word is cut so that the text is exactly n bytes long.
    s.resize(n);
    return s;
}

std::string Deflate(const std::string& data) {
    // Allows about 10% plus 12 bytes for growth, so 100000 input bytes get 110012. The result is
    // trimmed to the count DeflateBuffer returns, and that count is 0 when the output does not
    // fit.
    std::string out(data.size() * 11 / 10 + 12, '\0');
    const auto n = DeflateBuffer(data.data(), out.data(), static_cast<std::uint32_t>(data.size()),
                                 static_cast<std::uint32_t>(out.size()));
    out.resize(n);
    return out;
}

// zlib's raw deflate with the given level, called directly.
std::string ZlibRawDeflate(const std::string& data, int level) {
    // windowBits -15 selects a raw stream with no zlib header and a 32 KB window, and memory level
    // 8 matches what the test at 592 expects. deflateBound sizes the output so that one Z_FINISH
    // call finishes the stream.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Inflate(const std::string& packed, std::size_t length) {
    // The output buffer is exactly length bytes. Any other returned count becomes "<failed>", so a
    // mismatch shows up plainly in the comparison.
    std::string out(length, '\0');
    const auto n = InflateBuffer(packed.data(), out.data(), static_cast<std::uint32_t>(packed.size()),
                                 static_cast<std::uint32_t>(length));
    return n == length ? out : std::string("<failed>");
}

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
    // Writes the value little-endian, least significant byte first.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::uint32_t GetU32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Walks from the highest byte down, so the bytes are read as little-endian.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint32_t GetU16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

// A CompressedStr as its writers make it.
std::string Pack(const std::string& text) {
    // Bytes 4..7 stay zero, and the CRC is stored already complemented. For "x" the length field
    // is 1.
    std::string s(12, '\0');
    PutU32(s, 0, static_cast<std::uint32_t>(text.size()));
    PutU32(s, 8, ~Crc32Update(0xFFFFFFFFu, text.data(), text.size()));
    return s + Deflate(text);
}

// --- CRC-32

TEST(VelCrc32, CheckValueAndAgreementWithZlib) {
    // Crc32Update takes and returns the running register without the final complement, so callers
    // start at 0xFFFFFFFF and complement the result. "123456789" is the standard check input.
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    // A null pointer leaves the register unchanged, even with a length of 5.
    EXPECT_EQ(Crc32Update(0x1234u, nullptr, 5), 0x1234u);
    std::mt19937 rng(3);
    for (std::size_t n : {0u, 1u, 7u, 64u, 1000u, 65537u}) {
        const std::string data = testkit::RandomBytes(rng, n);
        // zlib's crc32 started from 0 returns the finished, complemented value.
        const auto ref = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
        EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, data.data(), n), ref) << n;
        // Continued over two pieces.
        const std::size_t half = n / 3;
        // The data is split at one third, so 1000 becomes 333 + 667; for n of 0 and 1 the first
        // piece is empty.
        const auto part = Crc32Update(0xFFFFFFFFu, data.data(), half);
        EXPECT_EQ(~Crc32Update(part, data.data() + half, n - half), ref) << n;
    }
}

// --- deflate and inflate

TEST(VelDeflate, RoundTripsAndIsZlibLevelTwo) {
    std::mt19937 rng(5);
    // Empty input, one byte, repetitive text, incompressible random bytes and one byte repeated
    // 300000 times.
    const std::string inputs[] = {"", "a", SampleText(100000), testkit::RandomBytes(rng, 70000),
                                  std::string(300000, 'z')};
    for (const auto& in : inputs) {
        const std::string packed = Deflate(in);
        // Even empty input has to produce some bytes, since a finished stream contains at least
        // its final block.
        ASSERT_FALSE(packed.empty()) << in.size();
        EXPECT_EQ(Inflate(packed, in.size()), in) << in.size();
        // The stated parameters are zlib's level 2 with a 32 KB window and memory level 8.
        EXPECT_EQ(packed, ZlibRawDeflate(in, 2)) << in.size();
    }
    // 5000 bytes of text cannot deflate into 10 bytes, and a null destination also returns 0.
    const std::string text = SampleText(5000);
    std::string small(10, '\0');
    EXPECT_EQ(DeflateBuffer(text.data(), small.data(), 5000, 10), 0u); // does not fit
    EXPECT_EQ(DeflateBuffer(text.data(), nullptr, 5000, 10), 0u);
}

TEST(VelInflate, ExactSizeOnly) {
    const std::string text = SampleText(20000);
    // zlib's own level-9 output is used, so the inflater is tested on more than this library's
    // encoder.
    const std::string packed = ZlibRawDeflate(text, 9); // zlib's own output
    EXPECT_EQ(Inflate(packed, text.size()), text);
    EXPECT_EQ(Inflate(packed, text.size() - 1), "<failed>");            // more came out
    EXPECT_EQ(Inflate(packed, text.size() + 1), "<failed>");            // less came out
    EXPECT_EQ(Inflate(packed + "junk", text.size()), "<failed>");       // source not consumed
    EXPECT_EQ(Inflate(packed.substr(0, packed.size() - 4), text.size()), "<failed>"); // cut short
    std::string broken = packed;
    broken[0] = static_cast<char>(0xFF); // an invalid block type
    EXPECT_EQ(Inflate(broken, text.size()), "<failed>");
}

TEST(VelDeflate, PythonInflatesOurRawStreamAndWeInflatesPythons) {
    TempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    const std::string text = SampleText(200000);
    // The outside checker inflates our raw stream, then produces its own stream for us to inflate
    // at 625.
    WriteFile(dir / "ours.deflate", Deflate(text));
    auto r = Check("inflate-raw " + Quote((dir / "ours.deflate").string()) + " " + Quote((dir / "ours.out").string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadFile(dir / "ours.out"), text);

    WriteFile(dir / "text", text);
    r = Check("deflate-raw " + Quote((dir / "text").string()) + " " + Quote((dir / "theirs.deflate").string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(Inflate(ReadFile(dir / "theirs.deflate"), text.size()), text);
}

// --- compressed strings

TEST(VelCompressedStr, ChecksLengthCrcAndData) {
    const std::string text = SampleText(3000);
    const std::string good = Pack(text);
    EXPECT_EQ(UnpackCompressedStr(good), text);

    std::string unused = good;
    // The word at offset 4 is overwritten, yet the text still unpacks.
    PutU32(unused, 4, 0xDEADBEEF); // the reader never looks at it
    EXPECT_EQ(UnpackCompressedStr(unused), text);

    struct Bad {
        const char* what;
        std::string data;
    };
    std::string dataByte = good, crc = good, longer = good, shorter = good, huge = good;
    // Offset 40 lies in the deflate data, past the 12-byte header.
    dataByte[40] = static_cast<char>(dataByte[40] ^ 0x10);
    // Flipping only the lowest bit of the stored CRC has to be enough for rejection.
    PutU32(crc, 8, GetU32(crc, 8) ^ 1);
    PutU32(longer, 0, static_cast<std::uint32_t>(text.size() + 1));
    PutU32(shorter, 0, static_cast<std::uint32_t>(text.size() - 1));
    // A stated length of about 4 GB must be refused and must not be allocated into success.
    PutU32(huge, 0, 0xFFFFFFFFu);
    const Bad bad[] = {
        {"empty", ""},
        {"header only", good.substr(0, 12)},
        {"changed data byte", dataByte},
        {"wrong CRC", crc},
        {"length too large", longer},
        {"length too small", shorter},
        {"4 GB stated", huge},
        {"cut short", good.substr(0, good.size() - 3)},
        {"trailing bytes", good + "xx"},
    };
    for (const auto& b : bad) EXPECT_EQ(UnpackCompressedStr(b.data), "") << b.what;

    // An empty text packs to a header and an empty raw stream.
    EXPECT_EQ(UnpackCompressedStr(Pack("")), "");
    // A single byte is the smallest text that is not empty.
    EXPECT_EQ(UnpackCompressedStr(Pack("x")), "x");
}

TEST(VelCompressedStr, RandomAndMutatedInputsNeverCrash) {
    std::mt19937 rng(1407);
    const std::string good = Pack(SampleText(4000));
    for (int i = 0; i < 3000; ++i) {
        std::string data;
        // Even iterations use random bytes of at least header size, and every fourth one gets a
        // length under 100000 so it looks plausible. Odd iterations change 1 to 4 bytes of a good
        // string, and a third of those are also cut short.
        if (i % 2 == 0) {
            data = testkit::RandomBytes(rng, 12 + rng() % 200);
            if (i % 4 == 0) PutU32(data, 0, rng() % 100000);
        } else {
            data = good;
            for (int k = 1 + rng() % 4; k > 0; --k) data[rng() % data.size()] = static_cast<char>(rng());
            if (rng() % 3 == 0) data.resize(rng() % data.size());
        }
        const std::string out = UnpackCompressedStr(data);
        // Output is accepted only when it agrees with the header, so any non-empty result must
        // match the stated length and the CRC at offset 8.
        if (!out.empty()) {
            ASSERT_EQ(out.size(), GetU32(data, 0));
            ASSERT_EQ(~Crc32Update(0xFFFFFFFFu, out.data(), out.size()), GetU32(data, 8));
        }
    }
}

// A real stream that inflates to 3 GB of zeros in 3 MB: one deflated megabyte, ended by a full
// flush so that copies of it follow each other, 3072 times, and the final empty block.
[[maybe_unused]] std::string ThreeGigabytesOfZeros() {
    // Level 9 on 1 MB of zeros fits in the 64 KB piece buffer. Z_FULL_FLUSH byte-aligns the stream
    // and resets the dictionary, so copies of the piece can follow one another in the joined
    // stream.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string zeros(1 << 20, '\0'), piece(1 << 16, '\0'), tail(64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    piece.resize(piece.size() - z.avail_out);
    z.next_out = reinterpret_cast<Bytef*>(tail.data());
    z.avail_out = static_cast<uInt>(tail.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    std::string s(12, '\0');
    // 3u << 30 is 3221225472, which still fits in the 32-bit length field; 3072 pieces of 1 MB
    // give that many bytes.
    PutU32(s, 0, 3u << 30);
    s.reserve(12 + 3072 * piece.size() + tail.size());
    for (int i = 0; i < 3072; ++i) s += piece;
    return s + tail;
}

TEST(VelCompressedStrDeathTest, StreamLargerThanMemoryAllowsGivesTheEmptyText) {
#if defined(__SANITIZE_ADDRESS__)
    // The test is skipped under AddressSanitizer, because its allocator ends the process instead
    // of throwing.
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation instead of throwing";
#else
    // The whole stream has to stay under 4 MB, while it inflates to 3 GB.
    const std::string data = ThreeGigabytesOfZeros();
    ASSERT_LT(data.size(), 4u << 20);
    // In a child held to 1 GB of address space; an escaping exception would end it otherwise.
    const auto unpackWithinOneGigabyte = [&data] {
        // RLIMIT_AS of 1 GB makes a 3 GB allocation fail in the child. EXPECT_EXIT runs the lambda
        // in a child process, so the limit never reaches the test runner.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
        ::setrlimit(RLIMIT_AS, &limit);
        // std::_Exit skips destructors and atexit handlers in the child. The exit code is 0 only
        // when the result is empty.
        std::_Exit(UnpackCompressedStr(data).empty() ? 0 : 1);
    };
    EXPECT_EXIT(unpackWithinOneGigabyte(), ::testing::ExitedWithCode(0), "");
#endif
}

// --- zip archives

struct ZipFiles {
    // Wide gives the path as UTF-16, which is the form WriteZipArchive takes.
    TempDir Dir;
    std::u16string Wide(const std::string& name) const { return Utf8ToWide((Dir / name).string()); }
    std::u16string Add(const std::string& name, const std::string& content, mode_t mode = 0644) {
        // The mode is set after writing, because the archive records it and unzip restores it from
        // there.
        WriteFile(Dir / name, content);
        ::chmod((Dir / name).c_str(), mode);
        return Wide(name);
    }
};

TEST(VelZip, TwoFilesPassUnzipAndPythonsZipfile) {
    ZipFiles f;
    ASSERT_FALSE(f.Dir.Path.empty());
    const std::string text = SampleText(50000);
    // The name holds the UTF-8 bytes for é, which tests the UTF-8 name flag; mode 0640 is checked
    // later in the external attributes.
    const auto a = f.Add("r\xC3\xA9sum\xC3\xA9.txt", text, 0640);
    const auto b = f.Add("empty.log", "", 0755);
    const auto zip = f.Wide("report.zip");
    // An empty list of stored names makes each entry take the file's own name.
    ASSERT_TRUE(WriteZipArchive(zip, {a, b}, {}));

    const std::string bytes = ReadFile(f.Dir / "report.zip");
    // End record: 2 entries on the disk and in total, a directory of 92 + the name lengths.
    const std::size_t end = bytes.size() - 22;
    ASSERT_EQ(GetU32(bytes, end), 0x06054B50u);
    EXPECT_EQ(GetU16(bytes, end + 8), 2u);
    EXPECT_EQ(GetU16(bytes, end + 10), 2u);
    const std::uint32_t names = std::string("r\xC3\xA9sum\xC3\xA9.txt").size() + std::string("empty.log").size();
    // Each central directory entry has 46 fixed bytes plus its name, so two entries give 92 plus
    // both name lengths.
    EXPECT_EQ(GetU32(bytes, end + 12), 92 + names);
    // The directory offset plus its size lands exactly on the end record, so nothing lies between
    // the directory and the end record.
    EXPECT_EQ(GetU32(bytes, end + 16) + GetU32(bytes, end + 12), end);
    // Local header: version 20, UTF-8 names, deflate, no extra field.
    EXPECT_EQ(GetU32(bytes, 0), 0x04034B50u);
    // Offset 4 holds the version needed, 6 the flags (bit 11 marks UTF-8 names), 8 the method (8
    // is deflate), and 28 the extra field length.
    EXPECT_EQ(GetU16(bytes, 4), 20u);
    EXPECT_EQ(GetU16(bytes, 6), 0x0800u);
    EXPECT_EQ(GetU16(bytes, 8), 8u);
    EXPECT_EQ(GetU16(bytes, 28), 0u);

    const auto test = testkit::Run("unzip -t " + Quote((f.Dir / "report.zip").string()));
    EXPECT_EQ(test.Status, 0) << test.Output;
    EXPECT_NE(test.Output.find("No errors detected"), std::string::npos) << test.Output;

    const auto info = Check("zipinfo " + Quote((f.Dir / "report.zip").string()));
    ASSERT_EQ(info.Status, 0) << info.Output;
    EXPECT_NE(info.Output.find("testzip None"), std::string::npos) << info.Output;
    struct stat st {};
    ASSERT_EQ(::stat((f.Dir / ("r\xC3\xA9sum\xC3\xA9.txt")).c_str(), &st), 0);
    // The checker formats the file's mtime as local time, in the same form as zipinfo's date_time
    // field.
    const auto when = Check("localtime " + std::to_string(st.st_mtime));
    ASSERT_EQ(when.Status, 0) << when.Output;
    std::string dateTime = when.Output.substr(0, when.Output.find('\n'));
    // The DOS time keeps even seconds.
    const auto lastComma = dateTime.rfind(", ");
    const int seconds = std::stoi(dateTime.substr(lastComma + 2));
    dateTime = dateTime.substr(0, lastComma + 2) + std::to_string(seconds / 2 * 2) + "]";
    const std::string first = info.Output.substr(0, info.Output.find('\n'));
    const std::string crc = std::to_string(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    // "system": 3 marks Unix. External attributes carry S_IFREG | 0640 in the high 16 bits, and
    // flags 2048 is 0x0800.
    const std::vector<std::string> fields = {std::string("\"name\": \"r\\u00e9sum\\u00e9.txt\""), "\"crc\": " + crc, "\"content_crc\": " + crc,
          "\"size\": 50000", "\"method\": 8", "\"date_time\": " + dateTime, "\"system\": 3",
          "\"flags\": 2048", "\"offset\": 0", "\"external\": " + std::to_string((S_IFREG | 0640u) << 16)};
    for (const std::string& expected : fields) {
        EXPECT_NE(first.find(expected), std::string::npos) << expected << " in " << first;
    }
    // The empty file is stored with CRC 0 and size 0.
    EXPECT_NE(info.Output.find("\"name\": \"empty.log\", \"crc\": 0, \"size\": 0"), std::string::npos) << info.Output;

    // unzip restores the permissions from the Unix mode.
    const auto out = f.Dir / "out";
    const auto x = testkit::Run("unzip -q -o " + Quote((f.Dir / "report.zip").string()) + " -d " + Quote(out.string()));
    ASSERT_EQ(x.Status, 0) << x.Output;
    ASSERT_EQ(::stat((out / "empty.log").c_str(), &st), 0);
    // unzip restores mode 0755 from the stored Unix mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadFile(out / "r\xC3\xA9sum\xC3\xA9.txt"), text);
}

// /proc/self/status reports size 0 but has content when read, so the archive must hold what was
// read and not what stat says.
TEST(VelZip, KernelFilesThatReportNoSizeAreStoredWhole) {
    ZipFiles f;
    ASSERT_FALSE(f.Dir.Path.empty());
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    ASSERT_TRUE(WriteZipArchive(f.Wide("proc.zip"), {u"/proc/self/status"}, {}));
    const auto test = testkit::Run("unzip -t " + Quote((f.Dir / "proc.zip").string()));
    EXPECT_EQ(test.Status, 0) << test.Output;
    // The entry is named after the file, "status", and the content is printed to stdout.
    const auto content = testkit::Run("unzip -p " + Quote((f.Dir / "proc.zip").string()) + " status");
    EXPECT_EQ(content.Output.rfind("Name:", 0), 0u) << content.Output;
    EXPECT_NE(content.Output.find("\nPid:"), std::string::npos) << content.Output;
}

TEST(VelZip, StoredNamesSkippedFilesAndFailures) {
    ZipFiles f;
    ASSERT_FALSE(f.Dir.Path.empty());
    const auto a = f.Add("a.txt", "alpha");
    const auto b = f.Add("b.txt", "beta");
    const auto missing = f.Wide("missing.txt");
    const auto folder = f.Wide("");
    const auto zip = f.Wide("out.zip");

    // Entry names: the stored name when given and not empty, else the file name; unreadable
    // entries and folders are skipped.
    ASSERT_TRUE(WriteZipArchive(zip, {missing, a, folder, b}, {u"ignored", u"sub/\u00FCber.txt", u""}));
    // Stored names pair with files by position. "missing" (paired with "ignored") and the folder
    // (paired with "") are skipped; a gets "sub/über.txt"; b, past the end of the three-name list,
    // keeps "b.txt".
    const auto info = Check("zipinfo " + Quote((f.Dir / "out.zip").string()));
    ASSERT_EQ(info.Status, 0) << info.Output;
    EXPECT_NE(info.Output.find("\"name\": \"sub/\\u00fcber.txt\""), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("\"name\": \"b.txt\""), std::string::npos) << info.Output;
    // Each entry is one JSON-like object, so two '{' characters mean exactly two entries.
    EXPECT_EQ(std::count(info.Output.begin(), info.Output.end(), '{'), 2);

    // Nothing readable: false, and the archive that was there stays as it was; no temporary
    // file is left behind.
    const std::string before = ReadFile(f.Dir / "out.zip");
    // Every input is unreadable, so the call returns false and the old out.zip must be
    // byte-for-byte unchanged.
    EXPECT_FALSE(WriteZipArchive(zip, {missing, folder}, {}));
    EXPECT_EQ(ReadFile(f.Dir / "out.zip"), before);
    EXPECT_FALSE(WriteZipArchive(f.Wide("new.zip"), {missing}, {}));
    EXPECT_FALSE(fs::exists(f.Dir / "new.zip"));
    // An empty file list fails as well, as do a target inside a missing folder and an empty path.
    EXPECT_FALSE(WriteZipArchive(f.Wide("new.zip"), {}, {}));
    EXPECT_FALSE(WriteZipArchive(f.Wide("no/such/folder.zip"), {a}, {}));
    EXPECT_FALSE(WriteZipArchive(u"", {a}, {}));
    std::size_t leftovers = 0;
    // Any name containing ".zip." counts as a leftover temporary file from the failed writes.
    for (const auto& e : fs::directory_iterator(f.Dir.Path)) leftovers += e.path().filename().string().find(".zip.") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

} // namespace
} // namespace txdv::vel
