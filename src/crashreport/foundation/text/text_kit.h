/*
 * Generic helpers over a character type C (char or char16_t) for comparison, searching, trimming,
 * substring and deletion, padding, integer parsing and delimited lists. Case-insensitive work goes
 * through Fold, which maps only codes below 256 through LowerCaseTable, and SameRun builds on it.
 * FindIn is the single search engine behind FindSubStr (0-based, raw pointers), Pos (1-based) and
 * ReplaceEngine. ReplaceEngine builds a new string in one pass and can use FindStraddling to catch
 * occurrences that form across the end of a replacement and the text after it.
 */
#pragma once
// The one implementation behind each ANSI/wide pair of the string toolkit (char and char16_t).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel::kit {

// A char is read as unsigned, so byte 0xE9 gives 233 rather than a negative value that could not
// index the 256-entry tables.
inline unsigned Code(char c) { return static_cast<unsigned char>(c); }
inline unsigned Code(char16_t c) { return c; }

// Case folding through the lower-case table; wide characters above 255 fold to themselves, so a
// character below 256 never equals one above.
template <class C>
C Fold(C c) {
    const unsigned u = Code(c);
    return u < 256 ? static_cast<C>(LowerCaseTable[u]) : c;
}

template <class C>
bool SameChar(C a, C b, bool ignoreCase) {
    return ignoreCase ? Fold(a) == Fold(b) : a == b;
}

