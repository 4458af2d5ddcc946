#pragma once
// The crash reporter's message windows inside Qt: the GUI thread's queue is pumped from Qt's event
// loop (a socket notifier on the thread's eventfd), and the GUI thread's event dispatcher tells
// registered callbacks when it wakes and when it is about to block, which is where thread holding
// parks the GUI thread.
#include <cstdint>

namespace txdv::vel {

// On the GUI thread, after the QApplication exists: pumps the thread's message queue whenever a
// message arrives, and hooks the dispatcher's awake and aboutToBlock. False when the thread has no
// eventfd or no event dispatcher. Calling it again changes nothing.
bool InstallQtMsgPump();
// Stops both (on the GUI thread).
void RemoveQtMsgPump();
bool QtMsgPumpInstalled();

// Called on the GUI thread when its event dispatcher wakes (awake true) or is about to block
// (awake false). Gives an id for RemoveDispatcherHook; 0 when hook is null.
using TDispatcherHook = void (*)(bool awake);
int AddDispatcherHook(TDispatcherHook hook);
void RemoveDispatcherHook(int id);

// Fills the events' window hooks (topmost state of a QWidget window).
void InstallQtEventHooks();

} // namespace txdv::vel
