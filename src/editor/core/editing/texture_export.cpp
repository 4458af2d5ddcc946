/*
 * Turns textures into image files. PictureAs32Bit is the shared first step: ExportTga and
 * ExportImageFile (and so the PNG and export-all paths) start from its blue, green, red, alpha
 * pixels. ExportBmp instead renders the picture in the current view and builds its own BMP bytes
 * with BmpFileBytes. The menu commands get the texture through Selected and a name from
 * AskSaveFile, and show a failed write as a message instead of letting it escape. ExportEach is
 * the loop shared by export-all and the "/extract" job; it decides which names may become files
 * and whether a failure ends the run.
 */
#include "editor/core/editing/texture_export.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <system_error>
#include <vector>

#include "common/checked.h"
#include "common/errors.h"
#include "editor/core/window/file_dialogs.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_render.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

constexpr const char* ExportFilter = "*.bmp; *.tga;*.png|*.bmp; *.tga;*.png";

// Little-endian, low byte first, as BMP and TGA headers store their numbers; Put32 writes its low
// half first for the same reason.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A TGA header holds each side in 16 bits, so a negative side or one above 65535 is refused rather
// than cut short.
std::uint16_t TgaSide(std::int32_t side) {
    if (side < 0 || side > 0xFFFF) throw RangeError("picture too large for a TGA file");
    return static_cast<std::uint16_t>(side);
}

// The window toolkit's BMP file: file and info headers, the colour table of an 8-bit bitmap,
// then the rows bottom first, each padded to 4 bytes.
std::vector<std::uint8_t> BmpFileBytes(const Bitmap& bitmap) {
    const int bits = bitmap.BitsPerPixel();
    // Rows are rounded up to a multiple of 4 bytes: for example, 3 pixels at 24 bits give 9 row
    // bytes, a stride of 12 and 3 zero bytes of padding.
    const std::size_t stride = (bitmap.RowBytes() + 3) & ~std::size_t{3};
    const std::size_t paletteBytes = bits == 8 ? 1024 : 0;
    const std::size_t imageBytes = CheckedMul(stride, static_cast<std::size_t>(bitmap.Height()));
    // 54 is the 14-byte file header plus the 40-byte info header; an 8-bit bitmap adds its 256
    // four-byte colours, and the checked arithmetic raises instead of wrapping for huge pictures.
    const std::size_t fileBytes = CheckedAdd(imageBytes, 54 + paletteBytes);
    const auto fileSize = CheckedCast<std::uint32_t>(fileBytes);

    std::vector<std::uint8_t> out;
    out.reserve(fileBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, fileSize);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(54 + paletteBytes));
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(bitmap.Width()));
    Put32(out, static_cast<std::uint32_t>(bitmap.Height()));
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bits));
    Put32(out, 0);  // uncompressed
    Put32(out, static_cast<std::uint32_t>(imageBytes));
    Put32(out, 0);
    Put32(out, 0);
    // The colours-used field names all 256 entries for an 8-bit bitmap; 0 for the deeper formats,
    // which have no table.
    Put32(out, bits == 8 ? 256 : 0);
    Put32(out, 0);
    // The top byte is cleared because the bitmap's palette values carry a flags byte there
    // (texture_render's PaletteFlags), and a BMP colour table wants 0 in it.
    if (bits == 8)
        for (std::uint32_t entry : bitmap.Palette()) Put32(out, entry & 0x00FFFFFFu);  // blue, green, red, 0
    // BMP rows are stored bottom first, so y runs from the last row up to row 0.
    for (std::int32_t y = bitmap.Height() - 1; y >= 0; --y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        out.insert(out.end(), row, row + bitmap.RowBytes());
        out.resize(out.size() + (stride - bitmap.RowBytes()), 0);
    }
    return out;
}

std::string WithExtension(const fs::path& name, const char* extension) {
    fs::path changed = name;
    changed.replace_extension(extension);
    return changed.string();
}

