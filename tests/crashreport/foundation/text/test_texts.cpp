/*
 * Checks the text helpers against fixed tables: padded decimal and hex numbers, byte-size texts,
 * system error texts with their hex fall-back, the Windows-1252 round trip, UTF-8 decoding and
 * encoding, and identifier and path-part checks. Each table row runs through every variant of a
 * helper (narrow and wide, 32- and 64-bit), so all of them must give the same text. UTF-8 decoding
 * is also compared with Python's replacing decoder over a long random run. A French locale built
 * at run time checks that error texts come out in the locale's own character set.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

// Turns each char into one char16_t, which keeps the text only for ASCII; every table text passed
// here is ASCII.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// --- number texts

TEST(VelNumbers, DecimalTexts) {
    // A positive width pads on the left and a negative one on the right; a width no wider than the
    // digits adds nothing, as {123, 2} shows.
    struct Case {
        long long value;
        int width;
        char fill;
        const char* text;
    };
    // With a '0' fill the padding goes after the minus sign ({-5, 3, '0'} gives "-005"), while a
    // space goes before it ({-5, 4, ' '} gives "  -5"). INT_MIN is the one int32 whose magnitude
    // has no positive int32.
    const Case signed32[] = {
        {-5, 3, '0', "-005"}, {-5, -4, ' ', "-5  "}, {-5, 4, ' ', "  -5"}, {42, -5, '0', "42000"},
        {0, 0, ' ', "0"},     {7, 1, '0', "7"},      {123, 2, '0', "123"}, {INT_MIN, 0, ' ', "-2147483648"},
    };
    for (const auto& c : signed32) {
        // The cast is exact because every row fits int32, so the 32- and 64-bit helpers must agree
        // in both widths.
        EXPECT_EQ(IntToStrPadA(static_cast<std::int32_t>(c.value), c.width, c.fill), c.text) << c.value;
        EXPECT_EQ(IntToStrPadW(static_cast<std::int32_t>(c.value), c.width, c.fill), Widen(c.text)) << c.value;
        EXPECT_EQ(Int64ToStrPadA(c.value, c.width, c.fill), c.text) << c.value;
        EXPECT_EQ(Int64ToStrPadW(c.value, c.width, c.fill), Widen(c.text)) << c.value;
    }
    EXPECT_EQ(UIntToStrPadA(4294967295u, 12, '0'), "004294967295");
    EXPECT_EQ(UIntToStrPadW(5, -3, u'.'), u"5..");
    // The two ends of the 64-bit range; negating INT64_MIN as a signed value would overflow.
    EXPECT_EQ(Int64ToStrPadA(INT64_MIN, 0, ' '), "-9223372036854775808");
    EXPECT_EQ(Int64ToStrPadA(INT64_MAX, 0, ' '), "9223372036854775807");
}

TEST(VelNumbers, HexTextsPlaceTheDollar) {
    struct Case {
        std::uint32_t value;
        int width;
        char fill;
        const char* text;
    };
    // The width counts the digits and padding but never the dollar. A fill that is a hex digit
    // goes between the dollar and the digits ("$000000ff", "$ff00", "$FFa"). Any other fill goes
    // before the dollar ("  $ff", "gg$a"). {0xABCDEF, 3, 'A'} adds nothing because six digits
    // already exceed the width.
    const Case cases[] = {
        {255, 8, '0', "$000000ff"}, {255, 4, ' ', "  $ff"}, {255, -4, ' ', "$ff  "}, {0, 1, '0', "$0"},
        {255, 1, ' ', "$ff"},       {255, 0, ' ', "$ff"},   {255, -4, '0', "$ff00"}, {0xABCDEF, 3, 'A', "$abcdef"},
        {0xFFFFFFFF, 0, '0', "$ffffffff"}, {10, 3, 'F', "$FFa"}, {10, 3, 'g', "gg$a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << "," << c.width << ",'" << c.fill << "'");
        EXPECT_EQ(UIntToHexPadA(c.value, c.width, c.fill), c.text);
        EXPECT_EQ(UIntToHexPadW(c.value, c.width, c.fill), Widen(c.text));
        // The signed helpers print the unsigned bit pattern: 0xFFFFFFFF cast to int32 is -1, yet
        // the text stays "$ffffffff".
        EXPECT_EQ(IntToHexPadA(static_cast<std::int32_t>(c.value), c.width, c.fill), c.text);
        EXPECT_EQ(IntToHexPadW(static_cast<std::int32_t>(c.value), c.width, c.fill), Widen(c.text));
    }
    EXPECT_EQ(IntToHexPadA(-1, 0, '0'), "$ffffffff");
    // A wide fill above 255 is no hex digit, whatever its low byte.
    EXPECT_EQ(UIntToHexPadW(1, 3, u'\u0130'), u"\u0130\u0130$1");

    // Only significant digits are printed, so values above 32 bits run past eight digits, and -1
    // in 64 bits gives sixteen f's.
    EXPECT_EQ(Int64ToHexPadA(0x100000000LL, 0, '0'), "$100000000");
    EXPECT_EQ(Int64ToHexPadA(0x1200000ABCLL, 0, '0'), "$1200000abc");
    EXPECT_EQ(Int64ToHexPadA(0xFFFFFFFFLL, 0, '0'), "$ffffffff");
    EXPECT_EQ(Int64ToHexPadA(-1, 0, '0'), "$ffffffffffffffff");
    EXPECT_EQ(Int64ToHexPadA(5, 16, '0'), "$0000000000000005");
    EXPECT_EQ(SignTextW(true), u"+");
    EXPECT_EQ(SignTextW(false), u"-");
}

TEST(VelNumbers, SizeTexts) {
    // Asked twice to check that a repeated call gives the same separator.
    const char16_t sep = LocaleDecimalSep();
    EXPECT_EQ(sep, u'.'); // the tests run in the C locale
    EXPECT_EQ(LocaleDecimalSep(), sep);
    struct Case {
        std::int64_t size;
        const char16_t* text; // '#' stands for the separator
    };
    // Below 1024 the size is whole bytes. From there it is divided by 1024 per unit and shown with
    // two decimals, cut and not rounded: 1048575 / 1024 = 1023.999 shows "1023.99 KB". The sign is
    // dropped. INT64_MIN has magnitude 2^63, and 2^63 / 2^30 = 8589934592 GB, since GB is the top
    // unit.
    const Case cases[] = {
        {0, u"0 Bytes"},           {1023, u"1023 Bytes"},        {-1023, u"1023 Bytes"},
        {1024, u"1#00 KB"},        {1536, u"1#50 KB"},           {1048575, u"1023#99 KB"},
        {1048576, u"1#00 MB"},     {-1572864, u"1#50 MB"},       {1073741824, u"1#00 GB"},
        {INT64_MIN, u"8589934592#00 GB"},
    };
    for (const auto& c : cases) {
        std::u16string expected = c.text;
        // The separator is swapped in here, so the table holds for whatever character the locale
        // gives.
        for (auto& ch : expected) ch = ch == u'#' ? sep : ch;
        EXPECT_EQ(SizeTextW(c.size), expected) << c.size;
    }
}

TEST(VelErrors, SystemTextsAndTheFallBack) {
    EXPECT_EQ(ErrorCodeTextW(ENOENT), u"No such file or directory");
    EXPECT_EQ(ErrorCodeTextA(EACCES), "Permission denied");
    // Codes with no system text fall back to "Error " plus the hex helper's digits; the narrow
    // variant accepts the full 32-bit range.
    EXPECT_EQ(ErrorCodeTextW(0x12345), u"Error $12345");
    EXPECT_EQ(ErrorCodeTextA(0xFFFFFFFFu), "Error $ffffffff");
    EXPECT_EQ(ErrorCodeTextA(0xC0000005u), "Error $c0000005");
    // The table entry must give the same text as the direct call.
    EXPECT_EQ(StrProcTable.ErrorCodeTextA(ENOENT), "No such file or directory");
}

// --- Windows-1252

TEST(VelAnsi, EveryByteRoundTripsAndForeignCharactersBecomeQuestionMarks) {
    std::string all(256, '\0');
    // Each byte value once and in order, so an index in the wide string equals the byte it came
    // from.
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const std::u16string wide = AnsiToWide(all);
    // One wide unit per byte: the conversion never makes or takes surrogate pairs.
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(WideToAnsi(wide), all);
    EXPECT_EQ(wide[0x80], u'\u20AC');
    EXPECT_EQ(wide[0x9F], u'\u0178');
    EXPECT_EQ(wide[0x81], u'\u0081'); // undefined in the code page: itself
    EXPECT_EQ(wide[0xE9], u'\u00E9');
    // Four '?' come from three characters: the emoji is a surrogate pair giving two, and U+0080
    // has no byte because byte 0x80 maps to U+20AC.
    EXPECT_EQ(WideToAnsi(u"a\u4E2D\U0001F600\u0080"), "a????");
}

// The system's text in a locale whose character set is not UTF-8: a French ISO-8859-1 locale,
// made for this test with localedef into a folder of its own (LOCPATH). The locale is taken in a
// child process: glibc's newlocale keeps the LOCPATH list it reads for good.
TEST(VelErrorsDeathTest, SystemTextsInTheLocalesOwnCharacterSet) {
    testkit::TempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    // Builds the compiled locale into the temporary folder; a failure stops the test and shows
    // localedef's output.
    const auto made = testkit::Run("localedef -i fr_FR -f ISO-8859-1 " + testkit::Quote((dir / "fr_FR.ISO-8859-1").string()));
    ASSERT_EQ(made.Status, 0) << made.Output;
    // Runs only inside EXPECT_EXIT's child, so the environment and thread locale it changes never
    // reach other tests.
    const auto inFrench = [&dir] {
        ::unsetenv("LANGUAGE");  // it would pick the messages' language over the locale's
        ::setenv("LOCPATH", dir.Path.c_str(), 1);
        // setenv must come before newlocale, which reads LOCPATH; exit code 2 marks a locale that
        // could not be loaded.
        const locale_t french = ::newlocale(LC_ALL_MASK, "fr_FR.ISO-8859-1", nullptr);
        if (french == nullptr) std::_Exit(2);
        ::uselocale(french);
        // The wide text must carry the accented e as U+00E9 and the narrow one as the single
        // ISO-8859-1 byte 0xE9, so each is converted from the locale's character set.
        const bool wide = ErrorCodeTextW(EACCES) == u"Permission non accord\u00E9e";
        const bool ansi = ErrorCodeTextA(EACCES) == "Permission non accord\xE9" "e";
        // Both texts go to stderr, so a failing child shows what it got.
        std::fprintf(stderr, "%s", (WideToUtf8(ErrorCodeTextW(EACCES)) + " | " + ErrorCodeTextA(EACCES)).c_str());
        std::_Exit(wide && ansi ? 0 : 1);
    };
    // The empty matcher ignores stderr; only the exit code decides.
    EXPECT_EXIT(inFrench(), ::testing::ExitedWithCode(0), "");
}

// --- UTF-8

struct Utf8Case {
    std::string utf8;
    std::u16string wide;
};

TEST(VelUtf8, DecodingReplacesWhatIsNotUtf8) {
    // Each invalid lead byte or stray continuation byte becomes one U+FFFD, while a sequence cut
    // short is one U+FFFD for all its bytes. An encoded surrogate and a code point past U+10FFFF
    // are rejected byte by byte, giving three and four replacements. An embedded NUL is kept.
    const Utf8Case cases[] = {
        {"", u""},
        {"a\xC3\xA9", u"a\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},         // a cut sequence is one character
        {"\xE2\x82" "a", u"\uFFFDa"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xC0\xAF", u"\uFFFD\uFFFD"},   // overlong
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\x80\xBF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
}

TEST(VelUtf8, EncodingKeepsEveryCharacterWhole) {
    const Utf8Case cases[] = {
        {"", u""},
        {"a\xC3\xA9", u"a\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xEF\xBF\xBD" "a", u"\xD800" "a"}, // lone surrogates become U+FFFD
        {"a\xEF\xBF\xBD", u"a\xDC00"},
        // Three bytes for every character fill three times the length exactly: nothing is cut.
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", u"\u20AC\u20AC\u20AC"},
        {"\xE2\x82\xAC", u"\u20AC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << testing::PrintToString(c.utf8);
        // No UTF-16 unit takes more than three bytes (a pair takes four for two units), so the
        // output never exceeds three times the input length.
        EXPECT_LE(WideToUtf8(c.wide).size(), 3 * c.wide.size());
    }
}

TEST(VelUtf8, ByteWiseHelpers) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // The buffer helper decodes by bit pattern without validating. A lead byte lacking its
    // continuation bytes is copied byte for byte as codes 0..255. A stray continuation lead is
    // still joined: 9F BF gives (0x1F << 6) | 0x3F = U+07FF.
    const Case cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xC3" "A", u"\u00C3A"},
        {"\xC3", u"\u00C3"},
        {"\xE2\x82", u"\u00E2\u0082"},           // bit 5 set but no third continuation byte: bytes as codes
        {"\xF0\x9F\x98\x80", u"\u07D8\u0080"},   // kept to 16 bits, no pairs
        {"\x9F\xBF", u"\u07FF"},
    };
    for (const auto& c : cases) {
        char16_t buf[8];
        const auto n = Utf8ToWideBuf(c.in.data(), c.in.size(), buf, 8);
        EXPECT_EQ(std::u16string(buf, n), c.out) << testing::PrintToString(c.in);
    }
    char16_t one[1];
    // The limit counts output units: one slot takes only "a" and returns 1.
    EXPECT_EQ(Utf8ToWideBuf("abc", 3, one, 1), 1u);
    EXPECT_EQ(Utf8ToWideBuf(nullptr, 3, one, 1), 0u);

    char out[8];
    const std::u16string w = u"a\u20AC\xD83D";
    // The lone high surrogate is written as its own three bytes (ED A0 BD), where WideToUtf8 would
    // write U+FFFD; 1 + 3 + 3 = 7 bytes.
    ASSERT_EQ(WideToUtf8Buf(w.data(), w.size(), out, 8), 7u);
    EXPECT_EQ(std::string(out, 7), "a\xE2\x82\xAC\xED\xA0\xBD");
    // A character that does not fit whole is left out.
    EXPECT_EQ(WideToUtf8Buf(w.data(), w.size(), out, 3), 1u);
}

TEST(VelUtf8, RandomBytesDecodeAsPythonDoesAndRoundTrip) {
    testkit::TempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    // A fixed seed makes the 400 strings the same on every run, so a failure repeats.
    std::mt19937 rng(1402);
    // Bytes mostly from the interesting ranges: leads, continuations, ASCII.
    const unsigned char pool[] = {0x41, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                  0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x82, 0xAC};
    std::string all;
    std::vector<std::size_t> ends;
    for (int i = 0; i < 400; ++i) {
        std::string s(rng() % 12, '\0');
        for (char& c : s) c = static_cast<char>(pool[rng() % sizeof pool]);
        all += s;
        ends.push_back(all.size());
        const std::u16string w = Utf8ToWide(s);
        // Whatever was decoded encodes back to valid UTF-8 that decodes to the same text.
        EXPECT_EQ(Utf8ToWide(WideToUtf8(w)), w);
    }
    // The whole run at once against Python's decoder with replacement.
    testkit::WriteFile(dir / "in", all);
    // The checker writes its decoding into the out file as UTF-16, two bytes per unit, low byte
    // first; a non-zero status fails the test with its output.
    const auto r = testkit::Check("utf8-decode " + testkit::Quote((dir / "in").string()) + " " +
                                  testkit::Quote((dir / "out").string()));
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::string py = testkit::ReadFile(dir / "out");
    // The joined run is decoded at once, so sequences spanning two random strings are compared
    // too.
    const std::u16string ours = Utf8ToWide(all);
    ASSERT_EQ(py.size(), ours.size() * 2);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Rebuilds each unit from its two bytes, low byte first.
        const char16_t theirs = static_cast<char16_t>(static_cast<unsigned char>(py[2 * i]) |
                                                      (static_cast<unsigned char>(py[2 * i + 1]) << 8));
        ASSERT_EQ(ours[i], theirs) << "at " << i;
    }
}

// --- identifiers and paths

TEST(VelPaths, IdentifiersAndPathParts) {
    // The second argument lets dots through, as the "a.b" pair shows. A leading digit, an empty
    // text and '-' fail either way. A code of 256 or more counts as a letter, so U+0141 passes.
    // Below 256 only ASCII letters, digits and '_' pass.
    EXPECT_FALSE(IsIdentifierW(u"a.b", false));
    EXPECT_TRUE(IsIdentifierW(u"a.b", true));
    EXPECT_FALSE(IsIdentifierW(u"1a", true));
    EXPECT_TRUE(IsIdentifierW(u"_a1", false));
    EXPECT_TRUE(IsIdentifierW(u"\u0141x", false));
    EXPECT_FALSE(IsIdentifierW(u"", true));
    EXPECT_FALSE(IsIdentifierW(u"a-b", true));
    EXPECT_FALSE(IsIdentifierW(u"\u00E9", true)); // 233 is below 256 and no letter A..Z

    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* folder;
        const char16_t* root;
        const char16_t* ext;
    };
    // Both slash kinds separate parts, and the folder keeps its trailing separator. The extension
    // starts at the last dot anywhere in the path, even inside a folder name (".b\\file"). The
    // root is a drive, a server and share with a separator added when the path stops at the share,
    // or "/". A path with no such root, including one led by a single backslash, comes back whole.
    const Case cases[] = {
        {u"c:\\a.b\\file", u"file", u"c:\\a.b\\", u"c:\\", u".b\\file"},
        {u"C:/dir/x.txt", u"x.txt", u"C:/dir/", u"C:/", u".txt"},
        {u"\\\\srv\\share\\dir\\f.x", u"f.x", u"\\\\srv\\share\\dir\\", u"\\\\srv\\share\\", u".x"},
        {u"\\\\srv\\share", u"share", u"\\\\srv\\", u"\\\\srv\\share\\", u""},
        {u"\\\\a\\b\\c", u"c", u"\\\\a\\b\\", u"\\\\a\\b\\", u""},
        {u"//srv/share/f", u"f", u"//srv/share/", u"//srv/share/", u""},
        {u"/home/u/bug.mbr", u"bug.mbr", u"/home/u/", u"/", u".mbr"},
        {u"\\dir\\f", u"f", u"\\dir\\", u"\\dir\\f", u""},
        {u"file.tar.gz", u"file.tar.gz", u"", u"file.tar.gz", u".gz"},
        {u"", u"", u"", u"", u""},
        {u"\\\\", u"", u"\\\\", u"\\\\\\", u""},
        {u"dir/", u"", u"dir/", u"dir/", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.path)));
        EXPECT_EQ(PathFileNameW(c.path), c.name);
        EXPECT_EQ(PathFolderW(c.path), c.folder);
        EXPECT_EQ(PathRootW(c.path), c.root);
        EXPECT_EQ(PathExtW(c.path), c.ext);
    }
}

} // namespace
} // namespace txdv::vel
