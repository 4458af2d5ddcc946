/*
 * Keeps the registered exception and action handlers and runs them when the crash reporter fires
 * an event. FireExceptEvent first runs the entries meant for the raising thread, then hands the
 * main-thread entries to the thread that called StartEventDispatch, through a message sent to its
 * window; when that thread does not answer, the entries that allow it run in the raising thread
 * instead. An action event that no handler took may then show the exception's assistant and copy
 * what was typed into the report's fields. All lists share one mutex and are copied before they
 * run, so a handler may add or remove entries. Hand-overs need StartEventDispatch to have run;
 * StopEventDispatch ends them and cancels any send still waiting.
 */
#include "crashreport/capture/report/events.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "crashreport/capture/report/fields.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

// One mutex guards all six lists; procedure entries and object-method entries are kept apart, and
// the method entries always run first.
struct TEventLists {
    std::mutex Lock;
    TDAExceptHandler Except[3];  // by kind; the action slot stays empty
    TDAExceptHandlerOO ExceptOO[3];
    TDAActionHandler Action;
    TDAActionHandlerOO ActionOO;
};

TEventLists& Lists() {
    static TEventLists lists;
    return lists;
}

// The message, window and owner thread recorded by StartEventDispatch; all three are zero when
// dispatch is stopped.
struct TDispatchState {
    std::mutex Lock;
    std::uint32_t Message = 0;
    TMsgWindow Window = 0;
    std::uint32_t OwnerThread = 0;
};

TDispatchState& Dispatch() {
    static TDispatchState state;
    return state;
}

// Set while the main thread itself runs handlers.
std::atomic<bool> mainThreadInHandlers{false};

bool ExceptKind(std::uint8_t kind) { return kind == evException || kind == evEarlyException; }

// Replaces the first entry that same matches, keeping its place in the order, or appends. Adding
// the same procedure twice therefore only updates its sync and phase values.
template <class List, class Same>
void Put(List& list, typename List::value_type entry, Same same) {
    const auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end()) {
        *it = entry;
    } else {
        list.push_back(entry);
    }
}

// Whether an entry belongs to this pass: main-thread entries in the call-sync pass, the others
// before it; after a failed hand-over only the entries that may fall back to the raising thread.
bool InPass(const TFireHandlersParams& params, std::uint8_t sync) {
    // For example, an entry with sync smRaisingThread in the first pass (CallSync false) gives
    // false != false, so it is not rejected here; in the call-sync pass it is rejected.
    if ((sync != smRaisingThread) != params.CallSync) return false;
    return !params.SyncFailed || sync == smMainOrRaising;
}

template <class Call>
void Guarded(Call call) {
    // The catch-all also swallows exceptions thrown by a handler's own code, so later entries
    // still run and the caller's Handled value keeps whatever the handler set before it threw.
    try {
        call();
    } catch (...) {
        // A handler's failure must not end the processing of the exception it was shown.
    }
}

// Marks the main thread as running handlers for as long as the object lives, and restores the
// previous value afterwards, so a nested run does not clear the flag while the outer run is still
// going.
class TMainThreadFlag {
public:
    TMainThreadFlag() : set_(CurrentThreadId() == MainThreadId()) {
        if (set_) previous_ = mainThreadInHandlers.exchange(true);
    }
    ~TMainThreadFlag() {
        if (set_) mainThreadInHandlers.store(previous_);
    }
    TMainThreadFlag(const TMainThreadFlag&) = delete;
    TMainThreadFlag& operator=(const TMainThreadFlag&) = delete;

private:
    bool set_;
    bool previous_ = false;
};

bool KindHasEntries(std::uint8_t kind) {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    if (kind == evAction) return !lists.Action.empty() || !lists.ActionOO.empty();
    // Kinds that are neither an action nor an exception kind have no entries, so FireExceptEvent
    // skips CallEventHandlers for them.
    return ExceptKind(kind) && (!lists.Except[kind].empty() || !lists.ExceptOO[kind].empty());
}


// The window and message are copied under the lock, but the existence check runs outside it, so
// StopEventDispatch is never blocked by a window query.
bool MainWindowExists(TMsgWindow& window, std::uint32_t& message) {
    TDispatchState& state = Dispatch();
    {
        std::lock_guard guard(state.Lock);
        window = state.Window;
        message = state.Message;
    }
    return window != 0 && MsgWindowExists(window);
}

