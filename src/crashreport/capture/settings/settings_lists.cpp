// The settings that hold lists: additional fields and attachments, plug-ins, assistants and the
// input remembered from them.
#include <string>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// list without its first and last character (the "|" put around it for whole-item replacing).
WideString Unwrapped(const WideString& list) { return list.size() >= 2 ? list.substr(1, list.size() - 2) : WideString(); }

// list with every whole item equal to item (ignoring case) taken out.
WideString WithoutItem(const WideString& list, const WideString& item) {
    // Wrapping the list in "|" lets the first and last items match "|item|" the same way the
    // middle ones do; for example, list "A|B|C" and item "B" give "|A|B|C|", then "|A|C|", then
    // "A|C".
    WideString wrapped = u"|" + list + u"|";
    ReplaceTextW(wrapped, u"|" + item + u"|", u"|", false);
    return Unwrapped(wrapped);
}

} // namespace

// The list is built once, under listsLock_, from the "|"-separated "name=value" items of
// "AddFields". An item without "=" keeps its whole text as the name and gets an empty value, so
// "User=Ann|Id" gives User = "Ann" and Id = "".
TIntf<IVEFields> TIVESettings::AdditionalFields() {
    std::lock_guard guard(listsLock_);
    if (!addFields_) {
        // Linked before it is filled: the list writes "AddFields" back in the form it keeps.
        auto fields = MakeIntf<TIVEFields>(nullptr, this);
        fields->Accept();
        const WideString text = ReadStrProp("AddFields");
        for (int i = 1, n = CountItemsW(text, u'|'); i <= n; ++i) {
            const WideString item = GetItemW(text, i, u'|');
            const auto eq = item.find(u'=');
            fields->SetValueOf(item.substr(0, eq), eq == WideString::npos ? WideString() : item.substr(eq + 1));
        }
        // The list is stored only after it is filled, so a later call holding the lock returns
        // this same object without reading "AddFields" again.
        addFields_ = fields;
    }
    return TIntf<IVEFields>(addFields_);
}

// Each "|" item of "AddAttachs" is split at ">" into four parts passed to AddFile; missing parts
// come from GetItemW for the absent positions. Unlike the fields list, the settings link is set
// only after every stored item has been added.
TIntf<IVEAttachments> TIVESettings::AdditionalAttachments() {
    std::lock_guard guard(listsLock_);
    if (!addAttachs_) {
        auto attachments = MakeIntf<TIVEAttachments>(nullptr);
        const WideString text = ReadStrProp("AddAttachs");
        for (int i = 1, n = CountItemsW(text, u'|'); i <= n; ++i) {
            const WideString item = GetItemW(text, i, u'|');
            attachments->AddFile(GetItemW(item, 1, u'>'), GetItemW(item, 2, u'>'), GetItemW(item, 3, u'>'),
                                 GetItemW(item, 4, u'>'));
        }
        attachments->SetSettingsLink(this);
        addAttachs_ = attachments;
    }
    return TIntf<IVEAttachments>(addAttachs_);
}

// "Plugins" is read again on every call; nothing is cached.
bool TIVESettings::PluginEnabled(const WideString& name) { return ListHasTextW(ReadStrProp("Plugins"), name, u'|'); }

void TIVESettings::SetPluginEnabled(const WideString& name, bool enabled) {
    const WideString list = ReadStrProp("Plugins");
    // Returning when the list already matches keeps a second enable from adding the name twice.
    if (ListHasTextW(list, name, u'|') == enabled) return;
    if (enabled) {
        // An empty list gets the bare name, so no leading "|" is written.
        WriteStrProp("Plugins", list.empty() ? name : list + u"|" + name);
    } else {
        WriteStrProp("Plugins", WithoutItem(list, name));
    }
}

