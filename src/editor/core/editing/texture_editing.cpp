/*
 * Carries out the editor's per-texture commands on a selected line: importing an image file,
 * filling and applying the properties dialog, flipping, moving up and down, duplicating, deleting,
 * adding a new texture and starting a new dictionary. Most commands look the line up through
 * SelectedTexture, change the texture or the Images array, and end with filehaschanged. Moves,
 * duplicates and deletes carry textures through CopyTexture, which writes a texture to a
 * MemoryStream and reads it back. Imports and property changes run inside AllOrNothing, which
 * snapshots the picture, level streams, names and DXT fields and puts them back when a step
 * raises.
 */
#include "editor/core/editing/texture_editing.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "common/checked.h"
#include "common/errors.h"
#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/window/file_dialogs.h"
#include "editor/core/dictionary/memory_stream.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "imaging/file_format.h"
#include "imaging/formats/formats.h"
#include "imaging/imaging.h"
#include "platform/file_lookup.h"

namespace txdv::editor {

namespace fs = std::filesystem;
using platform::FindFileIgnoringCase;

namespace {

// Raises RangeError for an index outside the dictionary (through CheckIndex) or for an empty slot,
// so callers always get a real texture.
Ttxdimagepack& SelectedTexture(EditorState& state, int selected) {
    CheckIndex(selected, state.ImageCount);
    auto& slot = state.Images[selected];
    if (!slot) throw RangeError("No texture on line " + std::to_string(selected));
    return *slot;
}

// What an import or a rebuild may change, so a failure half-way can put the texture back instead
// of leaving a picture that no longer matches its stored levels.
struct TextureBackup {
    explicit TextureBackup(const Ttxdimagepack& t)
        : picture(t.Picture), levels(t.Levels), name(t.Name), alphaName(t.AlphaName), hasAlpha(t.HasAlpha),
          dxtKind(t.DxtKind), mipmapCount(t.MipmapCount) {}

    // The backup's members are moved out, so Restore can be used only once. KeepLevel0 is not
    // recorded in the backup, so it is set to 0 here.
    void Restore(Ttxdimagepack& t) {
        t.Picture = std::move(picture);
        t.Levels = std::move(levels);
        t.Name = std::move(name);
        t.AlphaName = std::move(alphaName);
        t.HasAlpha = hasAlpha;
        t.DxtKind = dxtKind;
        t.MipmapCount = mipmapCount;
        t.KeepLevel0 = 0;
    }

