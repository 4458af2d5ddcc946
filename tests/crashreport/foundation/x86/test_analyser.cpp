// The function analyser and its listing: hand-assembled IA-32 functions in mapped pages, and
// optimised x86-64 functions of this program checked against Capstone's linear disassembly.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <random>
#include <set>

#include "crashreport/foundation/analyser_samples.h"
#include "crashreport/foundation/capstone_oracle.h"
#include "crashreport/foundation/code_buffer.h"
#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/elf_corpus.h"
#include "crashreport/foundation/objdump_oracle.h"

namespace txdv::vel {
namespace {

using testing::Cat;
using testing::CodeBuffer;
using testing::Le32;

constexpr TCpuMode kIa32 = TCpuMode::Ia32;
constexpr TCpuMode kX64 = TCpuMode::X64;

// Builds a rel32 field. `from` is the address just after the instruction, because x86 counts the
// displacement from there. The subtraction wraps modulo 2^32, so a call that ends at a + 5 and
// targets a yields 0xFFFFFFFB.
std::vector<std::uint8_t> Rel32(std::uintptr_t from, std::uintptr_t to) {
    return Le32(static_cast<std::uint32_t>(to - from));
}

// Formats an address with at least eight lowercase hex digits, zero-padded, and more digits when
// the value needs them. The 24-byte buffer holds the sixteen digits of any 64-bit value.
std::string Hex8(std::uintptr_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
    return b;
}

// Takes a new snapshot on each call, so the analysis sees the buffers as they are mapped at that
// moment. The snapshot is released only on return, after ParseFunctionCore is done with it. The
// default mode is IA-32, which the hand-assembled cases use.
TFunctionInfo Analyse(std::uintptr_t entry, const TSpecialTargets* special = nullptr, TCpuMode mode = kIa32) {
    TSnapshot snap = SnapshotAddressSpace();
    TFunctionInfo info;
    ParseFunctionCore(entry, snap.get(), special, info, mode);
    return info;
}

// Scans linearly for the block that starts exactly at `first`. It returns nullptr when no block
// starts there, which the tests use to show that an address was never reached.
const TCodeBlock* BlockAt(const TFunctionInfo& info, std::uintptr_t first) {
    for (const TCodeBlock& b : info.CodeBlocks)
        if (b.FirstAddr == first) return &b;
    return nullptr;
}

// The bytes are push ebp; mov ebp, esp; sub esp, 8; mov eax, [ebp+8]; mov esp, ebp; pop ebp; ret.
// That is thirteen bytes without a branch, so one block runs from offset 0 to the ret at offset
// 12. LastAddr is inclusive, and ByteSpan counts all 13 bytes.
TEST(VelAnalyser, PushEbpPrologueIsOneBlock) {
    CodeBuffer b(1);
    b.Put(0, {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x45, 0x08, 0x8B, 0xE5, 0x5D, 0xC3});
    const TFunctionInfo info = Analyse(b.addr());
    ASSERT_TRUE(info.Valid) << info.ErrorText;
    ASSERT_EQ(info.CodeBlocks.size(), 1u);
    EXPECT_EQ(info.CodeBlocks[0].FirstAddr, b.addr());
    EXPECT_EQ(info.CodeBlocks[0].LastAddr, b.addr(12));
    EXPECT_TRUE(info.ExternalBranches.empty());
    EXPECT_TRUE(info.UnresolvedBranches.empty());
    EXPECT_EQ(info.LowestAddr, b.addr());
    EXPECT_EQ(info.ByteSpan, 13u);
    EXPECT_EQ(info.CopySize, 17u);
    EXPECT_TRUE(info.PatchSafe);
}

// PatchSafe depends on what sits in the first six bytes. In the fifth case, je FE at offset 2
// targets 4 - 2 = 2, inside them, so the result is false. In the sixth, je FC targets 4 - 4 = 0,
// the entry itself, so it is true. In the last, loop FC at offset 8 targets 10 - 4 = 6, just past
// the six bytes.
TEST(VelAnalyser, PatchSafety) {
    struct Case {
        std::vector<std::uint8_t> code;
        bool patchSafe;
        const char* what;
    };
    const Case cases[] = {
        {{0x31, 0xC9, 0x41, 0xE2, 0x03, 0x90, 0x90, 0x90, 0xC3}, false, "LOOP in the first 6 bytes"},
        {{0x31, 0xC9, 0x41, 0xE3, 0x03, 0x90, 0x90, 0x90, 0xC3}, false, "JECXZ in the first 6 bytes"},
        {{0x74, 0x06, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}, true, "a 2-byte conditional jump first"},
        {{0x31, 0xC0, 0x40, 0xC3}, false, "shorter than the jump"},
        {{0x31, 0xC0, 0x74, 0xFE, 0x90, 0x90, 0x90, 0x90, 0xC3}, false, "a jump back into the first 6 bytes"},
        {{0x31, 0xC0, 0x74, 0xFC, 0x90, 0x90, 0x90, 0x90, 0xC3}, true, "a jump back to the entry itself"},
        {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x31, 0xC9, 0xE2, 0xFC, 0xC3}, true, "LOOP after the first 6 bytes"},
    };
    // Each case gets a fresh buffer, so no bytes of an earlier, longer case remain behind a
    // shorter one.
    for (const Case& c : cases) {
        CodeBuffer b(1);
        b.Put(0, c.code);
        const TFunctionInfo info = Analyse(b.addr());
        ASSERT_TRUE(info.Valid) << c.what;
        EXPECT_EQ(info.PatchSafe, c.patchSafe) << c.what;
    }
}

// cmp eax, 3; ja default; jmp [eax*4 + table]; the table; four cases; the default.
TEST(VelAnalyser, SwitchJumpTable) {
    // Layout: cmp eax, 3 sits at 0. The ja at 3 lands on 5 + 0x1F = 0x24, the default. The 7-byte
    // jmp [eax*4 + base+0x0C] ends at 0x0C, where four 4-byte entries fill 0x0C..0x1B.
    CodeBuffer b(1);
    const std::uintptr_t base = b.addr();
    b.Put(0, Cat({{0x83, 0xF8, 0x03, 0x77, 0x1F, 0xFF, 0x24, 0x85}, Le32(static_cast<std::uint32_t>(base + 0x0C))}));
    const std::uint32_t cases[] = {0x1C, 0x1F, 0x21, 0x23};
    for (std::size_t i = 0; i < 4; ++i) b.Put32(0x0C + 4 * i, static_cast<std::uint32_t>(base + cases[i]));
    // From 0x1C: xor eax, eax; ret. At 0x1F: inc eax; ret. At 0x21: dec eax; ret. At 0x23: ret. At
    // 0x24, the default: xor eax, eax; dec eax; ret. The last byte is 0x27, which gives a ByteSpan
    // of 0x28.
    b.Put(0x1C, {0x31, 0xC0, 0xC3, 0x40, 0xC3, 0x48, 0xC3, 0xC3, 0x33, 0xC0, 0x48, 0xC3});
    const TFunctionInfo info = Analyse(base);
    ASSERT_TRUE(info.Valid) << info.ErrorText;
    const TCodeBlock* table = BlockAt(info, base + 0x0C);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->DataKind, bkCaseTable);
    EXPECT_EQ(table->LastAddr, base + 0x1B);
    // The five targets are the four table entries plus the default that ja reaches at 0x24.
    for (std::uintptr_t c : {0x1Cu, 0x1Fu, 0x21u, 0x23u, 0x24u}) {
        const TCodeBlock* block = BlockAt(info, base + c);
        ASSERT_NE(block, nullptr) << c;
        EXPECT_TRUE(block->JumpTarget);
        EXPECT_EQ(block->DataKind, bkCode);
    }
    // Seven blocks are the code from the entry through the table jump, the table, and the five
    // targets. The fall-through after ja does not begin a block of its own.
    EXPECT_EQ(info.CodeBlocks.size(), 7u);
    EXPECT_TRUE(info.UnresolvedBranches.empty());
    EXPECT_EQ(info.ByteSpan, 0x28u);

