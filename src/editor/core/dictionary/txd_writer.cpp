#include "editor/core/dictionary/txd_writer.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <squish.h>

#include "common/checked.h"
#include "editor/core/dxt/dxt_decode.h"
#include "editor/core/window/file_dialogs.h"
#include "editor/core/dictionary/texture_layout.h"
#include "editor/core/dictionary/txd_format.h"
#include "platform/file_io.h"
#include "platform/temp_folder.h"

namespace txdv::editor {
namespace {

void PutName(std::span<std::uint8_t> h, std::size_t at, const std::string& name) {
    std::memcpy(h.data() + at, name.data(), std::min(name.size(), tex::NameLength));
}

std::uint16_t Side(std::int32_t v) {
    if (v < 0 || v > 0xFFFF) throw RangeError("Texture side out of range: " + std::to_string(v));
    return static_cast<std::uint16_t>(v);
}

std::uint32_t SizeWord(std::size_t v) { return CheckedCast<std::uint32_t>(v); }

constexpr std::size_t kSavePieceSize = std::size_t{1} << 20;

} // namespace

void WriteRowsTopDown(MemoryStream& stream, const Bitmap& bitmap, std::size_t rowBytes) {
    const std::size_t n = std::min(rowBytes, bitmap.RowBytes());
    if (n == bitmap.RowBytes()) {
        // Rows without padding follow each other: one block.
        stream.Write(bitmap.Data(), bitmap.DataSize());
        return;
    }
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) stream.Write(bitmap.ScanLine(y), n);
}

void WriteRowsBottomUp(MemoryStream& stream, const Bitmap& bitmap, std::size_t rowBytes) {
    const std::size_t n = std::min(rowBytes, bitmap.RowBytes());
    for (std::int32_t y = bitmap.Height() - 1; y >= 0; --y) stream.Write(bitmap.ScanLine(y), n);
}

namespace {

// The levels of a DXT texture that go into the file: its count (at least 1), up to the first level
// whose stream cannot hold the level, so the count written is the count of levels stored.
int StoredLevels(const Ttxdimagepack& texture, const TextureLayout& layout) {
    const int count = std::max<int>(texture.MipmapCount, 1);
    CheckIndex(count - 1, MaxLevels);
    const int width = texture.Picture.Width(), height = texture.Picture.Height();
    int levels = 1;
    while (levels < count && texture.Levels[levels].size() >= layout.LevelBytes(width, height, levels)) ++levels;
    return levels;
}

std::uint32_t FourCCOf(int kind) {
    switch (kind) {
    case 2: return FourCCDxt2;
    case 3: return FourCCDxt3;
    case 4: return FourCCDxt4;
    case 5: return FourCCDxt5;
    default: return FourCCDxt1;
    }
}

} // namespace

