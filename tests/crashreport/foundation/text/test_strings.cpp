/*
 * These tests pin down the narrow and wide string routines: the exception factory and its hook,
 * the case tables, and the routines for trimming, deleting, replacing, searching, padding, integer
 * parsing and separated lists, plus the scrambled names and the 45-entry routine table. Pos
 * routines give 1-based positions with 0 for no match, while FindSubStr gives 0-based offsets with
 * -1. EndOfText stands for the far end of a range. Table-driven cases run each input through both
 * the A and the W form, lifting bytes with Widen. Many cases set a character above 255 beside one
 * with the same low byte to show which wide routines look only at that byte.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {
namespace {

// Each byte as the wide character of the same code.
std::u16string Widen(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w += static_cast<char16_t>(c);
    return w;
}

// --- exception and hook

class HookedException : public VelException {
public:
    using VelException::VelException;
    // Throwing *this from the override keeps the HookedException type, which EXPECT_THROW then
    // checks.
    [[noreturn]] void Raise() const override { throw *this; }
};

TEST(VelException, NewVelExceptionMakesTheHookedClassWhenSet) {
    auto plain = NewVelException("plain");
    EXPECT_STREQ(plain->what(), "plain");
    EXPECT_THROW(plain->Raise(), VelException);

    // ExceptionClassHook is global, so it is cleared right after the one call that needs it and
    // later tests get the plain class again.
    ExceptionClassHook = [](const std::string& m) -> std::unique_ptr<VelException> {
        return std::make_unique<HookedException>(m);
    };
    auto hooked = NewVelException("hooked");
    ExceptionClassHook = nullptr;
    EXPECT_EQ(hooked->Message, "hooked");
    EXPECT_THROW(hooked->Raise(), HookedException);
}

// --- tables and case

TEST(VelCase, TablesAsStatedWithTheirAsymmetry) {
    // Lower-case table: Windows-1252 capitals, but not 215 (the multiplication sign).
    EXPECT_EQ(LowerCaseTable['A'], 'a');
    EXPECT_EQ(LowerCaseTable['a'], 'a');
    EXPECT_EQ(LowerCaseTable[138], 154);
    EXPECT_EQ(LowerCaseTable[140], 156);
    EXPECT_EQ(LowerCaseTable[142], 158);
    EXPECT_EQ(LowerCaseTable[159], 255);
    EXPECT_EQ(LowerCaseTable[192], 224);
    // 215 lies inside the 192 to 222 run of changed entries, yet maps to itself.
    EXPECT_EQ(LowerCaseTable[215], 215);
    EXPECT_EQ(LowerCaseTable[222], 254);
    EXPECT_EQ(LowerCaseTable[223], 223);
    EXPECT_EQ(LowerCaseTable[154], 154);
    // The count is of entries that differ from their index. 192 through 222 holds 31 codes, and
    // leaving out 215 gives the 30; the 4 fits the four codes from 138 to 159 checked above.
    int changed = 0;
    for (int c = 0; c < 256; ++c) changed += LowerCaseTable[c] != c;
    EXPECT_EQ(changed, 26 + 4 + 30);

    // Upper-casing knows a..z and 228, 246, 252 only.
    EXPECT_EQ(UpperA("az\xE4\xF6\xFC\xE0\x9A"), "AZ\xC4\xD6\xDC\xE0\x9A");
    EXPECT_EQ(UpperCharA('\xFC'), '\xDC');
    EXPECT_EQ(UpperW(u"az\u00E4\u00E0\u0101"), u"AZ\u00C4\u00E0\u0101");
    // LowerW knows A..Z and 196, 214, 220 only; LowerCharW goes through the table.
    EXPECT_EQ(LowerW(u"AZ\u00C4\u00D6\u00DC\u00C0\u0100"), u"az\u00E4\u00F6\u00FC\u00C0\u0100");
    // LowerCharW maps U+00C0 even though LowerW leaves it, and returns U+0141, which is above 255,
    // unchanged.
    EXPECT_EQ(LowerCharW(u'\u00C0'), u'\u00E0');
    EXPECT_EQ(LowerCharW(u'\u0141'), u'\u0141');

    // Hex digits of either case get their value, and every other character gets 0, so 'g' and '0'
    // look alike here.
    EXPECT_EQ(DigitValueTable['7'], 7);
    EXPECT_EQ(DigitValueTable['F'], 15);
    EXPECT_EQ(DigitValueTable['f'], 15);
    EXPECT_EQ(DigitValueTable['g'], 0);
}

TEST(VelCase, EqualText) {
    // The comparison folds through the lower-case table, so \xC0 matches \xE0 and \x8A matches
    // \x9A; texts of different lengths are never equal.
    EXPECT_TRUE(EqualTextA("\xC0" "Bc\x8A", "\xE0" "bC\x9A"));
    EXPECT_FALSE(EqualTextA("ab", "abc"));
    EXPECT_FALSE(EqualTextA("\xD7", "\xF7")); // 215 is no capital
    EXPECT_TRUE(EqualTextW(u"Ab\u00C0\u0141", u"aB\u00E0\u0141"));
    // Same low byte, one below and one above 255: different.
    EXPECT_FALSE(EqualTextW(u"\u0141", u"A"));
    EXPECT_FALSE(EqualTextW(u"\u0141", u"a"));
    // U+0141 and U+0161 differ by 0x20, just as 'A' and 'a' do, yet they are not folded because
    // both lie above 255.
    EXPECT_FALSE(EqualTextW(u"\u0141", u"\u0161"));
    EXPECT_TRUE(EqualTextW(u"", u""));
}

// --- trimming and deleting

TEST(VelTrim, TrimSetAtBothEnds) {
    struct Case {
        std::u16string in, out;
    };
    // Control characters and the space are cut at both ends and kept inside. U+0100 has a zero low
    // byte and is still kept, so this wide trim does not go by the low byte.
    const Case cases[] = {
        {u"  a b \t", u"a b"},
        {u"\x01 \x1F\r\n", u""},
        {u"", u""},
        {u"\u0100 a \u0100", u"\u0100 a \u0100"},
        {u" \u00A0x\u00A0 ", u"\u00A0x\u00A0"}, // 160 is not in the trim set
    };
    for (const auto& c : cases) {
        std::u16string s = c.in;
        TrimW(s);
        EXPECT_EQ(s, c.out);
        // The in-place form and the copying form must agree for every case.
        EXPECT_EQ(TrimCopyW(c.in), c.out);
    }
    std::string a = "\t x \x01";
    TrimA(a);
    EXPECT_EQ(a, "x");
    EXPECT_EQ(TrimCopyA("   "), "");
}

TEST(VelDelete, CharactersSetsAndSubstrings) {
    std::u16string s = u"a-b-c";
    EXPECT_TRUE(DeleteCharW(s, u'-'));
    EXPECT_EQ(s, u"abc");
    EXPECT_FALSE(DeleteCharW(s, u'-'));

    s = u"a1b2\u0131";
    // VelCharSet::Of builds a byte set from the characters of its string.
    EXPECT_TRUE(DeleteCharSetW(s, VelCharSet::Of("0123456789")));
    EXPECT_EQ(s, u"ab\u0131"); // U+0131 has the low byte of '1' and stays

    s = u"aaaXaa";
    // The first "aa" and the last "aa" are removed, and the lone 'a' between them stays, giving
    // "aX". Matching is case-sensitive, and an empty pattern removes nothing and returns false.
    EXPECT_TRUE(DeleteSubStrW(s, u"aa"));
    EXPECT_EQ(s, u"aX");
    EXPECT_FALSE(DeleteSubStrW(s, u"AA"));
    EXPECT_FALSE(DeleteSubStrW(s, u""));
}

// The two routines are not exact complements. For a start below 1, DeleteRangeCopy removes nothing
// while KeepRange keeps from the first character, so {-5, 3} keeps "aBC". A start past the end, or
// a count of 0 or below, deletes nothing and keeps nothing. A count that runs past the end stops
// at the end, so {4, 10} removes "DE".
TEST(VelDelete, RangesAreClamped) {
    struct Case {
        int start, count;
        const char* deleted;
        const char* kept;
    };
    const Case cases[] = {
        {2, 2, "aDE", "BC"},        {1, EndOfText, "", "aBCDE"}, {4, 10, "aBC", "DE"},
        {0, 2, "aBCDE", "aB"},      {-5, 3, "aBCDE", "aBC"},     {6, 1, "aBCDE", ""},
        {3, 0, "aBCDE", ""},        {3, -1, "aBCDE", ""},        {5, 1, "aBCD", "E"},
        {EndOfText, EndOfText, "aBCDE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        EXPECT_EQ(DeleteRangeCopyA("aBCDE", c.start, c.count), c.deleted);
        std::string a = "aBCDE";
        KeepRangeA(a, c.start, c.count);
        EXPECT_EQ(a, c.kept);
        std::u16string w = u"aBCDE";
        KeepRangeW(w, c.start, c.count);
        EXPECT_EQ(w, Widen(c.kept));
        EXPECT_EQ(DeleteRangeCopyW(u"aBCDE", c.start, c.count), Widen(c.deleted));
    }
    // RightStrW takes the last n characters: the whole text when n is larger than it, and nothing
    // when n is 0 or negative.
    EXPECT_EQ(RightStrW(u"abc", 2), u"bc");
    EXPECT_EQ(RightStrW(u"abc", 9), u"abc");
    EXPECT_EQ(RightStrW(u"abc", 0), u"");
    EXPECT_EQ(RightStrW(u"abc", -1), u"");
}

// --- replacing

struct ReplaceCase {
    const char* text;
    const char* search;
    const char* replacement;
    // rescan makes the search look again inside text that a replacement has just produced.
    bool ignoreCase, rescan;
    const char* expected;
    bool found;
};

TEST(VelReplace, Cases) {
    // Trace of "aaaa" with "aa" replaced by "a". The first replacement gives "aaa". Without rescan
    // the search resumes after the inserted "a", finds positions 2 and 3, and ends at "aa". With
    // rescan it resumes at the replacement itself, finds "aa" twice more, and ends at "a".
    const ReplaceCase cases[] = {
        {"abcabc", "b", "xx", false, false, "axxcaxxc", true},
        {"abcabc", "bc", "", false, false, "aa", true},
        {"abc", "z", "y", false, false, "abc", false},
        {"abc", "", "y", false, false, "abc", false},
        {"", "a", "b", false, false, "", false},
        {"aXa", "x", "yy", true, false, "ayya", true},
        {"aXa", "x", "yy", false, false, "aXa", false},
        {"\xC0\xE0", "\xE0", "-", true, false, "--", true},
        // Rescan replaces an occurrence the replacement forms with the text after it.
        {"aaaa", "aa", "a", false, false, "aa", true},
        {"aaaa", "aa", "a", false, true, "a", true},
        {"abb", "ab", "xa", false, false, "xab", true},
        {"abb", "ab", "xa", false, true, "xxa", true},
        // A longer replacement is searched again from its second character.
        {"abb", "ab", "xya", false, true, "xyxya", true},
        {"abb", "ab", "xya", false, false, "xyab", true},
        {"abab", "ab", "b", false, true, "bb", true},
        // A replacement that contains the searched text ends all the same.
        {"aaa", "a", "a", false, true, "aaa", true},
        {"aa", "a", "ba", false, true, "baba", true},
        {"abb", "ab", "aab", false, true, "aabb", true},
        {"AB", "ab", "ab", true, true, "ab", true},
        {"xaax", "a", "aaa", false, true, "xaaaaaax", true},
    };
    // Each case checks both the resulting text and the returned flag, for the narrow engine and
    // for the widened one.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.search << " / " << c.replacement << " / "
                                        << c.ignoreCase << c.rescan);
        std::string a = c.text;
        EXPECT_EQ(ReplaceStrExA(a, c.search, c.replacement, c.ignoreCase, c.rescan), c.found);
        EXPECT_EQ(a, c.expected);
        std::u16string w = Widen(c.text);
        EXPECT_EQ(ReplaceStrExW(w, Widen(c.search), Widen(c.replacement), c.ignoreCase, c.rescan), c.found);
        EXPECT_EQ(w, Widen(c.expected));
    }
    std::string s = "aXa";
    // ReplaceTextA matches "x" against "X", while the wide call below shows U+0141 is not taken
    // for 'A'.
    EXPECT_TRUE(ReplaceTextA(s, "x", "y", false));
    EXPECT_EQ(s, "aya");
    std::u16string w = u"a\u0141A";
    EXPECT_TRUE(ReplaceTextW(w, u"A", u"-", false)); // U+0141 has the low byte of 'A' and stays
    EXPECT_EQ(w, u"-\u0141-");
    EXPECT_TRUE(ReplaceStrW(w, u"\u0141", u"b", false));
    EXPECT_EQ(w, u"-b-");
}

// The replace engine as written out plainly (replace in place, search again), for comparison
// where it ends: when the replacement does not contain the searched text.
bool PlainReplace(std::string& s, const std::string& search, const std::string& repl, bool ignoreCase, bool rescan) {
    // The lambda returns the first start at or after from where the folded comparison matches and,
    // unless ignoreCase is set, the exact comparison matches too; it returns npos when there is
    // none.
    auto find = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i + search.size() <= s.size(); ++i) {
            if (EqualTextA(s.substr(i, search.size()), search) && (ignoreCase || s.compare(i, search.size(), search) == 0))
                return i;
        }
        return std::string::npos;
    };
    if (search.empty()) return false;
    std::size_t p = find(0);
    if (p == std::string::npos) return false;
    // The guard caps the loop at 100000 replacements. The random test skips the inputs where
    // rescan would feed itself forever.
    for (int guard = 0; p != std::string::npos && guard < 100000; ++guard) {
        s.replace(p, search.size(), repl);
        // Without rescan, the next search starts right after the inserted text. With rescan it
        // starts at the replacement itself, or one past its start when the replacement is longer
        // than the search text. For example, "abb" with "ab" replaced by "xya" becomes "xyab", a
        // match is found again at index 2, and the result is "xyxya".
        p = find(rescan ? (repl.size() > search.size() ? p + 1 : p) : p + repl.size());
    }
    return true;
}

// PosTextA is 1-based and returns 0 when the text is absent, hence the > 0.
bool Contains(const std::string& text, const std::string& sub, bool ignoreCase) {
    return ignoreCase ? PosTextA(sub, text) > 0 : text.find(sub) != std::string::npos;
}

// This runs 20000 random texts over a, b, A and B against the plain engine. The library call comes
// before the skip, so it must return even for the inputs that would loop forever in the plain
// engine.
TEST(VelReplace, RandomTextsMatchThePlainEngineAndAlwaysEnd) {
    std::mt19937 rng(14);
    auto word = [&](int maxLen) {
        // The length runs from 0 to maxLen, so empty search texts are included.
        std::string w(rng() % (maxLen + 1), ' ');
        for (char& c : w) c = "abAB"[rng() % 4];
        return w;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string text = word(24), search = word(3), repl = word(4);
        const bool ignoreCase = rng() & 1, rescan = rng() & 1;
        std::string fast = text;
        const bool found = ReplaceStrExA(fast, search, repl, ignoreCase, rescan);
        if (rescan && !search.empty() && Contains(repl, search, ignoreCase)) continue; // would never end
        std::string plain = text;
        ASSERT_EQ(found, PlainReplace(plain, search, repl, ignoreCase, rescan)) << text << "/" << search << "/" << repl;
        ASSERT_EQ(fast, plain) << text << "/" << search << "/" << repl << "/" << ignoreCase << rescan;
    }
}

// With the last flag set and a replacement that contains the search text, the call still ends
// after one replacement per original character: 100000 characters become 200000. Replacing "A"
// with "a" then keeps that length.
TEST(VelReplace, LongTextWithSelfContainingReplacementEnds) {
    std::u16string s(100000, u'a');
    EXPECT_TRUE(ReplaceStrW(s, u"a", u"aa", true));
    EXPECT_EQ(s.size(), 200000u);
    EXPECT_TRUE(ReplaceTextW(s, u"A", u"a", true));
    EXPECT_EQ(s.size(), 200000u);
}

// --- searching

TEST(VelSearch, PosStrRangesAndDirections) {
    struct Case {
        const char16_t* sub;
        const char16_t* s;
        int from, to, expected;
    };
    // from and to are 1-based and inclusive, and from greater than to searches backward, so {5, 1}
    // finds the later "ab" at 4. A range with either end below 1, or lying wholly past the text,
    // gives 0, as does an empty or longer pattern.
    const Case cases[] = {
        {u"ab", u"abxab", 5, 1, 4},
        {u"ab", u"abxab", 1, EndOfText, 1},
        {u"ab", u"abxab", 2, EndOfText, 4},
        {u"ab", u"abxab", 2, 3, 0},
        {u"ab", u"abxab", 3, 1, 1},
        {u"ab", u"abxab", EndOfText, 1, 4},
        {u"ab", u"abxab", 0, 5, 0},
        {u"ab", u"abxab", 1, 0, 0},
        {u"ab", u"abxab", -3, 5, 0},
        {u"ab", u"abxab", 9, EndOfText, 0},
        {u"", u"abxab", 1, EndOfText, 0},
        {u"abxabx", u"abxab", 1, EndOfText, 0},
        {u"b", u"b", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        EXPECT_EQ(PosStrW(c.sub, c.s, c.from, c.to), c.expected);
        EXPECT_EQ(PosTextW(c.sub, c.s, c.from, c.to), c.expected);
        std::string sub, s;
        // The narrow form gets the same cases by cutting each wide character down to a byte; every
        // character here is ASCII.
        for (const char16_t* p = c.sub; *p; ++p) sub += static_cast<char>(*p);
        for (const char16_t* p = c.s; *p; ++p) s += static_cast<char>(*p);
        EXPECT_EQ(PosStrA(sub, s, c.from, c.to), c.expected);
    }
    EXPECT_EQ(PosStrA("AB", "xab"), 0);
    EXPECT_EQ(PosTextA("AB", "xab"), 2);
    // Searching backward from 2 to 1, the folded \xC0 matches the \xE0 at 2.
    EXPECT_EQ(PosTextA("\xC0", "x\xE0", 2, 1), 2);
    // U+0141 at position 1 is not taken for 'A', so the match is the 'a' at 2.
    EXPECT_EQ(PosTextW(u"A", u"\u0141a"), 2);
}

TEST(VelSearch, FindSubStrOnRawBuffers) {
    const char* text = "abcabc";
    EXPECT_EQ(FindSubStrA("bc", text, 0, EndOfText, 0, false, 0), 1);  // both measured
    EXPECT_EQ(FindSubStrA("bc", text, 2, 0, EndOfText, false, 6), 4);  // backward
    EXPECT_EQ(FindSubStrA("bc", text, 2, 3, 2, false, 6), -1);
    EXPECT_EQ(FindSubStrA("BC", text, 2, EndOfText, 2, true, 6), 4);
    EXPECT_EQ(FindSubStrA("bc", text, 2, EndOfText, 0, false, 3), 1); // only the first 3 characters
    EXPECT_EQ(FindSubStrA("ca", text, 2, EndOfText, 0, false, 3), -1);
    // A null pattern, a null text or a negative third argument gives -1 instead of a search.
    EXPECT_EQ(FindSubStrA(nullptr, text, 2, EndOfText, 0, false, 6), -1);
    EXPECT_EQ(FindSubStrA("bc", nullptr, 2, EndOfText, 0, false, 6), -1);
    EXPECT_EQ(FindSubStrA("bc", text, -1, EndOfText, 0, false, 6), -1);
    EXPECT_EQ(FindSubStrW(u"\u0141", u"a\u0141", 0, EndOfText, 0, true, 0), 1);
    EXPECT_EQ(StrLenA("abc"), 3);
    // StrLenA counts a null pointer as length 0.
    EXPECT_EQ(StrLenA(nullptr), 0);
    EXPECT_EQ(StrLenW(u"ab"), 2);
}

TEST(VelSearch, StartsAndCharacterSets) {
    // An empty prefix starts any text, and a prefix longer than the text starts none.
    EXPECT_TRUE(StartsStrA("", "x"));
    EXPECT_TRUE(StartsStrA("ab", "abc"));
    EXPECT_FALSE(StartsStrA("abc", "ab"));
    EXPECT_FALSE(StartsStrW(u"AB", u"abc"));
    EXPECT_TRUE(StartsTextW(u"AB", u"abc"));
    EXPECT_TRUE(StartsTextW(u"ab", u"AB"));
    EXPECT_FALSE(StartsTextW(u"\u0141", u"A"));

    const VelCharSet digits = VelCharSet::Of("0123456789");
    EXPECT_EQ(PosCharSetA(digits, "ab1c2"), 3);
    // From EndOfText down to 1 the search runs backward, so the last digit, at 5, is found.
    EXPECT_EQ(PosCharSetA(digits, "ab1c2", EndOfText, 1), 5);
    EXPECT_EQ(PosCharSetA(digits, "ab1c2", 4, 4), 0);
    EXPECT_EQ(PosCharSetA(digits, ""), 0);
    EXPECT_EQ(PosCharSetW(digits, u"\u0131x1"), 3); // U+0131 never matches
    EXPECT_EQ(PosNotCharSetW(digits, u"12\u0131"), 3);
    EXPECT_EQ(PosNotCharSetW(digits, u"1a2", 3, 1), 2);
    EXPECT_EQ(PosNotCharSetW(digits, u"123"), 0);
    // The range is clipped to the text at both ends, so -4 to 99 covers all of "  x " and the
    // first character outside the trim set is the 'x' at 3.
    EXPECT_EQ(PosNotCharSetW(TrimSet, u"  x ", -4, 99), 3);
    EXPECT_TRUE(TrimSet.Contains(' '));

    // Only the part of the range inside the text is searched: the answer lies in the asked
    // range or is 0.
    const VelCharSet every = VelCharSet::Range(0, 255);
    struct Range {
        int from, to, found;
    };
    // A set that holds every byte matches the first character of the clipped range, so each row
    // shows the clipping. {9, 2} runs backward from the last character, 3, and {4, EndOfText} lies
    // wholly past the text and gives 0. PosNotCharSetW with an empty set also matches every
    // character, so it must agree.
    for (const Range r : {Range{5, 7, 0}, Range{0, 0, 0}, Range{7, 5, 0}, Range{-3, 0, 0}, Range{4, EndOfText, 0},
                          Range{EndOfText, 4, 0}, Range{0, 2, 1}, Range{9, 2, 3}, Range{EndOfText, EndOfText, 3},
                          Range{3, 3, 3}}) {
        SCOPED_TRACE(::testing::Message() << r.from << ".." << r.to);
        EXPECT_EQ(PosCharSetA(every, "abc", r.from, r.to), r.found);
        EXPECT_EQ(PosCharSetW(every, u"abc", r.from, r.to), r.found);
        EXPECT_EQ(PosNotCharSetW(VelCharSet{}, u"abc", r.from, r.to), r.found);
    }
    // U+0120 is not in the trim set, although its low byte is the space.
    EXPECT_FALSE(TrimSet.Contains(u'\u0120'));
}

// --- padding and parsing

TEST(VelPad, DigitRuleAndWidths) {
    struct Case {
        const char* in;
        int count;
        bool left;
        char fill;
        const char* out;
    };
    // count fill characters go on the left or the right. With '0' as the fill and a leading '-',
    // the zeros go after the sign, so "-5" padded by 2 becomes "-005". A count of 0 or below
    // changes nothing.
    const Case cases[] = {
        {"-5", 2, true, '0', "-005"}, {"-5", 2, true, 'x', "xx-5"}, {"-5", 2, false, '0', "-500"},
        {"5", 2, true, '0', "005"},   {"", 2, true, '0', "00"},     {"a", 0, true, 'x', "a"},
        {"a", -3, false, 'x', "a"},
    };
    for (const auto& c : cases) {
        std::string a = c.in;
        PadA(a, c.count, c.left, c.fill);
        EXPECT_EQ(a, c.out) << c.in << " " << c.count;
        std::u16string w = Widen(c.in);
        PadW(w, c.count, c.left, static_cast<char16_t>(c.fill));
        EXPECT_EQ(w, Widen(c.out)) << c.in << " " << c.count;
    }
    std::u16string w = u"-5";
    PadW(w, 1, true, u'\u0130'); // not a digit, even though its low byte is '0'
    EXPECT_EQ(w, u"\u0130-5");

    // PadCopy pads to a total width instead. A positive width pads on the left and a negative one
    // on the right, a longer text is kept whole, and a '0' fill still goes after the minus sign.
    EXPECT_EQ(PadCopyA("ab", 4, '.'), "..ab");
    EXPECT_EQ(PadCopyA("ab", -4, '.'), "ab..");
    EXPECT_EQ(PadCopyA("abcde", 4, '.'), "abcde");
    EXPECT_EQ(PadCopyA("-7", 3, '0'), "-07");
    EXPECT_EQ(PadCopyW(u"ab", 3, u' '), u" ab");
}

TEST(VelParse, NoValidation) {
    struct Case {
        const char* text;
        bool hex;
        int length;
        std::int32_t value;
    };
    // At most length characters are read, and nothing is rejected. Each character adds its
    // DigitValueTable value, so decimal "1a" gives 1*10 + 10 = 20 and "x9" gives 0*10 + 9 = 9. A
    // leading '-' negates, and the value wraps modulo 2^32, so "4294967297" gives 1 and "ffffffff"
    // gives -1.
    const Case cases[] = {
        {"1a", false, 2, 20},  {"-ff", true, 3, -255},        {"123", false, 2, 12},
        {"123", false, 99, 123}, {"", false, 5, 0},           {"7", false, 0, 0},
        {"-", false, 1, 0},    {"ffffffff", true, 8, -1},     {"4294967297", false, 10, 1},
        {"x9", false, 2, 9},   {"-2147483648", false, 11, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIntA(c.hex, c.text, c.length), c.value) << c.text;
        EXPECT_EQ(ParseIntW(c.hex, Widen(c.text), c.length), c.value) << c.text;
    }
    // A null text gives 0 whatever the length.
    EXPECT_EQ(ParseIntA(false, {}, 4), 0); // null text
    EXPECT_EQ(ParseIntW(false, u"\u0131\u0132", 2), 12); // low bytes '1', '2'
}

// --- lists

TEST(VelLists, CountGetTidyAndFind) {
    // The count is the number of separators plus one, except that an empty text has no items.
    EXPECT_EQ(CountItemsW(u"", u','), 0);
    EXPECT_EQ(CountItemsW(u"a", u','), 1);
    EXPECT_EQ(CountItemsW(u",", u','), 2);
    EXPECT_EQ(CountItemsA("a|b|c", '|'), 3);

    struct Item {
        int n;
        const char* item;
    };
    // Items are numbered from 1. An index of 0, a negative index or one past the last item gives
    // empty text, the same as an empty item does.
    for (const Item& c : {Item{1, "a"}, Item{2, ""}, Item{3, "c"}, Item{4, ""}, Item{0, ""}, Item{-1, ""}}) {
        EXPECT_EQ(GetItemA("a,,c", c.n, ','), c.item) << c.n;
    }
    EXPECT_EQ(GetItemW(u"x;\u0141", 2, u';'), u"\u0141");
    EXPECT_EQ(GetItemW(u"", 1, u';'), u"");

    struct Tidy {
        const char16_t* in;
        const char16_t* out;
    };
    // Each item is trimmed, and empty items are dropped along with their separators, while spaces
    // inside an item stay. ';' is not the separator here, so "b ;" is one item.
    const Tidy tidy[] = {
        {u" a , ,b ;", u"a,b ;"}, {u",,a,,", u"a"}, {u"", u""},   {u" , ", u""},
        {u"a\t,\r\nb", u"a,b"},   {u"a b,c", u"a b,c"},           {u"\u0141 ,x", u"\u0141,x"},
    };
    for (const auto& c : tidy) {
        std::u16string s = c.in;
        TidyListW(s, u',');
        EXPECT_EQ(s, c.out);
    }

    EXPECT_TRUE(ListHasStrW(u"ab,cd,ef", u"cd", u','));
    EXPECT_TRUE(ListHasStrW(u"ab,cd,ef", u"ab", u','));
    EXPECT_TRUE(ListHasStrW(u"ab,cd,ef", u"ef", u','));
    EXPECT_FALSE(ListHasStrW(u"ab,cd,ef", u"c", u','));
    EXPECT_FALSE(ListHasStrW(u"ab,cd,ef", u"b,c", u','));
    EXPECT_FALSE(ListHasStrW(u"ab,cd", u"CD", u','));
    EXPECT_TRUE(ListHasTextW(u"ab,cd", u"CD", u','));
    // Only whole items match, so "c" and "b,c" are not found, and an empty search is not found
    // even next to an empty item.
    EXPECT_FALSE(ListHasStrW(u"ab,,cd", u"", u','));
}

// --- others

TEST(VelOthers, LowBytesScramblingAndNames) {
    // Only the low byte of each character is kept, so U+0141 becomes 'A'.
    EXPECT_EQ(WideToAnsiLow(u"a\u0141\u00E9"), "aA\xE9");
    // Unscrambling twice gives back the input.
    EXPECT_EQ(UnscrambleStr(UnscrambleStr("velExcept")), "velExcept");
    EXPECT_EQ(UnscrambleStr("\x10\x27"), "Er");
    // The fall-back word is kept scrambled and comes out readable, also across a restart.
    VelStringsInitialize();
    // Initialization is counted: two calls need two finalizations. The word reads the same before,
    // between and after them, and a third Finalize does nothing.
    VelStringsInitialize();
    const std::string word = UnscrambledName(ScrambledName::ErrorWord);
    EXPECT_EQ(word, "Error");
    VelStringsFinalize();
    EXPECT_EQ(UnscrambledName(ScrambledName::ErrorWord), word);
    VelStringsFinalize();
    VelStringsFinalize(); // one release too many does nothing
    EXPECT_EQ(UnscrambledName(ScrambledName::ErrorWord), word);
    // ScrambledName::Count is not one of the names and gives empty text.
    EXPECT_EQ(UnscrambledName(ScrambledName::Count), "");
}

// The table is read here as a plain array of 45 function pointers. Any change in the number or
// order of its members fails the static_assert or one of the entry checks.
TEST(VelStrProcTable, FortyFiveEntriesInOrder) {
    static_assert(sizeof(TStrProcTable) == 45 * sizeof(void (*)()));
    const TStrProcTable& t = StrProcTable;
    const void* expected[] = {
        reinterpret_cast<const void*>(&TrimA),          reinterpret_cast<const void*>(&TrimCopyA),
        reinterpret_cast<const void*>(&ReplaceStrA),    reinterpret_cast<const void*>(&ReplaceTextA),
        reinterpret_cast<const void*>(&DeleteRangeCopyA), reinterpret_cast<const void*>(&KeepRangeA),
        reinterpret_cast<const void*>(&UpperCharA),     reinterpret_cast<const void*>(&UpperA),
        reinterpret_cast<const void*>(&EqualTextA),     reinterpret_cast<const void*>(&PosStrA),
        reinterpret_cast<const void*>(&PosTextA),       reinterpret_cast<const void*>(&FindSubStrA),
        reinterpret_cast<const void*>(&StartsStrA),     reinterpret_cast<const void*>(&PosCharSetA),
        reinterpret_cast<const void*>(&PadCopyA),       reinterpret_cast<const void*>(&ParseIntA),
        reinterpret_cast<const void*>(&CountItemsA),    reinterpret_cast<const void*>(&GetItemA),
        reinterpret_cast<const void*>(&ErrorCodeTextA), reinterpret_cast<const void*>(&TrimW),
        reinterpret_cast<const void*>(&TrimCopyW),      reinterpret_cast<const void*>(&DeleteCharW),
        reinterpret_cast<const void*>(&DeleteCharSetW), reinterpret_cast<const void*>(&DeleteSubStrW),
        reinterpret_cast<const void*>(&ReplaceStrW),    reinterpret_cast<const void*>(&ReplaceTextW),
        reinterpret_cast<const void*>(&DeleteRangeCopyW), reinterpret_cast<const void*>(&KeepRangeW),
        reinterpret_cast<const void*>(&UpperW),         reinterpret_cast<const void*>(&LowerCharW),
        reinterpret_cast<const void*>(&LowerW),         reinterpret_cast<const void*>(&EqualTextW),
        reinterpret_cast<const void*>(&PosStrW),        reinterpret_cast<const void*>(&PosTextW),
        reinterpret_cast<const void*>(&FindSubStrW),    reinterpret_cast<const void*>(&StartsStrW),
        reinterpret_cast<const void*>(&StartsTextW),    reinterpret_cast<const void*>(&PosCharSetW),
        reinterpret_cast<const void*>(&PadCopyW),       reinterpret_cast<const void*>(&ParseIntW),
        reinterpret_cast<const void*>(&TidyListW),      reinterpret_cast<const void*>(&CountItemsW),
        reinterpret_cast<const void*>(&GetItemW),       reinterpret_cast<const void*>(&ListHasStrW),
        reinterpret_cast<const void*>(&ListHasTextW),
    };
    static_assert(std::size(expected) == 45);
    const auto* entries = reinterpret_cast<void* const*>(&t);
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(entries[i], expected[i]) << "entry " << i;
    // Calling through the table is calling the routine.
    std::string s = " x ";
    // Calling a member through the table reaches the same routine as a direct call.
    t.TrimA(s);
    EXPECT_EQ(s, "x");
    EXPECT_EQ(t.PosStrW(u"b", u"ab", 1, EndOfText), 2);
}

} // namespace
} // namespace txdv::vel