    std::string text;
    TFunctionInfo again;
    TSnapshot snap = SnapshotAddressSpace();
    // Lists the same function with labels, no exception address and no line limit.
    ParseFunctionTextCore(base, text, 0, again, 0, pfLabels, snap.get(), nullptr, kIa32);
    // The first entry line, "  dd loc_" plus the digits (counted as 17 characters), is padded to
    // column 31 before its comment. The next entry carries no comment.
    const std::string tableLines = "; ---------------------------------------------------------\r\n\r\n"
                                   "  dd loc_" + Hex8(base + 0x1C) + std::string(31 - 17, ' ') + "  ; case jump table\r\n"
                                   "  dd loc_" + Hex8(base + 0x1F) + "\r\n";
    EXPECT_NE(text.find(tableLines), std::string::npos) << text;

    // A bound past what a table may hold leaves the jump unresolved.
    CodeBuffer h(1);
    // The code is cmp eax, 0x0FFFFFFF; ja to 0x0E; jmp [eax*4 + table] at 7..0x0D; ret at 0x0E. A
    // bound of 0x0FFFFFFF would mean 0x10000000 entries of 4 bytes each, a 1 GiB table.
    h.Put(0, Cat({{0x3D, 0xFF, 0xFF, 0xFF, 0x0F, 0x77, 0x07, 0xFF, 0x24, 0x85}, Le32(static_cast<std::uint32_t>(base + 0x0C)),
                  {0xC3}}));
    const TFunctionInfo huge = Analyse(h.addr());
    ASSERT_TRUE(huge.Valid);
    EXPECT_EQ(huge.UnresolvedBranches.size(), 1u);
}

