/*
 * Whole-dictionary DXT commands and the per-texture steps under them. It compresses a 32-bit
 * bitmap into a level stream with libsquish, decompresses one level back to an image, loads an
 * image file into a texture and compresses its levels, and rebuilds mipmaps by exporting a TGA and
 * importing it again. Compress-all and the add-mipmaps commands gather the textures and pass them
 * to RunTextureWork, holding a ProgressScope and a MarkChangedAtEnd guard so the dictionary is
 * marked changed even when the work raises. Image loads take turns on a mutex. RunCompressJob and
 * RunDecompressJob open a .txd, run one command and save it elsewhere, returning 0 or 1.
 */
#include "editor/core/dxt/dxt_tools.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <squish.h>

#include "common/checked.h"
#include "common/errors.h"
#include "editor/core/dxt/dxt_batch.h"
#include "editor/core/dxt/dxt_decode.h"
#include "editor/core/dictionary/texture_layout.h"
#include "editor/core/dictionary/texture_pixels.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_resample.h"
#include "platform/temp_folder.h"

namespace txdv::editor {

namespace fs = std::filesystem;
using imaging::TImageData;

namespace {

// A 32-bit bitmap of an A8R8G8B8 image's pixels, top row first.
void CopyImageToBitmap(const TImageData& image, Bitmap& bitmap) {
    bitmap.Reset(image.Width, image.Height, PixelFormat::Bit32, false);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        // Expects A8R8G8B8. Each pixel's 4 bytes are copied as the image stores them.
        for (std::int32_t x = 0; x < image.Width; ++x) imaging::ReadPixelBytes(image, x, y, row + 4 * x);
    }
}

std::string Format(const char* pattern, const std::string& name, int level, int width, int height, int kind) {
    // The first call only measures. The string gets exactly n characters, and size() + 1 lets the
    // second call put its terminator in the string's own trailing slot. A negative n gives an
    // empty string. The pattern must take a string and four ints in that order.
    const int n = std::snprintf(nullptr, 0, pattern, name.c_str(), level, width, height, kind);
    std::string text(static_cast<std::size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, name.c_str(), level, width, height, kind);
    return text;
}

// The imaging library selects its I/O functions through shared state on every load, so loads made
// by textures worked on side by side take turns.
std::mutex imageLoadTurn;

bool LoadImageFile(const fs::path& fileName, TImageData& image) {
    // The lock covers both the registration check and the load.
    const std::lock_guard turn(imageLoadTurn);
    // Registering writes the library's option table, which the mipmap builders of the other
    // textures read meanwhile; the batch commands register before their work starts, so here
    // it happens only when nothing is registered yet.
    if (imaging::FileFormats().empty()) imaging::InitImageFileFormats();
    return imaging::LoadFirstImageFromFile(fileName, image);
}

void RemoveQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Keeps the file that reserves a "txdvo_" name for as long as the working file beside it is in use,
// so no other rebuild running at the same time can be handed the same name.
class ReservedTempName {
public:
    ReservedTempName() {
        std::string pattern = platform::TempFolder() + "txdvo_XXXXXX";
        // mkstemp replaces the XXXXXX with a unique suffix and creates the file in the same step.
        // The descriptor is closed, but the empty file stays as the reservation until the
        // destructor removes it.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            const int error = errno;
            throw std::runtime_error(std::string("GetTempFileName failed. ") + std::strerror(error));
        }
        ::close(fd);
        name_ = pattern;
    }
    ~ReservedTempName() { RemoveQuietly(name_); }
    ReservedTempName(const ReservedTempName&) = delete;
    ReservedTempName& operator=(const ReservedTempName&) = delete;
    const fs::path& Name() const { return name_; }

private:
    fs::path name_;
};

// The dictionary-wide commands mark the dictionary changed however they end, before the progress
// window goes.
struct MarkChangedAtEnd {
    EditorState& state;
    ~MarkChangedAtEnd() { filehaschanged(state); }
};

// The work of compress all on one texture.
void CompressTexture(std::size_t, Ttxdimagepack& texture, UiPort& ui, const fs::path& folder) {
    // The same file name is reused per texture because every texture running at the same time is
    // given a folder of its own.
    const fs::path file = folder / "txdvostrane.tga";
    ExportTga(texture, file);
    texture.Picture.SetPixelFormat(PixelFormat::Bit32);
    // The picture exported above is reloaded as 32 bits, and since DxtKind is now DXT1 or DXT3,
    // the import compresses level 0 and every further level of MipmapCount.
    texture.DxtKind = texture.HasAlpha == 1 ? Dxt3 : Dxt1;
    ImportTextureFile(texture, file, ui);
    std::error_code error;
    // A failed removal only prints a line, so the texture's result stands.
    if (!fs::remove(file, error)) std::fputs("delete file failed!\n", stderr);
}

