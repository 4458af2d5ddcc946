#include "crashreport/ui/catching_qt.h"

#include <poll.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/catching/holding.h"
#include "crashreport/ui/msg_queue_qt.h"

namespace txdv::vel {

namespace {

void ParkWhenAwake(bool awake) {
    if (awake) WaitWhileHeld();
}

void InstallDispatcherHold() { AddDispatcherHook(&ParkWhenAwake); }

// Returns when fd is readable, serving the GUI thread's events meanwhile; false when the
// application quits meanwhile (its exit ends every loop, ours too).
bool WaitInEventLoop(int fd) {
    pollfd p{fd, POLLIN, 0};
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        (void)poll(&p, 1, -1);
        return true;
    }
    if (poll(&p, 1, 0) > 0) return true;
    constexpr int kReadable = 1;
    QEventLoop loop;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&loop] { loop.exit(kReadable); });
    return loop.exec() == kReadable;
}

} // namespace

bool InstallQtCatching() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return false;
    SetInstallHoldHooks(&InstallDispatcherHold);
    CatchingConfig().MainThreadWait = &WaitInEventLoop;
    return true;
}

} // namespace txdv::vel