// A bound counts only for a jump through the register it compared, on the same path, with
// nothing between that changed the register: the shape of DES_ofb_encrypt (a compare at the
// entry, the table jump after a call, through another register). The table has 3 entries; what
// follows them points at bytes that are no code.
TEST(VelAnalyser, CaseTableBoundFromAnotherCompareIsNotUsed) {
    // `other` only serves as the target of the calls.
    CodeBuffer b(1), other(1);
    const std::uintptr_t a = b.addr();
    // jmp [eax*4 + a+0x40], 7 bytes long; every case ends with it.
    const std::vector<std::uint8_t> jump = Cat({{0xFF, 0x24, 0x85}, Le32(static_cast<std::uint32_t>(a + 0x40))});
    // mov edx, 1 changes EDX only.
    const std::vector<std::uint8_t> movEdx = {0xBA, 1, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;  // ends with the table jump; the default case is at 0x35
        bool table;
    };
    // Every ja or jg lands on 0x35. In the last case, cmp eax, 2 sits at 0..2 and the ja at 3
    // gives 5 + 0x30 = 0x35. mov edx is at 5..9 and the jump at 0x0A. Bound 2 means indices 0..2,
    // three entries at 0x40..0x4B.
    const Case cases[] = {
        {"compare of ECX, a call, jump through EAX",
         Cat({{0x83, 0xF9, 0x20, 0x7F, 0x30, 0xE8}, Rel32(a + 0x0A, other.addr()), {0x8B, 0x45, 0x08}, jump}), false},
        {"compare of ECX, jump through EAX", Cat({{0x83, 0xF9, 0x20, 0x77, 0x30}, movEdx, jump}), false},
        {"EAX loaded again after its compare", Cat({{0x83, 0xF8, 0x20, 0x77, 0x30, 0x8B, 0x45, 0x08}, jump}), false},
        {"a call after the compare of EAX",
         Cat({{0x83, 0xF8, 0x20, 0x77, 0x30, 0xE8}, Rel32(a + 0x0A, other.addr()), jump}), false},
        {"a compare not followed by JA or JG", Cat({{0x83, 0xF8, 0x02, 0x90, 0x77, 0x2F}, jump}), false},
        {"a compare of AL only", Cat({{0x3C, 0x02, 0x77, 0x31}, movEdx, jump}), false},
        {"an instruction that leaves EAX alone", Cat({{0x83, 0xF8, 0x02, 0x77, 0x30}, movEdx, jump}), true},
    };
    for (const Case& c : cases) {
        // Refills the first 0x100 bytes with nops, so code of an earlier case does not remain.
        std::memset(b.data(), 0x90, 0x100);
        b.Put(0, c.code);
        b.Put(0x35, {0xC3});
        // 0x21 entries cover the bound 0x20 of the ECX compares. Only the first three point at
        // rets (0x80, 0x82, 0x84); the rest point at 0xA0, where 0F 04 is no code. A table built
        // from a bound that does not apply would lead the analysis there.
        for (std::size_t i = 0; i < 0x21; ++i) b.Put32(0x40 + 4 * i, static_cast<std::uint32_t>(a + (i < 3 ? 0x80 + 2 * i : 0xA0)));
        b.Put(0x80, {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3});
        b.Put(0xA0, {0x0F, 0x04});
        const TFunctionInfo info = Analyse(a);
        ASSERT_TRUE(info.Valid) << c.what << ": " << info.ErrorText << " at +" << info.ErrorAddr - a;
        const TCodeBlock* table = BlockAt(info, a + 0x40);
        if (c.table) {
            ASSERT_NE(table, nullptr) << c.what;
            EXPECT_EQ(table->DataKind, bkCaseTable) << c.what;
            EXPECT_EQ(table->LastAddr, a + 0x4B) << c.what;
            EXPECT_TRUE(info.UnresolvedBranches.empty()) << c.what;
        } else {
            // No case table here. The bytes at 0x40 are either unreached or read as code, the
            // first entry's target is never followed, and the table jump stays unresolved.
            EXPECT_TRUE(table == nullptr || table->DataKind == bkCode) << c.what;
            EXPECT_EQ(BlockAt(info, a + 0x80), nullptr) << c.what;
            EXPECT_EQ(info.UnresolvedBranches.size(), 1u) << c.what;
        }
    }
}

// The real case: DES_ofb_encrypt of the system's libcrypto.
TEST(VelAnalyser, DesOfbEncryptOfTheSystemsLibcrypto) {
    // The test is skipped where the library is absent. ParseFunction takes no snapshot argument,
    // unlike ParseFunctionCore.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) GTEST_SKIP() << "no libcrypto.so.3";
    const auto entry = reinterpret_cast<std::uintptr_t>(::dlsym(library, "DES_ofb_encrypt"));
    ASSERT_NE(entry, 0u);
    TFunctionInfo info;
    ParseFunction(entry, info, kX64);
    EXPECT_TRUE(info.Valid) << info.ErrorText << " at +" << info.ErrorAddr - entry;
    ::dlclose(library);
}

TEST(VelAnalyser, Failures) {
    CodeBuffer b(1);
    // The guard page lies just past the buffer's end. The error names the entry itself as the
    // failing address.
    TFunctionInfo info = Analyse(b.end() + 8);  // the guard page
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.ErrorCode, kErrorNotCommitted);
    EXPECT_EQ(info.ErrorAddr, b.end() + 8);
    EXPECT_FALSE(info.ErrorText.empty());
    // `info` is reused, so only ErrorCode is checked for address 0.
    ParseFunction(0, info, kIa32);
    EXPECT_EQ(info.ErrorCode, kErrorNotCommitted);

    // push ebp at 0; the je at 1 lands on 3 + 1 = 4; ret at 3. The bytes 0F 04 at the je target do
    // not decode. So ErrorAddr is offset 4, although the straight path ends cleanly at the ret.
    b.Put(0, {0x55, 0x74, 0x01, 0xC3, 0x0F, 0x04});
    info = Analyse(b.addr());
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.ErrorCode, kErrorInvalidCode);
    EXPECT_EQ(info.ErrorText, "Invalid code!");
    EXPECT_EQ(info.ErrorAddr, b.addr(4));
    std::string text = "old";
    // On code that fails, the listing comes back empty and the "old" it held is dropped.
    ParseFunctionText(b.addr(), text, 0, info, 0, 0, kIa32);
    EXPECT_EQ(text, "");

    // Code running into the guard page is invalid code, not a fault.
    b.Put(CodeBuffer::kPage - 2, {0x90, 0x90});
    info = Analyse(b.end() - 2);
    EXPECT_EQ(info.ErrorCode, kErrorInvalidCode);
    EXPECT_EQ(info.ErrorAddr, b.end());
}