bool Probe(TMsgWindow window, std::uint32_t message, std::int32_t timeoutMs) {
    TMsgResult answer = 0;
    // wParam 1 with no parameter block only asks for an answer: OnSyncHandlerMessage replies to it
    // without running any handler.
    return SendMsgToWindowTimeout(window, message, 1, 0, timeoutMs, answer) && answer == SyncHandlerAnswer;
}

// Hands the main-thread pass to the main thread: a short probe first, so a main thread that does
// not pump never keeps the raising thread waiting, then the run itself.
bool HandOver(const std::shared_ptr<TFireHandlersParams>& params, IVEException* exception, TMsgWindow window,
              std::uint32_t message) {
    // A freeze report is never handed over; false sends the caller to the fallback, which runs the
    // main-thread entries in the raising thread.
    if (exception->ExceptKind() == ekFreeze) return false;
    const TEventHooks& hooks = EventHooks();
    // When threads are paused, the held main thread is resumed only for the duration of the send
    // and held again afterwards, and only if this call was the one that released it.
    const bool released =
        exception->GetPauseThreads() && hooks.ResumeHeldMainThread != nullptr && hooks.ResumeHeldMainThread();
    bool done = Probe(window, message, SyncProbeTimeoutMs);
    if (done) {
        TMsgResult answer = 0;
        // The shared_ptr goes with the send, so the block stays alive when the timeout expires
        // while the main thread still holds it.
        done = SendMsgToWindowTimeout(window, message, 0, reinterpret_cast<std::intptr_t>(params.get()),
                                      SyncRunTimeoutMs, answer, params) &&
               answer == SyncHandlerAnswer;
    }
    if (released && hooks.HoldMainThread != nullptr) hooks.HoldMainThread();
    return done;
}

WideString AssistantNameFor(IVEException* exception, std::uint8_t action) {
    switch (action) {
    case acSend: return exception->GetSendAssis();
    case acSave: return exception->GetSaveAssis();
    case acPrint: return exception->GetPrintAssis();
    default: return {};
    }
}

} // namespace

// Kinds other than the exception kinds and null procedures are ignored, so the action slot of
// Except stays empty.
void AddExceptHandler(std::uint8_t kind, TExceptHandlerProc proc, std::uint8_t sync, std::uint8_t phase) {
    if (!ExceptKind(kind) || proc == nullptr) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    Put(lists.Except[kind], TExceptHandler{sync, phase, proc}, [&](const TExceptHandler& e) { return e.Proc == proc; });
}

void AddExceptHandlerOO(std::uint8_t kind, TExceptHandlerMethod code, void* object, std::uint8_t sync,
                        std::uint8_t phase) {
    if (!ExceptKind(kind) || code == nullptr) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    Put(lists.ExceptOO[kind], TExceptHandlerOO{sync, phase, code, object},
        [&](const TExceptHandlerOO& e) { return e.Code == code && e.Object == object; });
}

void AddActionHandler(TActionHandlerProc proc, std::uint8_t sync) {
    if (proc == nullptr) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    Put(lists.Action, TActionHandler{sync, proc}, [&](const TActionHandler& e) { return e.Proc == proc; });
}

void AddActionHandlerOO(TActionHandlerMethod code, void* object, std::uint8_t sync) {
    if (code == nullptr) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    Put(lists.ActionOO, TActionHandlerOO{sync, code, object},
        [&](const TActionHandlerOO& e) { return e.Code == code && e.Object == object; });
}

void RemoveExceptHandler(std::uint8_t kind, TExceptHandlerProc proc) {
    if (!ExceptKind(kind)) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    std::erase_if(lists.Except[kind], [&](const TExceptHandler& e) { return e.Proc == proc; });
}

void RemoveExceptHandlerOO(std::uint8_t kind, TExceptHandlerMethod code, void* object) {
    if (!ExceptKind(kind)) return;
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    std::erase_if(lists.ExceptOO[kind], [&](const TExceptHandlerOO& e) { return e.Code == code && e.Object == object; });
}

void RemoveActionHandler(TActionHandlerProc proc) {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    std::erase_if(lists.Action, [&](const TActionHandler& e) { return e.Proc == proc; });
}

