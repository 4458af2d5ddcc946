// Exception and action events: which handlers run and when a run stops, the hand-over to a main
// thread that pumps or stays silent, the assistant step and where the assistant's input goes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "crashreport/capture/report/events.h"
#include "crashreport/capture/exception_test_support.h"

namespace txdv::vel {
namespace {

using testkit::ExceptionFixture;
using testkit::TStreamBuilder;

using Calls = std::vector<std::string>;

// Handlers may run on the raising thread or on a pumping main thread, so every access to the
// shared log goes through this lock.
std::mutex callsLock;
// Ordered log of handler runs. Record appends to it and TakeCalls empties it, so each expectation
// sees only what ran since the previous take.
Calls calls;
// Thread whose records carry no suffix. SetUp sets it to the test's thread, and the hand-over
// tests reset it inside their raiser thread, so only entries run elsewhere get "@main" or
// "@other".
std::atomic<std::uint32_t> raisingThread{0};

void Record(const std::string& call) {
    std::lock_guard guard(callsLock);
    calls.push_back(call);
}
// std::exchange hands back the collected calls and leaves the log empty in one locked step. SetUp
// calls this only to drop leftovers from an earlier test.
Calls TakeCalls() {
    std::lock_guard guard(callsLock);
    return std::exchange(calls, {});
}
// Suffix that tells where an entry ran. It is empty on the raising thread and "@main" on the main
// thread while MainThreadRunsHandlers holds. It is "@main(no flag)" when the main thread runs an
// entry without that flag, and "@other" anywhere else; for example, m1 handed over to a pumping
// main thread is logged as "m1@main".
std::string Where() {
    if (CurrentThreadId() == raisingThread) return "";
    if (CurrentThreadId() == MainThreadId()) return MainThreadRunsHandlers() ? "@main" : "@main(no flag)";
    return "@other";
}

// What a handler entry does when it runs.
struct Behaviour {
    std::string Tag;
    bool SetsHandled = false;
    bool Throws = false;
};
// Records before it sets handled or throws, so a throwing entry still shows in the log, as the
// "passed over" case expects with "m0".
void Act(const Behaviour& b, bool& handled) {
    Record(b.Tag + Where());
    if (b.SetsHandled) handled = true;
    if (b.Throws) throw std::runtime_error("handler failed");
}
// The object passed at registration is the address of the entry's Behaviour, which is how one
// function serves every method entry.
void ExceptMethod(void* object, IVEException*, bool& handled) { Act(*static_cast<Behaviour*>(object), handled); }
// Logs the action code before the behaviour tag, so an acSend method shows as "action 0" then its
// tag. Procedure action handlers log no code.
void ActionMethod(void* object, std::uint8_t action, IVEException*, bool& handled) {
    Record("action " + std::to_string(action));
    Act(*static_cast<Behaviour*>(object), handled);
}
// Procedures carry no object, so their two behaviours live here; the first test sets them to "p0"
// and "p1".
Behaviour procBehaviour[2];
void ExceptProc0(IVEException*, bool& handled) { Act(procBehaviour[0], handled); }
void ExceptProc1(IVEException*, bool& handled) { Act(procBehaviour[1], handled); }
void ActionProc0(std::uint8_t, IVEException*, bool& handled) { Act(procBehaviour[0], handled); }
void ActionProc1(std::uint8_t, IVEException*, bool& handled) { Act(procBehaviour[1], handled); }

// One entry of a list: a method (with its behaviour as object) or one of the two procedures.
struct Entry {
    // True registers ActionMethod or ExceptMethod with &behaviours[Index] as object; false
    // registers procedure 0 or 1.
    bool Method;
    int Index;  // into the case's behaviours for methods, 0/1 for the procedures
    // Phase is used only for exception kinds: Register passes it to AddExceptHandler(OO) and never
    // to the action handlers.
    std::uint8_t Sync = smRaisingThread;
    std::uint8_t Phase = 0;
};

class VelEvents : public ExceptionFixture {
protected:
    // Clears handlers and hooks left by an earlier test and makes the test's own thread the
    // raising one.
    void SetUp() override {
        ExceptionFixture::SetUp();
        ClearEventHandlers();
        EventHooks() = {};
        TakeCalls();
        raisingThread = CurrentThreadId();
    }
    // Stops any dispatch a test started before clearing the handlers and hooks it set.
    void TearDown() override {
        StopEventDispatch();
        ClearEventHandlers();
        EventHooks() = {};
        ExceptionFixture::TearDown();
    }