void WriteTextureNative(const Ttxdimagepack& texture, MemoryStream& stream, int count, std::uint32_t rwVersion) {
    std::array<std::uint8_t, TextureHeaderWithSize> h{};
    PutName(h, tex::Name, texture.Name);
    PutName(h, tex::MaskName, texture.AlphaName);
    const bool withAlpha = texture.HasAlpha == 1;
    const Bitmap& picture = texture.Picture;
    PutU16(h, tex::Width, Side(picture.Width()));
    PutU16(h, tex::Height, Side(picture.Height()));
    if (count != 0) {
        PutU32(h, tex::LeadIn1, 4);
        PutU32(h, tex::LeadIn2, rwVersion);
        PutU16(h, tex::LeadIn3, static_cast<std::uint16_t>(count));
    } else {
        PutU32(h, tex::LeadIn1, ChunkExtension);
        PutU32(h, tex::LeadIn3, rwVersion);
    }
    PutU32(h, tex::NativeId, ChunkTextureNative);
    PutU32(h, tex::NativeVersion, rwVersion);
    PutU32(h, tex::StructId, ChunkStruct);
    PutU32(h, tex::StructVersion, rwVersion);
    h[tex::RasterType] = 4;

    const bool sa = rwVersion == RwVersionSA;
    const bool xbox = rwVersion == RwVersionVCXbox;
    std::uint32_t platform = PlatformD3D8, filter = 0, raster = 0, alphaWord = texture.HasAlpha;
    std::uint8_t depth = 0, compression = 0;
    switch (picture.Format()) {
    case PixelFormat::Bit8:
        depth = 8, filter = 0x1102, raster = withAlpha ? 0x2500 : 0x2600;
        break;
    case PixelFormat::Bit16:
        depth = 16, filter = 0x1106, raster = withAlpha ? 0x300 : 0x200;
        break;
    case PixelFormat::Bit32:
        depth = 32, raster = withAlpha ? 0x500 : 0x600;
        break;
    default: break;
    }
    const bool compressed = texture.DxtKind != DxtNone;
    if (!compressed && sa) {
        platform = PlatformD3D9;
        filter = 0x1101;
        compression = withAlpha ? 1 : 0;
        // The format word says how the rows are stored: a 16-bit picture under a 32-bit format
        // would have its rows read as 32-bit pixels.
        if (depth == 16)
            alphaWord = withAlpha ? Direct3DA4R4G4B4 : Direct3DR5G6B5;
        else
            alphaWord = withAlpha ? AlphaWordSAWithAlpha : AlphaWordSANoAlpha;
    }
    const int kind = texture.DxtKind;
    const bool dxt1 = kind == Dxt1;
    if (compressed) {
        depth = 16;
        filter = dxt1 ? 0x1102 : 0x1106;
        // What the games' own files store, and what other readers go by: DXT1 with alpha under
        // 1555 (its 1-bit alpha), without under 565, DXT3 and DXT5 under 4444. A reader that
        // follows the raster format otherwise draws the cut-outs of a DXT1 texture opaque.
        raster = dxt1 ? (withAlpha ? RasterFormat1555 : RasterFormat565) : RasterFormat4444;
        compression = texture.DxtKind;
        if (xbox) {
            depth = 32;
            // The Xbox's own DXT codes: 12 DXT1, 14 DXT2 and DXT3, 15 DXT4 and DXT5. One code for
            // both DXT3 and DXT5 would reopen a DXT5 texture as DXT3 and garble its alpha.
            compression = dxt1 ? 12 : (kind == 4 || kind == Dxt5 ? 15 : 14);
            platform = PlatformXbox;
            if (picture.Format() == PixelFormat::Bit32) filter = 0x1102;
        }
        if (sa) {
            platform = PlatformD3D9;
            alphaWord = FourCCOf(kind);
            // Flags: 8 compressed, 1 alpha. Without the compressed flag a reader takes the blocks
            // for 4444 pixels and refuses the texture.
            compression = texture.HasAlpha != 0 ? 9 : 8;
            filter = 6;
            if (withAlpha)
                std::copy(SAMaskNameBytes.begin(), SAMaskNameBytes.end(), h.begin() + tex::MaskName);
            else
                std::fill_n(h.begin() + tex::MaskName, tex::NameLength, std::uint8_t{0});
        }
    }
    PutU32(h, tex::Platform, platform);
    PutU32(h, tex::FilterFlags, filter);
    PutU32(h, tex::AlphaWord, alphaWord);
    h[tex::Depth] = depth;
    h[tex::Compression] = compression;
    h[tex::MipmapCount] = 1;

    // What is written is what the reader will take it for.
    TextureLayout layout;
    try {
        PutU32(h, tex::RasterFormat, raster);
        layout = DescribeTexture(HeaderFieldsOf(std::span<const std::uint8_t, 124>(h.data(), 124)), texture.Name);
    } catch (const TxdFormatError& e) {
        throw TxdSaveError(std::string("Cannot store a texture this way: ") + e.what());
    }
    const int width = picture.Width(), height = picture.Height();
    // The count written is the count of levels stored: uncompressed textures store level 0 alone,
    // XBOX textures too.
    int levels = 1;
    if (compressed) {
        const std::size_t needed = layout.LevelBytes(width, height, 0);
        if (texture.Levels[0].size() < needed)
            throw TxdSaveError("Texture \"" + texture.Name + "\" has " + std::to_string(texture.Levels[0].size()) +
                               " bytes of DXT data, its " + std::to_string(width) + "x" + std::to_string(height) +
                               " picture needs " + std::to_string(needed));
        levels = StoredLevels(texture, layout);
        if (xbox) levels = 1;
    }
    h[tex::MipmapCount] = static_cast<std::uint8_t>(levels);
    // Readers take level 0 alone from a texture without the mipmap flag, whatever its count says.
    if (levels > 1) PutU32(h, tex::RasterFormat, raster | RasterFormatMipmap);

    std::uint32_t d = 0;
    if (compressed) {
        d = SizeWord(texture.Levels[0].size());
        for (int i = 1; i < levels; ++i) d = CheckedAdd(CheckedAdd(d, SizeWord(texture.Levels[i].size())), 4u);
    } else {
        d = SizeWord(layout.LevelBytes(width, height, 0));
    }
    const auto palette = static_cast<std::uint32_t>(layout.PaletteBytes());
    PutU32(h, tex::NativeSize, CheckedAdd(CheckedAdd(d, TextureNativeOverhead), palette));
    PutU32(h, tex::StructSize, CheckedAdd(CheckedAdd(d, TextureStructOverhead), palette));

    const std::uint32_t level0Size = compressed ? SizeWord(texture.Levels[0].size()) : d;
    stream.Write(h.data(), TextureHeaderSize);
    stream.Write(texture.Palette.data(), palette);
    stream.WriteU32(level0Size);
    if (!compressed) {
        WriteRowsTopDown(stream, picture, picture.RowBytes());
        return;
    }
    stream.Write(texture.Levels[0]);
    for (int i = 1; i < levels; ++i) {
        stream.WriteU32(SizeWord(texture.Levels[i].size()));
        stream.Write(texture.Levels[i]);
    }
}

