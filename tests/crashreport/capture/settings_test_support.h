/*
 * Test helpers for settings: TFakeModules stands in for the process's module list, and hands out
 * handles that are the addresses of heap blocks, along with copies of each block's resource.
 * TStreamBuilder writes header, key, type and value bytes, and Parse feeds a string to
 * ParseSettingsResource. The hex and line helpers turn the Python script's text into records.
 * SettingsFixture installs the fake modules in SetUp and puts back the process's modules and hooks
 * in TearDown.
 */
#pragma once
// Shared pieces of the settings tests: modules made of memory with settings streams of our
// choosing, a stream builder, the texts of scripts/check_vel_settings.py, and a fixture that
// puts the process's settings state back after each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/capture/settings/settings.h"
#include "crashreport/capture/settings/settings_stream.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel::testkit {

// Modules that are blocks of memory; each may carry a settings stream.
class TFakeModules final : public TSettingsModules {
public:
    // A new module of size bytes (zeroed); with a stream, it carries it as its settings resource.
    std::uintptr_t Add(const std::string* stream, std::size_t size = 4096) {
        // Growing the vector moves TModule objects but not the blocks their unique_ptrs own, so
        // handles given out earlier stay valid.
        auto& m = modules_.emplace_back();
        m.Image = std::make_unique<char[]>(size);
        m.Size = size;
        // A null stream makes a module without a resource; SettingsResource then returns false for
        // it.
        if (stream != nullptr) {
            m.HasResource = true;
            m.Resource.assign(stream->begin(), stream->end());
        }
        return Handle(m);
    }
    std::uintptr_t Add(const std::string& stream, std::size_t size = 4096) { return Add(&stream, size); }
    std::uintptr_t AddWithout(std::size_t size = 4096) { return Add(nullptr, size); }

    // Only the bytes change. HasResource stays as Add set it, and an unknown handle changes
    // nothing.
    void SetResource(std::uintptr_t module, const std::string& stream) {
        for (auto& m : modules_) {
            if (Handle(m) == module) m.Resource.assign(stream.begin(), stream.end());
        }
    }
    char* Image(std::uintptr_t module) { return reinterpret_cast<char*>(module); }

    // Both are 0 until a test sets them, usually to handles returned by Add.
    std::uintptr_t Main = 0;
    std::uintptr_t Own = 0;

    std::uintptr_t MainModule() override { return Main; }
    std::uintptr_t OwnModule() override { return Own; }
    // Checking >= first keeps the subtraction from wrapping. For a 4096-byte block at h, h+4095
    // maps to h, while h+4096 maps to 0, meaning no module.
    std::uintptr_t ModuleOfAddress(std::uintptr_t address) override {
        for (auto& m : modules_) {
            if (address >= Handle(m) && address - Handle(m) < m.Size) return Handle(m);
        }
        return 0;
    }
    // Sorted by address, not by the order of Add calls.
    std::vector<std::uintptr_t> Modules() override {
        std::vector<std::uintptr_t> all;
        for (auto& m : modules_) all.push_back(Handle(m));
        std::sort(all.begin(), all.end());
        return all;
    }
    // Copies the bytes into data on success; on false, data is left untouched.
    bool SettingsResource(std::uintptr_t module, std::vector<std::uint8_t>& data) override {
        for (auto& m : modules_) {
            if (Handle(m) == module && m.HasResource) {
                data = m.Resource;
                return true;
            }
        }
        return false;
    }

private:
    struct TModule {
        std::unique_ptr<char[]> Image;
        std::size_t Size = 0;
        bool HasResource = false;
        std::vector<std::uint8_t> Resource;
    };
    static std::uintptr_t Handle(const TModule& m) { return reinterpret_cast<std::uintptr_t>(m.Image.get()); }
    std::vector<TModule> modules_;
};

