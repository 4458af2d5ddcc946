/*
 * Implements the string toolkit declared in strings.h, mostly as ANSI and wide wrappers over the
 * text_kit.h templates, plus routines done here: fixed-set case changes, list tidying, low-byte
 * conversion and XOR unscrambling. Scrambled names are unscrambled on demand into a mutex-guarded
 * cache whose release is counted by VelStringsInitialize and VelStringsFinalize. StrProcTable
 * hands the routines to other units as function pointers, and NewVelException lets an installed
 * factory pick the exception class.
 */
#include "crashreport/foundation/text/strings.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "crashreport/foundation/text/text_kit.h"

namespace txdv::vel {

// Atomic so a hook set on one thread is read whole on another.
std::atomic<VelExceptionFactory> ExceptionClassHook{nullptr};

// A factory returning null falls back to a plain VelException, so the result is never null.
std::unique_ptr<VelException> NewVelException(const std::string& message) {
    if (VelExceptionFactory make = ExceptionClassHook.load()) {
        if (auto made = make(message)) return made;
    }
    return std::make_unique<VelException>(message);
}

// --- trimming and deleting

void TrimA(AnsiString& s) { kit::Trim(s); }
void TrimW(WideString& s) { kit::Trim(s); }
AnsiString TrimCopyA(const AnsiString& s) {
    AnsiString r = s;
    kit::Trim(r);
    return r;
}
WideString TrimCopyW(const WideString& s) {
    WideString r = s;
    kit::Trim(r);
    return r;
}

// Compares sizes before and after std::erase to report whether anything was removed.
bool DeleteCharW(WideString& s, char16_t ch) {
    const auto before = s.size();
    std::erase(s, ch);
    return s.size() != before;
}

bool DeleteCharSetW(WideString& s, const VelCharSet& set) {
    const auto before = s.size();
    std::erase_if(s, [&](char16_t c) { return set.Contains(c); });
    return s.size() != before;
}

// Case-sensitive, no rescan: every occurrence replaced by an empty text.
bool DeleteSubStrW(WideString& s, const WideString& sub) { return ReplaceStrExW(s, sub, u"", false, false); }

AnsiString DeleteRangeCopyA(const AnsiString& s, int start, int count) { return kit::DeleteRangeCopy(s, start, count); }
WideString DeleteRangeCopyW(const WideString& s, int start, int count) { return kit::DeleteRangeCopy(s, start, count); }
void KeepRangeA(AnsiString& s, int start, int count) { s = kit::Copy(s, start, count); }
void KeepRangeW(WideString& s, int start, int count) { s = kit::Copy(s, start, count); }

// Count is clamped to the length: "abc" with 5 gives "abc", with 2 gives "bc".
WideString RightStrW(const WideString& s, int count) {
    if (count <= 0) return {};
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), s.size());
    return s.substr(s.size() - n);
}

// --- replacing

bool ReplaceStrExA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool ignoreCase,
                   bool rescan) {
    return kit::ReplaceEngine<char>(s, search, replacement, ignoreCase, rescan);
}
bool ReplaceStrExW(WideString& s, const WideString& search, const WideString& replacement, bool ignoreCase,
                   bool rescan) {
    return kit::ReplaceEngine<char16_t>(s, search, replacement, ignoreCase, rescan);
}
bool ReplaceStrA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool rescan) {
    return ReplaceStrExA(s, search, replacement, false, rescan);
}
bool ReplaceStrW(WideString& s, const WideString& search, const WideString& replacement, bool rescan) {
    return ReplaceStrExW(s, search, replacement, false, rescan);
}
bool ReplaceTextA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool rescan) {
    return ReplaceStrExA(s, search, replacement, true, rescan);
}
bool ReplaceTextW(WideString& s, const WideString& search, const WideString& replacement, bool rescan) {
    return ReplaceStrExW(s, search, replacement, true, rescan);
}

// --- case and equality

namespace {
// Besides a..z only three high codes are raised, 228, 246 and 252 moving down 32 to 196, 214 and
// 220; LowerW moves exactly those back.
template <class C>
C UpperChar(C ch) {
    const unsigned c = kit::Code(ch);
    if ((c >= 'a' && c <= 'z') || c == 228 || c == 246 || c == 252) return static_cast<C>(c - 32);
    return ch;
}
} // namespace

char UpperCharA(char ch) { return UpperChar(ch); }

AnsiString UpperA(const AnsiString& s) {
    AnsiString r = s;
    for (char& c : r) c = UpperChar(c);
    return r;
}

WideString UpperW(const WideString& s) {
    WideString r = s;
    for (char16_t& c : r) c = UpperChar(c);
    return r;
}

