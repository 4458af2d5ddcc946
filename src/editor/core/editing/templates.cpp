/*
 * Finds or makes the templates folder, turns an entered name into a template file path, and saves,
 * loads, inserts, lists, deletes and renames template files. A save serializes the texture with
 * WriteTextureNative into a MemoryStream and writes those bytes in one call. A load reads the
 * whole file into memory and parses it with ReadTextureNative. Names entered by the user pass
 * through TemplateFileFor, and names of existing files through IsSafeFileName.
 * Addtotemplates1Click and InsertTemplate hold a BusyScope on the editor state while they work.
 */
#include "editor/core/editing/templates.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/checked.h"
#include "common/errors.h"
#include "editor/core/dictionary/memory_stream.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"

namespace txdv::editor {

namespace fs = std::filesystem;

namespace {

constexpr const char* CannotAddMessage =
    "cannot add the image to templates, possible case: invalid filename, please remove any of these characters "
    "from the image name:\r\\ / : * ? < > |";

// Made (with its parents) and writable by us.
bool UsableFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder counts only when creating it raised no error, it is a directory, and access()
    // grants write and search. The error_code overloads turn every failure into false instead of
    // an exception.
    return !error && fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

fs::path DataHomeTemplates() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // An unset or empty XDG_DATA_HOME falls back to $HOME/.local/share. Without a usable HOME the
    // result is empty, and TemplatesFolder then skips this fallback.
    if (dataHome != nullptr && *dataHome != '\0') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return {};
        base = fs::path(home) / ".local" / "share";
    }
    return base / "txdvostrane" / "templates";
}

bool FileExists(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

} // namespace

fs::path TemplatesFolder() {
    std::error_code error;
    // When the link to the running executable cannot be read, the folder beside the executable is
    // not tried at all.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = exe.parent_path() / "templates";
        if (UsableFolder(beside)) return beside;
    }
    const fs::path fallback = DataHomeTemplates();
    if (!fallback.empty() && UsableFolder(fallback)) return fallback;
    return {};
}

fs::path TemplateFileFor(const fs::path& folder, const std::string& name) {
    // The names that would fail as Windows file names fail here too, so templates stay portable
    // and the message about these characters tells the truth.
    constexpr std::string_view forbidden = "\\/:*?<>|";
    // The cast to unsigned char keeps bytes above 0x7F, such as UTF-8 letters, from being taken
    // for control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || forbidden.find(c) != std::string_view::npos)
            return {};
    const std::string base = CutExtension(name);
    // After the extension is cut, brick.png gives brick and the file becomes brick.template. An
    // empty base, "." or ".." would not name a file inside folder, so they are refused.
    if (base.empty() || base == "." || base == "..") return {};
    return folder / (base + TemplateExtension);
}

bool SaveTemplate(const Ttxdimagepack& texture, std::uint32_t rwVersion, const fs::path& folder, const std::string& name) {
    const fs::path file = TemplateFileFor(folder, name);
    if (file.empty()) return false;
    MemoryStream stream;
    WriteTextureNative(texture, stream, 0, rwVersion);
    WriteFileAtomically(file, stream.Data());
    return true;
}

bool Addtotemplates1Click(EditorState& state, UiPort& ui, int selected, const fs::path& folder) {
    CheckIndex(selected, state.ImageCount);
    const auto& texture = state.Images[selected];
    if (!texture) throw RangeError("no texture at the selected line");
    std::string name = texture->Name;
    if (!ui.InputBox("Enter name", "enter the name for this template:", name)) return false;
    bool saved = false;
    {
        BusyScope busy(state);
        // Any exception from the save is swallowed here and reported by the one message below, so
        // the caller only ever sees false.
        try {
            saved = SaveTemplate(*texture, state.RwVersion, folder, name);
        } catch (const std::exception&) {
            saved = false;
        }
    }
    if (!saved) ui.ShowMessage(CannotAddMessage);
    return saved;
}

bool LoadTemplate(const fs::path& file, Ttxdimagepack& texture, UiPort& ui, ReadOptions options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        ui.ShowMessage("cannot open template \"" + file.string() + "\"");
        return false;
    }
    // Reads the whole file. Only bad() counts as a read failure, because reaching the end sets
    // eofbit as expected.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        ui.ShowMessage("cannot read template \"" + file.string() + "\"");
        return false;
    }
    MemoryStream stream(std::move(bytes));
    try {
        ReadTextureNative(texture, stream, ui, options);
    } catch (const std::exception& e) {
        ui.ShowMessage("cannot read template \"" + file.string() + "\": " + e.what());
        return false;
    }
    return true;
}

bool InsertTemplate(EditorState& state, UiPort& ui, const fs::path& file) {
    const int index = state.ImageCount;
    // Raises RangeError for a full dictionary before anything is read.
    CheckIndex(index, MaxImages);
    auto texture = std::make_unique<Ttxdimagepack>();
    {
        BusyScope busy(state);
        if (!LoadTemplate(file, *texture, ui, ReadOptions{state.DebugInfo == 1})) return false;
    }
    // The decoded picture is kept and the texture counts as uncompressed from now on.
    texture->DxtKind = DxtNone;
    // The slot is filled only after a successful read, so a failed load drops the new texture and
    // adds no line.
    state.Images[index] = std::move(texture);
    state.ImageCount = index + 1;
    filehaschanged(state);
    return true;
}

std::vector<std::string> ListTemplates(const fs::path& folder, UiPort* ui) {
    std::vector<std::string> names;
    ListFiles(folder.string(), std::string("*") + TemplateExtension, names, ui);
    return names;
}

bool DeleteTemplate(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / name;
    // A name that fails IsSafeFileName, or that names no regular file, deletes nothing. The
    // error_code overload makes a failed removal give false.
    if (!IsSafeFileName(name) || !FileExists(file)) return false;
    std::error_code error;
    return fs::remove(file, error);
}

bool RenameTemplate(const fs::path& folder, const std::string& name, UiPort& ui) {
    const fs::path file = folder / name;
    if (!IsSafeFileName(name) || !FileExists(file)) return false;
    std::string entered = name;
    if (!ui.InputBox("Enter name", "enter the new name for this template:", entered)) return false;
    const fs::path target = TemplateFileFor(folder, entered);
    if (target.empty()) return false;
    std::error_code error;
    // rename() would replace another template of that name without a trace.
    if (fs::exists(fs::symlink_status(target, error))) return false;
    // A failed rename only gives false; no message is shown.
    fs::rename(file, target, error);
    return !error;
}

} // namespace txdv::editor
