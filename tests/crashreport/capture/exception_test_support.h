#pragma once
// Shared pieces of the exception object's tests: a seam of recording fakes, a fixture that gives
// each test fake modules with settings of its choosing and leaves no completion thread behind,
// and the test-only way to make an exception object from registers taken in a signal handler.
#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/foundation/text/texts.h"
#include "settings_test_support.h"

namespace txdv::vel::testkit {

// The seam's entries as fakes that write what they were asked into one list.
class SeamRecorder {
public:
    static SeamRecorder& Get() {
        static SeamRecorder recorder;
        return recorder;
    }
    void Install() {
        Clear();
        TExceptionSeam& s = ExceptionSeam();
        s = {};
        s.FireExceptEvent = &Fire;
        s.SaveBugReportFile = &Save;
        s.SendBugReport = &Send;
        s.PrintBugReport = &Print;
        s.RestartApplication = &Restart;
        s.TerminateApplication = &Terminate;
        s.PresentException = &Present;
        s.FindExceptBoxWindow = &FindBox;
        s.PostBoxMessage = &Post;
        s.SendBoxMessage = &SendMessage;
        s.RestoreArrowCursor = &Cursor;
        s.RunAutoActions = &AutoActions;
    }
    void Clear() {
        std::lock_guard guard(lock_);
        calls_.clear();
        Texts.clear();
        HandledActions.clear();
        BoxWindow = 0;
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void Record(const std::string& call) {
        std::lock_guard guard(lock_);
        calls_.push_back(call);
    }

    std::set<int> HandledActions;  // action events whose handler sets handled
    TWindowHandle BoxWindow = 0;   // what FindExceptBoxWindow finds
    std::vector<std::string> Texts;  // the reports handed to save, send and print

private:
    static void Fire(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled, IVEException*) {
        Get().Record("fire " + std::to_string(kind) + " " + std::to_string(action) + " w" + std::to_string(window));
        if (kind == evAction && Get().HandledActions.count(action) != 0) handled = true;
    }
    static bool Save(const WideString& file, const WideString& report, TWindowHandle owner, IVESettings* settings, bool automatic) {
        Get().Texts.push_back(WideToUtf8(report));
        Get().Record("save '" + WideToUtf8(file) + "' w" + std::to_string(owner) + (settings ? " settings" : "") +
                     (automatic ? " automatic" : ""));
        return true;
    }
    static bool Send(const WideString& report, NVBitmapPtr shot, TWindowHandle owner, TSendThreadSlot* slot, bool inBackground,
                     IVESettings* settings, bool sendInBackground, bool silent) {
        Get().Texts.push_back(WideToUtf8(report));
        Get().Record("send w" + std::to_string(owner) + (shot ? " shot" : "") + (slot ? " slot" : "") +
                     (inBackground ? " in-background" : "") + (settings ? " settings" : "") +
                     (sendInBackground ? " send-in-background" : "") + (silent ? " silent" : ""));
        return true;
    }
    static bool Print(const WideString& report, TWindowHandle owner, IVESettings*) {
        Get().Texts.push_back(WideToUtf8(report));
        Get().Record("print w" + std::to_string(owner));
        return true;
    }
    static void Restart(const WideString& commandLine, bool atOnce) {
        Get().Record("restart '" + WideToUtf8(commandLine) + "'" + (atOnce ? " at once" : ""));
    }
    static void Terminate() { Get().Record("terminate"); }
    static void Present(IVEException*) { Get().Record("present"); }
    static TWindowHandle FindBox() { return Get().BoxWindow; }
    static void Post(TWindowHandle window, std::uint32_t message) {
        Get().Record("post " + std::to_string(message) + " w" + std::to_string(window));
    }
    static void SendMessage(TWindowHandle window, std::uint32_t message) {
        Get().Record("message " + std::to_string(message) + " w" + std::to_string(window));
    }
    static void Cursor() { Get().Record("cursor"); }
    static void AutoActions(IVEException*, bool wait) { Get().Record(std::string("auto actions") + (wait ? " waiting" : "")); }

    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Fake modules (one main module with the settings stream a test gives), the recording seam, no
// plug-ins; afterwards every completion has ended and the seam is empty again.
class ExceptionFixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        SeamRecorder::Get().Install();
        ClearReportPlugins();
    }
    void TearDown() override {
        EXPECT_TRUE(WaitForReportCompletions(true, 60000)) << "a completion thread did not end";
        ClearReportPlugins();
        SetHandlerThreadId(0);
        ExceptionSeam() = {};
        SettingsFixture::TearDown();
    }

    // The settings of a new module carrying stream (built with TStreamBuilder); the first one
    // made is the main module.
    TIntf<IVEModuleSettings> Settings(const TStreamBuilder& stream) {
        const std::uintptr_t module = Modules.Add(stream.End());
        if (Modules.Main == 0) Modules.Main = Modules.Own = module;
        return TIntf<IVEModuleSettings>(Load(module));
    }
    TIntf<TIVEException> Make(const TStreamBuilder& stream, const TExceptionParams& params = {}) {
        return MakeIntf<TIVEException>(Settings(stream), params);
    }
};

// The context a signal handler gets, in the form the exception object keeps.
inline void ContextFromSignal(const ucontext_t* uc, TCpuContext& context) {
    for (int i = 0; i < 23; ++i) context.Gregs[i] = uc->uc_mcontext.gregs[i];
    if (uc->uc_mcontext.fpregs != nullptr) {
        std::memcpy(context.FxSave, uc->uc_mcontext.fpregs, sizeof context.FxSave);
        context.HasFxSave = true;
    }
}

// The parameters of an exception object for a fault: the registers and the record of the signal,
// the crashed thread and its address.
inline TExceptionParams ParamsFromSignal(const siginfo_t* info, const ucontext_t* uc, std::uint32_t crashedTid,
                                         TCpuContext& context, TExceptRecord& record) {
    ContextFromSignal(uc, context);
    record = {};
    record.Code = 0xC0000005;  // what the catching code gives SIGSEGV
    record.Address = context.Rip();
    record.SigInfo = *info;
    TExceptionParams params;
    params.Address = context.Rip();
    params.ThreadId = crashedTid;
    params.StackPointer = context.Rsp();
    params.FramePointer = context.Rbp();
    params.Context = &context;
    params.Record = &record;
    params.CanContinue = false;
    return params;
}

} // namespace txdv::vel::testkit