void RemoveActionHandlerOO(TActionHandlerMethod code, void* object) {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    std::erase_if(lists.ActionOO, [&](const TActionHandlerOO& e) { return e.Code == code && e.Object == object; });
}

void ClearEventHandlers() {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    for (auto& list : lists.Except) list.clear();
    for (auto& list : lists.ExceptOO) list.clear();
    lists.Action.clear();
    lists.ActionOO.clear();
}

// Returns whether any entry ran; params.Handled carries the result. The list copies are taken
// under the lock, but the handlers run without it.
bool CallEventHandlers(TFireHandlersParams& params) {
    TMainThreadFlag flag;
    IVEException* exception = params.Exception.get();
    bool ran = false;
    // The lists are copied so that a handler may change them.
    if (params.Kind == evAction) {
        TDAActionHandler procs;
        TDAActionHandlerOO methods;
        {
            TEventLists& lists = Lists();
            std::lock_guard guard(lists.Lock);
            procs = lists.Action;
            methods = lists.ActionOO;
        }
        for (const TActionHandlerOO& entry : methods) {
            if (!InPass(params, entry.Sync)) continue;
            Guarded([&] { entry.Code(entry.Object, params.Action, exception, params.Handled); });
            ran = true;
            // An action stops at the first entry that reports it handled. If Handled was already
            // true on entry, only the first eligible method still runs.
            if (params.Handled) break;
        }
        if (params.Handled) return ran;
        for (const TActionHandler& entry : procs) {
            if (!InPass(params, entry.Sync)) continue;
            Guarded([&] { entry.Proc(params.Action, exception, params.Handled); });
            ran = true;
            if (params.Handled) break;
        }
        return ran;
    }
    if (!ExceptKind(params.Kind)) return false;
    TDAExceptHandler procs;
    TDAExceptHandlerOO methods;
    {
        TEventLists& lists = Lists();
        std::lock_guard guard(lists.Lock);
        procs = lists.Except[params.Kind];
        methods = lists.ExceptOO[params.Kind];
    }
    const bool early = params.Kind == evEarlyException;
    // Exception events: only the entries of the current phase, and a handled exception stops the
    // run while it is still being caught (up to phase 2); once shown, every entry hears of it.
    const auto eligible = [&](std::uint8_t sync, std::uint8_t phase) {
        // Early exceptions ignore the phase. Other exceptions need an exception object whose
        // current phase equals the entry's phase, so a null exception runs no entry.
        return InPass(params, sync) && (early || (exception != nullptr && phase == exception->Phase()));
    };
    const auto stop = [&] { return !early && params.Handled && (exception == nullptr || exception->Phase() <= 2); };
    for (const TExceptHandlerOO& entry : methods) {
        if (!eligible(entry.Sync, entry.Phase)) continue;
        Guarded([&] { entry.Code(entry.Object, exception, params.Handled); });
        ran = true;
        if (stop()) break;
    }
    // Handled after the method entries skips every procedure entry, whatever the phase.
    if (!early && params.Handled) return ran;
    for (const TExceptHandler& entry : procs) {
        if (!eligible(entry.Sync, entry.Phase)) continue;
        Guarded([&] { entry.Proc(exception, params.Handled); });
        ran = true;
        if (stop()) break;
    }
    return ran;
}

// Decides whether a hand-over is worth making: true only when some entry of this kind and phase is
// meant for the main thread.
bool HasSyncHandler(std::uint8_t kind, IVEException* exception) {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    if (kind == evAction) {
        const auto sync = [](const auto& entry) { return entry.Sync != smRaisingThread; };
        return std::any_of(lists.Action.begin(), lists.Action.end(), sync) ||
               std::any_of(lists.ActionOO.begin(), lists.ActionOO.end(), sync);
    }
    if (!ExceptKind(kind)) return false;
    const auto sync = [&](const auto& entry) {
        return entry.Sync != smRaisingThread &&
               (kind == evEarlyException || (exception != nullptr && entry.Phase == exception->Phase()));
    };
    return std::any_of(lists.Except[kind].begin(), lists.Except[kind].end(), sync) ||
           std::any_of(lists.ExceptOO[kind].begin(), lists.ExceptOO[kind].end(), sync);
}