// Every single-texture command starts here: the index is checked against ImageCount and an empty
// slot at a valid line raises as well.
const Ttxdimagepack& Selected(const EditorState& state, int selected) {
    CheckIndex(selected, state.ImageCount);
    const auto& texture = state.Images[selected];
    if (!texture) throw RangeError("no texture at the selected line");
    return *texture;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string CannotExport(const std::string& file, const std::exception& e) {
    return "cannot export " + Quoted(file) + ": " + e.what();
}

// Writes every texture of the list whose name can be a file name as folder/<Name><extension>;
// the others are skipped with a message. A failed write shows its message and, with
// stopOnError, ends the loop. True when every texture was written.
template <typename Write>
bool ExportEach(const EditorState& state, UiPort& ui, const fs::path& folder, const std::string& extension,
                bool stopOnError, Write write) {
    bool complete = true;
    // File names as Windows compares them: a second texture of the same name would overwrite the first.
    std::set<std::string> taken;
    for (int i = 0; i < state.ImageCount; ++i) {
        const auto& texture = state.Images[i];
        if (!texture) continue;
        if (!IsSafeFileName(texture->Name)) {
            ui.ShowMessage("texture " + Quoted(texture->Name) + " skipped: its name cannot be a file name");
            complete = false;
            continue;
        }
        // Lower case makes "Wall" and "wall" collide, so the second texture of such a pair is
        // skipped instead of overwriting the first file.
        if (!taken.insert(LowerCase(texture->Name)).second) {
            ui.ShowMessage("texture " + Quoted(texture->Name) +
                           " skipped: a texture before it has the same name, and its file would be overwritten");
            complete = false;
            continue;
        }
        // The extension is appended to the whole name, so a name "a.b" with ".tga" becomes
        // "a.b.tga" rather than replacing ".b".
        const fs::path file = folder / (texture->Name + extension);
        try {
            write(*texture, file);
        } catch (const std::exception& e) {
            ui.ShowMessage(CannotExport(file.string(), e));
            complete = false;
            // Export-all stops at the first failure; the extract job passes false and goes on with
            // the rest.
            if (stopOnError) break;
        }
    }
    return complete;
}

bool ExportAllClick(const EditorState& state, UiPort& ui, const char* extension) {
    const auto chosen = AskSaveFile(state, ui, FileDialog::ExportAll, "Cualquier Archivo|*.*",
                                    "just select folder where you want to extract");
    if (!chosen) return false;
    // Only the folder of the chosen name is used; the file name typed into the dialog is thrown
    // away.
    ExportAllTextures(state, ui, chosen->parent_path(), extension);
    return true;
}

// A file name from the save dialog with an extension added when it has none.
void ExportWithDefaultExtension(const EditorState& state, UiPort& ui, int selected, const char* extension) {
    const Ttxdimagepack& texture = Selected(state, selected);
    auto chosen = AskSaveFile(state, ui, FileDialog::Export, ExportFilter, ExportProposedName(texture, state.ViewMode));
    if (!chosen) return;
    // An extension the user typed is kept, so choosing "x.bmp" under the TGA command still goes
    // through ExportImageFile, whose writer follows the extension.
    if (!chosen->has_extension()) *chosen += extension;
    try {
        ExportImageFile(texture, *chosen);
    } catch (const std::exception& e) {
        ui.ShowMessage(CannotExport(chosen->string(), e));
    }
}

} // namespace

