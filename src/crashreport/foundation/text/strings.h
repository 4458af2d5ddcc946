#pragma once
// The crash reporter's root exception and its small string library. Every routine has an ANSI
// twin (std::string in Windows-1252) and a wide twin (std::u16string), or exists in one form.
// Positions are 1-based character indexes; a count or end index of EndOfText means "to the end".
// No routine raises on bad input: empty texts give empty results, 0 or false; ranges are clamped.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace txdv::vel {

using AnsiString = std::string;
using WideString = std::u16string;

inline constexpr int EndOfText = 0x7FFFFFFF;

// Root of the crash reporter's exceptions; carries an 8-bit message.
class VelException : public std::exception {
public:
    explicit VelException(std::string message) : Message(std::move(message)) {}
    ~VelException() override = default;
    const char* what() const noexcept override { return Message.c_str(); }
    // Throws the object as its own class (NewVelException hands out a base pointer).
    [[noreturn]] virtual void Raise() const { throw *this; }

    std::string Message;
};

// Makes the exception object the runtime uses for its own errors.
using VelExceptionFactory = std::unique_ptr<VelException> (*)(const std::string& message);

// The exception-class hook: empty (nullptr) until something sets it.
extern std::atomic<VelExceptionFactory> ExceptionClassHook;

// A new exception carrying message, of the class in ExceptionClassHook when that is set, else a
// VelException. The caller raises it (Raise()).
std::unique_ptr<VelException> NewVelException(const std::string& message);

// A set of the character codes 0..255. Wide characters above 255 are never members.
class VelCharSet {
public:
    constexpr VelCharSet() = default;
    // The characters of chars (bytes taken as codes 0..255).
    static constexpr VelCharSet Of(std::string_view chars) {
        VelCharSet set;
        for (char c : chars) set.Include(static_cast<unsigned char>(c));
        return set;
    }
    // The codes lo..hi.
    static constexpr VelCharSet Range(unsigned lo, unsigned hi) {
        VelCharSet set;
        for (unsigned c = lo; c <= hi && c < 256; ++c) set.Include(c);
        return set;
    }
    constexpr VelCharSet& Include(unsigned code) {
        if (code < 256) Bits[code >> 3] = static_cast<std::uint8_t>(Bits[code >> 3] | (1u << (code & 7)));
        return *this;
    }
    constexpr bool Contains(unsigned code) const { return code < 256 && ((Bits[code >> 3] >> (code & 7)) & 1u) != 0; }
    constexpr bool Contains(char c) const { return Contains(static_cast<unsigned>(static_cast<unsigned char>(c))); }
    constexpr bool Contains(char16_t c) const { return Contains(static_cast<unsigned>(c)); }

private:
    std::uint8_t Bits[32]{};
};

// The control characters and the blank (0..32), removed by the trim routines.
inline constexpr VelCharSet TrimSet = VelCharSet::Range(0, 32);

namespace detail {
constexpr std::array<std::uint8_t, 256> MakeLowerCaseTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<std::uint8_t>(c + 32);
    t[138] = 154;
    t[140] = 156;
    t[142] = 158;
    t[159] = 255;
    for (unsigned c = 192; c <= 222; ++c) {
        if (c != 215) t[c] = static_cast<std::uint8_t>(c + 32);
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> MakeDigitValueTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (unsigned c = 0; c < 6; ++c) {
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}
} // namespace detail

// Windows-1252 lower-casing used by every case-insensitive comparison: A..Z, 138, 140, 142,
// 159 and 192..222 except 215 map to their small letters; everything else to itself.
inline constexpr std::array<std::uint8_t, 256> LowerCaseTable = detail::MakeLowerCaseTable();
// Digit values for parsing: '0'..'9' -> 0..9, 'A'..'F' and 'a'..'f' -> 10..15, all else 0.
inline constexpr std::array<std::uint8_t, 256> DigitValueTable = detail::MakeDigitValueTable();

// Trimming and deleting (in place unless named Copy).
void TrimA(AnsiString& s);
void TrimW(WideString& s);
AnsiString TrimCopyA(const AnsiString& s);
WideString TrimCopyW(const WideString& s);
// Removes every ch; true when any was removed.
bool DeleteCharW(WideString& s, char16_t ch);
// Removes every character in set (characters above 255 stay); true when any was removed.
bool DeleteCharSetW(WideString& s, const VelCharSet& set);
// Removes every occurrence of sub, case-sensitive, left to right; true when any was found.
bool DeleteSubStrW(WideString& s, const WideString& sub);
// Copy of s with count characters from start deleted. A start outside 1..length or a count
// below 1 deletes nothing; a count past the end stops at the end.
AnsiString DeleteRangeCopyA(const AnsiString& s, int start, int count);
WideString DeleteRangeCopyW(const WideString& s, int start, int count);
// s becomes its substring (start, count): a start below 1 counts from 1, a count past the end
// stops at the end, a count below 1 or a start past the end gives an empty text.
void KeepRangeA(AnsiString& s, int start, int count);
void KeepRangeW(WideString& s, int start, int count);
// The last count characters (all of s when count is larger, empty when count < 1).
WideString RightStrW(const WideString& s, int count);

// Replacing every occurrence of search (empty search: nothing happens). With rescan, the next
// search starts inside the replacement just put in, so an occurrence formed by the replacement
// and the text after it is replaced too; an occurrence lying wholly inside that replacement is
// never replaced again, so a replacement containing search ends all the same. True when the
// first search found anything.
bool ReplaceStrExA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool ignoreCase,
                   bool rescan);