    Bitmap picture;
    LevelStreams levels;
    std::string name, alphaName;
    std::uint8_t hasAlpha, dxtKind, mipmapCount;
};

// Runs change. On any exception the texture is put back from the snapshot and the exception is
// raised again, so the caller still sees the failure.
template <typename Change>
void AllOrNothing(Ttxdimagepack& texture, Change change) {
    TextureBackup backup(texture);
    try {
        change();
    } catch (...) {
        backup.Restore(texture);
        throw;
    }
}

// True when some image format reads the file; an error inside that format raises.
bool ImageFileReadable(const fs::path& file) {
    imaging::InitImageFileFormats();
    imaging::TScopedImage holder;
    return imaging::LoadFirstImageFromFile(file, holder.Image);
}

// These are the names NewPlaceholder gives new textures. An import renames a texture only while it
// still carries one of them.
bool IsPlaceholderName(const std::string& name) {
    return name == "8 bit image" || name == "16 bit image" || name == "32 bit image";
}

// MipmapCount from the text of the mipmaps edit.
std::uint8_t MipmapCountFromText(const std::string& text, std::uint8_t old) {
    // Empty text, or text with any non-digit such as a sign or a space, keeps the old count, and
    // all zeros give 0. Example: "007" gives 7; "0300" is "300", which is above 255 and raises;
    // "1234" raises for its four digits.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return old;
    const auto first = text.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    // At most three digits left, so stoi cannot overflow.
    if (text.size() - first > 3 || std::stoi(text.substr(first)) > 255)
        throw RangeError("Mipmap count out of range: " + text);
    return static_cast<std::uint8_t>(std::stoi(text.substr(first)));
}

// A new placeholder texture for a depth of the new image dialog, or nothing for another result.
std::unique_ptr<Ttxdimagepack> NewPlaceholder(int newImageResult, const NewImageDrawer& draw) {
    PixelFormat format;
    switch (newImageResult) {
    case NewImage8: format = PixelFormat::Bit8; break;
    case NewImage16: format = PixelFormat::Bit16; break;
    case NewImage32: format = PixelFormat::Bit32; break;
    default: return nullptr;
    }
    const int image = newImageResult == NewImage8 ? 0 : newImageResult == NewImage16 ? 1 : 2;
    auto texture = std::make_unique<Ttxdimagepack>();
    // The name is built from the result value, so it matches IsPlaceholderName only when that
    // value is 8, 16 or 32.
    texture->Name = std::to_string(newImageResult) + " bit image";
    texture->Picture.Reset(32, 32, format);
    if (draw) draw(*texture, image);
    if (format == PixelFormat::Bit8) {
        // The texture's palette is what the writer and the views use: it follows the drawing.
        const auto& entries = texture->Picture.Palette();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Each palette word is ARGB, and the texture palette stores red, green, blue, alpha.
            // Example: 0x80FF2010 gives FF 20 10 80.
            const std::uint32_t argb = entries[i];
            texture->Palette[4 * i] = static_cast<std::uint8_t>(argb >> 16);
            texture->Palette[4 * i + 1] = static_cast<std::uint8_t>(argb >> 8);
            texture->Palette[4 * i + 2] = static_cast<std::uint8_t>(argb);
            texture->Palette[4 * i + 3] = static_cast<std::uint8_t>(argb >> 24);
        }
    }
    return texture;
}

void CheckRoom(const EditorState& state) {
    if (state.ImageCount >= MaxImages)
        throw RangeError("The dictionary already holds " + std::to_string(MaxImages) + " textures");
}

// CheckRoom raises before the slot is touched, so a full dictionary keeps its count and the
// texture is dropped.
void Append(EditorState& state, std::unique_ptr<Ttxdimagepack> texture) {
    CheckRoom(state);
    state.Images[state.ImageCount] = std::move(texture);
    ++state.ImageCount;
}

// Lines a and b exchange their textures, each through a copy.
void SwapThroughCopies(EditorState& state, UiPort& ui, int a, int b) {
    // Both copies are made before either slot changes, so a copy that raises leaves the two lines
    // as they were.
    auto copyOfA = CopyTexture(SelectedTexture(state, a), state.RwVersion, ui);
    auto copyOfB = CopyTexture(SelectedTexture(state, b), state.RwVersion, ui);
    state.Images[a] = std::move(copyOfB);
    state.Images[b] = std::move(copyOfA);
    filehaschanged(state);
}

} // namespace

// Makes a deep copy by serializing with the given version stamp and reading the result back. The
// copy therefore holds only what the writer stores.
std::unique_ptr<Ttxdimagepack> CopyTexture(const Ttxdimagepack& texture, std::uint32_t rwVersion, UiPort& ui) {
    MemoryStream stream;
    WriteTextureNative(texture, stream, 0, rwVersion);
    stream.Seek(0);
    auto copy = std::make_unique<Ttxdimagepack>();
    // A copy is no open: the debug dump has nothing to ask here.
    ReadTextureNative(*copy, stream, ui, ReadOptions{});
    return copy;
}

std::string ImportProposedName(const Ttxdimagepack& texture, int viewMode) {
    // View mode 0 proposes the texture's name. Any other mode proposes the alpha name plus .png
    // when the texture has alpha, and otherwise the name plus _A.
    if (viewMode == 0) return texture.Name;
    return texture.HasAlpha != 0 ? texture.AlphaName + ".png" : texture.Name + "_A";
}