void FireExceptEvent(TWindowHandle window, std::uint8_t kind, std::uint8_t action, bool& handled,
                     IVEException* exception) {
    if (exception == nullptr) return;
    // The reference taken here keeps the exception alive while handlers, the main thread and the
    // assistant use it.
    const TIntf<IVEException> hold(exception);
    if (kind == evAction && (action == acRestart || action == acClose)) {
        const auto ex = hold.As<IVEExceptionEx>();
        // Before a restart or close action, the report text is completed whenever a critical
        // callback or a completion-phase handler may read it.
        if ((ex && ex->HasCriticalCallback()) || (HasCompletionHandler() && exception->CallHandlers())) {
            exception->CompleteReportText();
        }
    }
    // Only the exception's own flag lets handlers hear of it, in the raising thread and in the
    // main thread alike.
    if (exception->CallHandlers()) {
        auto params = std::make_shared<TFireHandlersParams>();
        params->Kind = kind;
        params->Action = action;
        params->Exception = hold;
        params->Handled = handled;
        const bool ran = KindHasEntries(kind) && CallEventHandlers(*params);
        bool result = params->Handled;
        TMsgWindow mainWindow = 0;
        std::uint32_t message = 0;
        // The main thread is asked only when the first pass did not handle the event or ran no
        // entry, a dispatch window exists, and a main-thread entry matches.
        if ((!result || !ran) && MainWindowExists(mainWindow, message) && HasSyncHandler(kind, exception)) {
            params->CallSync = true;
            // Keeps the Handled value from before the hand-over, so the fallback does not start
            // from what a main thread that gave up halfway may have written.
            const bool before = params->Handled;
            if (HandOver(params, exception, mainWindow, message)) {
                result = params->Handled;
            } else {
                // A fresh block: the main thread may still hold the one it was sent.
                TFireHandlersParams fallback;
                fallback.Kind = kind;
                fallback.Action = action;
                fallback.Exception = hold;
                fallback.Handled = before;
                fallback.CallSync = true;
                // With SyncFailed set, only smMainOrRaising entries run here; entries that must
                // run in the main thread are skipped.
                fallback.SyncFailed = true;
                CallEventHandlers(fallback);
                result = fallback.Handled;
            }
        }
        handled = result;
    }
    // The assistant is shown only for an action that is still unhandled and has an owner window.
    if (handled || kind != evAction || window == 0) return;
    const WideString name = AssistantNameFor(exception, action);
    if (name.empty()) return;
    if (const TIntf<INVAssistant> assistant = exception->FindAssistant(name)) {
        const TEventHooks& hooks = EventHooks();
        const bool topmost = hooks.WindowTopmost != nullptr && hooks.WindowTopmost(window);
        // The owner loses its topmost state while the modal assistant runs, so the assistant can
        // appear above it; the state is restored afterwards.
        if (topmost && hooks.SetWindowTopmost != nullptr) hooks.SetWindowTopmost(window, false);
        const int result = assistant->RunModal(window);
        if (topmost && hooks.SetWindowTopmost != nullptr) hooks.SetWindowTopmost(window, true);
        if (result == 1) {
            CopyAssistantInputToReport(assistant.get(), exception);
        } else {
            // Leaving the assistant without Continue counts as handled, so the action goes no
            // further and no follow-up event fires.
            handled = true;
        }
        // The typed input is remembered whatever the assistant's result, including a cancel.
        if (const auto internal = hold.As<IVESettingsInternal>()) internal->RememberFormInput(assistant.get());
    }
    // An unhandled send, save or print fires a second action event, with the action code raised by
    // 3, through this same function.
    if (!handled && action <= acPrint) FireExceptEvent(window, evAction, action + 3, handled, exception);
}

void OnSyncHandlerMessage(TMsgWindow, std::uint32_t, std::uintptr_t wParam, std::intptr_t lParam, TMsgResult& result) {
    // Blocks while the main thread is held, so handlers never run in a paused main thread.
    if (const auto wait = EventHooks().WaitWhileHeld) wait();
    // Only a run request (wParam 0 with a block) calls handlers; every message, probes included,
    // gets SyncHandlerAnswer, which HandOver and Probe check for.
    if (wParam == 0 && lParam != 0) CallEventHandlers(*reinterpret_cast<TFireHandlersParams*>(lParam));
    result = SyncHandlerAnswer;
}

