// Built only into the test copies of the editor: once the main window is on the screen, the editor
// crashes as the file named by TXDV_TEST_CRASH_FILE says. The file is removed first, so an
// instance started by a restart runs normally.
//   gui-fault     a write through a null pointer on the GUI thread
//   worker-fault  the same on a thread of its own, while the GUI thread goes on
//   gui-freeze    the GUI thread stops answering for good
//   plugin-fault  the GUI thread loads, with dlopen, the library named on the file's next line:
//                 a plugin whose constructor faults (the loader's lock is held meanwhile)
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// The sanitizers would stop it before it becomes the fault a user meets.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

void Crash(const std::string& kind, const std::string& argument) {
    if (kind == "gui-fault") {
        WriteThroughNull();
    } else if (kind == "worker-fault") {
        std::thread(&WriteThroughNull).detach();
    } else if (kind == "gui-freeze") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (kind == "plugin-fault") {
        ::dlopen(argument.c_str(), RTLD_NOW);
    }
}

} // namespace

void ArmEditorCrashTrigger(QWidget* mainWindow) {
    const char* file = std::getenv("TXDV_TEST_CRASH_FILE");
    if (file == nullptr || *file == '\0' || mainWindow->windowHandle() == nullptr) return;
    std::string kind, argument;
    {
        std::ifstream in(file);
        if (!(in >> kind)) return;
        in >> argument;
    }
    ::unlink(file);
    // Looked at on the GUI thread's own timer: it runs only while that thread is free.
    auto* watch = new QTimer(mainWindow);
    QObject::connect(watch, &QTimer::timeout, mainWindow, [watch, mainWindow, kind, argument] {
        if (!mainWindow->windowHandle()->isExposed()) return;
        watch->stop();
        Crash(kind, argument);
    });
    watch->start(20);
}

// On the xcb platform Qt talks to the session bus, and libdbus keeps a buffer it never frees: a leak
// of the system library that LeakSanitizer would report at every normal end of a test copy. When Qt
// ends the program with exit() (its X server went away) the application object never ends, and
// fontconfig's cache, which it would have released, stays too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