bool ReplaceStrExW(WideString& s, const WideString& search, const WideString& replacement, bool ignoreCase,
                   bool rescan);
bool ReplaceStrA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool rescan);
bool ReplaceStrW(WideString& s, const WideString& search, const WideString& replacement, bool rescan);
bool ReplaceTextA(AnsiString& s, const AnsiString& search, const AnsiString& replacement, bool rescan);
bool ReplaceTextW(WideString& s, const WideString& search, const WideString& replacement, bool rescan);

// Case. Upper-casing changes a..z and 228, 246, 252; LowerW changes A..Z and 196, 214, 220;
// LowerCharW goes through LowerCaseTable and leaves characters above 255 alone.
char UpperCharA(char ch);
AnsiString UpperA(const AnsiString& s);
WideString UpperW(const WideString& s);
char16_t LowerCharW(char16_t ch);
WideString LowerW(const WideString& s);
// Equal length and every character equal after LowerCaseTable; in the wide twin a character
// above 255 only equals itself.
bool EqualTextA(const AnsiString& a, const AnsiString& b);
bool EqualTextW(const WideString& a, const WideString& b);

// Core search on raw buffers, 0-based: the first start index in from..to (forward), or the last
// in to..from when to < from, where sub matches. A length of 0 means the text is zero-terminated
// and is measured. Indexes are clamped to the text; -1 when nothing matches or a pointer is null.
int FindSubStrA(const char* sub, const char* s, int subLen, int to, int from, bool ignoreCase, int sLen);
int FindSubStrW(const char16_t* sub, const char16_t* s, int subLen, int to, int from, bool ignoreCase, int sLen);
// 1-based position of sub in s over the start positions from..to (backward when to < from,
// giving the last occurrence there), or 0. from or to below 1 gives 0; an empty sub gives 0.
int PosStrA(const AnsiString& sub, const AnsiString& s, int from = 1, int to = EndOfText);
int PosStrW(const WideString& sub, const WideString& s, int from = 1, int to = EndOfText);
int PosTextA(const AnsiString& sub, const AnsiString& s, int from = 1, int to = EndOfText);
int PosTextW(const WideString& sub, const WideString& s, int from = 1, int to = EndOfText);
// s begins with sub (true for an empty sub); StartsTextW ignores case.
bool StartsStrA(const AnsiString& sub, const AnsiString& s);
bool StartsStrW(const WideString& sub, const WideString& s);
bool StartsTextW(const WideString& sub, const WideString& s);
// First position in from..to (backward when to < from) whose character is in set, or 0;
// only the part of the range inside the text is searched, so the answer always lies in the
// asked range. PosNotCharSetW finds the first character not in set (characters above 255 are
// never in a set).
int PosCharSetA(const VelCharSet& set, const AnsiString& s, int from = 1, int to = EndOfText);
int PosCharSetW(const VelCharSet& set, const WideString& s, int from = 1, int to = EndOfText);
int PosNotCharSetW(const VelCharSet& set, const WideString& s, int from = 1, int to = EndOfText);

// Adds count copies of fill (nothing when count < 1): at the end, or at the front when left is
// set; a text starting with '-' keeps it in front when fill is a decimal digit.
void PadA(AnsiString& s, int count, bool left, char fill);
void PadW(WideString& s, int count, bool left, char16_t fill);
// Copy padded to |width| characters: in front for width > 0, at the end for width < 0.
AnsiString PadCopyA(const AnsiString& s, int width, char fill);
WideString PadCopyW(const WideString& s, int width, char16_t fill);

// Value of the first length characters of text (fewer when text is shorter), decimal or
// hexadecimal, with an optional leading '-'. No validation: every character adds its
// DigitValueTable entry (a wide one that of its low byte). Wraps as a 32-bit signed number.
std::int32_t ParseIntA(bool hex, std::string_view text, int length);
std::int32_t ParseIntW(bool hex, std::u16string_view text, int length);

