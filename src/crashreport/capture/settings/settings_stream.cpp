/*
 * Turns a module's settings resource into records. After the header is checked, each property is
 * read as a name-length byte, the name, a value-type byte and a value that ReadValue decodes by
 * type; each property becomes one appended record. TStreamReader checks every read against the
 * bytes that remain, so a bad length stops the parse instead of reading past the span. Truncation
 * and unknown types end the loop, keeping the records read so far.
 */
#include "crashreport/capture/settings/settings_stream.h"

#include <cstdio>
#include <cstring>

#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// Each fault writes exactly one line to stderr.
void ReportInvalid(const AnsiString& what) {
    const AnsiString line = "Internal error: Invalid settings resource (" + what + ").\n";
    std::fputs(line.c_str(), stderr);
}

// Reads the stream front to back; every read checks what remains first.
class TStreamReader {
public:
    explicit TStreamReader(std::span<const std::uint8_t> data) : data_(data) {}

    // Comparing n with the remaining count, instead of pos_ + n with the size, keeps a huge 64-bit
    // length from wrapping. This needs pos_ to stay within the size.
    bool Has(std::uint64_t n) const { return n <= data_.size() - pos_; }
    std::size_t Position() const { return pos_; }
    void Skip(std::size_t n) { pos_ += n; }

    template <class T>
    bool Read(T& value) {
        if (!Has(sizeof value)) return false;
        std::memcpy(&value, data_.data() + pos_, sizeof value); // little-endian host
        pos_ += sizeof value;
        return true;
    }
    // out points into data without copying, so it is valid only while data lives.
    bool Bytes(std::uint64_t n, std::string_view& out) {
        if (!Has(n)) return false;
        out = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A trailing odd byte is dropped; the bytes 41 00 42 00 give "AB".
WideString Utf16Le(std::string_view bytes) {
    WideString w(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return w;
}

enum class TValueResult { Ok, Truncated, UnknownType };

// Reads the value of one property into r.
TValueResult ReadValue(TStreamReader& in, std::uint8_t valueType, TSettingsPropRec& r) {
    // The type of length picks the prefix width: a byte for short texts and 32 bits for long ones.
    // Read fills that copy before Bytes uses it.
    auto text = [&](auto length, auto decode) {
        std::string_view bytes;
        if (!in.Read(length) || !in.Bytes(length, bytes)) return TValueResult::Truncated;
        r.Type = ptString;
        r.StrValue = ZeroTerminated(decode(bytes));
        return TValueResult::Ok;
    };
    // The signed source type is widened into the int32 field, so an 8-bit 0xFF becomes -1.
    auto number = [&](auto value) {
        if (!in.Read(value)) return TValueResult::Truncated;
        r.Type = ptInteger;
        r.IntValue = value;
        return TValueResult::Ok;
    };
    auto ansi = [](std::string_view b) { return AnsiToWide(AnsiString(b)); };
    auto utf8 = [](std::string_view b) { return Utf8ToWide(AnsiString(b)); };
    switch (valueType) {
    case vaInt8:
        return number(std::int8_t{});
    case vaInt16:
        return number(std::int16_t{});
    case vaInt32:
        return number(std::int32_t{});
    case vaString:
        return text(std::uint8_t{}, ansi);
    case vaUtf8String:
        return text(std::uint8_t{}, utf8);
    case vaLString:
        return text(std::uint32_t{}, ansi);
    case vaUtf8LString:
        return text(std::uint32_t{}, utf8);
    case vaWString: {
        std::uint32_t chars = 0;
        std::string_view bytes;
        // The byte count is figured in 64 bits: a length near 2^31 must not wrap into a small one.
        if (!in.Read(chars) || !in.Bytes(2ull * chars, bytes)) return TValueResult::Truncated;
        r.Type = ptString;
        r.StrValue = ZeroTerminated(Utf16Le(bytes));
        return TValueResult::Ok;
    }
    case vaFalse:
    case vaTrue:
        r.Type = ptBoolean;
        // Type 8 gives false and 9 gives true, with no payload bytes.
        r.BoolValue = valueType == vaTrue;
        return TValueResult::Ok;
    default:
        return TValueResult::UnknownType;
    }
}

} // namespace

TPropArray ParseSettingsResource(std::span<const std::uint8_t> data) {
    TPropArray props;
    TStreamReader in(data);
    std::string_view header;
    // A wrong or short header yields an empty array with Capacity 0.
    if (!in.Bytes(SettingsStreamHeader.size(), header) || header != SettingsStreamHeader) {
        // Empty data means no resource and is not reported.
        if (!data.empty()) ReportInvalid("no header");
        return props;
    }
    props.Capacity = SettingsInitialCapacity;
    props.Records.reserve(SettingsInitialCapacity);
    for (;;) {
        std::uint8_t nameLength = 0;
        std::string_view name;
        std::uint8_t valueType = 0;
        // Running out here means the final zero name length is missing.
        if (!in.Read(nameLength)) break;
        // A zero name length is the normal end of the stream.
        if (nameLength == 0) return props;
        if (!in.Bytes(nameLength, name) || !in.Read(valueType)) break;
        TSettingsPropRec r;
        switch (ReadValue(in, valueType, r)) {
        case TValueResult::Ok:
            break;
        case TValueResult::Truncated:
            ReportInvalid("the data ends early");
            return props;
        case TValueResult::UnknownType:
            // The line names the value type in hexadecimal, at least one digit long.
            ReportInvalid(UIntToHexPadA(valueType, 1, '0'));
            return props;
        }
        // Duplicate names are appended too; a later lookup finds the first one.
        TSettingsPropRec& added = AppendPropRecord(props, name, r.Type);
        added.BoolValue = r.BoolValue;
        added.IntValue = r.IntValue;
        added.StrValue = std::move(r.StrValue);
    }
    ReportInvalid("the data ends early");
    return props;
}

} // namespace txdv::vel