namespace {

// Writes the dictionary from offset 0 with 16 placeholder bytes for the header, handing the
// stream to flush (which empties it) whenever it has grown past flushAt bytes, and returns the
// total size. The header then goes in with PatchDictionaryHeader.
std::size_t WriteDictionaryBody(const EditorState& state, UiPort* ui, MemoryStream& stream, std::size_t flushAt,
                                const std::function<void(MemoryStream&)>& flush) {
    if (state.ImageCount <= 0) throw RangeError("The dictionary holds no texture");
    CheckIndex(state.ImageCount - 1, MaxImages);
    for (int i = 0; i < state.ImageCount; ++i)
        if (!state.Images[i]) throw RangeError("Texture slot " + std::to_string(i) + " is empty");
    std::size_t written = 0;
    const auto hand = [&] {
        written += stream.Size();
        flush(stream);
    };
    const std::uint8_t zeros[DictionaryHeaderSize] = {};
    stream.Write(zeros, sizeof zeros);
    {
        std::optional<ProgressScope> progress;
        if (ui != nullptr) progress.emplace(*ui, "Saving images...", state.ImageCount - 1);
        for (int i = 0; i < state.ImageCount; ++i) {
            WriteTextureNative(*state.Images[i], stream, i == 0 ? state.ImageCount : 0, state.RwVersion);
            if (stream.Size() >= flushAt) hand();
            if (progress) progress->Step(i);
        }
    }
    for (int i = 0; i < 2; ++i) {
        stream.WriteU32(ChunkExtension);
        stream.WriteU32(0);
        stream.WriteU32(state.RwVersion);
    }
    hand();
    return written;
}

// The 16 bytes at offset 0 and, for SAN ANDREAS, the device id at 26.
void PatchDictionaryHeader(std::uint32_t version, std::size_t total,
                           const std::function<void(std::size_t, std::span<const std::uint8_t>)>& put) {
    std::array<std::uint8_t, DictionaryHeaderSize> h{};
    PutU32(h, 0, ChunkTextureDictionary);
    PutU32(h, 4, SizeWord(total - 12));
    PutU32(h, 8, version);
    PutU32(h, 12, ChunkStruct);
    put(0, h);
    if (version == RwVersionSA) {
        const std::uint8_t device[2] = {2, 0};
        put(26, device);
    }
}

} // namespace