// Builds settings streams byte by byte.
class TStreamBuilder {
public:
    // Every stream starts with the header. End() appends the final zero, while Bytes() leaves it
    // off for the cut-off cases.
    TStreamBuilder() : bytes_(SettingsStreamHeader) {}
    TStreamBuilder& Bool(const std::string& key, bool v) { return Key(key, v ? vaTrue : vaFalse); }
    // Le writes sizeof v bytes: 1 for Int8, 2 for Int16 and 4 for Int.
    TStreamBuilder& Int8(const std::string& key, std::int8_t v) { return Key(key, vaInt8).Le(v); }
    TStreamBuilder& Int16(const std::string& key, std::int16_t v) { return Key(key, vaInt16).Le(v); }
    TStreamBuilder& Int(const std::string& key, std::int32_t v) { return Key(key, vaInt32).Le(v); }
    TStreamBuilder& Ansi(const std::string& key, const std::string& v) {
        Key(key, vaString);
        // A single length byte comes before the text bytes.
        bytes_ += static_cast<char>(v.size());
        bytes_ += v;
        return *this;
    }
    TStreamBuilder& Wide(const std::string& key, const std::u16string& v) {
        // A 32-bit count of UTF-16 units, then 2 bytes per unit; u"wide" takes 4 + 8 bytes.
        Key(key, vaWString).Le(static_cast<std::uint32_t>(v.size()));
        for (char16_t c : v) Le(static_cast<std::uint16_t>(c));
        return *this;
    }
    TStreamBuilder& Raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    std::string End() const { return bytes_ + '\0'; }
    const std::string& Bytes() const { return bytes_; }

private:
    // Each record starts with one length byte, the key bytes, and one type byte.
    TStreamBuilder& Key(const std::string& key, std::uint8_t type) {
        bytes_ += static_cast<char>(key.size());
        bytes_ += key;
        bytes_ += static_cast<char>(type);
        return *this;
    }
    template <class T>
    TStreamBuilder& Le(T v) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes_.append(b, sizeof v);
        return *this;
    }
    std::string bytes_;
};

inline TPropArray Parse(const std::string& bytes) {
    return ParseSettingsResource({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Hexadecimal UTF-16LE ("-" for the empty text) as the Python script writes it.
inline std::u16string WideFromHex(const std::string& hex) {
    // Each group of four hex digits is a low byte then a high byte: "4100" gives 0x0041. Fewer
    // than four trailing digits are ignored.
    std::u16string w;
    if (hex == "-") return w;
    for (std::size_t i = 0; i + 3 < hex.size(); i += 4) {
        const auto lo = std::stoul(hex.substr(i, 2), nullptr, 16), hi = std::stoul(hex.substr(i + 2, 2), nullptr, 16);
        w += static_cast<char16_t>(lo | hi << 8);
    }
    return w;
}

inline std::string BytesFromHex(const std::string& hex) {
    std::string s;
    if (hex == "-") return s;
    // Pairs of hex digits, so "6b" gives 'k'; an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return s;
}

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline is still kept, and no empty line is added after it.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Runs scripts/check_vel_settings.py with the Debian Python.
inline CommandResult SettingsScript(const std::string& arguments) {
    // Only the script path is quoted here; callers quote their own arguments.
    return Run("/usr/bin/python3 " + Quote(std::string(TXDV_SCRIPTS_DIR) + "/check_vel_settings.py") + " " + arguments);
}

// Installs fake modules and no hooks (texts are read as stored); afterwards the process's own
// modules and hooks again, no main settings, and no module record left behind.
class SettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        SetSettingsModules(&Modules);
        SettingsHooks() = {};
        SetMainSettings(nullptr);
        SetSharedPackage(false);
    }
    // Main settings are released first so that SettingsListCount can reach 0. Modules are restored
    // last, after the hooks.
    void TearDown() override {
        SetMainSettings(nullptr);
        EXPECT_EQ(SettingsListCount(), 0) << "a module record outlived its settings objects";
        SettingsHooks() = DefaultSettingsHooks();
        SetSharedPackage(false);
        SetSettingsModules(nullptr);
    }

    TIntf<TIVESettings> Load(std::uintptr_t module) { return MakeIntf<TIVESettings>(module, true); }

    // Installed by SetUp; tests add modules here and pass their handles to Load.
    TFakeModules Modules;
};

} // namespace txdv::vel::testkit
