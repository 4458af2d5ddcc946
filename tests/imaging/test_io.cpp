/*
 * Tests the imaging I/O layer. A block-buffered file stream is compared with an in-memory model
 * under random seeks, reads and writes, and targeted cases cover reads across blocks, overwrites,
 * zero-filled gaps and a failed flush on close. The file, memory and stream function sets are
 * driven through their shared open, read, write, seek and close entries, along with the choice of
 * the current set. File tests run in a temporary directory that IoTest creates in SetUp and
 * removes in TearDown.
 */
#include "imaging/imaging_io.h"

#include "common/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace txdv::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep different runs and tests in separate directories;
        // anything left from an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("txdv_io_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path WriteFile(const std::string& name, const Bytes& data) {
        const fs::path p = dir_ / name;
        // The temporary stream is closed at the end of the statement; write errors are not checked
        // here.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
        return p;
    }
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static Bytes Pattern(size_t n, uint8_t seed = 1) {
        Bytes b(n);
        // The i / 251 term makes bytes 256 apart differ, so reading from a shifted offset shows up
        // as a mismatch.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
        return b;
    }

    fs::path dir_;
};

// A plain in-memory model of a file with a position: reads stop at the end, writes past the end
// fill the gap with zeros.
struct FileModel {
    Bytes data;
    int64_t pos = 0;

    Bytes Read(int32_t count) {
        // Reads min(count, bytes left), and never a negative count: with size 10 and pos 12, -2 is
        // clamped to 0.
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - pos, 0, count);
        Bytes out(data.begin() + pos, data.begin() + pos + n);
        pos += n;
        return out;
    }
    void Write(const Bytes& b) {
        // Grows with zeros up to the end of the write, so a write at pos 12 in a 10-byte file
        // leaves bytes 10 and 11 as zero.
        if (pos + static_cast<int64_t>(b.size()) > static_cast<int64_t>(data.size())) data.resize(pos + b.size(), 0);
        std::copy(b.begin(), b.end(), data.begin() + pos);
        pos += static_cast<int64_t>(b.size());
    }
};

TEST_F(IoTest, BufferedStreamAgreesWithModelUnderRandomOperations) {
    constexpr int32_t Block = TBufferedStream::BlockCapacity;
    // Runs each seed against both an empty file and a 37,000-byte one.
    for (const size_t initialSize : {size_t{0}, size_t{37000}}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("initial size " + std::to_string(initialSize) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            FileModel model;
            model.data = Pattern(initialSize, static_cast<uint8_t>(seed));
            const fs::path p = WriteFile("r.bin", model.data);
            {
                TBufferedStream s(std::make_unique<TFileStream>(p, TFileStream::TMode::ReadWrite));
                // Offsets near block boundaries, sizes that cross one or several blocks.
                auto pick = [&](int32_t hi) { return std::uniform_int_distribution<int32_t>(0, hi)(rng); };
                // Up to five blocks in, within 8 bytes of a block boundary; a negative result is
                // clamped to 0 below.
                auto nearBoundary = [&] { return pick(5) * Block + pick(16) - 8; };
                for (int op = 0; op < 300; ++op) {
                    const int kind = pick(2);
                    if (kind == 0) {
                        const int32_t origin = pick(2);
                        int32_t target = std::max(0, nearBoundary());
                        // About one seek in four goes to any offset up to six blocks in.
                        if (pick(3) == 0) target = pick(6 * Block);
                        // Origins 0, 1 and 2 measure from the start, the current position and the
                        // end; the offset is computed so each lands on target, which may lie past
                        // the end.
                        const int64_t base = origin == 0 ? 0 : origin == 1 ? model.pos : model.data.size();
                        const auto offset = static_cast<int32_t>(target - base);
                        ASSERT_EQ(s.Seek(offset, origin), target);
                        model.pos = target;
                    } else if (kind == 1) {
                        const int32_t count = pick(3) == 0 ? pick(2 * Block + 100) : pick(40);
                        // Prefilled with 0xEE, so bytes the stream fails to fill do not pass as
                        // zeros.
                        Bytes got(static_cast<size_t>(count) + 1, 0xEE);
                        const Bytes want = model.Read(count);
                        ASSERT_EQ(s.Read(got.data(), count), static_cast<int32_t>(want.size()));
                        got.resize(want.size());
                        ASSERT_EQ(got, want) << "read of " << count << " at op " << op;
                    } else {
                        const int32_t count = pick(3) == 0 ? pick(2 * Block + 100) : pick(40);
                        const Bytes b = Pattern(static_cast<size_t>(count), static_cast<uint8_t>(op));
                        ASSERT_EQ(s.Write(b.data(), count), count);
                        model.Write(b);
                    }
                    // Position and size are compared after every operation, so a buffered write
                    // past the end must count toward Size before any flush.
                    ASSERT_EQ(s.Tell(), model.pos);
                    ASSERT_EQ(s.Size(), static_cast<int32_t>(model.data.size()));
                }
                s.Close();
            }
            // After Close, the file on disk must equal the model byte for byte, zero-filled gaps
            // included.
            ASSERT_EQ(ReadFile(p), model.data);
        }
    }
}

