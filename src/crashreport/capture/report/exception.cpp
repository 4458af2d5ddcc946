// The exception object: its state, the report callbacks and the user's actions.
#include "crashreport/capture/report/exception.h"

#include <time.h>
#include <unistd.h>

#include <functional>

#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

namespace {

// Guards every object's callback lists.
std::mutex& CallbackLock() {
    // A function-local static, so one mutex, built on first use, guards the callbacks_ and
    // methods_ lists of every exception object at once.
    static std::mutex lock;
    return lock;
}

// Reads the wall clock and splits it in local time. tm_year counts from 1900 and tm_mon from 0,
// hence the +1900 and +1. The last field is milliseconds: for example, 123,456,789 ns gives 123.
TLocalTime LocalNow() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    tm local{};
    ::localtime_r(&t.tv_sec, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(t.tv_nsec / 1000000)};
}

} // namespace

// Without settings, GetModuleSettings(0) is used. Thread id, stack pointer and frame pointer left
// at 0 in params are filled from the constructing thread and this constructor's own frame.
TIVEException::TIVEException(TIntf<IVEModuleSettings> settings, const TExceptionParams& params)
    : TIVESettings(0, false), moduleSettings_(settings ? std::move(settings) : GetModuleSettings(0)) {
    SetValid(true);
    SetModuleHandle(moduleSettings_->ModuleHandle());
    SetVersionText(moduleSettings_->VersionText());
    SetPropRecords(&ownProps_);
    created_ = LocalNow();

    kind_ = params.Kind;
    object_ = params.Object;
    address_ = params.Address;
    // canContinueAllowed_ keeps the raiser's permission. ChangeCanContinue may later clear
    // canContinue_, but may set it again only when this was true.
    canContinue_ = canContinueAllowed_ = params.CanContinue;
    threadId_ = params.ThreadId != 0 ? params.ThreadId : CurrentThreadId();
    // The frame address of this constructor, used as the fallback for both pointers when the
    // raiser passes none.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    stackPointer_ = params.StackPointer != 0 ? params.StackPointer : here;
    framePointer_ = params.FramePointer != 0 ? params.FramePointer : here;
    // context_ is copied only when the raiser supplies one, and hasContext_ records that it was.
    if (params.Context != nullptr) {
        context_ = *params.Context;
        hasContext_ = true;
    }
    if (params.Record != nullptr) record_ = *params.Record;
    source_ = params.Source;
    relatedObject_ = params.RelatedObject;
    package_ = params.Package;
    prepared_ = params.PreparedStack;
    dontCompleteYet_ = params.DontCompleteYet;
    // The raiser keeps the object only while it is being caught; its texts are taken now.
    if (kind_ != ekFreeze) {
        objectClass_ = GetObjectClassText(object_);
        objectMessage_ = GetExceptMessageText(object_);
    }

    // Both field lists link back to this object through link_. The destructor clears that link
    // before the object goes.
    header_ = MakeIntf<TIVEFields>(&link_, nullptr);
    header_->Accept();
    sections_ = MakeIntf<TIVEFields>(&link_, nullptr);
    sections_->Accept();
    // A progress alert exists only when the seam supplies a creator.
    if (const auto create = ExceptionSeam().CreateProgressAlert) progress_ = create(GetPlWaitTitle(), ModuleHandle(), u"VEIPLWAIT");
}

// abort_ is set first, then the field lists lose their link back, then any pending send slot is
// closed.
TIVEException::~TIVEException() {
    abort_ = true;
    header_->ClearExceptionLink();
    sections_->ClearExceptionLink();
    sendSlot_.Close();
}

// Answers for IVEException and IVEExceptionEx, and leaves every other interface to the settings
// base.
bool TIVEException::QueryInterface(const TGuid& iid, void** out) {
    return Answer<IVEException>(this, iid, out) || Answer<IVEExceptionEx>(this, iid, out) ||
           TIVESettings::QueryInterface(iid, out);
}

// Lookup order: own property records, then the module settings' own values with no defaults, then
// the base lookup, which may apply defaults. The first hit wins. Module settings that are not a
// TIVESettings are skipped by the dynamic_cast.
bool TIVEException::LookupProp(std::string_view key, bool allowDefaults, TPropValue& value) {
    if (ownProps_.Find(key, value)) return true;
    if (auto* module = dynamic_cast<TIVESettings*>(moduleSettings_.get()); module != nullptr && module->LookupProp(key, false, value))
        return true;
    return TIVESettings::LookupProp(key, allowDefaults, value);
}

