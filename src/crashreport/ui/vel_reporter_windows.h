#pragma once
// The crash reporter's Qt side, put in once the QApplication exists: the assistant's and the
// progress alert's windows, the display mode of the report and the clipboard.
namespace txdv::vel {

void InstallReporterWindows();

} // namespace txdv::vel
