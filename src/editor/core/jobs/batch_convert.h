#pragma once
// Batch convert (Twnd_convert, "Convertidor de Lote") without its widgets: the .txd files of an
// input folder and the four jobs that run over them into an output folder. The jobs never ask
// anything: each file is read into a dictionary of its own (the main window's dictionary stays as
// it is), problems are reported as messages, and "Abortar" is honoured between textures (the
// extract jobs) and between files.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/core/window/ui_port.h"

namespace txdv::editor {

struct BatchConvert {
    std::filesystem::path InputFolder;  // dir_in
    std::filesystem::path OutputFolder; // dir_out
    // files_in: the .txd names (any case) of the input folder, without folder.
    std::vector<std::string> files_in;
    // Set by "Abortar", cleared when a job starts.
    bool Abort = false;
    // Hides (false) and shows (true) the main window around a job.
    std::function<void(bool)> ShowMainWindow;
};

// The input folder changed: files_in listed again (in the order the file system gives).
void dir_inChange(BatchConvert& convert, UiPort* ui = nullptr);
// The full name of line index of files_in.
std::filesystem::path getfilename(const BatchConvert& convert, int index);
// "Abortar".
void AlignSpeedButton3Click(BatchConvert& convert);

// "Extraer Todo TGA's": every texture of every file as <output>/<Name>.tga.
void btn_tgaClick(BatchConvert& convert, UiPort& ui);
// "Extraer Todo BMP's": every texture as <output>/<Name>.bmp and, with alpha, its mask as
// <output>/<AlphaName>.bmp.
void btn_bmpClick(BatchConvert& convert, UiPort& ui);
// "Comprimir DXT" and "Descomprimir": every file compressed (or decompressed) and saved under its
// own name in the output folder, for the version it was read with. A file that cannot be saved
// ends the job with a message. threads as in Compressallimages1Click.
void btn_compressClick(BatchConvert& convert, UiPort& ui, unsigned threads = 0);
void AlignSpeedButton5Click(BatchConvert& convert, UiPort& ui);

} // namespace txdv::editor
