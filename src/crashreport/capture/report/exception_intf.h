#pragma once
// The exception object as the rest of the crash reporter sees it: one caught exception or
// detected freeze, its report, and the user's actions on it. IVEException carries every settings
// operation in front of its own (its lookups start in the object's own records); IVEExceptionEx
// holds what the catching code, the report file and the send driver mark on it.
#include <cstdint>
#include <memory>
#include <vector>

#include "crashreport/capture/report/exception_seam.h"
#include "crashreport/capture/settings/settings_intf.h"
#include "crashreport/foundation/process/except_state.h"
#include "crashreport/foundation/debuginfo/stacktrace.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// Exception kinds.
enum : std::uint8_t {
    ekException = 0,
    ekFreeze = 1,
    ekHandled = 2,  // seen by the handled-exception hook
};

// Phases: 1 created, 2 early handlers done, 3 handled and shown, 4 report complete after 3.
enum : std::uint8_t {
    phCreated = 1,
    phEarlyDone = 2,
    phShown = 3,
    phComplete = 4,
};

// An exception that was being handled when a newer one was raised on the same thread.
struct TInnerException {
    AnsiString ClassName;
    AnsiString Message;
    std::uintptr_t Address = 0;
    TCpuContext Context;
    bool HasContext = false;
};
// Newest first; shared, never changed once handed over.
using TDAInnerException = std::shared_ptr<const std::vector<TInnerException>>;

class IVEException;
// Called with whether the report is complete, the report text and the exception.
using TBugReportCallback = void (*)(bool complete, const WideString& text, IVEException* exception);
// The same with an object the routine belongs to.
using TBugReportMethod = void (*)(void* object, bool complete, const WideString& text, IVEException* exception);

class IVEException : public virtual IVESettings {
public:
    static constexpr TGuid IID = {0x5EE7E49B, 0x571F, 0x4504, {0xB9, 0xE6, 0x1E, 0xEF, 0x65, 0x87, 0xC5, 0x1F}};

