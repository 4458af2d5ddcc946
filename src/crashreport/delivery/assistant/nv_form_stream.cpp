/*
 * Reads a page's TPF0 stream into the page's items and properties, and turns handler names into
 * handlers. TFormBuilder receives the stream's objects: each begun object pushes its target item,
 * or null for the page, properties go to the innermost target, and each ended object pops it. A
 * handler name matches one of the two built-in page handlers, or else an entry in a mutex-guarded
 * table of registered handlers. An assistant loads one stream per page from module resources named
 * after the pages.
 */
#include "crashreport/delivery/assistant/nv_form_stream.h"

#include <mutex>

#include "crashreport/delivery/assistant/contact_form.h"
#include "crashreport/delivery/assistant/screenshot_form.h"
#include "crashreport/foundation/modules/module_notes.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

// Turns the objects of a page's stream into its items and properties.
class TFormBuilder final : public ITpf0Sink {
public:
    explicit TFormBuilder(TNVForm& form) : Form(form) {}

    void BeginObject(const WideString& className, const WideString& objectName, int) override {
        // The first letter of the class is forced to 'T', so a class that differs only in that
        // letter maps to the same item kind.
        WideString cls = className;
        if (!cls.empty()) cls[0] = u'T';
        // An object named "AbortBtn" is taken as the Cancel button.
        const WideString name = objectName == u"AbortBtn" ? CancelBtnName : objectName;
        TNVItem* target = nullptr;
        if (cls == u"TNVButton") {
            // The three standard buttons are updated in place instead of being added again.
            if (name == ContinueBtnName)
                target = Form.ContinueButton();
            else if (name == SkipBtnName)
                target = Form.SkipButton();
            else if (name == CancelBtnName)
                target = Form.CancelButton();
            else
                target = Add(std::make_shared<TNVButton>(name));
        } else if (cls == u"TNVLabel") {
            target = Add(std::make_shared<TNVLabel>(name));
        } else if (cls == u"TNVEdit") {
            target = Add(std::make_shared<TNVEdit>(name));
        } else if (cls == u"TNVCheckBox") {
            target = Add(std::make_shared<TNVCheckBox>(name));
        } else if (cls == u"TNVImage") {
            target = Add(std::make_shared<TNVImage>(name));
        } else if (Form.Name().empty()) {
            Form.SetName(name);
        }
        // Pushed even when null, so each EndObject's pop matches its BeginObject.
        Targets.push_back(target);
    }

    void Property(const WideString& name, const WideString& value) override {
        // Targets.back() requires every Property to come between a BeginObject and its EndObject.
        if (TNVItem* target = Targets.back())
            target->ApplyProperty(name, value);
        else
            Form.ApplyFormProperty(name, value);
    }

    void EndObject() override { Targets.pop_back(); }

private:
    // Takes the raw pointer before the shared pointer is moved into the page, which then keeps the
    // item alive.
    TNVItem* Add(NVItemPtr item) {
        TNVItem* raw = item.get();
        Form.Append(std::move(item));
        return raw;
    }

    TNVForm& Form;
    std::vector<TNVItem*> Targets;
};

struct TRegisteredHandler {
    WideString Unit;
    WideString Procedure;
    TNVActionHandler Handler;
};

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TRegisteredHandler>& Table() {
    static std::vector<TRegisteredHandler> table;
    return table;
}

} // namespace

// An InvalidType result shows the offending value type as two hex digits padded with '0'; an Ok
// result gives empty parentheses.
WideString InvalidAssistantResourceText(const TTpf0Result& result) {
    WideString what;
    switch (result.Status) {
        case TTpf0Status::InvalidType: what = UIntToHexPadW(result.ValueType, 2, u'0'); break;
        case TTpf0Status::Truncated: what = u"truncated"; break;
        case TTpf0Status::TooDeep: what = u"nested too deep"; break;
        case TTpf0Status::NoSignature: what = u"no form stream"; break;
        case TTpf0Status::Ok: break;
    }
    return u"Internal error: Invalid assistant resource (" + what + u").";
}

TTpf0Result ReadAssistantForm(TNVForm& form, const std::string& stream) {
    TFormBuilder builder(form);
    // Whatever was applied before a failure stays on the page; the message box appears only when
    // that hook is set.
    const TTpf0Result result = ReadTpf0(stream, builder);
    if (!result.Ok()) {
        if (const auto& box = NVWindowHooks().MessageBox) box(u"velExcept", InvalidAssistantResourceText(result));
    }
    return result;
}

TNVActionHandler FindAssistantHandler(const WideString& text) {
    // The built-in names match ignoring case and come before any registered handler.
    if (EqualTextW(text, u"velExcept.HandleContactForm")) return &HandleContactForm;
    if (EqualTextW(text, u"velExcept.HandleScreenshotForm")) return &HandleScreenshotForm;
    WideString unit;
    WideString procedure = text;
    // When the text splits at '.' into two or more items, the first two are the unit and the
    // procedure; a text without a dot is a procedure name matched in any unit.
    if (CountItemsW(text, u'.') >= 2) {
        unit = GetItemW(text, 1, u'.');
        procedure = GetItemW(text, 2, u'.');
    }
    // An empty procedure gives no handler.
    if (procedure.empty()) return {};
    std::lock_guard<std::mutex> guard(TableLock());
    // Registered names match exactly, case included, unlike the built-ins; the first matching
    // entry wins.
    for (const TRegisteredHandler& entry : Table())
        if ((unit.empty() || entry.Unit == unit) && entry.Procedure == procedure) return entry.Handler;
    return {};
}

// Registering the same unit and procedure again replaces the handler, so each pair appears in the
// table once.
void RegisterAssistantHandler(const WideString& unit, const WideString& procedure, TNVActionHandler handler) {
    std::lock_guard<std::mutex> guard(TableLock());
    for (TRegisteredHandler& entry : Table()) {
        if (entry.Unit == unit && entry.Procedure == procedure) {
            entry.Handler = std::move(handler);
            return;
        }
    }
    Table().push_back({unit, procedure, std::move(handler)});
}

void UnregisterAssistantHandler(const WideString& unit, const WideString& procedure) {
    std::lock_guard<std::mutex> guard(TableLock());
    // Removing a pair that was never registered leaves the table unchanged.
    std::erase_if(Table(), [&](const TRegisteredHandler& e) { return e.Unit == unit && e.Procedure == procedure; });
}

// For example, the page name "Contact" gives "TVECONTACT".
WideString AssistantResourceName(const WideString& pageName) { return u"TVE" + UpperW(pageName); }

NVAssistantPtr LoadAssistantFromResources(std::uintptr_t module, const WideString& title,
                                          const std::vector<WideString>& pageNames, NVExceptionPtr exception) {
    // Linux has no language resource modules: the pages are always the module's own.
    std::vector<std::string> streams;
    streams.reserve(pageNames.size());
    // The streams are read in the order of pageNames, so page numbers follow that order.
    for (const WideString& name : pageNames)
        streams.push_back(LoadModuleResource(module, AssistantResourceType, AssistantResourceName(name)));
    return TNVAssistant::Create(title, streams, std::move(exception));
}

} // namespace txdv::vel
