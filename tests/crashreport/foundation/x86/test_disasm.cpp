// The instruction decoder on hand-written bytes: lengths, validity, branch information, register
// tracking and the text line, in IA-32 and x86-64 mode.
#include <gtest/gtest.h>

#include <random>

#include "crashreport/foundation/code_buffer.h"
#include "crashreport/foundation/x86/disasm.h"

namespace txdv::vel {
namespace {

using testing::Cat;
using testing::CodeBuffer;
using testing::Le32;

// Short names for the two decoding modes; each decoder call in these tests takes one of them as
// its last argument.
constexpr TCpuMode kIa32 = TCpuMode::Ia32;
constexpr TCpuMode kX64 = TCpuMode::X64;

// One row of a length table: the bytes put at the start of the buffer, the expected length, and a
// label printed with any failed expectation.
struct LengthCase {
    std::vector<std::uint8_t> bytes;
    int length;  // 0: invalid
    const char* what;
};

// Decodes every case at the same buffer address and checks validity for each, then checks the
// length of valid ones as the distance from InstrAddr to NextAddr.
void CheckLengths(TCpuMode mode, const std::vector<LengthCase>& cases) {
    CodeBuffer buffer(1);
    for (const LengthCase& c : cases) {
        // Zeroing the first 64 bytes for each case keeps bytes from a longer earlier case from
        // becoming part of a shorter one, so past the given bytes the decoder sees only zeros.
        std::memset(buffer.data(), 0, 64);
        buffer.Put(0, c.bytes);
        TInstructionRec rec;
        DecodeInstruction(buffer.addr(), rec, mode);
        // Validity is compared for every row, including rows with length 0, whose length is then
        // not checked.
        EXPECT_EQ(rec.Valid, c.length != 0) << c.what;
        if (c.length != 0) {
            EXPECT_EQ(rec.NextAddr - rec.InstrAddr, static_cast<std::uintptr_t>(c.length)) << c.what;
        }
    }
}

// In 32-bit code these rows cover memory-only opcodes given a register operand, undefined ModRM
// reg fields, opcodes that depend on a mandatory prefix, and 66 and 67 changing immediate and
// displacement widths. The last three rows check the 15-byte limit: 14 operand-size prefixes plus
// a nop make 15 bytes and are valid, but 15 prefixes plus the nop make 16 and are rejected.
TEST(VelDisasm, Ia32LengthsAndValidity) {
    CheckLengths(kIa32, {
        {{0x55}, 1, "push ebp"},
        {{0x8B, 0xEC}, 2, "mov ebp, esp"},
        {{0x8D, 0xC0}, 0, "lea with a register operand"},
        {{0x8D, 0x44, 0x24, 0x04}, 4, "lea eax, [esp+4]"},
        {{0x62, 0xC0}, 0, "bound with a register operand"},
        {{0xC4, 0xC0}, 0, "les with a register operand (no VEX in 32-bit code)"},
        {{0xC5, 0x00}, 2, "lds eax, [eax]"},
        {{0x8C, 0xF0}, 0, "mov from segment register 6"},
        {{0x8E, 0xD8}, 2, "mov ds, eax"},
        {{0xFE, 0x10}, 0, "FE /2"},
        {{0xFF, 0x38}, 0, "FF /7"},
        {{0xFF, 0xD8}, 0, "far call through a register"},
        {{0xFF, 0x18}, 2, "far call through memory"},
        {{0x0F, 0x0B}, 0, "ud2"},
        {{0x0F, 0x00, 0xF0}, 0, "0F 00 /6"},
        {{0x0F, 0x01, 0xC1}, 0, "register form of 0F 01 /0"},
        {{0x0F, 0x01, 0xE8}, 0, "register form of 0F 01 /5"},
        {{0x0F, 0x01, 0x28}, 0, "0F 01 /5"},
        {{0x0F, 0x01, 0xF9}, 3, "rdtscp"},
        {{0xD9, 0xD8}, 0, "x87 alias D9 D8"},
        {{0xDF, 0xE0}, 2, "fnstsw ax"},
        {{0xDA, 0xE9}, 2, "fucompp"},
        {{0xDA, 0xE8}, 0, "DA E8"},
        {{0xF0, 0x01, 0x00}, 3, "lock add [eax], eax"},
        {{0xF0, 0x01, 0xC0}, 0, "lock on a register destination"},
        {{0xF0, 0x90}, 0, "lock nop"},
        {{0x67, 0x8B, 0x46, 0x08}, 4, "mov eax, [bp+8]"},
        {{0x67, 0x8B, 0x06, 0x34, 0x12}, 5, "mov eax, [$1234]"},
        {{0x8B, 0x04, 0x85, 0, 0, 0, 0}, 7, "SIB without base"},
        {{0x8B, 0x44, 0x24, 0x08}, 4, "SIB with disp8"},
        {{0xA1, 1, 2, 3, 4}, 5, "mov eax, moffs32"},
        {{0x67, 0xA1, 1, 2}, 4, "mov eax, moffs16"},
        {{0x9A, 1, 2, 3, 4, 5, 6}, 7, "far call"},
        {{0x66, 0x9A, 1, 2, 3, 4}, 6, "far call, 16-bit"},
        {{0xEA, 1, 2, 3, 4, 5, 6}, 7, "far jmp"},
        {{0xC8, 0x10, 0x00, 0x01}, 4, "enter"},
        {{0x66, 0x68, 1, 2}, 4, "push imm16"},
        {{0x66, 0xE9, 1, 2}, 4, "jmp rel16"},
        {{0xF6, 0x00, 0x12}, 3, "test byte ptr [eax], imm8"},
        {{0xF6, 0x10}, 2, "not byte ptr [eax]"},
        {{0xF7, 0xC0, 1, 2, 3, 4}, 6, "test eax, imm32"},
        {{0x0F, 0x0F, 0xC1, 0xB4}, 4, "3DNow! pfmul"},
        {{0x0F, 0x0F, 0xC1, 0x00}, 0, "3DNow! without an operation"},
        {{0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6, "palignr xmm"},
        {{0xF3, 0x0F, 0xB8, 0xC1}, 4, "popcnt"},
        {{0x0F, 0xB8, 0xC1}, 0, "0F B8 without F3"},
        {{0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 5, "crc32"},
        {{0x66, 0x0F, 0x12, 0xC1}, 4, "66 0F 12 with a register falls back to movhlps"},
        {{0x0F, 0xAE, 0xE8}, 3, "lfence"},
        {{0x0F, 0xAE, 0xE9}, 0, "lfence with r/m 1"},
        {{0x0F, 0xC7, 0x08}, 3, "cmpxchg8b"},
        {{0x0F, 0xC7, 0xC8}, 0, "cmpxchg8b with a register"},
        {{0x0F, 0x20, 0xC0}, 3, "mov eax, cr0"},
        {{0x0F, 0x20, 0x00}, 3, "mov to a control register ignores mod"},
        {{0x0F, 0xFF, 0x00}, 0, "ud0"},
        {{0x40}, 1, "inc eax"},
        {{0x63, 0xC0}, 2, "arpl"},
        {std::vector<std::uint8_t>(14, 0x66), 0, "prefixes without an opcode"},
        {Cat({std::vector<std::uint8_t>(14, 0x66), {0x90}}), 15, "15 bytes"},
        {Cat({std::vector<std::uint8_t>(15, 0x66), {0x90}}), 0, "16 bytes"},
    });
}

// In 64-bit mode REX.W widens B8 to an 8-byte immediate, several 32-bit opcodes become invalid,
// and moffs takes 8 bytes or 4 with 67. r12 and r13 as a base still need a SIB byte or disp8. VEX
// is rejected after 66 or REX, and EVEX lengths include a compressed disp8.
TEST(VelDisasm, X64LengthsAndValidity) {
    CheckLengths(kX64, {
        {{0x48, 0x89, 0xE5}, 3, "mov rbp, rsp"},
        {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, "mov rax, imm64"},
        {{0xB8, 1, 2, 3, 4}, 5, "mov eax, imm32"},
        {{0x48, 0xC7, 0xC0, 1, 2, 3, 4}, 7, "mov rax, simm32"},
        {{0x48, 0x66, 0x89, 0xC0}, 4, "REX before 66 is dropped"},
        {{0x06}, 0, "push es"},
        {{0x60}, 0, "pusha"},
        {{0x9A, 1, 2, 3, 4, 5, 6}, 0, "far call"},
        {{0xD4, 0x0A}, 0, "aam"},
        {{0x82, 0xC0, 1}, 0, "82"},
        {{0x48, 0x63, 0xC7}, 3, "movsxd"},
        {{0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9, "mov eax, moffs64"},
        {{0x67, 0xA1, 1, 2, 3, 4}, 6, "mov eax, moffs32"},
        {{0x8B, 0x05, 1, 2, 3, 4}, 6, "rip-relative"},
        {{0x41, 0x8B, 0x04, 0x24}, 4, "mov eax, [r12]"},
        {{0x41, 0x8B, 0x45, 0x00}, 4, "mov eax, [r13+0]"},
        {{0x0F, 0x05}, 2, "syscall"},
        {{0x0F, 0x01, 0xF8}, 3, "swapgs"},
        {{0x0F, 0x01, 0xD0}, 3, "xgetbv"},
        {{0xF3, 0x0F, 0x1E, 0xFA}, 4, "endbr64"},
        {{0x3E, 0xFF, 0xE0}, 3, "notrack jmp rax"},
        {{0xC5, 0xF8, 0x77}, 3, "vzeroupper"},
        {{0xC5, 0xFD, 0x6F, 0x06}, 4, "vmovdqa ymm0, [rsi]"},
        {{0xC4, 0xE2, 0x7D, 0x18, 0x00}, 5, "vbroadcastss"},
        {{0xC4, 0xE3, 0x7D, 0x18, 0xC1, 0x01}, 6, "vinsertf128 (map 3 takes imm8)"},
        {{0xC4, 0xE0, 0x7D, 0x18, 0x00}, 0, "VEX map 0"},
        {{0x66, 0xC5, 0xF8, 0x77}, 0, "VEX after 66"},
        {{0x40, 0xC5, 0xF8, 0x77}, 0, "VEX after REX"},
        {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC0}, 6, "vmovups zmm0, zmm0"},
        {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x44, 0x24, 0x01}, 8, "EVEX with compressed disp8"},
        {{0x62, 0xF1, 0x78, 0x48, 0x10, 0xC0}, 0, "EVEX with bit 2 of P1 clear"},
        {{0xF0, 0x48, 0x0F, 0xB1, 0x0A}, 5, "lock cmpxchg [rdx], rcx"},
        {{0x66, 0xE8, 1, 2}, 4, "call rel16"},
    });
}

// Checks the branch fields the decoder fills in: direct relative calls, indirect branches through
// memory cells it reads, far indirect forms, loops and conditional jumps, and 64-bit RIP-relative
// cells.
TEST(VelDisasm, BranchInformation) {
    CodeBuffer b(1);
    const std::uintptr_t a = b.addr();
    TInstructionRec rec;

    // E8 00000000: a call of the next instruction carries no call information.
    b.Put(0, {0xE8, 0, 0, 0, 0});
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.Valid);
    // Five bytes: the opcode and a rel32 of zero, so the target equals NextAddr.
    EXPECT_EQ(rec.NextAddr, a + 5);
    EXPECT_FALSE(rec.IsCallInstr);
    EXPECT_FALSE(rec.RelativeTarget);
    EXPECT_EQ(rec.BranchTarget, 0u);

    // Its text still shows where it goes.
    std::string text;
    // Called with no register state, options 0 and no snapshot; only the address and the mode
    // matter here.
    DecodeInstructionText(a, text, nullptr, rec, 0, nullptr, kIa32);
    char next[40];
    std::snprintf(next, sizeof next, "call    $%08lx", static_cast<unsigned long>(a + 5));
    // The line starts with the address in 8 hex digits for IA-32, then three spaces, so offset 11
    // leaves the mnemonic padded to 8 columns and its operand; in x86-64 the address takes 16
    // digits, so the offset is 19.
    EXPECT_EQ(text.substr(11), next);
    DecodeInstructionText(a, text, nullptr, rec, 0, nullptr, kX64);
    std::snprintf(next, sizeof next, "call    $%016lx", static_cast<unsigned long>(a + 5));
    EXPECT_EQ(text.substr(19), next);

    // rel32 counts from the end of the 5-byte call, so a displacement of 0x100 - 5 = 0xFB gives a
    // + 5 + 0xFB = a + 0x100.
    b.Put(0, Cat({{0xE8}, Le32(0x100 - 5)}));
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsCallInstr);
    EXPECT_TRUE(rec.RelativeTarget);
    EXPECT_TRUE(rec.NotLoopBranch);
    EXPECT_EQ(rec.BranchTarget, a + 0x100);
    // The target field is the rel32 right after the one opcode byte.
    EXPECT_EQ(rec.TargetFieldAddr, a + 1);
    EXPECT_EQ(rec.TargetFieldSize, 4u);
    // OpcodeWord holds the single byte here and both bytes, 0x0F84, for the two-byte conditional
    // jump below.
    EXPECT_EQ(rec.OpcodeWord, 0xE8);

