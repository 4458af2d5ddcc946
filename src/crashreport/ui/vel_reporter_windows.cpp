#include "crashreport/ui/vel_reporter_windows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>

#include "crashreport/capture/vel_catching.h"
#include "crashreport/foundation/vel_textvars.h"
#include "crashreport/ui/display_mode.h"
#include "crashreport/ui/nv_form_window.h"
#include "crashreport/ui/progress_alert_window.h"

namespace txdv::vel {

namespace {

// Any thread may copy a report (an outside tool's trace runs in the thread it picked): the text
// goes to the clipboard on the GUI thread.
void CopyToQtClipboard(const WideString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    const QString copy = QString::fromStdU16String(text);
    QMetaObject::invokeMethod(
        app, [copy] { QGuiApplication::clipboard()->setText(copy); }, Qt::QueuedConnection);
}

} // namespace

void InstallReporterWindows() {
    InstallAssistantWindows();
    InstallProgressAlertWindows();
    InstallQtDisplayMode();
    ClipboardHook.store(&CopyToQtClipboard);
    CatchingConfig().Console = false;
}

} // namespace txdv::vel
