/*
 * TVelApplication wraps event delivery in a catch only while the interceptors and a report
 * procedure exist. A caught exception goes to ReportNotifyException. The exception is rethrown
 * when no report is made.
 */
#include "crashreport/ui/app_notify.h"

#include <QWidget>
#include <cxxabi.h>

#include "crashreport/capture/catching/intercept.h"
#include "crashreport/foundation/process/except_state.h"

namespace txdv::vel {

TVelApplication::TVelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVelApplication::notify(QObject* receiver, QEvent* event) {
    // Without hooks, an exception leaves notify just as in QApplication.
    if (!InterceptorsInstalled() || HookReportProc() == nullptr) return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!ReportNotifyException(receiver)) throw;
        return false;
    }
}

bool ReportNotifyException(QObject* receiver) {
    // A grab left behind would keep every later click away from the other windows.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    if (QWidget* grabber = QWidget::keyboardGrabber()) grabber->releaseKeyboard();
    THookReport report;
    report.Source = srcAppHandleException;
    report.Type = abi::__cxa_current_exception_type();
    const TThreadExceptState& s = ThreadExceptState();
    // Object and address are copied only when the thread's recorded exception has the code tested
    // here and the same type as the one being handled.
    if (report.Type != nullptr && s.Record.Code == 0x0EEDFADE && s.Record.Type != nullptr && *s.Record.Type == *report.Type) {
        report.Object = s.Object;
        report.Address = s.Address;
    }
    report.CanContinue = true;
    report.RelatedObject = receiver;
    const THookReportProc proc = HookReportProc();
    return proc != nullptr && proc(report);
}

} // namespace txdv::vel
