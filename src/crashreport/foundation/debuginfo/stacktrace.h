#pragma once
// The stack tracer: every 8-byte slot of a thread's stack is a candidate return address; the
// candidates that follow a call instruction are checked against the analysed code of their
// functions, linked where one function's call reaches the next, and the best-scoring chain is
// printed as one column-aligned line per frame, innermost first, with three values that
// identify the call stack. It relies on a frame pointer only where the stack pointer is lost, and
// never faults on a bad stack.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

struct TStackItem {
    std::uintptr_t Address = 0;  // the code address of the frame (a call instruction, or the current address)
    std::uintptr_t Offset = 0;   // Address - function start; 0 when the start is unknown or not below
    WideString Module;           // file name without folder; "???" outside every module
    WideString Unit;
    std::int32_t Line = 0;     // the absolute line when a relative line was worked out, else 0
    std::int32_t RelLine = 0;  // line - the function's first line when worked out, else the absolute line
    WideString Function;
};
using TStackTrace = std::vector<TStackItem>;

// One value of a prepared stack list: an address and whether it is certain (an anchor).
struct TPreparedValue {
    std::uintptr_t Address = 0;
    bool Certain = false;
};

// Progress in thousandths (25 after collecting, up to 650 after the deep checks, 1000 at the
// end); the progress window of the delivery part plugs in here.
using TTraceProgress = std::function<void(int thousandths)>;

struct TTraceInput {
    bool HideUglyItems = false;         // leave out frames without a line (but real addresses and the creator)
    bool ShowRelativeAddresses = false;  // " +offset" from the function start
    bool ShowRelativeLines = false;     // lines counted from the function's first line
    bool DontAddTopItem = false;        // the current address is not added as the innermost frame
    const std::atomic<bool>* Abort = nullptr;  // polled; a set flag leaves with what is filled
    const std::vector<TPreparedValue>* Prepared = nullptr;  // replaces the scan of the stack when given
    bool PlainTrace = false;            // print every candidate that passed, without chain optimisation
    // Start of an RBP frame chain to walk first (0 none). Without registers, for a raise, the
    // reporter's own frame: the unwind tables are walked from its return address. Where the stack
    // pointer lies outside the stack, the innermost frame left to read.
    std::uintptr_t FramePointer = 0;
    TTraceProgress Progress;
    std::uintptr_t CreatorAddress = 0;  // the thread's creator, printed as the outermost frame (0 none)
    std::uintptr_t StackTop = 0;        // one past the highest byte; 0: the calling thread's stack end
    std::uintptr_t StackBottom = 0;     // lowest slot; 0: the caller's stack position
    // The current address is where an exception happened: a fault's instruction, or (without
    // registers) a raise's return address, looked up at the call in front of it.
    bool IsException = false;
    std::uintptr_t CurrentAddress = 0;  // 0: the caller's return address (not for exceptions)
    // CurrentAddress, StackBottom and FramePointer are the registers (RIP, RSP, RBP) of one
    // moment: the frames the unwind tables prove from them come first, the scan fills in.
    bool RegistersExact = false;
    // Bounds of the work on a huge or hostile stack: the newest candidates beyond the cap are
    // left out, and past the time budget the remaining analysis is skipped (a plain trace of
    // what was found is printed).
    std::size_t MaxCandidates = 4096;
    std::chrono::milliseconds TimeBudget{3000};
};

struct TTraceOutput {
    WideString Text;                         // the lines, innermost first, CR LF between them
    std::vector<WideString> MinDebugInfo;    // "module|text" of modules with minimal debug information
    bool HasLineInfo = false;                // a printed frame has a positive relative line
    std::uint32_t CallStackRunning = 0;      // value 2: all printed frames
    std::uint32_t CallStackTop = 0;          // value 1: the innermost printed frame
    std::uintptr_t FunctionAddress = 0;      // the first printed frame with a known function
    WideString Function;
    std::uintptr_t ExceptCodeAddress = 0;    // the code address of the innermost candidate
    TStackTrace Trace;
    bool BudgetExceeded = false;             // the time budget or the candidate cap cut the work short
};

// Traces a stack under the process-wide stack-trace lock. An unreadable stack range gives an
// empty result; a step that fails leaves ">> internal error in <step>" as the text. Reads go
// through an address-space snapshot only, so garbage values never fault.
void TraceStack(const TTraceInput& input, TTraceOutput& output);

// One line for a single address: 16 hex digits, with relative addresses " +" and the offset from
// the function start, then module, unit, line and function ("+0" and "???" when unknown).
WideString FormatStackLine(std::uintptr_t address, bool showRelativeAddress, bool showRelativeLine);

// ">> internal error in " + step, and with an exception being raised ":" CR LF and its location.
WideString InternalErrorText(const WideString& step, std::uintptr_t exceptionAddress);
// InternalErrorText, then for an exception trace CR LF ">> original exception location: " CR LF
// and the line of the current address.
WideString StepErrorText(const WideString& step, std::uintptr_t exceptionAddress, bool isException,
                         std::uintptr_t currentAddress);

// Empties the module and function caches (they live for the process otherwise).
void ClearStackTraceCaches();

namespace trace_detail {

// Removes repeated blocks: for each value whose nearest earlier equal value e has the n values
// between them repeating the n values before e, those n values and the repeat are removed -
// unless one of them is marked in keep (the real address: an old copy of a frame must not
// take the frame itself with it). Passes repeat until nothing changes. removed[i] marks the
// removed entries.
void RemoveRecursion(const std::vector<std::uintptr_t>& values, std::vector<bool>& removed,
                     const std::vector<bool>& keep = {}, const std::function<bool()>& stop = {});

// A printed line's value for the call-stack values: the offset from the function start continued
// with the CRC-32 of the lower-cased module, unit and function names (UTF-16 bytes) when all
// are known, else the module-relative address (the absolute one outside every module).
std::uint32_t FrameValue(const TStackItem& item, std::uintptr_t functionAddress, std::uintptr_t moduleRelative);

struct TComposeLine {
    TStackItem Item;
    bool OffsetKnown = false;
};
// The column-aligned text of printed lines (innermost first).
WideString ComposeColumns(const std::vector<TComposeLine>& lines, bool showRelativeAddresses, bool showRelativeLines);

} // namespace trace_detail

} // namespace txdv::vel
