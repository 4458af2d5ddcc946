/*
 * Makes multipart header texts safe and picks a multipart boundary. Part and file names and header
 * values are stripped of line-ending and NUL bytes. TBoundaryChooser is fed every unencoded
 * content in order, with EndContent between contents. It records the ending of each occurrence of
 * mail's boundary stem, carrying a short tail across Feed calls so that an occurrence split
 * between two calls is still seen. Boundary then gives mail's own boundary, or the first generated
 * variant no content holds.
 */
#include "crashreport/delivery/web/http_mime.h"

#include <cstdint>

#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr std::size_t kEndingLength = 8;
// The stem is mail's boundary without its last eight characters; Held collects the eight
// characters that follow each occurrence of the stem.
constexpr std::string_view kBoundaryStem = MailBoundary.substr(0, MailBoundary.size() - kEndingLength);

} // namespace

AnsiString FormDataName(const WideString& name) {
    AnsiString out;
    for (char c : WideToUtf8(name)) {
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (c == '"') {
            out += "%22";
            continue;
        }
        // A backslash is doubled so that a parser undoing backslash escapes reads it back as one.
        if (c == '\\') out += '\\';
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

void TBoundaryChooser::Feed(std::string_view bytes) {
    const std::size_t whole = kBoundaryStem.size() + kEndingLength;
    std::string text = Carry;
    text.append(bytes);
    std::size_t at = 0;
    while ((at = text.find(kBoundaryStem, at)) != std::string::npos) {
        // An occurrence whose ending is not complete yet stops the scan; its start is kept in
        // Carry and finished by the next Feed.
        if (at + whole > text.size()) break;
        Held.insert(text.substr(at + kBoundaryStem.size(), kEndingLength));
        ++at;
    }
    // What could still begin an occurrence that the next bytes complete.
    const std::size_t keep = std::min(text.size(), at != std::string::npos ? text.size() - at : whole - 1);
    Carry = text.substr(text.size() - std::min(keep, whole - 1));
}

std::string TBoundaryChooser::Boundary() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string stated(MailBoundary.substr(kBoundaryStem.size()));
    if (!Held.contains(stated)) return std::string(MailBoundary);
    // Variants come from stepping a fixed start value by a fixed step; the eight hex digits of
    // each value, most significant first, form the ending. The loop ends because Held holds only
    // finitely many endings.
    std::uint32_t value = 0x4E56C2A1u;
    for (;;) {
        value += 0x9E3779B9u;
        std::string ending(kEndingLength, '0');
        for (std::size_t i = 0; i < kEndingLength; ++i) ending[i] = kHex[(value >> (28 - 4 * i)) & 15];
        if (!Held.contains(ending)) return std::string(kBoundaryStem) + ending;
    }
}

} // namespace txdv::vel
