#pragma once
// The catching pipeline inside Qt: the GUI thread parks at its event dispatcher's wake-up while
// it is held, and a report made on the GUI thread waits in a nested event loop, so the windows
// the report opens (and the handler thread's hand-overs) are served meanwhile.
namespace txdv::vel {

// On the GUI thread, after the QApplication exists. False without one.
bool InstallQtCatching();

} // namespace txdv::vel