// Lists with one delimiter character: 0 items for an empty text, else 1 + the delimiters.
int CountItemsA(const AnsiString& s, char delimiter);
int CountItemsW(const WideString& s, char16_t delimiter);
// The n-th item (from 1); empty when there are fewer or n < 1.
AnsiString GetItemA(const AnsiString& s, int n, char delimiter);
WideString GetItemW(const WideString& s, int n, char16_t delimiter);
// Trims 0..32 and the delimiter from both ends and around every delimiter, so blanks around
// items go and runs of delimiters collapse into one.
void TidyListW(WideString& s, char16_t delimiter);
// text is a whole item of list (an empty text never is); ListHasTextW ignores case.
bool ListHasStrW(const WideString& list, const WideString& text, char16_t delimiter);
bool ListHasTextW(const WideString& list, const WideString& text, char16_t delimiter);

// Length of a zero-terminated text; 0 for a null pointer.
int StrLenA(const char* p);
int StrLenW(const char16_t* p);
// The low byte of each wide character.
AnsiString WideToAnsiLow(const WideString& w);
// Every byte XORed with 0x55 (the form the crash reporter keeps a few names in).
AnsiString UnscrambleStr(const AnsiString& s);

// The names the crash reporter keeps scrambled, unscrambled once and cached.
enum class ScrambledName : int {
    ErrorWord, // the word in front of an error code that has no text
    Count
};
AnsiString UnscrambledName(ScrambledName name);
// The unit's lifecycle: nested start and end; the last end releases the cached names. Names are
// also made on first use, so nothing depends on an initialisation order.
void VelStringsInitialize();
void VelStringsFinalize();

// Error texts live with the number texts; the table reaches the ANSI one.
AnsiString ErrorCodeTextA(std::uint32_t code);

// The routines the crash reporter's other units reach the string toolkit through, in order.
struct TStrProcTable {
    decltype(&vel::TrimA) TrimA;
    decltype(&vel::TrimCopyA) TrimCopyA;
    decltype(&vel::ReplaceStrA) ReplaceStrA;
    decltype(&vel::ReplaceTextA) ReplaceTextA;
    decltype(&vel::DeleteRangeCopyA) DeleteRangeCopyA;
    decltype(&vel::KeepRangeA) KeepRangeA;
    decltype(&vel::UpperCharA) UpperCharA;
    decltype(&vel::UpperA) UpperA;
    decltype(&vel::EqualTextA) EqualTextA;
    decltype(&vel::PosStrA) PosStrA;
    decltype(&vel::PosTextA) PosTextA;
    decltype(&vel::FindSubStrA) FindSubStrA;
    decltype(&vel::StartsStrA) StartsStrA;
    decltype(&vel::PosCharSetA) PosCharSetA;
    decltype(&vel::PadCopyA) PadCopyA;
    decltype(&vel::ParseIntA) ParseIntA;
    decltype(&vel::CountItemsA) CountItemsA;
    decltype(&vel::GetItemA) GetItemA;
    decltype(&vel::ErrorCodeTextA) ErrorCodeTextA;
    decltype(&vel::TrimW) TrimW;
    decltype(&vel::TrimCopyW) TrimCopyW;
    decltype(&vel::DeleteCharW) DeleteCharW;
    decltype(&vel::DeleteCharSetW) DeleteCharSetW;
    decltype(&vel::DeleteSubStrW) DeleteSubStrW;
    decltype(&vel::ReplaceStrW) ReplaceStrW;
    decltype(&vel::ReplaceTextW) ReplaceTextW;
    decltype(&vel::DeleteRangeCopyW) DeleteRangeCopyW;
    decltype(&vel::KeepRangeW) KeepRangeW;
    decltype(&vel::UpperW) UpperW;
    decltype(&vel::LowerCharW) LowerCharW;
    decltype(&vel::LowerW) LowerW;
    decltype(&vel::EqualTextW) EqualTextW;
    decltype(&vel::PosStrW) PosStrW;
    decltype(&vel::PosTextW) PosTextW;
    decltype(&vel::FindSubStrW) FindSubStrW;
    decltype(&vel::StartsStrW) StartsStrW;
    decltype(&vel::StartsTextW) StartsTextW;
    decltype(&vel::PosCharSetW) PosCharSetW;
    decltype(&vel::PadCopyW) PadCopyW;
    decltype(&vel::ParseIntW) ParseIntW;
    decltype(&vel::TidyListW) TidyListW;
    decltype(&vel::CountItemsW) CountItemsW;
    decltype(&vel::GetItemW) GetItemW;
    decltype(&vel::ListHasStrW) ListHasStrW;
    decltype(&vel::ListHasTextW) ListHasTextW;
};
extern const TStrProcTable StrProcTable;

} // namespace txdv::vel