// Unlike LowerW, goes through kit::Fold rather than the fixed code set.
char16_t LowerCharW(char16_t ch) { return kit::Fold(ch); }

WideString LowerW(const WideString& s) {
    WideString r = s;
    for (char16_t& c : r) {
        // The same three high codes UpperChar lowers, moved up by 32.
        if ((c >= u'A' && c <= u'Z') || c == 196 || c == 214 || c == 220) c = static_cast<char16_t>(c + 32);
    }
    return r;
}

bool EqualTextA(const AnsiString& a, const AnsiString& b) { return kit::EqualText<char>(a, b); }
bool EqualTextW(const WideString& a, const WideString& b) { return kit::EqualText<char16_t>(a, b); }

// --- searching

int StrLenA(const char* p) { return kit::StrLen(p); }
int StrLenW(const char16_t* p) { return kit::StrLen(p); }

int FindSubStrA(const char* sub, const char* s, int subLen, int to, int from, bool ignoreCase, int sLen) {
    return kit::FindSubStr(sub, s, subLen, to, from, ignoreCase, sLen);
}
int FindSubStrW(const char16_t* sub, const char16_t* s, int subLen, int to, int from, bool ignoreCase, int sLen) {
    return kit::FindSubStr(sub, s, subLen, to, from, ignoreCase, sLen);
}

int PosStrA(const AnsiString& sub, const AnsiString& s, int from, int to) { return kit::Pos<char>(sub, s, from, to, false); }
int PosStrW(const WideString& sub, const WideString& s, int from, int to) { return kit::Pos<char16_t>(sub, s, from, to, false); }
int PosTextA(const AnsiString& sub, const AnsiString& s, int from, int to) { return kit::Pos<char>(sub, s, from, to, true); }
int PosTextW(const WideString& sub, const WideString& s, int from, int to) { return kit::Pos<char16_t>(sub, s, from, to, true); }

bool StartsStrA(const AnsiString& sub, const AnsiString& s) { return kit::Starts<char>(sub, s, false); }
bool StartsStrW(const WideString& sub, const WideString& s) { return kit::Starts<char16_t>(sub, s, false); }
bool StartsTextW(const WideString& sub, const WideString& s) { return kit::Starts<char16_t>(sub, s, true); }

int PosCharSetA(const VelCharSet& set, const AnsiString& s, int from, int to) { return kit::PosInSet<char>(set, s, from, to, true); }
int PosCharSetW(const VelCharSet& set, const WideString& s, int from, int to) { return kit::PosInSet<char16_t>(set, s, from, to, true); }
int PosNotCharSetW(const VelCharSet& set, const WideString& s, int from, int to) {
    return kit::PosInSet<char16_t>(set, s, from, to, false);
}

// --- padding and parsing

void PadA(AnsiString& s, int count, bool left, char fill) { kit::Pad(s, count, left, fill); }
void PadW(WideString& s, int count, bool left, char16_t fill) { kit::Pad(s, count, left, fill); }

AnsiString PadCopyA(const AnsiString& s, int width, char fill) { return kit::PadCopy(s, width, fill); }
WideString PadCopyW(const WideString& s, int width, char16_t fill) { return kit::PadCopy(s, width, fill); }

std::int32_t ParseIntA(bool hex, std::string_view text, int length) { return kit::ParseInt(hex, text, length); }
std::int32_t ParseIntW(bool hex, std::u16string_view text, int length) { return kit::ParseInt(hex, text, length); }

// --- delimited lists

int CountItemsA(const AnsiString& s, char delimiter) { return kit::CountItems<char>(s, delimiter); }
int CountItemsW(const WideString& s, char16_t delimiter) { return kit::CountItems<char16_t>(s, delimiter); }
AnsiString GetItemA(const AnsiString& s, int n, char delimiter) { return kit::GetItem<char>(s, n, delimiter); }
WideString GetItemW(const WideString& s, int n, char16_t delimiter) { return kit::GetItem<char16_t>(s, n, delimiter); }

// Worked: " a , ,b " with ',' loses its outer blanks, the blank before the first ',' is popped and
// the run " , " after it skipped, giving "a,b".
void TidyListW(WideString& s, char16_t delimiter) {
    // Control codes, blank and the delimiter all count as trimmable around items.
    auto inSet = [&](char16_t c) { return c <= 32 || c == delimiter; };
    auto first = std::find_if_not(s.begin(), s.end(), inSet);
    // base() turns the reverse iterator into the end of the kept part; an all-trimmable text
    // leaves nothing between first and last, so the result is empty.
    auto last = std::find_if_not(s.rbegin(), s.rend(), inSet).base();
    WideString out;
    out.reserve(s.size());
    for (auto it = first; it < last; ++it) {
        if (*it != delimiter) {
            out.push_back(*it);
            continue;
        }
        while (!out.empty() && inSet(out.back())) out.pop_back();
        out.push_back(delimiter);
        while (it + 1 < last && inSet(it[1])) ++it;
    }
    s = std::move(out);
}