Bitmap PictureAs32Bit(const Ttxdimagepack& texture) {
    const Bitmap& picture = texture.Picture;
    switch (picture.Format()) {
    case PixelFormat::Bit32: return picture;
    case PixelFormat::Bit16:
        // 16-bit pictures with HasAlpha 1 hold A4R4G4B4 pixels; the image view of RenderPicture
        // widens them with Argb4444ToBgra.
        if (texture.HasAlpha == 1) {
            Bitmap out;
            RenderPicture(texture, out, ViewImage);
            return out;
        }
        break;
    case PixelFormat::Bit8: {
        Bitmap out(picture.Width(), picture.Height(), PixelFormat::Bit32);
        std::uint8_t* dst = out.Data();
        const std::uint8_t* src = picture.Data();
        const std::size_t count = static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height());
        for (std::size_t i = 0; i < count; ++i) {
            // The texture's palette stores red, green, blue, alpha per index, so index 5 reads
            // bytes 20..23 and they are written back in blue, green, red, alpha order.
            const std::uint8_t* entry = &texture.Palette[4 * std::size_t{src[i]}];  // red, green, blue, alpha
            dst[4 * i] = entry[2];
            dst[4 * i + 1] = entry[1];
            dst[4 * i + 2] = entry[0];
            dst[4 * i + 3] = entry[3];
        }
        return out;
    }
    default: break;
    }
    // 16-bit pictures without alpha, 24-bit ones and any other format reach this general
    // conversion, which gives opaque pixels.
    Bitmap out = picture;
    out.SetPixelFormat(PixelFormat::Bit32);
    return out;
}

