/*
 * Holds the one process-wide seam table and the thread slot's handoff: storing or closing detaches
 * any kept thread, and waiting takes the thread out under the lock, then joins it.
 */
#include "crashreport/capture/report/exception_seam.h"

namespace txdv::vel {

TExceptionSeam& ExceptionSeam() {
    static TExceptionSeam seam;
    return seam;
}

void TSendThreadSlot::Store(std::thread thread) {
    std::lock_guard guard(lock_);
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(thread);
}

void TSendThreadSlot::Close() {
    std::lock_guard guard(lock_);
    if (thread_.joinable()) thread_.detach();
}

bool TSendThreadSlot::Wait() {
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return false;
    // Joining the calling thread would deadlock, so a send thread waiting on itself detaches
    // instead and reports false.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

bool TSendThreadSlot::Holds() {
    std::lock_guard guard(lock_);
    return thread_.joinable();
}

} // namespace txdv::vel