// The work of the add-mipmaps commands on one texture that gets count levels.
void AddMipmaps(Ttxdimagepack& texture, UiPort& ui, int count) {
    texture.MipmapCount = static_cast<std::uint8_t>(count);
    // A DXT1 texture with alpha becomes DXT3 and level 0 is encoded again (keep 0). Any other
    // texture keeps its level-0 blocks (keep 1), and only the levels below are built.
    if (texture.DxtKind == Dxt1 && texture.HasAlpha == 1) {
        texture.DxtKind = Dxt3;
        RebuildMipmaps(texture, 0, ui);
    } else {
        RebuildMipmaps(texture, 1, ui);
    }
}

void AddMipmapsTo(EditorState& state, UiPort& ui, unsigned threads, bool suggestedOnly) {
    imaging::InitImageFileFormats();
    std::vector<Ttxdimagepack*> chosen;
    std::vector<int> counts;
    for (int i = 0; i < state.ImageCount; ++i) {
        Ttxdimagepack* texture = state.Images[i].get();
        // Null slots and textures that already have 2 or more levels are skipped.
        if (texture == nullptr || texture->MipmapCount >= 2) continue;
        const std::int32_t w = texture->Picture.Width(), h = texture->Picture.Height();
        if (suggestedOnly && w <= 128 && h <= 128) continue;
        int count = MipmapCountForSize(*texture);
        // Suggested mode skips textures of at most 128 x 128 and caps those up to 256 x 256 at 5
        // levels. For example, 256 x 256 gives MipmapCountForSize 8, capped to 5, while 512 x 512
        // keeps 9.
        if (suggestedOnly && w <= 256 && h <= 256) count = std::min(count, 5);
        chosen.push_back(texture);
        counts.push_back(count);
    }

    ProgressScope progress(ui, "Adding mipmaps...", state.ImageCount - 1);
    const MarkChangedAtEnd markChanged{state};

    RunTextureWork(
        chosen,
        [&counts](std::size_t index, Ttxdimagepack& texture, UiPort& workUi, const fs::path&) {
            // counts was filled in step with chosen, so the index RunTextureWork passes picks this
            // texture's count.
            AddMipmaps(texture, workUi, counts[index]);
        },
        ui, threads);
}

} // namespace

void compressdxtimage(std::uint8_t /*hasAlpha*/, int kind, const Bitmap& bitmap, LevelStreams::Stream& stream,
                      int level, const Ttxdimagepack& texture, UiPort& ui) {
    // Refused bitmaps leave the stream unchanged.
    if (bitmap.Format() != PixelFormat::Bit32) {
        ui.ShowMessage("Twnd_Vostrane.compressdxtimage refuses to operate on this image, it is not 32 bit!");
        return;
    }
    try {
        imaging::TScopedImage holder;
        TImageData& image = holder.Image;
        if (!imaging::CreateImage(bitmap.Width(), bitmap.Height(), imaging::ifA8R8G8B8, image))
            throw std::runtime_error("no image");
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* row = bitmap.ScanLine(y);
            for (std::int32_t x = 0; x < bitmap.Width(); ++x) imaging::WritePixelBytes(image, x, y, row + 4 * x);
        }
        // Swaps channels 2 and 0, so squish reads red first. DecompressMipmapLevel makes the
        // reverse swap after decoding.
        imaging::ExchangeChannels(image, 2, 0);
        // DXT2 and DXT4 are encoded with the blocks of DXT3 and DXT5; other kinds encode nothing.
        if (kind < Dxt1 || kind > Dxt5) return;
        const int flags = SquishFlagsForKind(kind);
        // The stream is resized to the exact block size before squish writes into it. The size is
        // counted in size_t, so large DXT3/DXT5 sides do not wrap.
        stream.resize(DxtStorageSize(image.Width, image.Height, flags));
        squish::CompressImage(static_cast<const squish::u8*>(image.Bits), image.Width, image.Height, stream.data(),
                              flags | squish::kColourIterativeClusterFit);
    } catch (...) {
        ui.ShowMessage(Format("cannot compress %s mipmap level %d - mipmap %d x %d under dxt %d.", texture.Name, level,
                              bitmap.Width(), bitmap.Height(), kind));
    }
}

