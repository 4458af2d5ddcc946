/*
 * Makes header texts from names and values. A name that is not printable ASCII goes out as one
 * base64 encoded word. Values and quoted parameters lose CR, LF and NUL, so they cannot end or
 * split a header line.
 */
#include "crashreport/delivery/http_mime.h"

#include <algorithm>

#include "crashreport/foundation/vel_crypt.h"
#include "crashreport/foundation/vel_texts.h"

namespace txdv::vel {

AnsiString EncodedWordUtf8(const WideString& text) { return "=?UTF-8?B?" + Base64EncodeStr(WideToUtf8(text)) + "?="; }

AnsiString HeaderWord(const WideString& text) {
    // Printable ASCII only, so a tab or any other control character also forces the encoded word.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; });
    return ascii ? WideToUtf8(text) : EncodedWordUtf8(text);
}

AnsiString QuotedParameter(const AnsiString& text) {
    AnsiString out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

AnsiString HeaderValue(const AnsiString& text) {
    AnsiString out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
    return out;
}

} // namespace txdv::vel