// ud2, the compiler's trap, stays invalid to the decoder but ends its block like a routine that
// does not return: what follows it is not code of the path.
TEST(VelAnalyser, TrapEndsItsBlock) {
    CodeBuffer b(1);
    const std::uintptr_t a = b.addr();
    // The same bytes decode alike in both modes.
    for (const TCpuMode mode : {kIa32, kX64}) {
        // push ebp; test eax, eax; je trap; pop ebp; ret; trap: ud2; (bytes that are no code)
        b.Put(0, {0x55, 0x85, 0xC0, 0x74, 0x02, 0x5D, 0xC3, 0x0F, 0x0B, 0x0F, 0x04, 0xFF, 0xFF});
        // The je at 3 lands on 5 + 2 = 7, the ud2. The trap block is 7..8 and ByteSpan 9 covers
        // offsets 0..8, so the 0F 04 at 9 is never decoded.
        const TFunctionInfo info = Analyse(a, nullptr, mode);
        ASSERT_TRUE(info.Valid) << info.ErrorText << " at " << info.ErrorAddr - a;
        const TCodeBlock* trap = BlockAt(info, a + 7);
        ASSERT_NE(trap, nullptr);
        EXPECT_EQ(trap->LastAddr, a + 8);
        EXPECT_EQ(info.ByteSpan, 9u);
    }
    // The decoder on its own still rejects ud2; only the analyser treats it as an end.
    TInstructionRec rec;
    DecodeInstruction(a + 7, rec, kIa32);
    EXPECT_FALSE(rec.Valid);
}

TEST(VelAnalyser, ExternalBranchesAndRoutinesThatDoNotReturn) {
    CodeBuffer b(1), other(1);
    const std::uintptr_t a = b.addr();
    TSpecialTargets special;
    // The third instruction calls this address, which marks a routine that does not return.
    special.ProgramEnd = other.addr(0x40);
    // call other at 0 (next 5); test at 5; je at 7 to 9 + 5 = 0x0E; jmp other+0x10 at 9 (next
    // 0x0E); call ProgramEnd at 0x0E (next 0x13); ud2 at 0x13.
    b.Put(0, Cat({{0xE8}, Rel32(a + 5, other.addr()), {0x85, 0xC0, 0x74, 0x05, 0xE9}, Rel32(a + 0x0E, other.addr(0x10)),
                  {0xE8}, Rel32(a + 0x13, other.addr(0x40)), {0x0F, 0x0B}}));
    const TFunctionInfo info = Analyse(a, &special);
    ASSERT_TRUE(info.Valid) << info.ErrorText << " at " << info.ErrorAddr - a;
    ASSERT_EQ(info.ExternalBranches.size(), 3u);
    std::map<std::uintptr_t, TExternalBranch> byInstr;
    // Keyed by instruction address, so the order of ExternalBranches does not matter.
    for (const TExternalBranch& e : info.ExternalBranches) byInstr[e.InstrAddr] = e;
    EXPECT_TRUE(byInstr[a].IsCall);
    EXPECT_EQ(byInstr[a].Target, other.addr());
    EXPECT_TRUE(byInstr[a].Relative);
    // a + 1 is the rel32 field that follows the E8 opcode.
    EXPECT_EQ(byInstr[a].TargetFieldAddr, a + 1);
    EXPECT_FALSE(byInstr[a + 9].IsCall);
    EXPECT_EQ(byInstr[a + 9].Target, other.addr(0x10));
    EXPECT_EQ(byInstr[a + 0x0E].Target, other.addr(0x40));
    // The call to ProgramEnd ends its block at its own last byte, 0x12, so the ud2 after it is not
    // part of the path.
    EXPECT_EQ(BlockAt(info, a + 0x0E)->LastAddr, a + 0x12);

    // x86-64: a call through an import-like stub to abort is recorded with abort's address,
    // and abort does not return.
    const auto abortAddr = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "abort"));
    // jmp [rip + disp] takes six bytes, so RIP is 0x106, and the displacement 0x200 - 0x106
    // reaches the 8-byte slot at 0x200 that holds abort's address.
    other.Put(0x100, Cat({{0xFF, 0x25}, Le32(0x200 - 0x106)}));
    other.Put64(0x200, abortAddr);
    // Calls the stub from a+0x40 (next 0x45), then ud2.
    b.Put(0x40, Cat({{0xE8}, Rel32(a + 0x45, other.addr(0x100)), {0x0F, 0x0B}}));
    const TFunctionInfo x = Analyse(a + 0x40, nullptr, kX64);
    ASSERT_TRUE(x.Valid) << x.ErrorText;
    ASSERT_EQ(x.ExternalBranches.size(), 1u);
    // The target recorded is the slot's content, abort, not the stub's address.
    EXPECT_EQ(x.ExternalBranches[0].Target, abortAddr);
}

TEST(VelAnalyser, LoopsSplitBlocksAndEnd) {
    CodeBuffer b(1);
    const std::uintptr_t a = b.addr();
    // xor eax, eax; inc eax; cmp eax, 16; jne inc; jmp $
    b.Put(0, {0x31, 0xC0, 0x40, 0x3D, 0x10, 0, 0, 0, 0x75, 0xF8, 0xEB, 0xFE});
    // The jne at 8 lands on 10 - 8 = 2, so inc at 2 starts a block. jmp $ at 10 targets itself,
    // making 10..11 a block and a jump target, and the analysis still ends.
    const TFunctionInfo info = Analyse(a);
    ASSERT_TRUE(info.Valid);
    ASSERT_EQ(info.CodeBlocks.size(), 3u);
    EXPECT_EQ(BlockAt(info, a)->LastAddr, a + 1);
    EXPECT_EQ(BlockAt(info, a + 2)->LastAddr, a + 9);
    EXPECT_EQ(BlockAt(info, a + 10)->LastAddr, a + 11);
    EXPECT_TRUE(BlockAt(info, a + 10)->JumpTarget);
}

