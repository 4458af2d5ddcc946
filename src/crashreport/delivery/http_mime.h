#pragma once
// Texts of HTTP and multipart part headers: names as encoded words when they are not plain
// ASCII, the inside of a quoted parameter, and header values that cannot end their line. The
// boundary and the ISO-8859-1/UTF-8 rule are mail's (mail_mime.h).
#include "crashreport/foundation/vel_strings.h"

namespace txdv::vel {

// "=?UTF-8?B?" + base64 of the UTF-8 text + "?=", one word (a quoted parameter is never folded).
AnsiString EncodedWordUtf8(const WideString& text);
// A name for a header: itself when it is printable ASCII, else the encoded word (eight-bit bytes in
// a header carry no charset, and receivers differ in how they read them).
AnsiString HeaderWord(const WideString& text);
// Text for the inside of a quoted header parameter: CR, LF and NUL dropped, '\' and '"' escaped
// with a backslash.
AnsiString QuotedParameter(const AnsiString& text);
// Text for a header value: CR, LF and NUL dropped.
AnsiString HeaderValue(const AnsiString& text);

} // namespace txdv::vel
