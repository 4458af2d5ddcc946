// The windows of the crash reporter's report actions as a user sees them, over a window of the
// program: the box of a send that failed, the Save As dialog of a bug report and the print
// dialog. One PNG each into the folder given. Run by scripts/screenshots.sh under Xvfb; not part
// of the program.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/delivery/report_file/bug_report_file.h"
#include "crashreport/delivery/report_file/send_driver.h"
#include "crashreport/ui/print_report.h"
#include "crashreport/ui/report_action_windows.h"
#include "shoot.h"

using namespace txdv::vel;

namespace {

// Once the modal window shows, grabs the screen around it into file and closes it.
void ShootModalThenClose(const QString& file, bool& ok) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, file, &ok] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        QTimer::singleShot(0, [modal, file, &ok] {
            ok &= Shoot(*modal, file, modal->frameGeometry().adjusted(-30, -30, 30, 30));
            modal->close();
        });
    });
    timer->start(20);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const auto path = [&](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    InstallReportActionWindows();
    bool ok = true;

    QWidget main;
    if (!ShowStandInProgram(main, QStringLiteral("An access violation was caught."))) return 1;
    const TWindowHandle owner = reinterpret_cast<TWindowHandle>(&main);
    // The built-in texts.
    auto settings = MakeIntf<TIVESettings>(0, false);

    ShootModalThenClose(path("crash_send_failed.png"), ok);
    SendDriverHooks().FailureBox(owner, settings->GetSendFailMsg());

    TSaveDialogRequest request;
    request.Owner = owner;
    request.Folder = Utf8ToWide(QDir::homePath().toStdString());
    request.FileName = u"bugreport.mbr";
    request.Title = settings->GetSaveBtnTxt();
    ShootModalThenClose(path("crash_save_report_dialog.png"), ok);
    ReportFileHooks().SaveDialog(request);

    ShootModalThenClose(path("crash_print_report_dialog.png"), ok);
    PrintBugReport(u"date/time : 2026-12-12, 23:40:00\r\n", owner, settings.get());
    QTest::qWait(50);
    return ok ? 0 : 1;
}
