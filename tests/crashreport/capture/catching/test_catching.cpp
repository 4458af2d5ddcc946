// The catching pipeline with recording fakes in the seam: the handler thread serialising
// concurrent reports, recursion from the handler thread, the calling thread's fall-back, EAbort,
// early handlers, filters, the automatic close/restart/continue decision, holding while a report
// is made, the time history, automatic save and send, inner exceptions, emergency memory.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/report/events.h"
#include "crashreport/capture/catching/holding.h"
#include "crashreport/foundation/process/except_history.h"
#include "crashreport/foundation/process/msg_queue.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/thread_waits.h"
#include "crashreport/capture/exception_test_support.h"

namespace txdv::vel {
namespace {

using namespace std::chrono_literals;
using testkit::SeamRecorder;
using testkit::TStreamBuilder;

// The caller's kernel thread id, the same kind of number that HandlerThreadId() and MainThreadId()
// are compared against.
std::uint32_t Tid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Counts how often one exact call string appears in the recorder's log.
int Count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// What the presentation fake saw.
struct TPresented {
    // Finished presentations, counted only at the end of PresentFake after its sleep.
    std::atomic<int> Count{0};
    std::atomic<int> InFlight{0};
    // The highest InFlight ever seen; 1 shows that no two presentations overlapped.
    std::atomic<int> MostAtOnce{0};
    std::atomic<std::uint32_t> Thread{0};
    // A one-shot flag: the next presentation reports another exception from inside itself.
    std::atomic<bool> Reenter{false};
    // An optional hook run during each presentation, before its 2 ms hold ends.
    std::function<void(IVEException*)> During;
};
// This state is global because the seam takes a plain function pointer, which cannot carry state.
TPresented presented;

// Stands in for the report box. It tracks overlap, records the thread, may re-enter or run During,
// and holds for 2 ms so that unserialised reports would overlap.
void PresentFake(IVEException* exception) {
    const int now = ++presented.InFlight;
    int most = presented.MostAtOnce;
    // compare_exchange_weak reloads most when it fails, so the loop stops once MostAtOnce is at
    // least now.
    while (now > most && !presented.MostAtOnce.compare_exchange_weak(most, now)) {
    }
    presented.Thread = Tid();
    // exchange(false) clears the flag as it reads it, so the nested presentation does not report
    // yet again.
    if (presented.Reenter.exchange(false)) {
        ReportException(ekException, nullptr, 0x1234, nullptr, 0, nullptr, srcExceptBox, nullptr, 0, 0, true);
    }
    if (presented.During) presented.During(exception);
    std::this_thread::sleep_for(2ms);
    --presented.InFlight;
    ++presented.Count;
}

class Catching : public testkit::ExceptionFixture {
protected:
    // Routes presentation to PresentFake and empties CatchingConfig, so each test sets only what
    // it needs.
    void SetUp() override {
        ExceptionFixture::SetUp();
        presented.Count = 0;
        presented.MostAtOnce = 0;
        presented.Reenter = false;
        presented.During = nullptr;
        ExceptionSeam().PresentException = &PresentFake;
        CatchingConfig() = {};
    }
    // Stops the handler thread and restores the default config before the fixture's teardown, so
    // neither a thread nor settings carry into the next test.
    void TearDown() override {
        StopHandlerThread();
        CatchingConfig() = DefaultCatchingConfig();
        ExceptionFixture::TearDown();
    }
    // Settings without a screenshot, and without a report unless asked, so that no completion
    // traces the test's threads.
    static TStreamBuilder Quiet(bool report = false) {
        TStreamBuilder stream;
        // GnNoBugRep is the inverse of report: Quiet() sets it true and Quiet(true) sets it false.
        stream.Bool("GnNoBugRep", !report).Int("ScrShotDepth", 0);
        return stream;
    }
    // The main module's settings become stream's.
    void Use(const TStreamBuilder& stream) {
        // While Modules.Main is 0, Settings installs the stream; after that, the main module's
        // resource is replaced, which lets a test change settings between rounds.
        if (Modules.Main == 0) Settings(stream);
        else Modules.SetResource(Modules.Main, stream.End());
    }
    // A plain exception with no object at address 0x1000 from the box source; tests vary only kind
    // and canContinue.
    static void Report(std::uint8_t kind = ekException, bool canContinue = true) {
        ReportException(kind, nullptr, 0x1000, nullptr, 0, nullptr, srcExceptBox, nullptr, 0, 0, canContinue);
    }
};

TEST_F(Catching, ConcurrentReportsAreSerialisedAndNoneLost) {
    Settings(Quiet());
    ASSERT_TRUE(StartHandlerThread());
    // A second start is refused while the thread runs.
    EXPECT_FALSE(StartHandlerThread());
    ASSERT_NE(HandlerThreadId(), 0u);
    std::vector<std::thread> threads;
    std::atomic<int> returned{0};
    // Eight threads report at once, and each presentation holds for 2 ms, so any overlap would
    // show in MostAtOnce.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] {
            Report();
            ++returned;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(returned, 8);
    EXPECT_EQ(presented.Count, 8);
    EXPECT_EQ(presented.MostAtOnce, 1);
    EXPECT_EQ(presented.Thread, HandlerThreadId());
    StopHandlerThread();
    // The id reads 0 again once the thread has stopped.
    EXPECT_EQ(HandlerThreadId(), 0u);
}

TEST_F(Catching, ReportFromHandlerThreadIgnored) {
    Settings(Quiet());
    ASSERT_TRUE(StartHandlerThread());
    // The presentation on the handler thread reports again; Count staying at 1 shows the nested
    // report was not presented.
    presented.Reenter = true;
    Report();
    EXPECT_EQ(presented.Count, 1);
}

TEST_F(Catching, WithoutHandlerTheCallingThreadProcesses) {
    Settings(Quiet());
    // A signal handler cannot make the report itself: it is told so.
    const TCpuContext context;
    const TExceptRecord record;
    EXPECT_EQ(ReportSignalException(record, context, srcOsException, 100), TSignalReportResult::NoHandler);
    EXPECT_EQ(presented.Count, 0);
    Report();
    EXPECT_EQ(presented.Count, 1);
    // With no handler thread, the presentation runs on the reporting thread itself.
    EXPECT_EQ(presented.Thread, Tid());
    // Stopped again: the same.
    ASSERT_TRUE(StartHandlerThread());
    StopHandlerThread();
    Report();
    EXPECT_EQ(presented.Count, 2);
    EXPECT_EQ(presented.Thread, Tid());
}

TEST_F(Catching, SenderThatStopsWaitingEarlyLeavesNothingBehind) {
    Settings(Quiet());
    // The program quits while the main thread waits: it stops waiting at once.
    CatchingConfig().MainThreadWait = [](int) { return false; };
    std::atomic<bool> release{false};
    // Holds the presentation until release, so the sender gives up while the handler thread still
    // has the report.
    presented.During = [&](IVEException*) {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    ASSERT_TRUE(StartHandlerThread());
    WideString text = u"untouched";
    // text is passed to the report; it staying untouched and Count staying 0 show the sender
    // returned before the presentation finished.
    ReportException(ekException, nullptr, 0x1000, &text, 0, nullptr, srcExceptBox, nullptr, 0, 0, true);
    EXPECT_EQ(presented.Count, 0);
    EXPECT_EQ(text, u"untouched");
    // Descriptors the sender had are reused now; the handler's late signal must not reach them.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    release = true;
    while (presented.Count == 0) std::this_thread::sleep_for(1ms);
    StopHandlerThread();
    // With a zero timeout poll returns at once; 0 means nothing is readable on the new pipe.
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "something was written into a reused descriptor";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(Catching, AbortIsNeverReported) {
    Settings(Quiet());
    EAbort abort;
    for (bool canContinue : {true, false}) {
        SeamRecorder::Get().Clear();
        // EAbort is never presented, but when the program cannot continue it still ends: terminate
        // appears once, only for canContinue false.
        ReportException(ekException, &abort, 0x1000, nullptr, 0, nullptr, srcAppHandleException, nullptr, 0, 0,
                        canContinue);
        EXPECT_EQ(presented.Count, 0);
        EXPECT_EQ(Count(SeamRecorder::Get().Calls(), "terminate"), canContinue ? 0 : 1);
    }
}

std::atomic<bool> clearEarly{false};
// Logs each fired event as "fire <kind> <action>" and, when clearEarly is set, clears handled for
// the early event, so a handled exception goes on.
void EarlyFake(TWindowHandle, std::uint8_t kind, std::uint8_t action, bool& handled, IVEException*) {
    SeamRecorder::Get().Record("fire " + std::to_string(kind) + " " + std::to_string(action));
    if (kind == evEarlyException && clearEarly) handled = false;
}

TEST_F(Catching, HandledKindGoesOnOnlyWhenAnEarlyHandlerClearsHandled) {
    Settings(Quiet());
    ExceptionSeam().FireExceptEvent = &EarlyFake;
    for (bool clear : {false, true}) {
        SeamRecorder::Get().Clear();
        SetExceptHistory({});
        clearEarly = clear;
        Report(ekHandled);
        const auto calls = SeamRecorder::Get().Calls();
        // One early event fires per handled report either way; the three kind-0 events and the
        // presentation follow only when handled was cleared.
        EXPECT_EQ(Count(calls, "fire 2 0"), 1) << clear;
        EXPECT_EQ(Count(calls, "fire 0 0"), clear ? 3 : 0) << clear;
        EXPECT_EQ(presented.Count, clear ? 1 : 0) << clear;
        EXPECT_EQ(GetExceptHistory()[0], 0u) << "a handled exception is not in the history";
    }
    SeamRecorder::Get().Clear();
    Report(ekException);
    // An ordinary exception fires no early event and does enter the history.
    EXPECT_EQ(Count(SeamRecorder::Get().Calls(), "fire 2 0"), 0);
    EXPECT_NE(GetExceptHistory()[0], 0u);
}

TEST_F(Catching, FiltersPickTheirValuesByClass) {
    auto settings = Settings(TStreamBuilder()
                                 .Wide("F1Classes", u"logic_error")
                                 .Wide("F2Classes", u" out_of_range , runtime_error ")
                                 .Bool("F1NoBugRep", true)
                                 .Int("F1ShowCfg", 1)
                                 .Bool("F2NoHandlers", true)
                                 .Int("F2ShowCfg", 2)
                                 .Wide("F2Assis", u"Second")
                                 .Int("GnShowCfg", 3)
                                 .Int("ScrShotDepth", 24)
                                 .Bool("PauseThreads", true)
                                 .Bool("F1NoSuspend", true));
    std::logic_error first("a");
    std::range_error second("b");  // a runtime_error
    int plain = 0;
    // &first matches F1 (no bug report, no pause through F1NoSuspend, show 1). &second is a
    // runtime_error, so it matches F2 (no handlers, show 2, assistant Second). An int or no object
    // falls to the general values (show 3).
    const struct {
        void* Object;
        bool BugReport, Handlers, Pause;
        int Show;
        const char16_t* Assistant;
    } cases[] = {
        {&first, false, true, false, 1, u""},
        {&second, true, false, true, 2, u"Second"},
        {&plain, true, true, true, 3, u""},
        {nullptr, true, true, true, 3, u""},
    };
    for (const auto& c : cases) {
        TCreateParams params;
        params.Exception.Object = c.Object;
        params.Exception.DontCompleteYet = true;
        params.Settings = settings;
        auto e = CreateExceptionObject(params);
        EXPECT_EQ(e->CreateBugReport(), c.BugReport) << c.Show;
        EXPECT_EQ(e->CallHandlers(), c.Handlers) << c.Show;
        EXPECT_EQ(e->GetPauseThreads(), c.Pause) << c.Show;
        EXPECT_EQ(e->ShowSetting(), c.Show);
        EXPECT_EQ(e->AssistantName(), c.Assistant) << c.Show;
        // No filter sets a screenshot key, so the general ScrShotDepth 24 gives every case a
        // screenshot.
        EXPECT_TRUE(e->CreateScreenshot());
        EXPECT_TRUE(e->AppendScreenshot());
        e->AbortCompletion();
    }
}

TEST_F(Catching, AutomaticCloseRestartOrContinue) {
    // The decision is automatic when the program cannot continue or GnShowCfg is 4. AutoRestart
    // then fires 12 and restarts. AutoClose, or no choice when continuing is impossible, fires 13
    // and terminates. Neither while continuing fires 11 and goes on. Show 0 with continuing
    // allowed fires nothing.
    const struct {
        bool CanContinue;
        int Show, AutoClose, AutoRestart;
        const char* Action;
        const char* Then;
    } cases[] = {
        {false, 0, 0, 0, "fire 1 13 w0", "terminate"},
        {false, 0, 0, 1, "fire 1 12 w0", "restart ''"},
        {true, 4, 1, 0, "fire 1 13 w0", "terminate"},
        {true, 4, 0, 1, "fire 1 12 w0", "restart ''"},
        {true, 4, 0, 0, "fire 1 11 w0", nullptr},
        {true, 0, 1, 0, nullptr, nullptr},  // the user decides in the box
    };
    for (const auto& c : cases) {
        // Each round starts with an empty history and a cleared recorder, so only this round's
        // calls are counted.
        SetExceptHistory({});
        Use(Quiet().Int("GnShowCfg", c.Show).Int("AutoClose", c.AutoClose).Int("AutoRestart", c.AutoRestart));
        SeamRecorder::Get().Clear();
        Report(ekException, c.CanContinue);
        const auto calls = SeamRecorder::Get().Calls();
        for (const char* action : {"fire 1 11 w0", "fire 1 12 w0", "fire 1 13 w0"})
            EXPECT_EQ(Count(calls, action), c.Action != nullptr && std::string(action) == c.Action ? 1 : 0)
                << action << " show " << c.Show;
        EXPECT_EQ(Count(calls, "terminate") + Count(calls, "restart ''"), c.Then != nullptr ? 1 : 0);
        if (c.Then != nullptr) {
            EXPECT_EQ(Count(calls, c.Then), 1);
        }
        // The exception is presented once in every row, whether or not the decision was automatic.
        EXPECT_EQ(presented.Count, 1);
        presented.Count = 0;
    }
}

TEST_F(Catching, OurThreadsStopWhileTheReportIsMadeAndGoOnAfter) {
    AcquireThreadNameMap();
    Settings(Quiet().Bool("PauseThreads", true));
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::atomic<std::uint32_t> workerTid{0};
    std::thread worker([&] {
        workerTid = Tid();
        // Registering the worker in the thread-name map makes it one of the program's threads that
        // PauseThreads holds.
        SetThreadInfo(Tid(), nullptr, u"worker", MainThreadId(), reinterpret_cast<std::uintptr_t>(&Tid), {});
        while (!stop) {
            // The worker blocks here while threads are held, which stops count from advancing.
            WaitWhileHeld();
            ++count;
            std::this_thread::sleep_for(1ms);
        }
    });
    while (count == 0) std::this_thread::yield();
    std::atomic<int> whileHeld{-1};
    presented.During = [&](IVEException*) {
        // Once the worker waits at the hold (a turn may have been under way when it began), it
        // must not move on however long it is watched.
        testkit::WaitUntilWaitingIn(workerTid, SYS_futex);
        // Samples count across 100 ms; a held worker leaves the difference at 0.
        const int before = count;
        std::this_thread::sleep_for(100ms);
        whileHeld = count - before;
    };
    ASSERT_TRUE(StartHandlerThread());
    Report();
    EXPECT_EQ(whileHeld, 0);
    // Threads are released by the time Report returns, and the worker's count moves again.
    EXPECT_FALSE(ThreadsHeld());
    EXPECT_TRUE(testkit::CountAdvances(count));
    stop = true;
    worker.join();
    ReleaseThreadNameMap();
}

std::vector<std::uint32_t> handlerThreads;
// Records the thread that each handler call runs on.
void MainOrRaisingHandler(IVEException*, bool&) { handlerThreads.push_back(Tid()); }

TEST_F(Catching, MainOrRaisingHandlersRunInTheMainThreadWhenItPumpsElseInTheHandlerThread) {
    Settings(Quiet());
    InstallEventSeam();
    InstallCatchingHooks();
    ASSERT_TRUE(StartEventDispatch());  // on this, the main thread
    AddExceptHandler(evException, &MainOrRaisingHandler, smMainOrRaising, phCreated);
    ASSERT_TRUE(StartHandlerThread());
    for (bool pumps : {true, false}) {
        handlerThreads.clear();
        std::atomic<bool> done{false};
        std::thread reporter([&] {
            Report();
            done = true;
        });
        // The silent main thread just waits; the probe gives up after 1.5 s.
        while (pumps && !done) {
            if (WaitForThreadMessage(10)) PumpThreadMessages();
        }
        reporter.join();
        ASSERT_EQ(handlerThreads.size(), 1u) << pumps;
        EXPECT_EQ(handlerThreads[0], pumps ? MainThreadId() : HandlerThreadId()) << pumps;
        // Count is not reset between rounds, so the second round's report makes it 2.
        EXPECT_EQ(presented.Count, pumps ? 1 : 2);
    }
    ClearEventHandlers();
    StopEventDispatch();
    // Clears the event hooks installed above, so later tests run without them.
    EventHooks() = {};
}

TEST_F(Catching, AutomaticSaveAndSend) {
    Settings(Quiet(true)
                 .Bool("ListThreads", false)
                 .Bool("AutoSave", true)
                 .Bool("AutoSend", true)
                 .Int("GnShowCfg", 4));
    Report(ekException, true);
    // Waits up to 60 s for the background completion that performs the automatic save and send.
    ASSERT_TRUE(WaitForReportCompletions(false, 60000));
    const auto calls = SeamRecorder::Get().Calls();
    EXPECT_EQ(Count(calls, "send w0 slot in-background settings send-in-background silent"), 1);
    EXPECT_EQ(Count(calls, "save '' w0 settings automatic"), 1);
    // Each of these four kind-1 events fires exactly once for the one report.
    for (const char* action : {"fire 1 0", "fire 1 6", "fire 1 1", "fire 1 7"})
        EXPECT_EQ(Count(calls, std::string(action) + " w0"), 1) << action;
}

TEST_F(Catching, TheReportIsSavedBeforeAnythingIsShown) {
    Settings(Quiet(true).Bool("ListThreads", false).Bool("AutoSave", true));
    std::atomic<int> savesWhenShown{-1};
    // Reads the save count at the moment of presentation; 1 there shows the automatic save came
    // before the box, for either value of canContinue.
    presented.During = [&](IVEException*) {
        savesWhenShown = Count(SeamRecorder::Get().Calls(), "save '' w0 settings automatic");
    };
    // Whether the user decides in the box or the process ends after it.
    for (bool canContinue : {true, false}) {
        SeamRecorder::Get().Clear();
        savesWhenShown = -1;
        Report(ekException, canContinue);
        ASSERT_TRUE(WaitForReportCompletions(false, 60000));
        EXPECT_EQ(savesWhenShown, 1) << canContinue;
        EXPECT_EQ(Count(SeamRecorder::Get().Calls(), "save '' w0 settings automatic"), 1) << canContinue;
    }
}

TEST_F(Catching, AutoSaveSkippedWhenSentOrHandled) {
    Settings(Quiet(true).Bool("ListThreads", false).Bool("AutoSave", true));
    for (int round = 0; round < 2; ++round) {
        TCreateParams params;
        auto e = CreateExceptionObject(params);
        // Round 0 marks the report as sent. Round 1 has the recorder treat the save action as
        // handled, so its event fires once but no automatic save is recorded.
        if (round == 0) e->SetReportSent(true);
        else SeamRecorder::Get().HandledActions.insert(acSave);
        AutoSaveReport(e.get());
        AutoSaveReport(e.get());  // claimed once only
        const auto calls = SeamRecorder::Get().Calls();
        EXPECT_EQ(Count(calls, "save '' w0 settings automatic"), 0) << round;
        EXPECT_EQ(Count(calls, "fire 1 1 w0"), round) << round;
        // Waits for the object's completion before the next round, so its calls do not mix in.
        EXPECT_TRUE(e->WaitForCompletion(60000));
        SeamRecorder::Get().Clear();
    }
}

TEST(CatchingRaise, NewerObjectPushesTheOlderAsInner) {
    std::runtime_error older("older one");
    std::logic_error newer("newer one");
    ResetThreadExceptState();
    // The first object has nothing before it, so there is no inner list.
    RememberRaisedException(&older, 0x10, nullptr, nullptr);
    EXPECT_FALSE(ThreadInnerExceptions());
    RememberRaisedException(&older, 0x11, nullptr, nullptr);  // the same object again
    EXPECT_FALSE(ThreadInnerExceptions());
    // A different object pushes the older one as inner, with its message, class and the last
    // address it was raised at, 0x11.
    RememberRaisedException(&newer, 0x20, nullptr, nullptr);
    auto inner = ThreadInnerExceptions();
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 1u);
    EXPECT_EQ((*inner)[0].Message, "older one");
    EXPECT_NE((*inner)[0].ClassName.find("runtime_error"), std::string::npos);
    EXPECT_EQ((*inner)[0].Address, 0x11u);
    EXPECT_EQ(ThreadExceptState().Object, &newer);

    // With skipping on the raise is not remembered, and newer stays the current object.
    SetRememberSkip(true);
    RememberRaisedException(&older, 0x30, nullptr, nullptr);
    SetRememberSkip(false);
    EXPECT_EQ(ThreadExceptState().Object, &newer);
    ResetThreadExceptState();
}

TEST(CatchingMemory, EmergencyReservationsComeAndGo) {
    // The bytes of inaccessible anonymous mappings, the sanitizers' huge shadow ranges left out.
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        std::uint64_t bytes = 0;
        for (std::string line; std::getline(maps, line);) {
            // Keeps only private, inaccessible mappings at offset 0 with no device, which is the
            // form an anonymous PROT_NONE mapping takes in /proc/self/maps.
            if (line.find("---p 00000000 00:00 0") == std::string::npos) continue;
            std::uint64_t low = 0, high = 0;
            // %lx reads the start and end addresses in hex; mappings of 64 MiB or more are left
            // out.
            if (std::sscanf(line.c_str(), "%lx-%lx", &low, &high) == 2 && high - low < (64u << 20)) bytes += high - low;
        }
        return bytes;
    };
    ReleaseEmergencyMemory();
    const int before = mappings();
    ReserveEmergencyMemory();
    ReserveEmergencyMemory();  // once only
    EXPECT_TRUE(EmergencyMemoryReserved());
    // Four reservations of 4 MiB + 512 KiB (4718592 bytes each) add 18874368 bytes.
    EXPECT_EQ(mappings(), before + 4 * ((4u << 20) + (512u << 10)));
    ReleaseEmergencyMemory();
    EXPECT_FALSE(EmergencyMemoryReserved());
    EXPECT_EQ(mappings(), before);
}

} // namespace
} // namespace txdv::vel
