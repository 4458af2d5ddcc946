// A report made on the GUI thread waits in a nested event loop: the GUI thread's timers go on
// while the handler thread works.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/ui/catching_qt.h"

namespace txdv::vel {
namespace {

std::atomic<int> ticksSeen{-1};
std::atomic<int> ticks{0};

void Handled(TWindowHandle, std::uint8_t, std::uint8_t, bool& handled, IVEException*) {
    // Until the GUI thread's timer has ticked a few times (60 s at most, a net).
    const int before = ticks;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ticks < before + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ticksSeen = ticks - before;
    handled = true;
}

TEST(CatchingQt, GuiThreadServesItsEventsWhileItWaits) {
    ASSERT_TRUE(InstallQtCatching());
    ExceptionSeam() = {};
    ExceptionSeam().FireExceptEvent = &Handled;
    ASSERT_TRUE(StartHandlerThread());
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] { ++ticks; });
    timer.start(5);
    ReportException(ekException, nullptr, 0x1000, nullptr, 0, nullptr, srcAppHandleException, nullptr, 0, 0, true);
    EXPECT_GE(ticksSeen, 3);
    timer.stop();
    StopHandlerThread();
    ExceptionSeam() = {};
    CatchingConfig() = DefaultCatchingConfig();
}

} // namespace
} // namespace txdv::vel