// Assistant1, Assistant2, … are read in order until the first empty one, so a gap ends the search.
// In a definition, item 1 is the name to match, item 2 goes to the loader, and items 3 onward are
// the pages. For example, "Send|X|P1|ScrShotForm" gives the pages P1 and ScrShotForm.
TIntf<INVAssistant> TIVESettings::FindAssistant(const WideString& name) {
    WideString definition;
    for (int i = 1;; ++i) {
        definition = ReadStrProp("Assistant" + std::to_string(i));
        if (definition.empty()) return {};
        if (EqualTextW(GetItemW(definition, 1, u'|'), name)) break;
    }
    // Without a screenshot there is nothing for the screenshot page to show.
    if ((!ScreenshotWanted() || ReadIntProp("ScrShotDepth") == 0) && ListHasTextW(definition, u"ScrShotForm", u'|')) {
        // The page is dropped when no screenshot is wanted or its depth is 0.
        definition = WithoutItem(definition, u"ScrShotForm");
    }
    const auto load = SettingsHooks().LoadAssistantFromResources;
    // Without a loader hook, nothing is returned even when a definition matched.
    if (load == nullptr) return {};
    std::vector<WideString> pages;
    for (int i = 3, n = CountItemsW(definition, u'|'); i <= n; ++i) pages.push_back(GetItemW(definition, i, u'|'));
    TIntf<INVAssistant> assistant = load(module_, GetItemW(definition, 2, u'|'), pages, AssistantException());
    // A freshly loaded assistant gets the input remembered from earlier runs before the caller
    // sees it.
    if (assistant) RestoreFormInput(assistant.get());
    return assistant;
}

void TIVESettings::RememberFormInput(INVAssistant* assistant) {
    if (assistant == nullptr) return;
    TIntf<TIVEFields> cache;
    {
        std::lock_guard guard(listsLock_);
        if (!inputCache_) {
            // The cache is made without the settings link that AdditionalFields gives its list.
            // Only the pointer is taken under the lock, and it is filled after the lock is
            // released.
            inputCache_ = MakeIntf<TIVEFields>(nullptr, nullptr);
            inputCache_->Accept();
        }
        cache = inputCache_;
    }
    for (int page = 0; page < assistant->PageCount(); ++page) {
        // Only pages whose result is 1 are recorded. Same-named items on later pages, or in later
        // calls, overwrite earlier values.
        if (assistant->PageResult(page) != 1) continue;
        for (int item = 0; item < assistant->ItemCount(page); ++item) {
            switch (assistant->ItemKind(page, item)) {
            case TAssistantItemKind::Edit:
                cache->SetValueOf(assistant->ItemName(page, item), assistant->EditText(page, item));
                break;
            case TAssistantItemKind::CheckBox:
                cache->SetValueOf(assistant->ItemName(page, item), SignTextW(assistant->Checked(page, item)));
                break;
            case TAssistantItemKind::Other:
                break;
            }
        }
    }
}

// For each page, restored counts the edits and checkboxes given a cached value, and allFound turns
// false when any of them has no cached name. If a page has two edits and both are cached, restored
// is 2 and allFound stays true. If one is missing, the other is still filled but the focus is not
// moved.
void TIVESettings::RestoreFormInput(INVAssistant* assistant) {
    TIntf<TIVEFields> cache;
    {
        std::lock_guard guard(listsLock_);
        cache = inputCache_;
    }
    // Before any RememberFormInput call there is no cache, and nothing is restored.
    if (assistant == nullptr || !cache) return;
    for (int page = 0; page < assistant->PageCount(); ++page) {
        int restored = 0;
        bool allFound = true;
        for (int item = 0; item < assistant->ItemCount(page); ++item) {
            const TAssistantItemKind kind = assistant->ItemKind(page, item);
            if (kind == TAssistantItemKind::Other) continue;
            const WideString itemName = assistant->ItemName(page, item);
            if (cache->IndexOfName(itemName) < 0) {
                allFound = false;
                continue;
            }
            const WideString value = cache->ValueOf(itemName);
            if (kind == TAssistantItemKind::Edit) {
                assistant->SetEditText(page, item, value);
            } else {
                // A checkbox is ticked only for the exact text "+".
                assistant->SetChecked(page, item, value == u"+");
            }
            ++restored;
        }
        // A page the user filled in before needs no second look: Continue takes the focus.
        if (restored > 0 && allFound && assistant->ContinueEnabled(page)) assistant->FocusContinue(page);
    }
}

} // namespace txdv::vel
