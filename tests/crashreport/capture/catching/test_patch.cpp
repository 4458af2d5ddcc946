// The patch journal on functions of this test program: jumps, trampolines, call displacements
// and pointers go in, decode as what they are, and come out again byte for byte as the
// program's file holds them, unless someone else has written over them since.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "crashreport/capture/catching/patch.h"
#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/capture/patch_samples.h"

namespace txdv::vel {
namespace {

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
template <class F>
std::uintptr_t Fn(F* f) {
    return reinterpret_cast<std::uintptr_t>(f);
}

// The bytes the executable's file holds for a loaded address of it.
std::vector<std::uint8_t> FileBytes(std::uintptr_t address, std::size_t count) {
    struct Search {
        std::uintptr_t Address;
        long Offset = -1;
    } search{address};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) return 0;  // the executable only
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + p.p_vaddr;
                if (p.p_type == PT_LOAD && s->Address >= start && s->Address < start + p.p_filesz)
                    s->Offset = static_cast<long>(p.p_offset + (s->Address - start));
            }
            return 1;
        },
        &search);
    std::vector<std::uint8_t> bytes(count);
    std::ifstream file("/proc/self/exe", std::ios::binary);
    if (search.Offset < 0 || !file.seekg(search.Offset) || !file.read(reinterpret_cast<char*>(bytes.data()),
                                                                     static_cast<std::streamsize>(count)))
        bytes.clear();
    return bytes;
}

std::vector<std::uint8_t> Live(std::uintptr_t address, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(address), count);
    return bytes;
}

// A routine of our own far from the program: mov eax, 4242; ret.
std::uintptr_t FarRoutine() {
    static std::uintptr_t routine = [] {
        const std::uint8_t code[] = {0xB8, 0x92, 0x10, 0x00, 0x00, 0xC3};
        for (std::uintptr_t hint = 0x200000000000; hint < 0x700000000000; hint += 0x100000000000) {
            void* p = ::mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == MAP_FAILED) continue;
            std::memcpy(p, code, sizeof code);
            ::mprotect(p, 4096, PROT_READ | PROT_EXEC);
            return Addr(p);
        }
        return std::uintptr_t{0};
    }();
    return routine;
}

class PatchJournal : public ::testing::Test {
protected:
    void TearDown() override { RestoreCodePatches(true); }
    const int values_[3] = {1, 2, 3};
    int Sum() { return vel_patch_sum(values_, 3); }
};

TEST_F(PatchJournal, JumpsInReachAndThroughANearTrampolineDecodeAsJumpsAndComeOutAsTheFileHasThem) {
    const std::uintptr_t sum = Fn(&vel_patch_sum);
    const auto file = FileBytes(sum, 16);
    ASSERT_EQ(file, Live(sum, 16));
    ASSERT_EQ(Sum(), 18);

    // In reach: E9 straight to the other routine.
    ASSERT_EQ(PatchJumpAt(sum, Fn(&vel_patch_other)), sum);
    TInstructionRec rec;
    DecodeInstruction(sum, rec);
    EXPECT_TRUE(rec.Valid && rec.IsJumpInstr && rec.RelativeTarget);
    EXPECT_EQ(rec.BranchTarget, Fn(&vel_patch_other));
    EXPECT_EQ(Sum(), 300);
    RestoreCodePatches(true);
    EXPECT_EQ(Live(sum, 16), file);
    EXPECT_EQ(CodePatchCount(), 0u);

    // Out of reach: E9 to a block near the routine, which jumps on through a cell.
    const std::uintptr_t far = FarRoutine();
    ASSERT_NE(far, 0u);
    ASSERT_EQ(PatchJumpAt(sum, far), sum);
    DecodeInstruction(sum, rec);
    ASSERT_TRUE(rec.Valid && rec.IsJumpInstr && rec.RelativeTarget);
    const std::uintptr_t block = rec.BranchTarget;
    EXPECT_LT(block > sum ? block - sum : sum - block, 0x80000000u);
    TInstructionRec hop;
    DecodeInstruction(block, hop);
    EXPECT_TRUE(hop.Valid && hop.IsJumpInstr && !hop.RelativeTarget);
    EXPECT_EQ(hop.BranchTarget, far);
    EXPECT_EQ(Sum(), 4242);
    RestoreCodePatches(true);
    EXPECT_EQ(Live(sum, 16), file);
    EXPECT_EQ(Sum(), 18);
    // The block stays mapped for a thread that may still be on its way through it.
    EXPECT_TRUE(IsReadableMem(block, 14));
}

