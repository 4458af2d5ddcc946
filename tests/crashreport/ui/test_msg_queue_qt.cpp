// The GUI thread's message window inside Qt's loop: sends from other threads are answered while
// Qt waits for events, main-thread event handlers run there, the dispatcher hooks see Qt wake and
// block, and the topmost hooks change only windows of their own thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

#include "crashreport/capture/exception_test_support.h"
#include "crashreport/capture/report/events.h"
#include "crashreport/ui/msg_queue_qt.h"

namespace txdv::vel {
namespace {

std::atomic<std::uint32_t> handlerThread{0};
void Answer(TMsgWindow, std::uint32_t, std::uintptr_t wParam, std::intptr_t, TMsgResult& result) {
    handlerThread = CurrentThreadId();
    result = static_cast<TMsgResult>(wParam) * 2;
}

// Runs Qt's loop until work, done in another thread, has ended (60 s at most, a net).
template <class Work>
void RunLoopWhile(Work work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
}

TEST(VelMsgQueueQt, QtsLoopAnswersSendsFromOtherThreads) {
    ASSERT_TRUE(InstallQtMsgPump());
    EXPECT_TRUE(InstallQtMsgPump()) << "a second time changes nothing";
    const std::uint32_t message = AddThreadMsgHandler(Answer, 0, 0);
    ASSERT_NE(message, 0u);
    const TMsgWindow window = GetThreadMsgWindow(0);
    bool sent = false;
    TMsgResult result = 0;
    RunLoopWhile([&] { sent = SendMsgToWindowTimeout(window, message, 21, 0, 60000, result); });
    EXPECT_TRUE(sent);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(handlerThread.load(), CurrentThreadId());
    RemoveThreadMsgHandler(Answer, 0, 0);
    RemoveQtMsgPump();
    EXPECT_FALSE(QtMsgPumpInstalled());
}

std::atomic<int> awakes{0}, blocks{0};
void CountDispatcher(bool awake) { ++(awake ? awakes : blocks); }

TEST(VelMsgQueueQt, DispatcherHooksSeeQtWakeAndBlock) {
    ASSERT_TRUE(InstallQtMsgPump());
    EXPECT_EQ(AddDispatcherHook(nullptr), 0);
    const int id = AddDispatcherHook(CountDispatcher);
    ASSERT_NE(id, 0);
    // The loop runs until it has blocked and woken again (60 s at most, a net): a timer wakes it.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (awakes > 0 && blocks > 0) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    EXPECT_GT(awakes.load(), 0);
    EXPECT_GT(blocks.load(), 0);
    RemoveDispatcherHook(id);
    // Without the hook for a while: nothing more is counted.
    const int seen = awakes + blocks;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(awakes + blocks, seen);
    RemoveQtMsgPump();
}

TEST(VelMsgQueueQt, TopmostHooksChangeOnlyWindowsOfTheirThread) {
    InstallQtEventHooks();
    QWidget widget;
    widget.show();
    const auto handle = reinterpret_cast<TWindowHandle>(&widget);
    const TEventHooks& hooks = EventHooks();
    EXPECT_FALSE(hooks.WindowTopmost(handle));
    hooks.SetWindowTopmost(handle, true);
    EXPECT_TRUE(hooks.WindowTopmost(handle));
    EXPECT_TRUE(widget.isVisible()) << "a changed window stays shown";
    std::thread([&] {
        EXPECT_FALSE(hooks.WindowTopmost(handle)) << "another thread leaves it alone";
        hooks.SetWindowTopmost(handle, false);
    }).join();
    EXPECT_TRUE(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    hooks.SetWindowTopmost(handle, false);
    EXPECT_FALSE(hooks.WindowTopmost(handle));
    EventHooks() = {};
}

class VelEventsQt : public testkit::ExceptionFixture {};

std::atomic<std::uint32_t> eventThread{0};
void MainThreadHandler(std::uint8_t, IVEException*, bool& handled) {
    eventThread = CurrentThreadId();
    handled = MainThreadRunsHandlers();
}

TEST_F(VelEventsQt, MainThreadHandlersRunInsideQtsLoop) {
    ASSERT_TRUE(InstallQtMsgPump());
    ASSERT_TRUE(StartEventDispatch());
    AddActionHandler(MainThreadHandler, smMainThread);
    auto e = Make(testkit::TStreamBuilder());
    e->SetCallHandlers(true);
    bool handled = false;
    RunLoopWhile([&] { FireExceptEvent(0, evAction, acContinue, handled, e.get()); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(eventThread.load(), CurrentThreadId());
    ClearEventHandlers();
    StopEventDispatch();
    RemoveQtMsgPump();
}

} // namespace
} // namespace txdv::vel
