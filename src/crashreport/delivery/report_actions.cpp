/*
 * Fills the shared exception seam, reached by reference, with this program's delivery actions:
 * saving the bug report file, sending it, restarting and terminating the application.
 */
#include "crashreport/delivery/report_actions.h"

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/delivery/bug_report_file.h"
#include "crashreport/delivery/restart_app.h"
#include "crashreport/delivery/send_driver.h"

namespace txdv::vel {

void InstallReportFileActions() {
    TExceptionSeam& seam = ExceptionSeam();
    seam.SaveBugReportFile = &SaveBugReportFile;
    seam.SendBugReport = &SendBugReport;
    seam.RestartApplication = &RestartApplication;
    seam.TerminateApplication = &TerminateApplication;
}

} // namespace txdv::vel