TEST_F(PatchJournal, RestoringLeavesBytesAloneThatSomeoneElseWroteOverOurs) {
    const std::uintptr_t sum = Fn(&vel_patch_sum);
    const auto file = FileBytes(sum, 8);
    ASSERT_EQ(PatchJumpAt(sum, Fn(&vel_patch_other)), sum);
    // Another patcher's jump over ours, written past the journal.
    std::uint8_t theirs[5] = {0xE9};
    const auto displacement = static_cast<std::int32_t>(Fn(&vel_patch_opaque) - (sum + 5));
    std::memcpy(theirs + 1, &displacement, 4);
    const std::uintptr_t page = sum & ~std::uintptr_t{4095};
    const std::size_t span = ((sum + 4) & ~std::uintptr_t{4095}) - page + 4096;
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(page), span, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    std::memcpy(reinterpret_cast<void*>(sum), theirs, sizeof theirs);
    RestoreCodePatches(true);
    EXPECT_EQ(Live(sum, 5), std::vector<std::uint8_t>(theirs, theirs + 5));
    std::memcpy(reinterpret_cast<void*>(sum), file.data(), file.size());
    ::mprotect(reinterpret_cast<void*>(page), span, PROT_READ | PROT_EXEC);
    EXPECT_EQ(Sum(), 18);

    // The same bytes again need no entry; memory that is not there takes none.
    EXPECT_TRUE(WriteCodePatch(sum, file.data(), 5));
    EXPECT_FALSE(WriteCodePatch(16, file.data(), 5));
    EXPECT_FALSE(RestoreCodePatch(sum));
    EXPECT_EQ(CodePatchCount(), 0u);
}

TEST_F(PatchJournal, NestedPatchesComeOutNewestFirst) {
    const std::uintptr_t sum = Fn(&vel_patch_sum);
    const auto file = FileBytes(sum, 8);
    ASSERT_NE(PatchJumpAt(sum, Fn(&vel_patch_other)), 0u);
    ASSERT_NE(PatchJumpAt(sum, FarRoutine()), 0u);
    EXPECT_EQ(Sum(), 4242);
    EXPECT_EQ(CodePatchCount(), 2u);
    // Only the newest entry at the place: the first patch is in effect again.
    EXPECT_TRUE(RestoreCodePatch(sum));
    EXPECT_EQ(Sum(), 300);
    RestoreCodePatches(true);
    EXPECT_EQ(Live(sum, 8), file);
}

std::atomic<std::uintptr_t> blendOriginal{0};
int BlendHook(int a, int b) { return reinterpret_cast<int (*)(int, int)>(blendOriginal.load())(a, b) * 10; }

TEST_F(PatchJournal, AHookCallsTheOriginalThroughTheMovedPrologue) {
    const std::uintptr_t blend = Fn(&vel_patch_blend);
    const auto file = FileBytes(blend, 16);
    ASSERT_EQ(vel_patch_blend(3, 4), 3 * 4 + 4);
    ASSERT_EQ(PatchJumpWithOriginal(blend, Fn(&BlendHook), blendOriginal), blend);
    TInstructionRec rec;
    DecodeInstruction(blend, rec);
    EXPECT_TRUE(rec.Valid && rec.IsJumpInstr);
    EXPECT_EQ(vel_patch_blend(3, 4), (3 * 4 + 4) * 10);
    RestoreCodePatches(true);
    EXPECT_EQ(Live(blend, 16), file);
    EXPECT_EQ(vel_patch_blend(3, 4), 3 * 4 + 4);
    // The trampoline still runs the original after the restore.
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(blendOriginal.load())(3, 4), 3 * 4 + 4);

    // A moved RIP-relative load still reaches the same variable from the trampoline.
    static std::atomic<std::uintptr_t> loadOriginal{0};
    struct Hook {
        static int Load() { return reinterpret_cast<int (*)()>(loadOriginal.load())() + 1000; }
    };
    ASSERT_EQ(PatchJumpWithOriginal(Fn(&vel_patch_load), Fn(&Hook::Load), loadOriginal), Fn(&vel_patch_load));
    EXPECT_EQ(vel_patch_load(), 1021);
    RestoreCodePatches(true);
    EXPECT_EQ(vel_patch_load(), 21);

    // A prologue with a branch and a scaled address cannot be moved: nothing is written.
    std::atomic<std::uintptr_t> untouched{0};
    EXPECT_EQ(PatchJumpWithOriginal(Fn(&vel_patch_sum), Fn(&vel_patch_other), untouched), 0u);
    EXPECT_EQ(untouched.load(), 0u);
    EXPECT_EQ(CodePatchCount(), 0u);
}

TEST_F(PatchJournal, CallDisplacementsAndReadOnlyPointers) {
    const std::uintptr_t caller = Fn(&vel_patch_caller);
    const std::uintptr_t field = FindCallTo(caller, Fn(&vel_patch_sum));
    ASSERT_NE(field, 0u);
    EXPECT_EQ(FindCallTo(caller, Fn(&vel_patch_other)), 0u);
    const auto before = Live(field, 4);
    ASSERT_EQ(vel_patch_caller(values_, 3), 25);
    const auto displacement = static_cast<std::int32_t>(Fn(&vel_patch_other) - (field + 4));
    ASSERT_TRUE(PatchCallDisplacement(field, displacement));
    EXPECT_EQ(vel_patch_caller(values_, 3), 307);

    // The table lies in pages that are read-only after relocation; they stay so around the write.
    const std::uintptr_t cell = Addr(&vel_patch_table[0]);
    TMapping m;
    ASSERT_TRUE(FindMapping(cell, m));
    ASSERT_FALSE(m.Write);
    ASSERT_TRUE(PatchPointer(cell, Fn(&vel_patch_other)));
    EXPECT_EQ(vel_patch_table[0](values_, 3), 300);
    ASSERT_TRUE(FindMapping(cell, m));
    EXPECT_FALSE(m.Write);

    RestoreCodePatches(true);
    EXPECT_EQ(Live(field, 4), before);
    EXPECT_EQ(vel_patch_caller(values_, 3), 25);
    EXPECT_EQ(vel_patch_table[0], &vel_patch_sum);
    ASSERT_TRUE(FindMapping(cell, m));
    EXPECT_FALSE(m.Write);
}

