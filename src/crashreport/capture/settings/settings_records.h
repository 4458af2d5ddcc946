#pragma once
// Keyed property records: the rows of the built-in defaults and the records a module's settings
// resource is parsed into.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Record types. Enumerations are booleans by type and keep their value in the int field.
enum : std::uint8_t {
    ptString = 0,
    ptInteger = 1,
    ptBoolean = 2,
};

// A row of the built-in defaults. Value fields the type does not use are zero; a null text is the
// empty text.
struct TSettingsDefault {
    const char* Name;
    std::uint8_t Type;
    bool BoolValue;
    std::int32_t IntValue;
    const char* StrValue;
};

inline constexpr int SettingsDefaultCount = 135;
extern const TSettingsDefault SettingsDefaultRows[SettingsDefaultCount];

// The first row named key (exact, case-sensitive), or nullptr.
const TSettingsDefault* FindSettingsDefault(std::string_view key);

// A record of a module's settings. Keys and texts are zero-terminated where they came from, so
// each ends before its first zero character; an empty text is the null text.
struct TSettingsPropRec {
    AnsiString Name;
    std::uint8_t Type = ptString;
    bool BoolValue = false;
    std::int32_t IntValue = 0;
    WideString StrValue;

    friend bool operator==(const TSettingsPropRec&, const TSettingsPropRec&) = default;
};

// The property array of a module with its capacity in records (it grows by 20 when full).
struct TPropArray {
    std::vector<TSettingsPropRec> Records;
    int Capacity = 0;
};

// Index of the first record named key (byte for byte, case-sensitive), or -1.
int SearchPropRecords(const TPropArray& props, std::string_view key);

// Appends a record with key and type and zero values, growing the capacity by 20 when it is full;
// returns it.
TSettingsPropRec& AppendPropRecord(TPropArray& props, std::string_view key, std::uint8_t type);

// The part of a text before its first zero character.
std::string_view ZeroTerminated(std::string_view s);
WideString ZeroTerminated(WideString s);

} // namespace txdv::vel
