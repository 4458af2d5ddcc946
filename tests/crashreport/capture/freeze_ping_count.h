#pragma once
// The freeze watch's pings counted as they go out to the main thread's queue: the default hooks
// with a count in front. A test waits for pings, not for a clock: once the watch has sent a ping
// after a block, it has made whatever report the block called for (it reports before it goes on).
#include <atomic>

#include "crashreport/capture/catching/freeze.h"

namespace txdv::vel::testkit {

inline std::atomic<int>& FreezePingsSent() {
    static std::atomic<int> sent{0};
    return sent;
}

// Put in before the watch starts.
inline void CountFreezePings() {
    static void (*post)() = nullptr;
    TFreezeHooks hooks = DefaultFreezeHooks();
    post = hooks.PostPing;
    hooks.PostPing = [] {
        ++FreezePingsSent();
        post();
    };
    FreezeHooks() = hooks;
}

} // namespace txdv::vel::testkit
