/*
 * Builds the text of a bug-report mail as strings, with no I/O. Subjects become RFC 2047 encoded
 * words: Q words for Latin-1 text, else UTF-8 base64 words. The text body becomes 8bit ISO-8859-1
 * or base64 UTF-8, a choice that also keeps the boundary out of 8bit text. MailMessageHead emits
 * the headers, the preamble and the text part. Each attachment's AttachmentPartHead and base64
 * data follow, and MailClosingBoundary ends the message. DotStuffLines prepares the assembled text
 * for SMTP DATA.
 */
#include "crashreport/delivery/mail/mail_mime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
// MakeMailBody requires size + 1 <= 998, so an 8bit line holds at most 997 bytes.
constexpr std::size_t MaxLine = 998;
constexpr std::size_t MaxWord = 75;

// Keeps only the low byte of each UTF-16 unit. The result is the ISO-8859-1 text only when
// IsLatin1MailText accepted the input, which both callers here check first.
AnsiString Latin1Bytes(const WideString& text) {
    AnsiString out(text.size(), '\0');
    std::transform(text.begin(), text.end(), out.begin(), [](char16_t c) { return static_cast<char>(c); });
    return out;
}

// ASCII-only test that does not depend on the locale, unlike std::isalnum.
bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Splits text into lines at CR LF, lone CR or lone LF.
std::vector<AnsiString> SplitLines(const AnsiString& text) {
    // Starts with one empty line, so empty text gives one empty line and a trailing break gives an
    // empty last line: "a\n" gives {"a", ""}, which MakeMailBody joins back as "a" CR LF.
    std::vector<AnsiString> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as a single break: "a\r\n\nb" gives {"a", "", "b"}.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

AnsiString Base64Lines(const AnsiString& bytes, std::size_t lineChars) {
    const AnsiString all = Base64EncodeStr(bytes);
    AnsiString out;
    for (std::size_t i = 0; i < all.size(); i += lineChars) {
        if (i > 0) out += "\r\n";
        out.append(all, i, lineChars);
    }
    return out;
}

} // namespace

bool IsLatin1MailText(const WideString& text) {
    // Rejects 80..9F and everything above FF; empty text passes.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80 || (c >= 0xA0 && c <= 0xFF); });
}

AnsiString EncodeWordsUtf8(const AnsiString& utf8) {
    // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word of 72.
    constexpr std::size_t chunk = 45;
    AnsiString out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t end = std::min(utf8.size(), i + chunk);
        // Never end a word inside a character: back up over continuation bytes.
        while (end < utf8.size() && end > i + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64EncodeBuf(utf8.data() + i, static_cast<int>(end - i)) + "?=";
        // If byte i+45 continues a character that began at i+44, end backs up to i+44 and that
        // character opens the next word. The end > i + 1 test keeps at least one byte per word, so
        // the loop always advances.
        i = end;
    }
    return out;
}

AnsiString EncodeMailSubject(const WideString& subject) {
    // Control characters go before the Latin-1 test, so they neither force UTF-8 nor reach the
    // words.
    const WideString clean = StripControlChars(subject);
    if (!IsLatin1MailText(clean)) return EncodeWordsUtf8(WideToUtf8(clean));
    const AnsiString prefix = "=?ISO-8859-1?Q?";
    AnsiString out;
    AnsiString word;
    auto flush = [&] {
        if (!out.empty()) out += "\r\n ";
        out += prefix + word + "?=";
        word.clear();
    };
    for (char c : Latin1Bytes(clean)) {
        const auto b = static_cast<unsigned char>(c);
        // Every byte but a letter or digit is escaped, space included: "Ä b" gives "=C4=20b".
        AnsiString piece = IsAlnum(b) ? AnsiString(1, c) : AnsiString{'=', HexDigits[b >> 4], HexDigits[b & 15]};
        // Prefix (15) plus "?=" (2) leaves 58 text characters in a 75-character word. With 57
        // already in the word, a further "=E9" would make 77, so the word is flushed first.
        if (prefix.size() + word.size() + piece.size() + 2 > MaxWord) flush();
        word += piece;
    }
    // Flushes the last partial word. An empty subject still yields one word, with empty text.
    if (!word.empty() || out.empty()) flush();
    return out;
}

TMailBody MakeMailBody(const WideString& body) {
    if (IsLatin1MailText(body) && body.find(u'\0') == WideString::npos) {
        const AnsiString bytes = Latin1Bytes(body);
        // Boundary text inside an 8bit body would end the part early, so such a body goes out as
        // base64.
        if (bytes.find(MailBoundary) == AnsiString::npos) {
            const std::vector<AnsiString> lines = SplitLines(bytes);
            const bool fits = std::all_of(lines.begin(), lines.end(),
                                          [](const AnsiString& l) { return l.size() + 1 <= MaxLine; });
            if (fits) {
                TMailBody out{"iso-8859-1", "8bit", {}};
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (i > 0) out.Content += "\r\n";
                    // A line of only "." becomes ". ", so it cannot read as SMTP's end-of-data
                    // line.
                    out.Content += lines[i] == "." ? AnsiString(". ") : lines[i];
                }
                return out;
            }
        }
    }
    // 76 characters per line is MIME's base64 limit.
    return {"utf-8", "base64", Base64Lines(WideToUtf8(body), 76)};
}

