#pragma once
// The windowing layer's part of saving a bug report: the Save As dialog and the warning beep.
#include <QFileDialog>

#include <memory>

#include "crashreport/delivery/report_file/bug_report_file.h"

namespace txdv::vel {

// The Save As dialog of a request: its title, the one filter "*.txt", the default suffix, the
// folder and suggested name; no question before an existing file is chosen, since the report is
// added to it.
std::unique_ptr<QFileDialog> MakeBugReportSaveDialog(const TSaveDialogRequest& request, QWidget* owner);

// Puts the Qt Save As dialog (shown only on the GUI thread; elsewhere the save is cancelled) and
// QApplication::beep into the bug report file's hooks, keeping the others.
void InstallBugReportFileDialogs();

} // namespace txdv::vel
