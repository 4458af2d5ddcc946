/*
 * Implements Blowfish block encryption in both directions, a counter mode over byte buffers,
 * string helpers that decrypt and strip padding, and Base64 encoding and decoding. Each buffer
 * call builds a fresh key schedule from the key and then runs BlowfishCryptBlock on every whole
 * 8-byte block. The byte-order helpers decide how a block's bytes map onto its two 32-bit halves.
 * Base64 encodes through one alphabet and decodes through a reverse table built at compile time.
 */
#include "crashreport/foundation/codecs/crypt.h"

#include <array>
#include <cstring>
#include <memory>

#include "crashreport/foundation/codecs/crypt_tables.h"

namespace txdv::vel {

namespace {

// The Blowfish round function splits x into four bytes, most significant first, and each byte
// indexes its own S-box. It adds the first two values, XORs the third and adds the fourth, all
// modulo 2^32.
std::uint32_t F(const TBlowfishState& st, std::uint32_t x) {
    return ((st.S[0][x >> 24] + st.S[1][(x >> 16) & 0xFF]) ^ st.S[2][(x >> 8) & 0xFF]) + st.S[3][x & 0xFF];
}

// The BE helpers take the most significant byte first and the LE helpers the least significant
// first: bytes 01 02 03 04 read as 0x01020304 big-endian and 0x04030201 little-endian.
std::uint32_t GetBE(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void PutBE(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
std::uint32_t GetLE(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
void PutLE(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

TBlowfishState BlowfishKeySchedule(const void* key, std::size_t keyLength) {
    TBlowfishState st;
    std::memcpy(st.P, BlowfishInitP, sizeof st.P);
    std::memcpy(st.S, BlowfishInitS, sizeof st.S);
    const auto* k = static_cast<const unsigned char*>(key);
    // A null or empty key leaves P at the initial constants. Otherwise the key bytes cycle: with a
    // 5-byte key, P[1] takes bytes 4, 0, 1, 2 and P[2] takes bytes 3, 4, 0, 1.
    if (k != nullptr && keyLength > 0) {
        std::size_t at = 0;
        for (std::uint32_t& p : st.P) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                word = (word << 8) | k[at];
                at = (at + 1) % keyLength;
            }
            p ^= word;
        }
    }
    // The chained block starts at zero, and each encryption uses the state just written, so later
    // entries depend on earlier ones. Nine steps fill P's 18 words, then 512 more fill the four
    // S-boxes.
    std::uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        BlowfishCryptBlock(st, left, right, BlowfishDirection::Encrypt);
        st.P[i] = left;
        st.P[i + 1] = right;
    }
    for (auto& box : st.S) {
        for (int i = 0; i < 256; i += 2) {
            BlowfishCryptBlock(st, left, right, BlowfishDirection::Encrypt);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    return st;
}

void BlowfishCryptBlock(const TBlowfishState& st, std::uint32_t& left, std::uint32_t& right,
                        BlowfishDirection direction) {
    const bool forward = direction == BlowfishDirection::Encrypt;
    // Decrypt reads P from the end, so p(0) is P[17] and p(17) is P[0], which undoes the Encrypt
    // order.
    auto p = [&](int i) { return forward ? st.P[i] : st.P[17 - i]; };
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= p(i);
        r ^= F(st, l);
        std::swap(l, r);
    }
    // This undoes the last round's swap, so the halves leave in the standard output order.
    std::swap(l, r);
    r ^= p(16);
    l ^= p(17);
    left = l;
    right = r;
}

void BlowfishCryptBuffer(void* buffer, std::size_t length, bool encrypt, bool legacyOrder, std::uint64_t counter,
                         const AnsiString& key) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    // A buffer under 8 bytes has no whole block, so it stays unchanged and no key schedule is
    // built.
    if (bytes == nullptr || length < 8) return;
    // About 4 KB of state: on the heap, as the crash reporter may run on a small stack.
    const auto st = std::make_unique<TBlowfishState>(BlowfishKeySchedule(key.data(), key.size()));
    const std::size_t blocks = length / 8;
    if (counter != 0) {
        unsigned char count[8];
        // The counter is stored least significant byte first, but the loop below increments it as
        // one big-endian number, carrying while a byte wraps to 0. A counter of 1 gives 01 00 00
        // 00 00 00 00 00, and its first block uses 01 00 00 00 00 00 00 01.
        for (int i = 0; i < 8; ++i) count[i] = static_cast<unsigned char>(counter >> (8 * i));
        for (std::size_t b = 0; b < blocks; ++b) {
            for (int i = 7; i >= 0 && ++count[i] == 0; --i) {
            }
            std::uint32_t l = GetBE(count), r = GetBE(count + 4);
            BlowfishCryptBlock(*st, l, r, BlowfishDirection::Encrypt);
            unsigned char stream[8];
            PutBE(stream, l);
            PutBE(stream + 4, r);
            for (int i = 0; i < 8; ++i) bytes[8 * b + i] ^= stream[i];
        }
        return;
    }
    const auto direction = encrypt ? BlowfishDirection::Encrypt : BlowfishDirection::Decrypt;
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned char* block = bytes + 8 * b;
        if (legacyOrder) {
            // In legacy order, bytes 4..7 read as a little-endian word form the left half and
            // bytes 0..3 form the right half, and both are written back the same way.
            std::uint32_t l = GetLE(block + 4), r = GetLE(block);
            BlowfishCryptBlock(*st, l, r, direction);
            PutLE(block + 4, l);
            PutLE(block, r);
        } else {
            std::uint32_t l = GetBE(block), r = GetBE(block + 4);
            BlowfishCryptBlock(*st, l, r, direction);
            PutBE(block, l);
            PutBE(block + 4, r);
        }
    }
}

void BlowfishDecryptStr(AnsiString& s, const AnsiString& key, std::uint64_t counter) {
    if (s.empty()) return;
    BlowfishCryptBuffer(s.data(), s.size(), false, false, counter, key);
    const auto v = static_cast<unsigned char>(s.back());
    if (v < 1 || v > 8 || v > s.size()) return;
    for (std::size_t i = s.size() - v; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) != v) return;
    }
    s.erase(s.end() - v, s.end());
}

