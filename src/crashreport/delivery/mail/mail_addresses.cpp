/*
 * Builds the forms of a mail address from user text. EncodeMailAddress and SplitMailAddresses
 * first drop control characters, then split at the first "<" into a display name and the address
 * between the brackets. EncodeMailAddress brackets the address as UTF-8 and, for a header, puts
 * the display name before it: unquoted, quoted again or as encoded words. The list helpers turn
 * ";" into "," before items are counted and picked by number.
 */
#include "crashreport/delivery/mail/mail_addresses.h"

#include <algorithm>

#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// 0..31 and DEL, so tabs, CR and LF are removed as well.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// The characters that RFC 5322 allows in an unquoted display name besides letters and digits.
bool IsAtomChar(char16_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
    // "." and "," are not in this set, so a name such as "J. Doe" goes out quoted.
    return std::u16string_view(u"!#$%&'*+-/=?^_`{|}~").find(c) != std::u16string_view::npos;
}

bool IsAscii(const WideString& s) {
    // Any code unit from 0x80 up, surrogate halves included, sends the name down the encoded-words
    // path.
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

// Built by appending: GCC 12 warns falsely about "literal" + std::string&& (-Wrestrict).
AnsiString Bracketed(const AnsiString& address) {
    AnsiString out = "<";
    out += address;
    out += '>';
    return out;
}

// "<" + the address between "<" (at pos) and the next ">", without further angle brackets.
AnsiString AngleAddress(const WideString& text, std::size_t pos) {
    // Without a ">" everything after "<" is taken. Example: "Bob <a@b> x" with pos 4 gives "a@b",
    // stray "<" removed and blanks trimmed, then "<a@b>".
    const std::size_t close = text.find(u'>', pos + 1);
    WideString inner = text.substr(pos + 1, close == WideString::npos ? WideString::npos : close - pos - 1);
    std::erase(inner, u'<');
    TrimW(inner);
    return Bracketed(WideToUtf8(inner));
}

// A display name someone may have quoted already loses its quotes before it is quoted again.
WideString Unquote(WideString name) {
    // Only a name that both starts and ends with a quote is unquoted; a lone quote character stays
    // as it is.
    if (name.size() < 2 || name.front() != u'"' || name.back() != u'"') return name;
    WideString out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        // A backslash takes the next character literally, unless that next character is the
        // closing quote; then the backslash itself is kept. Example: "a\"b" in quotes gives a"b.
        if (name[i] == u'\\' && i + 2 < name.size()) ++i;
        out += name[i];
    }
    return out;
}

AnsiString DisplayName(const WideString& name) {
    if (!IsAscii(name)) return EncodeWordsUtf8(WideToUtf8(name));
    // Every code unit is below 0x80 here, so narrowing each one to char loses nothing.
    const AnsiString ascii(name.begin(), name.end());
    if (std::all_of(name.begin(), name.end(), IsAtomChar)) return ascii;
    AnsiString quoted = "\"";
    for (char c : ascii) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

WideString StripControlChars(const WideString& text) {
    WideString out = text;
    std::erase_if(out, IsControl);
    return out;
}

int CountMailAddresses(WideString& list) {
    // The caller's list is rewritten in place, so later MailAddressAt calls see the tidied form.
    std::replace(list.begin(), list.end(), u';', u',');
    TidyListW(list, u',');
    return CountItemsW(list, u',');
}

WideString MailAddressAt(const WideString& list, int n) { return TrimCopyW(GetItemW(list, n, u',')); }

AnsiString EncodeMailAddress(const WideString& address, bool forHeader) {
    const WideString clean = TrimCopyW(StripControlChars(address));
    const std::size_t lt = clean.find(u'<');
    if (lt == WideString::npos) {
        // With no "<" the whole text, minus any ">", is the address.
        WideString bare = clean;
        std::erase(bare, u'>');
        return Bracketed(WideToUtf8(bare));
    }
    const AnsiString addressPart = AngleAddress(clean, lt);
    if (!forHeader) return addressPart;
    const WideString name = Unquote(TrimCopyW(clean.substr(0, lt)));
    // An empty name, or one that was only "" in quotes, still leaves the leading blank.
    if (name.empty()) return " " + addressPart;
    return DisplayName(name) + " " + addressPart;
}

std::pair<WideString, WideString> SplitMailAddresses(const WideString& address) {
    const WideString clean = StripControlChars(address);
    const std::size_t lt = clean.find(u'<');
    // Here neither part is trimmed.
    if (lt == WideString::npos) return {clean, u"SMTP:" + clean};
    const std::size_t gt = clean.find(u'>', lt + 1);
    const WideString inner = clean.substr(lt + 1, gt == WideString::npos ? WideString::npos : gt - lt - 1);
    return {TrimCopyW(clean.substr(0, lt)), u"SMTP:" + TrimCopyW(inner)};
}

// The argument is ignored.
bool IsOnline(bool /*tryToConnect*/) { return true; }

} // namespace txdv::vel
