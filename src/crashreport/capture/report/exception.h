#pragma once
// TIVEException: one caught exception or detected freeze from its capture to the end of its
// handling. It is a settings object whose own records shadow its module's, so one exception can
// have its own values; it owns the report (header, sections, the text and its callbacks), the
// per-thread stack records, the screenshot and the completion that fills the report in the
// background, and it carries out the user's actions through the exception seam.
//
// The completion thread holds a reference to the object, so the object lives until it ends;
// AbortCompletion (or WaitForReportCompletions at shutdown) stops it between steps.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "crashreport/capture/report/exception_intf.h"
#include "crashreport/capture/report/report_sections.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

// What the catching code knows of an exception when it makes the object.
struct TExceptionParams {
    std::uint8_t Kind = ekException;
    void* Object = nullptr;  // the exception object, or null; owned by whoever raised it
    std::uintptr_t Address = 0;
    bool CanContinue = true;
    std::uint32_t ThreadId = 0;          // the crashed thread; 0: the creating thread
    std::uintptr_t StackPointer = 0;     // at the exception; 0: the creator's
    std::uintptr_t FramePointer = 0;
    const TCpuContext* Context = nullptr;  // copied when given
    const TExceptRecord* Record = nullptr;  // copied when given, else zero
    std::uint8_t Source = 0;
    void* RelatedObject = nullptr;
    std::uint32_t Package = 0;
    std::vector<TPreparedValue> PreparedStack;  // a stack the raising code had already
    bool DontCompleteYet = false;  // the completion waits for the first request of a complete text
};

class TIVEException final : public TIVESettings, public IVEException, public IVEExceptionEx {
public:
    // settings: the module settings the exception falls back to (null: the main executable's).
    TIVEException(TIntf<IVEModuleSettings> settings, const TExceptionParams& params);
    ~TIVEException() override;

    bool QueryInterface(const TGuid& iid, void** out) override;
    // The own records, then the module's records, then (with allowDefaults) the defaults.
    bool LookupProp(std::string_view key, bool allowDefaults, TPropValue& value) override;

    // IVEException
    std::uint8_t Phase() override { return phase_; }
    bool CanContinue() override { return canContinue_; }
    void ChangeCanContinue(bool canContinue) override;
    std::uint8_t ExceptKind() override { return kind_; }
    void* ExceptObject() override { return object_; }
    WideString ExceptClassText() override;
    WideString ExceptMessageText() override;
    void ChangeExceptMessage(const WideString& message) override;
    std::uintptr_t ExceptAddress() override { return address_; }
    std::uint32_t CrashedThreadId() override { return threadId_; }
    std::uint32_t ThreadIdAt(int index) override;
    TStackTrace CallstackAt(int index) override;
    std::uint32_t CallstackCrcPart(int index) override;
    const TCpuContext* ExceptContext() override { return hasContext_ ? &context_ : nullptr; }
    void CopyExceptRecord(TExceptRecord& destination) override;
    void StoreExceptRecord(const TExceptRecord& record) override;
    std::uint8_t Source() override { return source_; }
    void* RelatedObject() override { return relatedObject_; }
    std::uint32_t Package() override { return package_; }
    TIntf<IVEFields> HeaderFields() override;
    TIntf<IVEFields> SectionFields() override;
    WideString CompleteReportText() override { return BugReportText(true, -1); }
    void ReplaceReportText(const WideString& text) override;
    WideString BugReportText(bool complete, std::int32_t timeoutMs) override;
    NVBitmapPtr ScreenshotBitmap() override;
    void SetScreenshotBitmap(NVBitmapPtr bitmap) override;
    void EnterLock() override { updating_.fetch_add(1); }
    void LeaveLock() override;
    void RegisterReportCallback(TBugReportCallback callback, bool critical) override;
    void RegisterReportCallbackMethod(TBugReportMethod method, void* object, bool critical) override;
    void UnregisterReportCallback(TBugReportCallback callback) override;
    void UnregisterReportCallbackMethod(TBugReportMethod method, void* object) override;
    bool CreateBugReport() override { return createBugReport_; }
    void SetCreateBugReport(bool value) override { createBugReport_ = value; }
    bool CreateScreenshot() override { return createScreenshot_; }
    void SetCreateScreenshot(bool value) override { createScreenshot_ = value; }
    bool CallHandlers() override { return callHandlers_; }
    void SetCallHandlers(bool value) override { callHandlers_ = value; }
    void FireWithPhase(std::uint8_t phase, bool& handled) override;
    bool AppendScreenshot() override { return appendScreenshot_; }
    void SetAppendScreenshot(bool value) override { appendScreenshot_ = value; }
    std::uint8_t ShowSetting() override { return showSetting_; }
    void SetShowSetting(std::uint8_t value) override { showSetting_ = value; }
    WideString AssistantName() override;
    void SetAssistantName(const WideString& name) override;
    void ShowReport() override;
    void ReshowReport(TWindowHandle window) override;
    void SendReport(TWindowHandle window) override;
    void SaveReport(TWindowHandle window) override;
    void PrintReport(TWindowHandle window) override;
    void ContinueProgram(TWindowHandle window) override;
    void RestartProgram(TWindowHandle window) override;
    void CloseProgram(TWindowHandle window) override;