    // FF 25 [cell]: an indirect jump whose target is read from the cell.
    b.Put32(0x200, 0x12345678);
    b.Put(0, Cat({{0xFF, 0x25}, Le32(static_cast<std::uint32_t>(a + 0x200))}));
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsJumpInstr);
    EXPECT_FALSE(rec.RelativeTarget);
    EXPECT_EQ(rec.TargetCellAddr, a + 2);
    EXPECT_EQ(rec.TargetFieldAddr, a + 0x200);
    EXPECT_TRUE(rec.TargetFetched);
    EXPECT_EQ(rec.BranchTarget, 0x12345678u);
    // The same through a cell that cannot be read.
    b.Put(0, Cat({{0xFF, 0x15}, Le32(16)}));
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsCallInstr);
    EXPECT_FALSE(rec.TargetFetched);
    EXPECT_EQ(rec.BranchTarget, 0u);

    // Far forms through [disp32] or a known register read the offset part of their far
    // pointer, of the operand size.
    struct Far {
        std::vector<std::uint8_t> code;
        TCpuMode mode;
        bool call;
        std::uint32_t size;
        std::uintptr_t target;
    };
    // The cell at a + 0x280, as the table expects it to be read: 4 bytes give 0x12345678, 2 bytes
    // 0x5678, and 8 bytes 0x9ABCDEF012345678.
    b.Put(0x280, {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x33, 0x00});
    // In x86-64 the disp32 is RIP-relative: 0x280 - 6 counts from the end of the 6-byte
    // instruction, and 0x280 - 7 from the end of the 7-byte one with REX.W, so both reach a +
    // 0x280. The 66 prefix narrows the offset read to 2 bytes and REX.W widens it to 8.
    const Far farForms[] = {
        {Cat({{0xFF, 0x1D}, Le32(static_cast<std::uint32_t>(a + 0x280))}), kIa32, true, 4, 0x12345678},
        {Cat({{0xFF, 0x2D}, Le32(static_cast<std::uint32_t>(a + 0x280))}), kIa32, false, 4, 0x12345678},
        {Cat({{0x66, 0xFF, 0x2D}, Le32(static_cast<std::uint32_t>(a + 0x280))}), kIa32, false, 2, 0x5678},
        {Cat({{0xFF, 0x1D}, Le32(0x280 - 6)}), kX64, true, 4, 0x12345678},
        {Cat({{0x48, 0xFF, 0x2D}, Le32(0x280 - 7)}), kX64, false, 8, 0x9ABCDEF012345678},
    };
    for (const Far& f : farForms) {
        b.Put(0, f.code);
        DecodeInstruction(a, rec, f.mode);
        // The second code byte is printed only to tell the rows apart on failure.
        EXPECT_EQ(rec.IsCallInstr, f.call) << int(f.code[1]);
        EXPECT_EQ(rec.IsJumpInstr, !f.call) << int(f.code[1]);
        EXPECT_TRUE(rec.TargetFetched) << int(f.code[1]);
        EXPECT_EQ(rec.TargetFieldAddr, a + 0x280);
        EXPECT_EQ(rec.TargetFieldSize, f.size);
        EXPECT_EQ(rec.BranchTarget, f.target);
    }
    // mov eax, cell; jmp far [eax]
    TRegisterState regs{};
    // B8 loads the cell address into EAX, and FF 28 then reads its far pointer through [eax]. The
    // mov must be decoded first with the same regs, because the jump finds its cell only through
    // the tracked EAX.
    b.Put(0, Cat({{0xB8}, Le32(static_cast<std::uint32_t>(a + 0x280)), {0xFF, 0x28}}));
    DecodeInstructionTracked(a, &regs, rec, nullptr, kIa32);
    DecodeInstructionTracked(a + 5, &regs, rec, nullptr, kIa32);
    EXPECT_TRUE(rec.IsJumpInstr);
    EXPECT_TRUE(rec.TargetFetched);
    EXPECT_EQ(rec.BranchTarget, 0x12345678u);

    // Loops and short jumps.
    b.Put(0, {0xE2, 0xFE});
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsJumpInstr);
    EXPECT_FALSE(rec.NotLoopBranch);
    EXPECT_EQ(rec.BranchTarget, a);
    EXPECT_EQ(rec.TargetFieldSize, 1u);
    // rel32 0x10 after a 6-byte instruction gives a + 6 + 0x10 = a + 0x16.
    b.Put(0, {0x0F, 0x84, 0x10, 0, 0, 0});
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsJumpInstr);
    EXPECT_TRUE(rec.NotLoopBranch);
    EXPECT_EQ(rec.OpcodeWord, 0x0F84);
    EXPECT_EQ(rec.BranchTarget, a + 0x16);
    // A direct far call carries a segment and offset pair, and no BranchTarget is reported for it.
    b.Put(0, {0x9A, 1, 2, 3, 4, 5, 6});
    DecodeInstruction(a, rec, kIa32);
    EXPECT_TRUE(rec.IsCallInstr);
    EXPECT_EQ(rec.BranchTarget, 0u);

    // x86-64: RIP-relative cells and 64-bit targets.
    b.Put64(0x300, 0x1122334455667788ull);
    b.Put(0, Cat({{0xFF, 0x25}, Le32(0x300 - 6)}));
    DecodeInstruction(a, rec, kX64);
    EXPECT_TRUE(rec.IsJumpInstr);
    EXPECT_EQ(rec.TargetCellAddr, a + 2);
    EXPECT_EQ(rec.TargetFieldAddr, a + 0x300);
    EXPECT_EQ(rec.TargetFieldSize, 8u);
    EXPECT_EQ(rec.BranchTarget, 0x1122334455667788ull);
    // -0x1005 after a 5-byte call gives a + 5 - 0x1005 = a - 0x1000, which checks that rel32 is
    // sign-extended to the full address width.
    b.Put(0, Cat({{0xE8}, Le32(static_cast<std::uint32_t>(-0x1005))}));
    DecodeInstruction(a, rec, kX64);
    EXPECT_EQ(rec.BranchTarget, a - 0x1000);
}