TEST(VelAnalyser, UnknownJumpsAndTheGapAfterTheCode) {
    CodeBuffer b(1);
    const std::uintptr_t a = b.addr();
    // jmp eax, then code the jump may reach.
    b.Put(0, {0xFF, 0xE0, 0x90, 0xC3, 0xCC});
    // jmp eax cannot be resolved, so the bytes after it (nop; ret at 2..3) are decoded as code the
    // jump may reach.
    TFunctionInfo info = Analyse(a);
    ASSERT_TRUE(info.Valid);
    ASSERT_EQ(info.UnresolvedBranches.size(), 1u);
    EXPECT_FALSE(info.UnresolvedBranches[0].IsCall);
    EXPECT_NE(BlockAt(info, a + 2), nullptr);
    // A gap that does not decode is left out.
    b.Put(2, {0x0F, 0x04});
    // The gap now starts with 0F 04, which does not decode. Only the jump's block is kept, and the
    // result stays valid.
    info = Analyse(a);
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(info.CodeBlocks.size(), 1u);
    // call eax returns: no gap is tried for it.
    b.Put(0, {0xFF, 0xD0, 0xC3, 0x90, 0xC3});
    // call eax at 0..1, then ret at 2 make one block. Bytes 3..4 are never tried, yet the call is
    // still recorded as unresolved.
    info = Analyse(a);
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(info.CodeBlocks.size(), 1u);
    EXPECT_TRUE(info.UnresolvedBranches[0].IsCall);
}

TEST(VelAnalyser, ExceptionFramesAndHandlerTables) {
    CodeBuffer b(1), helpers(1);
    const std::uintptr_t a = b.addr();
    TSpecialTargets special;
    special.TryFinallyHandler = helpers.addr(0x10);
    special.OnExceptHandler = helpers.addr(0x20);
    // try ... finally ... end, as the program's compiler lays it out.
    b.Put(0x00, Cat({{0x33, 0xC0, 0x55, 0x68}, Le32(static_cast<std::uint32_t>(a + 0x20)), {0x64, 0xFF, 0x30, 0x64, 0x89,
                      0x20, 0x90, 0x33, 0xC0, 0x5A, 0x59, 0x59, 0x64, 0x89, 0x10, 0x68},
                     Le32(static_cast<std::uint32_t>(a + 0x27)), {0x90, 0x90, 0x90, 0xC3, 0xE9},
                     Rel32(a + 0x25, helpers.addr(0x10)), {0xEB, 0xF5, 0x5D, 0xC3}}));
    // xor eax, eax; push ebp; push a+0x20 at 3; push fs:[eax]; mov fs:[eax], esp. The body is at
    // 0x0E. The pops and mov fs:[eax], edx at 0x11..0x16 unlink the frame. push a+0x27 at 0x17;
    // the finally code is at 0x1C..0x1E; the ret at 0x1F returns to 0x27. The handler at 0x20
    // jumps to TryFinallyHandler, then EB F5 at 0x25 goes back to 0x27 - 0x0B = 0x1C.
    TFunctionInfo info = Analyse(a, &special);
    ASSERT_TRUE(info.Valid) << info.ErrorText << " at " << info.ErrorAddr - a;
    ASSERT_NE(BlockAt(info, a + 0x20), nullptr);  // the handler pushed for the frame
    ASSERT_NE(BlockAt(info, a + 0x27), nullptr);  // the return address pushed before the finally code
    ASSERT_NE(BlockAt(info, a + 0x1C), nullptr);  // the finally code, reached again from the handler
    // The jump to TryFinallyHandler is not recorded as an external branch.
    EXPECT_TRUE(info.ExternalBranches.empty());

    // jmp HandleOnException; count; (class, handler) entries.
    CodeBuffer c(1);
    const std::uintptr_t e = c.addr();
    // vmt is the class reference stored in the first table entry.
    const std::uintptr_t vmt = c.addr(0x100);
    // 44 bytes before the class reference is a pointer to the class name. The name is stored as a
    // length byte 8 followed by its eight characters.
    c.Put32(0x100 - 44, static_cast<std::uint32_t>(c.addr(0x80)));
    c.Put(0x80, {8, 'E', 'M', 'y', 'E', 'r', 'r', 'o', 'r'});
    // jmp OnExceptHandler (5 bytes), the count 2, then (vmt, e+0x20) and (0, e+0x21).
    c.Put(0, Cat({{0xE9}, Rel32(e + 5, helpers.addr(0x20)), Le32(2), Le32(static_cast<std::uint32_t>(vmt)),
                  Le32(static_cast<std::uint32_t>(e + 0x20)), Le32(0), Le32(static_cast<std::uint32_t>(e + 0x21))}));
    c.Put(0x20, {0xC3, 0xC3});
    info = Analyse(e, &special);
    ASSERT_TRUE(info.Valid) << info.ErrorText;
    const TCodeBlock* table = BlockAt(info, e + 5);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->DataKind, bkHandlerTable);
    // From e+5 the table takes 4 + 2 × 8 = 20 bytes, so its last byte is e+0x18.
    EXPECT_EQ(table->LastAddr, e + 5 + 4 + 16 - 1);
    EXPECT_NE(BlockAt(info, e + 0x20), nullptr);
    EXPECT_NE(BlockAt(info, e + 0x21), nullptr);
    std::string text;
    TSnapshot snap = SnapshotAddressSpace();
    ParseFunctionTextCore(e, text, 0, info, 0, pfLabels, snap.get(), &special, kIa32);
    // The entry with class 0 is listed as "else", padded to line up with "on EMyError do". The
    // name comes from the string found through the pointer.
    EXPECT_NE(text.find("\r\n  on EMyError do loc_" + Hex8(e + 0x20) + "\r\n  else           loc_" + Hex8(e + 0x21)),
              std::string::npos)
        << text;
}

