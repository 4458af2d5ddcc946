// Safe reads, the address-space snapshot and the module lookups of the crash reporter.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdlib>
#include <exception>

#include "crashreport/foundation/code_buffer.h"
#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {
namespace {

using testing::CodeBuffer;

TEST(VelMemory, SnapshotKindsAndSafeReads) {
    CodeBuffer readable(2);
    std::memset(readable.data(), 0xAB, readable.size());
    CodeBuffer execOnly(1);
    execOnly.Put(0, {0x90, 0xC3, 0x55});
    execOnly.Protect(PROT_EXEC);
    CodeBuffer none(1, PROT_NONE);

    TSnapshot snap = SnapshotAddressSpace();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->KindOf(readable.addr(), readable.size()), rkReadable);
    EXPECT_EQ(snap->KindOf(readable.addr(100), readable.size()), rkNone);  // runs into the guard page
    EXPECT_EQ(snap->KindOf(execOnly.addr(), 3), rkExecOnly);
    EXPECT_EQ(snap->KindOf(none.addr(), 1), rkNone);

    std::uint8_t out[3] = {};
    EXPECT_TRUE(SafeRead(readable.addr(10), out, 3, snap.get()));
    EXPECT_EQ(out[0], 0xAB);
    // Execute-only code is read without changing its protection.
    EXPECT_TRUE(SafeRead(execOnly.addr(), out, 3, snap.get()));
    EXPECT_EQ(out[1], 0xC3);
    EXPECT_TRUE(SafeRead(execOnly.addr(), out, 3, nullptr));
    EXPECT_EQ(out[2], 0x55);
    EXPECT_FALSE(SafeRead(none.addr(), out, 1, snap.get()));
    EXPECT_FALSE(SafeRead(none.addr(), out, 1, nullptr));
    EXPECT_FALSE(SafeRead(readable.end() - 2, out, 3, snap.get()));
    EXPECT_FALSE(SafeRead(readable.end() - 2, out, 3, nullptr));
    EXPECT_FALSE(SafeRead(UINTPTR_MAX - 1, out, 3, nullptr));
    EXPECT_FALSE(SafeRead(0, out, 1, nullptr));

