/*
 * Builds and runs the assistant's pages. A page is made only by Create, which appends the
 * Continue, Skip and Cancel buttons as items 0 to 2. Create then reads the page's stream when it
 * starts with the TPF0 signature and raises ActionLoaded. The assistant makes one page per stream
 * and runs them in order. Showing pages, enabling the owner window and reporting handler errors
 * all go through one process-wide hooks object. Handlers are called only through RaiseAction,
 * which catches whatever they throw.
 */
#include "crashreport/delivery/assistant/nv_form.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "crashreport/delivery/assistant/nv_form_stream.h"

namespace txdv::vel {
namespace {

// Items 0 to 2 are the buttons every page has; only items from this index on decide
// ContinueAllowed.
constexpr int FirstOwnItem = 3;
// Longest timer interval a stream may ask for: a day.
constexpr int MaxTimerInterval = 86'400'000;

// Taken only by SetNVWindowHooks; NVWindowHooks reads the hooks without it.
std::mutex& HooksLock() {
    static std::mutex lock;
    return lock;
}

TNVWindowHooks& Hooks() {
    static TNVWindowHooks hooks;
    return hooks;
}

// Called from RaiseAction's catch clauses, so a HandlerError hook still sees the current
// exception.
void ReportHandlerError(const std::string& message) {
    if (NVWindowHooks().HandlerError)
        NVWindowHooks().HandlerError(message);
    else
        std::fprintf(stderr, "assistant page handler: %s\n", message.c_str());
}

} // namespace

// Replaces all the hooks at once; a member left null turns its part off, and without RunPage no
// page is shown.
void SetNVWindowHooks(TNVWindowHooks hooks) {
    std::lock_guard<std::mutex> guard(HooksLock());
    Hooks() = std::move(hooks);
}

const TNVWindowHooks& NVWindowHooks() { return Hooks(); }

// ---- TNVForm ----

TNVForm::TNVForm(TNVAssistant* owner, int pageCount, int pageNumber, NVExceptionPtr exception, const WideString& title)
    : Owner(owner), PageTitle(title), Number(pageNumber), Count(pageCount), ExceptionObject(std::move(exception)) {}

// Items are shared pointers and may outlive the page; clearing Owner keeps them from pointing at a
// destroyed page.
TNVForm::~TNVForm() {
    for (const NVItemPtr& item : Items) item->Owner = nullptr;
}

NVFormPtr TNVForm::Create(TNVAssistant* owner, int pageCount, int pageNumber, NVExceptionPtr exception,
                          const std::string& stream, const WideString& title) {
    // The constructor is private, so new is used here instead of make_shared.
    NVFormPtr form(new TNVForm(owner, pageCount, pageNumber, std::move(exception), title));
    // The buttons go in first, so the fixed indexes 0 to 2 hold them and the stream's button
    // objects land on these same items.
    form->Append(std::make_shared<TNVButton>(ContinueBtnName, u"Next >"));
    form->Append(std::make_shared<TNVButton>(SkipBtnName, u"Skip"));
    form->Append(std::make_shared<TNVButton>(CancelBtnName, u"Cancel"));
    // A stream shorter than the signature, or empty, is not read: the page keeps just its three
    // buttons.
    if (stream.compare(0, Tpf0Signature.size(), Tpf0Signature) == 0) ReadAssistantForm(*form, stream);
    // Raised even when nothing was read or reading failed.
    form->RaiseAction(ActionLoaded, nullptr);
    return form;
}

TNVItem* TNVForm::Item(int index) const {
    return index >= 0 && index < ItemCount() ? Items[static_cast<std::size_t>(index)].get() : nullptr;
}

// These casts rely on Create having appended the three buttons at indexes 0 to 2.
TNVButton* TNVForm::ContinueButton() const { return static_cast<TNVButton*>(Items[0].get()); }
TNVButton* TNVForm::SkipButton() const { return static_cast<TNVButton*>(Items[1].get()); }
TNVButton* TNVForm::CancelButton() const { return static_cast<TNVButton*>(Items[2].get()); }

// Wraps around the ring: with 5 items, the item after item 4 is item 0.
TNVItem* TNVForm::NextItem(const TNVItem& item) const {
    return Items.empty() ? nullptr : Item((item.Index() + 1) % ItemCount());
}

// Adding ItemCount keeps the sum non-negative: before item 0 of 5 comes (0+5-1)%5 = 4.
TNVItem* TNVForm::PreviousItem(const TNVItem& item) const {
    return Items.empty() ? nullptr : Item((item.Index() + ItemCount() - 1) % ItemCount());
}

void TNVForm::Append(NVItemPtr item) {
    item->Owner = this;
    // The index is the item's position at the time it is appended; NextItem and PreviousItem go by
    // it.
    item->ItemIndex = ItemCount();
    Items.push_back(std::move(item));
}

// Searches in item order, so the first item of matching kind and name wins.
template <class T>
T* TNVForm::ItemOf(const WideString& name, TNVItemKind kind) const {
    for (const NVItemPtr& item : Items)
        if (item->Kind() == kind && item->Name() == name) return static_cast<T*>(item.get());
    return nullptr;
}

TNVEdit* TNVForm::EditByName(const WideString& name) const { return ItemOf<TNVEdit>(name, TNVItemKind::Edit); }
TNVLabel* TNVForm::LabelByName(const WideString& name) const { return ItemOf<TNVLabel>(name, TNVItemKind::Label); }
TNVButton* TNVForm::ButtonByName(const WideString& name) const { return ItemOf<TNVButton>(name, TNVItemKind::Button); }
TNVCheckBox* TNVForm::CheckBoxByName(const WideString& name) const {
    return ItemOf<TNVCheckBox>(name, TNVItemKind::CheckBox);
}
TNVImage* TNVForm::ImageByName(const WideString& name) const { return ItemOf<TNVImage>(name, TNVItemKind::Image); }

void TNVForm::ApplyFormProperty(const WideString& name, const WideString& value) {
    if (name == u"MinWidth") {
        MinimumWidth = NVSizeValue(value, MaxItemExtent);
    } else if (name == u"Message") {
        MessageText = value;
    } else if (name == u"ActiveControl") {
        ActiveName = value;
    } else if (name == u"Timer") {
        const int ms = NVSizeValue(value, MaxTimerInterval);
        // A nonzero interval below MinTimerInterval is raised to it, so "Timer" 10 gives 50; 0
        // means no timer.
        Interval = ms == 0 ? 0 : std::max(ms, MinTimerInterval);
    } else if (name == u"OnAction") {
        // An unknown name gives an empty handler, and the page is left with none.
        ActionHandler = FindAssistantHandler(value);
    }
}

void TNVForm::RaiseAction(int action, TNVItem* item) {
    // Handlers run inside the window's events: what they throw is told, never passed on.
    try {
        // The page's handler runs first, then the assistant's; both get the same exception object.
        if (ActionHandler) ActionHandler(*this, action, item, ExceptionObject.get());
        // If the page's handler throws, the assistant's handler is skipped for this action.
        if (Owner != nullptr && Owner->Handler()) Owner->Handler()(*this, action, item, ExceptionObject.get());
    } catch (const std::exception& e) {
        ReportHandlerError(e.what());
    } catch (...) {
        ReportHandlerError("an exception of unknown type");
    }
}

bool TNVForm::ContinueAllowed() const {
    // The range starts after the buttons, clamped for a page with fewer than three items; when the
    // page has only its buttons, all_of over the empty range gives true.
    return std::all_of(Items.begin() + std::min<std::ptrdiff_t>(FirstOwnItem, ItemCount()), Items.end(),
                       [](const NVItemPtr& item) { return item->AllowsContinue(); });
}

void TNVForm::CheckContinue() {
    if (!Items.empty()) ContinueButton()->SetForceDisabled(!ContinueAllowed());
}

int TNVForm::RunModal(TNVWindowHandle owner) {
    // A skipped page never reaches the windowing layer, and the assistant's RunModal counts it as
    // done.
    if (Skip) {
        PageResult = ResultSkip;
        return PageResult;
    }
    const auto& run = NVWindowHooks().RunPage;
    // Without a RunPage hook the page counts as cancelled, which stops the assistant's run.
    PageResult = run ? run(*this, owner) : ResultCancel;
    return PageResult;
}

// ---- TNVAssistant ----

NVAssistantPtr TNVAssistant::Create(const WideString& title, const std::vector<std::string>& streams,
                                    NVExceptionPtr exception) {
    // The assistant's handler is still empty while each page's ActionLoaded is raised, so only the
    // page handlers hear that action.
    auto assistant = std::make_shared<TNVAssistant>();
    assistant->AssistantTitle = title;
    assistant->ExceptionObject = exception;
    const int count = static_cast<int>(streams.size());
    for (int i = 0; i < count; ++i)
        assistant->Pages.push_back(
            TNVForm::Create(assistant.get(), count, i + 1, exception, streams[static_cast<std::size_t>(i)], title));
    return assistant;
}

void TNVAssistant::SetTitle(const WideString& title) {
    AssistantTitle = title;
    for (const NVFormPtr& page : Pages) page->SetTitle(title);
}

TNVForm* TNVAssistant::Page(int index) const {
    return index >= 0 && index < PageCount() ? Pages[static_cast<std::size_t>(index)].get() : nullptr;
}

TNVForm* TNVAssistant::PageByName(const WideString& name) const {
    // Scans to the end, so when several pages share a name the last one wins.
    TNVForm* found = nullptr;
    for (const NVFormPtr& page : Pages)
        if (EqualTextW(page->Name(), name)) found = page.get();
    return found;
}

int TNVAssistant::RunModal(TNVWindowHandle owner) {
    const auto& enable = NVWindowHooks().EnableOwner;
    // The owner is disabled only when the hook exists and owner is nonzero; wasEnabled records
    // whether to enable it again, so an owner that was already disabled stays disabled.
    const bool wasEnabled = enable && owner != 0 && enable(owner, false);
    int result = ResultContinue;
    for (const NVFormPtr& page : Pages) {
        // Only a cancelled page stops the run; a continued or skipped page lets the next one run.
        if (page->RunModal(owner) == ResultCancel) {
            result = ResultCancel;
            break;
        }
    }
    if (wasEnabled) enable(owner, true);
    AssistantResult = result;
    return result;
}

} // namespace txdv::vel
