#pragma once
// The crash reporter's Qt side, put in on the GUI thread once the QApplication exists: the
// assistant's and the progress alert's windows, the report actions' windows, the exception box
// with its crash UI host (and the clipboard), the screen capture and the display mode.
namespace txdv::vel {

void InstallReporterWindows();

} // namespace txdv::vel
