#pragma once
// The contact page's handler: it remembers the user's name and e-mail address between runs (in
// the registry strings under "Software\torvek\ContactForm"), checks the address while it is typed
// and makes it the report's sender.
#include "crashreport/delivery/assistant/nv_form.h"

namespace txdv::vel {

inline const WideString ContactFormKey = u"Software\\torvek\\ContactForm";

// Loaded: the remembered name and address go into "NameEdit" and "EmailEdit" ("MemCheck" then
// checked, Continue made the active control when it is enabled). Left with Continue: remembered
// or forgotten as "MemCheck" says; a valid address becomes the sender, with the name (control
// characters removed) when there is one. "EmailEdit" changed: its valid flag follows the address.
void HandleContactForm(TNVForm& form, int action, TNVItem* item, IAssistantException* exception);

// True exactly for a non-empty, untrimmed text of letters, digits, "'", "+", "-", "_" and dots
// around one "@" (not first) with a dot somewhere after it; it neither begins nor ends with a dot
// and no dot follows the "@".
bool IsValidEmailAddress(const WideString& text);

} // namespace txdv::vel
