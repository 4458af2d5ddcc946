/*
 * Reads a texture dictionary file into the editor's textures. OpenTxd checks the dictionary header
 * and calls ReadTextureNative for each texture. That call reads the 124-byte header and has
 * DescribeTexture decide the layout. It then reads the palette and the data-size word in the
 * platform's order, and hands the data to ReadBlocks for DXT levels or to ReadUncompressed for a
 * picture. Finally it seeks to the end of the struct so the next texture can be found.
 * DecodePictures then decodes the DXT pictures on several threads. Format problems raise
 * TxdFormatError; OpenTxd catches it and leaves the loaded dictionary as it was.
 */
#include "editor/core/dictionary/txd_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/checked.h"
#include "editor/core/dictionary/byte_source.h"
#include "editor/core/dxt/dxt_batch.h"
#include "editor/core/dxt/dxt_decode.h"
#include "editor/core/dictionary/texture_pixels.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_format.h"
#include "editor/core/dictionary/txd_writer.h"

namespace txdv::editor {
namespace {

using Header = std::array<std::uint8_t, TextureHeaderSize>;

// The message is formatted into a 256-byte buffer, so a longer one is cut short.
[[noreturn]] void Fail(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    throw TxdFormatError(text);
}

// The next count bytes of the source into dest, or a clear error naming what was cut short.
void Need(ByteSource& source, std::uint8_t* dest, std::size_t count, const char* what) {
    // The length is checked first, so a file cut short fails with a message that names the missing
    // part.
    if (count > source.Remaining())
        Fail("the file ends inside %s (%zu bytes needed, %zu left)", what, count, source.Remaining());
    source.Read(dest, count);
}

std::uint32_t NeedU32(ByteSource& source, const char* what) {
    std::uint8_t b[4];
    Need(source, b, 4, what);
    return GetU32(b, 0);
}

void Skip(ByteSource& source, std::size_t count, const char* what) {
    if (count > source.Remaining())
        Fail("the file ends inside %s (%zu bytes needed, %zu left)", what, count, source.Remaining());
    source.Seek(source.Position() + count);
}

std::string FieldText(const Header& h, std::size_t at) {
    const auto* begin = reinterpret_cast<const char*>(h.data() + at);
    return std::string(begin, strnlen(begin, tex::NameLength));
}

void AppendLine(std::string& text, const char* label, std::uint64_t value) {
    text += label;
    text += std::to_string(value);
    text += '\r';
}

// Only the low byte is named. Bits 1, 2 and 4 each add a name, and some pairs add one more: flags
// 6 give FILTER_LINEAR, FILTER_MIP_LINEAR and FILTER_LINEAR_MIP_LINEAR.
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

// Some formats are tested by a single bit and others by all of their bits, so one value can add
// more than one name.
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

} // namespace

namespace {

// Each stored row is rowBytes long. Only as many bytes as fit a scan line are copied; the rest of
// a longer row is passed over, and a shorter row leaves the tail of the scan line untouched.
void ReadRows(MemoryStream& stream, Bitmap& bitmap, std::size_t rowBytes, bool topDown) {
    const std::size_t copy = std::min(rowBytes, bitmap.RowBytes());
    const auto height = static_cast<std::size_t>(bitmap.Height());
    // Dividing Remaining by height, rather than multiplying rowBytes by height, keeps the check
    // from overflowing: 4 rows of 10 bytes with 39 bytes left fail because 10 > 39 / 4 = 9.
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

// Level 0 must hold at least DxtStorageSize bytes for the picture's size and kind, so a level that
// is too short raises an error instead of being decoded. An empty picture is left alone.
void DecodeDxtPicture(Ttxdimagepack& texture) {
    Bitmap& picture = texture.Picture;
    if (picture.Empty()) return;
    const int flags = SquishFlagsForKind(texture.DxtKind);
    if (picture.Format() != PixelFormat::Bit32 ||
        texture.Levels[0].size() < DxtStorageSize(picture.Width(), picture.Height(), flags))
        throw TxdFormatError("texture \"" + texture.Name + "\" has no level 0 data for its picture");
    DecodeDxtImage(picture.Data(), picture.Width(), picture.Height(), texture.Levels[0].data(), flags, true);
    // DXT1 blocks can say transparent, which a texture without alpha never is.
    if (texture.HasAlpha == 0) MakeOpaque(picture.Data(), picture.DataSize() / 4);
}

// Labels each field of the header for the debug box, which is asked Yes/No before the texture is
// read. data_size is always 0, because the 124 bytes end just before the data-size word.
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

namespace {

// The level data of a DXT texture into its level streams; the picture is sized for decoding.
void ReadBlocks(Ttxdimagepack& texture, ByteSource& source, const TextureLayout& layout, std::uint32_t dataSize,
                const std::string& name, int width, int height) {
    const std::size_t level0Bytes = layout.LevelBytes(width, height, 0);
    if (dataSize < level0Bytes)
        Fail("level 0 of \"%s\" holds %u bytes, a %dx%d DXT%d image needs %zu", name.c_str(), dataSize, width, height,
             layout.DxtKind, level0Bytes);
    // The level count indexes texture.Levels below, so a count above MaxLevels is refused before
    // any level is stored.
    if (layout.Levels > MaxLevels)
        Fail("\"%s\" claims %d mipmap levels, at most %d exist", name.c_str(), layout.Levels, MaxLevels);
    const int levels = layout.Levels;
    if (!layout.Xbox) {
        // Each size is checked against the bytes left before the resize, so a size word that
        // cannot be right fails without allocating that much memory.
        if (dataSize > source.Remaining()) Fail("the file ends inside level 0 of \"%s\"", name.c_str());
        auto& level0 = texture.Levels[0];
        // Level 0 keeps every byte the data-size word counts, which can be more than level0Bytes.
        // Each later level has its own size word first.
        level0.resize(dataSize);
        Need(source, level0.data(), dataSize, "the level 0 data");
        for (int i = 1; i < levels; ++i) {
            const std::uint32_t size = NeedU32(source, "a mipmap level");
            auto& level = texture.Levels[i];
            if (size > source.Remaining()) Fail("the file ends inside mipmap level %d of \"%s\"", i, name.c_str());
            level.resize(size);
            Need(source, level.data(), size, "a mipmap level");
        }
    } else {
        // One size counts every level, each stored whole after the one before: the levels are
        // the ones that size holds.
        if (dataSize > source.Remaining()) Fail("the file ends inside the level data of \"%s\"", name.c_str());
        std::size_t used = 0;
        int held = 0;
        // Levels are taken at their computed sizes for as long as they fit. If the size is 100 and
        // the levels need 64, 16, 16 and 16, three are held, 96 bytes are used and the last 4 are
        // skipped.
        for (; held < levels; ++held) {
            const std::size_t bytes = layout.LevelBytes(width, height, held);
            if (bytes > dataSize - used) break;
            auto& level = texture.Levels[held];
            level.resize(bytes);
            Need(source, level.data(), bytes, "the level data");
            used += bytes;
        }
        Skip(source, dataSize - used, "the level data");
        // The held count replaces the header's mipmap count, so the count matches the levels
        // stored.
        texture.MipmapCount = static_cast<std::uint8_t>(held);
    }
    texture.Picture.Reset(width, height, PixelFormat::Bit32, level0Bytes == 0);
}

// Level 0 of an uncompressed texture into its picture; further levels are not kept.
void ReadUncompressed(Ttxdimagepack& texture, ByteSource& source, const TextureLayout& layout, std::uint32_t dataSize,
                      const std::string& name, int width, int height) {
    // Only level 0 is read. Anything else that dataSize counts is passed over by
    // ReadTextureNative's seek to the end of the struct.
    const std::size_t level0Bytes = layout.LevelBytes(width, height, 0);
    if (dataSize < level0Bytes)
        Fail("level 0 of \"%s\" holds %u bytes, its %dx%d pixels need %zu", name.c_str(), dataSize, width, height,
             level0Bytes);
    if (level0Bytes > source.Remaining())
        Fail("the file ends inside the pixel rows of \"%s\" (%zu bytes needed, %zu left)", name.c_str(), level0Bytes,
             source.Remaining());
    Bitmap& picture = texture.Picture;
    const bool palette = layout.Data == StoredData::Palette;
    const PixelFormat format = palette ? PixelFormat::Bit8 : PictureFormatFor(layout.Pixels, layout.HasAlpha);
    picture.Reset(width, height, format, false);
    // Data the picture takes unchanged is read straight into it, except on Xbox, where the
    // swizzled order first needs a staging buffer.
    const bool asIs = palette ? layout.BitsPerPixel == 8 : StoredAsIs(layout.Pixels, layout.HasAlpha);
    if (asIs && !layout.Xbox) {
        Need(source, picture.Data(), level0Bytes, "the pixel rows");
    } else {
        std::vector<std::uint8_t> stored(level0Bytes);
        Need(source, stored.data(), level0Bytes, "the pixel rows");
        if (layout.Xbox) {
            std::vector<std::uint8_t> rows(level0Bytes);
            UnswizzleXbox(stored.data(), rows.data(), width, height, static_cast<std::size_t>(layout.BitsPerPixel / 8));
            stored.swap(rows);
        }
        if (palette)
            UnpackIndexes4(stored.data(), picture);
        else
            StorePixels(stored.data(), layout.Pixels, picture);
    }
    if (!palette && layout.Pixels == PixelLayout::L8) {
        // The grey palette of an L8 picture, in the file's order red, green, blue, alpha.
        for (std::size_t i = 0; i < 256; ++i)
            std::fill_n(texture.Palette.begin() + static_cast<std::ptrdiff_t>(4 * i), 3, static_cast<std::uint8_t>(i));
        for (std::size_t i = 0; i < 256; ++i) texture.Palette[4 * i + 3] = 255;
    }
    // A texture without alpha, or whose data holds none, has alpha 255 in every pixel.
    if (format == PixelFormat::Bit32 && (layout.HasAlpha == 0 || !layout.DataAlpha))
        MakeOpaque(picture.Data(), picture.DataSize() / 4);
}

} // namespace

// Reads one texture and leaves the source at the end of its struct chunk. Returns false only when
// the debug box was answered No, and the texture is still read in full in that case.
bool ReadTextureNative(Ttxdimagepack& texture, ByteSource& source, UiPort& ui, ReadOptions options) {
    Header h{};
    // The 12-byte lead-in is read on its own, because for every texture but the first it may be
    // followed by extension data that must be skipped before the rest of the header.
    Need(source, h.data(), 12, "a texture header");
    // The lead-in of every texture but the first is the extension chunk closing the texture
    // before it; other tools put data into it, which belongs to that texture and is skipped.
    if (GetU32(h, tex::LeadIn1) == ChunkExtension) Skip(source, GetU32(h, tex::LeadIn2), "an extension chunk");
    // h keeps the lead-in, followed by header bytes 12 to 123 read after any skipped extension
    // data.
    Need(source, h.data() + 12, TextureHeaderSize - 12, "a texture header");
    if (GetU32(h, tex::NativeId) != ChunkTextureNative || GetU32(h, tex::StructId) != ChunkStruct)
        Fail("no texture chunk where one should begin");
    // The struct's data begins at the platform word, 88 bytes before the end of the header. With
    // the lead-in at 16, the header ends at 140 and the data begins at 52 = 16 + 36; StructSize is
    // added to that.
    const std::size_t structEnd = source.Position() - (TextureHeaderSize - tex::Platform) + GetU32(h, tex::StructSize);

    bool goOn = true;
    if (options.DebugInfo)
        goOn = ui.MessageBox(DebugDumpText(std::span<const std::uint8_t, 124>(h)), MsgButtons::YesNo) == MsgAnswer::Yes;

    const std::string name = FieldText(h, tex::Name);
    // What the data is, is decided from the header first; a combination not known is refused
    // before anything is read into the texture.
    const TextureLayout layout = DescribeTexture(HeaderFieldsOf(std::span<const std::uint8_t, 124>(h)), name);
    texture.AlphaOrFourCC = GetU32(h, tex::AlphaWord);
    std::string alphaName = FieldText(h, tex::MaskName);
    // When the texture has alpha, the stored mask name is replaced by one derived from the texture
    // name, cut to the 32-byte field.
    if (layout.HasAlpha == 1) alphaName = DefaultAlphaName(name).substr(0, tex::NameLength);
    const int width = GetU16(h, tex::Width);
    const int height = GetU16(h, tex::Height);

    // Xbox: one data-size word for all levels, before the palette. Elsewhere the palette comes
    // first and each level has a size word of its own.
    std::uint32_t dataSize = layout.Xbox ? NeedU32(source, "a texture header") : 0;
    // The palette is cleared first, so entries the file does not store stay zero.
    if (layout.PaletteEntries > 0) {
        std::fill(texture.Palette.begin(), texture.Palette.end(), std::uint8_t{0});
        Need(source, texture.Palette.data(), layout.PaletteBytes(), "the palette");
    }
    if (!layout.Xbox) dataSize = NeedU32(source, "a texture header");

    // The header's count is kept here; for Xbox DXT data, ReadBlocks replaces it with the number
    // of levels found.
    texture.MipmapCount = h[tex::MipmapCount];
    if (layout.Data == StoredData::Blocks) {
        ui.ProgressLabel("error");
        ui.ProcessEvents();
        ReadBlocks(texture, source, layout, dataSize, name, width, height);
        texture.RasterFormat = GetU32(h, tex::RasterFormat);
        texture.DxtKind = layout.DxtKind;
    } else {
        ReadUncompressed(texture, source, layout, dataSize, name, width, height);
        texture.DxtKind = DxtNone;
    }
    texture.Name = name;
    texture.AlphaName = alphaName;
    texture.HasAlpha = layout.HasAlpha;
    // With no alpha in the texture or in its data, every palette alpha byte is set to 255 before
    // the entries are copied.
    if (layout.Data == StoredData::Palette) {
        if (layout.HasAlpha == 0 || !layout.DataAlpha)
            for (std::size_t i = 3; i < texture.Palette.size(); i += 4) texture.Palette[i] = 255;
        auto& entries = texture.Picture.Palette();
        // Each entry is repacked from the file's red, green, blue, alpha bytes into one value with
        // alpha highest and blue lowest.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint8_t* p = texture.Palette.data() + 4 * i;
            entries[i] = static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
                         static_cast<std::uint32_t>(p[1]) << 8 | p[2];
        }
    }

    // With DeferDecode the picture stays undecoded, and DecodePictures decodes it later.
    if (texture.DxtKind != DxtNone && !options.DeferDecode) DecodeDxtPicture(texture);

    // Other tools store more in the struct than is read here (levels of uncompressed textures,
    // larger level data): go to its end so the next texture is found.
    if (structEnd < source.Position()) Fail("the texture chunk of \"%s\" is smaller than its contents", name.c_str());
    if (structEnd > source.Size()) Fail("the file ends inside the texture chunk of \"%s\"", name.c_str());
    source.Seek(structEnd);
    return goOn;
}

bool ReadTextureNative(Ttxdimagepack& texture, MemoryStream& stream, UiPort& ui, ReadOptions options) {
    MemorySource source(stream);
    return ReadTextureNative(texture, source, ui, options);
}

// A No answer to the debug box sets StopLoading in the state.
void ReadTextureNative(EditorState& state, UiPort& ui, Ttxdimagepack& texture, MemoryStream& stream) {
    if (!ReadTextureNative(texture, stream, ui, ReadOptions{state.DebugInfo != 0})) state.StopLoading = 1;
}

namespace {

// Decodes the pictures of the DXT textures on every core. Only the calling thread talks to the
// windows: it decodes too and lets them handle their events after each of its textures.
void DecodePictures(const std::vector<std::unique_ptr<Ttxdimagepack>>& textures, UiPort& ui) {
    // Only DXT textures whose picture was sized are decoded; the rest stay as they were read.
    std::vector<Ttxdimagepack*> work;
    for (const auto& t : textures)
        if (t->DxtKind != DxtNone && !t->Picture.Empty()) work.push_back(t.get());
    // fetch_add hands each index to exactly one thread, and each thread stops once the index
    // passes the end of the list.
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto run = [&](bool caller) {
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
    // One thread per usable core, but no more than there are pictures. The caller counts as one
    // thread, so threads - 1 helpers start. With no work, no helper starts and the caller's loop
    // ends at once.
    const std::size_t threads = std::min<std::size_t>(UsableCores(), work.size());
    {
        // The jthreads join when this block ends, so every decode has finished before a failure is
        // rethrown.
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(run, false);
        run(true);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

// Returns true only when a whole dictionary has replaced the loaded one; it may be empty, or cut
// short where the user stopped. After SaveChangesFirst, only StopLoading and Busy change in state
// until the file has been read in full.
bool OpenTxd(EditorState& state, UiPort& ui, const std::filesystem::path& fileName, bool fromImg) {
    if (!SaveChangesFirst(state, ui)) return false;
    if (LowerCase(fileName.extension().string()) != ".txd") return false;

    state.StopLoading = 0;
    std::vector<std::unique_ptr<Ttxdimagepack>> textures;
    std::uint32_t version = state.RwVersion;
    int count = 0;
    int current = -1;
    const std::uint8_t wasBusy = state.Busy;
    state.Busy = 1;
    try {
        // Read piece by piece: the level data goes straight into the textures.
        FileSource source(fileName);
        const std::size_t size = source.Size();
        std::array<std::uint8_t, 28> head{};
        // At most 28 bytes are read: the dictionary chunk header, the struct header, the texture
        // count and the device id.
        source.Read(head.data(), std::min(size, head.size()));
        if (size >= 12) version = GetU32(head, 8);
        // A chunk size of 28 is a dictionary with no textures: the struct header, its 4 bytes of
        // count and device id, and the closing extension, 12 + 4 + 12.
        const bool emptyChunk = size >= 8 && GetU32(head, 4) == 28;
        // Under 41 bytes no texture fits. A 30-byte file whose count reads 0 opens as empty; one
        // whose count reads 1 is refused as cut short.
        const bool empty = size < MinimumDictionarySize || emptyChunk;
        // A short file is an empty dictionary only when it says so; else it was cut short.
        if (empty && !emptyChunk && (size < 28 || GetU16(head, 24) != 0))
            throw TxdFormatError("the file is cut short (" + std::to_string(size) + " bytes)");
        if (!empty) {
            count = GetU16(head, 24);
            if (count == 0) throw TxdFormatError("the dictionary says it holds no texture");
            if (count > MaxImages)
                throw TxdFormatError("the dictionary says it holds " + std::to_string(count) + " textures, more than " +
                                     std::to_string(MaxImages));
            source.Seek(DictionaryHeaderSize);
            ProgressScope progress(ui, "Loading images...", count - 1);
            for (current = 0; current < count; ++current) {
                auto texture = std::make_unique<Ttxdimagepack>();
                // Decoding is put off here so that DecodePictures can decode every picture at
                // once.
                if (!ReadTextureNative(*texture, source, ui, ReadOptions{state.DebugInfo != 0, true})) {
                    // The user stopped here: the textures before this one make the dictionary.
                    state.StopLoading = 1;
                    // The texture just read is dropped, so count becomes the number of textures
                    // kept.
                    count = current;
                    break;
                }
                textures.push_back(std::move(texture));
                progress.Step(current);
            }
            // Reset so that a failure in DecodePictures is not blamed on one texture.
            current = -1;
            DecodePictures(textures, ui);
        }
        // An empty dictionary still opens, and the loaded textures are replaced by none.
        if (empty) ui.ShowMessage("no images inside.");
    } catch (const std::exception& e) {
        state.Busy = wasBusy;
        std::string where;
        // When the error came from inside the loop, the message names the texture being read,
        // counted from 1.
        if (current >= 0 && current < count)
            where = "texture " + std::to_string(current + 1) + " of " + std::to_string(count) + ": ";
        ui.ShowMessage("Cannot open \"" + fileName.string() + "\": " + where + e.what());
        return false;
    }

    // Only now is the old dictionary freed and the new textures moved in, in file order.
    state.Images.FreeAll();
    for (int i = 0; i < count; ++i) state.Images[i] = std::move(textures[static_cast<std::size_t>(i)]);
    state.ImageCount = count;
    state.RwVersion = version;
    state.GameIdIndex = GameIdForVersion(version);
    state.SameImgLoaded = 1;
    state.FromImg = fromImg ? 1 : 0;
    state.ImgIndex = state.ImgListIndex;
    state.CurrentFile = fileName;
    enableediting(state);
    state.FileChanged = 0;
    state.Busy = 0;
    return true;
}

} // namespace txdv::editor