TEST_F(IoTest, ReadAcrossBlockLeavesPositionAfterIt) {
    const Bytes content = Pattern(30000);
    const fs::path p = WriteFile("a.bin", content);
    TBufferedStream s(std::make_unique<TFileStream>(p, TFileStream::TMode::Read));
    Bytes buf(20000);
    // 20,000 bytes from a 30,000-byte file.
    EXPECT_EQ(s.Read(buf.data(), 20000), 20000);
    EXPECT_EQ(s.Tell(), 20000);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin()));
    // Only 10,000 bytes remain.
    EXPECT_EQ(s.Read(buf.data(), 20000), 10000);
    // At the end of the file a further read returns 0 and the position stays at 30,000.
    EXPECT_EQ(s.Read(buf.data(), 1), 0);
    EXPECT_EQ(s.Tell(), 30000);
}

TEST_F(IoTest, OverwriteInsideExistingFileKeepsSurroundingBytes) {
    Bytes content = Pattern(20000);
    const fs::path p = WriteFile("a.bin", content);
    const Bytes patch(10, 0xAB);
    {
        TBufferedStream s(std::make_unique<TFileStream>(p, TFileStream::TMode::ReadWrite));
        s.Seek(100, smFromBeginning);
        s.Write(patch.data(), 10);
    }  // freed without Close: the destructor flushes
    // Expected content: the original file with bytes 100–109 replaced.
    std::copy(patch.begin(), patch.end(), content.begin() + 100);
    EXPECT_EQ(ReadFile(p), content);
}

TEST_F(IoTest, WriteBeyondEndZeroFillsGapWithoutStaleBufferBytes) {
    const fs::path p = dir_ / "gap.bin";
    TIOFunctions io = FileIO;
    TImagingHandle h = io.OpenForWriting(p);
    const Bytes ones(TBufferedStream::BlockCapacity, 0xFF);
    io.PutBytes(h, ones.data(), static_cast<int32_t>(ones.size()));  // block 0 written, buffer reused
    io.SetPosition(h, 20000, smFromBeginning);
    const uint8_t one = 7;
    io.PutBytes(h, &one, 1);
    io.SetPosition(h, 100, smFromBeginning);  // a gap inside a block that holds data
    io.PutBytes(h, &one, 1);
    io.SetPosition(h, 300, smFromBeginning);
    io.PutBytes(h, &one, 1);
    io.CloseFile(h);

    // Expected: 20,001 bytes, the first block 0xFF, bytes 100, 300 and 20,000 set to 7, and zeros
    // everywhere else.
    Bytes want(20001, 0);
    std::fill(want.begin(), want.begin() + TBufferedStream::BlockCapacity, 0xFF);
    want[100] = want[300] = want[20000] = 7;
    EXPECT_EQ(ReadFile(p), want);
}

TEST_F(IoTest, FileSetRoundTripAndPositions) {
    const fs::path p = dir_ / "f.bin";
    const Bytes data = Pattern(50000);
    TImagingHandle h = FileIO.OpenForWriting(p);
    EXPECT_EQ(FileIO.PutBytes(h, data.data(), 50000), 50000);
    // After writing, the position is at the end.
    EXPECT_TRUE(FileIO.AtEnd(h));
    FileIO.CloseFile(h);

    h = FileIO.OpenForReading(p);
    EXPECT_FALSE(FileIO.AtEnd(h));
    // 10 back from the end of 50,000 is 49,990; 20,000 back from there is 29,990.
    EXPECT_EQ(FileIO.SetPosition(h, -10, smFromEnd), 49990);
    EXPECT_EQ(FileIO.SetPosition(h, -20000, smFromCurrent), 29990);
    uint8_t b = 0;
    EXPECT_EQ(FileIO.ReadBytes(h, &b, 1), 1);
    EXPECT_EQ(b, data[29990]);
    EXPECT_EQ(FileIO.GetPosition(h), 29991);
    FileIO.CloseFile(h);
    // Reading left the file unchanged.
    EXPECT_EQ(ReadFile(p), data);
}

TEST_F(IoTest, FileSetErrors) {
    EXPECT_THROW(FileIO.OpenForReading(dir_ / "missing.bin"), std::runtime_error);
    EXPECT_THROW(FileIO.OpenForWriting(dir_ / "no" / "such" / "dir.bin"), std::runtime_error);

    const fs::path p = WriteFile("a.bin", Pattern(10));
    TImagingHandle h = FileIO.OpenForReading(p);
    try {
        // Origin 3 is none of the three known origins, and the buffered stream's Seek rejects it.
        FileIO.SetPosition(h, 0, 3);
        ADD_FAILURE() << "origin 3 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TBufferedStream.Seek: invalid origin");
    }
    // Origins of 65536 and -1 raise RangeError instead of the invalid-origin error.
    EXPECT_THROW(FileIO.SetPosition(h, 0, 65536), RangeError);
    EXPECT_THROW(FileIO.SetPosition(h, 0, -1), RangeError);
    FileIO.CloseFile(h);
}