    // Routes each entry by kind: evAction goes to the action registrations, and any other kind to
    // the exception ones with that kind and the entry's phase. Method entries keep pointers into
    // behaviours, so that vector must stay alive and unresized while the handlers are registered.
    void Register(std::uint8_t kind, const std::vector<Entry>& entries, std::vector<Behaviour>& behaviours) {
        for (const Entry& e : entries) {
            if (kind == evAction) {
                if (e.Method) {
                    AddActionHandlerOO(ActionMethod, &behaviours[e.Index], e.Sync);
                } else {
                    AddActionHandler(e.Index == 0 ? ActionProc0 : ActionProc1, e.Sync);
                }
            } else if (e.Method) {
                AddExceptHandlerOO(kind, ExceptMethod, &behaviours[e.Index], e.Sync, e.Phase);
            } else {
                AddExceptHandler(kind, e.Index == 0 ? ExceptProc0 : ExceptProc1, e.Sync, e.Phase);
            }
        }
    }
    // Builds an exception of the given kind with handler calls switched on, then moves it to the
    // wanted phase, which is what the exception-kind handlers filter on.
    TIntf<TIVEException> Exception(std::uint8_t phase = phCreated, std::uint8_t kind = ekException,
                                   const TStreamBuilder& stream = TStreamBuilder()) {
        TExceptionParams params;
        params.Kind = kind;
        auto e = Make(stream, params);
        e->SetCallHandlers(true);
        e->ChangePhase(phase);
        return e;
    }
};

TEST_F(VelEvents, RunsStopAsEachKindAsks) {
    struct Case {
        const char* Name;
        std::uint8_t Kind;
        std::uint8_t Phase;
        std::vector<Behaviour> Methods;
        std::vector<Entry> Entries;
        Calls Expected;
        bool Handled;
    };
    // Each case registers Entries ({Method, Index, Sync, Phase}) in order. In the first, m0 runs,
    // m1 runs and sets handled, so the run stops: m2 and procedure p0 never appear and Handled is
    // true. In the third, no dispatch was started, so both main-thread entries are skipped and
    // only p0 runs.
    const std::vector<Case> cases = {
        {"action: stops at the first that handles, procedures skipped", evAction, phCreated,
         {{"m0"}, {"m1", true}, {"m2"}},
         {{true, 0}, {true, 1}, {true, 2}, {false, 0}},
         {"action 0", "m0", "action 0", "m1"}, true},
        {"action: methods first, then procedures", evAction, phCreated,
         {{"m0"}},
         {{false, 0}, {false, 1}, {true, 0}},
         {"action 0", "m0", "p0", "p1"}, false},
        {"action: main-thread entries wait for a main thread there is none of", evAction, phCreated,
         {{"m0"}, {"m1"}},
         {{true, 0, smMainThread}, {true, 1, smMainOrRaising}, {false, 0}},
         {"p0"}, false},
        {"action: a throwing handler is passed over", evAction, phCreated,
         {{"m0", false, true}, {"m1"}},
         {{true, 0}, {true, 1}},
         {"action 0", "m0", "action 0", "m1"}, false},
        {"exception: only the current phase, handled stops it while caught", evException, phEarlyDone,
         {{"m0"}, {"m1", true}, {"m2"}},
         {{true, 0, 0, phCreated}, {true, 0, 0, phEarlyDone}, {true, 1, 0, phEarlyDone}, {true, 2, 0, phEarlyDone},
          {false, 0, 0, phEarlyDone}},
         {"m0", "m1"}, true},
        {"exception: once shown every method hears of it, procedures not", evException, phShown,
         {{"m0", true}, {"m1"}},
         {{true, 0, 0, phShown}, {true, 1, 0, phShown}, {false, 0, 0, phShown}},
         {"m0", "m1"}, true},
        {"exception: procedures when no method handled it", evException, phCreated,
         {{"m0"}},
         {{false, 1, 0, phCreated}, {true, 0, 0, phCreated}, {false, 0, 0, phShown}},
         {"m0", "p1"}, false},
        {"early exception: every entry, whatever the phase and handled say", evEarlyException, phShown,
         {{"m0", true}, {"m1"}},
         {{true, 0, 0, phCreated}, {true, 1, 0, phComplete}, {false, 0, 0, 0}},
         {"m0", "m1", "p0"}, true},
    };
    // Set once for every case; neither procedure ever handles or throws here.
    procBehaviour[0] = {"p0"};
    procBehaviour[1] = {"p1"};
    for (const Case& c : cases) {
        // Copied per case so the registered pointers aim at a vector that outlives both fire calls
        // of that case.
        std::vector<Behaviour> methods = c.Methods;
        // Each case starts with only its own entries registered.
        ClearEventHandlers();
        Register(c.Kind, c.Entries, methods);
        auto e = Exception(c.Phase);
        bool handled = false;
        // Window 0 with acSend: the action handlers log it as "action 0", and the exception kinds
        // receive the same code.
        FireExceptEvent(0, c.Kind, acSend, handled, e.get());
        EXPECT_EQ(TakeCalls(), c.Expected) << c.Name;
        EXPECT_EQ(handled, c.Handled) << c.Name;

        // The exception's own flag keeps every handler away.
        e->SetCallHandlers(false);
        // Reset so that a handled flag left from the first fire cannot pass the check below.
        handled = false;
        FireExceptEvent(0, c.Kind, acSend, handled, e.get());
        EXPECT_TRUE(TakeCalls().empty()) << c.Name;
        EXPECT_FALSE(handled) << c.Name;
    }
}

// Registering the same method and object twice keeps one entry and changes its sync. Now
// smMainThread with no dispatch running, it never runs in this thread, and the fire logs nothing.
TEST_F(VelEvents, RegisteringAgainChangesTheEntry) {
    Behaviour b{"m0"};
    AddActionHandlerOO(ActionMethod, &b, smRaisingThread);
    AddActionHandlerOO(ActionMethod, &b, smMainThread);
    auto e = Exception();
    // True because the one entry now asks for the main thread.
    EXPECT_TRUE(HasSyncHandler(evAction, e.get()));
    bool handled = false;
    FireExceptEvent(0, evAction, acSave, handled, e.get());
    EXPECT_TRUE(TakeCalls().empty()) << "one entry, now for the main thread";
    RemoveActionHandlerOO(ActionMethod, &b);
    EXPECT_FALSE(HasSyncHandler(evAction, e.get()));

    // The procedure is registered for phShown while the exception is still in phCreated, so it
    // does not count until the phase changes.
    AddExceptHandler(evException, ExceptProc0, smMainThread, phShown);
    EXPECT_FALSE(HasSyncHandler(evException, e.get())) << "only the exception's phase counts";
    e->ChangePhase(phShown);
    EXPECT_TRUE(HasSyncHandler(evException, e.get()));
}

// The main thread pumps (or not) while another thread raises the event.
TEST_F(VelEvents, MainThreadEntriesRunInTheMainThreadOrFallBack) {
    // Entries for the main thread are handed to the thread MainThreadId reports, so the pumping
    // below must happen there.
    ASSERT_EQ(CurrentThreadId(), MainThreadId()) << "the tests run on the main thread";
    ASSERT_TRUE(StartEventDispatch());
    // While dispatch runs, the hand-over message lies at or above FirstFreeMessage; after
    // StopEventDispatch it reads 0.
    EXPECT_GE(SyncHandlerMessage(), FirstFreeMessage);
    struct Case {
        const char* Name;
        bool MainPumps;
        std::uint8_t Kind;
        Calls Expected;
        bool Handled;
    };
    // First case: m0 runs on the raiser, m1 runs on the pumping main thread and handles, and m2
    // (main or raising) still runs there, since an early exception runs every entry. In a freeze,
    // m1 is dropped and m2 stays on the raiser. With a silent main thread, m1 is lost and m2 falls
    // back to the raiser.
    const Case cases[] = {
        {"the main thread answers", true, ekException, {"m0", "m1@main", "m2@main"}, true},
        {"a freeze never hands over", true, ekFreeze, {"m0", "m2"}, false},
        {"the main thread does not answer the probe", false, ekException, {"m0", "m2"}, false},
    };
    // Shared by every case and kept alive until the end, because each case registers pointers into
    // it.
    std::vector<Behaviour> methods = {{"m0"}, {"m1", true}, {"m2"}};
    for (const Case& c : cases) {
        ClearEventHandlers();
        Register(evEarlyException,
                 {{true, 0, smRaisingThread}, {true, 1, smMainThread}, {true, 2, smMainOrRaising}}, methods);
        auto e = Exception(phCreated, c.Kind);
        std::atomic<bool> done{false};
        std::atomic<bool> handled{false};
        // Raises from its own thread so that entries handed over are told apart: its own runs
        // carry no suffix, and the main thread's carry "@main".
        std::thread raiser([&] {
            raisingThread = CurrentThreadId();
            bool h = false;
            FireExceptEvent(0, evEarlyException, 0, h, e.get());
            handled = h;
            done = true;
        });
        // Waits in 10-unit slices and pumps whatever arrives until the raiser is done; without it,
        // the raiser must give up on the main thread by itself.
        if (c.MainPumps) {
            while (!done) {
                if (WaitForThreadMessage(10)) PumpThreadMessages();
            }
        }
        raiser.join();
        PumpThreadMessages();  // what a silent main thread finds later never runs
        EXPECT_EQ(TakeCalls(), c.Expected) << c.Name;
        EXPECT_EQ(handled.load(), c.Handled) << c.Name;
    }
    // The main thread answers its own probe at once; another thread probing a main thread that
    // does not pump gets false after its wait.
    EXPECT_TRUE(MainThreadAnswers(0)) << "the main thread answers itself";
    std::thread([] { EXPECT_FALSE(MainThreadAnswers(50)) << "a main thread that does not pump"; }).join();
    PumpThreadMessages();
    StopEventDispatch();
    EXPECT_EQ(SyncHandlerMessage(), 0u);
    // Once dispatch is stopped, even the main thread's own probe fails.
    EXPECT_FALSE(MainThreadAnswers(0));
}

TEST_F(VelEvents, TheHandOverReleasesAHeldMainThreadAndWaitsWhileHeld) {
    ASSERT_TRUE(StartEventDispatch());
    // Static so the captureless hook lambdas can reach it. It starts true, so the hand-over first
    // finds a held main thread.
    static std::atomic<bool> held{true};
    EventHooks().ResumeHeldMainThread = [] {
        Record("resume");
        return held.exchange(false);
    };
    EventHooks().HoldMainThread = [] {
        Record("hold");
        held = true;
    };
    EventHooks().WaitWhileHeld = [] { Record(std::string("wait") + (held ? " held" : "")); };
    std::vector<Behaviour> methods = {{"m1"}};
    Register(evAction, {{true, 0, smMainThread}}, methods);
    // PauseThreads is on, which is the case these hold and resume hooks are for.
    auto e = Exception(phCreated, ekException, TStreamBuilder().Bool("PauseThreads", true));
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        raisingThread = CurrentThreadId();
        bool h = false;
        FireExceptEvent(0, evAction, acContinue, h, e.get());
        done = true;
    });
    while (!done) {
        if (WaitForThreadMessage(10)) PumpThreadMessages();
    }
    raiser.join();
    // Trace: the held main thread is resumed once, and the hand-over waits twice with held already
    // false (so no " held"). Then m1 runs acContinue (11) on the main thread, and the main thread
    // is held again afterwards.
    EXPECT_EQ(TakeCalls(), (Calls{"resume", "wait", "wait", "action 11", "m1@main", "hold"}));
}