// DecodeInstructionTracked updates a TRegisterState indexed by register number, where 0 means
// unknown. The same state is passed from one instruction to the next, so values flow through a
// sequence only if each step is decoded in order.
TEST(VelDisasm, RegisterTracking) {
    CodeBuffer b(1);
    const std::uintptr_t a = b.addr();
    TInstructionRec rec;
    TRegisterState regs{};

    // mov eax, imm32; call eax
    b.Put(0, Cat({{0xB8}, Le32(0x00401234), {0xFF, 0xD0}}));
    DecodeInstructionTracked(a, &regs, rec, nullptr, kIa32);
    // Index 0 is EAX in the register encoding order.
    EXPECT_EQ(regs[0], 0x00401234u);
    DecodeInstructionTracked(a + 5, &regs, rec, nullptr, kIa32);
    EXPECT_TRUE(rec.IsCallInstr);
    EXPECT_EQ(rec.BranchTarget, 0x00401234u);
    EXPECT_EQ(regs[0], 0u);  // the callee may change EAX

    // mov ecx, imm32 (cell); mov edx, ecx; call [edx]
    b.Put32(0x400, 0xCAFE0000);
    // ECX gets the cell address, mov edx, ecx copies it, and call [edx] reads the cell. The third
    // decode can fetch 0xCAFE0000 only if the copy was tracked into regs[2].
    b.Put(0x10, Cat({{0xB9}, Le32(static_cast<std::uint32_t>(a + 0x400)), {0x8B, 0xD1, 0xFF, 0x12}}));
    regs = {};
    DecodeInstructionTracked(a + 0x10, &regs, rec, nullptr, kIa32);
    DecodeInstructionTracked(a + 0x15, &regs, rec, nullptr, kIa32);
    EXPECT_EQ(regs[2], a + 0x400);
    DecodeInstructionTracked(a + 0x17, &regs, rec, nullptr, kIa32);
    EXPECT_TRUE(rec.TargetFetched);
    EXPECT_EQ(rec.BranchTarget, 0xCAFE0000u);

    // Writes clear what they name: add, pop, cdq, rep movs, mul, fnstsw ax, popad.
    struct Clear {
        std::vector<std::uint8_t> bytes;
        int reg;
    };
    // Each row gives bytes and a register index that must drop from 0x1000 to 0. rep movsd appears
    // twice because it changes both ECX (1) and ESI (6). fnstsw ax writes only AX, yet the whole
    // EAX entry is cleared.
    const Clear clears[] = {
        {{0x83, 0xC0, 0x01}, 0}, {{0x59}, 1}, {{0x99}, 2}, {{0xF3, 0xA5}, 1}, {{0xF3, 0xA5}, 6},
        {{0xF7, 0xE3}, 2}, {{0xDF, 0xE0}, 0}, {{0x61}, 3}, {{0x88, 0xE0}, 0}, {{0x0F, 0xA2}, 3},
    };
    for (const Clear& c : clears) {
        // Every entry starts at the nonzero 0x1000, so a cleared entry differs from one left
        // alone.
        regs.fill(0x1000);
        b.Put(0x40, c.bytes);
        DecodeInstructionTracked(a + 0x40, &regs, rec, nullptr, kIa32);
        EXPECT_EQ(regs[static_cast<std::size_t>(c.reg)], 0u) << int(c.bytes[0]);
    }
    // cmp leaves the register alone.
    regs.fill(0x1000);
    // cmp sets only the flags, so EAX keeps its value.
    b.Put(0x40, {0x83, 0xF8, 0x05});
    DecodeInstructionTracked(a + 0x40, &regs, rec, nullptr, kIa32);
    EXPECT_EQ(regs[0], 0x1000u);

    // x86-64: mov r11, imm64; call r11; lea rax, [rip+d]; call [rax]
    b.Put64(0x500, 0xABCDEF);
    // The 8-byte immediate is little-endian, giving 0x0102030405060708 in r11, and 41 FF D3 calls
    // through r11. The instructions lie back to back: 10 bytes from 0x60, 3 from 0x6A, then the
    // lea at 0x6D.
    b.Put(0x60, {0x49, 0xBB, 8, 7, 6, 5, 4, 3, 2, 1, 0x41, 0xFF, 0xD3});
    // The lea is 7 bytes and ends at 0x74, so d = 0x500 - 0x74 makes rax = a + 0x500, and call
    // [rax] at 0x74 reads 0xABCDEF from there.
    b.Put(0x6D, Cat({{0x48, 0x8D, 0x05}, Le32(0x500 - 0x74), {0xFF, 0x10}}));
    regs = {};
    DecodeInstructionTracked(a + 0x60, &regs, rec, nullptr, kX64);
    EXPECT_EQ(regs[11], 0x0102030405060708ull);
    DecodeInstructionTracked(a + 0x6A, &regs, rec, nullptr, kX64);
    EXPECT_EQ(rec.BranchTarget, 0x0102030405060708ull);
    // As with EAX above, the call forgets the register it went through.
    EXPECT_EQ(regs[11], 0u);
    DecodeInstructionTracked(a + 0x6D, &regs, rec, nullptr, kX64);
    EXPECT_EQ(regs[0], a + 0x500);
    DecodeInstructionTracked(a + 0x74, &regs, rec, nullptr, kX64);
    EXPECT_EQ(rec.BranchTarget, 0xABCDEFu);

    // VEX: a general register as the destination is forgotten, a source or a vector one is not.
    struct VexWrite {
        std::vector<std::uint8_t> bytes;
        int reg;
        bool cleared;
    };
    const VexWrite vexWrites[] = {
        {{0xC5, 0xFB, 0x93, 0xC0}, 0, true},         // kmovd eax, k0
        {{0xC5, 0xFB, 0x92, 0xC0}, 0, false},        // kmovd k0, eax
        {{0xC5, 0xF9, 0x7E, 0xC1}, 1, true},         // vmovd ecx, xmm0
        {{0xC5, 0xFD, 0xD7, 0xD1}, 2, true},         // vpmovmskb edx, ymm1
        {{0xC4, 0x62, 0x49, 0xF7, 0xC1}, 8, true},   // shlx r8d, ecx, esi
        {{0xC4, 0x62, 0x49, 0xF7, 0xC1}, 6, false},
        {{0xC4, 0xE2, 0xA0, 0xF3, 0xD2}, 11, true},  // blsmsk r11, rdx
        {{0xC5, 0xF1, 0xEF, 0xC2}, 0, false},        // vpxor xmm0, xmm1, xmm2
        {{0xC4, 0xE3, 0x79, 0x17, 0xC3, 1}, 3, true},  // vextractps ebx, xmm0, 1
    };
    for (const VexWrite& w : vexWrites) {
        regs.fill(0x1000);
        b.Put(0x40, w.bytes);
        DecodeInstructionTracked(a + 0x40, &regs, rec, nullptr, kX64);
        // The row index, from the pointer difference, identifies the failing case.
        EXPECT_EQ(regs[static_cast<std::size_t>(w.reg)] == 0, w.cleared) << "case " << (&w - vexWrites);
    }
}

