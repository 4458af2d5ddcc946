#pragma once
// Blowfish (block and counter modes over byte strings) and Base64 (RFC 4648 alphabet). The
// cipher state is made afresh from the key on every call. None raises.
#include <cstddef>
#include <cstdint>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TBlowfishState {
    std::uint32_t P[18];
    std::uint32_t S[4][256];
};

enum class BlowfishDirection { Encrypt, Decrypt };

// The standard key schedule: the key bytes, cycled, XORed into P as big-endian words, then the
// all-zero block encrypted over and over to replace P and the S-boxes. An empty key XORs nothing.
TBlowfishState BlowfishKeySchedule(const void* key, std::size_t keyLength);
// 16 rounds on one block; Decrypt runs the P entries in reverse order.
void BlowfishCryptBlock(const TBlowfishState& state, std::uint32_t& left, std::uint32_t& right,
                        BlowfishDirection direction);

// Processes length / 8 whole blocks in place; a tail under 8 bytes stays as it is. With a
// counter of 0, each block is encrypted or decrypted by itself, its halves read as big-endian
// words (standard order) or as two little-endian words of which the second is the left half
// (legacy order). With any other counter, counter mode: the counter's 8 bytes (its
// little-endian form) count up as one big-endian number before each block, are encrypted in
// standard order and XORed into the block, so encrypting and decrypting are the same.
void BlowfishCryptBuffer(void* buffer, std::size_t length, bool encrypt, bool legacyOrder, std::uint64_t counter,
                         const AnsiString& key);
// Decrypts s in place (counter mode for a non-zero counter, else block mode in standard order)
// and removes padding: a last byte v of 2..8 whose v - 1 bytes before it equal v removes v
// bytes, a last byte 1 removes one; anything else stays.
void BlowfishDecryptStr(AnsiString& s, const AnsiString& key, std::uint64_t counter);
// Block mode in legacy order over the whole string, no padding.
void LegacyEncryptStr(AnsiString& s, const AnsiString& key);
void LegacyDecryptStr(AnsiString& s, const AnsiString& key);

// Standard Base64 with '=' padding and no line breaks; empty for a length below 1.
AnsiString Base64EncodeBuf(const void* buffer, int length);
AnsiString Base64EncodeStr(const AnsiString& s);
// Empty unless the length is a positive multiple of 4. Decodes groups of four until the first
// character outside the alphabet: as the fourth of its group it leaves 2 bytes of that group,
// earlier 1, and decoding ends there.
AnsiString Base64DecodeBuf(const char* text, int length);
AnsiString Base64DecodeStr(const AnsiString& s);

} // namespace txdv::vel
