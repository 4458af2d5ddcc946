/*
 * Keeps a copy of the primary screen's mode text, so reading it needs only a mutex and not Qt.
 * InstallQtDisplayMode records the text once. It records it again whenever a followed screen's
 * geometry changes or the primary screen changes. It also points the exception seam's
 * DisplayModeText at the stored copy.
 */
#include "crashreport/ui/display_mode.h"

#include <mutex>

#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QScreen>

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

std::mutex modeLock;
WideString& SeenMode() {
    static WideString mode;
    return mode;
}

// The text is built outside the lock; only the assignment is guarded, so readers wait for no more
// than a copy.
void Remember() {
    const WideString mode = QtDisplayModeText();
    std::lock_guard guard(modeLock);
    SeenMode() = mode;
}

WideString LastSeenMode() {
    std::lock_guard guard(modeLock);
    return SeenMode();
}

void Follow(QScreen* screen) {
    // Qt refuses a unique connection of a lambda, so each screen is followed once by hand.
    static QList<QPointer<QScreen>> followed;
    // QPointer entries turn null when their screen is destroyed, so a new screen at a reused
    // address is not taken for one already followed.
    if (screen == nullptr || followed.contains(screen)) return;
    followed.append(screen);
    QObject::connect(screen, &QScreen::geometryChanged, screen, [] { Remember(); });
}

} // namespace

WideString QtDisplayModeText() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    // Geometry is in device-independent pixels, and the ratio turns it into device pixels.
    // Example: 1280x720 at ratio 1.5 gives 1920x1080.
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    return AnsiToWide(std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + ", " +
                      std::to_string(screen->depth()) + " bit");
}

void InstallQtDisplayMode() {
    Remember();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        Follow(QGuiApplication::primaryScreen());
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [](QScreen* screen) {
            Follow(screen);
            Remember();
        });
    }
    ExceptionSeam().DisplayModeText = &LastSeenMode;
}

} // namespace txdv::vel