TEST(VelDisasm, UnreadableBytesMakeTheInstructionInvalid) {
    CodeBuffer b(1);
    TInstructionRec rec;
    // Both this address and address 0 are unreadable, so decoding yields an invalid record instead
    // of a fault.
    DecodeInstruction(b.end() + 16, rec, kIa32);  // the guard page
    EXPECT_FALSE(rec.Valid);
    DecodeInstruction(0, rec, kX64);
    EXPECT_FALSE(rec.Valid);
    // A page boundary inside the instruction.
    b.Put(CodeBuffer::kPage - 3, {0xB8, 1, 2});
    DecodeInstruction(b.end() - 3, rec, kIa32);
    EXPECT_FALSE(rec.Valid);
    // The snapshot is taken after the buffer is mapped; DecodeInstructionEx checks reads against
    // it.
    TSnapshot snap = SnapshotAddressSpace();
    DecodeInstructionEx(b.end() - 3, rec, snap.get(), kIa32);
    EXPECT_FALSE(rec.Valid);
    // A 2-byte instruction that ends exactly at the page end is accepted.
    b.Put(CodeBuffer::kPage - 2, {0x8B, 0xEC});
    DecodeInstructionEx(b.end() - 2, rec, snap.get(), kIa32);
    EXPECT_TRUE(rec.Valid);
    // The text starts as "old" to show that an unreadable address empties the output instead of
    // leaving it unchanged.
    std::string text = "old";
    DecodeInstructionText(b.end() + 16, text, nullptr, rec, 0, nullptr, kIa32);
    EXPECT_EQ(text, "");
}

