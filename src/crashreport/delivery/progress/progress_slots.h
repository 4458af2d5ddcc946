#pragma once
// The stacking slots of progress alerts shown without activation, shared by every process of
// the user: slot j is taken while a process holds an exclusive flock on the file
// "progress-slot-j" in $XDG_RUNTIME_DIR/txdvostrane. The kernel drops the lock when its holder
// ends, so a crashed process never keeps a slot.
#include <string>

namespace txdv::vel {

class TAlertSlot {
public:
    // Takes the lowest free slot of the eight; when all are taken, slot 0 without holding it.
    TAlertSlot();
    ~TAlertSlot();
    TAlertSlot(const TAlertSlot&) = delete;
    TAlertSlot& operator=(const TAlertSlot&) = delete;

    int Slot() const { return Index; }
    bool Held() const { return Fd >= 0; }

private:
    int Index = 0;
    int Fd = -1;
};

// The folder of the slot files: $XDG_RUNTIME_DIR/txdvostrane (made 0700), or, without a runtime
// folder, the process's private temporary folder (slots then stack only this process's alerts).
// Empty when neither can be had.
std::string AlertSlotFolder();

} // namespace txdv::vel
