#pragma once
// The MIME pieces the upload shares with mail: the fixed boundary, the rule that decides between
// ISO-8859-1 and UTF-8, encoded words, the content type of a file and the bare mail address.
// Kept in one place so that mail and upload agree.
#include <string>

#include "crashreport/foundation/vel_strings.h"

namespace txdv::vel {

// One fixed boundary for every body. "=_" cannot occur in base64 text.
inline constexpr char MimeBoundary[] = "----=_velExcept_Part_0C8E2F51";

// The text goes out as ISO-8859-1: every character is one ISO-8859-1 holds and none is a C1
// control (U+0080..U+009F), so the label tells the truth; Windows-1252's own characters (the
// euro sign and friends) therefore go as UTF-8.
bool FitsLatin1(const WideString& text);
// The ISO-8859-1 bytes of a text that fits (other characters become '?').
AnsiString ToLatin1(const WideString& text);
// "=?UTF-8?B?" + base64 of the UTF-8 text + "?=".
AnsiString EncodedWordUtf8(const WideString& text);
// A name for a header: itself when it is printable ASCII, else the encoded word (eight-bit bytes in
// a header carry no charset, and receivers differ in how they read them).
AnsiString HeaderWord(const WideString& text);
// Text for the inside of a quoted header parameter: CR, LF and NUL dropped, '\' and '"' escaped
// with a backslash.
AnsiString QuotedParameter(const AnsiString& text);
// Text for a header value: CR, LF and NUL dropped.
AnsiString HeaderValue(const AnsiString& text);

// By extension, ignoring case: .txt .mbr .ini text/plain, .jpg .jpeg image/jpeg, .png image/png,
// .zip application/zip, else application/octet-stream.
AnsiString MimeTypeForFile(const WideString& fileName);

// The address of a value in header form with the angle brackets gone: "Name <a@b>" gives "a@b",
// "a@b" stays; empty stays empty.
WideString BareMailAddress(const WideString& value);

} // namespace txdv::vel
