#pragma once
// The settings keep their passwords (SmtpPassword, HttpPassword, BugTrPassword) enciphered: base64
// of Blowfish in counter mode keyed by the account's UTF-8 text, then by the server name.
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The plain password of a stored one: base64-decoded, deciphered with the server name (when one
// is given) and then with the account (when one is given), read as UTF-8. Garbage in gives
// garbage out, never a failure.
WideString DecipherSettingsPassword(const WideString& stored, const AnsiString& server, const WideString& account);

// The stored form DecipherSettingsPassword reads back as password (for tools and tests that write
// settings).
WideString EncipherSettingsPassword(const WideString& password, const AnsiString& server, const WideString& account);

} // namespace txdv::vel