bool ListHasStrW(const WideString& list, const WideString& text, char16_t delimiter) {
    return kit::ListHas<char16_t>(list, text, delimiter, false);
}
bool ListHasTextW(const WideString& list, const WideString& text, char16_t delimiter) {
    return kit::ListHas<char16_t>(list, text, delimiter, true);
}

// --- others

AnsiString WideToAnsiLow(const WideString& w) {
    AnsiString r(w.size(), '\0');
    // Above 255 only the low byte stays: 0x20AC becomes 0xAC.
    std::transform(w.begin(), w.end(), r.begin(), [](char16_t c) { return static_cast<char>(c & 0xFF); });
    return r;
}

AnsiString UnscrambleStr(const AnsiString& s) {
    AnsiString r = s;
    // XOR is its own inverse, so the routine also scrambles.
    for (char& c : r) c = static_cast<char>(c ^ 0x55);
    return r;
}

namespace {

// "Error", scrambled.
constexpr char ScrambledErrorWord[] = "\x10\x27\x27\x3a\x27";

// Names holds unscrambled texts, Made marks filled slots, Users counts Initialize calls not yet
// matched by Finalize; Lock guards all three.
struct NameCache {
    std::mutex Lock;
    int Users = 0;
    std::array<AnsiString, static_cast<int>(ScrambledName::Count)> Names;
    std::array<bool, static_cast<int>(ScrambledName::Count)> Made{};
};

NameCache& Cache() {
    static NameCache cache; // made on first use: no order among initialisers to get wrong
    return cache;
}

} // namespace

AnsiString UnscrambledName(ScrambledName name) {
    static constexpr const char* Scrambled[] = {ScrambledErrorWord};
    // Fails the build when the table and the enum differ in length.
    static_assert(std::size(Scrambled) == static_cast<std::size_t>(ScrambledName::Count));
    const int i = static_cast<int>(name);
    // Count or any value outside the table gives an empty text.
    if (i < 0 || i >= static_cast<int>(ScrambledName::Count)) return {};
    NameCache& cache = Cache();
    std::lock_guard guard(cache.Lock);
    // Unscrambles on the first request only; the copy is returned under the lock, so a concurrent
    // Finalize cannot clear it midway.
    if (!cache.Made[i]) {
        cache.Names[i] = UnscrambleStr(Scrambled[i]);
        cache.Made[i] = true;
    }
    return cache.Names[i];
}

void VelStringsInitialize() {
    NameCache& cache = Cache();
    std::lock_guard guard(cache.Lock);
    ++cache.Users;
}

void VelStringsFinalize() {
    NameCache& cache = Cache();
    std::lock_guard guard(cache.Lock);
    // An unmatched Finalize does nothing; only the call that brings Users to 0 releases the names.
    if (cache.Users == 0 || --cache.Users > 0) return;
    // Swapping with a fresh string frees the storage as well; resetting Made makes the next
    // request unscramble again.
    for (auto& name : cache.Names) AnsiString().swap(name);
    cache.Made = {};
}

// Positional initialisation: entries must follow TStrProcTable's member order. Members sharing a
// signature, such as ReplaceStrA and ReplaceTextA, would still compile if swapped.
const TStrProcTable StrProcTable = {
    TrimA,          TrimCopyA,   ReplaceStrA,      ReplaceTextA, DeleteRangeCopyA, KeepRangeA,     UpperCharA,
    UpperA,         EqualTextA,  PosStrA,          PosTextA,     FindSubStrA,      StartsStrA,     PosCharSetA,
    PadCopyA,       ParseIntA,   CountItemsA,      GetItemA,     ErrorCodeTextA,   TrimW,          TrimCopyW,
    DeleteCharW,    DeleteCharSetW, DeleteSubStrW, ReplaceStrW,  ReplaceTextW,     DeleteRangeCopyW, KeepRangeW,
    UpperW,         LowerCharW,  LowerW,           EqualTextW,   PosStrW,          PosTextW,       FindSubStrW,
    StartsStrW,     StartsTextW, PosCharSetW,      PadCopyW,     ParseIntW,        TidyListW,      CountItemsW,
    GetItemW,       ListHasStrW, ListHasTextW,
};

} // namespace txdv::vel
