#pragma once
// The texts the crash reporter puts into bug reports and messages: numbers with a minimum width,
// sizes, error-code texts, UTF-8 conversions, identifiers and the parts of a path. None raises.
#include <cstddef>
#include <cstdint>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Decimal texts: the digits, '-' in front of a negative value, padded with fill to |width|
// characters (in front for width > 0, at the end for width < 0). A negative value padded in
// front with a decimal digit keeps its '-' first and gets |width| digits after it.
AnsiString IntToStrPadA(std::int32_t value, int width, char fill);
WideString IntToStrPadW(std::int32_t value, int width, char16_t fill);
AnsiString UIntToStrPadA(std::uint32_t value, int width, char fill);
WideString UIntToStrPadW(std::uint32_t value, int width, char16_t fill);
AnsiString Int64ToStrPadA(std::int64_t value, int width, char fill);
WideString Int64ToStrPadW(std::int64_t value, int width, char16_t fill);

// Hexadecimal texts: "$" and lower-case digits; |width| counts the digits. With width >= 0 and
// a fill that is not a hexadecimal digit the fill goes in front of the "$"; otherwise the digits
// are padded (in front for width > 0, at the end for width < 0) and the "$" goes first.
AnsiString IntToHexPadA(std::int32_t value, int width, char fill);
WideString IntToHexPadW(std::int32_t value, int width, char16_t fill);
AnsiString UIntToHexPadA(std::uint32_t value, int width, char fill);
WideString UIntToHexPadW(std::uint32_t value, int width, char16_t fill);
AnsiString Int64ToHexPadA(std::int64_t value, int width, char fill);

// "+" for true, "-" for false.
WideString SignTextW(bool flag);

// The decimal separator of the current locale, read on first use and never again; ',' when the
// locale gives none.
char16_t LocaleDecimalSep();

// A size as "N Bytes" below 1024, else with two decimals in KB, MB or GB (truncated). The
// magnitude of a negative size is shown.
WideString SizeTextW(std::int64_t size);

// The text of a system error number (errno) with CR turned into blanks and LF removed; for a
// number without a text, the fall-back word, a blank and "$" + hexadecimal digits.
WideString ErrorCodeTextW(std::uint32_t code);
// (ErrorCodeTextA is declared with the string toolkit, whose table holds it.) Characters that
// Windows-1252 lacks become '?'.

// Wide to ANSI (Windows-1252), one character each; characters Windows-1252 lacks become '?'.
AnsiString WideToAnsi(const WideString& w);
// ANSI (Windows-1252) to wide; the five codes Windows-1252 leaves undefined stand for themselves.
WideString AnsiToWide(const AnsiString& s);

// UTF-8 to wide: sequences that are not UTF-8 become U+FFFD, characters beyond U+FFFF a
// surrogate pair. Empty for an empty text. Never reads past s.
WideString Utf8ToWide(const AnsiString& s);
// Wide to UTF-8: surrogate pairs become one 4-byte sequence, a lone surrogate U+FFFD.
AnsiString WideToUtf8(const WideString& w);
// The byte-wise decoder of systems without a UTF-8 conversion: a byte with bit 7 set followed by
// a continuation byte starts a 2-byte sequence (bit 5 clear) or a 3-byte one (bit 5 set and the
// third byte a continuation byte too); any other byte is the character of the same code.
// Writes at most dstSize characters; returns how many.
std::size_t Utf8ToWideBuf(const char* src, std::size_t srcLen, char16_t* dst, std::size_t dstSize);
// The unit-wise encoder of such systems: each 16-bit unit as 1, 2 or 3 bytes. Writes at most
// dstSize bytes and never the first bytes of a unit whose sequence does not fit; returns how many.
std::size_t WideToUtf8Buf(const char16_t* src, std::size_t srcLen, char* dst, std::size_t dstSize);

// Non-empty; the first character a letter A..Z/a..z, '_' or above 255; the others also digits,
// and '.' when allowDot is set.
bool IsIdentifierW(const WideString& s, bool allowDot);

// Paths take both "\" and "/" as separators.
// The text after the last separator (all of it when there is none).
WideString PathFileNameW(const WideString& path);
// The text up to and including the last separator; empty when there is none.
WideString PathFolderW(const WideString& path);
// "\\server\share\" of a UNC path (the whole text and a separator when the share has no
// separator after it), "C:\" of a drive path, "/" of a path starting with one "/"; otherwise
// the text unchanged.
WideString PathRootW(const WideString& path);
// From the last '.' on (the search does not stop at a separator); empty without a '.'.
WideString PathExtW(const WideString& path);

} // namespace txdv::vel
