// The exception object's state, settings, report callbacks and the user's actions, with the
// seam's entries as recording fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "crashreport/capture/exception_test_support.h"

namespace txdv::vel {
namespace {

using testkit::ExceptionFixture;
using testkit::SeamRecorder;
using testkit::TStreamBuilder;

using Calls = std::vector<std::string>;

class VelException : public ExceptionFixture {};

// An exception created unable to continue stays so whatever ChangeCanContinue asks; one created
// able to continue toggles both ways.
TEST_F(VelException, StateFollowsItsRules) {
    TExceptionParams cannot;
    cannot.CanContinue = false;
    auto stuck = Make(TStreamBuilder(), cannot);
    stuck->ChangeCanContinue(true);
    EXPECT_FALSE(stuck->CanContinue()) << "not allowed at creation";
    auto e = Make(TStreamBuilder());
    e->ChangeCanContinue(false);
    EXPECT_FALSE(e->CanContinue());
    e->ChangeCanContinue(true);
    EXPECT_TRUE(e->CanContinue());

    EXPECT_EQ(e->Phase(), phCreated);
    // Indices outside the callstack CRC parts, negative or far too large, read as 0.
    for (const int index : {-1, 3, 1000}) EXPECT_EQ(e->CallstackCrcPart(index), 0u) << index;
    EXPECT_EQ(e->ThreadIdAt(0), 0u) << "no stack records";
    EXPECT_TRUE(e->CallstackAt(0).empty());
    EXPECT_EQ(e->CrashedThreadId(), CurrentThreadId()) << "the creating thread when none is given";
    EXPECT_EQ(e->ExceptContext(), nullptr);
    EXPECT_EQ(e->CompletionThreadId(), 0u);

    // The claims hold once each.
    EXPECT_TRUE(e->ClaimCompletion());
    EXPECT_FALSE(e->ClaimCompletion());
    EXPECT_TRUE(e->ClaimAutoSave());
    EXPECT_FALSE(e->ClaimAutoSave());

    // The record stored is the record copied back, field by field.
    TExceptRecord record;
    record.Code = 0xC0000005;
    record.Address = 0x1234;
    e->StoreExceptRecord(record);
    TExceptRecord copy;
    e->CopyExceptRecord(copy);
    EXPECT_EQ(copy.Code, 0xC0000005u);
    EXPECT_EQ(copy.Address, 0x1234u);
}

TEST_F(VelException, ClassAndMessageTexts) {
    // The thrown object is freed before either text is read. Its message "disk full!!" comes back
    // as "disk full.".
    auto* thrown = new std::runtime_error("disk full!!");
    TExceptionParams params;
    params.Object = thrown;
    auto e = Make(TStreamBuilder(), params);
    // The raiser frees its object once it is caught: the texts must not need it afterwards.
    delete thrown;
    EXPECT_EQ(e->ExceptClassText(), u"std::runtime_error");
    EXPECT_EQ(e->ExceptMessageText(), u"disk full.");
    e->ChangeExceptMessage(u"other");
    EXPECT_EQ(e->ExceptMessageText(), u"other");
    // An empty message is not kept: the text is filled again from the object.
    e->ChangeExceptMessage(u"");
    EXPECT_EQ(e->ExceptMessageText(), u"disk full.") << "filled again from the object";

    // With no object, the class text is "Unknown".
    auto unknown = Make(TStreamBuilder());
    EXPECT_EQ(unknown->ExceptClassText(), u"Unknown");

    // A freeze: its own class and "FrozenMsg" as written, text variables and all.
    SettingsHooks().ExpandTextVars = [](std::uintptr_t, WideString& text, const WideString&, const WideString&,
                                        const WideString&, const WideString&) { ReplaceStrW(text, u"%appname%", u"app", false); };
    TExceptionParams freeze;
    freeze.Kind = ekFreeze;
    auto frozen = Make(TStreamBuilder().Ansi("FrozenMsg", "%appname% hangs").Ansi("ExceptMsg", "%appname% broke"), freeze);
    // A freeze reports EFrozen and shows FrozenMsg unexpanded, while GetExceptMsg goes through the
    // hook and turns "%appname% broke" into "app broke".
    EXPECT_EQ(frozen->ExceptClassText(), u"EFrozen");
    EXPECT_EQ(frozen->ExceptMessageText(), u"%appname% hangs");
    EXPECT_EQ(frozen->GetExceptMsg(), u"app broke") << "other texts are expanded";
}

TEST_F(VelException, SettingsLookInTheOwnRecordsThenTheModulesThenTheDefaults) {
    auto settings = Settings(TStreamBuilder().Bool("PlWaitBox", false).Ansi("MailFrom", "module@example.org"));
    auto e = MakeIntf<TIVEException>(settings, TExceptionParams{});
    // The exception has no value of its own yet, so it reads the module's false; ListThreads, set
    // nowhere, falls to the default true.
    EXPECT_FALSE(e->GetPlWaitBox()) << "the module's value";
    EXPECT_TRUE(e->GetListThreads()) << "the default";
    EXPECT_TRUE(e->SetMailFrom(u"me@example.org"));
    EXPECT_TRUE(e->SetPlWaitBox(true));
    EXPECT_EQ(e->GetMailFrom(), u"me@example.org");
    EXPECT_TRUE(e->GetPlWaitBox());
    // Setting on the exception writes to its own record only; the module still reads its values.
    EXPECT_EQ(settings->GetMailFrom(), u"module@example.org") << "the module keeps its own";
    EXPECT_FALSE(settings->GetPlWaitBox());
    EXPECT_EQ(e->ModuleHandle(), settings->ModuleHandle());

    // Reached through IVEException and held as IVESettings, the object still answers the three
    // other interfaces.
    const TIntf<IVESettings> asSettings(static_cast<IVEException*>(e.get()));
    EXPECT_TRUE(asSettings.As<IVEException>());
    EXPECT_TRUE(asSettings.As<IVEExceptionEx>());
    EXPECT_TRUE(asSettings.As<IVEModuleSettings>());
}

// Procedure tags its entries "proc" and "complete"; Method uses its object as a C string tag.
struct CallbackLog {
    static inline std::vector<std::string> Seen;
    static void Procedure(bool complete, const WideString& text, IVEException*) {
        Seen.push_back(std::string("proc ") + (complete ? "complete " : "") + WideToUtf8(text));
    }
    static void Method(void* object, bool, const WideString& text, IVEException*) {
        std::string line = static_cast<const char*>(object);
        line += ' ';
        line += WideToUtf8(text);
        Seen.push_back(line);
    }
};

TEST_F(VelException, CallbacksRunOnceAfterTheUpdatesAndSeeTheText) {
    CallbackLog::Seen.clear();
    TExceptionParams later;
    later.DontCompleteYet = true;  // the sections keep their placeholders
    auto e = Make(TStreamBuilder().Bool("ListThreads", false).Bool("ShowDisAsm", false), later);
    e->UnregisterReportCallback(&CallbackLog::Procedure);  // none registered: nothing happens
    EXPECT_FALSE(e->HasCriticalCallback());
    // A header that is not empty is not built: the report holds what the test puts in.
    const TIntf<IVEFields> header = e->HeaderFields();
    header->SetValueOf(u"a", u"1");
    e->SetCreateBugReport(true);

    // Called at once with the current text (the text's sections being laid out by that request
    // may call it a first time).
    e->RegisterReportCallback(&CallbackLog::Procedure, false);
    ASSERT_FALSE(CallbackLog::Seen.empty());
    const std::string first = CallbackLog::Seen.back();
    // The header block ends at the first blank line. Sections holds the rest, which stays the same
    // across the header edits below.
    const std::string sections = first.substr(first.find("\r\n\r\n"));
    EXPECT_EQ(first, "proc a: 1" + sections);
    EXPECT_NE(sections.find(":\r\n>> stack will be calculated soon"), std::string::npos) << sections;
    const std::size_t calls = CallbackLog::Seen.size();
    // The same procedure again is not called again; its entry only becomes critical.
    e->RegisterReportCallback(&CallbackLog::Procedure, true);
    EXPECT_EQ(CallbackLog::Seen.size(), calls) << "a second registration only changes the flag";
    EXPECT_TRUE(e->HasCriticalCallback());
    static char tag[] = "method";
    e->RegisterReportCallbackMethod(&CallbackLog::Method, tag, false);
    CallbackLog::Seen.clear();

    // Between EnterLock and LeaveLock the two edits run no callback. LeaveLock then runs the
    // procedure and the method once each, both seeing a, b and c.
    e->EnterLock();
    header->SetValueOf(u"b", u"2");
    header->SetValueOf(u"c", u"3");
    EXPECT_TRUE(CallbackLog::Seen.empty()) << "nothing runs while updating";
    e->LeaveLock();
    EXPECT_EQ(CallbackLog::Seen, Calls({"proc a: 1\r\nb: 2\r\nc: 3" + sections, "method a: 1\r\nb: 2\r\nc: 3" + sections}));

    // Every registered callback sees the replacement text, and the stored report returns it.
    e->ReplaceReportText(u"replaced");
    EXPECT_EQ(CallbackLog::Seen.back(), "method replaced");
    EXPECT_EQ(e->BugReportText(false, 0), u"replaced");

    e->UnregisterReportCallback(&CallbackLog::Procedure);
    e->UnregisterReportCallbackMethod(&CallbackLog::Method, tag);
    EXPECT_FALSE(e->HasCriticalCallback());
    CallbackLog::Seen.clear();
    // With both callbacks gone no call is logged, and deleting c drops the replaced text, so the
    // rebuilt report shows a and b.
    header->DeleteByName(u"c");
    EXPECT_TRUE(CallbackLog::Seen.empty());
    EXPECT_EQ(WideToUtf8(e->BugReportText(false, 0)), "a: 1\r\nb: 2" + sections) << "a change drops the stored text";
}

TEST_F(VelException, ActionsGoThroughTheSeam) {
    // Recorder lines read "fire <kind> <action> w<window>". A send fires action 0, calls the seam
    // and fires 6. When the fake marks the first fire handled, only the fire and "cursor" remain.
    // Window 0 at the box falls to BoxWindow 77. Continue still posts its message when handled,
    // while a handled restart or close stops after the fire.
    const struct {
        const char* Name;
        void (TIVEException::*Action)(TWindowHandle);
        std::set<int> Handled;
        TWindowHandle Window;
        Calls Expected;
    } cases[] = {
        {"send", &TIVEException::SendReport, {}, 5,
         {"fire 1 0 w5", "send w5 slot settings send-in-background", "fire 1 6 w5", "cursor"}},
        {"send handled", &TIVEException::SendReport, {0}, 5, {"fire 1 0 w5", "cursor"}},
        {"save at the box", &TIVEException::SaveReport, {}, 0, {"fire 1 1 w77", "save '' w77 settings", "fire 1 7 w77", "cursor"}},
        {"print", &TIVEException::PrintReport, {}, 5, {"fire 1 2 w5", "print w5", "fire 1 8 w5", "cursor"}},
        {"print handled", &TIVEException::PrintReport, {2}, 5, {"fire 1 2 w5", "cursor"}},
        {"continue", &TIVEException::ContinueProgram, {}, 5, {"fire 1 11 w5", "message 1803 w5"}},
        {"continue handled still closes", &TIVEException::ContinueProgram, {11}, 5, {"fire 1 11 w5", "message 1803 w5"}},
        {"restart", &TIVEException::RestartProgram, {}, 5,
         {"fire 1 12 w5", "message 1803 w5", "auto actions waiting", "restart ''"}},
        {"restart handled", &TIVEException::RestartProgram, {12}, 5, {"fire 1 12 w5"}},
        {"close", &TIVEException::CloseProgram, {}, 5, {"fire 1 13 w5", "message 1803 w5", "auto actions waiting", "terminate"}},
        {"close handled", &TIVEException::CloseProgram, {13}, 5, {"fire 1 13 w5"}},
        {"reshow at the box", &TIVEException::ReshowReport, {}, 0, {"post 1802 w77"}},
    };
    auto e = Make(TStreamBuilder());
    for (const auto& c : cases) {
        SeamRecorder::Get().Clear();
        SeamRecorder::Get().HandledActions = c.Handled;
        // Window the recorder reports for the box, which actions given window 0 use.
        SeamRecorder::Get().BoxWindow = 77;
        (e.get()->*c.Action)(c.Window);
        EXPECT_EQ(SeamRecorder::Get().Calls(), c.Expected) << c.Name;
    }

    // Without a box, continuing and reshowing only fire.
    SeamRecorder::Get().Clear();
    // After Clear the recorder has no box window, so neither call gets a window, and reshowing
    // logs nothing.
    e->ContinueProgram(0);
    e->ReshowReport(0);
    EXPECT_EQ(SeamRecorder::Get().Calls(), Calls({"fire 1 11 w0"}));

    SeamRecorder::Get().Clear();
    e->ShowReport();
    bool handled = false;
    // ShowReport logs "present"; FireWithPhase moves the phase to phEarlyDone and fires kind 0
    // with action 0.
    e->FireWithPhase(phEarlyDone, handled);
    EXPECT_EQ(SeamRecorder::Get().Calls(), Calls({"present", "fire 0 0 w0"}));
    EXPECT_EQ(e->Phase(), phEarlyDone);
}

TEST_F(VelException, ASendAppendsTheScreenshotItTakesOnce) {
    static int captures = 0;
    captures = 0;
    static char pixels;
    // Gives a bitmap only when asked for the program's own windows, which the first exception's
    // settings ask for.
    ExceptionSeam().CaptureScreen = [](bool ownWindowsOnly) -> NVBitmapPtr {
        ++captures;
        return ownWindowsOnly ? NVBitmapPtr(reinterpret_cast<INVBitmap*>(&pixels), [](INVBitmap*) {}) : nullptr;
    };
    auto e = Make(TStreamBuilder());
    EXPECT_EQ(e->ScreenshotBitmap(), nullptr) << "none wanted";
    e->SetCreateScreenshot(true);
    e->SetAppendScreenshot(true);
    e->SendReport(5);
    e->SendReport(5);
    // Two sends take one picture: the second reuses the first.
    EXPECT_EQ(captures, 1);
    // Entry 1 is the first send's seam call, after its opening fire; "shot" shows the picture went
    // with it.
    EXPECT_EQ(SeamRecorder::Get().Calls()[1], "send w5 shot slot settings send-in-background");

    // A capture that fails (a thread that cannot see the screen) leaves the next one free: the
    // later caller gets the picture and keeps it.
    static int failures = 0;
    failures = 1;
    ExceptionSeam().CaptureScreen = [](bool) -> NVBitmapPtr {
        ++captures;
        // The first call returns nullptr and drops failures to 0; every later call returns the
        // bitmap.
        if (failures > 0 && failures--) return nullptr;
        return NVBitmapPtr(reinterpret_cast<INVBitmap*>(&pixels), [](INVBitmap*) {});
    };
    captures = 0;
    auto failing = Make(TStreamBuilder().Bool("ScrShotAppOnly", false));
    failing->SetCreateScreenshot(true);
    // This read makes the failing capture (capture 1) and returns nullptr. CreateScreenshot then
    // captures again (capture 2), and the next two reads reuse that picture without a third
    // capture.
    EXPECT_EQ(failing->ScreenshotBitmap(), nullptr);
    EXPECT_TRUE(failing->CreateScreenshot());
    EXPECT_NE(failing->ScreenshotBitmap(), nullptr);
    EXPECT_NE(failing->ScreenshotBitmap(), nullptr);
    EXPECT_EQ(captures, 2);
}

TEST(VelSendThreadSlot, WaitJoinsAndStoreLetsThePreviousGo) {
    // Wait on an empty slot returns false. Storing a second thread lets the first run on by
    // itself, and Wait joins the stored thread and empties the slot.
    TSendThreadSlot slot;
    EXPECT_FALSE(slot.Wait());
    std::atomic<int> done{0};
    slot.Store(std::thread([&] { done += 1; }));
    slot.Store(std::thread([&] { done += 10; }));
    EXPECT_TRUE(slot.Wait());
    EXPECT_FALSE(slot.Holds());
    while (done != 11) std::this_thread::yield();  // the first one ran on alone
}

} // namespace
} // namespace txdv::vel