TImageData DecompressMipmapLevel(const Ttxdimagepack& texture, int level, UiPort& ui) {
    // A MipmapCount of 0 counts as 1 level. level is 1-based, so level 1 reads Levels[0].
    const int count = std::max<int>(texture.MipmapCount, 1);
    if (level < 1 || level > count) return TImageData{};
    const int index = level - 1;
    const LevelStreams::Stream& stream = texture.Levels[index];
    const int flags = SquishFlagsForKind(texture.DxtKind);
    // Each side is halved per level and kept at least 1. For example, 256 x 64 at level 8 has
    // index 7, giving 2 x (64 >> 7 = 0, raised to 1).
    const std::int32_t width = std::max<std::int32_t>(texture.Picture.Width() >> index, 1);
    const std::int32_t height = std::max<std::int32_t>(texture.Picture.Height() >> index, 1);
    imaging::TScopedImage holder;
    try {
        // A short stream is refused before squish can read past its end.
        if (stream.size() < DxtStorageSize(width, height, flags)) throw std::runtime_error("level data cut short");
        if (!imaging::CreateImage(width, height, imaging::ifA8R8G8B8, holder.Image))
            throw std::runtime_error("no image");
        squish::DecompressImage(static_cast<squish::u8*>(holder.Image.Bits), width, height, stream.data(), flags);
        imaging::ExchangeChannels(holder.Image, 2, 0);
        // As level 0: a texture without alpha is opaque whatever its DXT1 blocks say.
        if (texture.HasAlpha == 0)
            MakeOpaque(static_cast<std::uint8_t*>(holder.Image.Bits),
                       static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (...) {
        // Every failure returns an empty image after the message.
        ui.ShowMessage("could not decompress mipmap " + std::to_string(level));
        return TImageData{};
    }
    return holder.Take();
}

int MipmapCountForSize(std::int32_t width, std::int32_t height) {
    // Counts halvings until either side reaches 1, at most 19. For example, 256 x 256 gives 8, and
    // 1024 x 64 gives 6. A side of 1 halves to 0 and never matches, so 1 x 256 gives 8, and 1 x 1
    // runs the loop out and gives 1.
    for (int n = 1; n <= 19; ++n) {
        width /= 2;
        height /= 2;
        if (width == 1 || height == 1) return n;
    }
    return 1;
}

int MipmapChainLength(std::int32_t width, std::int32_t height) {
    int levels = 1;
    // Counts levels including the base, following the larger side up to MaxLevels. For example,
    // 256 x 256 gives 9.
    for (std::int32_t side = std::max(width, height); side > 1 && levels < MaxLevels; side /= 2) ++levels;
    return levels;
}

int MipmapCountForSize(const Ttxdimagepack& texture) {
    return MipmapCountForSize(texture.Picture.Width(), texture.Picture.Height());
}

bool LoadImageIntoTexture(Ttxdimagepack& texture, const fs::path& fileName, UiPort& ui) {
    imaging::TScopedImage holder;
    TImageData& image = holder.Image;
    if (!LoadImageFile(fileName, image)) {
        ui.ShowMessage("cannot read image file " + fileName.string());
        return false;
    }
    imaging::ChangeImageFormat(image, imaging::ifA8R8G8B8);

    Bitmap picture;
    CopyImageToBitmap(image, picture);
    bool alpha = false;
    const std::uint8_t* pixels = picture.Data();
    // Alpha means any pixel whose fourth byte is not 255. The scan stops at the first such pixel.
    // The caller decides what to do with the result.
    for (std::size_t i = 3; i < picture.DataSize() && !alpha; i += 4) alpha = pixels[i] != 255;
    texture.Picture = std::move(picture);

    if (texture.DxtKind != DxtNone) {
        // With KeepLevel0 at 1, the level-0 blocks already in the texture are kept.
        if (texture.KeepLevel0 != 1)
            compressdxtimage(texture.HasAlpha, texture.DxtKind, texture.Picture, texture.Levels[0], 1, texture, ui);
        const int count = texture.MipmapCount;
        if (count > 1) {
            imaging::TScopedImageArray mips;
            // The further levels are built from the converted full-size image; entry 0 of mips is
            // not used.
            imaging::BuildMipLevels(image, count, mips.Images);
            // A count the picture cannot have: stop before any further level is changed.
            CheckIndex(count - 1, static_cast<std::int64_t>(mips.Images.size()));
            CheckIndex(count - 1, MaxLevels);
            for (int i = 1; i < count; ++i) {
                Bitmap bitmap;
                CopyImageToBitmap(mips.Images[static_cast<std::size_t>(i)], bitmap);
                compressdxtimage(texture.HasAlpha, texture.DxtKind, bitmap, texture.Levels[i], i, texture, ui);
            }
        }
    }
    return alpha;
}

bool ImportTextureFile(Ttxdimagepack& texture, const fs::path& fileName, UiPort& ui) {
    return LoadImageIntoTexture(texture, fileName, ui);
}

void RebuildMipmaps(Ttxdimagepack& texture, std::uint8_t keep, UiPort& ui) {
    const std::uint8_t kind = texture.DxtKind;
    // The kind is none during the export and is put back just before the import, so the import
    // compresses with the original kind.
    texture.DxtKind = DxtNone;
    // Whatever happens below, the texture keeps its kind, the keep flag does not outlive the
    // rebuild and the working files go.
    struct Restore {
        Ttxdimagepack& texture;
        std::uint8_t kind;
        fs::path working;
        ~Restore() {
            texture.DxtKind = kind;
            texture.KeepLevel0 = 0;
            if (!working.empty()) RemoveQuietly(working);
        }
    } restore{texture, kind, {}};

    const ReservedTempName reserved;
    // The working file sits beside the reserved name. It is removed first in case a file of that
    // name is already there.
    const fs::path working = reserved.Name().string() + ".tga";
    RemoveQuietly(working);
    // Set only once the name exists, so a failed reservation leaves nothing for the guard to
    // remove.
    restore.working = working;

    ExportTga(texture, working);
    texture.Picture.SetPixelFormat(PixelFormat::Bit32);
    texture.DxtKind = kind;
    texture.KeepLevel0 = keep;
    ImportTextureFile(texture, working, ui);
}

void Compressallimages1Click(EditorState& state, UiPort& ui, unsigned threads) {
    // Registering here, before any worker starts, keeps LoadImageFile from writing the option
    // table while other textures read it.
    imaging::InitImageFileFormats();
    std::vector<Ttxdimagepack*> textures;
    for (int i = 0; i < state.ImageCount; ++i)
        if (state.Images[i]) textures.push_back(state.Images[i].get());

    ProgressScope progress(ui, "Compressing images...", state.ImageCount - 1);
    const MarkChangedAtEnd markChanged{state};
    RunTextureWork(textures, CompressTexture, ui, threads);
}

void Decompressallimages1Click(EditorState& state) {
    for (int i = 0; i < state.ImageCount; ++i)
        if (state.Images[i]) state.Images[i]->DxtKind = DxtNone;
    filehaschanged(state);
}

void Removeallmipmaps1Click(EditorState& state, UiPort& ui) {
    ProgressScope progress(ui, "Removing mipmaps...", state.ImageCount - 1);
    const MarkChangedAtEnd markChanged{state};
    for (int i = 0; i < state.ImageCount; ++i) {
        if (state.Images[i]) state.Images[i]->MipmapCount = 1;
        ui.ProcessEvents();
        ui.ProgressPosition(i + 1);
    }
}

void AddMipmapstoallimages1Click(EditorState& state, UiPort& ui, unsigned threads) {
    AddMipmapsTo(state, ui, threads, false);
}

void Addmipmapstosuggestedimages1Click(EditorState& state, UiPort& ui, unsigned threads) {
    AddMipmapsTo(state, ui, threads, true);
}

namespace {

int RunDictionaryJob(const fs::path& in, const fs::path& out, UiPort& ui, bool compress) {
    if (LowerCase(in.extension().string()) != ".txd") {
        ui.ShowMessage("Cannot open \"" + in.string() + "\": not a .txd file");
        return 1;
    }
    EditorState state;
    // A dictionary that cannot be read has had its message; "no images inside." too, and an empty
    // dictionary is never written over the output.
    try {
        // OpenTxd has shown its own message on failure. An empty dictionary also returns 1, so the
        // output file is not written.
        if (!OpenTxd(state, ui, in) || state.ImageCount == 0) return 1;
    } catch (const std::exception& e) {
        ui.ShowMessage("Cannot open \"" + in.string() + "\": " + e.what());
        return 1;
    }
    try {
        if (compress)
            Compressallimages1Click(state, ui);
        else
            Decompressallimages1Click(state);
    } catch (const std::exception& e) {
        ui.ShowMessage("Cannot compress \"" + in.string() + "\": " + e.what());
        return 1;
    }
    try {
        SaveTxd(state, ui, out);
    } catch (const std::exception& e) {
        ui.ShowMessage("Cannot save \"" + out.string() + "\": " + e.what());
        return 1;
    }
    return 0;
}

} // namespace

int RunCompressJob(const fs::path& in, const fs::path& out, UiPort& ui) { return RunDictionaryJob(in, out, ui, true); }

int RunDecompressJob(const fs::path& in, const fs::path& out, UiPort& ui) {
    return RunDictionaryJob(in, out, ui, false);
}

} // namespace txdv::editor