// One row of a text table: the bytes and the expected text after the address prefix.
struct TextCase {
    std::vector<std::uint8_t> bytes;
    const char* text;  // after the address
};

// The first AddressDigits(mode) characters must be the buffer address in zero-padded lowercase
// hex, and the rest must equal the row text. ASSERT stops at the first address mismatch, since the
// rest would be compared at the wrong offset.
void CheckTexts(TCpuMode mode, const std::vector<TextCase>& cases) {
    CodeBuffer b(1);
    const int digits = AddressDigits(mode);
    for (const TextCase& c : cases) {
        b.Put(0, c.bytes);
        std::string text;
        TInstructionRec rec;
        DecodeInstructionText(b.addr(), text, nullptr, rec, 0, nullptr, mode);
        char address[20];
        std::snprintf(address, sizeof address, "%0*lx", digits, static_cast<unsigned long>(b.addr()));
        ASSERT_EQ(text.substr(0, static_cast<std::size_t>(digits)), address);
        EXPECT_EQ(text.substr(static_cast<std::size_t>(digits)), c.text);
    }
}

// Immediates print as $hex, and sign-extended imm8 shows at full width: 6A FF gives $ffffffff, and
// 83 C4 F8 gives $fffffff8. In these rows small displacements and counts print as plain digits
// ([ebp+8], ret 8, shl eax, 4), while larger ones use $ ([ebp-$110]). Memory operands carry a size
// keyword taken from the operand, not from the register.
TEST(VelDisasm, TextLinesIa32) {
    CheckTexts(kIa32, {
        {{0x55}, "   push    ebp"},
        {{0x8B, 0xEC}, "   mov     ebp, esp"},
        {{0x8B, 0x45, 0x08}, "   mov     eax, dword ptr [ebp+8]"},
        {{0x83, 0xEC, 0x10}, "   sub     esp, $10"},
        {{0x83, 0xC4, 0xF8}, "   add     esp, $fffffff8"},
        {{0x89, 0x44, 0x8E, 0xFC}, "   mov     dword ptr [esi+ecx*4-4], eax"},
        {{0x8B, 0x85, 0xF0, 0xFE, 0xFF, 0xFF}, "   mov     eax, dword ptr [ebp-$110]"},
        {{0x64, 0x8B, 0x05, 0, 0, 0, 0}, "   mov     eax, dword ptr fs:[$00000000]"},
        {{0x8A, 0x04, 0x24}, "   mov     al, byte ptr [esp]"},
        {{0x66, 0x89, 0x08}, "   mov     word ptr [eax], cx"},
        {{0xF0, 0x0F, 0xB1, 0x0A}, "   lock cmpxchg dword ptr [edx], ecx"},
        {{0xF3, 0xA5}, "   rep movsd"},
        {{0xF2, 0xAE}, "   repne scasb"},
        {{0xC3}, "   ret"},
        {{0xC2, 0x08, 0x00}, "   ret     8"},
        {{0x68, 0x78, 0x56, 0x34, 0x12}, "   push    $12345678"},
        {{0x6A, 0xFF}, "   push    $ffffffff"},
        {{0xD9, 0xC9}, "   fxch    st(1)"},
        {{0xDD, 0x45, 0xF8}, "   fld     qword ptr [ebp-8]"},
        {{0xDE, 0xC1}, "   faddp   st(1), st"},
        {{0x66, 0x0F, 0x6F, 0x01}, "   movdqa  xmm0, xmmword ptr [ecx]"},
        {{0xF2, 0x0F, 0x58, 0xC1}, "   addsd   xmm0, xmm1"},
        {{0x0F, 0x58, 0xC1}, "   addps   xmm0, xmm1"},
        {{0x0F, 0xEF, 0xC1}, "   pxor    mm0, mm1"},
        {{0x66, 0x0F, 0xEF, 0xC1}, "   pxor    xmm0, xmm1"},
        {{0x0F, 0xB6, 0xC0}, "   movzx   eax, al"},
        {{0x0F, 0x94, 0xC0}, "   sete    al"},
        {{0xC1, 0xE0, 0x04}, "   shl     eax, 4"},
        {{0xD1, 0xF8}, "   sar     eax, 1"},
        {{0x98}, "   cwde"},
        {{0x8E, 0xD8}, "   mov     ds, ax"},
        {{0x0F, 0x20, 0xC0}, "   mov     eax, cr0"},
        {{0x67, 0x8B, 0x46, 0x08}, "   mov     eax, dword ptr [bp+8]"},
        {{0xFF, 0x24, 0x85, 0x00, 0x10, 0x40, 0x00}, "   jmp     dword ptr [eax*4+$401000]"},
        // Scalar operations read one element, not a whole vector.
        {{0xF2, 0x0F, 0x58, 0x00}, "   addsd   xmm0, qword ptr [eax]"},
        {{0xF3, 0x0F, 0x59, 0x00}, "   mulss   xmm0, dword ptr [eax]"},
        {{0xF3, 0x0F, 0x52, 0x00}, "   rsqrtss xmm0, dword ptr [eax]"},
        {{0x66, 0x0F, 0x5E, 0x00}, "   divpd   xmm0, xmmword ptr [eax]"},
        {{0x66, 0x0F, 0xC4, 0x00, 0x01}, "   pinsrw  xmm0, word ptr [eax], 1"},
        {{0x66, 0x0F, 0xC4, 0xC1, 0x01}, "   pinsrw  xmm0, ecx, 1"},
        {{0x0F, 0x13, 0x00}, "   movlps  qword ptr [eax], xmm0"},
        {{0x66, 0x0F, 0x13, 0x00}, "   movlpd  qword ptr [eax], xmm0"},
        {{0x0F, 0x17, 0x00}, "   movhps  qword ptr [eax], xmm0"},
        {{0x66, 0x0F, 0x17, 0x00}, "   movhpd  qword ptr [eax], xmm0"},
    });
}

