/*
 * Loads a texture dictionary file into memory and walks its texture chunks one at a time, filling
 * a Ttxdimagepack from each header and its palette, pixel rows or raw DXT levels. Each format
 * problem goes through Need or Fail as a TxdFormatError, which OpenTxd catches and reports
 * together with the number of the texture being read. ReadTextureNative always leaves the stream
 * at the end of its struct, so the next call finds the next texture's lead-in. OpenTxd defers DXT
 * decoding to DecodePictures, which spreads it over threads, and touches EditorState only after
 * every texture has been read and decoded.
 */
#include "editor/core/txd_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <squish.h>

#include "common/checked.h"
#include "editor/core/dxt_decode.h"
#include "editor/core/text_utils.h"
#include "editor/core/txd_format.h"
#include "editor/core/txd_writer.h"
#include "imaging/imaging.h"

namespace txdv::editor {
namespace {

using Header = std::array<std::uint8_t, TextureHeaderSize>;

// Formats into a fixed 256-byte buffer, so snprintf cuts longer messages short; the function never
// returns normally.
[[noreturn]] void Fail(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    throw TxdFormatError(text);
}

// The next count bytes of the stream, or a clear error naming what was cut short.
std::span<const std::uint8_t> Need(MemoryStream& stream, std::size_t count, const char* what) {
    // The check comes before Take, so Take never runs past the end of the stream. For example,
    // with 10 bytes left, Need(stream, 12, "a texture header") fails and reports 12 needed and 10
    // left.
    if (count > stream.Remaining())
        Fail("the file ends inside %s (%zu bytes needed, %zu left)", what, count, stream.Remaining());
    return stream.Take(count);
}

std::uint32_t NeedU32(MemoryStream& stream, const char* what) { return GetU32(Need(stream, 4, what), 0); }

// Stops at the first zero byte but reads at most NameLength bytes, so a field filled to the end
// with no terminator yields all NameLength characters.
std::string FieldText(const Header& h, std::size_t at) {
    const auto* begin = reinterpret_cast<const char*>(h.data() + at);
    return std::string(begin, strnlen(begin, tex::NameLength));
}

// Ends each line with '\r', which the debug message box uses as its line break.
void AppendLine(std::string& text, const char* label, std::uint64_t value) {
    text += label;
    text += std::to_string(value);
    text += '\r';
}

// Only the low byte counts, and a combined name is listed next to its parts: flags 3 gives
// FILTER_NEAREST, FILTER_LINEAR and FILTER_MIP_NEAREST.
std::string FilterNames(std::uint32_t flags) {
    const std::uint32_t f = flags & 0xFF;
    std::string names;
    if (f & 1) names += "FILTER_NEAREST\r";
    if (f & 2) names += "FILTER_LINEAR\r";
    if ((f & 3) == 3) names += "FILTER_MIP_NEAREST\r";
    if (f & 4) names += "FILTER_MIP_LINEAR\r";
    if ((f & 5) == 5) names += "FILTER_LINEAR_MIP_NEAREST\r";
    if ((f & 6) == 6) names += "FILTER_LINEAR_MIP_LINEAR\r";
    return names;
}

// The tests overlap in the same way: 0x500 yields FORMAT_1555, FORMAT_LUM8 and FORMAT_8888,
// because 0x100, 0x400 and the pair 0x500 are all set.
std::string RasterNames(std::uint32_t r) {
    std::string names;
    if (r & 0x100) names += "FORMAT_1555\r";
    if (r & 0x200) names += "FORMAT_565\r";
    if ((r & 0x300) == 0x300) names += "FORMAT_4444\r";
    if (r & 0x400) names += "FORMAT_LUM8\r";
    if ((r & 0x500) == 0x500) names += "FORMAT_8888\r";
    if ((r & 0x600) == 0x600) names += "FORMAT_888\r";
    if ((r & 0xA00) == 0xA00) names += "FORMAT_555\r";
    if (r & 0x1000) names += "FORMAT_EXT_AUTO_MIPMAP\r";
    if (r & 0x2000) names += "FORMAT_EXT_PAL8\r";
    if (r & 0x4000) names += "FORMAT_EXT_PAL4\r";
    if (r & 0x8000) names += "FORMAT_EXT_MIPMAP\r";
    return names;
}

// squish writes red-first pixels; the picture keeps blue first.
void SwapRedBlue(Bitmap& picture) {
    // The view borrows the bitmap's buffer without copying it. The exchange swaps channels 2 and 0
    // of each 32-bit pixel.
    imaging::TImageData view;
    view.Width = picture.Width();
    view.Height = picture.Height();
    view.Format = imaging::ifA8R8G8B8;
    view.Size = CheckedCast<std::int32_t>(picture.DataSize());
    view.Bits = picture.Data();
    imaging::ExchangeChannels(view, 2, 0);
    if (view.Bits != picture.Data()) {
        // The exchange handed back a new block: take its pixels and free it the library's way.
        std::memcpy(picture.Data(), view.Bits, picture.DataSize());
        imaging::ReleaseImage(view);
    }
}

// Any kind other than 3 or 5 maps to DXT1, and that includes DxtNone.
int DxtFlags(int kind) { return kind == 3 ? squish::kDxt3 : kind == 5 ? squish::kDxt5 : squish::kDxt1; }

// Sizes the picture for level 0 after checking that the level holds enough blocks for it.
void PrepareLevel0(Ttxdimagepack& texture, int width, int height, int kind) {
    const int flags = DxtFlags(kind);
    // A zero width or height needs no block bytes, so an empty picture never fails this check.
    const std::size_t needed = width == 0 || height == 0 ? 0 : DxtStorageSize(width, height, flags);
    const auto& level0 = texture.Levels[0];
    if (level0.size() < needed)
        Fail("level 0 holds %zu bytes, a %dx%d DXT%d image needs %zu", level0.size(), width, height,
             flags == squish::kDxt1 ? 1 : flags == squish::kDxt3 ? 3 : 5, needed);
    // The last argument is true only when no bytes are needed, that is, for an empty picture.
    texture.Picture.Reset(width, height, PixelFormat::Bit32, needed == 0);
}

} // namespace

namespace {

// Only the smaller of the file row and the bitmap row is copied. Longer file rows are still
// consumed in full, so the stream stays aligned.
void ReadRows(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes, bool topDown) {
    const std::size_t copy = std::min(rowBytes, bitmap.RowBytes());
    const auto height = static_cast<std::size_t>(bitmap.Height());
    // Dividing the remaining bytes avoids overflowing height times rowBytes. With 4 rows of 100
    // bytes and 350 bytes left, 350 / 4 = 87 < 100, so the read fails before any row is taken.
    if (height > 0 && rowBytes > stream.Remaining() / height)
        Fail("the file ends inside the pixel rows (%zu rows of %zu bytes needed, %zu bytes left)", height, rowBytes,
             stream.Remaining());
    for (std::int32_t i = 0; i < bitmap.Height(); ++i) {
        const auto row = stream.Take(rowBytes);
        if (copy > 0) std::memcpy(bitmap.ScanLine(topDown ? i : bitmap.Height() - 1 - i), row.data(), copy);
    }
}

} // namespace

void ReadRowsTopDown(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes) {
    ReadRows(stream, bitmap, rowBytes, true);
}

void ReadRowsBottomUp(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes) {
    ReadRows(stream, bitmap, rowBytes, false);
}

// This runs either straight from ReadTextureNative or later from DecodePictures. It relies on
// PrepareLevel0 having sized the picture, and it rechecks the format and the level 0 size so the
// decoder reads only inside Levels[0].
void DecodeDxtPicture(Ttxdimagepack& texture) {
    Bitmap& picture = texture.Picture;
    if (picture.Empty()) return;
    const int flags = DxtFlags(texture.DxtKind);
    if (picture.Format() != PixelFormat::Bit32 ||
        texture.Levels[0].size() < DxtStorageSize(picture.Width(), picture.Height(), flags))
        throw TxdFormatError("texture \"" + texture.Name + "\" has no level 0 data for its picture");
    DecodeDxtImage(picture.Data(), picture.Width(), picture.Height(), texture.Levels[0].data(), flags);
    SwapRedBlue(picture);
}

// Shows each field of the raw header. data_size is always printed as 0, and the closing question
// suits the Yes/No box that ReadTextureNative opens.
std::string DebugDumpText(std::span<const std::uint8_t, 124> h) {
    std::string text;
    AppendLine(text, "RwTxdExt - ", GetU32(h, tex::LeadIn1));
    AppendLine(text, "RWVersion - ", GetU32(h, tex::LeadIn2));
    AppendLine(text, "texturecount - ", GetU16(h, tex::LeadIn3));
    AppendLine(text, "dummy - ", GetU16(h, tex::LeadIn4));
    AppendLine(text, "split - ", GetU32(h, tex::NativeId));
    AppendLine(text, "SizeOfTextureNative - ", GetU32(h, tex::NativeSize));
    AppendLine(text, "RWVersiona - ", GetU32(h, tex::NativeVersion));
    AppendLine(text, "TxdStruct - ", GetU32(h, tex::StructId));
    AppendLine(text, "SizeOfTxdStruct - ", GetU32(h, tex::StructSize));
    AppendLine(text, "RWVersionb - ", GetU32(h, tex::StructVersion));
    AppendLine(text, "TXDVersion - ", GetU32(h, tex::Platform));
    const std::uint32_t filter = GetU32(h, tex::FilterFlags);
    text += "FilterFlags - " + std::to_string(filter) + "(" + FilterNames(filter) + ")\r";
    const auto* name = reinterpret_cast<const char*>(h.data() + tex::Name);
    const auto* mask = reinterpret_cast<const char*>(h.data() + tex::MaskName);
    text += "name - " + std::string(name, strnlen(name, tex::NameLength)) + "\r";
    text += "alpha - " + std::string(mask, strnlen(mask, tex::NameLength)) + "\r";
    const std::uint32_t raster = GetU32(h, tex::RasterFormat);
    text += "rasterFormat - " + std::to_string(raster) + "(" + RasterNames(raster) + ")\r";
    const std::uint32_t w = GetU32(h, tex::AlphaWord);
    text += "alpha_used - " + std::to_string(w) + " (fourcc: " + FourCCToStr(w) + ")\r";
    AppendLine(text, "width - ", GetU16(h, tex::Width));
    AppendLine(text, "height - ", GetU16(h, tex::Height));
    AppendLine(text, "BitsPerPixel - ", h[tex::Depth]);
    AppendLine(text, "mipmaps - ", h[tex::MipmapCount]);
    AppendLine(text, "set_to_4 - ", h[tex::RasterType]);
    AppendLine(text, "dxtcompression - ", h[tex::Compression]);
    AppendLine(text, "data_size - ", 0);
    text += "\rDo you wish to continue loading file?";
    return text;
}

bool ReadTextureNative(Ttxdimagepack& texture, MemoryStream& stream, UiPort& ui, ReadOptions options) {
    Header h{};
    // When the lead-in is an extension chunk, h[0..12) keeps that lead-in, and the rest of the
    // header is read after skipping the extension's payload.
    const auto leadIn = Need(stream, 12, "a texture header");
    std::copy(leadIn.begin(), leadIn.end(), h.begin());
    // The lead-in of every texture but the first is the extension chunk closing the texture
    // before it; other tools put data into it, which belongs to that texture and is skipped.
    if (GetU32(h, tex::LeadIn1) == ChunkExtension) Need(stream, GetU32(h, tex::LeadIn2), "an extension chunk");
    const auto rest = Need(stream, TextureHeaderSize - 12, "a texture header");
    std::copy(rest.begin(), rest.end(), h.begin() + 12);
    if (GetU32(h, tex::NativeId) != ChunkTextureNative || GetU32(h, tex::StructId) != ChunkStruct)
        Fail("no texture chunk where one should begin");
    // Subtracting moves back from the header's end to the offset of the Platform field, and adding
    // StructSize then gives the struct's end in the file.
    const std::size_t structEnd = stream.Position() - (TextureHeaderSize - tex::Platform) + GetU32(h, tex::StructSize);

    bool goOn = true;
    // Answering No does not stop this texture from being read; only the return value tells the
    // caller to stop.
    if (options.DebugInfo)
        goOn = ui.MessageBox(DebugDumpText(std::span<const std::uint8_t, 124>(h)), MsgButtons::YesNo) == MsgAnswer::Yes;

    const std::uint32_t w = GetU32(h, tex::AlphaWord);
    texture.AlphaOrFourCC = w;
    const std::uint8_t depth = h[tex::Depth];
    std::uint8_t compression = h[tex::Compression];
    std::uint32_t alpha = 0;
    bool fourcc = true;
    // DXT1 has alpha only when the compression byte is 9. For DXT3 and DXT5, any nonzero
    // compression byte means alpha.
    if (w == FourCCDxt1) {
        compression = Dxt1;
        alpha = h[tex::Compression] == 9 ? 1 : 0;
    } else if (w == FourCCDxt3 || w == FourCCDxt5) {
        compression = w == FourCCDxt3 ? Dxt3 : Dxt5;
        // Only this editor writes compression 0 here, for a texture without alpha.
        alpha = h[tex::Compression] != 0 ? 1 : 0;
    } else {
        fourcc = false;
        // Any word above 0x7FFF that is not a known FourCC is reported here and then handled as
        // DXT1 without alpha below.
        if (w > 0x7FFF) ui.ShowMessage("unknown / unsupported fourcc code: " + FourCCToStr(w));
    }
    std::uint32_t dataSize = 0;
    // An 8-bit texture has no size field here; its size is read after the palette.
    if (depth != 8) dataSize = NeedU32(stream, "a texture header");
    if (!fourcc) {
        if (w == AlphaWordSAWithAlpha) {
            compression = DxtNone;
            alpha = 1;
        } else if (w == AlphaWordSANoAlpha) {
            compression = DxtNone;
            alpha = 0;
        } else if (w > 0x7FFF) {
            compression = Dxt1;
            alpha = 0;
        } else {
            // A small alpha word is kept as is. Only its bit 0 decides the alpha name, but the
            // whole value is stored in HasAlpha as a byte.
            alpha = w;
        }
    }

    const std::string name = FieldText(h, tex::Name);
    std::string alphaName = FieldText(h, tex::MaskName);
    // A texture with alpha gets a generated mask name in place of the one in the header, cut to
    // NameLength.
    if (BitIsSet(alpha, 0)) alphaName = DefaultAlphaName(name).substr(0, tex::NameLength);
    const int width = GetU16(h, tex::Width);
    const int height = GetU16(h, tex::Height);
    std::uint8_t mipmapCount = h[tex::MipmapCount];

    if (compression == DxtNone) {
        // Depths other than 8, 16 and 32 keep whatever format the picture already had.
        PixelFormat format = texture.Picture.Format();
        if (depth == 8) {
            format = PixelFormat::Bit8;
            const auto palette = Need(stream, PaletteSize, "the palette");
            std::copy(palette.begin(), palette.end(), texture.Palette.begin());
            dataSize = NeedU32(stream, "the palette");
        } else if (depth == 16) {
            format = PixelFormat::Bit16;
        } else if (depth == 32) {
            format = PixelFormat::Bit32;
        }
        // For depths below 8 this is 0, because depth / 8 rounds down. For example, depth 4 at
        // width 10 gives rowBytes 0 while the file holds (40 + 7) / 8 = 5 bytes per row.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * (depth / 8);
        // The picture is made in full whatever the depth, so depths below 8 bits, whose packed rows
        // are not read, must still have them in the file; without any bits nothing backs it.
        if (depth == 0 && width > 0 && height > 0)
            Fail("\"%s\" has no bits per pixel for its %dx%d picture", name.c_str(), width, height);
        const std::size_t fileRowBytes = depth < 8 ? (static_cast<std::size_t>(width) * depth + 7) / 8 : rowBytes;
        if (height > 0 && fileRowBytes > stream.Remaining() / static_cast<std::size_t>(height))
            Fail("the file ends inside the pixel rows of \"%s\" (%zu bytes needed, %zu left)", name.c_str(),
                 fileRowBytes * static_cast<std::size_t>(height), stream.Remaining());
        // The texture's fields are written only after the size checks have passed, so a failing
        // header leaves them unchanged.
        texture.Name = name;
        texture.AlphaName = alphaName;
        texture.HasAlpha = static_cast<std::uint8_t>(alpha);
        texture.MipmapCount = mipmapCount;
        texture.DxtKind = DxtNone;
        // Rows shorter than the picture's (a depth the picture cannot take) leave zeros behind.
        const auto pictureRowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(Bitmap::BitsPerPixelOf(format) / 8);
        texture.Picture.Reset(width, height, format, rowBytes < pictureRowBytes);
        if (format == PixelFormat::Bit8) {
            auto& entries = texture.Picture.Palette();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::uint8_t* p = texture.Palette.data() + 4 * i;
                // Each 4-byte file entry goes into one word: byte 3 at the top, then bytes 0, 1
                // and 2. Bytes 10 20 30 40 become 0x280A141E.
                entries[i] = static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
                             static_cast<std::uint32_t>(p[1]) << 8 | p[2];
            }
        }
        ReadRowsTopDown(stream, texture.Picture, rowBytes);
    } else {
        ui.ProgressLabel("error");
        ui.ProcessEvents();
        const auto level0 = Need(stream, dataSize, "the level 0 data");
        texture.Levels[0].assign(level0.begin(), level0.end());
        // Compression values up to 3 are taken as the kind. Otherwise 12 maps to DXT1, 5 and 15 to
        // DXT5, and anything else to DXT3, and every value except 5 drops the mipmaps. So
        // compression 15 reads no extra levels.
        int kind = compression;
        if (compression > 3) {
            if (compression == 12) kind = Dxt1;
            else if (compression == 5 || compression == 15) kind = Dxt5;
            else kind = Dxt3;
            if (compression != 5) mipmapCount = 0;
        }
        // This check must come before the loop, which indexes Levels[i] up to mipmapCount - 1.
        if (mipmapCount > MaxLevels) Fail("\"%s\" claims %d mipmap levels, at most %d exist", name.c_str(), mipmapCount, MaxLevels);
        for (int i = 1; i < mipmapCount; ++i) {
            // Each level after the first starts with its own byte count.
            const std::uint32_t size = NeedU32(stream, "a mipmap level");
            const auto level = Need(stream, size, "a mipmap level");
            texture.Levels[i].assign(level.begin(), level.end());
        }
        // This check runs before the name is stored, so a level 0 that is too small fails without
        // changing the texture's fields.
        PrepareLevel0(texture, width, height, kind);
        texture.Name = name;
        texture.AlphaName = alphaName;
        texture.HasAlpha = static_cast<std::uint8_t>(alpha);
        texture.MipmapCount = mipmapCount;
        texture.RasterFormat = GetU32(h, tex::RasterFormat);
        texture.DxtKind = static_cast<std::uint8_t>(kind);
    }