// Atomic because completion may come from the completion thread rather than the test's thread.
std::atomic<bool> sawComplete{false};
void WatchReport(bool complete, const WideString&, IVEException*) {
    if (complete) sawComplete = true;
}

TEST_F(VelEvents, RestartAndCloseCompleteTheReportFirstWhenSomeoneWaitsForIt) {
    struct Case {
        const char* Name;
        bool Critical;
        bool CompletionHandler;
        bool CallHandlers;
        std::uint8_t Action;
        bool Completes;
    };
    // The report completes only for acRestart or acClose, and only when something waits for it: a
    // critical callback, or a phComplete handler with handlers switched on. acSend never completes
    // it, even with both present.
    const Case cases[] = {
        {"a critical callback", true, false, false, acRestart, true},
        {"a handler of the completed report", false, true, true, acClose, true},
        {"that handler, with handlers switched off", false, true, false, acClose, false},
        {"nobody", false, false, true, acRestart, false},
        {"another action", true, true, true, acSend, false},
    };
    for (const Case& c : cases) {
        ClearEventHandlers();
        if (c.CompletionHandler) AddExceptHandler(evException, ExceptProc0, smRaisingThread, phComplete);
        TExceptionParams later;
        // Keeps the report incomplete at creation; otherwise the completion under test would
        // already have happened.
        later.DontCompleteYet = true;
        auto e = Make(TStreamBuilder().Bool("ListThreads", false).Bool("ShowDisAsm", false), later);
        e->SetCreateBugReport(true);
        e->SetCallHandlers(c.CallHandlers);
        e->RegisterReportCallback(WatchReport, c.Critical);
        // Reset after registering, since registering already calls the callback once with the
        // current text.
        sawComplete = false;
        bool handled = false;
        FireExceptEvent(0, evAction, c.Action, handled, e.get());
        EXPECT_EQ(sawComplete.load(), c.Completes) << c.Name;
        e->UnregisterReportCallback(WatchReport);
        // Only the cases that did not complete need this; the callback is already unregistered, so
        // it leaves sawComplete alone.
        if (!c.Completes) e->CompleteReportText();  // lets the completion thread end
    }
}