void LegacyEncryptStr(AnsiString& s, const AnsiString& key) { BlowfishCryptBuffer(s.data(), s.size(), true, true, 0, key); }
void LegacyDecryptStr(AnsiString& s, const AnsiString& key) { BlowfishCryptBuffer(s.data(), s.size(), false, true, 0, key); }

// --- Base64

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> MakeDecodeTable() {
    std::array<signed char, 256> t{};
    t.fill(-1);
    // Each alphabet character maps to its 6-bit index. Every other byte, '=' included, stays -1,
    // which the decoder treats as the end of the data.
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto DecodeTable = MakeDecodeTable();

} // namespace

AnsiString Base64EncodeBuf(const void* buffer, int length) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (p == nullptr || length <= 0) return {};
    const auto n = static_cast<std::size_t>(length);
    AnsiString out;
    // Each group of up to 3 input bytes yields 4 characters, so 5 bytes give 8.
    out.reserve(4 * ((n + 2) / 3));
    for (std::size_t i = 0; i < n; i += 3) {
        // For example, a trailing single byte 0x4D makes the group 0x4D0000, which encodes as
        // "TQ==".
        const std::size_t have = std::min<std::size_t>(3, n - i);
        std::uint32_t group = std::uint32_t{p[i]} << 16;
        if (have > 1) group |= std::uint32_t{p[i + 1]} << 8;
        if (have > 2) group |= p[i + 2];
        out.push_back(Alphabet[group >> 18]);
        out.push_back(Alphabet[(group >> 12) & 63]);
        out.push_back(have > 1 ? Alphabet[(group >> 6) & 63] : '=');
        out.push_back(have > 2 ? Alphabet[group & 63] : '=');
    }
    return out;
}

AnsiString Base64EncodeStr(const AnsiString& s) {
    // Strings longer than EndOfText give an empty result instead of being passed on as an int
    // length.
    if (s.size() > static_cast<std::size_t>(EndOfText)) return {};
    return Base64EncodeBuf(s.data(), static_cast<int>(s.size()));
}

AnsiString Base64DecodeBuf(const char* text, int length) {
    if (text == nullptr || length <= 0 || length % 4 != 0) return {};
    AnsiString out;
    out.reserve(static_cast<std::size_t>(length) / 4 * 3);
    for (int g = 0; g < length; g += 4) {
        std::uint32_t group = 0;
        int valid = 0;
        // Each valid character fills the next 6 bits from the top of the 24-bit group. The loop
        // stops at the first character outside the alphabet.
        while (valid < 4) {
            const int v = DecodeTable[static_cast<unsigned char>(text[g + valid])];
            if (v < 0) break;
            group |= static_cast<std::uint32_t>(v) << (18 - 6 * valid);
            ++valid;
        }
        // Four valid characters give 3 bytes, three give 2, and fewer give 1. "TQ==" has 2 valid
        // characters and yields the single byte 0x4D, and any text after a short group is ignored.
        const int bytes = valid == 4 ? 3 : valid == 3 ? 2 : 1;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(group >> (16 - 8 * i)));
        if (valid < 4) break;
    }
    return out;
}

AnsiString Base64DecodeStr(const AnsiString& s) {
    if (s.size() > static_cast<std::size_t>(EndOfText)) return {};
    return Base64DecodeBuf(s.data(), static_cast<int>(s.size()));
}

} // namespace txdv::vel
