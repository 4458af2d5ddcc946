/*
 * Keeps named text values under case-insensitive section keys in an INI-style file. Each call
 * loads the whole file fresh with Load, so no parsed state is held between calls besides the file
 * path. Each change edits those parsed sections and writes the full text back through ReplaceFile,
 * formatted by Format. Keys, names and values are %XX-escaped so any byte survives the line
 * format.
 */
#include "platform/key_store.h"

#include "platform/replace_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace txdv::platform {

namespace fs = std::filesystem;

namespace {

// One [key] block with its values in file order; an empty name is the default value, written as
// "@".
struct Section {
    std::string key;
    std::vector<std::pair<std::string, std::string>> values;
};

// Folds only A-Z, so other bytes, including non-ASCII ones, must match exactly in SameKey.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameKey(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// Bytes that would break the line structure are written as %XX; `special` adds the characters
// that mean something where the text stands (brackets of a key, "=" and "@" of a value name).
std::string Encode(const std::string& text, std::string_view special) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes, DEL and '%' are always escaped, so Decode never misreads a literal
        // percent. For example, the name "a=b" is written as "a%3Db".
        if (u < 0x20 || u == 0x7F || c == '%' || special.find(c) != std::string_view::npos) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only '%' followed by two hex digits decodes; anything else, such as "%4" or "%zz", is
        // kept as written.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

constexpr std::string_view KeySpecial = "[]";
constexpr std::string_view NameSpecial = "=@[;#";

std::vector<Section> Load(const fs::path& file) {
    std::vector<Section> sections;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // Lines that start with '[' but have no ']' are skipped.
            const auto close = line.rfind(']');
            if (close == std::string::npos) continue;
            sections.push_back({Decode(std::string_view(line).substr(1, close - 1)), {}});
            continue;
        }
        const auto equals = line.find('=');
        // Lines without '=' and values that come before any section are dropped.
        if (equals == std::string::npos || sections.empty()) continue;
        // The split is at the first '=', which works because names escape '=' while values may
        // keep a raw '='. Only a bare "@" means the default name, since a literal "@" in a name is
        // written as %40.
        const std::string name = line.compare(0, equals, "@") == 0 ? "" : Decode(std::string_view(line).substr(0, equals));
        sections.back().values.emplace_back(name, Decode(std::string_view(line).substr(equals + 1)));
    }
    return sections;
}

std::string Format(const std::vector<Section>& sections) {
    std::ostringstream out;
    for (const Section& s : sections) {
        out << '[' << Encode(s.key, KeySpecial) << "]\n";
        for (const auto& [name, value] : s.values)
            out << (name.empty() ? std::string("@") : Encode(name, NameSpecial)) << '=' << Encode(value, "") << '\n';
        // The blank line between sections is skipped again by Load.
        out << '\n';
    }
    return out.str();
}

// Returns the first section that matches; the pointer stays valid only until the vector grows.
Section* Find(std::vector<Section>& sections, const std::string& key) {
    for (Section& s : sections)
        if (SameKey(s.key, key)) return &s;
    return nullptr;
}

fs::path ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored; with HOME unset as well, the result is the relative
    // path ".config".
    if (config != nullptr && fs::path(config).is_absolute()) return config;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / ".config";
}

} // namespace

fs::path KeyStore::DefaultFile() { return ConfigHome() / "txdvostrane" / "keys.ini"; }

std::optional<std::string> KeyStore::Read(const std::string& key, const std::string& name) const {
    // A missing or unreadable file loads as no sections, so the result is nullopt.
    auto sections = Load(file_);
    const Section* s = Find(sections, key);
    if (s == nullptr) return std::nullopt;
    for (const auto& [n, value] : s->values)
        if (SameKey(n, name)) return value;
    return std::nullopt;
}

bool KeyStore::KeyExists(const std::string& key) const {
    auto sections = Load(file_);
    return Find(sections, key) != nullptr;
}

void KeyStore::Write(const std::string& key, const std::string& name, const std::string& value) {
    auto sections = Load(file_);
    Section* s = Find(sections, key);
    if (s == nullptr) s = &sections.emplace_back(Section{key, {}});
    bool set = false;
    // Updates every case-insensitive match, not only the first.
    for (auto& [n, v] : s->values)
        if (SameKey(n, name)) {
            v = value;
            set = true;
        }
    if (!set) s->values.emplace_back(name, value);
    ReplaceFile(file_, Format(sections));
}

bool KeyStore::DeleteValue(const std::string& key, const std::string& name) {
    auto sections = Load(file_);
    Section* s = Find(sections, key);
    // Returns false without rewriting the file when nothing was removed.
    if (s == nullptr || std::erase_if(s->values, [&](const auto& v) { return SameKey(v.first, name); }) == 0) return false;
    ReplaceFile(file_, Format(sections));
    return true;
}

void KeyStore::DeleteKey(const std::string& key) {
    auto sections = Load(file_);
    const auto before = sections.size();
    std::erase_if(sections, [&](const Section& s) { return SameKey(s.key, key); });
    // Removes every matching section and rewrites the file only when one was found.
    if (sections.size() != before) ReplaceFile(file_, Format(sections));
}

} // namespace txdv::platform
