// The crash reporter's per-thread message windows: a send with a time limit answered by another
// thread that pumps its queue, against a plain condition-variable ping-pong between two threads
// and against a send to the own window (dispatched at once).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "crashreport/foundation/process/msg_queue.h"

namespace {

using namespace txdv::vel;

constexpr std::uint32_t EchoMessage = 0x400;
constexpr std::uint32_t StopMessage = 0x401;
// Global because Stop is a plain function and cannot capture; it is reset at the start of each
// run.
std::atomic<bool> stopOwner{false};

void Echo(TMsgWindow, std::uint32_t, std::uintptr_t wParam, std::intptr_t, TMsgResult& result) {
    // Answering wParam + 1 lets the sender check that the reply belongs to its own request.
    result = static_cast<TMsgResult>(wParam) + 1;
}
void Stop(TMsgWindow, std::uint32_t, std::uintptr_t, std::intptr_t, TMsgResult&) { stopOwner = true; }

void BM_SendRoundTripBetweenThreads(benchmark::State& state) {
    stopOwner = false;
    // The promise hands the owner's window to this thread. get() returns only after both handlers
    // are added.
    std::promise<TMsgWindow> made;
    std::thread owner([&] {
        AddThreadMsgHandler(Echo, EchoMessage, 0);
        AddThreadMsgHandler(Stop, StopMessage, 0);
        made.set_value(GetThreadMsgWindow(0));
        while (!stopOwner) {
            // Waits with -1, then pumps whatever has arrived; stopOwner is checked after each
            // round.
            if (WaitForThreadMessage(-1)) PumpThreadMessages();
        }
        RemoveThreadMsgHandler(Echo, 0, 0);
        RemoveThreadMsgHandler(Stop, 0, 0);
    });
    const TMsgWindow window = made.get_future().get();
    std::uintptr_t n = 0;
    for (auto _ : state) {
        TMsgResult result = 0;
        // A send that fails within the 1000 limit, or a wrong answer, ends the benchmark with an
        // error.
        if (!SendMsgToWindowTimeout(window, EchoMessage, n, 0, 1000, result) ||
            result != static_cast<TMsgResult>(n + 1)) {
            state.SkipWithError("no answer");
            break;
        }
        ++n;
    }
    // Posted, not sent, so this thread does not wait for a reply. The Stop handler sets stopOwner,
    // which ends the owner's loop.
    PostMsgToWindow(window, StopMessage, 0, 0);
    owner.join();
    state.SetLabel("send, pump on the owner, answer");
}
BENCHMARK(BM_SendRoundTripBetweenThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The least two threads can do: hand a number over and get one back under a mutex.
void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable changed;
    std::uintptr_t request = 0, answer = 0;
    bool asked = false, answered = false, stop = false;
    std::thread peer([&] {
        std::unique_lock guard(lock);
        for (;;) {
            // The predicate keeps the peer from acting on spurious wake-ups, and from missing a
            // request made before it began waiting.
            changed.wait(guard, [&] { return asked || stop; });
            if (stop) return;
            asked = false;
            answer = request + 1;
            answered = true;
            // notify_all is used because one condition variable serves both directions.
            changed.notify_all();
        }
    });
    std::uintptr_t n = 0;
    for (auto _ : state) {
        std::unique_lock guard(lock);
        request = n++;
        asked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return answered; });
        answered = false;
        benchmark::DoNotOptimize(answer);
    }
    {
        // stop is set under the lock, so the peer's predicate sees it when the peer wakes.
        std::lock_guard guard(lock);
        stop = true;
    }
    changed.notify_all();
    peer.join();
    state.SetLabel("baseline");
}
BENCHMARK(BM_ConditionVariablePingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendToOwnWindow(benchmark::State& state) {
    // The handler is added on the benchmark thread itself, so this send goes to the calling
    // thread's own window and needs no second thread.
    AddThreadMsgHandler(Echo, EchoMessage, 0);
    const TMsgWindow window = GetThreadMsgWindow(0);
    for (auto _ : state) {
        TMsgResult result = 0;
        benchmark::DoNotOptimize(SendMsgToWindowTimeout(window, EchoMessage, 1, 0, 1000, result));
        benchmark::DoNotOptimize(result);
    }
    RemoveThreadMsgHandler(Echo, 0, 0);
}
BENCHMARK(BM_SendToOwnWindow)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
