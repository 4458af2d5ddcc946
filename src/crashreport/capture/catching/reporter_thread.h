#pragma once
// A thread of the crash reporter's own. Its handle has no destructor that could end the process:
// exit() runs the static destructors while the reporter's threads still run, and a std::thread
// destroyed while joinable calls std::terminate.
#include <pthread.h>

#include <functional>

namespace txdv::vel {

class TReporterThread {
public:
    // Runs body on a new thread. False when the thread cannot be made or one is held already.
    bool Start(std::function<void()> body);
    // A thread was started and is neither joined nor let go.
    bool Joinable() const { return joinable_; }
    // Waits for the thread to end; a thread never waits for itself (it is let go instead).
    void Join();
    // Lets the thread run on alone.
    void Detach();
    // Drops a handle that names no thread of this process (a forked child has only the thread
    // that forked); nothing is waited for or released.
    void Forget() { joinable_ = false; }

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

} // namespace txdv::vel