// In 64-bit mode REX selects r8 to r15, spl to dil style byte registers and 64-bit forms like
// movq, and RIP-relative operands print as [rip+$disp].
TEST(VelDisasm, TextLinesX64) {
    CheckTexts(kX64, {
        {{0x48, 0x89, 0xE5}, "   mov     rbp, rsp"},
        {{0x41, 0x57}, "   push    r15"},
        {{0x48, 0x8B, 0x05, 0x10, 0, 0, 0}, "   mov     rax, qword ptr [rip+$10]"},
        {{0x44, 0x8B, 0x44, 0x24, 0x08}, "   mov     r8d, dword ptr [rsp+8]"},
        {{0x40, 0x88, 0xF0}, "   mov     al, sil"},
        {{0x48, 0xB8, 1, 0, 0, 0, 0, 0, 0, 0}, "   mov     rax, 1"},
        {{0xC5, 0xFD, 0x6F, 0x06}, "   vmovdqa ymm0, ymmword ptr [rsi]"},
        {{0xC5, 0xF1, 0xEF, 0xC2}, "   vpxor   xmm0, xmm1, xmm2"},
        {{0xF3, 0x0F, 0x1E, 0xFA}, "   endbr64"},
        {{0x48, 0x63, 0xC7}, "   movsxd  rax, edi"},
        {{0x66, 0x48, 0x0F, 0x6E, 0xC0}, "   movq    xmm0, rax"},
        {{0x66, 0x48, 0x0F, 0x7E, 0xC0}, "   movq    rax, xmm0"},
        {{0x66, 0x0F, 0x6E, 0xC0}, "   movd    xmm0, eax"},
        {{0xC5, 0xF3, 0x58, 0x00}, "   vaddsd  xmm0, xmm1, qword ptr [rax]"},
    });
    // VEX.W1 66 0F 6E is vmovq, and its name comes from the same entry.
    CodeBuffer b(1);
    // With VEX.W1 the name must be vmovq; the text is read at offset 19 (16 address digits and
    // three spaces) for the 8 padded mnemonic columns.
    b.Put(0, {0xC4, 0xE1, 0xF9, 0x6E, 0xC0});
    std::string text;
    TInstructionRec rec;
    DecodeInstructionText(b.addr(), text, nullptr, rec, 0, nullptr, kX64);
    EXPECT_EQ(text.substr(19, 8), "vmovq   ") << text;
}

