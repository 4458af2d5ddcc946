// A small Qt program whose "exception handling thread" presents an exception through the crash UI
// host, for the tests under Xvfb: crash_ui_sample <inprocess|freeze|busy|object|object-signal>
// [focused button]. "freeze" and "busy" keep the GUI thread busy while the exception is presented,
// so the helper process shows the box: for "freeze" the exception says so (a freeze report), for
// "busy" the probe finds out. "object" presents a real exception object through its seam, made on
// the GUI thread; "object-signal" one with registers, as a fatal signal on the GUI thread gives,
// while that thread waits (the helper shows it without a probe). The exception's commands print a
// line; close ends with 1, restart with 2, continue closes the box and the program ends with 0.
// "shown <ms>" tells how long the box took to appear. "stuck-show" answers the probe, but the GUI
// thread then hangs while the box's window is being shown (as it hangs waiting for an X server
// whose reader thread crashed) until the exception has been dealt with: the helper shows the box.
// Two modes crash for real, with this program as the catcher: "slot-throw" throws a C++ exception
// out of a slot, caught in QApplication::notify and shown there on the GUI thread; "segv" writes
// through a null pointer on the GUI thread, whose signal handler hands the registers to the
// exception handling thread and waits; that thread shows the object (through the helper). At
// close, "report names the crash site" says the complete report holds the crashing function.
#include <fcntl.h>
#include <signal.h>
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

#include "crashreport/capture/report/exception.h"
#include "crashreport/delivery/box/exception_presentation.h"
#include "crashreport/ui/crash_ui_host.h"
#include "crashreport/ui/exception_box.h"
#include "crashreport/capture/exception_test_support.h"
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

// The object a real crash made, for the check at close.
TIntf<TIVEException> gCrash;

// The real object's seam: its actions print what they are; close and restart end the program.
void InstallObjectSeam() {
    TExceptionSeam& seam = ExceptionSeam();
    seam.FireExceptEvent = [](TWindowHandle, std::uint8_t kind, std::uint8_t action, bool&, IVEException*) {
        if (kind != evAction) return;
        if (action == acContinue) Say("continue");
        else if (action == acSave) Say("save");
    };
    seam.TerminateApplication = [] {
        if (gCrash && gCrash->BugReportText(true, 10000).find(u"CrashOnGuiThread") != WideString::npos)
            Say("report names the crash site");
        Say("close");
        ::_exit(1);
    };
    seam.RestartApplication = [](const WideString&, bool) {
        Say("restart");
        ::_exit(2);
    };
}

// What the GUI thread's SIGSEGV handler leaves for the exception handling thread.
int gCrashPipe[2] = {-1, -1};
siginfo_t* gCrashInfo = nullptr;
ucontext_t* gCrashContext = nullptr;
std::uint32_t gGuiTid = 0;

void OnGuiThreadFault(int, siginfo_t* info, void* context) {
    gStart = Now();
    gCrashInfo = info;
    gCrashContext = static_cast<ucontext_t*>(context);
    const char byte = 1;
    (void)!::write(gCrashPipe[1], &byte, 1);
    // The thread waits here until the program ends, as a crashed thread waits in the handler.
    for (;;) ::pause();
}

// An address in the unmapped first page, read at run time, so neither the compiler nor the
// undefined-behaviour checks see that the write goes nowhere.
volatile std::uintptr_t gNowhere = 16;

__attribute__((noinline)) void CrashOnGuiThread() { *reinterpret_cast<volatile int*>(gNowhere) = 1; }

// Catches what a slot throws, as the program's own catching does.
class TSampleApp final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& thrown) {
            TExceptionParams params;
            params.Object = const_cast<void*>(static_cast<const void*>(&thrown));
            auto e = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(), params);
            e->SetTitleBar(u"txdvostrane");
            ExceptionSeam().PresentException(e.get());
            Say("presented");
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return false;
        }
    }
};

} // namespace

// On the xcb platform Qt talks to the session bus, and libdbus keeps a buffer it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    if (const int rc = RunCrashUiHelperIfAsked(argc, argv); rc >= 0) return rc;
    const std::string mode = argc > 1 ? argv[1] : "inprocess";
    TSampleApp app(argc, argv);
    InstallCrashUiHost();
    if (mode == "slot-throw" || mode == "segv") {
        InstallExceptionPresentation();
        InstallObjectSeam();
        std::thread handler;
        // The time from the crash until the box was on the screen.
        PresentationHooks().BoxShown = [](IVEException*, TWindowHandle) {
            std::printf("shown %lld\n", static_cast<long long>(Now() - gStart));
            std::fflush(stdout);
        };
        if (mode == "slot-throw") {
            QTimer::singleShot(300, [] {
                gStart = Now();
                throw std::runtime_error("Texture data runs past the end of the file");
            });
        } else {
            gGuiTid = CurrentThreadId();
            if (::pipe2(gCrashPipe, O_CLOEXEC) != 0) return 3;
            struct sigaction action = {};
            action.sa_sigaction = &OnGuiThreadFault;
            action.sa_flags = SA_SIGINFO;
            ::sigaction(SIGSEGV, &action, nullptr);
            handler = std::thread([] {
                char byte = 0;
                if (::read(gCrashPipe[0], &byte, 1) != 1) return;
                TCpuContext context;
                TExceptRecord record;
                const TExceptionParams params = testkit::ParamsFromSignal(gCrashInfo, gCrashContext, gGuiTid, context, record);
                gCrash = MakeIntf<TIVEException>(TIntf<IVEModuleSettings>(), params);
                gCrash->SetTitleBar(u"txdvostrane");
                gCrash->SetCreateBugReport(true);
                ExceptionSeam().PresentException(gCrash.get());
                // A crashed GUI thread cannot go on: the box offers no continue that works.
                Say("presented");
                ::_exit(4);
            });
            QTimer::singleShot(300, [] { CrashOnGuiThread(); });
        }
        const int rc = app.exec();
        if (handler.joinable()) handler.join();
        return rc;
    }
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
    // The box's window being shown hangs the GUI thread, which answered the probe before.
    struct TStuckShow final : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && dynamic_cast<TExceptionBox*>(watched) != nullptr) {
                gFrozen = true;
                while (gFrozen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        }
    } stuckShow;
    if (mode == "stuck-show") app.installEventFilter(&stuckShow);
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
            // Ends every loop without asking the windows: a late box of the process may still be up.
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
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
