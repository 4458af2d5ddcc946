#pragma once
// binutils' objdump as a second judge of instruction text, where Capstone 4 cannot decode.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace txdv::vel::testing {

// objdump's operands in our spelling: lower case, no blanks, hexadecimal as "$" without
// leading zeros and up to 9 in decimal, no scale of 1.
inline std::string ObjdumpOperands(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        if (c == ' ') continue;
        if (c == '0' && i + 1 < s.size() && s[i + 1] == 'x') {
            std::size_t j = i + 2;
            std::uint64_t v = 0;
            while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j])))
                v = v * 16 + static_cast<std::uint64_t>(std::stoi(std::string(1, s[j++]), nullptr, 16));
            char b[24];
            std::snprintf(b, sizeof b, v <= 9 ? "%llu" : "$%llx", static_cast<unsigned long long>(v));
            out += b;
            i = j - 1;
            continue;
        }
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '1' && (i + 2 == s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// Calls fn(address, mnemonic, operands in our spelling) for every instruction objdump lists in
// the executable sections of file, or in [start, stop) when stop is not 0.
template <class Fn>
void ForEachObjdumpLine(const std::string& file, std::uint64_t start, std::uint64_t stop, Fn fn) {
    std::string command = "objdump -d -w -M intel --no-show-raw-insn ";
    if (stop != 0) command += "--start-address=" + std::to_string(start) + " --stop-address=" + std::to_string(stop) + " ";
    command += file + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char* end;
        const std::uint64_t address = std::strtoull(line, &end, 16);
        if (end == line || *end != ':' || end[1] != '\t') continue;
        std::string text = end + 2;
        text = text.substr(0, text.find_first_of("#\n"));
        if (text.rfind("{evex} ", 0) == 0) text.erase(0, 7);
        const std::size_t blank = text.find(' ');
        fn(address, text.substr(0, blank), blank == std::string::npos ? std::string() : ObjdumpOperands(text.substr(blank)));
    }
    pclose(pipe);
}

} // namespace txdv::vel::testing
