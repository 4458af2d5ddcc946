/*
 * Runs the batch jobs over the listed .txd files. ForEachFile opens each file into a fresh
 * EditorState and hands it to the job's work, while MainWindowHidden clears Abort and keeps the
 * main window hidden for the duration. ExtractEach collects the textures that fail to export and
 * reports them at the end. ConvertEach converts and saves each non-empty dictionary under its own
 * name in the output folder, and stops at the first failure. Abort, set by AlignSpeedButton3Click,
 * is seen only when Aborted lets events run.
 */
#include "editor/core/jobs/batch_convert.h"

#include <cstdio>
#include <system_error>

#include "editor/core/dxt/dxt_tools.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/editing/texture_export.h"
#include "editor/core/dictionary/txd_reader.h"
#include "editor/core/dictionary/txd_writer.h"

namespace txdv::editor {
namespace fs = std::filesystem;

namespace {

// Hides the main window for the job and shows it again however the job ends.
class MainWindowHidden {
public:
    // Abort is cleared before hiding, so a press left over from an earlier job cannot stop this
    // one.
    explicit MainWindowHidden(BatchConvert& convert) : convert_(convert) {
        convert_.Abort = false;
        if (convert_.ShowMainWindow) convert_.ShowMainWindow(false);
    }
    // Runs on every way out of ForEachFile, including the early return for a missing output
    // folder.
    ~MainWindowHidden() {
        if (convert_.ShowMainWindow) convert_.ShowMainWindow(true);
    }
    MainWindowHidden(const MainWindowHidden&) = delete;
    MainWindowHidden& operator=(const MainWindowHidden&) = delete;

private:
    BatchConvert& convert_;
};

bool OutputFolderExists(const BatchConvert& convert, UiPort& ui) {
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be inspected from throwing; such a folder
    // is simply reported as missing.
    if (fs::is_directory(convert.OutputFolder, ec)) return true;
    ui.ShowMessage("The output folder \"" + convert.OutputFolder.string() + "\" does not exist.");
    return false;
}

// Lets the windows handle "Abortar" and tells whether it was pressed.
bool Aborted(const BatchConvert& convert, UiPort& ui) {
    // Events must be processed first, because the Abortar handler can only run and set Abort while
    // they are.
    ui.ProcessEvents();
    return convert.Abort;
}

// One file's work on its own dictionary; false when the job is to stop.
using FileWork = std::function<bool(EditorState& dictionary, const std::string& fileName)>;

void ForEachFile(BatchConvert& convert, UiPort& ui, const FileWork& work) {
    const MainWindowHidden hidden(convert);
    if (!OutputFolderExists(convert, ui)) return;
    for (int i = 0; i < static_cast<int>(convert.files_in.size()); ++i) {
        // A fresh state per file keeps one file's textures out of the next and leaves the main
        // window's dictionary untouched.
        EditorState dictionary;
        // A file that cannot be opened is skipped without ending the job; only work returning
        // false ends it.
        if (OpenTxd(dictionary, ui, getfilename(convert, i), false) &&
            !work(dictionary, convert.files_in[static_cast<std::size_t>(i)]))
            return;
        // Also checked after a file that failed to open, so Abortar can stop a long run of failing
        // opens.
        if (Aborted(convert, ui)) return;
    }
}

// The extract jobs: export writes one texture's files. A texture that cannot be written is passed
// over; they are named together at the end of the job.
void ExtractEach(BatchConvert& convert, UiPort& ui,
                 const std::function<void(const Ttxdimagepack&, const fs::path& folder)>& exportTexture) {
    std::vector<std::string> skipped;
    ForEachFile(convert, ui, [&](EditorState& dictionary, const std::string& fileName) {
        for (int t = 0; t < dictionary.ImageCount; ++t) {
            const Ttxdimagepack& texture = *dictionary.Images[t];
            try {
                exportTexture(texture, convert.OutputFolder);
            } catch (const std::exception& e) {
                // Records the file, the texture and the reason; the loop goes on with the next
                // texture.
                skipped.push_back(fileName + ": " + texture.Name + " (" + e.what() + ")");
            }
            if (Aborted(convert, ui)) return false;
        }
        return true;
    });
    if (skipped.empty()) return;
    std::string text = std::to_string(skipped.size()) + " textures were not written:";
    // Lists at most ten entries, separated by \r. With 12 failures the message shows the count 12,
    // ten lines and a closing "...".
    for (std::size_t i = 0; i < skipped.size() && i < 10; ++i) text += "\r" + skipped[i];
    if (skipped.size() > 10) text += "\r...";
    ui.ShowMessage(text);
}

// A texture file name inside the output folder, refused when the name would leave it.
fs::path OutputFile(const fs::path& folder, const std::string& name, const char* extension) {
    // The TxdSaveError is caught by ExtractEach, which records the texture as skipped instead of
    // writing outside the folder.
    if (!IsSafeFileName(name)) throw TxdSaveError("its name cannot be a file name");
    return folder / (name + extension);
}

void ConvertEach(BatchConvert& convert, UiPort& ui, const std::function<void(EditorState&)>& convertDictionary) {
    ForEachFile(convert, ui, [&](EditorState& dictionary, const std::string& fileName) {
        std::fprintf(stderr, "processing file - %s\n", fileName.c_str());
        ui.ProcessEvents();
        // An empty dictionary is never written over anything.
        if (dictionary.ImageCount == 0) return true;
        try {
            convertDictionary(dictionary);
            // The output path uses the input file name, so the same input and output folder means
            // the file is written over.
            SaveTxd(dictionary, ui, convert.OutputFolder / fileName);
        } catch (const std::exception& e) {
            ui.ShowMessage("Cannot convert \"" + fileName + "\": " + e.what());
            // A failed conversion or save stops the whole job, unlike the extract jobs, which go
            // on.
            return false;
        }
        if (Aborted(convert, ui)) return false;
        std::fprintf(stderr, "File done!\n");
        return true;
    });
}

} // namespace

void dir_inChange(BatchConvert& convert, UiPort* ui) {
    convert.files_in.clear();
    // ui may be null here, since that is dir_inChange's default. The pattern accepts .txd in any
    // letter case.
    ListFiles(AddBackslash(convert.InputFolder.string()), "*.[tT][xX][dD]", convert.files_in, ui);
}

fs::path getfilename(const BatchConvert& convert, int index) {
    // CheckIndex tests index against files_in's size before the element is read.
    CheckIndex(index, convert.files_in.size());
    return AddBackslash(convert.InputFolder.string()) + convert.files_in[static_cast<std::size_t>(index)];
}

void AlignSpeedButton3Click(BatchConvert& convert) { convert.Abort = true; }

void btn_tgaClick(BatchConvert& convert, UiPort& ui) {
    ExtractEach(convert, ui, [](const Ttxdimagepack& texture, const fs::path& folder) {
        ExportTga(texture, OutputFile(folder, texture.Name, ".tga"));
    });
}

void btn_bmpClick(BatchConvert& convert, UiPort& ui) {
    ExtractEach(convert, ui, [](const Ttxdimagepack& texture, const fs::path& folder) {
        ExportBmp(texture, OutputFile(folder, texture.Name, ".bmp"), 0);
        // The mask is a second export with view 1, made only for textures with HasAlpha 1 and
        // named after AlphaName.
        if (texture.HasAlpha == 1) ExportBmp(texture, OutputFile(folder, texture.AlphaName, ".bmp"), 1);
    });
}

void btn_compressClick(BatchConvert& convert, UiPort& ui, unsigned threads) {
    // threads is passed unchanged to Compressallimages1Click for every file.
    ConvertEach(convert, ui, [&](EditorState& dictionary) { Compressallimages1Click(dictionary, ui, threads); });
}

void AlignSpeedButton5Click(BatchConvert& convert, UiPort& ui) {
    ConvertEach(convert, ui, [](EditorState& dictionary) { Decompressallimages1Click(dictionary); });
}

} // namespace txdv::editor