std::optional<fs::path> FindImportFile(const fs::path& chosen) {
    // Tries the chosen path first, then the same name with .png, .bmp and .tga, each matched
    // without regard to letter case. The first match wins.
    if (auto found = FindFileIgnoringCase(chosen)) return found;
    for (const char* extension : {".png", ".bmp", ".tga"}) {
        fs::path candidate = chosen;
        candidate.replace_extension(extension);
        if (auto found = FindFileIgnoringCase(candidate)) return found;
    }
    return std::nullopt;
}

std::optional<bool> ImportImageFile(Ttxdimagepack& texture, const fs::path& file, UiPort& ui) {
    // Checked first, so that a file no format reads changes nothing at all.
    if (!ImageFileReadable(file)) {
        ui.ShowMessage("cannot read image file " + file.string());
        return std::nullopt;
    }
    bool alpha = false;
    // If ImportTextureFile raises (for example on a read error inside a format, or a mipmap count
    // beyond the chain), the texture is restored and the error passes on.
    AllOrNothing(texture, [&] { alpha = ImportTextureFile(texture, file, ui); });
    return alpha;
}

int btn_import1Click(EditorState& state, UiPort& ui, int selected) {
    Ttxdimagepack& texture = SelectedTexture(state, selected);
    const auto chosen = AskOpenFile(state, ui, FileDialog::Import, ImportFilter, ImportProposedName(texture, state.ViewMode));
    if (!chosen) return selected;
    const auto file = FindImportFile(*chosen);
    if (!file) {
        ui.ShowMessage("file doesn't exist!");
        return selected;
    }
    // An unreadable file neither renames the texture nor marks a change.
    if (!ImportImageFile(texture, *file, ui)) return selected;
    // Only a texture still named like a new placeholder takes the file's name without its
    // extension. When HasAlpha is 1, it also gets the default alpha name.
    if (IsPlaceholderName(texture.Name)) {
        texture.Name = CutExtension(file->filename().string());
        if (texture.HasAlpha == 1) texture.AlphaName = DefaultAlphaName(texture.Name);
    }
    filehaschanged(state);
    return selected;
}

std::string MaxMipmapsCaption(int max) { return "Max " + std::to_string(max); }

// Maps a DxtKind to the compression combo item: 0 for none, 1 for DXT1, 2 for DXT3, 3 for DXT5.
// Any unknown kind shows as none.
int CompressionItemForKind(int kind) {
    switch (kind) {
    case Dxt1: return 1;
    case 2:  // DXT2 and DXT4 show as the kinds whose blocks they have
    case Dxt3: return 2;
    case 4:
    case Dxt5: return 3;
    default: return 0;
    }
}

std::uint8_t KindForCompressionItem(int item) {
    static constexpr std::uint8_t kinds[] = {DxtNone, Dxt1, Dxt3, Dxt5};
    CheckIndex(item, 4);
    return kinds[item];
}

TxdPropertiesValues FillProperties(const Ttxdimagepack& texture) {
    // A word with bit 31 set raises RangeError before any value is filled.
    if (BitIsSet(texture.AlphaOrFourCC, 31)) throw RangeError("Alpha word out of range");
    TxdPropertiesValues values;
    values.Name = texture.Name;
    values.AlphaName = texture.AlphaName;
    values.Mipmaps = std::to_string(texture.MipmapCount);
    values.MaxMipmaps = MipmapChainLength(texture.Picture.Width(), texture.Picture.Height());
    values.UsesAlpha = texture.HasAlpha != 0;
    values.Dxt5Enabled = values.UsesAlpha;
    for (int i = 0; i < 32; ++i) values.AlphaBits[static_cast<std::size_t>(i)] = BitIsSet(texture.AlphaOrFourCC, i);
    values.CompressionItem = CompressionItemForKind(texture.DxtKind);
    values.UseDxt5 = values.CompressionItem == 3;
    values.Compressed = values.CompressionItem != 0;
    return values;
}

