#pragma once
// The settings resource a module carries: a form stream of the class "TVelExcept" named
// "velExcept" whose properties are the module's settings.
#include <cstdint>
#include <span>
#include <string_view>

#include "crashreport/capture/settings/settings_records.h"

namespace txdv::vel {

// "TPF0", then the class name and the object name, each behind its length byte.
inline constexpr std::string_view SettingsStreamHeader{"TPF0\x0aTVelExcept\x09velExcept", 25};
// Records the array starts with.
inline constexpr int SettingsInitialCapacity = 147;

// Value types of the stream.
enum : std::uint8_t {
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,     // length byte, Windows-1252 text
    vaUtf8String = 7, // length byte, UTF-8 text
    vaFalse = 8,
    vaTrue = 9,
    vaLString = 12,   // 32-bit length, Windows-1252 text
    vaWString = 18,   // 32-bit length in characters, UTF-16LE text
    vaUtf8LString = 20, // 32-bit length, UTF-8 text
};

// The records of a settings stream, in stream order (duplicate keys included; the first one is
// the one found). Integers become integer records, 8 and 9 booleans, texts string records.
// A stream that does not begin with the header gives no records (capacity 0). Reading stops at
// the zero name length; it also stops, keeping the records read before, at an unknown value type
// and where the data ends before the stream does (a missing final zero, a length beyond the
// data). Nothing is read outside data. Each of these faults writes one line to stderr:
//   "Internal error: Invalid settings resource ($5)."  (the unknown type in hexadecimal)
//   "Internal error: Invalid settings resource (the data ends early)."
//   "Internal error: Invalid settings resource (no header)."  (not for empty data)
TPropArray ParseSettingsResource(std::span<const std::uint8_t> data);

} // namespace txdv::vel
