#pragma once
// The full result of decoding one instruction, shared by the decoder, its text and the analyser.
#include <cstddef>
#include <cstdint>

#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/x86/disasm_tables.h"

namespace txdv::vel::detail {

constexpr std::size_t kMaxInstrLen = 15;

struct TDecoded {
    std::uintptr_t addr = 0;
    std::uint8_t len = 0;
    bool valid = false;
    bool x64 = false;
    std::uint8_t bytes[16];  // the first avail of them are set
    std::uint8_t avail = 0;

    std::uint8_t opsize = 32;  // effective operand size in bits
    std::uint8_t adsize = 32;  // effective address size in bits
    std::uint8_t seg = 0;      // segment override byte, 0 when none
    bool lock = false;
    std::uint8_t rep = 0;      // the last of F2/F3, 0 when none
    bool has66 = false;
    std::uint8_t rex = 0;

    std::uint8_t vex = 0;      // 0 legacy, 2 VEX, 3 XOP, 4 EVEX
    std::uint8_t vexMap = 0, vexPP = 0, vexL = 0, vexReg = 0;
    bool vexW = false;
    const VexOp* vexOp = nullptr;  // the operation named, nullptr when the decoder cannot name it
    std::uint8_t vl = 0;           // vector length in use: 0 128, 1 256, 2 512 bits
    std::uint8_t evexMask = 0;     // opmask register k1..k7, 0 none
    bool evexZero = false;         // {z}: zeroing instead of merging
    bool evexB = false;            // broadcast (memory) or rounding control (register)
    bool evexRHi = false, evexXHi = false;  // register 16..31 in reg and r/m

    std::uint8_t map = 0;      // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A, 4 3DNow!
    std::uint8_t op = 0;
    std::uint8_t modrmByte = 0;
    bool hasModrm = false;
    std::uint8_t mod = 0, reg = 0, rm = 0;  // reg and rm extended by REX
    bool hasSib = false;
    std::int8_t base = -1, index = -1;      // -1 none
    std::uint8_t scale = 1;
    bool ripRel = false;
    std::int64_t disp = 0;
    std::uint8_t dispSize = 0, dispOff = 0;
    std::uint64_t imm = 0, imm2 = 0;
    std::uint8_t immSize = 0, imm2Size = 0, immOff = 0;

    Entry entry;               // the resolved table entry (flags of group and opcode combined)
    const char* name = nullptr;
    std::uint8_t column = 0;   // mandatory-prefix column: 0 none, 1 66, 2 F3, 3 F2
    bool xmm = false;          // MMX-or-SSE entry taken in its SSE form
    bool relative = false;     // the immediate is a branch displacement

    bool IsMem() const { return hasModrm && mod != 3; }
    std::uintptr_t Next() const { return addr + len; }
};

// Decodes the instruction in bytes[0, avail) as if it stood at address. Never reads past avail.
void DecodeBytes(std::uintptr_t address, const std::uint8_t* bytes, std::size_t avail, bool x64, TDecoded& d);

// Bytes of the memory operand of a named VEX or EVEX instruction (the element size when it is
// broadcast), 0 when none.
int VexMemoryBytes(const TDecoded& d);

// The target of a relative branch (d.relative): the next address plus the displacement, cut to
// the operand size in 32-bit code.
std::uintptr_t RelativeTargetOf(const TDecoded& d);

// Reads and decodes the instruction at address.
void DecodeAt(std::uintptr_t address, const TDATryRead* snapshot, bool x64, TDecoded& d);

// Fills the record from a decoded instruction: branch fields, call-to-next rule, register
// tracking (regs may be null). Reads branch cells through the snapshot.
void FillRecord(const TDecoded& d, TRegisterState* regs, const TDATryRead* snapshot, TInstructionRec& rec);

// The general registers a decoded instruction writes (bit n = register n), as register tracking
// clears them; a call counts as writing the registers a callee may change.
std::uint32_t WrittenRegisters(const TDecoded& d, const TInstructionRec& rec);

// Appends the text of a decoded instruction (without the address column); a label, when
// given, stands in place of the operands.
void InstructionText(const TDecoded& d, const TInstructionRec& rec, unsigned flags, std::string& out,
                     const std::string* label = nullptr);

// The whole text of an instruction: its line, or one "db" line per byte when it is invalid.
void InstructionLine(const TDecoded& d, const TInstructionRec& rec, unsigned flags, std::string& out,
                     const std::string* label = nullptr);

// Appends value as lower-case hexadecimal, padded with zeros to digits.
void AppendHex(std::string& out, std::uint64_t value, int digits);

} // namespace txdv::vel::detail