// Serves the pages and items the event code reads and writes, and logs each modal run with its
// owner window.
class TFakeAssistant final : public TInterfacedObject<INVAssistant> {
public:
    struct Item {
        TAssistantItemKind Kind;
        std::u16string Output, Text;
        int Type = 0;
        int Lines = 1;
        bool Checked = false;
    };
    struct Page {
        int Result = 1;
        std::vector<Item> Items;
    };
    std::vector<Page> Pages;
    // 1 is what the cases call leaving with Continue, and 3 a cancel.
    int RunResult = 1;

    // Answers IInterface and INVAssistant only.
    bool QueryInterface(const TGuid& iid, void** out) override {
        return Answer<IInterface>(this, iid, out) || Answer<INVAssistant>(this, iid, out);
    }
    int PageCount() override { return static_cast<int>(Pages.size()); }
    int PageResult(int p) override { return Pages[p].Result; }
    int ItemCount(int p) override { return static_cast<int>(Pages[p].Items.size()); }
    TAssistantItemKind ItemKind(int p, int i) override { return Pages[p].Items[i].Kind; }
    WideString ItemName(int p, int i) override { return u"item" + Pages[p].Items[i].Output; }
    WideString EditText(int p, int i) override { return Pages[p].Items[i].Text; }
    void SetEditText(int p, int i, const WideString& t) override { Pages[p].Items[i].Text = t; }
    bool Checked(int p, int i) override { return Pages[p].Items[i].Checked; }
    void SetChecked(int p, int i, bool c) override { Pages[p].Items[i].Checked = c; }
    bool ContinueEnabled(int) override { return true; }
    void FocusContinue(int) override {}
    WideString ItemOutputName(int p, int i) override { return Pages[p].Items[i].Output; }
    int ItemOutputType(int p, int i) override { return Pages[p].Items[i].Type; }
    int EditLines(int p, int i) override { return Pages[p].Items[i].Lines; }
    // The owner is logged in decimal, so window 0x42 shows as "w66" and 0x77 as "w119".
    int RunModal(std::uintptr_t owner) override {
        Record("run w" + std::to_string(owner));
        return RunResult;
    }
};

