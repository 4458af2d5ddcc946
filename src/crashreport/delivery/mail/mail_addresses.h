#pragma once
// Mail address lists and the forms an address takes in an SMTP command, a mail header and a
// mail program's recipient list. Every form is free of control characters, so no address can
// add a command or a header line.
#include <utility>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Turns ";" into ",", removes blanks around the commas and at both ends (in place) and returns
// the number of comma-separated addresses.
int CountMailAddresses(WideString& list);

// The n-th (from 1) address of a comma-separated list, trimmed; empty when there are fewer.
WideString MailAddressAt(const WideString& list, int n);

// An address as "<address>" for MAIL FROM/RCPT TO (forHeader false): a bare address gets angle
// brackets, of "name <address> rest" only "<address>" stays. For a header (forHeader true) the
// display name comes first: as it is when it is plain ASCII, as a quoted string when it holds
// characters that must be quoted, as encoded words ("=?UTF-8?B?...?=") when it holds any
// non-ASCII character; an empty name gives " <address>". Control characters (CR, LF, NUL and the
// rest) are removed first; non-ASCII characters of the address itself go out as UTF-8.
AnsiString EncodeMailAddress(const WideString& address, bool forHeader);

// (display name, "SMTP:" + address) for a mail program: without "<" both are the whole text;
// otherwise the name is the text before "<" (trimmed) and the address the text between "<" and
// the next ">".
std::pair<WideString, WideString> SplitMailAddresses(const WideString& address);

// The online check before sending is switched off: always true.
bool IsOnline(bool tryToConnect);

// Text without control characters (0..31 and 127), so it cannot end a line or a command.
WideString StripControlChars(const WideString& text);

} // namespace txdv::vel
