#include "crashreport/ui/msg_queue_qt.h"

namespace txdv::vel {

bool InstallQtMsgPump() { return false; }
void RemoveQtMsgPump() {}
bool QtMsgPumpInstalled() { return false; }
int AddDispatcherHook(TDispatcherHook) { return 0; }
void RemoveDispatcherHook(int) {}
void InstallQtEventHooks() {}

} // namespace txdv::vel