    // With DeferDecode set, the levels are stored here and decoded later by DecodePictures.
    if (texture.DxtKind != DxtNone && !options.DeferDecode) DecodeDxtPicture(texture);

    // Other tools store more in the struct than is read here (levels of uncompressed textures,
    // larger level data): go to its end so the next texture is found.
    if (structEnd < stream.Position()) Fail("the texture chunk of \"%s\" is smaller than its contents", name.c_str());
    if (structEnd > stream.Size()) Fail("the file ends inside the texture chunk of \"%s\"", name.c_str());
    stream.Seek(structEnd);
    return goOn;
}

// The options leave DeferDecode unset, so a DXT picture is decoded right away. A No to the debug
// dialog sets StopLoading.
void ReadTextureNative(EditorState& state, UiPort& ui, Ttxdimagepack& texture, MemoryStream& stream) {
    if (!ReadTextureNative(texture, stream, ui, ReadOptions{state.DebugInfo != 0})) state.StopLoading = 1;
}

namespace {

std::vector<std::uint8_t> LoadFile(const std::filesystem::path& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    // errno is read right after the failed open, before any other call can change it.
    if (!in) throw TxdFormatError("the file cannot be opened: " + std::string(std::strerror(errno)));
    // A folder opens too, and its end is reported far beyond any memory.
    std::error_code ec;
    // Any error from the check counts as not a file.
    if (!std::filesystem::is_regular_file(fileName, ec)) throw TxdFormatError("it is not a file");
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // tellg returns -1 when the size cannot be found, and that value must never reach the vector's
    // size.
    if (size < 0) throw TxdFormatError("the file cannot be read");
    in.seekg(0);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size))
        throw TxdFormatError("the file cannot be read");
    return data;
}