// Line numbers handed out through LineNumberHook: 98 plus the offset within the first 0x20 bytes
// from gLineBase, and 0 elsewhere. For example, a+5 gives 103 and a+0x0D gives 111. The hook
// stores a plain function address, so the base lives in a global.
int LineOf(std::uintptr_t address);
std::uintptr_t gLineBase = 0;
int LineOf(std::uintptr_t address) { return address >= gLineBase && address < gLineBase + 0x20 ? static_cast<int>(address - gLineBase) + 98 : 0; }

TEST(VelAnalyser, ListingLineByLine) {
    CodeBuffer b(1), other(1);
    const std::uintptr_t a = b.addr();
    // push ebp; mov ebp, esp; test eax, eax; je at 5 to 7 + 5 = 0x0C; call other at 7 (next 0x0C);
    // pop ebp; ret.
    b.Put(0, Cat({{0x55, 0x8B, 0xEC, 0x85, 0xC0, 0x74, 0x05, 0xE8}, Rel32(a + 0x0C, other.addr()), {0x5D, 0xC3}}));
    TSnapshot snap = SnapshotAddressSpace();
    std::string text;
    TFunctionInfo info;
    // The exception address a + 7 is the call. Its line carries " > " where the others have three
    // blanks.
    ParseFunctionTextCore(a, text, a + 7, info, 0, pfLabels, snap.get(), nullptr, kIa32);
    const std::string A = Hex8(a);
    // The entry label ("sub_", eight digits and a colon, 13 characters) is padded to column 31.
    // With pfLabels the je target gets a label line. The last line has no CRLF.
    const std::string expected = "sub_" + A + "\r\n" +
                                 "sub_" + A + ":" + std::string(31 - 13, ' ') + "  ; function entry point\r\n" +
                                 Hex8(a) + "   push    ebp\r\n" +
                                 Hex8(a + 1) + "   mov     ebp, esp\r\n" +
                                 Hex8(a + 3) + "   test    eax, eax\r\n" +
                                 Hex8(a + 5) + "   je      loc_" + Hex8(a + 0x0C) + "\r\n" +
                                 Hex8(a + 7) + " > call    $" + Hex8(other.addr()) + "\r\n" +
                                 "loc_" + Hex8(a + 0x0C) + ":\r\n" +
                                 Hex8(a + 0x0C) + "   pop     ebp\r\n" +
                                 Hex8(a + 0x0D) + "   ret";
    EXPECT_EQ(text, expected);

    // Without labels only the entry has one.
    ParseFunctionTextCore(a, text, 0, info, 0, 0, snap.get(), nullptr, kIa32);
    EXPECT_EQ(text.find("loc_" + Hex8(a + 0x0C) + ":"), std::string::npos);
    EXPECT_NE(text.find("je      loc_" + Hex8(a + 0x0C)), std::string::npos);

    // Line numbers after the address, as wide as the largest; a line limit drops what lies
    // far before the exception address.
    gLineBase = a;
    LineNumberHook.store(&LineOf);
    // A line limit of 1, with the call marked.
    ParseFunctionTextCore(a, text, a + 7, info, 1, pfLabels, snap.get(), nullptr, kIa32);
    // Clears the hook so that later listings carry no numbers.
    LineNumberHook.store(nullptr);
    const std::string limited = "sub_" + A + "\r\n[...]\r\n" +
                                Hex8(a + 5) + "   103 je      loc_" + Hex8(a + 0x0C) + "\r\n" +
                                Hex8(a + 7) + " > 105 call    $" + Hex8(other.addr()) + "\r\n" +
                                "loc_" + Hex8(a + 0x0C) + ":\r\n" +
                                Hex8(a + 0x0C) + "   110 pop     ebp\r\n" +
                                Hex8(a + 0x0D) + "   111 ret";
    EXPECT_EQ(text, limited);
}

TEST(VelAnalyser, OverlappingBlocksGiveTheInternalErrorText) {
    CodeBuffer b(1);
    // mov eax, imm32 whose immediate holds jmp $; then a jump into that immediate.
    b.Put(0, {0xB8, 0xEB, 0xFE, 0x90, 0x90, 0xEB, 0xFA});
    TSnapshot snap = SnapshotAddressSpace();
    std::string text;
    TFunctionInfo info;
    // B8 at 0 takes bytes 1..4 as its immediate. EB FA at 5 lands on 7 - 6 = 1, so a block starts
    // inside the mov. The analysis stays valid, but the listing gives the fixed message instead.
    ParseFunctionTextCore(b.addr(), text, 0, info, 0, pfLabels, snap.get(), nullptr, kIa32);
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(text, "Internal error in ParseFunction while composing the disassembling string...  :-(");
}