// Import-thunk shapes in front of a routine: each is followed to the routine behind its cell.
TEST(PatchThunks, FollowsRipRelativeJumpsPastEndbrAndBnd) {
    alignas(16) static std::uint8_t code[6][32];
    static std::uintptr_t cells[6];
    const std::uintptr_t target = Fn(&vel_patch_other);
    struct Shape {
        std::vector<std::uint8_t> Lead;
        int Cell;  // cell index, whose value the jump takes
    };
    const Shape shapes[] = {
        {{0xFF, 0x25}, 0},                                     // jmp [rip+x]
        {{0xF3, 0x0F, 0x1E, 0xFA, 0xFF, 0x25}, 1},             // endbr64; jmp [rip+x]
        {{0xF3, 0x0F, 0x1E, 0xFA, 0xF2, 0xFF, 0x25}, 2},       // endbr64; bnd jmp [rip+x]
        {{0xF2, 0xFF, 0x25}, 3},                               // bnd jmp [rip+x], to the first thunk
    };
    cells[0] = cells[1] = cells[2] = target;
    cells[3] = Addr(code[0]);
    for (int i = 0; i < 4; ++i) {
        std::memcpy(code[i], shapes[i].Lead.data(), shapes[i].Lead.size());
        const std::uintptr_t next = Addr(code[i]) + shapes[i].Lead.size() + 4;
        const auto displacement = static_cast<std::int32_t>(Addr(&cells[shapes[i].Cell]) - next);
        std::memcpy(code[i] + shapes[i].Lead.size(), &displacement, 4);
        EXPECT_EQ(FollowJumpThunks(Addr(code[i])), target) << i;
    }
    // A lazy slot leads back to its push-and-jump stub: the thunk itself is where to patch.
    const std::uint8_t stub[] = {0xF3, 0x0F, 0x1E, 0xFA, 0x68, 0x05, 0x00, 0x00, 0x00, 0xF2, 0xE9, 0, 0, 0, 0};
    std::memcpy(code[5], stub, sizeof stub);
    cells[4] = Addr(code[5]);
    const std::uint8_t lead[] = {0xFF, 0x25};
    std::memcpy(code[4], lead, 2);
    const auto displacement = static_cast<std::int32_t>(Addr(&cells[4]) - (Addr(code[4]) + 6));
    std::memcpy(code[4] + 2, &displacement, 4);
    EXPECT_EQ(FollowJumpThunks(Addr(code[4])), Addr(code[4]));
    // Plain code is its own entry, endbr64 or not.
    EXPECT_EQ(FollowJumpThunks(Fn(&vel_patch_sum)), Fn(&vel_patch_sum));
}

// Within a mappings scope the protections come from one reading of the mappings: pages mapped
// before and after it opened are written all the same and keep their protection.
TEST_F(PatchJournal, PointersWrittenInAMappingsScopeKeepEachPagesProtection) {
    struct Case {
        int Protection;
        bool MappedBeforeScope;
    };
    const Case cases[] = {{PROT_READ, true}, {PROT_READ | PROT_EXEC, true}, {PROT_READ, false}, {PROT_READ | PROT_EXEC, false}};
    std::vector<std::uintptr_t> pages(std::size(cases));
    const auto map = [](int protection) {
        void* p = ::mmap(nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? std::uintptr_t{0} : Addr(p);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].MappedBeforeScope) pages[i] = map(cases[i].Protection);
    {
        const TMappingsScope scope;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (!cases[i].MappedBeforeScope) pages[i] = map(cases[i].Protection);
            ASSERT_NE(pages[i], 0u);
            EXPECT_TRUE(PatchPointer(pages[i] + 64, 0x1234 + i)) << i;
        }
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*reinterpret_cast<const std::uintptr_t*>(pages[i] + 64), 0x1234 + i);
        TMapping m;
        ASSERT_TRUE(FindMapping(pages[i], m));
        EXPECT_EQ((m.Read ? PROT_READ : 0) | (m.Write ? PROT_WRITE : 0) | (m.Exec ? PROT_EXEC : 0), cases[i].Protection);
    }
    RestoreCodePatches(true);
    for (const std::uintptr_t page : pages) ::munmap(reinterpret_cast<void*>(page), 4096);
}

} // namespace
} // namespace txdv::vel
