#pragma once
// A writer of binary form streams ("TPF0") for the tests, the benchmarks and the screenshots: an
// object tree with typed property values, written the way the class library writes it (strings
// of up to 255 bytes as short strings, integers in the smallest type that holds them).
#include <cstdint>
#include <string>
#include <vector>

namespace txdv::vel::testkit {

// One property value: its type byte and the bytes after it.
struct Tpf0Value {
    std::uint8_t Type = 0;
    std::string Bytes;
};

inline std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

inline Tpf0Value Tpf0Int(std::int32_t v) {
    if (v >= -128 && v <= 127) return {2, std::string(1, static_cast<char>(v))};
    if (v >= -32768 && v <= 32767) return {3, Le32(static_cast<std::uint32_t>(v)).substr(0, 2)};
    return {4, Le32(static_cast<std::uint32_t>(v))};
}
inline Tpf0Value Tpf0Bool(bool b) { return {static_cast<std::uint8_t>(b ? 9 : 8), {}}; }
// A Windows-1252 string: short (type 6) up to 255 bytes, else long (type 12).
inline Tpf0Value Tpf0Str(const std::string& ansi) {
    if (ansi.size() <= 255) return {6, std::string(1, static_cast<char>(ansi.size())) + ansi};
    return {12, Le32(static_cast<std::uint32_t>(ansi.size())) + ansi};
}
inline Tpf0Value Tpf0Ident(const std::string& utf8) {
    return {7, std::string(1, static_cast<char>(utf8.size())) + utf8};
}
inline Tpf0Value Tpf0Utf8(const std::string& utf8) { return {20, Le32(static_cast<std::uint32_t>(utf8.size())) + utf8}; }
inline Tpf0Value Tpf0WStr(const std::u16string& w) {
    std::string bytes = Le32(static_cast<std::uint32_t>(w.size()));
    for (char16_t c : w) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return {18, bytes};
}

struct Tpf0Object {
    std::string Class;
    std::string Name;
    std::vector<std::pair<std::string, Tpf0Value>> Props;
    std::vector<Tpf0Object> Children;

    Tpf0Object& Prop(const std::string& name, Tpf0Value value) {
        Props.emplace_back(name, std::move(value));
        return *this;
    }
    Tpf0Object& Child(Tpf0Object child) {
        Children.push_back(std::move(child));
        return *this;
    }

    void WriteTo(std::string& out) const {
        const auto shortString = [&](const std::string& s) {
            out += static_cast<char>(s.size());
            out += s;
        };
        shortString(Class);
        shortString(Name);
        for (const auto& [name, value] : Props) {
            shortString(name);
            out += static_cast<char>(value.Type);
            out += value.Bytes;
        }
        out += '\0';
        for (const Tpf0Object& child : Children) child.WriteTo(out);
        out += '\0';
    }
    // The whole stream, signature first.
    std::string Stream() const {
        std::string out = "TPF0";
        WriteTo(out);
        return out;
    }
};

inline Tpf0Object Tpf0(const std::string& cls, const std::string& name) { return {cls, name, {}, {}}; }

} // namespace txdv::vel::testkit
