/*
 * Handles files dropped on the window and the /build job; both end in ImportImagesByName, which
 * matches each image file to a texture by name, ignoring letter case. A texture with that name is
 * replaced in place. Otherwise a new texture is appended to state.Images while fewer than
 * MaxImages are held, with an alpha name when the import reports alpha. QVR_dragdrop1filesdropped
 * routes on the first file's extension. RunBuildJob reads a model's texture names, finds a TGA for
 * each near the model, and saves a .txd with the given file's base name.
 */
#include "editor/core/jobs/dropped_files.h"

#include <system_error>

#include "editor/core/model/dff_loader.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_editing.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"
#include "platform/file_lookup.h"

namespace txdv::editor {
namespace fs = std::filesystem;

namespace {

// The file name without its folder, passed through CutExtension, is the name a dropped file is
// matched by.
std::string NameOfFile(const fs::path& file) { return CutExtension(file.filename().string()); }

// Compares in lower case and passes over empty slots; returns the index of the first match, or -1.
int FindTextureNamed(const EditorState& state, const std::string& name) {
    const std::string wanted = LowerCase(name);
    for (int i = 0; i < state.ImageCount; ++i)
        if (state.Images[i] && LowerCase(state.Images[i]->Name) == wanted) return i;
    return -1;
}

} // namespace

int FindTextureByName(const EditorState& state, const fs::path& file) {
    return FindTextureNamed(state, NameOfFile(file));
}

int ImportImagesByName(EditorState& state, UiPort& ui, const std::vector<ImageForTexture>& images) {
    int done = 0;
    for (const ImageForTexture& image : images) {
        std::error_code ec;
        // Missing files and folders are passed over without a message; a failing check counts as
        // missing.
        if (!fs::is_regular_file(image.File, ec)) continue;
        const int found = FindTextureNamed(state, image.Name);
        // Only a new texture needs a free slot, so replacing an existing texture still goes ahead
        // when the dictionary is full.
        if (found < 0 && state.ImageCount >= MaxImages) {
            ui.ShowMessage("The dictionary already holds " + std::to_string(MaxImages) + " textures: \"" +
                           image.File.string() + "\" and the files after it are not added.");
            // Stops the loop here rather than skipping one file, so every later image is dropped
            // too, as the message says.
            break;
        }
        try {
            if (found >= 0) {
                // Counted only when ImportImageFile reports success; the texture keeps its name.
                if (ImportImageFile(*state.Images[found], image.File, ui)) ++done;
                continue;
            }
            auto texture = std::make_unique<Ttxdimagepack>();
            texture->Name = image.Name;
            const auto alpha = ImportImageFile(*texture, image.File, ui);
            // An empty result means the import failed; the unfinished texture is dropped and no
            // slot is used.
            if (!alpha) continue;
            texture->HasAlpha = *alpha ? 1 : 0;
            if (*alpha) texture->AlphaName = DefaultAlphaName(texture->Name);
            // The new texture takes slot ImageCount before the count grows, so the slots from 0 up
            // to ImageCount stay filled.
            state.Images[state.ImageCount] = std::move(texture);
            ++state.ImageCount;
            ++done;
        } catch (const std::exception& e) {
            // A failing file is reported, and the loop goes on with the rest.
            ui.ShowMessage("Cannot import \"" + image.File.string() + "\": " + e.what());
        }
    }
    return done;
}

void QVR_dragdrop1filesdropped(EditorState& state, UiPort& ui, ImgPanel& panel, const std::vector<fs::path>& files) {
    if (files.empty()) return;
    const fs::path& first = files.front();
    const std::string extension = LowerCase(first.extension().string());
    // Only the first file's extension decides the branch. The remaining files are used only when
    // the first is neither .txd, .dff, .img nor .dir, and then all of them are imported.
    if (extension == ".txd") {
        OpenTxd(state, ui, first, false);
    } else if (extension == ".dff") {
        FlipDffUVs(first, ui);
    } else if (extension == ".img" || extension == ".dir") {
        OpenImgFile(state, ui, panel, first);
    } else {
        std::vector<ImageForTexture> images;
        for (const fs::path& file : files) images.push_back({file, NameOfFile(file)});
        ImportImagesByName(state, ui, images);
    }
    // Runs after every branch, even one that opened or imported nothing.
    filehaschanged(state);
    enableediting(state);
}

std::vector<ImageForTexture> BuildJobImages(const fs::path& model, const std::vector<std::string>& names, UiPort& ui) {
    const fs::path folder = model.parent_path();
    // The folder named after the model's base name is searched before the model's own folder.
    const fs::path ownFolder = folder / CutExtension(model.filename().string());
    std::vector<ImageForTexture> images;
    for (const std::string& name : names) {
        // Names that IsSafeFileName rejects are refused before they are joined into a path.
        if (!IsSafeFileName(name)) {
            ui.ShowMessage("texture \"" + name + "\" skipped: its name cannot be a file name");
            continue;
        }
        // The TGA is looked up without regard to letter case, first in ownFolder and then in
        // folder.
        auto file = platform::FindFileIgnoringCase(ownFolder / (name + ".tga"));
        if (!file) file = platform::FindFileIgnoringCase(folder / (name + ".tga"));
        if (!file) {
            ui.ShowMessage("texture \"" + name + "\" skipped: there is no " + name + ".tga in \"" + ownFolder.string() +
                           "\" or \"" + folder.string() + "\"");
            continue;
        }
        images.push_back({*file, name});
    }
    return images;
}

int RunBuildJob(EditorState& state, UiPort& ui, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        ui.ShowMessage("cannot open \"" + file.string() + "\": no such file");
        return 1;
    }
    fs::path model = file;
    // The .dff beside the given file is read, whatever extension was given; its letter-case match
    // is used when one is found.
    model.replace_extension(".dff");
    if (const auto found = platform::FindFileIgnoringCase(model)) model = *found;
    std::vector<std::string> names;
    try {
        names = ReadDffTextureNames(model);
    } catch (const DffFormatError& e) {
        ui.ShowMessage(e.what());
        return 1;
    }
    ImportImagesByName(state, ui, BuildJobImages(model, names, ui));
    fs::path target = file;
    // The dictionary is written beside the given file, under its base name with .txd.
    target.replace_extension(".txd");
    // Refused when state holds no texture, so an empty dictionary is never written.
    if (state.ImageCount == 0) {
        ui.ShowMessage(std::string("\"") + target.string() + "\" not written: no texture of \"" + model.string() +
                       "\" was found as a TGA file");
        return 1;
    }
    try {
        SaveTxd(state, ui, target);
    } catch (const std::exception& e) {
        ui.ShowMessage("Cannot save \"" + target.string() + "\": " + e.what());
        return 1;
    }
    return 0;
}

} // namespace txdv::editor
