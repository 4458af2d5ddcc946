#pragma once
// Decoding of single x86 instructions in the own process's memory: length, validity, branch
// targets, tracking of constant register values along straight code, and a text line.
// Memory is read through the safe reads, so decoding never faults: bytes that cannot be read
// make the instruction invalid.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {

// IA-32: 32-bit code as the opcode maps define it. X64: the code of this process.
enum class TCpuMode : std::uint8_t { Ia32, X64 };
constexpr TCpuMode NativeCpuMode = TCpuMode::X64;

struct TInstructionRec {
    bool TargetFetched = false;      // the target of an indirect branch was read from its memory cell
    std::uint16_t OpcodeWord = 0;    // the opcode byte, or 0x0F00 + the byte after 0x0F
    bool Valid = false;
    bool IsCallInstr = false;
    bool IsJumpInstr = false;
    bool RelativeTarget = false;     // the target is a displacement from the next instruction
    std::uintptr_t BranchTarget = 0;
    std::uintptr_t TargetFieldAddr = 0;  // the displacement field, or the cell holding the target
    std::uintptr_t TargetCellAddr = 0;   // the field that holds the cell's address ([disp32], [rip+disp32])
    std::uint32_t TargetFieldSize = 0;   // 1, 2 or 4 for displacements, the pointer size for cells
    bool NotLoopBranch = false;      // a relative branch other than LOOPNE, LOOPE, LOOP, JECXZ
    std::uintptr_t InstrAddr = 0;
    std::uintptr_t NextAddr = 0;
};

// Known register values along straight code: EAX..EDI (and R8..R15 in x86-64), 0 = unknown.
using TRegisterState = std::array<std::uintptr_t, 16>;

// Name hook of the debug-information reader: the name of the function at an address, or empty.
using TDebugNameHook = std::string (*)(std::uintptr_t address);
extern std::atomic<TDebugNameHook> DebugNameHook;

// Flags of DecodeInstructionText.
enum : unsigned {
    dtNameTargets = 1,  // name branch targets by their export or debug-information name
};

void DecodeInstruction(std::uintptr_t address, TInstructionRec& rec, TCpuMode mode = NativeCpuMode);
// The same with the reads checked against a snapshot (and served from its cache).
void DecodeInstructionEx(std::uintptr_t address, TInstructionRec& rec, const TDATryRead* snapshot,
                         TCpuMode mode = NativeCpuMode);
// Also updates the register state (when given) and resolves branches through a known register.
void DecodeInstructionTracked(std::uintptr_t address, TRegisterState* regs, TInstructionRec& rec,
                              const TDATryRead* snapshot, TCpuMode mode = NativeCpuMode);
// Also makes the text line: the address, prefixes, mnemonic padded to its column, operands;
// invalid bytes give one "db" line per byte (lines separated by CR LF).
void DecodeInstructionText(std::uintptr_t address, std::string& text, TRegisterState* regs, TInstructionRec& rec,
                           unsigned flags, const TDATryRead* snapshot = nullptr, TCpuMode mode = NativeCpuMode);

// Column where operands start in a text line: after the address, three blanks and the mnemonic.
std::size_t MnemonicColumnEnd(TCpuMode mode);
// Digits of an address in a text line: 8 for IA-32, 16 for x86-64.
int AddressDigits(TCpuMode mode);

} // namespace txdv::vel