void TIVEException::ExceptionTextVars(WideString& exceptClass, WideString& exceptMsg, WideString& errorDetails) {
    exceptClass = ExceptClassText();
    exceptMsg = ExceptMessageText();
    // The details come from the "error details" field of the sections list, so they stay empty
    // until that field is filled.
    errorDetails = sections_->ValueOf(u"error details");
}

// --- state

void TIVEException::ChangeCanContinue(bool canContinue) {
    // Turning continuing off always applies; turning it on needs the raiser's permission. For
    // example, with params.CanContinue false, ChangeCanContinue(true) leaves canContinue_ false.
    if (!canContinue) {
        canContinue_ = false;
    } else if (canContinueAllowed_) {
        canContinue_ = true;
    }
}

WideString TIVEException::ExceptClassText() {
    std::lock_guard guard(lock_);
    // Built once and cached under the lock. An empty result is built again on each call.
    if (classText_.empty()) classText_ = kind_ == ekFreeze ? WideString(u"EFrozen") : objectClass_;
    return classText_;
}

// Fast path under the lock. The text is otherwise built with the lock released, then checked
// again.
WideString TIVEException::ExceptMessageText() {
    {
        std::lock_guard guard(lock_);
        if (!messageText_.empty()) return messageText_;
    }
    WideString text = kind_ == ekFreeze ? GetFrozenMsg() : EndWithPeriod(objectMessage_);
    std::lock_guard guard(lock_);
    // A message stored between the two locks, for example by ChangeExceptMessage, is kept rather
    // than overwritten.
    if (messageText_.empty()) messageText_ = std::move(text);
    return messageText_;
}

void TIVEException::ChangeExceptMessage(const WideString& message) {
    std::lock_guard guard(lock_);
    messageText_ = message;
}

std::uint32_t TIVEException::ThreadIdAt(int index) {
    std::lock_guard guard(lock_);
    // A negative index or one past the records gives 0 rather than failing. CallstackAt returns an
    // empty trace in the same cases.
    return index >= 0 && index < static_cast<int>(records_.size()) ? records_[static_cast<std::size_t>(index)].ThreadId : 0;
}

TStackTrace TIVEException::CallstackAt(int index) {
    std::lock_guard guard(lock_);
    return index >= 0 && index < static_cast<int>(records_.size()) ? records_[static_cast<std::size_t>(index)].Items
                                                                      : TStackTrace();
}

std::uint32_t TIVEException::CallstackCrcPart(int index) {
    std::lock_guard guard(lock_);
    // Only three CRC parts exist: indexes 0 to 2 answer, any other gives 0.
    return index >= 0 && index < 3 ? crc_[index] : 0;
}

void TIVEException::CopyExceptRecord(TExceptRecord& destination) {
    std::lock_guard guard(lock_);
    destination = record_;
}

void TIVEException::StoreExceptRecord(const TExceptRecord& record) {
    std::lock_guard guard(lock_);
    record_ = record;
}

// Returns a copy taken under the lock, so the caller can walk it without holding lock_.
std::vector<TThreadStack> TIVEException::StackRecords() {
    std::lock_guard guard(lock_);
    return records_;
}

WideString TIVEException::AssistantName() {
    std::lock_guard guard(lock_);
    return assistantName_;
}

void TIVEException::SetAssistantName(const WideString& name) {
    std::lock_guard guard(lock_);
    assistantName_ = name;
}

void TIVEException::AssignInnerExceptions(TDAInnerException inner) {
    std::lock_guard guard(lock_);
    inner_ = std::move(inner);
}

void TIVEException::ChangePhase(std::uint8_t phase) {
    std::lock_guard guard(lock_);
    // Asking for phShown once the report is complete stores phComplete instead. Every other phase
    // is stored as given.
    phase_ = phase == phShown && complete_ ? std::uint8_t{phComplete} : phase;
}

void TIVEException::FireWithPhase(std::uint8_t phase, bool& handled) {
    // The phase is stored before the firing, so handlers that read it during the event see the new
    // value.
    ChangePhase(phase);
    Fire(0, evException, 0, handled);
}

void TIVEException::Fire(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled) {
    // With no FireExceptEvent in the seam, nothing runs and handled keeps the value the caller
    // passed.
    if (const auto fire = ExceptionSeam().FireExceptEvent) fire(window, kind, action, handled, this);
}

NVBitmapPtr TIVEException::ScreenshotBitmap() {
    {
        std::lock_guard guard(lock_);
        // Returns the cached shot, or null when screenshots are off, without trying a capture.
        if (screenshot_ || !createScreenshot_) return screenshot_;
    }
    // Captured outside the lock: the capture may wait for the windows' thread.
    const auto capture = ExceptionSeam().CaptureScreen;
    NVBitmapPtr shot = capture != nullptr ? capture(GetScrShotAppOnly()) : nullptr;
    // A failed attempt leaves the next caller (perhaps on a thread that can see the screen) free
    // to try again.
    std::lock_guard guard(lock_);
    // If another thread stored a shot in the meantime, that one is kept and this one dropped.
    if (shot && !screenshot_) screenshot_ = std::move(shot);
    return screenshot_;
}

