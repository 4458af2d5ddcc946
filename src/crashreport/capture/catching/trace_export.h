#pragma once
// The process trace an outside tool asks for: it makes the shared memory object
// "/velTraceProcessMap", injects a call of velTraceProcess (a debugger's "call") and reads back
// a freeze-style report of every thread of the process, as UTF-8 text with a closing zero byte.
#include <cstdint>
#include <string>

#include "crashreport/foundation/text/strings.h"

// The report of every thread goes to the shared memory object (size > 0: at most size bytes
// and never more than the object holds, zero byte included) or, for size <= 0, to the clipboard.
// A missing object is no error. Always 0. Runs in the caller's thread, one trace at a time.
extern "C" int velTraceProcess(std::int32_t size);

namespace txdv::vel {

inline constexpr char TraceProcessMapName[] = "/velTraceProcessMap";

// A complete freeze report of the process, listing every thread (the crash reporter's own
// included), waiting for its completion without a limit.
WideString BuildProcessReport();

// Copies text and a zero byte to the start of the shared memory object name, cut so that at
// most limit bytes and no more than the object's size are written. The number of bytes written
// (zero byte included); 0 when limit < 1 or the object is empty; -1 when it cannot be opened.
long WriteTraceText(const char* name, const std::string& text, std::int64_t limit);

// Where the thread that called velTraceProcess stands in its caller while the trace is made:
// its section starts there, not inside the crash reporter. Thread 0 when no trace runs.
struct TTraceOrigin {
    std::uint32_t ThreadId = 0;
    std::uintptr_t Address = 0;       // the return address into the caller
    std::uintptr_t StackPointer = 0;  // the caller's stack pointer after the return (a debugger's: at its call)
    std::uintptr_t FramePointer = 0;  // the caller's frame pointer
};
TTraceOrigin TraceOrigin();

// Sends one call-stack line to a running development environment. There is none to talk to
// here, so nothing happens.
void SendCallstackLineToIde(const WideString& line);

} // namespace txdv::vel
