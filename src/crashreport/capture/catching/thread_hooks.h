#pragma once
// Thread creation seen by the crash reporter: pthread_create and pthread_setname_np are
// redirected in the import slots (GOT) of every loaded module. A thread made while the hooks
// are in place runs inside a frame of ours: it gets an alternate signal stack, an entry in the
// thread-name list (creator address, creating thread, the QThread class name) and loses the
// entry when it ends, however it ends.
#include <cstdint>

namespace txdv::vel {

// Redirects the slots; chains every call to the value the slot held. True when at least one
// slot was redirected. A second call does nothing.
bool InstallThreadCreationHooks();
// Gives every redirected slot back the value it held, where it still leads to our hook.
void RemoveThreadCreationHooks();
bool ThreadCreationHooksInstalled();

// The number of import slots the hooks hold now (pthread_create and pthread_setname_np).
int ThreadHookSlotCount();

} // namespace txdv::vel