// Recomputes the combo item from the check boxes. Not compressed gives 0; compressed without alpha
// gives DXT1; with alpha, UseDxt5 chooses between DXT5 and DXT3.
void btn_compressedClick(TxdPropertiesValues& values) {
    if (!values.Compressed)
        values.CompressionItem = 0;
    else if (!values.UsesAlpha)
        values.CompressionItem = 1;
    else
        values.CompressionItem = values.UseDxt5 ? 3 : 2;
}

void alphaboxClick(TxdPropertiesValues& values) {
    values.Dxt5Enabled = values.UsesAlpha;
    // Toggles the alpha name. A filled name is cleared and the compression item is recomputed; an
    // empty name gets the default derived from Name.
    if (!values.AlphaName.empty()) {
        values.AlphaName.clear();
        btn_compressedClick(values);
    } else {
        values.AlphaName = DefaultAlphaName(values.Name);
    }
}

void lblmipmapslblClick(TxdPropertiesValues& values) { values.Mipmaps = std::to_string(values.MaxMipmaps); }

void ApplyProperties(EditorState& state, UiPort& ui, int selected, const TxdPropertiesValues& values) {
    Ttxdimagepack& texture = SelectedTexture(state, selected);
    const std::uint8_t oldCount = texture.MipmapCount;
    std::uint8_t count = MipmapCountFromText(values.Mipmaps, oldCount);
    // Only a count the user changed is held to the maximum: a file's own count stays as stored.
    if (count != oldCount && count > values.MaxMipmaps) count = static_cast<std::uint8_t>(std::max(values.MaxMipmaps, 0));
    std::uint8_t kind = KindForCompressionItem(values.CompressionItem);
    // DXT2 and DXT4 stay what the file said while the dialog keeps the kind of their blocks.
    if (kind != DxtNone && CompressionItemForKind(texture.DxtKind) == values.CompressionItem) kind = texture.DxtKind;
    const bool grew = count > oldCount;
    const bool kindChanged = kind != texture.DxtKind;
    const std::uint8_t hasAlpha = values.UsesAlpha ? 1 : 0;
    if (!grew && !kindChanged && count == oldCount && hasAlpha == texture.HasAlpha && values.Name == texture.Name &&
        values.AlphaName == texture.AlphaName)
        return;

    // The change mark is set before the update, so it stays even when the rebuild raises and the
    // texture is restored.
    filehaschanged(state);
    AllOrNothing(texture, [&] {
        texture.Name = values.Name;
        texture.AlphaName = values.AlphaName;
        texture.MipmapCount = count;
        texture.HasAlpha = hasAlpha;
        texture.DxtKind = kind;
        // Levels are rebuilt only for a DXT kind, and only when the kind changed or the count
        // grew. A grown count of an unchanged kind keeps the stored Levels[0] (keep 1). A smaller
        // count only lowers MipmapCount.
        if ((kindChanged || grew) && kind != DxtNone) RebuildMipmaps(texture, grew && !kindChanged ? 1 : 0, ui);
    });
}

void btn_propertiesClick(EditorState& state, UiPort& ui, int selected,
                         const std::function<bool(TxdPropertiesValues&)>& dialog) {
    TxdPropertiesValues values = FillProperties(SelectedTexture(state, selected));
    if (dialog && dialog(values)) ApplyProperties(state, ui, selected, values);
}

void FlipVertical(Ttxdimagepack& texture, UiPort& ui) {
    MemoryStream rows;
    // Writing the rows top-down and reading them back bottom-up reverses their order. For a DXT
    // texture only Levels[0] is encoded again here, from the flipped picture.
    WriteRowsTopDown(rows, texture.Picture, texture.Picture.RowBytes());
    rows.Seek(0);
    ReadRowsBottomUp(rows, texture.Picture, texture.Picture.RowBytes());
    if (texture.DxtKind != DxtNone)
        compressdxtimage(texture.HasAlpha, texture.DxtKind, texture.Picture, texture.Levels[0], 1, texture, ui);
}

void btn_flipClick(EditorState& state, UiPort& ui, int selected) {
    FlipVertical(SelectedTexture(state, selected), ui);
    filehaschanged(state);
}

