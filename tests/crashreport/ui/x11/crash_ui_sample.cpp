// A small Qt program whose "exception handling thread" presents an exception through the crash UI
// host, for the tests under Xvfb: crash_ui_sample <inprocess|freeze|busy> [focused button].
// "freeze" and "busy" keep the GUI thread busy while the exception is presented, so the helper
// process shows the box: for "freeze" the exception says so (a freeze report), for "busy" the
// probe finds out. The exception's commands print a line; close ends with 1, restart with 2, continue
// closes the box and the program ends with 0. "shown <ms>" tells how long the box took to appear.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/exception_box.h"
#include "present_fixtures.h"

using namespace txdv::vel;

namespace {

std::atomic<bool> gFrozen{false};
std::atomic<std::int64_t> gStart{0};

std::int64_t Now() { return BoxSteadyClock(); }

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

// On the xcb platform Qt talks to the session bus, and libdbus keeps a buffer it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    if (const int rc = RunCrashUiHelperIfAsked(argc, argv); rc >= 0) return rc;
    const std::string mode = argc > 1 ? argv[1] : "inprocess";
    QApplication app(argc, argv);
    InstallCrashUiHost();
    QLabel window(QStringLiteral("The sample's main window."));
    window.setWindowTitle(QStringLiteral("crash ui sample"));
    window.resize(400, 200);
    window.show();

    present_fixtures::TFakeException exception;
    if (argc > 2) exception.Box.FocusedBtn = std::atoi(argv[2]);
    exception.Held = mode == "freeze";
    exception.OnCommand = [](TBoxCommand command, TBoxWindow window) {
        switch (command) {
        case TBoxCommand::Close: Say("close"); ::_exit(1);
        case TBoxCommand::Restart: Say("restart"); ::_exit(2);
        case TBoxCommand::Continue:
            Say("continue");
            PostExceptBoxMessage(window, ExceptBoxClose);
            return;
        default: Say("command"); return;
        }
    };
    std::thread handler;
    QTimer::singleShot(300, [&] {
        handler = std::thread([&] {
            gStart = Now();
            PresentException(exception);
            gFrozen = false;
            Say("presented");
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        if (mode == "freeze" || mode == "busy") {
            // The GUI thread is stuck in a loop of its own until the exception has been dealt with.
            gFrozen = true;
            while (gFrozen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The time until the box was on the screen, as the host tells the exception.
    std::thread watch([&] {
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard g(exception.Lock);
                if (!exception.Shown.empty()) {
                    std::printf("shown %lld\n", static_cast<long long>(Now() - gStart));
                    std::fflush(stdout);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int rc = app.exec();
    handler.join();
    watch.join();
    return rc;
}