void CopyAssistantInputToReport(INVAssistant* assistant, IVEException* exception) {
    if (assistant == nullptr || exception == nullptr) return;
    TIntf<IVEFields> header;
    TIntf<IVEFields> sections;
    for (int page = 0; page < assistant->PageCount(); ++page) {
        // Only pages left with Continue (result 1) give input; items that are skipped or cancelled
        // are dropped.
        if (assistant->PageResult(page) != 1) continue;
        for (int item = 0; item < assistant->ItemCount(page); ++item) {
            const TAssistantItemKind kind = assistant->ItemKind(page, item);
            if (kind == TAssistantItemKind::Other) continue;
            const WideString name = assistant->ItemOutputName(page, item);
            if (name.empty()) continue;
            // The header fields are fetched once, on the first item that has an output name, and
            // reused for every item after it.
            if (!header) header = exception->HeaderFields();
            if (kind == TAssistantItemKind::CheckBox) {
                if (header) header->SetValueOf(name, assistant->Checked(page, item) ? u"yes" : u"no");
                continue;
            }
            const WideString text = assistant->EditText(page, item);
            if (text.empty()) continue;
            // An edit goes to its own section only when its output type is 1 and it has more than
            // one line; otherwise it goes to the header.
            if (assistant->ItemOutputType(page, item) == 1 && assistant->EditLines(page, item) > 1) {
                if (!sections) sections = exception->SectionFields();
                if (sections) sections->SetValueOf(name, text);
            } else if (header) {
                header->SetValueOf(name, text);
            }
        }
    }
}

bool StartEventDispatch() {
    TDispatchState& state = Dispatch();
    std::lock_guard guard(state.Lock);
    // A second call keeps the first registration and returns true.
    if (state.Message != 0) return true;
    const std::uint32_t message = AddThreadMsgHandler(OnSyncHandlerMessage, 0, 0);
    if (message == 0) return false;
    state.Message = message;
    // The calling thread's message window becomes the hand-over target, so the thread that calls
    // this is the one that runs the call-sync pass.
    state.Window = GetThreadMsgWindow(0);
    state.OwnerThread = CurrentThreadId();
    return true;
}

void StopEventDispatch() {
    TDispatchState& state = Dispatch();
    {
        std::lock_guard guard(state.Lock);
        if (state.Message == 0) return;
        // RemoveThreadMsgHandler is given the owner thread recorded at start, because the stop may
        // be called from a different thread.
        RemoveThreadMsgHandler(OnSyncHandlerMessage, state.Message, state.OwnerThread);
        state.Message = 0;
        state.Window = 0;
        state.OwnerThread = 0;
    }
    // A hand-over still waiting would otherwise wait for a main thread that no longer answers.
    CancelPendingSends();
}

std::uint32_t SyncHandlerMessage() {
    std::lock_guard guard(Dispatch().Lock);
    return Dispatch().Message;
}

TMsgWindow SyncHandlerWindow() {
    std::lock_guard guard(Dispatch().Lock);
    return Dispatch().Window;
}

bool MainThreadAnswers(std::int32_t timeoutMs) {
    TMsgWindow window = 0;
    std::uint32_t message = 0;
    // False when dispatch is stopped, when the window no longer exists, or when no answer arrives
    // within timeoutMs.
    return MainWindowExists(window, message) && Probe(window, message, timeoutMs);
}

void InstallEventSeam() { ExceptionSeam().FireExceptEvent = FireExceptEvent; }

TEventHooks& EventHooks() {
    static TEventHooks hooks;
    return hooks;
}

bool MainThreadRunsHandlers() { return mainThreadInHandlers.load(); }

// An exception-event entry for the phase in which the report is complete.
bool HasCompletionHandler() {
    TEventLists& lists = Lists();
    std::lock_guard guard(lists.Lock);
    const auto complete = [](const auto& entry) { return entry.Phase == phComplete; };
    // Only evException entries with phase phComplete count; early-exception entries never do.
    return std::any_of(lists.Except[evException].begin(), lists.Except[evException].end(), complete) ||
           std::any_of(lists.ExceptOO[evException].begin(), lists.ExceptOO[evException].end(), complete);
}

} // namespace txdv::vel
