#include "crashreport/ui/report_action_windows.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/delivery/report_file/report_actions.h"
#include "crashreport/delivery/report_file/send_driver.h"
#include "crashreport/ui/bug_report_file_dialog.h"
#include "crashreport/ui/nv_item_widgets.h"
#include "crashreport/ui/print_report.h"

namespace txdv::vel {

namespace {

bool OnGuiThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

// Runs work on the GUI thread: at once when this is it, else queued without waiting. The GUI
// thread may itself be waiting for the calling thread (the end of the program joins a background
// send), so waiting for it here could hang both.
void OnGui(QWidget* owner, std::function<void(QWidget*)> work) {
    if (qApp == nullptr) return;
    if (OnGuiThread()) {
        work(owner);
        return;
    }
    // An owner gone by then leaves the work without one.
    QPointer<QWidget> guarded(owner);
    QMetaObject::invokeMethod(qApp, [guarded, work = std::move(work)] { work(guarded.data()); }, Qt::QueuedConnection);
}

void FailureBox(TWindowHandle owner, const WideString& text) {
    OnGui(reinterpret_cast<QWidget*>(owner), [text](QWidget* parent) {
        QMessageBox box(QMessageBox::Critical, QString(), ToQString(text), QMessageBox::Ok, parent);
        box.exec();
    });
}

void MakeNotTopmost(TWindowHandle owner) {
    OnGui(reinterpret_cast<QWidget*>(owner), [](QWidget* window) {
        if (window == nullptr) return;
        window = window->window();
        if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
        const bool visible = window->isVisible();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        // Changing the flags hides a window; put it back where it was.
        if (visible) window->show();
    });
}

} // namespace

void InstallReportActionWindows() {
    InstallReportFileActions();
    ExceptionSeam().PrintBugReport = &PrintBugReport;
    InstallBugReportFileDialogs();
    TSendDriverHooks hooks = SendDriverHooks();
    hooks.FailureBox = &FailureBox;
    hooks.MakeNotTopmost = &MakeNotTopmost;
    SetSendDriverHooks(std::move(hooks));
}

} // namespace txdv::vel