// AVX2 and AVX-512 as the C library's string functions use them (the opmask instructions and
// the byte compares of AVX512BW are not known to Capstone 4, so they are checked here).
TEST(VelDisasm, VexAndEvexTextLines) {
    // EVEX disp8 is scaled by the operand size: 0xFF times 32 gives [rdi-$20] for a ymm load, 1
    // times 64 gives [rdi+$40] for zmm, and 1 times 4 gives [rdi+4] under a {1to16} broadcast.
    // Masks print as {k}, zeroing as {z}, and rounding as a trailing {rn-sae}. Instructions the
    // decoder accepts but cannot name print as one db line with all their bytes.
    CheckTexts(kX64, {
        {{0xC5, 0xFB, 0x93, 0xC0}, "   kmovd   eax, k0"},
        {{0xC4, 0xE1, 0xFB, 0x93, 0xD4}, "   kmovq   rdx, k4"},
        {{0xC4, 0xC1, 0xFB, 0x92, 0xD3}, "   kmovq   k2, r11"},
        {{0xC5, 0xF8, 0x90, 0x47, 0x02}, "   kmovw   k0, word ptr [rdi+2]"},
        {{0xC4, 0xE1, 0xF9, 0x98, 0xC0}, "   kortestd k0, k0"},
        {{0xC4, 0xE1, 0xF9, 0x99, 0xC0}, "   ktestd  k0, k0"},
        {{0xC4, 0xE1, 0xF4, 0x4B, 0xC0}, "   kunpckdq k0, k1, k0"},
        {{0xC5, 0xF5, 0x4B, 0xC0}, "   kunpckbw k0, k1, k0"},
        {{0xC4, 0xE1, 0xEC, 0x46, 0xD2}, "   kxnorq  k2, k2, k2"},
        {{0x62, 0xF3, 0x7D, 0x48, 0x3F, 0xC2, 0x00}, "   vpcmpeqb k0, zmm0, zmm2"},
        {{0x62, 0xF3, 0x7D, 0x49, 0x3F, 0xEB, 0x00}, "   vpcmpeqb k5 {k1}, zmm0, zmm3"},
        {{0x62, 0xD1, 0x65, 0x49, 0x74, 0x33}, "   vpcmpeqb k6 {k1}, zmm3, zmmword ptr [r11]"},
        {{0x62, 0xF3, 0x7D, 0x20, 0x3F, 0x47, 0xFF, 0x00}, "   vpcmpeqb k0, ymm16, ymmword ptr [rdi-$20]"},
        {{0x62, 0xF3, 0x6D, 0x22, 0x3E, 0x0F, 0x04}, "   vpcmpnequb k1 {k2}, ymm18, ymmword ptr [rdi]"},
        {{0x62, 0xF3, 0x7D, 0x28, 0x3E, 0xC1, 0x03}, "   vpcmpub k0, ymm0, ymm1, 3"},
        {{0x62, 0xF2, 0x76, 0x49, 0x26, 0xE1}, "   vptestnmb k4 {k1}, zmm1, zmm1"},
        {{0x62, 0xF1, 0xFD, 0x48, 0x6F, 0x47, 0x01}, "   vmovdqa64 zmm0, zmmword ptr [rdi+$40]"},
        {{0x62, 0xF1, 0x7F, 0xC9, 0x6F, 0x0F}, "   vmovdqu8 zmm1 {k1} {z}, zmmword ptr [rdi]"},
        {{0x62, 0xE1, 0x7F, 0x29, 0x7F, 0x00}, "   vmovdqu8 ymmword ptr [rax] {k1}, ymm16"},
        {{0x62, 0xE1, 0xF5, 0x20, 0xEF, 0x0F}, "   vpxorq  ymm17, ymm17, ymmword ptr [rdi]"},
        {{0x62, 0xF1, 0x75, 0x58, 0xEF, 0x47, 0x01}, "   vpxord  zmm0, zmm1, dword ptr [rdi+4]{1to16}"},
        {{0x62, 0xF3, 0x65, 0xA9, 0x25, 0xE2, 0x01}, "   vpternlogd ymm4 {k1} {z}, ymm3, ymm2, 1"},
        {{0x62, 0xF2, 0x7D, 0x48, 0x78, 0x18}, "   vpbroadcastb zmm3, byte ptr [rax]"},
        {{0x62, 0xF2, 0x7D, 0x28, 0x7A, 0xC6}, "   vpbroadcastb ymm0, esi"},
        {{0x62, 0xF1, 0x74, 0x18, 0x58, 0xC2}, "   vaddps  zmm0, zmm1, zmm2, {rn-sae}"},
        {{0xC5, 0xFD, 0xD7, 0xC1}, "   vpmovmskb eax, ymm1"},
        {{0xC4, 0xE2, 0x39, 0xF7, 0xC9}, "   shlx    ecx, ecx, r8d"},
        {{0xC4, 0xE2, 0xA0, 0xF3, 0xD2}, "   blsmsk  r11, rdx"},
        // Not named: the bytes of the whole instruction, on one line.
        {{0x62, 0xF2, 0x75, 0x48, 0x76, 0xC2}, "   db 62, f2, 75, 48, 76, c2"},  // vpermi2d
        {{0x62, 0xD2, 0x7D, 0x48, 0xA8, 0xCA}, "   vfmadd213ps zmm1, zmm0, zmm10"},
        {{0x62, 0xF1, 0xFE, 0xA8, 0x7F, 0xDA}, "   db 62, f1, fe, a8, 7f, da"},  // {z} without a mask
        {{0xC5, 0xFA, 0x93, 0xC0}, "   db c5, fa, 93, c0"},                  // no kmov with F3
    });
}

