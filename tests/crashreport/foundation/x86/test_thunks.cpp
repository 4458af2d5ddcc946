// Method thunks: the 32-bit bytes against a Python rendering and run in a 32-bit helper, the
// x86-64 thunk run in this process, both read back by objdump.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "crashreport/foundation/x86/thunks.h"
#include "crashreport/foundation/vel_test_support.h"

namespace txdv::vel {
namespace {


// Writes each byte as two lowercase hex digits, in order and with no separators, so {0x58, 0x0A}
// becomes "580a". The same text is compared with Python's bytes.hex(), turned back into bytes by
// Disassemble and passed to the 32-bit helper on its command line.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
    std::string text;
    // Two digits plus the terminating NUL that snprintf writes.
    char two[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// One set of inputs for StdcallThunkBytes32: the object value, the target and the address the
// thunk will be placed at.
struct Thunk32Case {
    std::uint32_t Object, Target, Address;
};

// The format '<BBIBBBII' packs little-endian fields at offsets 0, 1, 2–5, 6, 7, 8, 9–12 and 13–16,
// giving 17 bytes. The last field is the target, so the jump's operand is Address + 13. For 0x1000
// that is 0x100d, as the objdump test reads it.
TEST(VelThunks, Ia32BytesEqualThePythonRendering) {
    const Thunk32Case cases[] = {
        {0x12345678, 0x9ABCDEF0, 0x00401000},
        {0, 0, 0},
        {0xFFFFFFFF, 0x80000000, 0xFFFFFFF0},  // the pointer to the target wraps past 4 GiB
        {0x00000001, 0x7FFE0000, 0x10000003},
    };
    for (const Thunk32Case& c : cases) {
        // Room for the fixed script text plus three decimal numbers of at most ten digits each.
        char script[400];
        std::snprintf(script, sizeof script,
                      "import struct; print(struct.pack('<BBIBBBII', 0x58, 0x68, %" PRIu32 ", 0x50, 0xFF, 0x25,"
                      " (%" PRIu32 " + 13) & 0xFFFFFFFF, %" PRIu32 ").hex())",
                      c.Object, c.Address, c.Target);
        const auto python = testkit::Run("/usr/bin/python3 -c " + testkit::Quote(script));
        ASSERT_EQ(python.Status, 0) << python.Output;
        // print ends its output with a newline, so one is added to the thunk's hex before
        // comparing.
        EXPECT_EQ(Hex(StdcallThunkBytes32(c.Object, c.Target, c.Address)) + "\n", python.Output) << c.Object;
    }
}

// objdump's reading of bytes as the given machine.
std::string Disassemble(const std::string& hex, const char* machine) {
    // Bytes are turned back from hex pairs. The loop condition drops a lone trailing digit.
    testkit::TempDir dir;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    testkit::WriteFile(dir / "code.bin", bytes);
    // The sed keeps only lines of the form "address:\tbytes\ttext" and removes that prefix, so
    // each output line is one instruction and objdump's headers drop out.
    const auto r = testkit::Run(std::string("objdump -D -b binary -M intel -m ") + machine + " " + (dir / "code.bin").string() +
                       " | sed -n 's/^ *[0-9a-f]*:\\t[0-9a-f ]*\\t//p'");
    return r.Output;
}

// The first lines of a disassembly (the target address behind the jump is no code).
std::string FirstLines(const std::string& text, int count) {
    // Advances past up to count newlines. If the text has fewer lines, at ends as npos and substr
    // returns the whole text. A count of 0 returns an empty string.
    std::size_t at = 0;
    for (int i = 0; i < count && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return text.substr(0, at);
}

TEST(VelThunks, ObjdumpReadsTheInstructions) {
    // Four lines cover the 13 bytes of code. The 4-byte target after them would also be read as
    // instructions.
    EXPECT_EQ(FirstLines(Disassemble(Hex(StdcallThunkBytes32(0x11223344, 0x55667788, 0x1000)), "i386"), 4),
              "pop    eax\n"
              "push   0x11223344\n"
              "push   eax\n"
              "jmp    DWORD PTR ds:0x100d\n");
    // Each register argument moves one place along (rdi to rsi, and so on up to r8 to r9), which
    // frees rdi for the object. The caller's value in r9 is overwritten. rip+0 resolves to 0x1f,
    // the byte right after the jump, where the 8-byte target follows.
    EXPECT_EQ(FirstLines(Disassemble(Hex(StdcallThunkBytes64(0x1122334455667788, 0x0102030405060708)), "i386:x86-64"), 7),
              "mov    r9,r8\n"
              "mov    r8,rcx\n"
              "mov    rcx,rdx\n"
              "mov    rdx,rsi\n"
              "mov    rsi,rdi\n"
              "movabs rdi,0x1122334455667788\n"
              "jmp    QWORD PTR [rip+0x0]        # 0x1f\n");
}

// Records what Target received, so the test can inspect it after the call through the thunk.
struct TargetSeen {
    void* Object;
    std::intptr_t Args[5];
};

// Returns a * 1000 + e, so the call below with a = 7 and e = 5 must give 7005 if the first and
// last arguments arrive in their places.
std::intptr_t Target(void* object, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, std::intptr_t e) {
    auto* seen = static_cast<TargetSeen*>(object);
    seen->Object = object;
    seen->Args[0] = a;
    seen->Args[1] = b;
    seen->Args[2] = c;
    seen->Args[3] = d;
    seen->Args[4] = e;
    return a * 1000 + e;
}

TEST(VelThunks, X8664ThunkPutsTheObjectFirstAndReturnsTheTargetsResult) {
    TargetSeen seen{};
    // &seen is both the object the thunk inserts and the record Target writes into.
    void* thunk = MakeStdcallThunk(&seen, reinterpret_cast<void*>(&Target));
    ASSERT_NE(thunk, nullptr);
    using Procedure = std::intptr_t (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);
    // 0x7FFFFFFFFFFF does not fit in 32 bits, so a value cut short on its way through the thunk
    // would show up in the comparison below.
    const std::intptr_t result = reinterpret_cast<Procedure>(thunk)(7, -2, 0x7FFFFFFFFFFF, 4, 5);
    EXPECT_EQ(result, 7005);
    EXPECT_EQ(seen.Object, &seen);
    const std::intptr_t expected[5] = {7, -2, 0x7FFFFFFFFFFF, 4, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.Args[i], expected[i]) << i;

    // Executable, never writable.
    std::ifstream maps("/proc/self/maps");
    std::string line, perms;
    const auto at = reinterpret_cast<std::uintptr_t>(thunk);
    while (std::getline(maps, line)) {
        std::uintptr_t low = 0, high = 0;
        char p[5] = {};
        // Each maps line starts with "low-high perms". %4s reads the four permission characters.
        // The region containing the thunk sets perms.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &low, &high, p) == 3 && at >= low && at < high) {
            perms = p;
        }
    }
    // Readable and executable, not writable, private mapping.
    EXPECT_EQ(perms, "r-xp");
    FreeStdcallThunk(thunk);
    // The free is also called with null.
    FreeStdcallThunk(nullptr);
}

// A 32-bit program that calls a thunk as a window procedure at a fixed address; the target
// prints what it got and the caller checks its stack came back balanced.
constexpr const char* Helper32Source = R"(#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
typedef int (__attribute__((stdcall)) *WindowProc)(int, int, int, int);
static int __attribute__((stdcall, noinline)) Target(void* object, int window, int message, int wParam, int lParam) {
    printf("%lx %d %d %d %d\n", (unsigned long)object, window, message, wParam, lParam);
    return 4242;
}
int main(int argc, char** argv) {
    if (argc < 2) { printf("%lx\n", (unsigned long)&Target); return 0; }
    unsigned char* at = mmap((void*)0x30000000, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (at == MAP_FAILED) return 2;
    for (int i = 0; i < 17; ++i) { char two[3] = {argv[1][2 * i], argv[1][2 * i + 1], 0}; at[i] = (unsigned char)strtoul(two, 0, 16); }
    if (mprotect(at, 4096, PROT_READ | PROT_EXEC) != 0) return 3;
    unsigned before, after;
    __asm__ volatile("mov %%esp, %0" : "=r"(before));
    int result = ((WindowProc)at)(11, 22, 33, 44);
    __asm__ volatile("mov %%esp, %0" : "=r"(after));
    printf("%d %s\n", result, before == after ? "balanced" : "unbalanced");
    return 0;
}
)";

TEST(VelThunks, Ia32ThunkRunsInA32BitProcess) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "helper.c", Helper32Source);
    const std::string helper = (dir / "helper").string();
    // -no-pie loads the helper at a fixed address, so the address of Target printed by the first
    // run is still valid in the second run.
    const auto built = testkit::Run("gcc -m32 -O1 -fno-pie -no-pie -o " + helper + " " + (dir / "helper.c").string());
    if (built.Status != 0) GTEST_SKIP() << "no 32-bit compiler (g++-multilib): " << built.Output;
    // With no argument, the helper only prints the address of its Target.
    const auto address = testkit::Run(helper);
    ASSERT_EQ(address.Status, 0) << address.Output;
    const auto target = static_cast<std::uint32_t>(std::stoul(address.Output, nullptr, 16));
    // The thunk is built for 0x30000000, the address the helper maps with MAP_FIXED. The helper
    // reads 17 bytes, which is 34 hex digits.
    const auto run = testkit::Run(helper + " " + Hex(StdcallThunkBytes32(0x13572468, target, 0x30000000)));
    ASSERT_EQ(run.Status, 0) << run.Output;
    // The caller pushed four arguments and the thunk adds the object, so the stdcall Target pops
    // five. A balanced stack shows the return address was put back beneath the object.
    EXPECT_EQ(run.Output, "13572468 11 22 33 44\n4242 balanced\n");
}

} // namespace
} // namespace txdv::vel