TEST_F(IoTest, FailedFlushOnCloseIsReported) {
    // /dev/full opens for writing, but every write to it fails for lack of space.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TImagingHandle h = FileIO.OpenForWriting(fs::path("/dev/full"));
    const Bytes data = Pattern(100);
    FileIO.PutBytes(h, data.data(), 100);
    try {
        // PutBytes reports no error; the failure comes out when Close flushes the buffer.
        FileIO.CloseFile(h);
        ADD_FAILURE() << "lost write reported as success";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TBufferedStream.WriteBuffer: write failed");
    }
}

TEST(MemoryIo, ReadsAndWritesStayInsideTheBlock) {
    Bytes block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A block of 10 bytes, position 0.
    TMemoryIORec rec{block.data(), 0, 10};
    TImagingHandle h = MemoryIO.OpenForReading(&rec);

    EXPECT_EQ(MemoryIO.SetPosition(h, 8, smFromBeginning), 8);
    uint8_t buf[5] = {};
    // Only the 2 bytes after position 8 are read.
    EXPECT_EQ(MemoryIO.ReadBytes(h, buf, 5), 2);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    EXPECT_TRUE(MemoryIO.AtEnd(h));

    EXPECT_EQ(MemoryIO.SetPosition(h, -2, smFromEnd), 8);
    const uint8_t w[5] = {50, 51, 52, 53, 54};
    // Writes are also cut at the end of the block.
    EXPECT_EQ(MemoryIO.PutBytes(h, w, 5), 2);
    EXPECT_EQ(block[8], 50);
    EXPECT_EQ(block[9], 51);
    EXPECT_EQ(rec.Size, 10);  // never grows

    // A position outside the block moves nothing (it would read or write outside the memory).
    for (const int32_t pos : {-3, 12}) {
        MemoryIO.SetPosition(h, pos, smFromBeginning);
        EXPECT_EQ(MemoryIO.ReadBytes(h, buf, 5), 0) << pos;
        EXPECT_EQ(MemoryIO.PutBytes(h, w, 5), 0) << pos;
        // The out-of-range position is still stored and reported.
        EXPECT_EQ(MemoryIO.GetPosition(h), pos);
    }
    // Origin 7 is unknown, so the position stays at 12 from the loop's last seek.
    EXPECT_EQ(MemoryIO.SetPosition(h, 4, 7), 12);  // unknown origin leaves the position
    MemoryIO.CloseFile(h);
}

TEST(StreamIo, SharesOnePositionForReadingAndWriting) {
    std::stringstream ss(std::ios::in | std::ios::out | std::ios::binary);
    std::iostream* stream = &ss;
    TImagingHandle h = StreamIO.OpenForWriting(stream);
    // The write leaves the shared position at 6, the end.
    EXPECT_EQ(StreamIO.PutBytes(h, "abcdef", 6), 6);
    EXPECT_TRUE(StreamIO.AtEnd(h));
    EXPECT_EQ(StreamIO.SetPosition(h, 2, smFromBeginning), 2);
    char buf[8] = {};
    EXPECT_EQ(StreamIO.ReadBytes(h, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    // Reading 2 bytes from position 2 left the position at 4, so this write replaces "ef".
    EXPECT_EQ(StreamIO.PutBytes(h, "XY", 2), 2);
    EXPECT_EQ(StreamIO.GetPosition(h), 6);
    // 6 back from 6 is the start.
    EXPECT_EQ(StreamIO.SetPosition(h, -6, smFromCurrent), 0);
    EXPECT_EQ(StreamIO.ReadBytes(h, buf, 8), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdXY");
    StreamIO.CloseFile(h);
}

TEST(IoSets, WorkingSetIsACopyOfTheCurrentFileSet) {
    // ResetIoToFile makes the file set current and SelectCurrentIo takes it as the working set;
    // both ReadIoFunctions and CurrentIo must then return the file set's function pointers.
    ResetIoToFile();
    SelectCurrentIo();
    TIOFunctions mine;
    ReadIoFunctions(mine);
    EXPECT_EQ(mine.OpenForReading, FileIO.OpenForReading);
    EXPECT_EQ(mine.PutBytes, FileIO.PutBytes);
    EXPECT_EQ(CurrentIo().ReadBytes, FileIO.ReadBytes);
    // The file set refuses targets of the other sets instead of misreading them.
    TMemoryIORec rec{};
    // A memory record given to the file set's open raises invalid_argument.
    EXPECT_THROW(mine.OpenForReading(&rec), std::invalid_argument);
}

}  // namespace
}  // namespace txdv::imaging
