#pragma once
// Puts the report file, the send driver, restart and close into the exception object's seam, so
// its save, send, restart and close actions (and the automatic ones) reach them. Printing needs
// windows: the Qt layer's InstallReportActionWindows adds it.
namespace txdv::vel {

// Fills the seam's SaveBugReportFile, SendBugReport, RestartApplication and TerminateApplication,
// leaving its other entries as they are. Call it at start-up, before any exception object exists.
void InstallReportFileActions();

} // namespace txdv::vel