void ExportTga(const Ttxdimagepack& texture, const fs::path& fileName) {
    const std::uint16_t width = TgaSide(texture.Picture.Width());
    const std::uint16_t height = TgaSide(texture.Picture.Height());
    const Bitmap pixels = PictureAs32Bit(texture);

    std::vector<std::uint8_t> out;
    out.reserve(CheckedAdd<std::size_t>(18, pixels.DataSize()));
    // Image type 2 is uncompressed true colour; no ID field and no colour map, so the rest of
    // these 12 bytes stays zero.
    out.insert(out.end(), {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Put16(out, width);
    Put16(out, height);
    out.push_back(32);
    out.push_back(0);  // origin bottom left
    // With origin bottom left, the first stored row is the picture's last one.
    for (std::int32_t y = pixels.Height() - 1; y >= 0; --y) {
        const std::uint8_t* row = pixels.ScanLine(y);
        out.insert(out.end(), row, row + pixels.RowBytes());
    }
    WriteFileAtomically(fileName, out);
}

void ExportBmp(const Ttxdimagepack& texture, const fs::path& fileName, int view) {
    Bitmap copy;
    switch (texture.Picture.Format()) {
    case PixelFormat::Bit8:
    case PixelFormat::Bit16:
        RenderPicture(texture, copy, view);
        // Only an 8-bit render keeps its palette; a 16-bit render (expanded or not) is written as
        // 32 bits.
        if (copy.Format() != PixelFormat::Bit8) copy.SetPixelFormat(PixelFormat::Bit32);
        break;
    default:
        copy = PictureAs32Bit(texture);
        // For 32- and 24-bit pictures the alpha view is made here: each pixel's alpha copied into
        // its blue, green and red, so the later conversion to 24 bits keeps it as grey.
        if (view == ViewAlpha) {
            std::uint8_t* p = copy.Data();
            for (std::size_t i = 0; i < copy.DataSize(); i += 4) p[i] = p[i + 1] = p[i + 2] = p[i + 3];
        }
        // 24 bits drops the alpha byte, so the image view of a 32-bit picture loses its
        // transparency in the BMP.
        copy.SetPixelFormat(PixelFormat::Bit24);
        break;
    }
    // The toolkit's writer would leave a byte of the first pixel changed afterwards here; an
    // export must hold exactly the texture's pixels, so nothing is patched.
    WriteFileAtomically(fileName, BmpFileBytes(copy));
}

bool ExportImageFile(const Ttxdimagepack& texture, const fs::path& fileName) {
    imaging::InitImageFileFormats();
    const Bitmap pixels = PictureAs32Bit(texture);
    // An empty picture, or an image the library cannot create, gives false with no file written.
    if (pixels.Empty()) return false;
    imaging::TScopedImage holder;
    imaging::TImageData& image = holder.Image;
    if (!imaging::CreateImage(pixels.Width(), pixels.Height(), imaging::ifA8R8G8B8, image)) return false;
    // Pixels are copied one by one, 4 bytes each, top row first, so the library's own row layout
    // does not matter.
    for (std::int32_t y = 0; y < pixels.Height(); ++y) {
        const std::uint8_t* row = pixels.ScanLine(y);
        for (std::int32_t x = 0; x < pixels.Width(); ++x) imaging::WritePixelBytes(image, x, y, row + 4 * x);
    }
    return imaging::SaveSingleImageToFile(fileName, image);
}

bool IsSafeFileName(const std::string& name) {
    // An empty name, "." and ".." would name the folder itself or its parent instead of a file in
    // it.
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Separators would put the file into another folder; bytes below 0x20 and 0x7F are control
        // characters.
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

int ExportAllTextures(const EditorState& state, UiPort& ui, const fs::path& folder, const std::string& extension) {
    int written = 0;
    // A false from ExportImageFile (no format for the extension) is not an error, so the loop goes
    // on, but the file is not counted.
    ExportEach(state, ui, folder, extension, true, [&](const Ttxdimagepack& texture, const fs::path& file) {
        if (ExportImageFile(texture, file)) ++written;
    });
    return written;
}

bool Exportalltexturestotga1Click(const EditorState& state, UiPort& ui) { return ExportAllClick(state, ui, ".tga"); }
bool Exportalltexturestobmps1Click(const EditorState& state, UiPort& ui) { return ExportAllClick(state, ui, ".bmp"); }
bool Exportalltexturestopngimages1Click(const EditorState& state, UiPort& ui) {
    return ExportAllClick(state, ui, ".png");
}

std::string ExportProposedName(const Ttxdimagepack& texture, int view) {
    if (view == ViewImage) return texture.Name;
    return texture.HasAlpha == 1 ? texture.AlphaName : texture.Name + "_A";
}

void BMP1Click(const EditorState& state, UiPort& ui, int selected) {
    const Ttxdimagepack& texture = Selected(state, selected);
    const auto chosen = AskSaveFile(state, ui, FileDialog::Export, ExportFilter, ExportProposedName(texture, state.ViewMode));
    if (!chosen) return;
    // replace_extension swaps any extension typed into the dialog, so "tree.png" is written as
    // "tree.bmp".
    const std::string file = WithExtension(*chosen, ".bmp");
    try {
        ExportBmp(texture, file, state.ViewMode);
    } catch (const std::exception& e) {
        ui.ShowMessage(CannotExport(file, e));
    }
}

void TGA1Click(const EditorState& state, UiPort& ui, int selected) { ExportWithDefaultExtension(state, ui, selected, ".tga"); }
void PNG1Click(const EditorState& state, UiPort& ui, int selected) { ExportWithDefaultExtension(state, ui, selected, ".png"); }

// For example "models/cars.txd" gives "models/cars".
fs::path ExtractFolder(const fs::path& dictionary) { return dictionary.parent_path() / dictionary.stem(); }

int RunExtractJob(const fs::path& dictionary, UiPort& ui) {
    std::error_code error;
    if (!fs::is_regular_file(dictionary, error)) {
        ui.ShowMessage("cannot open " + Quoted(dictionary.string()) + ": no such file");
        return 1;
    }
    // The extension is compared in lower case, so "CARS.TXD" is accepted.
    if (LowerCase(dictionary.extension().string()) != ".txd") {
        ui.ShowMessage("cannot open " + Quoted(dictionary.string()) + ": not a .txd file");
        return 1;
    }
    EditorState state;
    // The job uses its own EditorState, so nothing of an open window's dictionary is touched;
    // OpenTxd shows its own messages on failure.
    if (!OpenTxd(state, ui, dictionary, false)) return 1;

    const fs::path folder = ExtractFolder(dictionary);
    // create_directories reports no error for a folder that already exists, so a second extraction
    // writes into it again.
    fs::create_directories(folder, error);
    if (error) {
        ui.ShowMessage("cannot make the folder " + Quoted(folder.string()) + ": " + error.message());
        return 1;
    }
    return ExportEach(state, ui, folder, ".tga", false, ExportTga) ? 0 : 1;
}

} // namespace txdv::editor
