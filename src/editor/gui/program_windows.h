#pragma once
// The windows that live for the whole run, made in the program block's order, and the Qt UiPort
// that connects them.
#include <memory>
#include <string>
#include <vector>

#include "editor/gui/qt_ui_port.h"
#include "editor/gui/wnd_dffcheck.h"
#include "editor/gui/wnd_newimage.h"
#include "editor/gui/wnd_pelk_about.h"
#include "editor/gui/wnd_progress.h"
#include "editor/gui/wnd_templates.h"
#include "editor/gui/wnd_txdproperties.h"
#include "editor/gui/wnd_vostrane.h"

namespace txdv::editor {

// The application's title.
inline constexpr const char* ApplicationTitle = "TXD vostrane";

struct ProgramWindows {
    // The main window goes last, after the dialogs that refer to it.
    std::unique_ptr<Twnd_Vostrane> Main;
    std::unique_ptr<Twnd_txdproperties> Properties;
    std::unique_ptr<Twnd_progress> Progress;
    std::unique_ptr<Twnd_newimage> NewImage;
    std::unique_ptr<Twnd_dffcheck> DffCheck;
    std::unique_ptr<Twnd_pelk_about> About;
    std::unique_ptr<Twnd_templates> Templates;
    std::unique_ptr<QtUiPort> Ui;
    // The class names of the windows in the order they were made.
    std::vector<std::string> Created;

    ProgramWindows() = default;
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;
    ~ProgramWindows();
};

// Makes the windows in start-up order (main window, properties, progress, new image, DFF check,
// about, templates) and wires them together. Needs a QApplication.
std::unique_ptr<ProgramWindows> CreateProgramWindows();

} // namespace txdv::editor