int btn_upClick(EditorState& state, UiPort& ui, int selected) {
    // Called only for its check, so an invalid selection raises before anything moves.
    SelectedTexture(state, selected);
    if (selected == 0) return selected;
    SwapThroughCopies(state, ui, selected - 1, selected);
    return selected - 1;
}

int btn_downClick(EditorState& state, UiPort& ui, int selected) {
    SelectedTexture(state, selected);
    if (selected == state.ImageCount - 1) return selected;
    SwapThroughCopies(state, ui, selected, selected + 1);
    return selected + 1;
}

void btn_duplicateClick(EditorState& state, UiPort& ui, int selected) {
    const Ttxdimagepack& texture = SelectedTexture(state, selected);
    // Checked before copying, so a full dictionary raises without making a copy.
    CheckRoom(state);
    Append(state, CopyTexture(texture, state.RwVersion, ui));
    filehaschanged(state);
}

int btn_deleteClick(EditorState& state, UiPort& ui, int selected) {
    SelectedTexture(state, selected);
    if (state.ImageCount == 1) {
        ui.ShowMessage("you can't delete the only image!");
        return selected;
    }
    {
        BusyScope busy(state);
        const int last = state.ImageCount - 1;
        // Every copy is made before any line changes, so a texture that cannot be copied leaves
        // the dictionary whole.
        std::vector<std::unique_ptr<Ttxdimagepack>> shifted;
        for (int i = selected + 1; i <= last; ++i) shifted.push_back(CopyTexture(*state.Images[i], state.RwVersion, ui));
        for (std::size_t k = 0; k < shifted.size(); ++k)
            state.Images[selected + static_cast<int>(k)] = std::move(shifted[k]);
        // Every line after the selected one has moved up by one, so the last slot is emptied.
        state.Images[last].reset();
        --state.ImageCount;
    }
    filehaschanged(state);
    // The selection stays on the same index, or moves to the new last line when the deleted line
    // was the last.
    return std::min(selected, state.ImageCount - 1);
}

bool New1Click(EditorState& state, UiPort& ui, int newImageResult, const NewImageDrawer& draw) {
    auto texture = NewPlaceholder(newImageResult, draw);
    if (!texture) return false;
    Append(state, std::move(texture));
    filehaschanged(state);
    ui.ProcessEvents();
    return true;
}

bool CreatenewTXD1Click(EditorState& state, UiPort& ui, const std::function<int()>& newImageDialog,
                        const NewImageDrawer& draw) {
    if (!SaveChangesFirst(state, ui)) return false;
    // The old dictionary goes only once there is a new texture to replace it.
    std::unique_ptr<Ttxdimagepack> first;
    // Keeps asking while the dialog returns a result that NewPlaceholder maps to no depth. Only
    // NewImageExit leaves without changing anything.
    while (!first) {
        const int result = newImageDialog();
        if (result == NewImageExit) return false;
        first = NewPlaceholder(result, draw);
    }
    state.Images.FreeAll();
    state.ImageCount = 0;
    Append(state, std::move(first));
    ui.ProcessEvents();
    // The new dictionary takes the GameIdSA game id and the RwVersionSA version stamp, and it has
    // no current file name.
    state.GameIdIndex = GameIdSA;
    state.RwVersion = RwVersionSA;
    filehaschanged(state);
    state.CurrentFile.clear();
    // A new dictionary belongs to no IMG archive: its save must never go back into one.
    state.FromImg = 0;
    enableediting(state);
    return true;
}

void renamealphastobeZmodelercompatible1Click(EditorState& state) {
    for (int i = 0; i < state.ImageCount; ++i) {
        Ttxdimagepack* texture = state.Images[i].get();
        // Only textures with HasAlpha 1 get a new alpha name, derived from their own name. The
        // dictionary is marked changed even when no texture changed.
        if (texture != nullptr && texture->HasAlpha == 1) texture->AlphaName = DefaultAlphaName(texture->Name);
    }
    filehaschanged(state);
}

} // namespace txdv::editor
