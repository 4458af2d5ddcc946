/*
 * Formats integers as padded decimal or '$'-prefixed hex text, sizes as Bytes/KB/MB/GB with the
 * locale's decimal separator, and system error numbers as single-line text, each in an ANSI and a
 * wide form. Also converts wide (UTF-16) text to and from Windows-1252 and UTF-8, and splits wide
 * paths into file name, folder, root and extension. Each ANSI/wide pair shares one template here
 * or in the text kit, so the two forms of a pair format alike. ANSI text made from wide text goes
 * through WideToCp1252, which writes '?' for characters it cannot map.
 */
#include "crashreport/foundation/text/texts.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>

#include "crashreport/foundation/text/text_kit.h"

namespace txdv::vel {

namespace {

template <class C>
std::basic_string<C> Widen(std::string_view ascii) {
    // Each char is copied by value. The digit strings passed in are ASCII, so they map one-to-one.
    return std::basic_string<C>(ascii.begin(), ascii.end());
}

// One code point as UTF-16: a surrogate pair beyond U+FFFF.
void AppendUtf16(WideString& out, char32_t cp) {
    // Example: U+1F600 becomes 0xF600 after subtraction, then 0xD800+0x3D = 0xD83D and
    // 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Digits of value in the given base, lower case, no leading zeros.
std::string Digits(std::uint64_t value, unsigned base) {
    // 24 bytes hold the 20 decimal digits of 2^64-1. Digits are written backward from the end, and
    // the do-while makes zero give "0".
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return std::string(p, buf + sizeof buf);
}

template <class C>
std::basic_string<C> DecimalPad(bool negative, std::uint64_t magnitude, int width, C fill) {
    std::basic_string<C> text = Widen<C>(Digits(magnitude, 10));
    const long long target = width < 0 ? -static_cast<long long>(width) : width;
    // A '-' kept in front of digit fill is not counted: -5 at width 3 with '0' is "-005".
    const bool signOutside = negative && width > 0 && kit::IsDecimalDigit(fill);
    if (negative) text.insert(text.begin(), C('-'));
    const long long counted = static_cast<long long>(text.size()) - (signOutside ? 1 : 0);
    if (target > counted) kit::Pad(text, static_cast<int>(target - counted), width > 0, fill);
    return text;
}

template <class C>
std::basic_string<C> SignedPad(std::int64_t value, int width, C fill) {
    // Negating through uint64_t keeps INT64_MIN in range, because its magnitude 2^63 fits
    // unsigned.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return DecimalPad(value < 0, magnitude, width, fill);
}

template <class C>
bool IsHexDigit(C fill) {
    const unsigned c = kit::Code(fill);
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

template <class C>
std::basic_string<C> HexPad(const std::string& digits, int width, C fill) {
    const long long target = width < 0 ? -static_cast<long long>(width) : width;
    std::basic_string<C> text = Widen<C>(digits);
    // For a non-hex fill and width >= 0, the digits are padded to the width and the fill goes
    // before the '$': 0xAB at width 4 with ' ' gives "  $ab". Otherwise the padding follows '$',
    // as in "$00ab".
    if (width >= 0 && !IsHexDigit(fill)) {
        text.insert(text.begin(), C('$'));
        const long long missing = target + 1 - static_cast<long long>(text.size());
        if (missing > 0) text.insert(0, static_cast<std::size_t>(missing), fill);
        return text;
    }
    const long long missing = target - static_cast<long long>(text.size());
    if (missing > 0) kit::Pad(text, static_cast<int>(missing), width > 0, fill);
    text.insert(text.begin(), C('$'));
    return text;
}

std::string Hex64Digits(std::uint64_t value) {
    const auto high = static_cast<std::uint32_t>(value >> 32);
    const auto low = static_cast<std::uint32_t>(value);
    // When the high half is nonzero, the low half is zero-padded to 8 digits: 0x100000001 gives
    // "1" + "0000000" + "1".
    if (high == 0) return Digits(low, 16);
    std::string lowDigits = Digits(low, 16);
    return Digits(high, 16) + std::string(8 - lowDigits.size(), '0') + lowDigits;
}

} // namespace

AnsiString IntToStrPadA(std::int32_t value, int width, char fill) { return SignedPad(value, width, fill); }
WideString IntToStrPadW(std::int32_t value, int width, char16_t fill) { return SignedPad(value, width, fill); }
AnsiString UIntToStrPadA(std::uint32_t value, int width, char fill) { return DecimalPad(false, value, width, fill); }
WideString UIntToStrPadW(std::uint32_t value, int width, char16_t fill) { return DecimalPad(false, value, width, fill); }
AnsiString Int64ToStrPadA(std::int64_t value, int width, char fill) { return SignedPad(value, width, fill); }
WideString Int64ToStrPadW(std::int64_t value, int width, char16_t fill) { return SignedPad(value, width, fill); }

AnsiString IntToHexPadA(std::int32_t value, int width, char fill) {
    // Negative values show their 32-bit two's complement; -1 gives "ffffffff".
    return HexPad(Digits(static_cast<std::uint32_t>(value), 16), width, fill);
}
WideString IntToHexPadW(std::int32_t value, int width, char16_t fill) {
    return HexPad(Digits(static_cast<std::uint32_t>(value), 16), width, fill);
}
AnsiString UIntToHexPadA(std::uint32_t value, int width, char fill) { return HexPad(Digits(value, 16), width, fill); }
WideString UIntToHexPadW(std::uint32_t value, int width, char16_t fill) { return HexPad(Digits(value, 16), width, fill); }
AnsiString Int64ToHexPadA(std::int64_t value, int width, char fill) {
    return HexPad(Hex64Digits(static_cast<std::uint64_t>(value)), width, fill);
}

WideString SignTextW(bool flag) { return flag ? u"+" : u"-"; }

char16_t LocaleDecimalSep() {
    // Zero marks the value as not yet known, which is why a zero separator is never stored.
    static std::atomic<char16_t> cached{0}; // constant-initialised: no start-up order involved
    if (const char16_t known = cached.load()) return known;
    // A comma is kept when the locale gives no radix text, or when that text does not decode to
    // one non-zero character within one UTF-16 unit.
    char16_t sep = u',';
    if (const char* radix = nl_langinfo(RADIXCHAR); radix != nullptr && radix[0] != '\0') {
        std::mbstate_t state{};
        wchar_t wc = 0;
        const std::size_t used = std::mbrtowc(&wc, radix, std::strlen(radix), &state);
        if (used != static_cast<std::size_t>(-1) && used != static_cast<std::size_t>(-2) && wc != 0 &&
            static_cast<std::uint32_t>(wc) <= 0xFFFF) {
            sep = static_cast<char16_t>(wc);
        }
    }
    char16_t expected = 0;
    // If threads race, only the first stored value survives, and every caller returns that one.
    // Later locale changes are not seen.
    cached.compare_exchange_strong(expected, sep);
    return cached.load();
}

WideString SizeTextW(std::int64_t size) {
    // Only the magnitude is shown, so -2048 gives "2,00 KB" when the separator is a comma.
    const std::uint64_t magnitude = size < 0 ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
    if (magnitude < 1024) return Widen<char16_t>(Digits(magnitude, 10)) + u" Bytes";
    std::uint64_t hundredths;
    const char16_t* unit;
    if (magnitude < 1048576ULL) {
        // Hundredths of the unit, truncated. Example: 1536 gives 1536*100/1024 = 150, shown as
        // "1,50 KB".
        hundredths = magnitude * 100 / 1024;
        unit = u" KB";
    } else if (magnitude < 1073741824ULL) {
        hundredths = (magnitude / 1024) * 100 / 1024;
        unit = u" MB";
    } else {
        hundredths = ((magnitude / 1024) / 1024) * 100 / 1024;
        unit = u" GB";
    }
    WideString text = Widen<char16_t>(Digits(hundredths, 10));
    // Guarantees at least one digit before the separator that is inserted two places from the end.
    if (text.size() < 3) text.insert(0, 3 - text.size(), u'0');
    text.insert(text.size() - 2, 1, LocaleDecimalSep());
    return text + unit;
}

namespace {

// The system's text for an error number, empty when it has none (glibc names every number it
// has a text for).
std::string SystemErrorText(std::uint32_t code) {
    // Codes above INT_MAX cannot be passed as int. A null name from strerrorname_np marks a number
    // with no text, and such numbers fall back to the generic text.
    if (code > 0x7FFFFFFFu || strerrorname_np(static_cast<int>(code)) == nullptr) return {};
    char buf[512];
    // The GNU strerror_r returns a pointer that may point to buf or to a static string, so the
    // result is read, not buf.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string();
}

// The system's texts come in the character set of the thread's locale, which need not be
// UTF-8 (an ISO-8859-1 locale gives "accord\xE9e"); a byte the locale cannot read becomes U+FFFD.
WideString LocaleToWide(std::string_view text) {
    WideString out;
    out.reserve(text.size());
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data(), text.size(), &state);
        // An invalid or incomplete sequence costs one byte and one U+FFFD, and the conversion
        // state is reset for the next byte.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(0xFFFD);
            text.remove_prefix(1);
            state = std::mbstate_t{};
            continue;
        }
        AppendUtf16(out, static_cast<char32_t>(c));
        // mbrtowc returns 0 for an embedded NUL; advancing at least one byte keeps the loop
        // moving.
        text.remove_prefix(std::max<std::size_t>(n, 1));
    }
    return out;
}

template <class C>
std::basic_string<C> ErrorText(std::basic_string<C> text, std::uint32_t code) {
    if (text.empty()) {
        // The fallback is UnscrambledName's word, a space, and the code from UIntToHexPadA at
        // width 1 with '0' fill, which therefore starts with '$'.
        const std::string word = UnscrambledName(ScrambledName::ErrorWord);
        return Widen<C>(word) + C(' ') + Widen<C>(UIntToHexPadA(code, 1, '0'));
    }
    // CR becomes a space and LF is dropped, so the text stays on one line.
    std::replace(text.begin(), text.end(), C('\r'), C(' '));
    std::erase(text, C('\n'));
    return text;
}

// Windows-1252 codes 0x80..0x9F; the five codes Windows leaves undefined stand for themselves.
constexpr char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char WideToCp1252(char16_t c) {
    // Codes below 0x80 and from 0xA0 to 0xFF keep their value. Others are looked up in Cp1252High,
    // and anything not found, including every code above 0xFF outside the table, becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    const auto* hit = std::find(std::begin(Cp1252High), std::end(Cp1252High), c);
    return hit != std::end(Cp1252High) ? static_cast<char>(0x80 + (hit - std::begin(Cp1252High))) : '?';
}

} // namespace