// Global because LoadFake is a plain function pointer and can carry no state for the case.
int assistantRunResult = 1;
// Logs the title it was asked for and returns one page holding an Edit item, "Steps", with
// "clicked save", so the test can see the input reach the header.
TIntf<INVAssistant> LoadFake(std::uintptr_t, const WideString& title, const std::vector<WideString>&, IVESettings*) {
    Record("load " + WideToUtf8(title));
    auto a = MakeIntf<TFakeAssistant>();
    a->RunResult = assistantRunResult;
    a->Pages = {{1, {{TAssistantItemKind::Edit, u"Steps", u"clicked save"}}}};
    return TIntf<INVAssistant>(a);
}

TEST_F(VelEvents, TheAssistantRunsBeforeSendSaveAndPrint) {
    SettingsHooks().LoadAssistantFromResources = &LoadFake;
    // Only window 0x77 counts as topmost, so only that case logs the topmost flag going off around
    // the run and back on.
    EventHooks().WindowTopmost = [](TWindowHandle w) { return w == 0x77; };
    EventHooks().SetWindowTopmost = [](TWindowHandle w, bool on) {
        Record("topmost w" + std::to_string(w) + (on ? " on" : " off"));
    };
    std::vector<Behaviour> methods = {{"m0"}};
    Register(evAction, {{true, 0}}, methods);
    // "Assistant1" defines SendAssistant with the title "Send it", which the load logs. Send names
    // it, save names an assistant that is not defined, and print names none.
    const auto stream = TStreamBuilder()
                            .Ansi("Assistant1", "SendAssistant|Send it|Page")
                            .Ansi("SendAssis", "SendAssistant")
                            .Ansi("SaveAssis", "NoSuchAssistant");
    struct Case {
        const char* Name;
        TWindowHandle Window;
        std::uint8_t Action;
        int RunResult;
        Calls Expected;
        bool Handled;
    };
    // First case: the send fires as "action 0" and m0 does not handle it. The assistant then loads
    // and runs over w66, returns 1, and the send fires again as code 3. A result of 3 ends with
    // handled true and no second fire. The undefined save assistant loads nothing and the save
    // fires again as code 4.
    const Case cases[] = {
        {"left with Continue: the input goes in, and the action again as assisted", 0x42, acSend, 1,
         {"action 0", "m0", "load Send it", "run w66", "action 3", "m0"}, false},
        {"over a topmost window", 0x77, acSend, 1,
         {"action 0", "m0", "load Send it", "topmost w119 off", "run w119", "topmost w119 on", "action 3", "m0"}, false},
        {"cancelled: the action does not happen", 0x42, acSend, 3, {"action 0", "m0", "load Send it", "run w66"}, true},
        {"an assistant that is not defined", 0x42, acSave, 1, {"action 1", "m0", "action 4", "m0"}, false},
        {"no assistant named", 0x42, acPrint, 1, {"action 2", "m0"}, false},
        {"no window", 0, acSend, 1, {"action 0", "m0"}, false},
        {"other actions", 0x42, acContinue, 1, {"action 11", "m0"}, false},
    };
    for (const Case& c : cases) {
        // A fresh exception per case, so a Steps value from an earlier case cannot linger in the
        // header.
        auto e = Exception(phShown, ekException, stream);
        assistantRunResult = c.RunResult;
        bool handled = false;
        FireExceptEvent(c.Window, evAction, c.Action, handled, e.get());
        EXPECT_EQ(TakeCalls(), c.Expected) << c.Name;
        EXPECT_EQ(handled, c.Handled) << c.Name;
        // Steps reaches the header only when the assistant actually ran and was left with
        // Continue.
        if (c.Action == acSend && c.Window != 0) {
            EXPECT_EQ(e->HeaderFields()->ValueOf(u"Steps"), c.RunResult == 1 ? u"clicked save" : u"") << c.Name;
        }
    }
}

