// PNG decoding and encoding speed against libpng on a 2048 x 2048 RGBA photo-like picture
// (smooth gradients plus noise), both from and to memory, same zlib level and filter.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "imaging/formats/png_chunks.h"
#include "imaging/imaging.h"

namespace {

using namespace txdv::imaging;
using Bytes = std::vector<std::uint8_t>;

// Both encoders get this zlib level and the Paeth filter, so file sizes and times compare like for
// like.
constexpr int kSide = 2048;
constexpr int kLevel = 5;

// B, G, R, A bytes as the library stores A8R8G8B8.
const Bytes& Picture() {
    // The static lambda runs on the first call only; later calls return the same 16 MiB buffer, so
    // it is never generated inside a timed loop.
    static const Bytes pixels = [] {
        Bytes p(std::size_t(kSide) * kSide * 4);
        std::mt19937 rng(42);
        // The noise is added to the three colour channels only; alpha stays smooth.
        std::normal_distribution<float> noise(0.0f, 6.0f);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const float fx = float(x) / kSide, fy = float(y) / kSide;
                // Each channel is a slow wave around its own base: at x = y = 0 the values are
                // 120, 218, 100 and 230 before noise.
                const float base[4] = {120 + 100 * std::sin(6.0f * fx + 2 * fy), 128 + 90 * std::cos(4.0f * fy - fx),
                                       100 + 80 * std::sin(3.0f * (fx + fy)), 230 + 20 * std::sin(9.0f * fx)};
                for (int c = 0; c < 4; ++c) {
                    const float v = base[c] + (c < 3 ? noise(rng) : 0.0f);
                    // Clamped to [0, 255] and then rounded, so a noisy 263.4 becomes 255 and -2.7
                    // becomes 0.
                    p[(std::size_t(y) * kSide + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, v))));
                }
            }
        return p;
    }();
    return pixels;
}

// libpng calls this for each piece of output; it appends the piece to the vector passed as the io
// pointer.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes LibpngEncode(const Bytes& bgra) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error, which becomes an exception.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write failed");
    png_set_write_fn(png, &out, PngWriteToVector, nullptr);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kLevel);
    png_set_filter(png, 0, PNG_FILTER_PAETH);
    png_write_info(png, info);
    // Set after png_write_info: the rows hold B, G, R, A, and libpng swaps them to the RGBA order
    // of the file as it writes.
    png_set_bgr(png);
    std::vector<png_bytep> rows(kSide);
    // libpng only reads these rows while writing, but its API takes non-const pointers, hence the
    // const_cast.
    for (int y = 0; y < kSide; ++y) rows[y] = const_cast<png_bytep>(bgra.data() + std::size_t(y) * kSide * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read cursor over a file held in memory: Pos counts the bytes already given to libpng.
struct TReader {
    const Bytes* Data;
    std::size_t Pos;
};

void PngReadFromVector(png_structp png, png_bytep data, png_size_t size) {
    auto* r = static_cast<TReader*>(png_get_io_ptr(png));
    // A read past the end raises png_error, which lands at LibpngDecode's setjmp and is thrown as
    // runtime_error.
    if (r->Pos + size > r->Data->size()) png_error(png, "short");
    std::memcpy(data, r->Data->data() + r->Pos, size);
    r->Pos += size;
}

void LibpngDecode(const Bytes& file, Bytes& bgra) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng read failed");
    TReader reader{&file, 0};
    png_set_read_fn(png, &reader, PngReadFromVector);
    png_read_info(png, info);
    // Decoded rows come out as B, G, R, A, the same layout as Picture().
    png_set_bgr(png);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The output vector is reused across iterations, and resizing it to the same size keeps its
    // storage, so only the first decode allocates it.
    bgra.resize(std::size_t(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = bgra.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// The same file for both decoders: libpng's own output.
const Bytes& ReferenceFile() {
    // Encoded once with libpng; both decoders then read exactly the same bytes.
    static const Bytes file = LibpngEncode(Picture());
    return file;
}

void BM_DecodeLibpng(benchmark::State& state) {
    ReferenceFile();  // built outside the timing
    Bytes out;
    for (auto _ : state) {
        LibpngDecode(ReferenceFile(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts decoded pixel bytes (2048 x 2048 x 4, 16 MiB) rather than file bytes, so
    // decoders and encoders report in the same unit.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Picture().size()));
}

void BM_DecodeOurs(benchmark::State& state) {
    ReferenceFile();  // built outside the timing
    for (auto _ : state) {
        TNGFileLoader loader;
        // Only the first frame is decoded.
        if (!loader.LoadFile(ReferenceFile())) throw std::runtime_error("not a PNG");
        TImageData image;
        DecodeFrameToImage(*loader.Frames[0], image);
        benchmark::DoNotOptimize(image.Bits);
        // Released inside the loop, so every iteration pays for allocating and freeing the image.
        ReleaseImage(image);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Picture().size()));
}

void BM_EncodeLibpng(benchmark::State& state) {
    ReferenceFile();  // built outside the timing
    for (auto _ : state) {
        Bytes file = LibpngEncode(Picture());
        benchmark::DoNotOptimize(file.data());
        // The output size is kept to compare how well each encoder compresses at the same
        // settings.
        state.counters["file_bytes"] = double(file.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Picture().size()));
}

void BM_EncodeOurs(benchmark::State& state) {
    ReferenceFile();  // built outside the timing
    TImageData image;
    CreateImage(kSide, kSide, ifA8R8G8B8, image);
    // The picture is already in the library's A8R8G8B8 byte order, so a plain byte copy fills the
    // image; this happens once, before timing.
    std::memcpy(image.Bits, Picture().data(), Picture().size());
    for (auto _ : state) {
        TNGFileSaver saver;
        // Same filter and level as LibpngEncode.
        saver.PreFilter = pfPaeth;
        saver.CompressLevel = kLevel;
        saver.AddFrameOf(image);
        Bytes file = saver.SaveSingleImage();
        benchmark::DoNotOptimize(file.data());
        state.counters["file_bytes"] = double(file.size());
    }
    ReleaseImage(image);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Picture().size()));
}

BENCHMARK(BM_DecodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
