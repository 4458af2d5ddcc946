#pragma once
// Bug report texts for the details pages: laid out as the report assembly lays them out, with
// call stacks from the stack tracer's own column composer.
#include <string>
#include <vector>

#include "crashreport/capture/report/fields.h"
#include "crashreport/foundation/debuginfo/stacktrace.h"

namespace details_fixtures {

using txdv::vel::TField;
using txdv::vel::WideString;

// Header lines padded to the longest name, then per section an empty line, the title (with ":"
// unless it holds one) and the content, an empty content line written as ".".
inline WideString AssembleReport(const std::vector<TField>& header, const std::vector<TField>& sections) {
    std::size_t longest = 0;
    for (const TField& f : header) longest = std::max(longest, f.Name.size());
    WideString text;
    for (const TField& f : header) {
        if (!text.empty()) text += u"\r\n";
        text += f.Name + WideString(longest - f.Name.size(), u' ') + u": " + f.Content;
    }
    for (const TField& s : sections) {
        text += u"\r\n\r\n" + s.Name + (s.Name.find(u':') == WideString::npos ? u":" : u"");
        std::size_t start = 0;
        while (true) {
            const std::size_t end = s.Content.find(u"\r\n", start);
            const WideString line = s.Content.substr(start, end == WideString::npos ? WideString::npos : end - start);
            text += u"\r\n" + (line.empty() ? WideString(u".") : line);
            if (end == WideString::npos) break;
            start = end + 2;
        }
    }
    return text;
}

inline txdv::vel::trace_detail::TComposeLine Frame(std::uintptr_t address, std::uintptr_t offset, const WideString& module,
                                                   const WideString& unit, int line, int relLine, const WideString& function) {
    txdv::vel::trace_detail::TComposeLine l;
    l.Item = {address, offset, module, unit, line, relLine, function};
    l.OffsetKnown = offset != 0;
    return l;
}

// A trace of the editor's main thread: with units, lines and relative lines.
inline std::vector<txdv::vel::trace_detail::TComposeLine> MainFrames() {
    return {
        Frame(0x0000555555567a10, 0x2a, u"txdvostrane", u"txd_reader.cpp", 214, 12, u"txdv::ReadTextureNative"),
        Frame(0x0000555555568b20, 0x1f3, u"txdvostrane", u"main_window.cpp", 1031, 40, u"Twnd_Vostrane::OpenTxd"),
        Frame(0x00007ffff7a51234, 0x10, u"libQt6Core.so.6", u"", 0, 0, u"QObject::event(QEvent*)"),
        Frame(0x0000555555556789, 0x5, u"txdvostrane", u"main.cpp", 42, 3, u"main"),
    };
}

inline WideString MainTrace() { return txdv::vel::trace_detail::ComposeColumns(MainFrames(), true, true); }

inline std::vector<TField> LinuxHeader() {
    return {
        {u"date/time", u"2024-05-01, 10:11:12, 345ms"},
        {u"computer name", u"buildbox"},
        {u"user name", u"dev"},
        {u"operating system", u"Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64"},
        {u"process id", u"$1a2b"},
        {u"executable", u"txdvostrane"},
        {u"velExcept version", u"4.0.18"},
        {u"callstack crc", u"$0b1c2d3e, $4f5a6b7c, $8d9eafb0"},
        {u"exception number", u"1"},
        {u"exception class", u"std::runtime_error"},
        {u"exception message", u"Texture data runs past the end of the file."},
    };
}

inline WideString Registers() {
    return u"rax = 0000000000000000\r\nrbx = 00007fffffffe0a8\r\nrcx = 0000555555567a10\r\nrip = 0000555555567a10";
}

// A stack-dump line: the 16-digit address, two blanks, sixteen bytes ("- " before the ninth; bytes
// past the end are three blanks, "  " in place of "- "), a blank and the bytes as characters.
inline WideString DumpLine(std::uint64_t address, const std::vector<unsigned>& bytes) {
    static const char16_t* hex = u"0123456789abcdef";
    WideString line;
    for (int shift = 60; shift >= 0; shift -= 4) line += hex[(address >> shift) & 15];
    line += u"  ";
    WideString chars;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 8) line += i < bytes.size() ? u"- " : u"  ";
        if (i < bytes.size()) {
            line += hex[bytes[i] >> 4];
            line += hex[bytes[i] & 15];
            line += u' ';
            chars += bytes[i] >= 32 && bytes[i] <= 126 ? char16_t(bytes[i]) : u'.';
        } else {
            line += u"   ";
        }
    }
    return line + u" " + chars;
}

inline WideString StackDump() {
    return DumpLine(0x00007fffffffdf60, {0x10, 0x7a, 0x56, 0x55, 0x55, 0x55, 0, 0, 0x41, 0x42, 0x43, 0, 0x20, 0x26, 0x3c, 0x3e}) +
           u"\r\n" + DumpLine(0x00007fffffffdf70, {1, 2});
}

} // namespace details_fixtures
