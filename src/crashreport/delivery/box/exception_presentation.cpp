/*
 * Adapts an IVEException to the IPresentedException interface. Settings reads and writes go
 * through the box settings helpers, and commands go to the exception's own methods. It also holds
 * process-wide state: the GUI thread id that GuiThreadHeld compares against, and a hook table for
 * actions supplied elsewhere. The report-changed callback is a mutex-guarded std::function,
 * registered with the exception at most once while it is set. PresentException wraps a raw
 * exception in a stack-lived presentation for the dispatch call.
 */
#include "crashreport/delivery/box/exception_presentation.h"

#include "crashreport/capture/report/fields.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// 0 means the GUI thread is not known, and GuiThreadHeld then answers false except for freezes.
std::atomic<std::uint32_t> GuiThreadId{0};

TPresentationHooks& PresentationHooks() {
    static TPresentationHooks hooks;
    return hooks;
}

namespace {

// A null list gives no fields, and the own list type hands over its fields directly. Any other
// list is read name by name between EnterLock and LeaveLock, so the count and the entries agree.
std::vector<TField> FieldsOf(const TIntf<IVEFields>& list) {
    std::vector<TField> fields;
    if (!list) return fields;
    if (auto* own = dynamic_cast<TIVEFields*>(list.get())) return own->Fields();
    list->EnterLock();
    const int count = list->Count();
    for (int i = 0; i < count; ++i) {
        const WideString name = list->NameAt(i);
        fields.push_back({name, list->ValueOf(name)});
    }
    list->LeaveLock();
    return fields;
}

} // namespace

TExceptionPresentation::TExceptionPresentation(IVEException* exception) : Exception(exception) {}

// ReportGrew is registered with this as its context, so the registration is dropped here before
// the object goes.
TExceptionPresentation::~TExceptionPresentation() { SetReportChanged({}); }

TBoxExceptionTexts TExceptionPresentation::Texts() {
    TBoxExceptionTexts t;
    t.IsFreeze = Exception->ExceptKind() == ekFreeze;
    t.CanContinue = Exception->CanContinue();
    t.ExceptClass = Exception->ExceptClassText();
    t.ExceptMessage = Exception->ExceptMessageText();
    // ErrorDetails stays empty when the exception has no section fields.
    if (const TIntf<IVEFields> sections = Exception->SectionFields()) t.ErrorDetails = sections->ValueOf(u"error details");
    t.Module = Exception->ModuleHandle();
    return t;
}

TBoxSettings TExceptionPresentation::BoxSettings() { return ReadBoxSettings(*Exception, Texts()); }

void TExceptionPresentation::SetFocusedBtn(std::int32_t id) { WriteFocusedBtn(*Exception, id); }

void TExceptionPresentation::HideShowButton() { WriteShowButtonHidden(*Exception); }

void TExceptionPresentation::PrepareReshow() { WriteReshowSettings(*Exception); }

WideString TExceptionPresentation::ReportText() { return Exception->BugReportText(false, 0); }

TReportParts TExceptionPresentation::ReportParts() {
    // The text first: it lays the lists out when they are not yet.
    const WideString text = ReportText();
    TReportParts parts{FieldsOf(Exception->HeaderFields()), FieldsOf(Exception->SectionFields())};
    // When both lists are empty but a text exists, the parts come from splitting that text.
    if (parts.Header.empty() && parts.Sections.empty() && !text.empty()) return SplitReportText(text);
    return parts;
}

void TExceptionPresentation::RunCommand(TBoxCommand command, TBoxWindow window) {
    // Show and None do nothing here; the show button is fired as BoxActionShow instead.
    switch (command) {
    case TBoxCommand::Send: Exception->SendReport(window); return;
    case TBoxCommand::Save: Exception->SaveReport(window); return;
    case TBoxCommand::Print: Exception->PrintReport(window); return;
    case TBoxCommand::Continue: Exception->ContinueProgram(window); return;
    case TBoxCommand::Restart: Exception->RestartProgram(window); return;
    case TBoxCommand::Close: Exception->CloseProgram(window); return;
    default: return;
    }
}