TEST_F(VelEvents, AssistantInputGoesToTheHeaderOrItsOwnSection) {
    using K = TAssistantItemKind;
    auto assistant = MakeIntf<TFakeAssistant>();
    // Items are {Kind, Output, Text, Type, Lines, Checked}. Steps (type 1, five lines) lands in
    // its own section, while Short and Mail go to the header. The item with no output name, the
    // empty Blank and the Other label are left out. Checkboxes become "yes" and "no", and page
    // two, with result 2, adds nothing.
    assistant->Pages = {
        {1,
         {{K::Edit, u"Steps", u"one\r\ntwo", 1, 5},
          {K::Edit, u"Short", u"a line", 1, 1},  // one line goes to the header even as its own section
          {K::Edit, u"Mail", u"me@example.org", 0, 3},
          {K::Edit, u"", u"no output name"},
          {K::Edit, u"Blank", u""},
          {K::CheckBox, u"Agree", u"", 0, 1, true},
          {K::CheckBox, u"Spam", u"", 0, 1, false},
          {K::Other, u"Label", u"text"}}},
        {2, {{K::Edit, u"Skipped", u"from a skipped page"}}},
    };
    auto e = Exception();
    CopyAssistantInputToReport(assistant.get(), e.get());
    const auto header = e->HeaderFields();
    const auto sections = e->SectionFields();
    const std::pair<std::u16string, std::u16string> inHeader[] = {
        {u"Short", u"a line"}, {u"Mail", u"me@example.org"}, {u"Agree", u"yes"}, {u"Spam", u"no"}};
    for (const auto& [name, value] : inHeader) EXPECT_EQ(header->ValueOf(name), value) << WideToUtf8(name);
    EXPECT_EQ(sections->ValueOf(u"Steps"), u"one\r\ntwo");
    // Four header fields (Short, Mail, Agree, Spam) and one section (Steps) prove that nothing
    // else was copied.
    EXPECT_EQ(header->Count(), 4);
    EXPECT_EQ(sections->Count(), 1);
}

} // namespace
} // namespace txdv::vel