AnsiString WideToAnsi(const WideString& w) {
    AnsiString text(w.size(), '\0');
    std::transform(w.begin(), w.end(), text.begin(), WideToCp1252);
    return text;
}

WideString AnsiToWide(const AnsiString& s) {
    WideString text(s.size(), u'\0');
    std::transform(s.begin(), s.end(), text.begin(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x80..0x9F go through the same table, so AnsiToWide undoes WideToCp1252 for every
        // byte that function can produce other than '?'.
        return u >= 0x80 && u < 0xA0 ? Cp1252High[u - 0x80] : static_cast<char16_t>(u);
    });
    return text;
}

WideString ErrorCodeTextW(std::uint32_t code) { return ErrorText(LocaleToWide(SystemErrorText(code)), code); }

AnsiString ErrorCodeTextA(std::uint32_t code) {
    // The locale's bytes are decoded to wide first and then written as Windows-1252.
    return ErrorText(WideToAnsi(LocaleToWide(SystemErrorText(code))), code);
}

// --- UTF-8

namespace {

constexpr char16_t Replacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at s[0..n) and its code point, or the length of its
// longest well-formed beginning (at least 1) and no code point.
std::size_t DecodeOne(const unsigned char* s, std::size_t n, char32_t& cp) {
    // Leads C0, C1 and F5..FF never start a sequence. lo and hi narrow the second byte to exclude
    // overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    const unsigned char b = s[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        cp = Replacement;
        return 1;
    }
    // Example: for E2 82 AC, need is 3 and value starts as E2 & 0x0F = 2. Then (2<<6)|2 = 0x82,
    // and (0x82<<6)|0x2C = 0x20AC.
    char32_t value = b & (0xFF >> (need + 1));
    for (std::size_t i = 1; i < need; ++i) {
        const bool ok = i < n && (i == 1 ? (s[1] >= lo && s[1] <= hi) : IsContinuation(s[i]));
        if (!ok) {
            cp = Replacement;
            // A broken sequence such as E2 82 followed by 'A' returns 2, so 'A' is decoded next
            // and the two bytes give a single U+FFFD.
            return i;
        }
        value = (value << 6) | (s[i] & 0x3F);
    }
    cp = value;
    return need;
}

} // namespace