void TIVEException::SetScreenshotBitmap(NVBitmapPtr bitmap) {
    std::lock_guard guard(lock_);
    screenshot_ = std::move(bitmap);
}

// --- report changes and callbacks

void TIVEException::LeaveLock() {
    // fetch_sub returns the old count, so old - 1 == 0 means the outermost update just ended. Only
    // then does a change deferred through dirty_ get reported, and only once. With two nested
    // updates, 2→1 does nothing and 1→0 runs ReportChanged.
    if (updating_.fetch_sub(1) - 1 == 0 && dirty_.exchange(false)) ReportChanged();
}

void TIVEException::ReportChanged() {
    // While an update is open, the change is only remembered, and LeaveLock reports it later.
    if (updating_ != 0) {
        dirty_ = true;
        return;
    }
    dirty_ = false;
    {
        std::lock_guard guard(lock_);
        // When changeCount_ wraps to 0, changeCarry_ counts the wrap, so the pair together keeps
        // growing. A text stored by ReplaceReportText is dropped.
        if (++changeCount_ == 0) ++changeCarry_;
        storedText_.clear();
    }
    RunCallbacks();
}

void TIVEException::RunCallbacks() {
    // Both lists are copied under CallbackLock and called outside it. A callback may therefore
    // register or unregister without deadlock, and such changes take effect on the next run.
    std::vector<TCallback> procedures;
    std::vector<TMethodCallback> methods;
    {
        std::lock_guard guard(CallbackLock());
        procedures = callbacks_;
        methods = methods_;
    }
    if (procedures.empty() && methods.empty()) return;
    // The flag is read before the text, matching the order in RegisterReportCallback.
    const bool complete = complete_;
    const WideString text = BugReportText(false, -1);
    // A callback that raises must not take the completion thread (or the caller) with it.
    for (const TCallback& c : procedures) {
        try {
            c.Routine(complete, text, this);
        } catch (...) {
        }
    }
    for (const TMethodCallback& m : methods) {
        try {
            m.Routine(m.Object, complete, text, this);
        } catch (...) {
        }
    }
}

void TIVEException::ReplaceReportText(const WideString& text) {
    {
        std::lock_guard guard(lock_);
        storedText_ = text;
    }
    // Stores the text and notifies, but does not bump the change count.
    RunCallbacks();
}

void TIVEException::RegisterReportCallback(TBugReportCallback callback, bool critical) {
    // Null is ignored. A routine already registered only gets its Critical flag updated and is not
    // called again.
    if (callback == nullptr) return;
    {
        std::lock_guard guard(CallbackLock());
        for (TCallback& c : callbacks_) {
            if (c.Routine == callback) {
                c.Critical = critical;
                return;
            }
        }
        callbacks_.push_back({callback, critical});
    }
    multiThreaded_ = true;
    // The flag first: a text taken after the report became complete is the complete one.
    const bool complete = complete_;
    const WideString text = BugReportText(false, -1);
    // A new callback is called at once, outside the lock, with the current state, so it does not
    // wait for the next change.
    callback(complete, text, this);
}

void TIVEException::RegisterReportCallbackMethod(TBugReportMethod method, void* object, bool critical) {
    if (method == nullptr) return;
    {
        std::lock_guard guard(CallbackLock());
        for (TMethodCallback& m : methods_) {
            // For methods, routine and object together identify an entry: the same routine on
            // another object is a separate entry.
            if (m.Routine == method && m.Object == object) {
                m.Critical = critical;
                return;
            }
        }
        methods_.push_back({method, object, critical});
    }
    multiThreaded_ = true;
    const bool complete = complete_;
    const WideString text = BugReportText(false, -1);
    method(object, complete, text, this);
}

void TIVEException::UnregisterReportCallback(TBugReportCallback callback) {
    std::lock_guard guard(CallbackLock());
    // Only the first match is erased. Registration never creates duplicates, and an unknown
    // routine is ignored.
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (it->Routine == callback) {
            callbacks_.erase(it);
            return;
        }
    }
}

void TIVEException::UnregisterReportCallbackMethod(TBugReportMethod method, void* object) {
    std::lock_guard guard(CallbackLock());
    for (auto it = methods_.begin(); it != methods_.end(); ++it) {
        if (it->Routine == method && it->Object == object) {
            methods_.erase(it);
            return;
        }
    }
}

