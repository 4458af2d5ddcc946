#pragma once
// Outside answers about functions and lines of an ELF file: nm for its functions, addr2line for
// the frames at an address; and the rule for when two names name one function.
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/foundation/text/texts.h"
#include "vel_test_support.h"

namespace txdv::vel::oracles {

using testkit::Quote;

struct FunctionSym {
    std::uintptr_t Address = 0;
    std::uintptr_t Size = 0;
};

// The defined functions of an ELF file with their sizes, from nm.
inline std::vector<FunctionSym> Functions(const std::string& path) {
    std::vector<FunctionSym> out;
    std::istringstream in(testkit::Run("nm -S --defined-only " + Quote(path)).Output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string value, size, type;
        if (!(f >> value >> size >> type) || (type != "t" && type != "T")) continue;
        const auto s = std::stoull(size, nullptr, 16);
        if (s > 0) out.push_back({static_cast<std::uintptr_t>(std::stoull(value, nullptr, 16)), s});
    }
    return out;
}

// Random addresses inside functions.
inline std::vector<std::uintptr_t> RandomTextAddresses(const std::vector<FunctionSym>& functions, std::size_t n) {
    std::mt19937_64 rng(24);
    std::vector<std::uintptr_t> out;
    for (std::size_t i = 0; i < n && !functions.empty(); ++i) {
        const FunctionSym& f = functions[rng() % functions.size()];
        out.push_back(f.Address + rng() % f.Size);
    }
    return out;
}

struct Frame {
    std::string Function;
    int Line = 0;  // 0 when addr2line has none
};

// addr2line -f -C -i for every address: the frames innermost first.
inline std::map<std::uintptr_t, std::vector<Frame>> Addr2line(const std::string& path, const std::vector<std::uintptr_t>& addresses) {
    testkit::TempDir dir;
    std::string list;
    for (auto a : addresses) list += Int64ToHexPadA(static_cast<std::int64_t>(a), 1, '0').replace(0, 1, "0x") + "\n";
    testkit::WriteFile(dir / "addresses", list);
    std::istringstream in(testkit::Run("addr2line -a -f -C -i -e " + Quote(path) + " < " + Quote((dir / "addresses").string())).Output);
    std::map<std::uintptr_t, std::vector<Frame>> out;
    std::string line;
    std::vector<Frame>* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) == 0) {
            current = &out[static_cast<std::uintptr_t>(std::stoull(line, nullptr, 16))];
            continue;
        }
        std::string where;
        if (current == nullptr || !std::getline(in, where)) break;
        Frame f;
        f.Function = line;
        const auto colon = where.rfind(':');
        if (colon != std::string::npos && colon + 1 < where.size() && std::isdigit(static_cast<unsigned char>(where[colon + 1])))
            f.Line = std::atoi(where.c_str() + colon + 1);
        current->push_back(f);
    }
    return out;
}

inline std::string WithoutCloneMarks(std::string name) {
    for (std::size_t at; (at = name.find(" [clone .")) != std::string::npos;) {
        const auto end = name.find(']', at);
        name.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    // A part the compiler split off a C function ("main.cold") carries its mark in the name itself.
    if (const auto dot = name.find(".cold"); dot != std::string::npos && name.find('(') == std::string::npos)
        name.erase(dot);
    return name;
}

// The two name one function differently: addr2line takes the DWARF name where the unit has one
// (a clone's origin without its " [clone .constprop.0]" mark; only the short name where there is
// no linkage name, as for functions of an anonymous namespace and template instances), the
// symbol's name elsewhere.
inline bool SameFunction(std::string ours, std::string theirs) {
    ours = WithoutCloneMarks(ours);
    theirs = WithoutCloneMarks(theirs);
    if (ours == theirs) return true;
    // A lambda's body and its static invoker: DWARF names them "operator()" and "_FUN" only.
    if (theirs == "operator()") return ours.find("::operator()(") != std::string::npos;
    if (theirs == "_FUN") return ours.find("_FUN") != std::string::npos;
    // A DWARF name without its parameter list: the short name, or a template instance written
    // in the compiler's own way ("F<G(const T&)::<lambda()> >" for "F<G(T const&)::{lambda()#1}>").
    if (theirs.find('(') != std::string::npos && theirs.find('<') == std::string::npos) return false;
    const std::string key = theirs.substr(0, theirs.find('<'));
    if (key.empty() || key.find("::") != std::string::npos || key.find(' ') != std::string::npos) return false;
    for (const char* after : {"(", "<"})
        for (auto at = ours.find(key + after); at != std::string::npos; at = ours.find(key + after, at + 1))
            if (at == 0 || ours[at - 1] == ' ' || (at >= 2 && ours.compare(at - 2, 2, "::") == 0)) return true;
    return false;
}

} // namespace txdv::vel::oracles