    // IVEExceptionEx
    bool HasCriticalCallback() override;
    std::uint32_t CompletionThreadId() override { return completionTid_; }
    void ChangePhase(std::uint8_t phase) override;
    bool ReportSent() override { return reportSent_; }
    void SetReportSent(bool sent) override { reportSent_ = sent; }
    bool ReportSaved() override { return reportSaved_; }
    void SetReportSaved(bool saved) override { reportSaved_ = saved; }
    WideString SavedReportFile() override {
        std::lock_guard guard(savedFileLock_);
        return savedFile_;
    }
    void SetSavedReportFile(const WideString& file) override {
        std::lock_guard guard(savedFileLock_);
        savedFile_ = file;
    }
    bool ClaimCompletion() override { return firstCompletion_.fetch_add(1) + 1 == 0; }
    bool ClaimAutoSave() override { return firstAutoSave_.fetch_add(1) + 1 == 0; }
    TSendThreadSlot* SendThreadSlot() override { return &sendSlot_; }
    void AssignInnerExceptions(TDAInnerException inner) override;

    // --- for the crash reporter's own code and for checks
    bool ReportComplete() const { return complete_; }
    // Stops the completion at its next step (the report keeps what it has).
    void AbortCompletion() { abort_ = true; }
    // Waits up to timeoutMs (-1: no limit) until a started completion has ended; true when it
    // has (or none was started).
    bool WaitForCompletion(std::int32_t timeoutMs);
    // Copies of the stack records.
    std::vector<TThreadStack> StackRecords();
    bool DontCompleteYet() const { return dontCompleteYet_; }
    const TLocalTime& CreationTime() const { return created_; }
    const ReportProgressPtr& ProgressWindow() const { return progress_; }

protected:
    void ExceptionTextVars(WideString& exceptClass, WideString& exceptMsg, WideString& errorDetails) override;
    bool ScreenshotWanted() override { return createScreenshot_; }
    IVESettings* AssistantException() override { return static_cast<IVEException*>(this); }

private:
    // The field lists' view of the object: its lock and its update count.
    class TLink final : public TExceptionLink {
    public:
        explicit TLink(TIVEException& owner) : owner_(owner) {}
        void EnterLock() override { owner_.lock_.lock(); }
        void LeaveLock() override { owner_.lock_.unlock(); }
        void BeginUpdate() override { owner_.EnterLock(); }
        void EndUpdate() override { owner_.LeaveLock(); }
        void MarkReportChanged() override { owner_.ReportChanged(); }

    private:
        TIVEException& owner_;
    };
    struct TCallback {
        TBugReportCallback Routine;
        bool Critical;
    };
    struct TMethodCallback {
        TBugReportMethod Routine;
        void* Object;
        bool Critical;
    };