WideString Utf8ToWide(const AnsiString& s) {
    WideString out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        i += DecodeOne(p + i, s.size() - i, cp);
        AppendUtf16(out, cp);
    }
    return out;
}

namespace {

std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

AnsiString WideToUtf8(const WideString& w) {
    AnsiString out;
    // One UTF-16 unit needs at most 3 bytes, and a surrogate pair gives 4 bytes for 2 units.
    out.reserve(w.size() * 3);
    char seq[4];
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t cp = w[i];
        if (IsHighSurrogate(w[i]) && i + 1 < w.size() && IsLowSurrogate(w[i + 1])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, and the low unit is
            // skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(w[i]) || IsLowSurrogate(w[i])) {
            // A surrogate without its partner is written as U+FFFD.
            cp = Replacement;
        }
        out.append(seq, EncodeUtf8(cp, seq));
    }
    return out;
}

std::size_t Utf8ToWideBuf(const char* src, std::size_t srcLen, char16_t* dst, std::size_t dstSize) {
    if (src == nullptr || dst == nullptr) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::size_t i = 0, n = 0;
    // Stops when dst is full and returns the number of units written.
    while (i < srcLen && n < dstSize) {
        const unsigned b = s[i];
        unsigned value = b;
        std::size_t used = 1;
        // A byte followed by a continuation byte takes two bytes when bit 0x20 is clear. Otherwise
        // it takes three bytes, masked to 16 bits, when a second continuation byte follows. Any
        // other byte is stored as its own value.
        if ((b & 0x80) != 0 && i + 1 < srcLen && IsContinuation(s[i + 1])) {
            if ((b & 0x20) == 0) {
                value = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
                used = 2;
            } else if (i + 2 < srcLen && IsContinuation(s[i + 2])) {
                value = ((b << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)) & 0xFFFF;
                used = 3;
            }
        }
        dst[n++] = static_cast<char16_t>(value);
        i += used;
    }
    return n;
}

