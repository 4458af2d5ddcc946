#include "crashreport/ui/vel_reporter_windows.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include "crashreport/capture/vel_catching.h"
#include "crashreport/capture/vel_holding.h"
#include "crashreport/capture/vel_exception_seam.h"
#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/display_mode.h"
#include "crashreport/ui/msg_queue_qt.h"
#include "crashreport/ui/nv_form_window.h"
#include "crashreport/ui/progress_alert_window.h"
#include "crashreport/ui/report_action_windows.h"
#include "crashreport/ui/screen_capture.h"

namespace txdv::vel {

namespace {

// The GUI thread waits for its report in a nested event loop, so the box it is to show in this
// process can run meanwhile.
void WaitInEventLoop(int fd) {
    QEventLoop loop;
    QSocketNotifier ready(fd, QSocketNotifier::Read);
    QObject::connect(&ready, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void InstallReporterWindows() {
    InstallQtMsgPump();
    InstallQtEventHooks();
    // A held GUI thread waits where Qt's loop would block.
    AddDispatcherHook([](bool awake) {
        if (!awake) WaitWhileHeld();
    });
    CatchingConfig().MainThreadWait = &WaitInEventLoop;
    InstallAssistantWindows();
    InstallProgressAlertWindows();
    InstallReportActionWindows();
    InstallExceptionPresentation();
    InstallQtDisplayMode();
    ExceptionSeam().CaptureScreen = &CaptureScreen;
    CatchingConfig().Console = false;
}

} // namespace txdv::vel
