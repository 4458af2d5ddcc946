/*
 * Links the thread message queue to Qt's event loop on the current (GUI) thread. A socket notifier
 * on the thread's wake descriptor runs PumpThreadMessages whenever it is readable. The
 * dispatcher's awake and aboutToBlock signals call every registered dispatcher hook with true or
 * false. Hooks sit in one mutex-guarded, process-wide list and are keyed by increasing ids. The
 * event hooks' topmost getter and setter are filled with versions that only touch a widget from
 * its own thread.
 */
#include "crashreport/ui/msg_queue_qt.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <mutex>
#include <utility>
#include <vector>

#include "crashreport/capture/report/events.h"
#include "crashreport/foundation/process/msg_queue.h"

namespace txdv::vel {

namespace {

struct TDispatcherHooks {
    std::mutex Lock;
    // Ids start at 1, so the 0 that AddDispatcherHook returns for a null hook never names an
    // entry.
    std::vector<std::pair<int, TDispatcherHook>> Hooks;
    int NextId = 1;
};

TDispatcherHooks& DispatcherHooks() {
    static TDispatcherHooks hooks;
    return hooks;
}

void CallDispatcherHooks(bool awake) {
    // The list is copied under the lock and called outside it, so a hook may add or remove hooks
    // without deadlocking; a hook removed meanwhile may still run once from the copy.
    std::vector<std::pair<int, TDispatcherHook>> hooks;
    {
        std::lock_guard guard(DispatcherHooks().Lock);
        hooks = DispatcherHooks().Hooks;
    }
    for (const auto& [id, hook] : hooks) hook(awake);
}

// What InstallQtMsgPump made; it lives on the GUI thread.
struct TQtPump {
    QPointer<QSocketNotifier> Notifier;
    QMetaObject::Connection Awake;
    QMetaObject::Connection AboutToBlock;
};
// While set, InstallQtMsgPump returns true without building a second pump.
TQtPump* installedPump = nullptr;

// A window's own thread may change its flags; any other thread leaves it alone.
QWidget* OwnThreadWidget(TWindowHandle window) {
    auto* widget = reinterpret_cast<QWidget*>(window);
    // The handle is a widget address; from another thread the getter reports false and the setter
    // does nothing.
    if (widget == nullptr || widget->thread() != QThread::currentThread()) return nullptr;
    return widget;
}

bool WidgetTopmost(TWindowHandle window) {
    const QWidget* widget = OwnThreadWidget(window);
    return widget != nullptr && widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void SetWidgetTopmost(TWindowHandle window, bool topmost) {
    QWidget* widget = OwnThreadWidget(window);
    if (widget == nullptr) return;
    const bool visible = widget->isVisible();
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    // Changing the flags hides a window.
    if (visible) widget->show();
}

} // namespace

bool InstallQtMsgPump() {
    if (installedPump != nullptr) return true;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    const int fd = ThreadMsgWakeFd();
    if (dispatcher == nullptr || fd < 0) return false;
    auto* pump = new TQtPump;
    pump->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, dispatcher);
    QObject::connect(pump->Notifier, &QSocketNotifier::activated, pump->Notifier, [] { PumpThreadMessages(); });
    // Direct connections run the hooks on the dispatcher's thread at the moment it wakes or is
    // about to block.
    pump->Awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                                   [] { CallDispatcherHooks(true); }, Qt::DirectConnection);
    pump->AboutToBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                          [] { CallDispatcherHooks(false); }, Qt::DirectConnection);
    installedPump = pump;
    // Messages may have arrived before the notifier watched: the eventfd is still readable then.
    return true;
}

void RemoveQtMsgPump() {
    TQtPump* pump = std::exchange(installedPump, nullptr);
    if (pump == nullptr) return;
    QObject::disconnect(pump->Awake);
    QObject::disconnect(pump->AboutToBlock);
    // The notifier's parent is the dispatcher; if the dispatcher already deleted it, the QPointer
    // is null and this delete does nothing.
    delete pump->Notifier.data();
    delete pump;
}

bool QtMsgPumpInstalled() { return installedPump != nullptr; }

int AddDispatcherHook(TDispatcherHook hook) {
    if (hook == nullptr) return 0;
    TDispatcherHooks& hooks = DispatcherHooks();
    std::lock_guard guard(hooks.Lock);
    const int id = hooks.NextId++;
    hooks.Hooks.emplace_back(id, hook);
    return id;
}

void RemoveDispatcherHook(int id) {
    TDispatcherHooks& hooks = DispatcherHooks();
    std::lock_guard guard(hooks.Lock);
    // An unknown id, or 0, removes nothing.
    std::erase_if(hooks.Hooks, [&](const auto& entry) { return entry.first == id; });
}

void InstallQtEventHooks() {
    TEventHooks& hooks = EventHooks();
    hooks.WindowTopmost = WidgetTopmost;
    hooks.SetWindowTopmost = SetWidgetTopmost;
}

} // namespace txdv::vel
