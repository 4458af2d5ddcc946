#include "crashreport/delivery/mail/mail_password.h"

#include <cstdint>

#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// The counters of the two steps; the writer of the settings uses the same.
constexpr std::uint64_t ServerCounter = 0x5A3C96E1;
constexpr std::uint64_t AccountCounter = 0x1D7B4F28;

// Pads to whole blocks (v bytes of value v, 1..8) and applies the counter mode.
void EncryptStep(AnsiString& s, const AnsiString& key, std::uint64_t counter) {
    const std::size_t pad = 8 - s.size() % 8;
    s.append(pad, static_cast<char>(pad));
    BlowfishCryptBuffer(s.data(), s.size(), true, false, counter, key);
}

} // namespace

WideString DecipherSettingsPassword(const WideString& stored, const AnsiString& server, const WideString& account) {
    AnsiString bytes = Base64DecodeStr(WideToUtf8(stored));
    if (!server.empty()) BlowfishDecryptStr(bytes, server, ServerCounter);
    if (!account.empty()) BlowfishDecryptStr(bytes, WideToUtf8(account), AccountCounter);
    return Utf8ToWide(bytes);
}

WideString EncipherSettingsPassword(const WideString& password, const AnsiString& server, const WideString& account) {
    AnsiString bytes = WideToUtf8(password);
    if (!account.empty()) EncryptStep(bytes, WideToUtf8(account), AccountCounter);
    if (!server.empty()) EncryptStep(bytes, server, ServerCounter);
    return Utf8ToWide(Base64EncodeStr(bytes));
}

} // namespace txdv::vel