void TExceptionPresentation::FireAction(int action, TBoxWindow window) {
    bool handled = false;
    // The handled flag is discarded, and nothing fires when the seam has no event function.
    if (const auto fire = ExceptionSeam().FireExceptEvent)
        fire(window, evAction, static_cast<std::uint8_t>(action), handled, Exception.get());
}

void TExceptionPresentation::ReportGrew(void* self, bool, const WideString&, IVEException*) {
    auto* me = static_cast<TExceptionPresentation*>(self);
    // Holding ChangedLock during the call keeps SetReportChanged from replacing Changed mid-call.
    std::lock_guard guard(me->ChangedLock);
    if (me->Changed) me->Changed();
}

void TExceptionPresentation::SetReportChanged(std::function<void()> changed) {
    const bool wanted = static_cast<bool>(changed);
    // Unregistered first: a callback running now on another thread must not see a half-set function.
    if (!wanted && Registered) {
        Exception->UnregisterReportCallbackMethod(&ReportGrew, this);
        Registered = false;
    }
    {
        std::lock_guard guard(ChangedLock);
        Changed = std::move(changed);
    }
    // Registered keeps the exception's registration to one. A new non-empty function set while
    // registered is only swapped in under the lock.
    if (wanted && !Registered) {
        Registered = true;
        Exception->RegisterReportCallbackMethod(&ReportGrew, this, false);
    }
}

void TExceptionPresentation::BoxShown(TBoxWindow window) {
    if (const auto told = PresentationHooks().BoxShown) told(Exception.get(), window);
}

int TExceptionPresentation::ShowSetting() { return Exception->ShowSetting(); }

WideString TExceptionPresentation::AssistantName() { return Exception->AssistantName(); }

WideString TExceptionPresentation::ConsoleMessage() {
    const TBoxExceptionTexts texts = Texts();
    auto* marks = dynamic_cast<IVEExceptionEx*>(Exception.get());
    // A saved file is named only when the exception also implements IVEExceptionEx and reports the
    // report as saved.
    const WideString saved = marks != nullptr && marks->ReportSaved() ? marks->SavedReportFile() : WideString();
    return ConsoleMessageText(ReadConsoleMessage(*Exception, texts), texts.ExceptClass, texts.ExceptMessage, saved);
}

bool TExceptionPresentation::ConsoleShowsReport() { return Exception->GetAutoShowBugRep() || Exception->GetShowBtnVis(); }

THtmlPageSettings TExceptionPresentation::HtmlPageSettings() {
    return ReadHtmlPageSettings(*Exception, Exception->ModuleHandle());
}

WideString TExceptionPresentation::CompleteReportText() { return Exception->CompleteReportText(); }

IVESettings* TExceptionPresentation::Settings() { return Exception.get(); }

void TExceptionPresentation::CopyAssistantInput(INVAssistant* assistant) {
    if (const auto copy = PresentationHooks().CopyAssistantInputToReport) copy(assistant, Exception.get());
}

bool TExceptionPresentation::GuiThreadHeld() {
    if (Exception->ExceptKind() == ekFreeze) return true;
    const std::uint32_t gui = GuiThreadId.load();
    // Held when the GUI thread is known, the crash happened on it, the caller is another thread,
    // and the exception has a context.
    return gui != 0 && Exception->CrashedThreadId() == gui && CurrentThreadId() != gui && Exception->ExceptContext() != nullptr;
}

void PresentException(IVEException* exception) {
    // A null exception is ignored. The presentation lives for the dispatch call, and its
    // destructor drops any callback registration.
    if (exception == nullptr) return;
    TExceptionPresentation presentation(exception);
    PresentException(static_cast<IPresentedException&>(presentation));
}

} // namespace txdv::vel