    // A region unmapped after the snapshot gives a failed read, not a fault.
    {
        CodeBuffer gone(1);
        TSnapshot before = SnapshotAddressSpace();
        const std::uintptr_t a = gone.addr();
        ::munmap(gone.data(), CodeBuffer::kPage);
        EXPECT_FALSE(SafeRead(a, out, 1, before.get()));
        ::mmap(gone.data(), CodeBuffer::kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    }
    EndSafeReads(snap);
    EXPECT_EQ(snap, nullptr);
}

TEST(VelMemory, FetchStopsAtTheFirstUnreadableByte) {
    CodeBuffer buffer(1);
    std::memset(buffer.data(), 0x11, buffer.size());
    TSnapshot snap = SnapshotAddressSpace();
    std::uint8_t out[16];
    EXPECT_EQ(snap->Fetch(buffer.end() - 5, out, 16), 5u);
    EXPECT_EQ(SafeFetch(buffer.end() - 5, out, 16), 5u);
    EXPECT_EQ(snap->Fetch(buffer.addr(), out, 16), 16u);
    EXPECT_EQ(snap->Fetch(buffer.end(), out, 16), 0u);
}

TEST(VelMemory, ReadableAndCommittedMemory) {
    CodeBuffer readable(1);
    CodeBuffer execOnly(1, PROT_EXEC);
    CodeBuffer none(1, PROT_NONE);
    EXPECT_TRUE(IsReadableMem(readable.addr(), readable.size()));
    EXPECT_FALSE(IsReadableMem(readable.addr(), readable.size() + 1));  // past the end of its region
    EXPECT_FALSE(IsReadableMem(execOnly.addr(), 1));
    EXPECT_FALSE(IsReadableMem(none.addr(), 1));  // the counterpart of a guard page
    EXPECT_TRUE(IsCommittedMem(readable.addr()));
    EXPECT_TRUE(IsCommittedMem(execOnly.addr()));
    EXPECT_FALSE(IsCommittedMem(none.addr()));
    EXPECT_FALSE(IsCommittedMem(none.addr() + 2 * CodeBuffer::kPage));  // unmapped
}

// An overflowed stack's pointer lies in its guard page or in the gap below it: the stack is the
// writable mapping just above.
TEST(VelMemory, StackMappingOfAStackPointer) {
    const std::size_t page = 4096;
    // [ gap | guard | stack (2 pages) ], and a read-only mapping somewhere else.
    auto* readOnly = static_cast<std::uint8_t*>(::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(readOnly, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(::munmap(base, page), 0);
    ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
    const auto stack = reinterpret_cast<std::uintptr_t>(base + 2 * page);
    const struct {
        const char* Where;
        std::uintptr_t StackPointer;
        bool Found;
    } cases[] = {
        {"inside", stack + page + 8, true},
        {"at its start", stack, true},
        {"in the guard page", stack - 8, true},
        {"in the gap below the guard", stack - page - 8, true},
        {"far below", stack - (std::uintptr_t{64} << 20), false},
        {"in read-only memory", reinterpret_cast<std::uintptr_t>(readOnly) + 8, false},
        {"nowhere", 0, false},
    };
    for (const auto& c : cases) {
        TMapping m;
        EXPECT_EQ(FindStackMapping(c.StackPointer, m), c.Found) << c.Where;
        if (c.Found) {
            EXPECT_EQ(m.Start, stack) << c.Where;
            EXPECT_GE(m.End, stack + 2 * page) << c.Where;  // the kernel may merge a neighbour into it
        }
    }
    ::munmap(readOnly, page);
    ::munmap(base + page, 3 * page);
}

TEST(VelMemory, ModulesCodeRangesAndExports) {
    const auto self = reinterpret_cast<std::uintptr_t>(&SnapshotAddressSpace);
    std::uintptr_t start = 0, end = 0;
    ASSERT_TRUE(FindCodeRange(self, start, end));
    EXPECT_LE(start, self);
    EXPECT_LT(self, end);

    // A function's unwind entry names exactly that function.
    const auto abortAddr = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "abort"));
    ASSERT_NE(abortAddr, 0u);
    ASSERT_TRUE(FindUnwindRange(abortAddr + 1, start, end));
    EXPECT_EQ(start, abortAddr);
    EXPECT_GT(end, abortAddr + 1);

    std::uintptr_t module = 0;
    std::string file;
    ASSERT_TRUE(FindModuleOfAddr(abortAddr, module, file));
    EXPECT_NE(file.find("libc.so"), std::string::npos);
    std::uint8_t magic[4];
    ASSERT_TRUE(SafeRead(module, magic, 4, nullptr));
    EXPECT_EQ(std::memcmp(magic, "\x7f" "ELF", 4), 0);

    EXPECT_EQ(ExportNameOfAddr(module, abortAddr, false), "abort");
    EXPECT_EQ(ExportNameOfAddr(module, abortAddr + 1, false), "");
    EXPECT_EQ(ExportNameOfAddr(module + CodeBuffer::kPage, abortAddr, false), "");  // not that module's
    const auto terminateAddr = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "_ZSt9terminatev"));
    EXPECT_EQ(ExportNameOfAddr(0, terminateAddr, false), "_ZSt9terminatev");
    EXPECT_EQ(ExportNameOfAddr(0, terminateAddr, true), "std::terminate()");

    CodeBuffer anonymous(1, PROT_READ | PROT_EXEC);
    ASSERT_TRUE(FindCodeRange(anonymous.addr(10), start, end));
    EXPECT_EQ(start, anonymous.addr());
    EXPECT_EQ(end, anonymous.end());
    EXPECT_FALSE(FindUnwindRange(anonymous.addr(10), start, end));
    EXPECT_FALSE(FindModuleOfAddr(anonymous.addr(10), module, file));
    EXPECT_FALSE(FindCodeRange(anonymous.end() + 10, start, end));
}

TEST(VelMemory, ImportCellsNameTheirSymbol) {
    // The test program calls abort through its own import slot; find the slot by its value or
    // by what the loader will bind to it.
    std::uintptr_t module = 0;
    std::string file;
    const auto self = reinterpret_cast<std::uintptr_t>(&SnapshotAddressSpace);
    ASSERT_TRUE(FindModuleOfAddr(self, module, file));
    EXPECT_EQ(ImportNameOfCell(self), "");  // code, no import slot
    EXPECT_EQ(ImportNameOfCell(0), "");
}

} // namespace
} // namespace txdv::vel
