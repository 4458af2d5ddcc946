/*
 * Tests the Blowfish and Base64 routines from crypt.h in three ways: against fixed hex tables,
 * against an outside checker run through testkit::Check (the tests treat its answers as Python's),
 * and against properties such as round trips and length bounds. FromHex and ToHex turn the table
 * strings into raw bytes and back. EncryptBlocks, DecryptBlocks and CounterMode wrap
 * BlowfishCryptBuffer, while BlowfishKeySchedule with BlowfishCryptBlock checks the single-block
 * path beside it. The checker tests write their input into a TempDir, run one command, and read
 * back the file it wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {

using testkit::Quote;

// Reads two hex digits at a time, so "4EF9" gives the bytes 0x4E 0xF9. Because the loop needs i +
// 1 < size, an odd last digit is dropped, and std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Emits uppercase digits, high nibble first, so the byte 0xF9 becomes "F9"; uppercase is what lets
// the results compare equal to the uppercase tables.
std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One table row, each field 16 hex digits, which is one 8-byte block.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published variable-key test vectors.
const Vector VariableKey[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published set-key vectors: plaintext FEDCBA9876543210 under the first 1..24 bytes of one key.
const char* SetKeyKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
// Entry n - 1 is the expected block under the first n bytes of SetKeyKey; its 48 hex digits give
// the 24 key bytes the loop walks through.
const char* SetKeyCipher[24] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// Data is taken by value, so the caller's string is left alone. Counter 0 is what the
// published-vector tests pair with plain block-by-block results.
std::string EncryptBlocks(std::string data, const std::string& key, bool legacy = false) {
    BlowfishCryptBuffer(data.data(), data.size(), true, legacy, 0, key);
    return data;
}
// The same call with the direction flag false, again with counter 0.
std::string DecryptBlocks(std::string data, const std::string& key, bool legacy = false) {
    BlowfishCryptBuffer(data.data(), data.size(), false, legacy, 0, key);
    return data;
}

TEST(VelBlowfish, PublishedVariableKeyVectors) {
    // Pinning the row count makes a lost or added row show up as a failure rather than as a
    // silently shorter loop.
    ASSERT_EQ(std::size(VariableKey), 34u);
    for (const auto& v : VariableKey) {
        // Any failure inside the loop is reported with the key of its row.
        SCOPED_TRACE(v.key);
        const std::string key = FromHex(v.key);
        EXPECT_EQ(ToHex(EncryptBlocks(FromHex(v.plain), key)), v.cipher);
        EXPECT_EQ(ToHex(DecryptBlocks(FromHex(v.cipher), key)), v.plain);
        // The block routine on its own, halves as big-endian words.
        const TBlowfishState st = BlowfishKeySchedule(key.data(), key.size());
        // The first 8 hex digits are the left half read as a big-endian word: plain
        // "0123456789ABCDEF" gives l = 0x01234567 and r = 0x89ABCDEF.
        std::uint32_t l = static_cast<std::uint32_t>(std::stoul(std::string(v.plain, 8), nullptr, 16));
        std::uint32_t r = static_cast<std::uint32_t>(std::stoul(std::string(v.plain + 8, 8), nullptr, 16));
        // BlowfishCryptBlock rewrites l and r in place, so after the call they hold the cipher
        // halves, and after the call at 284 they hold the plain halves again.
        BlowfishCryptBlock(st, l, r, BlowfishDirection::Encrypt);
        EXPECT_EQ(l, std::stoul(std::string(v.cipher, 8), nullptr, 16));
        EXPECT_EQ(r, std::stoul(std::string(v.cipher + 8, 8), nullptr, 16));
        BlowfishCryptBlock(st, l, r, BlowfishDirection::Decrypt);
        // Rebuilds the 8 bytes most significant first from l and r, so the decrypted words can be
        // compared with the plain hex.
        EXPECT_EQ(ToHex(std::string{static_cast<char>(l >> 24), static_cast<char>(l >> 16), static_cast<char>(l >> 8),
                                    static_cast<char>(l), static_cast<char>(r >> 24), static_cast<char>(r >> 16),
                                    static_cast<char>(r >> 8), static_cast<char>(r)}),
                  v.plain);
    }
}

TEST(VelBlowfish, PublishedSetKeyVectors) {
    const std::string fullKey = FromHex(SetKeyKey);
    // n starts at 1, which is why the expected block is SetKeyCipher[n - 1].
    for (std::size_t n = 1; n <= 24; ++n) {
        EXPECT_EQ(ToHex(EncryptBlocks(FromHex("FEDCBA9876543210"), fullKey.substr(0, n))), SetKeyCipher[n - 1])
            << n << " key bytes";
    }
}

TEST(VelBlowfish, LegacyOrderSwapsTheWordsAndTheirBytes) {
    // Legacy order reads the block as two little-endian words, the second the left half: the
    // same as standard order on the block's bytes reversed.
    const std::string key = "crash reporter key";
    // A fixed seed makes the random block the same on every run.
    std::mt19937 rng(8);
    const std::string block = testkit::RandomBytes(rng, 8);
    // Reversing, encrypting in standard order and reversing back puts the expected output into the
    // legacy byte layout, as the comment above describes.
    std::string reversed(block.rbegin(), block.rend());
    std::string expected = EncryptBlocks(reversed, key);
    std::reverse(expected.begin(), expected.end());
    std::string s = block;
    LegacyEncryptStr(s, key);
    EXPECT_EQ(s, expected);
    // Decrypting in legacy order has to restore the original block.
    LegacyDecryptStr(s, key);
    EXPECT_EQ(s, block);

    // Whole blocks only: a 13-byte string changes in its first 8 bytes, a short one not at all.
    std::string thirteen = "0123456789abc";
    // 13 bytes hold one whole block, and the 5 bytes after it are left as they are.
    LegacyEncryptStr(thirteen, key);
    EXPECT_NE(thirteen.substr(0, 8), "01234567");
    EXPECT_EQ(thirteen.substr(8), "89abc");
    std::string seven = "0123456";
    // Seven bytes are less than one block, so the string comes back unchanged.
    LegacyEncryptStr(seven, key);
    EXPECT_EQ(seven, "0123456");
    // The standard buffer routine leaves a partial tail untouched in the same way.
    const std::string standard13 = EncryptBlocks("0123456789abc", key);
    EXPECT_EQ(standard13.substr(8), "89abc");
}

// Calls the buffer routine with encrypt set to true and a non-zero counter. The check at 358 shows
// that running it a second time gives the plain text back, so one call serves both directions.
std::string CounterMode(std::string data, const std::string& key, std::uint64_t counter) {
    BlowfishCryptBuffer(data.data(), data.size(), true, false, counter, key);
    return data;
}

TEST(VelBlowfish, CounterModeAgainstPythonsBlowfish) {
    testkit::TempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    std::mt19937 rng(9);
    struct Case {
        std::string key;
        std::uint64_t counter;
        std::size_t length;
    };
    // The lengths 45 and 40 are not multiples of 8, so they leave a tail of 5 bytes and 0 bytes
    // after the whole blocks. The other lengths are whole blocks only.
    const Case cases[] = {
        {"0123456789ABCDEF", 1, 64},
        {"a key of twenty bytes", 0x0102030405060708ULL, 45},
        {"short", 0xFF00000000000000ULL, 24},     // the last counter byte carries at once
        {"carry on", 0xFFFFFFFFFFFFFFFFULL, 32},     // every byte carries and the counter wraps
        {"middle", 0x00000000FFFFFFFFULL, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        const std::string plain = testkit::RandomBytes(rng, c.length);
        testkit::WriteFile(dir / "in", plain);
        // The key is passed as hex so that a key with spaces, like "a key of twenty bytes", stays
        // one argument on the command line. The paths are quoted for the same reason.
        const auto r = testkit::Check("bf-ctr " + ToHex(c.key) + " " + std::to_string(c.counter) + " " +
                                      Quote((dir / "in").string()) + " " + Quote((dir / "out").string()));
        ASSERT_EQ(r.Status, 0) << r.Output;
        const std::string ours = CounterMode(plain, c.key, c.counter);
        EXPECT_EQ(ToHex(ours), ToHex(testkit::ReadFile(dir / "out")));
        // The same operation both ways; the tail past the last whole block stays plain.
        EXPECT_EQ(CounterMode(ours, c.key, c.counter), plain);
        // For length 45, 45 / 8 * 8 = 40, so the last 5 bytes must match the plain text.
        EXPECT_EQ(ours.substr(c.length / 8 * 8), plain.substr(c.length / 8 * 8));
    }
}

TEST(VelBlowfish, CounterModeStartsWithTheNextCounter) {
    const std::string key = "k3y";
    const TBlowfishState st = BlowfishKeySchedule(key.data(), key.size());
    // Counter 5 is the bytes 05 00 .. 00; counted up as one big-endian number its first block
    // uses 05 00 00 00 00 00 00 01.
    std::uint32_t l = 0x05000000, r = 0x00000001;
    BlowfishCryptBlock(st, l, r, BlowfishDirection::Encrypt);
    // With eight zero bytes as input, the expected output is exactly the block-encrypted counter
    // 05 00 00 00 00 00 00 01 computed above. This shows that the first block uses the counter
    // plus one.
    const std::string stream = CounterMode(std::string(8, '\0'), key, 5);
    EXPECT_EQ(ToHex(stream), ToHex(std::string{static_cast<char>(l >> 24), static_cast<char>(l >> 16),
                                               static_cast<char>(l >> 8), static_cast<char>(l),
                                               static_cast<char>(r >> 24), static_cast<char>(r >> 16),
                                               static_cast<char>(r >> 8), static_cast<char>(r)}));
    // The ECB blocks from Python agree with the block routine too.
    testkit::TempDir dir;
    // The checker's input is that same counter block, so its block-mode output has to equal the
    // stream as well.
    testkit::WriteFile(dir / "in", FromHex("0500000000000001"));
    const auto py = testkit::Check("bf-ecb " + ToHex(key + key) + " " + Quote((dir / "in").string()) + " " +
                                   Quote((dir / "out").string()));
    ASSERT_EQ(py.Status, 0) << py.Output;
    // (Python needs at least 4 key bytes: "k3yk3y" cycles to the same schedule as "k3y".)
    EXPECT_EQ(ToHex(testkit::ReadFile(dir / "out")), ToHex(stream));
}

TEST(VelBlowfish, DecryptStrRemovesOnlyValidPadding) {
    const std::string key = "settings key";
    struct Case {
        std::string plain;
        std::string expected;
    };
    // The cases keep a padding only when its last byte n lies in 1..8 and the last n bytes all
    // equal n. "\x03\x03" after 'f' is kept because the third byte from the end is 'f'. 0x09 is
    // out of range, 0 is not allowed, and "g\x02" has only one 0x02. A full block of eight 0x08
    // bytes is removed.
    const Case cases[] = {
        {std::string("abcde") + "\x03\x03\x03", "abcde"},
        {std::string("abcdef") + "\x03\x03", std::string("abcdef") + "\x03\x03"},
        {std::string("abcdefg") + "\x09", std::string("abcdefg") + "\x09"},
        {std::string("abcdefg") + "\x01", "abcdefg"},
        {std::string("abcdefg") + '\0', std::string("abcdefg") + '\0'},
        {"abcdefgh" + std::string(8, '\x08'), "abcdefgh"},
        {std::string("abcdefg") + "\x02", std::string("abcdefg") + "\x02"},
    };
    for (const auto& c : cases) {
        std::string s = EncryptBlocks(c.plain, key);
        BlowfishDecryptStr(s, key, 0);
        EXPECT_EQ(ToHex(s), ToHex(c.expected)) << ToHex(c.plain);
        // Each case is run again in counter mode with counter 77, so padding is judged after
        // decryption in both modes.
        s = CounterMode(c.plain, key, 77);
        BlowfishDecryptStr(s, key, 77);
        EXPECT_EQ(ToHex(s), ToHex(c.expected)) << ToHex(c.plain);
    }
    // Empty input stays empty.
    std::string empty;
    BlowfishDecryptStr(empty, key, 0);
    EXPECT_EQ(empty, "");
    // Under 8 bytes nothing is decrypted, but a valid padding still goes.
    std::string shortText = "ab\x01";
    // The three bytes are under one block, so they are never decrypted, yet the trailing 0x01 is
    // still taken as padding.
    BlowfishDecryptStr(shortText, key, 0);
    EXPECT_EQ(shortText, "ab");
}

// --- Base64

TEST(VelBase64, Rfc4648Vectors) {
    // Covers every remainder of the input length modulo 3, with "=", "==" or no padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Base64EncodeStr(plain), coded);
        EXPECT_EQ(Base64DecodeStr(coded), plain);
    }
    // A zero or negative length and a null buffer each give the empty string.
    EXPECT_EQ(Base64EncodeBuf("abc", 0), "");
    EXPECT_EQ(Base64EncodeBuf("abc", -1), "");
    EXPECT_EQ(Base64EncodeBuf(nullptr, 3), "");
    // The bytes FB FF decode to the last two alphabet characters, which checks that the alphabet
    // uses '+' and '/'.
    EXPECT_EQ(Base64EncodeStr(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(VelBase64, DecodingStopsAtTheFirstForeignCharacter) {
    struct Case {
        std::string coded;
        std::string plain;
    };
    const Case cases[] = {
        {"Zm9", ""},                      // not a multiple of 4
        {"Zm9vY", ""},
        {"Zm8=", "fo"},                   // fourth character: 2 bytes of the group
        {"Zg==", "f"},                    // third: 1 byte
        {"Zm9v!m9v", std::string("foo") + '\0'}, // first of a group: 1 byte, and decoding ends
        {"Zm9vZ!9v", "food"},             // second: 1 byte
        {"Zm=vYmFy", "f"},                // ends in the first group: the rest is not decoded
        {"Zm9v\nYmFy", ""},
    };
    // As the cases show, '=' and '\n' count as foreign characters. The newline makes "Zm9v\nYmFy"
    // 9 characters long, which is not a multiple of 4, so nothing is decoded. In "Zm9vZ!9v", 'Z'
    // alone yields 25 << 2 = 100, which is 'd'.
    for (const auto& c : cases) EXPECT_EQ(ToHex(Base64DecodeStr(c.coded)), ToHex(c.plain)) << c.coded;
    EXPECT_EQ(Base64DecodeBuf(nullptr, 4), "");
    // Only the first 4 characters are read, so only the first group is decoded.
    EXPECT_EQ(Base64DecodeBuf("Zm9vYmFy", 4), "foo");
}

TEST(VelBase64, AgreesWithPythonAndSurvivesRandomText) {
    testkit::TempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    std::mt19937 rng(10);
    // The lengths have remainders 1, 2, 0, 1 and 2 modulo 3.
    for (std::size_t n : {1u, 2u, 3u, 100u, 1001u}) {
        const std::string data = testkit::RandomBytes(rng, n);
        testkit::WriteFile(dir / "in", data);
        const auto r = testkit::Check("b64encode " + Quote((dir / "in").string()));
        ASSERT_EQ(r.Status, 0) << r.Output;
        // Only the first line of the checker's output is kept, which drops its trailing newline.
        const std::string theirs = r.Output.substr(0, r.Output.find('\n'));
        EXPECT_EQ(Base64EncodeStr(data), theirs) << n;
        EXPECT_EQ(Base64DecodeStr(theirs), data) << n;
        // The encoded length is 4 * ceil(n / 3). For n = 100 that is 4 * 34 = 136.
        EXPECT_EQ(Base64EncodeStr(data).size(), 4 * ((n + 2) / 3));
    }
    // sizeof pool - 1 drops only the string's terminator, so the NUL written inside the literal
    // can still be drawn, along with '=', '!', newline and space.
    const char pool[] = "AZaz09+/=!\n \0";
    for (int i = 0; i < 20000; ++i) {
        // Lengths are multiples of 4 from 0 to 20, so decoding is never turned away for length
        // alone.
        std::string s(4 * (rng() % 6), '\0');
        for (char& c : s) c = pool[rng() % (sizeof pool - 1)];
        const std::string out = Base64DecodeStr(s);
        // Each 4-character group can yield at most 3 bytes, whatever the characters are.
        ASSERT_LE(out.size(), s.size() / 4 * 3);
    }
}

} // namespace
} // namespace txdv::vel