// Random bytes at random places, unmapped addresses and jumps to themselves: the analysis
// always ends, with a result or an error.
TEST(VelAnalyser, RandomCodeAlwaysEnds) {
    // Four pages, and a fixed seed of 106, so every run repeats the same rounds.
    CodeBuffer b(4);
    std::mt19937_64 rng(106);
    TSnapshot snap;
    for (int round = 0; round < 300; ++round) {
        // Every 20 rounds, round 0 included, all bytes are rewritten and a new snapshot is taken.
        if (round % 20 == 0) {
            for (std::size_t i = 0; i < b.size(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng());
            snap = SnapshotAddressSpace();
        }
        // Every tenth round uses a random 64-bit address, which need not be mapped. The other
        // rounds use a random offset in the buffer.
        const std::uintptr_t entry = round % 10 == 9 ? static_cast<std::uintptr_t>(rng()) : b.addr(rng() % b.size());
        const TCpuMode mode = round % 2 ? kX64 : kIa32;
        TFunctionInfo info;
        std::string text;
        // The modes alternate, the line limit cycles through 0, 1 and 2, and the entry also serves
        // as the exception address.
        ParseFunctionTextCore(entry, text, entry, info, round % 3, pfLabels, snap.get(), nullptr, mode);
        if (info.Valid) {
            EXPECT_FALSE(info.CodeBlocks.empty());
            EXPECT_FALSE(text.empty());
        } else {
            EXPECT_NE(info.ErrorCode, 0u);
        }
    }
}

// The x86-64 samples: our blocks against Capstone's linear disassembly of the symbol's range.
struct Linear {
    // Capstone's instruction at each address the linear sweep reached.
    std::map<std::uint64_t, cs_insn> all;
    // The direct calls, and the direct non-call branches whose target lies outside the symbol's
    // range.
    std::set<std::uint64_t> calls, leaving;  // instruction addresses
};

// Picks the symbol of the running program whose name contains `name` and whose bytes equal the
// code at runtime, skipping entries under 8 bytes. The symbol list is read once and kept; the
// empty static entry means nothing matched.
const testing::CorpusFunction& SampleSymbol(const char* name, std::uintptr_t runtime) {
    static const auto functions = testing::ElfFunctions("/proc/self/exe");
    for (const auto& f : functions) {
        if (f.name.find(name) == std::string::npos || f.bytes.size() < 8) continue;
        if (std::memcmp(f.bytes.data(), reinterpret_cast<const void*>(runtime), f.bytes.size()) == 0) return f;
    }
    static const testing::CorpusFunction none;
    return none;
}

// Sweeps linearly from the symbol start and stops at the first bytes Capstone cannot decode. Calls
// are collected whatever their target; other direct branches only when they leave [runtime,
// runtime + size).
Linear Disassemble(const testing::CorpusFunction& f, std::uintptr_t runtime) {
    testing::CapstoneOracle cs(true, true);
    Linear out;
    for (std::size_t off = 0; off < f.bytes.size();) {
        const int n = cs.Length(f.bytes.data() + off, f.bytes.size() - off, runtime + off);
        if (n == 0) break;
        out.all[runtime + off] = cs.Last();
        std::uint64_t target;
        if (cs.DirectTarget(target)) {
            if (cs.IsCall()) out.calls.insert(runtime + off);
            else if (target < runtime || target >= runtime + f.bytes.size()) out.leaving.insert(runtime + off);
        }
        off += static_cast<std::size_t>(n);
    }
    return out;
}

// The results come back through out parameters because gtest's fatal assertions need a void
// function. Our code blocks are walked with Capstone's lengths, so a block that starts off
// Capstone's instruction boundaries fails. Then the calls and leaving branches Capstone finds
// among our instructions must equal our external branches, split by IsCall.
void CheckAgainstCapstone(const char* name, std::uintptr_t runtime, TFunctionInfo& info, Linear& linear) {
    const auto& symbol = SampleSymbol(name, runtime);
    ASSERT_FALSE(symbol.bytes.empty()) << name;
    linear = Disassemble(symbol, runtime);
    ParseFunction(runtime, info, kX64);
    ASSERT_TRUE(info.Valid) << name << ": " << info.ErrorText;
    // Every instruction we decode starts where Capstone's does; what we leave out is padding
    // or follows a routine that does not return.
    std::set<std::uint64_t> ours;
    for (const TCodeBlock& b : info.CodeBlocks) {
        if (b.DataKind != bkCode) continue;
        for (std::uintptr_t a = b.FirstAddr; a <= b.LastAddr;) {
            ASSERT_EQ(linear.all.count(a), 1u) << name << " +" << a - runtime;
            ours.insert(a);
            a += linear.all[a].size;
        }
    }
    std::set<std::uint64_t> ourCalls, ourLeaving;
    for (const TExternalBranch& e : info.ExternalBranches) (e.IsCall ? ourCalls : ourLeaving).insert(e.InstrAddr);
    std::set<std::uint64_t> coveredCalls, coveredLeaving;
    for (std::uint64_t a : linear.calls)
        if (ours.count(a)) coveredCalls.insert(a);
    for (std::uint64_t a : linear.leaving)
        if (ours.count(a)) coveredLeaving.insert(a);
    EXPECT_EQ(ourCalls, coveredCalls) << name;
    EXPECT_EQ(ourLeaving, coveredLeaving) << name;
}

TEST(VelAnalyser, X64SwitchOfTheTestProgram) {
    const auto entry = reinterpret_cast<std::uintptr_t>(&testing::SampleSwitch);
    TFunctionInfo info;
    Linear linear;
    CheckAgainstCapstone("SampleSwitch", entry, info, linear);
    // Every non-nop instruction of the sweep must lie in some block, so no part of the switch is
    // left unreached.
    for (const auto& [a, insn] : linear.all) {
        if (std::string(insn.mnemonic) == "nop") continue;
        const bool reached = std::any_of(info.CodeBlocks.begin(), info.CodeBlocks.end(),
                                         [&](const TCodeBlock& b) { return a >= b.FirstAddr && a <= b.LastAddr; });
        EXPECT_TRUE(reached) << "not reached: +" << a - entry << " " << insn.mnemonic << " " << insn.op_str;
    }
    EXPECT_TRUE(info.UnresolvedBranches.empty());
    std::size_t fromTable = 0;
    // Counts jump-target blocks whose FromAddr is a jmp of at most three bytes, the size the table
    // jump has here.
    for (const TCodeBlock& b : info.CodeBlocks)
        if (b.JumpTarget && b.FromAddr != 0 && linear.all.count(b.FromAddr) &&
            std::string(linear.all[b.FromAddr].mnemonic) == "jmp" && linear.all[b.FromAddr].size <= 3)
            ++fromTable;
    EXPECT_GE(fromTable, 8u);  // the eight cases, reached from the table jump
    // Also runs the function: SampleSwitch(3) gives 9.
    EXPECT_EQ(testing::SampleSwitch(3), 9);
}

TEST(VelAnalyser, X64ThrowOfTheTestProgram) {
    const auto entry = reinterpret_cast<std::uintptr_t>(&testing::SampleThrow);
    TFunctionInfo info;
    Linear linear;
    CheckAgainstCapstone("SampleThrow", entry, info, linear);
    // RTLD_DEFAULT gives the address this process resolves __cxa_throw to.
    const auto throwAddr = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "__cxa_throw"));
    bool found = false;
    for (const TExternalBranch& e : info.ExternalBranches) {
        if (!e.IsCall || e.Target != throwAddr) continue;
        found = true;
        // The block holding the call to __cxa_throw must end at the call's last byte.
        const auto block = std::find_if(info.CodeBlocks.begin(), info.CodeBlocks.end(),
                                        [&](const TCodeBlock& b) { return e.InstrAddr >= b.FirstAddr && e.InstrAddr <= b.LastAddr; });
        ASSERT_NE(block, info.CodeBlocks.end());
        EXPECT_EQ(block->LastAddr, e.NextAddr - 1);  // __cxa_throw does not return
    }
    EXPECT_TRUE(found);
    EXPECT_THROW(testing::SampleThrow(5), std::runtime_error);
}