AnsiString DotStuffLines(const AnsiString& text) {
    AnsiString out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '.' at the very start or right after CR LF is doubled: "a\r\n.b" becomes
        // "a\r\n..b".
        if (text[i] == '.' && (i == 0 || (i >= 2 && text[i - 1] == '\n' && text[i - 2] == '\r'))) out += '.';
        out += text[i];
    }
    return out;
}

AnsiString FormatMailDate(std::time_t utc) {
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&utc, &t);
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900.
    std::snprintf(buf, sizeof buf, "%d %s %d %02d:%02d:%02d UT", t.tm_mday, Months[t.tm_mon % 12], t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

AnsiString MakeMessageId(std::uint64_t fileTime) {
    AnsiString id = Int64ToHexPadA(static_cast<std::int64_t>(fileTime), 16, '0');
    if (!id.empty() && id[0] == '$') id[0] = '<';
    return id + "@velExcept>";
}

std::uint64_t CurrentFileTime() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // Nanoseconds since 1970 become 100 ns units, then the 1601-to-1970 distance in those units is
    // added.
    return static_cast<std::uint64_t>(since1970 / 100) + 116444736000000000ULL;
}

AnsiString MailMessageHead(const TMailHead& head) {
    // Reply-To repeats From when none is given.
    const WideString& replyTo = head.ReplyTo.empty() ? head.From : head.ReplyTo;
    AnsiString out;
    out += "To: " + EncodeMailAddress(head.To, true) + "\r\n";
    out += "From: " + EncodeMailAddress(head.From, true) + "\r\n";
    out += "Reply-To: " + EncodeMailAddress(replyTo, true) + "\r\n";
    out += "Subject: " + EncodeMailSubject(head.Subject) + "\r\n";
    out += "Date: " + head.Date + "\r\n";
    out += "Message-ID: " + head.MessageId + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + AnsiString(MailBoundary) + "\"\r\n";
    out += "\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    out += "\r\n";
    out += "--" + AnsiString(MailBoundary) + "\r\n";
    out += "Content-Type: text/plain; charset=\"" + head.Body.Charset + "\"\r\n";
    out += "Content-Transfer-Encoding: " + head.Body.Encoding + "\r\n";
    out += "\r\n";
    // Content has no trailing CR LF, so one is added before the next boundary line.
    out += head.Body.Content + "\r\n";
    return out;
}

AnsiString MimeParameter(std::string_view name, const WideString& value) {
    const WideString clean = StripControlChars(value);
    // Pure ASCII gets the quoted form. Any other character switches the whole value to RFC 2231
    // percent encoding.
    const bool ascii = std::all_of(clean.begin(), clean.end(), [](char16_t c) { return c < 0x80; });
    if (ascii) {
        AnsiString out = AnsiString(name) + "=\"";
        for (char16_t c : clean) {
            // a"b gives name="a\"b".
            if (c == u'"' || c == u'\\') out += '\\';
            out += static_cast<char>(c);
        }
        return out + "\"";
    }
    AnsiString out = AnsiString(name) + "*=UTF-8''";
    for (char c : WideToUtf8(clean)) {
        const auto b = static_cast<unsigned char>(c);
        // Letters, digits, '.', '-' and '_' stay literal. Every other UTF-8 byte becomes %XX, so
        // "é" gives %C3%A9.
        if (IsAlnum(b) || b == '.' || b == '-' || b == '_') {
            out += c;
        } else {
            out += {'%', HexDigits[b >> 4], HexDigits[b & 15]};
        }
    }
    return out;
}

AnsiString AttachmentPartHead(const WideString& name, std::string_view mimeType) {
    WideString fileName = PathFileNameW(StripControlChars(name));
    // An empty or dot-only name is replaced, so the part always carries a usable file name.
    if (fileName.empty() || fileName == u"." || fileName == u"..") fileName = u"attachment";
    AnsiString out = "--" + AnsiString(MailBoundary) + "\r\n";
    out += "Content-Type: " + AnsiString(mimeType) + "; " + MimeParameter("name", fileName) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; " + MimeParameter("filename", fileName) + "\r\n";
    out += "\r\n";
    return out;
}

AnsiString MailClosingBoundary() { return "--" + AnsiString(MailBoundary) + "--\r\n"; }

} // namespace txdv::vel
