#pragma once
// Threads that wait in a read() of a pipe until the test lets them go: their registers, stacks
// and names are what the thread tests look at.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "crashreport/foundation/process/threads.h"
#include "thread_waits.h"

namespace txdv::vel::testing {

class ParkedThreads {
public:
    struct Info {
        std::atomic<std::uint32_t> Tid{0};
        std::atomic<std::uintptr_t> Local{0};  // the address of a variable on its stack
    };

    // setUp runs first in each thread (a name, a signal mask, a nice value).
    explicit ParkedThreads(int count, std::function<void(int index)> setUp = {}) : infos_(count) {
        if (::pipe(pipe_) != 0) throw std::runtime_error("pipe failed");
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i, setUp] {
                volatile int local = i;
                if (setUp) setUp(i);
                infos_[i].Local = reinterpret_cast<std::uintptr_t>(&local);
                infos_[i].Tid = CurrentThreadId();
                char c;
                while (::read(pipe_[0], &c, 1) < 0) {
                }
            });
        }
        for (Info& info : infos_)
            while (info.Tid == 0) std::this_thread::yield();
        // Each thread waits in its read() before the test looks at it.
        for (Info& info : infos_) testkit::WaitUntilWaitingIn(info.Tid, SYS_read);
    }
    ~ParkedThreads() { Release(); }
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    // Lets every thread go and joins them.
    void Release() {
        if (threads_.empty()) return;
        const std::vector<char> bytes(threads_.size(), 'x');
        [[maybe_unused]] const ssize_t n = ::write(pipe_[1], bytes.data(), bytes.size());
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    int Count() const { return static_cast<int>(infos_.size()); }
    std::uint32_t Tid(int i) const { return infos_[i].Tid; }
    std::uintptr_t Local(int i) const { return infos_[i].Local; }

private:
    std::vector<Info> infos_;
    std::vector<std::thread> threads_;
    int pipe_[2]{-1, -1};
};

} // namespace txdv::vel::testing
