// A small Qt program whose "exception handling thread" presents an exception through the crash UI
// host, for the tests under Xvfb: crash_ui_sample <inprocess|freeze|busy|object|object-signal>
// [focused button]. "freeze" and "busy" keep the GUI thread busy while the exception is presented,
// so the helper process shows the box: for "freeze" the exception says so (a freeze report), for
// "busy" the probe finds out. "object" presents a real exception object through its seam, made on
// the GUI thread; "object-signal" one with registers, as a fatal signal on the GUI thread gives,
// while that thread waits (the helper shows it without a probe). The exception's commands print a
// line; close ends with 1, restart with 2, continue closes the box and the program ends with 0.
// "shown <ms>" tells how long the box took to appear.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "crashreport/capture/vel_exception.h"
#include "crashreport/delivery/exception_presentation.h"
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

// The real object's seam: its actions print what they are; close and restart end the program.
void InstallObjectSeam() {
    TExceptionSeam& seam = ExceptionSeam();
    seam.FireExceptEvent = [](TWindowHandle, std::uint8_t kind, std::uint8_t action, bool&, IVEException*) {
        if (kind != evAction) return;
        if (action == acContinue) Say("continue");
        else if (action == acSave) Say("save");
    };
    seam.TerminateApplication = [] {
        Say("close");
        ::_exit(1);
    };
    seam.RestartApplication = [](const WideString&, bool) {
        Say("restart");
        ::_exit(2);
    };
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

    const bool object = mode.rfind("object", 0) == 0;
    TIntf<TIVEException> real;
    if (object) {
        InstallExceptionPresentation();
        InstallObjectSeam();
        std::runtime_error thrown("Texture data runs past the end of the file");
        TCpuContext context;
        TExceptionParams params;
        params.Object = &thrown;
        if (mode == "object-signal") params.Context = &context;
        real = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(), params);
        real->SetTitleBar(u"txdvostrane");
        if (argc > 2) real->SetFocusedBtn(std::atoi(argv[2]));
    }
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
            if (object) {
                // As the catching code shows it; "shown" is the box's first paint here.
                ExceptionSeam().PresentException(real.get());
            } else {
                PresentException(exception);
            }
            gFrozen = false;
            Say("presented");
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        if (mode == "freeze" || mode == "busy" || mode == "object-signal") {
            // The GUI thread is stuck in a loop of its own until the exception has been dealt with.
            gFrozen = true;
            while (gFrozen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The time until the box was on the screen, as the host tells the exception (the stand-in only).
    std::thread watch([&] {
        if (object) return;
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
