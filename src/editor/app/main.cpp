// The program block of TXD Vostrane. A command-line job runs without any window (and needs no
// display); otherwise the editor's windows open, with the dictionary named on the command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/capture/catching/freeze.h"
#include "crashreport/capture/catching/startup.h"
#include "crashreport/delivery/report_file/reporter_setup.h"
#include "editor/core/jobs/command_line_jobs.h"
#include "editor/core/jobs/console_ui_port.h"
#include "editor/core/window/editor_state.h"

#if TXDV_WITH_WINDOWS
#include <QApplication>
#include <QSocketNotifier>

#include "crashreport/ui/app_notify.h"
#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/vel_reporter_windows.h"
#include "editor/gui/program_windows.h"
#include "platform/end_signals.h"
#include "platform/temp_folder.h"
#endif

#if TXDV_WITH_WINDOWS && TXDV_TEST_CRASH_TRIGGER
// Test copies of the editor only (tests/support/editor_crash_trigger.cpp).
void ArmEditorCrashTrigger(QWidget* mainWindow);
#endif

namespace {

// The crash reporter runs from the first line of main() to the last, after the windows are gone.
class TCrashReporterRun {
public:
    TCrashReporterRun() {
        txdv::vel::InstallReporterDelivery();
        txdv::vel::InitializeCrashReporter();
    }
    ~TCrashReporterRun() { txdv::vel::FinalizeCrashReporter(); }
    TCrashReporterRun(const TCrashReporterRun&) = delete;
    TCrashReporterRun& operator=(const TCrashReporterRun&) = delete;
};

#if TXDV_WITH_WINDOWS
bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}
#endif

} // namespace

int main(int argc, char** argv) {
#if TXDV_WITH_WINDOWS
    // The crash reporter's helper (the same program with a hidden switch) shows a crashed editor's
    // box; it never starts a crash reporter of its own.
    const int helper = txdv::vel::RunCrashUiHelperIfAsked(argc, argv);
    if (helper >= 0) return helper;
#endif
    const TCrashReporterRun crashReporter;
    using namespace txdv::editor;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty()) {
        EditorState state;
        ConsoleUiPort console;
        // A job has no message loop to answer the freeze watch: a long one is no freeze.
        txdv::vel::SetFreezeWatchPaused(true);
        const int code = RunCommandLineJob(state, console, args);
        txdv::vel::SetFreezeWatchPaused(false);
        if (code >= 0) return code;
    }
#if TXDV_WITH_WINDOWS
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "TXD Vostrane: the editor's windows need a display (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set).\nWithout one it runs its jobs: %s\n",
                     txdv::editor::JobList);
        return 1;
    }
    // From here on SIGTERM and SIGINT end the editor as a close without the question; returning
    // from main removes the private temporary folder.
    const int endSignals = txdv::platform::WatchEndSignals();
    try {
        // Made now, so it never outlives the run (a failure is no error: what needs it says so).
        txdv::platform::GetTempFolder();
    } catch (const std::exception&) {
    }
    txdv::vel::TVelApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    txdv::vel::InstallReporterWindows();
    auto windows = CreateProgramWindows();
    windows->Main->SetCommandLine(args);
    std::unique_ptr<QSocketNotifier> ending;
    if (endSignals >= 0) {
        ending = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
        QObject::connect(ending.get(), &QSocketNotifier::activated, [&] {
            txdv::platform::TakeEndSignal(endSignals);
            windows->Main->CloseWithoutQuestion();
            // Also ends the loops of open dialogs: each gives its cancel answer.
            QCoreApplication::exit(0);
        });
    }
    windows->Main->show();
#if TXDV_WITH_WINDOWS && TXDV_TEST_CRASH_TRIGGER
    ArmEditorCrashTrigger(windows->Main.get());
#endif
    return app.exec();
#else
    std::fprintf(stderr, "TXD Vostrane: built without windows; it runs its jobs: %s\n", txdv::editor::JobList);
    return 1;
#endif
}
