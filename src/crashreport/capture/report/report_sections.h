#pragma once
// The pieces of a report's sections: one record per thread section, the reading of a thread's
// state, and the texts of the registers, the stack dump, the disassembly and the "created by"
// line. Reads of memory never fault.
#include <cstdint>
#include <vector>

#include "crashreport/foundation/debuginfo/stacktrace.h"
#include "crashreport/foundation/text/strings.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// One thread section of a report, in section order.
struct TThreadStack {
    std::uint32_t ThreadId = 0;
    WideString Title;
    std::uintptr_t FirstLineAddress = 0;  // the exception address for the exception thread and its inner ones
    bool IsExceptionThread = false;
    std::uintptr_t StackBottom = 0;
    std::uintptr_t StackTop = 0;
    std::uintptr_t CreatorAddress = 0;  // where the thread was created; 0 unknown
    std::uintptr_t FramePointer = 0;
    std::uint32_t CreatorThreadId = 0;
    int Level = 0;  // inner-exception level, 0 for a plain thread section
    AnsiString InnerClass, InnerMessage;
    TCpuContext Context;  // the registers of an exception record
    bool HasContext = false;
    bool UsePrepared = false;  // the crashed thread's prepared stack stands for its stack
    TStackTrace Items;
};

// What can be read of a thread now.
struct TThreadState {
    TCpuContext Context;
    std::uintptr_t StackBottom = 0;  // its stack pointer
    std::uintptr_t StackTop = 0;     // end of its stack
    int Priority = 0;                // its nice value
    bool Suspended = false;          // stopped (by a debugger or SIGSTOP)
    bool Current = false;            // the calling thread itself: its registers are not taken
};
// False when the thread has ended or does not answer in time.
bool ReadThreadState(std::uint32_t tid, TThreadState& state);

// "rax = ...", "rbx = ", "rcx = ", "rdx = ", "rsi = ", "rdi = ", "rip = ", "rsp = ", "rbp = ",
// then r8 to r15, each with 16 hexadecimal digits, lines joined by CR LF.
WideString CpuRegistersText(const TCpuContext& context);

// The dump of bytes read at address: lines of 16 bytes, "<16 digits>  " then "xx " per byte with
// "- " before the ninth, blanks for bytes past the end, one blank and the bytes as characters
// (32..126 as they are, others "."). Lines joined by CR LF.
WideString StackDumpLines(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count);
// Up to 20 lines of the stack from stackPointer to the end of its mapping; empty when nothing
// there can be read.
WideString StackDumpText(std::uintptr_t stackPointer);

// The listing of the function at functionAddress with the line of exceptAddress marked; empty
// when there is no listing routine, no function or the analysis fails.
WideString DisassemblyText(std::uintptr_t functionAddress, std::uintptr_t exceptAddress, bool format, int limit);

// The trace text with "\r\n>> created by <creator> at:" put before its last line break, so the
// last line (the creation address) stands under it; unchanged when the text begins with ">".
WideString InsertCreatedByLine(const WideString& trace, const WideString& creatorText);

} // namespace txdv::vel
