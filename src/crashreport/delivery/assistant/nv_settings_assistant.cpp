/*
 * Adapts a TNVAssistant's pages to the settings' INVAssistant interface and chooses what the pages
 * see as the exception. Each item query finds the form by page index through Pages, then the item
 * on it. When either is missing it answers a neutral value: nothing, 0, false or Other. The typed
 * accessors check the item's kind before casting it. SettingsAssistantException wraps the settings
 * object for the pages: through an installed factory when one is set, otherwise as a full
 * exception or as a sender only. LoadSettingsAssistant joins both, and InstallSettingsAssistants
 * puts it into the settings' hooks.
 */
#include "crashreport/delivery/assistant/nv_settings_assistant.h"

#include <atomic>

#include "crashreport/capture/report/exception_intf.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/delivery/assistant/nv_form_stream.h"

namespace txdv::vel {
namespace {

// The settings object as the exception the pages see: its sender, nothing of a screenshot.
class TSettingsSender final : public IAssistantException {
public:
    explicit TSettingsSender(IVESettings* settings) : Settings(settings) {}
    WideString MailFrom() const override { return Settings->GetMailFrom(); }
    void SetMailFrom(const WideString& sender) override { Settings->SetMailFrom(sender); }
    // Screenshot calls have nothing behind them. The getters answer none and false, and the
    // setters drop their value, so the screenshot page shows no picture and keeps no request to
    // send one.
    NVBitmapPtr ScreenShot() override { return nullptr; }
    void SetScreenShot(NVBitmapPtr) override {}
    bool AppendScreenShot() const override { return false; }
    void SetAppendScreenShot(bool) override {}

private:
    TIntf<IVESettings> Settings;
};

// Used when the settings object does not answer IVEException, so the pages get only its sender.
NVExceptionPtr SenderOnly(IVESettings* exception) { return std::make_shared<TSettingsSender>(exception); }

// The exception object as the pages see it: its sender, its screenshot and whether that goes
// with the report.
class TExceptionForPages final : public IAssistantException {
public:
    explicit TExceptionForPages(TIntf<IVEException> exception) : Exception(std::move(exception)) {}
    WideString MailFrom() const override { return Exception->GetMailFrom(); }
    void SetMailFrom(const WideString& sender) override { Exception->SetMailFrom(sender); }
    NVBitmapPtr ScreenShot() override { return Exception->ScreenshotBitmap(); }
    void SetScreenShot(NVBitmapPtr bitmap) override { Exception->SetScreenshotBitmap(std::move(bitmap)); }
    bool AppendScreenShot() const override { return Exception->AppendScreenshot(); }
    void SetAppendScreenShot(bool append) override { Exception->SetAppendScreenshot(append); }

private:
    TIntf<IVEException> Exception;
};

// Null means the built-in choice in SettingsAssistantException. Being atomic, it can be set and
// read without a lock.
std::atomic<TAssistantExceptionFactory> ExceptionFactory{nullptr};

} // namespace

bool TNVSettingsAssistant::QueryInterface(const TGuid& iid, void** out) {
    // Only these two interfaces are answered; any other iid gives false.
    return Answer<IInterface>(this, iid, out) || Answer<INVAssistant>(this, iid, out);
}

TNVItem* TNVSettingsAssistant::ItemAt(int page, int item) const {
    // Null when Pages has no such page; otherwise the result is whatever the form's Item gives for
    // that index.
    const TNVForm* form = Pages->Page(page);
    return form != nullptr ? form->Item(item) : nullptr;
}

int TNVSettingsAssistant::PageResult(int page) {
    const TNVForm* form = Pages->Page(page);
    return form != nullptr ? form->Result() : ResultNone;
}

int TNVSettingsAssistant::ItemCount(int page) {
    const TNVForm* form = Pages->Page(page);
    return form != nullptr ? form->ItemCount() : 0;
}

TAssistantItemKind TNVSettingsAssistant::ItemKind(int page, int item) {
    const TNVItem* i = ItemAt(page, item);
    // A missing page or item, and any kind other than edit and check box, all report Other.
    if (i == nullptr) return TAssistantItemKind::Other;
    if (i->Kind() == TNVItemKind::Edit) return TAssistantItemKind::Edit;
    if (i->Kind() == TNVItemKind::CheckBox) return TAssistantItemKind::CheckBox;
    return TAssistantItemKind::Other;
}

WideString TNVSettingsAssistant::ItemName(int page, int item) {
    const TNVItem* i = ItemAt(page, item);
    return i != nullptr ? i->Name() : WideString();
}

WideString TNVSettingsAssistant::EditText(int page, int item) {
    TNVItem* i = ItemAt(page, item);
    // The static_cast relies on Kind matching the concrete class. A non-edit item gives an empty
    // string rather than its text.
    return i != nullptr && i->Kind() == TNVItemKind::Edit ? static_cast<TNVEdit*>(i)->Text() : WideString();
}

void TNVSettingsAssistant::SetEditText(int page, int item, const WideString& text) {
    TNVItem* i = ItemAt(page, item);
    // Writes to anything but an edit item are dropped silently.
    if (i != nullptr && i->Kind() == TNVItemKind::Edit) static_cast<TNVEdit*>(i)->SetText(text);
}

bool TNVSettingsAssistant::Checked(int page, int item) {
    TNVItem* i = ItemAt(page, item);
    return i != nullptr && i->Kind() == TNVItemKind::CheckBox && static_cast<TNVCheckBox*>(i)->Checked();
}

void TNVSettingsAssistant::SetChecked(int page, int item, bool checked) {
    TNVItem* i = ItemAt(page, item);
    if (i != nullptr && i->Kind() == TNVItemKind::CheckBox) static_cast<TNVCheckBox*>(i)->SetChecked(checked);
}

bool TNVSettingsAssistant::ContinueEnabled(int page) {
    TNVForm* form = Pages->Page(page);
    if (form == nullptr) return false;
    // CheckContinue runs first so the button's enabled state reflects the page's current contents
    // when it is read.
    form->CheckContinue();
    return form->ContinueButton()->ControlEnabled();
}

void TNVSettingsAssistant::FocusContinue(int page) {
    // Does nothing for a page that does not exist.
    if (TNVForm* form = Pages->Page(page)) form->SetActiveControl(ContinueBtnName);
}

WideString TNVSettingsAssistant::ItemOutputName(int page, int item) {
    const TNVItem* i = ItemAt(page, item);
    return i != nullptr ? i->OutputName() : WideString();
}

int TNVSettingsAssistant::ItemOutputType(int page, int item) {
    const TNVItem* i = ItemAt(page, item);
    // 0 stands for a missing item as well as for an output type whose value is 0.
    return i != nullptr ? static_cast<int>(i->OutputType()) : 0;
}

int TNVSettingsAssistant::EditLines(int page, int item) {
    TNVItem* i = ItemAt(page, item);
    return i != nullptr && i->Kind() == TNVItemKind::Edit ? static_cast<TNVEdit*>(i)->Lines() : 0;
}

int TNVSettingsAssistant::RunModal(std::uintptr_t owner) { return Pages->RunModal(owner); }

NVAssistantPtr NVAssistantOf(INVAssistant* assistant) {
    // dynamic_cast tells this class from any other INVAssistant implementation, and any other
    // gives null.
    const auto* ours = dynamic_cast<TNVSettingsAssistant*>(assistant);
    return ours != nullptr ? ours->Assistant() : nullptr;
}

void SetAssistantExceptionFactory(TAssistantExceptionFactory factory) { ExceptionFactory = factory; }

NVExceptionPtr SettingsAssistantException(IVESettings* exception) {
    if (exception == nullptr) return nullptr;
    // Loaded once, so the test and the call below use the same factory even if another thread
    // changes it in between.
    const TAssistantExceptionFactory factory = ExceptionFactory.load();
    // An installed factory decides everything, including for objects that are exception objects.
    if (factory != nullptr) return factory(exception);
    void* answer = nullptr;
    // An object answering IVEException gets the full view: sender, screenshot and append flag.
    if (exception->QueryInterface(IVEException::IID, &answer)) {
        TIntf<IVEException> asException;
        asException.Adopt(static_cast<IVEException*>(answer));
        return std::make_shared<TExceptionForPages>(std::move(asException));
    }
    return SenderOnly(exception);
}

TIntf<INVAssistant> LoadSettingsAssistant(std::uintptr_t module, const WideString& title,
                                          const std::vector<WideString>& pages, IVESettings* exception) {
    // The exception view is made before the pages load and is handed to LoadAssistantFromResources
    // together with them.
    NVAssistantPtr assistant = LoadAssistantFromResources(module, title, pages, SettingsAssistantException(exception));
    return TIntf<INVAssistant>(new TNVSettingsAssistant(std::move(assistant)));
}

// Replaces whatever loader the hook held; later loads through the hook use LoadSettingsAssistant.
void InstallSettingsAssistants() { SettingsHooks().LoadAssistantFromResources = &LoadSettingsAssistant; }

} // namespace txdv::vel