    // The report changed: the stored text goes and the callbacks run (after the last update).
    void ReportChanged();
    void RunCallbacks();
    void Fire(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled);
    TWindowHandle BoxWindow(TWindowHandle window);
    void SendBoxMessage(TWindowHandle window, std::uint32_t message);
    // Send, save, print: action fires first; unless a handler handled it, work runs and done
    // fires; the cursor becomes the arrow again either way.
    void ReportAction(TWindowHandle window, std::uint8_t action, std::uint8_t done,
                      const std::function<void(TWindowHandle)>& work);
    // Restart, close: false when a handler handled action; else the box is closed and the
    // automatic actions have run.
    bool LeaveProgram(TWindowHandle window, std::uint8_t action);

    // Header and sections (vel_exception_report.cpp, vel_exception_sections.cpp).
    std::vector<TField> BuildHeader();
    std::vector<TField> LayOutSections();
    void AddThreadSection(std::vector<TField>& entries, std::vector<TThreadStack>& records, std::uint32_t tid,
                          int level, const TInnerException* inner);
    void StartCompletion();
    bool StartCompletionThread();
    void RunCompletion();
    void Complete();
    WideString ThreadReport(std::size_t index, TTraceOutput& trace);
    void UpdateSection(const WideString& title, const WideString& content);
    void WaitForReport(std::int32_t timeoutMs);

    TIntf<IVEModuleSettings> moduleSettings_;
    TPropList ownProps_;
    TLink link_{*this};
    std::recursive_mutex lock_;  // the object lock: text, counters, records, texts

    std::atomic<std::uint8_t> phase_{phCreated};
    std::atomic<bool> canContinue_{true};
    bool canContinueAllowed_ = true;
    std::uint8_t kind_ = ekException;
    void* object_ = nullptr;
    std::uintptr_t address_ = 0;
    std::uint32_t threadId_ = 0;
    std::uintptr_t stackPointer_ = 0, framePointer_ = 0;
    TCpuContext context_;
    bool hasContext_ = false;
    TExceptRecord record_;
    std::uint8_t source_ = 0;
    void* relatedObject_ = nullptr;
    std::uint32_t package_ = 0;
    std::vector<TPreparedValue> prepared_;
    TLocalTime created_;

    // The object's class and message as they were when it was caught: it may be gone later.
    WideString objectClass_, objectMessage_;
    WideString classText_, messageText_, assistantName_;

    TIntf<TIVEFields> header_, sections_;
    std::mutex headerBuild_, sectionBuild_;
    bool laidOut_ = false;  // under sectionBuild_
    WideString storedText_;
    std::uint32_t changeCount_ = 0, changeCarry_ = 0;
    std::atomic<bool> complete_{false};
    std::atomic<int> updating_{0};
    std::atomic<bool> dirty_{false};
    std::vector<TThreadStack> records_;
    std::uint32_t crc_[3]{};

    std::vector<TCallback> callbacks_;
    std::vector<TMethodCallback> methods_;

    std::atomic<bool> createBugReport_{false}, createScreenshot_{false}, callHandlers_{false},
        appendScreenshot_{false};
    std::atomic<std::uint8_t> showSetting_{0};
    NVBitmapPtr screenshot_;
    ReportProgressPtr progress_;

    std::atomic<bool> dontCompleteYet_{false}, multiThreaded_{false};
    std::atomic<bool> abort_{false}, completionStarted_{false};
    std::atomic<std::uint32_t> completionTid_{0};
    std::atomic<std::uint32_t> runnerTid_{0};  // the thread running the completion now
    std::mutex doneLock_;
    std::condition_variable doneSignal_;
    bool completionRunning_ = false;  // under doneLock_

    std::atomic<bool> reportSent_{false}, reportSaved_{false};
    std::mutex savedFileLock_;
    WideString savedFile_;
    std::atomic<int> firstCompletion_{-1}, firstAutoSave_{-1};
    TSendThreadSlot sendSlot_;
    TDAInnerException inner_;
};

// Waits up to waitMs for every completion thread of the process to end, after telling them to
// stop when abort is set; true when none runs any more. For shutdown, before the process's
// statics go.
bool WaitForReportCompletions(bool abort, std::int32_t waitMs);

} // namespace txdv::vel
