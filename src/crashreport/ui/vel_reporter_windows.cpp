/*
 * Each call installs one Qt-side piece of the crash reporter. After them, the exception seam's
 * screen-capture hook is set to CaptureScreen and the catching config's Console flag is cleared;
 * no failure is reported back.
 */
#include "crashreport/ui/vel_reporter_windows.h"

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/ui/catching_qt.h"
#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/display_mode.h"
#include "crashreport/ui/msg_queue_qt.h"
#include "crashreport/ui/nv_form_window.h"
#include "crashreport/ui/progress_alert_window.h"
#include "crashreport/ui/report_action_windows.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {

void InstallReporterWindows() {
    InstallQtMsgPump();
    InstallQtEventHooks();
    InstallQtCatching();
    InstallAssistantWindows();
    InstallProgressAlertWindows();
    InstallReportActionWindows();
    InstallExceptionPresentation();
    InstallQtDisplayMode();
    ExceptionSeam().CaptureScreen = &CaptureScreen;
    CatchingConfig().Console = false;
}

} // namespace txdv::vel