// Each unit is encoded on its own, and a character whose bytes would not fit ends the copy, so dst
// never holds a partial sequence. Returns the bytes written, with no terminator.
std::size_t WideToUtf8Buf(const char16_t* src, std::size_t srcLen, char* dst, std::size_t dstSize) {
    if (src == nullptr || dst == nullptr) return 0;
    std::size_t n = 0;
    char seq[4];
    for (std::size_t i = 0; i < srcLen; ++i) {
        const std::size_t len = EncodeUtf8(src[i], seq);
        if (n + len > dstSize) break;
        std::memcpy(dst + n, seq, len);
        n += len;
    }
    return n;
}

// --- identifiers and paths

bool IsIdentifierW(const WideString& s, bool allowDot) {
    if (s.empty()) return false;
    // Any character above 255 counts as a letter. Digits, and with allowDot also '.', may follow
    // the first character, so "a.b" passes only with allowDot.
    auto isStart = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c > 255; };
    if (!isStart(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char16_t c) {
        return isStart(c) || (c >= u'0' && c <= u'9') || (allowDot && c == u'.');
    });
}

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::size_t LastSeparator(const WideString& path) {
    const auto hit = std::find_if(path.rbegin(), path.rend(), IsSeparator);
    // Turns the reverse iterator into a forward index. For "a/b" the hit is one step from rbegin,
    // and rend()-hit-1 gives 1.
    return hit == path.rend() ? WideString::npos : static_cast<std::size_t>(path.rend() - hit - 1);
}

} // namespace

WideString PathFileNameW(const WideString& path) {
    const auto sep = LastSeparator(path);
    // With no separator the whole path is the file name, and the folder below is empty.
    return sep == WideString::npos ? path : path.substr(sep + 1);
}

WideString PathFolderW(const WideString& path) {
    const auto sep = LastSeparator(path);
    // The folder keeps its trailing separator: "C:\x\y.txt" gives "C:\x\".
    return sep == WideString::npos ? WideString() : path.substr(0, sep + 1);
}

WideString PathRootW(const WideString& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // The server name takes at least the third character, so its separator is looked for
        // from the fourth on; the share's separator is the one after that.
        std::size_t end = path.size();
        const auto afterServer = std::find_if(path.begin() + std::min<std::size_t>(3, path.size()), path.end(), IsSeparator);
        if (afterServer != path.end()) {
            const auto afterShare = std::find_if(afterServer + 1, path.end(), IsSeparator);
            if (afterShare != path.end()) end = static_cast<std::size_t>(afterShare - path.begin());
        }
        // The root gets the first character appended as its separator. "\\srv\share\dir" ends at
        // the separator after "share", giving "\\srv\share\". With no separator after the share,
        // the whole path is taken.
        return path.substr(0, end) + path[0];
    }
    if (path.size() >= 2 && path[1] == u':') {
        // "c:/x" gives "c:/", and a bare "C:" gives "C:\".
        const char16_t sep = path.size() > 2 && path[2] == u'/' ? u'/' : u'\\';
        return WideString{path[0], u':', sep};
    }
    if (!path.empty() && path[0] == u'/') return u"/";
    // A path with no recognised root comes back unchanged.
    return path;
}

WideString PathExtW(const WideString& path) {
    // The last '.' is searched across the whole path, separators included, and the result keeps
    // the dot: "x.txt" gives ".txt".
    const auto dot = path.rfind(u'.');
    return dot == WideString::npos ? WideString() : path.substr(dot);
}

} // namespace txdv::vel