// Invalid bytes print one per line, each with its own address, separated by CR LF and with no line
// ending after the last one.
TEST(VelDisasm, InvalidBytesAreListedOneLinePerByte) {
    CodeBuffer b(1);
    b.Put(0, {0x0F, 0x0B});
    std::string text;
    TInstructionRec rec;
    DecodeInstructionText(b.addr(), text, nullptr, rec, 0, nullptr, kIa32);
    char expected[80];
    std::snprintf(expected, sizeof expected, "%08lx   db 0f\r\n%08lx   db 0b", static_cast<unsigned long>(b.addr()),
                  static_cast<unsigned long>(b.addr() + 1));
    EXPECT_EQ(text, expected);
}

// Random bytes at every offset and random addresses, mapped or not: never a fault or a hang.
TEST(VelDisasm, RandomBytesAndAddressesNeverFault) {
    // Two pages of random bytes from the fixed seed 15, so every run decodes the same input.
    CodeBuffer b(2);
    std::mt19937_64 rng(15);
    for (std::size_t i = 0; i < b.size(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng());
    TSnapshot snap = SnapshotAddressSpace();
    std::string text;
    TInstructionRec rec;
    TRegisterState regs{};
    for (int round = 0; round < 20000; ++round) {
        // Every fourth round takes a random 64-bit value shifted right by 0 to 63 bits, which
        // gives addresses of every size, mostly unmapped. The other rounds take a random offset in
        // the buffer, including offsets near its end where instructions run past the mapped bytes.
        const std::uintptr_t a = round % 4 == 0 ? static_cast<std::uintptr_t>(rng()) >> (rng() % 64)
                                                : b.addr(rng() % b.size());
        // Modes alternate each round.
        const TCpuMode mode = round % 2 ? kX64 : kIa32;
        // A snapshot is used in two rounds of three and none in the third. The register state
        // carries over from round to round, so tracked values from earlier random code also feed
        // the target lookups dtNameTargets asks for.
        DecodeInstructionText(a, text, &regs, rec, dtNameTargets, round % 3 ? snap.get() : nullptr, mode);
        // A valid record must move forward by 1 to 15 bytes, the same limit the length tests
        // check.
        if (rec.Valid) {
            EXPECT_GT(rec.NextAddr, rec.InstrAddr);
            EXPECT_LE(rec.NextAddr - rec.InstrAddr, 15u);
        }
    }
}

} // namespace
} // namespace txdv::vel
