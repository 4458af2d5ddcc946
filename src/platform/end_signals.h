#pragma once
// SIGTERM and SIGINT (a logout, Ctrl+C in the terminal) end the editor as a close: the signal only
// wakes the event loop, which ends the program in an orderly way, so the private temporary folder
// and the other clean-ups at exit still happen.
namespace txdv::platform {

// Installs the handlers of both signals (once per process) and returns a descriptor that becomes
// readable when one of them arrives (non-blocking, closed on exec); -1 when none could be made, the
// signals then keep their default action. A second signal of the same kind ends the process at
// once, as if the program had never caught it.
int WatchEndSignals();

// Reads what the descriptor holds: the number of the last signal that arrived, 0 when none did.
int TakeEndSignal(int fd);

} // namespace txdv::platform
