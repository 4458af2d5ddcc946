#pragma once
// The restart hand-over: the 88-byte record a restarting instance leaves for the new instance it
// starts, in the POSIX shared memory object "/velExceptRestart$<new pid in hex>" (mode 0600). The
// old instance writes it while the new one is held before it runs; the new instance reads it at
// start-up (TakeOverRestart), removes the name and waits until the old one has ended.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "crashreport/foundation/process/except_history.h"

namespace txdv::vel {

struct TRestartMapRec {
    std::uint32_t OldProcessId = 0;
    // The section handle duplicated into the new process on Windows; a name is all the new
    // instance needs here, so it stays 0.
    std::uint32_t SectionHandle = 0;
    TExceptHistory History{};
};
static_assert(sizeof(TRestartMapRec) == 88, "the hand-over record is 88 bytes");

// "/velExceptRestart$" and the process id in lower-case hexadecimal without padding.
std::string RestartHandOverName(pid_t newProcess);

// Creates the hand-over of newProcess holding rec (an old one of ours under that name is replaced).
// False when it cannot be made; the new process then starts without the history.
bool WriteRestartHandOver(pid_t newProcess, const TRestartMapRec& rec);
// Whether the hand-over of process still exists (its new instance has not taken it yet).
bool RestartHandOverExists(pid_t process);
// Removes the hand-over of process.
void RemoveRestartHandOver(pid_t process);

// The new instance's side: when a hand-over for this process exists (and is ours: same user, not
// open to others, large enough), its record goes to rec and its name is removed. False when there
// is none.
bool ReadRestartHandOver(TRestartMapRec& rec);

// How long a new instance waits at most for its predecessor to end.
inline constexpr int RestartWaitMs = 60000;

// The start-up step: reads the hand-over of this process, takes its exception history over
// (SetExceptHistory) and waits until the old instance has ended (at most waitMs). True when this
// process was started by a restart; the record then goes to rec when given.
bool TakeOverRestart(int waitMs = RestartWaitMs, TRestartMapRec* rec = nullptr);

// Waits until process has ended, at most waitMs; true when it has (or never existed).
bool WaitForProcessEnd(pid_t process, int waitMs);

} // namespace txdv::vel
