// The texts of a report's sections that do not depend on the exception object, and the reading
// of a thread's state.
#include "crashreport/capture/report/report_sections.h"

#include <sys/ucontext.h>

#include <algorithm>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly digits lowercase hex digits, high nibble first and zero-padded; value 0x1f with 4
// digits gives "001f". Nibbles above digits are dropped.
void AppendHex(WideString& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += static_cast<char16_t>(kHexDigits[(value >> shift) & 15]);
}

// 20 lines of 16 bytes, so at most 320 bytes are ever dumped.
constexpr std::size_t kDumpLines = 20;
constexpr std::size_t kDumpLineBytes = 16;

} // namespace

// state is reset first, so a false result leaves no old values behind, and tid 0 is refused at
// once. For the calling thread, this function's frame address becomes the stack bottom and Context
// stays empty. For another thread, the rsp of its captured registers is used. The top comes from
// the stack bounds found around that bottom.
bool ReadThreadState(std::uint32_t tid, TThreadState& state) {
    state = {};
    TThreadStat stat;
    if (tid == 0 || !ReadThreadStat(tid, stat) || stat.Ended()) return false;
    state.Priority = stat.Nice;
    state.Suspended = stat.Suspended();
    std::uintptr_t low = 0, high = 0;
    if (tid == CurrentThreadId()) {
        state.Current = true;
        state.StackBottom = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    } else {
        const TThreadHandle handle = OpenThreadHandle(tid);
        if (!handle || !CaptureThreadContext(handle, state.Context)) return false;
        state.StackBottom = state.Context.Rsp();
    }
    if (!GetThreadStackBounds(tid, state.StackBottom, low, high)) return false;
    state.StackTop = high;
    return true;
}

WideString CpuRegistersText(const TCpuContext& context) {
    static constexpr struct {
        const char16_t* Name;
        int Index;
    } kRegisters[] = {
        {u"rax", REG_RAX}, {u"rbx", REG_RBX}, {u"rcx", REG_RCX}, {u"rdx", REG_RDX}, {u"rsi", REG_RSI},
        {u"rdi", REG_RDI}, {u"rip", REG_RIP}, {u"rsp", REG_RSP}, {u"rbp", REG_RBP}, {u"r8", REG_R8},
        {u"r9", REG_R9},   {u"r10", REG_R10}, {u"r11", REG_R11}, {u"r12", REG_R12}, {u"r13", REG_R13},
        {u"r14", REG_R14}, {u"r15", REG_R15},
    };
    // Lines follow the table's order, not the register indexes. An rax of 0x10 prints "rax =
    // 0000000000000010".
    WideString text;
    for (const auto& r : kRegisters) {
        if (!text.empty()) text += u"\r\n";
        text += r.Name;
        text += u" = ";
        AppendHex(text, static_cast<std::uint64_t>(context.Gregs[r.Index]), 16);
    }
    return text;
}

WideString StackDumpLines(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count) {
    // Input past 320 bytes is ignored, and a count of 0 gives an empty text. A count of 20 gives
    // one full line and one line of 4 bytes padded with 12 blank slots, so the character column
    // lines up.
    count = std::min(count, kDumpLines * kDumpLineBytes);
    WideString text;
    for (std::size_t line = 0; line * kDumpLineBytes < count; ++line) {
        if (line > 0) text += u"\r\n";
        const std::size_t first = line * kDumpLineBytes;
        const std::size_t n = std::min(kDumpLineBytes, count - first);
        AppendHex(text, address + first, 16);
        text += u"  ";
        for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
            // The ninth slot gets "- " only when it holds a byte; otherwise it gets two blanks,
            // keeping the width.
            if (i == 8) text += i < n ? u"- " : u"  ";
            if (i < n) {
                AppendHex(text, bytes[first + i], 2);
                text += u' ';
            } else {
                text += u"   ";
            }
        }
        text += u' ';
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = bytes[first + i];
            text += b >= 32 && b <= 126 ? static_cast<char16_t>(b) : u'.';
        }
    }
    return text;
}

WideString StackDumpText(std::uintptr_t stackPointer) {
    TMapping mapping;
    // The read stops at the end of the mapping holding stackPointer. SafeFetch may return fewer
    // bytes, and only those are shown.
    if (!FindMapping(stackPointer, mapping) || !mapping.Read) return {};
    std::uint8_t bytes[kDumpLines * kDumpLineBytes];
    const std::size_t wanted = std::min<std::uintptr_t>(sizeof bytes, mapping.End - stackPointer);
    const std::size_t got = SafeFetch(stackPointer, bytes, wanted);
    return StackDumpLines(stackPointer, bytes, got);
}

WideString DisassemblyText(std::uintptr_t functionAddress, std::uintptr_t exceptAddress, bool format, int limit) {
    // The listing routine is loaded anew on each call. pfLabels is passed only when format is set,
    // and the returned function info is not used.
    const TParseFunctionTextProc listing = ParseFunctionTextProc.load();
    if (listing == nullptr || functionAddress == 0) return {};
    std::string text;
    TFunctionInfo info;
    listing(functionAddress, text, exceptAddress, info, limit, format ? pfLabels : 0u, NativeCpuMode);
    return AnsiToWide(text);
}

// "a\r\nb" with creator "T1" becomes "a\r\n>> created by T1 at:\r\nb". A one-line trace gets the
// line without its leading CR LF, then CR LF, placed in front of the trace.
WideString InsertCreatedByLine(const WideString& trace, const WideString& creatorText) {
    if (trace.empty() || trace.front() == u'>') return trace;
    const WideString line = u"\r\n>> created by " + creatorText + u" at:";
    const auto last = trace.rfind(u"\r\n");
    if (last == WideString::npos) return line.substr(2) + u"\r\n" + trace;
    return trace.substr(0, last) + line + trace.substr(last);
}

} // namespace txdv::vel
