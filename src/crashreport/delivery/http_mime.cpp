#include "crashreport/delivery/http_mime.h"

#include <algorithm>

#include "crashreport/foundation/vel_crypt.h"
#include "crashreport/foundation/vel_texts.h"

namespace txdv::vel {

bool FitsLatin1(const WideString& text) {
    for (char16_t c : text) {
        if (c > 0xFF || (c >= 0x80 && c <= 0x9F)) return false;
    }
    return true;
}

AnsiString ToLatin1(const WideString& text) {
    AnsiString out;
    out.reserve(text.size());
    for (char16_t c : text) out += c > 0xFF ? '?' : static_cast<char>(c);
    return out;
}

AnsiString EncodedWordUtf8(const WideString& text) { return "=?UTF-8?B?" + Base64EncodeStr(WideToUtf8(text)) + "?="; }

AnsiString HeaderWord(const WideString& text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; });
    return ascii ? ToLatin1(text) : EncodedWordUtf8(text);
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

AnsiString MimeTypeForFile(const WideString& fileName) {
    const WideString ext = PathExtW(PathFileNameW(fileName));
    if (EqualTextW(ext, u".txt") || EqualTextW(ext, u".mbr") || EqualTextW(ext, u".ini")) return "text/plain";
    if (EqualTextW(ext, u".jpg") || EqualTextW(ext, u".jpeg")) return "image/jpeg";
    if (EqualTextW(ext, u".png")) return "image/png";
    if (EqualTextW(ext, u".zip")) return "application/zip";
    return "application/octet-stream";
}

WideString BareMailAddress(const WideString& value) {
    if (value.empty()) return value;
    const std::size_t lt = value.find(u'<');
    WideString address = lt == WideString::npos ? value : value.substr(lt);
    WideString out;
    for (char16_t c : address) {
        if (c != u'<' && c != u'>') out += c;
    }
    return out;
}

} // namespace txdv::vel
