/*
 * Links the exception seam's save, send, restart and close entries to this program's report-file,
 * send-driver and process-ending functions, so that the exception object can reach them.
 */
#include "crashreport/delivery/report_file/report_actions.h"

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/delivery/report_file/restart_app.h"
#include "crashreport/delivery/report_file/send_driver.h"

namespace txdv::vel {

void InstallReportFileActions() {
    TExceptionSeam& seam = ExceptionSeam();
    // Only these four entries are set, and the other entries of the seam stay as they were.
    seam.SaveBugReportFile = &SaveBugReportFile;
    seam.SendBugReport = &SendBugReport;
    seam.RestartApplication = &RestartApplication;
    seam.TerminateApplication = &TerminateApplication;
}

} // namespace txdv::vel
