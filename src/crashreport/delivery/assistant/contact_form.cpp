/*
 * Handles the contact page and checks e-mail addresses. HandleContactForm looks up the name edit,
 * the e-mail edit and the checkbox by name, and any of them may be missing. On load it fills them
 * from the remembered registry values. On leaving with Continue it writes or removes those values
 * as the checkbox says, and a valid address becomes the report's sender. Each change of the e-mail
 * edit sets that edit's valid flag. IsValidEmailAddress checks where the '@' and the dots stand,
 * then deletes the allowed characters and the dots; only the '@' may be left.
 */
#include "crashreport/delivery/assistant/contact_form.h"

#include "crashreport/foundation/text/registry.h"

namespace txdv::vel {
namespace {

// The characters an address may hold besides '.' and '@': ASCII digits and letters and the four
// punctuation marks, built at compile time.
constexpr VelCharSet AddressCharSet = [] {
    VelCharSet set = VelCharSet::Of("'+-_");
    for (unsigned c = '0'; c <= '9'; ++c) set.Include(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c) set.Include(c);
    for (unsigned c = 'a'; c <= 'z'; ++c) set.Include(c);
    return set;
}();

// The name goes into a mail header: no line breaks or other control characters.
WideString SenderName(const WideString& name) {
    WideString clean;
    for (char16_t c : name)
        if (c >= 0x20 && c != 0x7F) clean += c;
    // Trimmed after filtering, so a name made only of controls and spaces comes out empty and the
    // sender is the bare address.
    return TrimCopyW(clean);
}

} // namespace

bool IsValidEmailAddress(const WideString& text) {
    // Any white space that TrimCopyW would remove at either end makes the text invalid.
    if (text.empty() || TrimCopyW(text) != text) return false;
    const int len = static_cast<int>(text.size());
    // The search starts at the second character, so an '@' in first place is not found: "@a.b"
    // gives 0 and fails.
    const int at = PosStrW(u"@", text, 2);
    // A dot must follow the '@' somewhere: "a@b" fails.
    if (at == 0 || PosStrW(u".", text, at + 1) == 0) return false;
    if (text.front() == u'.' || text.back() == u'.') return false;
    const int lastAt = PosStrW(u"@", text, len, 2);
    // text is indexed from zero while lastAt counts from one, so text[lastAt] is the character
    // right after that '@': "a@.b" fails.
    if (lastAt > 0 && lastAt < len && text[static_cast<std::size_t>(lastAt)] == u'.') return false;
    WideString rest = text;
    if (!DeleteCharSetW(rest, AddressCharSet)) return false;
    if (!DeleteCharW(rest, u'.')) return false;
    return rest == u"@";
}

void HandleContactForm(TNVForm& form, int action, TNVItem* item, IAssistantException* exception) {
    TNVEdit* nameEdit = form.EditByName(u"NameEdit");
    TNVEdit* emailEdit = form.EditByName(u"EmailEdit");
    TNVCheckBox* memCheck = form.CheckBoxByName(u"MemCheck");
    switch (action) {
        case ActionLoaded: {
            const WideString name = RegReadString(TRegRoot::CurrentUser, ContactFormKey, u"RememberName");
            const WideString email = RegReadString(TRegRoot::CurrentUser, ContactFormKey, u"RememberEmail");
            // With nothing remembered the page stays as loaded, and the checkbox is left
            // untouched.
            if (name.empty() && email.empty()) return;
            if (nameEdit != nullptr) nameEdit->SetText(name);
            if (emailEdit != nullptr) emailEdit->SetText(email);
            if (memCheck != nullptr) memCheck->SetChecked(true);
            // The focus moves to Continue only when that button's control is enabled.
            if (form.ContinueButton()->ControlEnabled()) form.SetActiveControl(ContinueBtnName);
            break;
        }
        case ActionClosing: {
            // Leaving by Skip or Cancel stores nothing and sets no sender.
            if (form.Result() != ResultContinue) return;
            // Without the checkbox the remembered values stay as they were.
            if (memCheck != nullptr) {
                if (memCheck->Checked()) {
                    if (nameEdit != nullptr)
                        RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberName", nameEdit->Text());
                    if (emailEdit != nullptr)
                        RegWriteString(TRegRoot::CurrentUser, ContactFormKey, u"RememberEmail", emailEdit->Text());
                } else {
                    // When unchecked, both values are removed, so the next load finds nothing and
                    // leaves the page empty.
                    RegRemoveValue(TRegRoot::CurrentUser, ContactFormKey, u"RememberName");
                    RegRemoveValue(TRegRoot::CurrentUser, ContactFormKey, u"RememberEmail");
                }
            }
            const WideString address = emailEdit != nullptr ? emailEdit->Text() : WideString();
            // An optional address may be left invalid; it must not become the report's sender.
            if (exception == nullptr || !IsValidEmailAddress(address)) return;
            const WideString name = nameEdit != nullptr ? SenderName(nameEdit->Text()) : WideString();
            exception->SetMailFrom(name.empty() ? address : name + u" <" + address + u">");
            break;
        }
        case ActionChanged:
            // The kind test is what lets the item be cast to TNVEdit; only the edit named
            // "EmailEdit" is checked.
            if (item != nullptr && item->Kind() == TNVItemKind::Edit && item->Name() == u"EmailEdit") {
                auto* edit = static_cast<TNVEdit*>(item);
                edit->SetValid(IsValidEmailAddress(edit->Text()));
            }
            break;
        default: break;
    }
}

} // namespace txdv::vel
