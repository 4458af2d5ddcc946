#pragma once
// The windowing layer's part of the report actions: everything InstallReportFileActions puts into
// the exception object's seam, plus printing, the Save As dialog and beep of the report file, and
// the send driver's failure box and top-most change.
namespace txdv::vel {

// Call it at start-up on the GUI thread, before any exception object exists.
void InstallReportActionWindows();

} // namespace txdv::vel
