#pragma once
// Following the code of a whole function from its entry: its blocks, the branches that leave
// it, case tables and exception-handler tables, whether its entry can be patched, and a listing.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {

// Data kinds of a block.
enum : std::uint8_t {
    bkCode = 0,
    bkHandlerTable = 1,  // the class/handler table after a jump to the on-exception handler
    bkCaseTable = 2,     // a case jump table
};

constexpr std::uint32_t kErrorNotCommitted = 87;
constexpr std::uint32_t kErrorInvalidCode = 0x770001;
// The function needs more blocks, table entries or instructions than an analysis may take.
constexpr std::uint32_t kErrorTooLarge = 0x770002;

struct TCodeBlock {
    std::uintptr_t FirstAddr = 0;
    std::uintptr_t LastAddr = 0;  // last byte of the block
    std::uint8_t DataKind = bkCode;
    std::uintptr_t FromAddr = 0;  // the instruction that first led here, 0 for the entry
    TRegisterState Regs{};        // known register values at the block's start
    bool JumpTarget = false;      // reached by a jump (or a table), not only by falling through
};

struct TExternalBranch {
    bool IsCall = false;
    std::uintptr_t InstrAddr = 0;
    std::uintptr_t NextAddr = 0;
    std::uintptr_t Target = 0;
    bool Relative = false;
    std::uintptr_t TargetFieldAddr = 0;
    std::uintptr_t TargetCellAddr = 0;
};

struct TUnresolvedBranch {
    bool IsCall = false;
    std::uintptr_t InstrAddr = 0;
    std::uintptr_t NextAddr = 0;
};

struct TFunctionInfo {
    bool Valid = false;
    std::uintptr_t EntryAddr = 0;
    std::uintptr_t LowestAddr = 0;
    std::uint32_t ByteSpan = 0;
    std::uintptr_t ErrorAddr = 0;
    std::uint32_t ErrorCode = 0;
    std::string ErrorText;
    std::vector<TCodeBlock> CodeBlocks;  // in discovery order
    std::vector<TExternalBranch> ExternalBranches;
    std::vector<TUnresolvedBranch> UnresolvedBranches;
    bool PatchSafe = false;
    std::uint32_t CopySize = 0;
};

// Routines the analysis treats specially. A zero address is not set.
struct TSpecialTargets {
    std::uintptr_t TryFinallyHandler = 0;   // a call continues after it; a jump makes the pushed return address a block
    std::uintptr_t ExceptHandlerEntry = 0;  // a handler record pushed before it is followed to its handlers
    std::uintptr_t OnExceptHandler = 0;     // a jump to it is followed by the class/handler table
    std::uintptr_t ProgramEnd = 0;          // does not return
    std::vector<std::uintptr_t> NoReturn;   // further routines that do not return
};

// The C++ runtime's routines that do not return: __cxa_throw, _Unwind_Resume, std::terminate,
// abort and exit. This runtime has no try/finally or try/except helpers of its own.
const TSpecialTargets& RuntimeSpecialTargets();

// Analyses with the runtime's special targets and a snapshot of its own.
void ParseFunction(std::uintptr_t address, TFunctionInfo& info, TCpuMode mode = NativeCpuMode);
// Analyses with an explicit snapshot and special targets; unset targets take the runtime's, and
// the runtime's routines that do not return are always known. Never raises: failures are in
// Valid, ErrorAddr, ErrorCode and ErrorText.
void ParseFunctionCore(std::uintptr_t address, const TDATryRead* snapshot, const TSpecialTargets* special,
                       TFunctionInfo& info, TCpuMode mode = NativeCpuMode);

// Flags of ParseFunctionText.
enum : unsigned {
    pfLabels = 1,  // give every block reached by a jump a label line
};

// Line-number hook of the debug-information reader: the source line of an address, 0 when none.
using TLineNumberHook = int (*)(std::uintptr_t address);
extern std::atomic<TLineNumberHook> LineNumberHook;

// The listing of the function at address: a header line, then the blocks in address order.
// The line of exceptAddr is marked with ">"; with lineLimit above 0, lines more than
// lineLimit * 12 / 10 before it become one "[...]" line. Empty text when the analysis fails.
void ParseFunctionText(std::uintptr_t address, std::string& text, std::uintptr_t exceptAddr, TFunctionInfo& info,
                       int lineLimit, unsigned flags, TCpuMode mode = NativeCpuMode);

// The analysis with explicit snapshot and special targets, then the listing.
void ParseFunctionTextCore(std::uintptr_t address, std::string& text, std::uintptr_t exceptAddr, TFunctionInfo& info,
                           int lineLimit, unsigned flags, const TDATryRead* snapshot, const TSpecialTargets* special,
                           TCpuMode mode = NativeCpuMode);

using TParseFunctionTextProc = void (*)(std::uintptr_t, std::string&, std::uintptr_t, TFunctionInfo&, int, unsigned,
                                        TCpuMode);
// Where the rest of the crash reporter reaches the listing.
extern std::atomic<TParseFunctionTextProc> ParseFunctionTextProc;

} // namespace txdv::vel
