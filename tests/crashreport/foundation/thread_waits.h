#pragma once
// Waiting for threads of this process: for one to sit in a system call, as /proc shows it, and
// for a loop that counts its turns to move on. The limits are safety nets far above what a loaded
// machine takes; a test never waits for a while to let a thread get somewhere.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace txdv::vel::testkit {

inline constexpr std::chrono::seconds ThreadWaitLimit{60};

// The system call the thread waits in: -1 when it runs or is gone.
inline long WaitingIn(std::uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return in >> nr ? nr : -1;
}

// Waits until the thread waits in system call nr; false when it still does not at the limit.
inline bool WaitUntilWaitingIn(std::uint32_t tid, long nr) {
    const auto end = std::chrono::steady_clock::now() + ThreadWaitLimit;
    while (WaitingIn(tid) != nr) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether a loop that counts its turns makes three more: true as soon as it has.
inline bool CountAdvances(const std::atomic<int>& count) {
    const int before = count;
    const auto end = std::chrono::steady_clock::now() + ThreadWaitLimit;
    while (count <= before + 2) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the loop stays within two turns of where it was for the whole window (the two allow
// for a turn under way when it was stopped): a held loop never moves, however long it is watched.
inline bool CountStandsStill(const std::atomic<int>& count, std::chrono::milliseconds window) {
    const int before = count;
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
        if (count > before + 2) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count <= before + 2;
}

} // namespace txdv::vel::testkit