TEST(VelAnalyser, X64TailCallOfTheTestProgram) {
    const auto entry = reinterpret_cast<std::uintptr_t>(&testing::SampleTail);
    TFunctionInfo info;
    Linear linear;
    CheckAgainstCapstone("SampleTail", entry, info, linear);
    std::set<std::uintptr_t> targets;
    // Jumps rather than calls leave the function: these are the tail calls to SampleSink and
    // SampleOther.
    for (const TExternalBranch& e : info.ExternalBranches)
        if (!e.IsCall) targets.insert(e.Target);
    EXPECT_TRUE(targets.count(reinterpret_cast<std::uintptr_t>(&testing::SampleSink)));
    EXPECT_TRUE(targets.count(reinterpret_cast<std::uintptr_t>(&testing::SampleOther)));
    EXPECT_TRUE(info.PatchSafe);
}

// The string functions this process runs (the C library picks AVX2 or AVX-512 versions where the
// processor has them): every instruction of their listings is named, and the VEX and EVEX ones
// read as objdump reads them.
TEST(VelAnalyser, X64ListingsOfTheStringFunctionsInUse) {
    // RTLD_NOLOAD returns a handle only to a libc already loaded, and null otherwise.
    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);  // its own, not a sanitizer's interceptor
    ASSERT_NE(libc, nullptr);
    std::size_t vexLines = 0;
    for (const char* name : {"strlen", "strchr", "strcmp", "memchr", "memcmp", "memcpy", "memset", "strnlen", "wcslen"}) {
        const auto entry = reinterpret_cast<std::uintptr_t>(::dlsym(libc, name));
        Dl_info where{};
        ASSERT_NE(::dladdr(reinterpret_cast<void*>(entry), &where), 0) << name;
        const auto base = reinterpret_cast<std::uintptr_t>(where.dli_fbase);
        std::string text;
        TFunctionInfo info;
        ParseFunctionText(entry, text, 0, info, 0, pfLabels, kX64);
        ASSERT_TRUE(info.Valid) << name << ": " << info.ErrorText;
        std::map<std::uint64_t, std::pair<std::string, std::string>> objdump;
        // The range is handed to objdump in file addresses (LowestAddr - base up to LowestAddr +
        // ByteSpan - base), and its addresses are shifted back by base.
        testing::ForEachObjdumpLine(where.dli_fname, info.LowestAddr - base, info.LowestAddr + info.ByteSpan - base,
                                    [&](std::uint64_t a, const std::string& m, const std::string& o) { objdump[a + base] = {m, o}; });
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            // Instruction lines start with sixteen hex digits and a blank at index 16. The
            // mnemonic begins at 19, after " > " or three blanks.
            if (line.size() < 20 || line[16] != ' ') continue;  // header and labels
            ++lines;
            // No instruction may be listed as raw db bytes.
            EXPECT_EQ(line.find("   db "), std::string::npos) << name << ": " << line;
            const std::uintptr_t address = std::stoull(line.substr(0, 16), nullptr, 16);
            // Reads the instruction's first byte from memory: C4 and C5 begin VEX forms, and in
            // 64-bit mode 62 begins EVEX.
            const std::uint8_t first = *reinterpret_cast<const std::uint8_t*>(address);
            if (first != 0xC4 && first != 0xC5 && first != 0x62) continue;
            ++vexLines;
            const std::string rest = line.substr(19);
            const std::size_t blank = rest.find(' ');
            // Operands are compared with all blanks removed; the mnemonic is compared as it
            // stands.
            std::string operands;
            for (char c : rest.substr(blank == std::string::npos ? rest.size() : blank))
                if (c != ' ') operands += c;
            const auto it = objdump.find(address);
            ASSERT_NE(it, objdump.end()) << name << ": " << line;
            EXPECT_EQ(rest.substr(0, blank), it->second.first) << name << ": " << line;
            EXPECT_EQ(operands, it->second.second) << name << ": " << line;
        }
        // Each function must give more than ten instruction lines.
        EXPECT_GT(lines, 10u) << name;
    }
    std::printf("VEX and EVEX lines checked: %zu\n", vexLines);
    ::dlclose(libc);
}

} // namespace
} // namespace txdv::vel