MemoryStream BuildTxd(const EditorState& state, UiPort* ui) {
    MemoryStream stream;
    std::size_t estimate = 64;
    for (int i = 0; i < std::min(state.ImageCount, MaxImages); ++i) {
        const auto& t = state.Images[i];
        if (!t) continue;
        estimate += TextureHeaderWithSize + PaletteSize + 12;
        if (t->DxtKind == DxtNone)
            estimate += t->Picture.DataSize();
        else
            for (int l = 0; l < std::min<int>(t->MipmapCount, MaxLevels); ++l) estimate += t->Levels[l].size() + 4;
    }
    stream.Reserve(estimate);
    const std::size_t total = WriteDictionaryBody(state, ui, stream, SIZE_MAX, [](MemoryStream&) {});
    PatchDictionaryHeader(state.RwVersion, total, [&](std::size_t at, std::span<const std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), stream.Data().begin() + static_cast<std::ptrdiff_t>(at));
    });
    return stream;
}

void WriteFileAtomically(const std::filesystem::path& fileName, std::span<const std::uint8_t> bytes) {
    try {
        platform::ReplaceFileContents(fileName, bytes);
    } catch (const platform::FileWriteError& e) {
        throw TxdSaveError(e.what());
    }
}

void SaveTxd(EditorState& state, UiPort& ui, const std::filesystem::path& fileName) {
    if (state.FromImg == 1 && state.SameImgLoaded == 0) {
        ui.ShowMessage("You cannot save changes after you open another img file!");
        return;
    }
    const std::filesystem::path previousFile = state.CurrentFile;
    state.Busy = 1;
    state.CurrentFile = fileName;
    SetCaptionFromFile(state);
    try {
        // Written in pieces straight to the file: a large dictionary is never held twice.
        platform::AtomicFile file(fileName);
        MemoryStream piece;
        piece.Reserve(2 * kSavePieceSize);
        const std::size_t total = WriteDictionaryBody(state, &ui, piece, kSavePieceSize, [&](MemoryStream& s) {
            file.Append(s.Data());
            s.Data().clear();
            s.Seek(0);
        });
        PatchDictionaryHeader(state.RwVersion, total,
                              [&](std::size_t at, std::span<const std::uint8_t> bytes) { file.WriteAt(at, bytes); });
        file.Commit();
    } catch (...) {
        // Nothing was written: the dictionary still belongs to its old file and is still unsaved.
        state.Busy = 0;
        state.CurrentFile = previousFile;
        SetCaptionFromFile(state);
        try {
            throw;
        } catch (const platform::FileWriteError& e) {
            throw TxdSaveError(e.what());
        }
    }
    state.FileChanged = 0;
    state.Busy = 0;
    if (state.FromImg == 1 && state.ImgReplaceFile)
        state.ImgReplaceFile(state.ImgIndex, platform::GetTempFolder() + "temp.txd");
}

void SaveTXDas1Click(EditorState& state, UiPort& ui) {
    const auto chosen = AskSaveFile(state, ui, FileDialog::SaveTxdAs, "*.txd|*.txd", state.CurrentFile.filename());
    if (!chosen) return;
    state.FromImg = 0;
    std::filesystem::path target = *chosen;
    target.replace_extension(".txd");
    try {
        SaveTxd(state, ui, target);
    } catch (const std::exception& e) {
        ui.ShowMessage(e.what());
    }
}

void Savetxd1Click(EditorState& state, UiPort& ui) {
    std::error_code ec;
    if (!state.CurrentFile.empty() && std::filesystem::exists(state.CurrentFile, ec)) {
        try {
            SaveTxd(state, ui, state.CurrentFile);
        } catch (const std::exception& e) {
            ui.ShowMessage(e.what());
        }
    } else {
        SaveTXDas1Click(state, ui);
    }
}

void btn_saveClick(EditorState& state, UiPort& ui) {
    try {
        SaveTxd(state, ui, state.CurrentFile);
    } catch (...) {
        SaveTXDas1Click(state, ui);
    }
}

bool SaveChangesFirst(EditorState& state, UiPort& ui) {
    if (state.FileChanged != 1) return true;
    const MsgAnswer answer = ui.MessageBox("File has changed, save?", MsgButtons::YesNoCancel);
    if (answer == MsgAnswer::Cancel) return false;
    if (answer == MsgAnswer::Yes) {
        btn_saveClick(state, ui);
        // The save failed or Save As was cancelled: the changes are still only here.
        if (state.FileChanged == 1) return false;
    }
    return true;
}

} // namespace txdv::editor
