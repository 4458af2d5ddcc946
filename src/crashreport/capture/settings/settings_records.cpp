/*
 * Record helpers: cutting keys and texts at their first zero character, finding the first record
 * with an exact name by a linear scan, and appending records while keeping the Capacity count in
 * step. When the array is full, Capacity grows by 20, and the vector reserves that much.
 */
#include "crashreport/capture/settings/settings_records.h"

#include <algorithm>

namespace txdv::vel {

std::string_view ZeroTerminated(std::string_view s) { return s.substr(0, s.find('\0')); }

WideString ZeroTerminated(WideString s) {
    const auto zero = s.find(u'\0');
    if (zero != s.npos) s.resize(zero);
    return s;
}

int SearchPropRecords(const TPropArray& props, std::string_view key) {
    // The key is cut first, so "Name\0x" finds the record "Name". With duplicate names, the
    // earliest record wins.
    key = ZeroTerminated(key);
    const auto& records = props.Records;
    const auto hit = std::find_if(records.begin(), records.end(), [&](const TSettingsPropRec& r) { return r.Name == key; });
    return hit == records.end() ? -1 : static_cast<int>(hit - records.begin());
}

TSettingsPropRec& AppendPropRecord(TPropArray& props, std::string_view key, std::uint8_t type) {
    const int count = static_cast<int>(props.Records.size());
    if (count >= props.Capacity) {
        // The max covers a Capacity that lags behind the record count. For example, 147 records at
        // Capacity 147 give 167, and an empty array at Capacity 0 gives 20.
        props.Capacity = std::max(props.Capacity, count) + 20;
        props.Records.reserve(static_cast<std::size_t>(props.Capacity));
    }
    TSettingsPropRec& r = props.Records.emplace_back();
    r.Name = ZeroTerminated(key);
    r.Type = type;
    return r;
}

} // namespace txdv::vel