    virtual std::uint8_t Phase() = 0;
    virtual bool CanContinue() = 0;
    // false always clears can-continue; true sets it only when it was allowed at creation.
    virtual void ChangeCanContinue(bool canContinue) = 0;
    virtual std::uint8_t ExceptKind() = 0;
    // The exception object (may be null); it belongs to whoever raised it.
    virtual void* ExceptObject() = 0;
    // "EFrozen" for a freeze, else the object's class ("Unknown" without a live object).
    virtual WideString ExceptClassText() = 0;
    // "FrozenMsg" for a freeze, else the object's message with one closing period.
    virtual WideString ExceptMessageText() = 0;
    // Replaces the message; an empty text is filled again on the next request.
    virtual void ChangeExceptMessage(const WideString& message) = 0;
    virtual std::uintptr_t ExceptAddress() = 0;
    virtual std::uint32_t CrashedThreadId() = 0;
    // The thread id and the call stack of the stack record at index (0 / empty out of range).
    virtual std::uint32_t ThreadIdAt(int index) = 0;
    virtual TStackTrace CallstackAt(int index) = 0;
    // Call-stack value 0 (top line), 1 (chain) or 2 (all threads); 0 for any other index.
    virtual std::uint32_t CallstackCrcPart(int index) = 0;
    // The registers given at creation; null when none were.
    virtual const TCpuContext* ExceptContext() = 0;
    virtual void CopyExceptRecord(TExceptRecord& destination) = 0;
    virtual void StoreExceptRecord(const TExceptRecord& record) = 0;
    virtual std::uint8_t Source() = 0;
    virtual void* RelatedObject() = 0;
    virtual std::uint32_t Package() = 0;
    // The report's header fields, built on first use when a report is wanted.
    virtual TIntf<IVEFields> HeaderFields() = 0;
    // The report's sections, laid out on first use when a report is wanted; laying them out
    // starts the completion.
    virtual TIntf<IVEFields> SectionFields() = 0;
    // BugReportText(true, -1).
    virtual WideString CompleteReportText() = 0;
    // Stores text as the report text and calls the report callbacks.
    virtual void ReplaceReportText(const WideString& text) = 0;
    // The report text; with complete, after waiting up to timeoutMs (-1: no limit) for the
    // completion.
    virtual WideString BugReportText(bool complete, std::int32_t timeoutMs) = 0;
    // The screenshot, taken on first request when one is wanted; null when there is none.
    virtual NVBitmapPtr ScreenshotBitmap() = 0;
    virtual void SetScreenshotBitmap(NVBitmapPtr bitmap) = 0;
    // The update count: changes to the report made between them run the callbacks once, at
    // the last LeaveLock.
    virtual void EnterLock() = 0;
    virtual void LeaveLock() = 0;
    // A callback registered again only gets its critical flag changed; a new one is called at once.
    virtual void RegisterReportCallback(TBugReportCallback callback, bool critical) = 0;
    virtual void RegisterReportCallbackMethod(TBugReportMethod method, void* object, bool critical) = 0;
    virtual void UnregisterReportCallback(TBugReportCallback callback) = 0;
    virtual void UnregisterReportCallbackMethod(TBugReportMethod method, void* object) = 0;
    virtual bool CreateBugReport() = 0;
    virtual void SetCreateBugReport(bool value) = 0;
    virtual bool CreateScreenshot() = 0;
    virtual void SetCreateScreenshot(bool value) = 0;
    virtual bool CallHandlers() = 0;
    virtual void SetCallHandlers(bool value) = 0;
    // Changes the phase, then fires the exception event; handled comes back as the handlers left it.
    virtual void FireWithPhase(std::uint8_t phase, bool& handled) = 0;
    virtual bool AppendScreenshot() = 0;
    virtual void SetAppendScreenshot(bool value) = 0;
    // 0 full box, 1 assistant, 2 small box with details, 3 small box, 4 not shown.
    virtual std::uint8_t ShowSetting() = 0;
    virtual void SetShowSetting(std::uint8_t value) = 0;
    virtual WideString AssistantName() = 0;
    virtual void SetAssistantName(const WideString& name) = 0;
    virtual void ShowReport() = 0;
    // Asks the box (window 0: this process's) to show itself again.
    virtual void ReshowReport(TWindowHandle window) = 0;
    // The user's actions; window 0 means this process's exception box.
    virtual void SendReport(TWindowHandle window) = 0;
    virtual void SaveReport(TWindowHandle window) = 0;
    virtual void PrintReport(TWindowHandle window) = 0;
    virtual void ContinueProgram(TWindowHandle window) = 0;
    virtual void RestartProgram(TWindowHandle window) = 0;
    virtual void CloseProgram(TWindowHandle window) = 0;
};

class IVEExceptionEx : public virtual IInterface {
public:
    static constexpr TGuid IID = {0x0BCABCF1, 0xB70F, 0x4952, {0xB9, 0x07, 0xA1, 0x29, 0xA9, 0xBD, 0x19, 0xFD}};

    virtual bool HasCriticalCallback() = 0;
    // 0 when no completion thread was started.
    virtual std::uint32_t CompletionThreadId() = 0;
    // Phase 3 becomes 4 when the report is complete already.
    virtual void ChangePhase(std::uint8_t phase) = 0;
    virtual bool ReportSent() = 0;
    virtual void SetReportSent(bool sent) = 0;
    virtual bool ReportSaved() = 0;
    virtual void SetReportSaved(bool saved) = 0;
    // The file the automatic save wrote the report into (empty until it did): the console names it.
    virtual WideString SavedReportFile() = 0;
    virtual void SetSavedReportFile(const WideString& file) = 0;
    // True for the first call only.
    virtual bool ClaimCompletion() = 0;
    virtual bool ClaimAutoSave() = 0;
    virtual TSendThreadSlot* SendThreadSlot() = 0;
    virtual void AssignInnerExceptions(TDAInnerException inner) = 0;
};

} // namespace txdv::vel