bool TIVEException::HasCriticalCallback() {
    std::lock_guard guard(CallbackLock());
    // True when any entry in either list is marked critical.
    for (const TCallback& c : callbacks_)
        if (c.Critical) return true;
    for (const TMethodCallback& m : methods_)
        if (m.Critical) return true;
    return false;
}

// --- actions

TWindowHandle TIVEException::BoxWindow(TWindowHandle window) {
    // A zero window is replaced by the exception box found through the seam; it stays 0 when no
    // finder is installed or none is found.
    if (window != 0) return window;
    const auto find = ExceptionSeam().FindExceptBoxWindow;
    return find != nullptr ? find() : 0;
}

void TIVEException::SendBoxMessage(TWindowHandle window, std::uint32_t message) {
    // A zero window means there is no box, so nothing is sent.
    if (window == 0) return;
    if (const auto send = ExceptionSeam().SendBoxMessage) send(window, message);
}

void TIVEException::ShowReport() {
    if (const auto present = ExceptionSeam().PresentException) present(this);
}

void TIVEException::ReshowReport(TWindowHandle window) {
    window = BoxWindow(window);
    if (window == 0) return;
    if (const auto post = ExceptionSeam().PostBoxMessage) post(window, ReshowBoxMessage);
}

void TIVEException::ReportAction(TWindowHandle window, std::uint8_t action, std::uint8_t done,
                                 const std::function<void(TWindowHandle)>& work) {
    // Shared shape of send, save and print. The action event fires first, and a handler that sets
    // handled skips both the work and the done event. Otherwise the work runs with the resolved
    // window, and then the done event fires. The arrow cursor is restored in every case. For
    // example, SendReport fires acSend, sends, then fires acSent.
    window = BoxWindow(window);
    bool handled = false;
    Fire(window, evAction, action, handled);
    if (!handled) {
        work(window);
        Fire(window, evAction, done, handled);
    }
    if (const auto restore = ExceptionSeam().RestoreArrowCursor) restore();
}

void TIVEException::SendReport(TWindowHandle window) {
    IVESettings& settings = *this;
    ReportAction(window, acSend, acSent, [&](TWindowHandle owner) {
        // The screenshot is taken only when appendScreenshot_ is set. The previous send's slot is
        // closed before the new send receives it.
        NVBitmapPtr shot = appendScreenshot_ ? ScreenshotBitmap() : nullptr;
        sendSlot_.Close();
        if (const auto send = ExceptionSeam().SendBugReport)
            send(CompleteReportText(), std::move(shot), owner, &sendSlot_, false, &settings, GetSendInBackgr(), false);
    });
}

void TIVEException::SaveReport(TWindowHandle window) {
    IVESettings& settings = *this;
    ReportAction(window, acSave, acSaved, [&](TWindowHandle owner) {
        if (const auto save = ExceptionSeam().SaveBugReportFile) save(WideString(), CompleteReportText(), owner, &settings, false);
    });
}

void TIVEException::PrintReport(TWindowHandle window) {
    IVESettings& settings = *this;
    ReportAction(window, acPrint, acPrinted, [&](TWindowHandle owner) {
        if (const auto print = ExceptionSeam().PrintBugReport) print(CompleteReportText(), owner, &settings);
    });
}

void TIVEException::ContinueProgram(TWindowHandle window) {
    window = BoxWindow(window);
    bool handled = false;
    // handled is not consulted here.
    Fire(window, evAction, acContinue, handled);
    // Continuing always closes the box, whatever a handler said.
    SendBoxMessage(window, CloseBoxMessage);
}

bool TIVEException::LeaveProgram(TWindowHandle window, std::uint8_t action) {
    window = BoxWindow(window);
    bool handled = false;
    Fire(window, evAction, action, handled);
    // A handler that handled the action stops the leave: false is returned, the box stays open,
    // and the restart or close that called this does not happen.
    if (handled) return false;
    SendBoxMessage(window, CloseBoxMessage);
    // Auto actions run after the box is closed and before the caller restarts or terminates.
    if (const auto run = ExceptionSeam().RunAutoActions) run(this, true);
    return true;
}

void TIVEException::RestartProgram(TWindowHandle window) {
    if (!LeaveProgram(window, acRestart)) return;
    if (const auto restart = ExceptionSeam().RestartApplication) restart(WideString(), false);
}

void TIVEException::CloseProgram(TWindowHandle window) {
    if (!LeaveProgram(window, acClose)) return;
    // Without a terminate routine, _exit(1) ends the process at once, skipping atexit handlers and
    // static destructors.
    if (const auto terminate = ExceptionSeam().TerminateApplication) {
        terminate();
    } else {
        ::_exit(1);
    }
}

} // namespace txdv::vel