// Decodes the pictures of the DXT textures on every core. Only the calling thread talks to the
// windows: it decodes too and lets them handle their events after each of its textures.
void DecodePictures(const std::vector<std::unique_ptr<Ttxdimagepack>>& textures, UiPort& ui) {
    std::vector<Ttxdimagepack*> work;
    for (const auto& t : textures)
        if (t->DxtKind != DxtNone && !t->Picture.Empty()) work.push_back(t.get());
    // Each index is handed out once by fetch_add, so no texture is decoded twice.
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto run = [&](bool caller) {
        // A failure does not stop the loop: the other textures are still decoded, and only the
        // first exception is kept.
        for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
            try {
                DecodeDxtPicture(*work[i]);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
            if (caller) ui.ProcessEvents();
        }
    };
    // This is at least one thread and never more than there are pictures. With no work it is 0, no
    // helpers start, and run(true) finds nothing to do.
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), work.size());
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(run, false);
        run(true);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

bool OpenTxd(EditorState& state, UiPort& ui, const std::filesystem::path& fileName, bool fromImg) {
    if (!SaveChangesFirst(state, ui)) return false;
    // The extension is compared in lower case, and any other extension returns false without a
    // message.
    if (LowerCase(fileName.extension().string()) != ".txd") return false;

    state.StopLoading = 0;
    std::vector<std::unique_ptr<Ttxdimagepack>> textures;
    // When the file is shorter than 12 bytes, the editor's current version is kept.
    std::uint32_t version = state.RwVersion;
    int count = 0;
    int current = -1;
    // Busy is restored on failure and cleared on success.
    const std::uint8_t wasBusy = state.Busy;
    state.Busy = 1;
    try {
        MemoryStream stream(LoadFile(fileName));
        if (stream.Size() >= 12) version = GetU32(stream.Data(), 8);
        const auto& bytes = stream.Data();
        // A size field of 28 at offset 4 marks the dictionary as empty, whatever the file's
        // length.
        const bool emptyChunk = bytes.size() >= 8 && GetU32(bytes, 4) == 28;
        const bool empty = bytes.size() < MinimumDictionarySize || emptyChunk;
        // A short file is an empty dictionary only when it says so; else it was cut short.
        if (empty && !emptyChunk && (bytes.size() < 28 || GetU16(bytes, 24) != 0))
            throw TxdFormatError("the file is cut short (" + std::to_string(bytes.size()) + " bytes)");
        if (!empty) {
            count = GetU16(bytes, 24);
            if (count == 0) throw TxdFormatError("the dictionary says it holds no texture");
            if (count > MaxImages)
                throw TxdFormatError("the dictionary says it holds " + std::to_string(count) + " textures, more than " +
                                     std::to_string(MaxImages));
            // The first texture's lead-in starts at offset 16.
            stream.Seek(16);
            ProgressScope progress(ui, "Loading images...", count - 1);
            for (current = 0; current < count; ++current) {
                auto texture = std::make_unique<Ttxdimagepack>();
                if (!ReadTextureNative(*texture, stream, ui, ReadOptions{state.DebugInfo != 0, true})) {
                    // The user stopped here: the textures before this one make the dictionary.
                    state.StopLoading = 1;
                    // The stopped texture is not kept, so count equals the number of textures in
                    // the vector, which the install loop below relies on.
                    count = current;
                    break;
                }
                textures.push_back(std::move(texture));
                progress.Step(current);
            }
            // Setting current to -1 keeps decoding errors from being reported against a texture
            // number.
            current = -1;
            DecodePictures(textures, ui);
        }
        if (empty) ui.ShowMessage("no images inside.");
    } catch (const std::exception& e) {
        // On failure the read textures are discarded and nothing else in the state has changed.
        state.Busy = wasBusy;
        std::string where;
        if (current >= 0 && current < count)
            where = "texture " + std::to_string(current + 1) + " of " + std::to_string(count) + ": ";
        ui.ShowMessage("Cannot open \"" + fileName.string() + "\": " + where + e.what());
        return false;
    }

    // Every old slot is freed before the new textures are moved in, so no slot beyond count keeps
    // an old texture.
    state.Images.FreeAll();
    for (int i = 0; i < count; ++i) state.Images[i] = std::move(textures[static_cast<std::size_t>(i)]);
    state.ImageCount = count;
    state.RwVersion = version;
    state.GameIdIndex = GameIdForVersion(version);
    state.SameImgLoaded = 1;
    state.FromImg = fromImg ? 1 : 0;
    state.ImgIndex = state.ImgListIndex;
    state.CurrentFile = fileName;
    // Enabling editing sets the caption, and the file then counts as unchanged.
    enableediting(state);
    state.FileChanged = 0;
    state.Busy = 0;
    return true;
}

} // namespace txdv::editor