template <class C>
bool SameRun(const C* a, const C* b, std::size_t n, bool ignoreCase) {
    // The case-sensitive path compares the whole run at once; the folded path must compare one
    // character at a time.
    if (!ignoreCase) return std::char_traits<C>::compare(a, b, n) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

template <class C>
bool EqualText(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    // Always case-insensitive. The sizes must match first because SameRun reads a.size()
    // characters from both views.
    return a.size() == b.size() && SameRun(a.data(), b.data(), a.size(), true);
}

template <class C>
int StrLen(const C* p) {
    // A null pointer counts as empty. A longer length is capped at EndOfText so that it fits in
    // int.
    if (p == nullptr) return 0;
    const auto n = std::char_traits<C>::length(p);
    return static_cast<int>(std::min<std::size_t>(n, EndOfText));
}

template <class C>
void Trim(std::basic_string<C>& s) {
    // Characters in TrimSet are stripped from both ends. A string made only of them becomes empty,
    // which the early return handles.
    auto keep = [](C c) { return !TrimSet.Contains(c); };
    const auto first = std::find_if(s.begin(), s.end(), keep);
    if (first == s.end()) {
        s.clear();
        return;
    }
    // base() of the reverse iterator points one past the last kept character, so [first, last)
    // includes it.
    const auto last = std::find_if(s.rbegin(), s.rend(), keep).base();
    s = std::basic_string<C>(first, last);
}

// Substring (start, count), start 1-based: a start below 1 counts from 1, counts are clamped.
template <class C>
std::basic_string<C> Copy(const std::basic_string<C>& s, long long start, long long count) {
    // Example: Copy("hello", 0, 3) moves start to 1 and gives "hel". Copy("hello", 4, 10) clamps
    // count to 5-4+1=2 and gives "lo".
    if (start < 1) start = 1;
    const auto len = static_cast<long long>(s.size());
    if (count <= 0 || start > len) return {};
    count = std::min(count, len - start + 1);
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

template <class C>
std::basic_string<C> DeleteRangeCopy(const std::basic_string<C>& s, long long start, long long count) {
    const auto len = static_cast<long long>(s.size());
    // Unlike Copy, a start below 1 is not moved to 1, and the string comes back unchanged.
    // Example: DeleteRangeCopy("hello", 2, 2) erases "el" and gives "hlo".
    if (start < 1 || start > len || count <= 0) return s;
    count = std::min(count, len - start + 1);
    std::basic_string<C> r = s;
    r.erase(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
    return r;
}

// 0-based search over start positions from..to (backward when to < from), clamped to the
// positions where sub fits. -1 when nothing matches.
template <class C>
long long FindIn(const C* sub, std::size_t subLen, const C* s, std::size_t sLen, long long from, long long to,
                 bool ignoreCase) {
    // An empty sub, or one longer than s, never matches. last is the highest start at which sub
    // still fits; for sLen 10 and subLen 3 it is 7.
    if (subLen == 0 || subLen > sLen) return -1;
    const long long last = static_cast<long long>(sLen - subLen);
    if (from <= to) {
        from = std::max(from, 0LL);
        to = std::min(to, last);
        if (from > to) return -1;
        if (!ignoreCase) {
            // The window ends subLen-1 characters past to, so find can only report starts in
            // from..to.
            const std::basic_string_view<C> window(s + from, static_cast<std::size_t>(to - from) + subLen);
            const auto hit = window.find(std::basic_string_view<C>(sub, subLen));
            return hit == window.npos ? -1 : from + static_cast<long long>(hit);
        }
        // The folded first character screens each start before the full folded compare.
        const C first = Fold(sub[0]);
        for (long long i = from; i <= to; ++i) {
            if (Fold(s[i]) == first && SameRun(s + i, sub, subLen, true)) return i;
        }
        return -1;
    }
    // Backward search clamps from down to last and to up to 0. rfind in the window from to to
    // from+subLen then gives the highest matching start.
    from = std::min(from, last);
    to = std::max(to, 0LL);
    if (from < to) return -1;
    if (!ignoreCase) {
        const std::basic_string_view<C> window(s + to, static_cast<std::size_t>(from - to) + subLen);
        const auto hit = window.rfind(std::basic_string_view<C>(sub, subLen));
        return hit == window.npos ? -1 : to + static_cast<long long>(hit);
    }
    for (long long i = from; i >= to; --i) {
        if (SameRun(s + i, sub, subLen, true)) return i;
    }
    return -1;
}

// The fourth parameter is the end and the fifth the start of the 0-based range. They reach FindIn
// in its from, to order.
template <class C>
int FindSubStr(const C* sub, const C* s, int subLen, int to, int from, bool ignoreCase, int sLen) {
    if (sub == nullptr || s == nullptr || subLen < 0 || sLen < 0) return -1;
    // A length of 0 means that the string is measured with StrLen, so a null-terminated string can
    // be passed with length 0. Null pointers and negative lengths give -1.
    if (subLen == 0) subLen = StrLen(sub);
    if (sLen == 0) sLen = StrLen(s);
    return static_cast<int>(FindIn(sub, static_cast<std::size_t>(subLen), s, static_cast<std::size_t>(sLen), from,
                                   to, ignoreCase));
}

template <class C>
int Pos(std::basic_string_view<C> sub, std::basic_string_view<C> s, int from, int to, bool ignoreCase) {
    // Example: Pos("lo", "hello", 1, 5) searches 0-based starts 0..4, which FindIn clamps to 0..3.
    // It hits at 3 and returns 4. A non-positive from or to returns 0.
    if (from <= 0 || to <= 0) return 0;
    const long long hit = FindIn(sub.data(), sub.size(), s.data(), s.size(), from - 1LL, to - 1LL, ignoreCase);
    return hit < 0 ? 0 : static_cast<int>(hit + 1);
}

template <class C>
bool Starts(std::basic_string_view<C> sub, std::basic_string_view<C> s, bool ignoreCase) {
    // SameRun compares the first sub.size() characters of s, so an empty sub always starts s.
    return sub.size() <= s.size() && SameRun(s.data(), sub.data(), sub.size(), ignoreCase);
}

// First 1-based position in from..to (backward when to < from) whose character is (or, with
// member false, is not) in set; 0 when none. Only the part of the range that lies in the text
// is searched: a range wholly outside it finds nothing. EndOfText stands for the last position.
template <class C>
int PosInSet(const VelCharSet& set, std::basic_string_view<C> s, int from, int to, bool member) {
    const long long len = static_cast<long long>(s.size());
    const bool backward = to < from;
    const long long a = from == EndOfText ? len : from, b = to == EndOfText ? len : to;
    // Example: for length 5, from 7 and to 3, the search runs backward with low 3 and high
    // min(7,5)=5, scanning positions 5, 4, 3.
    const long long low = std::max(backward ? b : a, 1LL), high = std::min(backward ? a : b, len);
    for (long long p = backward ? high : low; p >= low && p <= high; p += backward ? -1 : 1)
        if (set.Contains(s[static_cast<std::size_t>(p - 1)]) == member) return static_cast<int>(p);
    return 0;
}

template <class C>
bool IsDecimalDigit(C c) {
    return Code(c) >= '0' && Code(c) <= '9';
}

template <class C>
void Pad(std::basic_string<C>& s, int count, bool left, C fill) {
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    if (!left) {
        s.append(n, fill);
    } else if (!s.empty() && s[0] == C('-') && IsDecimalDigit(fill)) {
        s.insert(1, n, fill);
    } else {
        s.insert(0, n, fill);
    }
}

// Pads to |width| characters, in front for width > 0, at the end for width < 0.
template <class C>
std::basic_string<C> PadCopy(std::basic_string<C> s, long long width, C fill) {
    // Here the sign counts toward the width: "-5" at width 3 with '0' gives "-05", and width -4
    // with '.' turns "ab" into "ab..".
    const long long target = width < 0 ? -width : width;
    const long long missing = target - static_cast<long long>(s.size());
    if (missing > 0) Pad(s, static_cast<int>(missing), width > 0, fill);
    return s;
}

template <class C>
std::int32_t ParseInt(bool hex, std::basic_string_view<C> text, int length) {
    if (length <= 0 || text.empty()) return 0;
    // At most length characters are read, and never more than the view holds.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), text.size());
    std::size_t i = 0;
    const bool negative = text[0] == C('-');
    if (negative) i = 1;
    const std::uint32_t base = hex ? 16 : 10;
    std::uint32_t value = 0;
    // Every character after an optional leading '-' adds DigitValueTable's entry for its low byte.
    // Arithmetic is unsigned 32-bit, so the value wraps modulo 2^32.
    for (; i < n; ++i) value = value * base + DigitValueTable[Code(text[i]) & 0xFF];
    // Negating in unsigned arithmetic and then casting gives the two's-complement result.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

template <class C>
int CountItems(std::basic_string_view<C> s, C delimiter) {
    if (s.empty()) return 0;
    // The count is the number of delimiters plus one, so "a,,b" has 3 items and a trailing
    // delimiter adds an empty item. An empty string has none.
    const auto n = 1 + std::count(s.begin(), s.end(), delimiter);
    return static_cast<int>(std::min<long long>(n, EndOfText));
}

template <class C>
std::basic_string<C> GetItem(std::basic_string_view<C> s, int n, C delimiter) {
    if (n < 1 || s.empty()) return {};
    std::size_t begin = 0;
    // Skips n-1 delimiters. Example: GetItem("a,b,c", 2, ',') begins after the first comma at 2
    // and ends at 3, giving "b". An n past the last item gives an empty string.
    for (int i = 1; i < n; ++i) {
        const auto d = s.find(delimiter, begin);
        if (d == s.npos) return {};
        begin = d + 1;
    }
    const auto end = s.find(delimiter, begin);
    return std::basic_string<C>(s.substr(begin, end == s.npos ? s.npos : end - begin));
}

template <class C>
bool ListHas(std::basic_string_view<C> list, std::basic_string_view<C> text, C delimiter, bool ignoreCase) {
    if (text.empty()) return false;
    std::size_t begin = 0;
    // The condition allows begin == size, so an empty last item after a trailing delimiter is
    // still visited. An empty text is rejected before the loop, so empty items never match.
    while (begin <= list.size()) {
        auto end = list.find(delimiter, begin);
        if (end == list.npos) end = list.size();
        if (end - begin == text.size() && SameRun(list.data() + begin, text.data(), text.size(), ignoreCase)) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// Where, from offset start of the replacement just put in, an occurrence of search begins that
// runs on into rest (the text after it). Occurrences wholly inside the replacement are not
// looked for: replacing them again would never end.
template <class C>
std::size_t FindStraddling(std::basic_string_view<C> replacement, std::size_t start, std::basic_string_view<C> rest,
                           std::basic_string_view<C> search, bool ignoreCase) {
    const std::size_t r = replacement.size(), n = search.size();
    // Only offsets where search would run past the replacement's end are tried. For r=4 and n=3, k
    // starts at 2 (or at start if that is larger).
    std::size_t k = std::max(start, r >= n ? r - n + 1 : 0);
    for (; k < r; ++k) {
        // The head characters come from the replacement's tail, and the tail characters from the
        // start of rest.
        const std::size_t head = r - k, tail = n - head;
        // When rest is too short to hold the remainder of the occurrence, this offset cannot
        // match.
        if (tail > rest.size()) continue;
        if (SameRun(replacement.data() + k, search.data(), head, ignoreCase) &&
            SameRun(rest.data(), search.data() + head, tail, ignoreCase)) {
            return k;
        }
    }
    return std::basic_string_view<C>::npos;
}

template <class C>
bool ReplaceEngine(std::basic_string<C>& s, std::basic_string_view<C> search, std::basic_string_view<C> replacement,
                   bool ignoreCase, bool rescan) {
    using View = std::basic_string_view<C>;
    const std::size_t n = search.size();
    auto next = [&](std::size_t from) -> std::size_t {
        if (from > s.size()) return View::npos;
        const long long hit = FindIn(search.data(), n, s.data(), s.size(), static_cast<long long>(from),
                                     static_cast<long long>(s.size()), ignoreCase);
        return hit < 0 ? View::npos : static_cast<std::size_t>(hit);
    };
    // An empty search never matches. In that case, as with no hit, s is left alone and the result
    // is false.
    std::size_t hit = n == 0 ? View::npos : next(0);
    if (hit == View::npos) return false;
    // A longer replacement is searched again from its second character, a shorter or equal one
    // from its first.
    const std::size_t restart = replacement.size() > n ? 1 : 0;
    std::basic_string<C> out;
    out.reserve(s.size());
    // Everything before pos is already in out.
    std::size_t pos = 0; // first character of s not yet copied or replaced
    while (hit != View::npos) {
        out.append(s, pos, hit - pos);
        pos = hit + n;
        // Each straddling occurrence keeps only the replacement's first k characters and consumes
        // the n-(r-k) characters of s it reaches into, then checks again. Trace: for s "aabb",
        // search "ab" and replacement "a", the first hit at 1 leaves pos 3. A straddle at k=0 eats
        // the last "b", and the result is "aa".
        while (rescan) {
            const std::size_t k = FindStraddling(replacement, restart, View(s).substr(pos), search, ignoreCase);
            if (k == View::npos) break;
            out.append(replacement.substr(0, k));
            pos += n - (replacement.size() - k);
        }
        out.append(replacement);
        // The search resumes after the consumed text, so replaced text in out is reached again
        // only through straddling.
        hit = next(pos);
    }
    out.append(s, pos);
    s = std::move(out);
    return true;
}

} // namespace txdv::vel::kit
