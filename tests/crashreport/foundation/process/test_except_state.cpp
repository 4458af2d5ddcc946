// The saved exception of a thread, the completion of a missing object and address, the
// correction of an exception address on hand-assembled code, and the FPU hook.
#include <gtest/gtest.h>

#include <ucontext.h>

#include <thread>

#include "crashreport/foundation/code_buffer.h"
#include "crashreport/foundation/process/except_state.h"

namespace txdv::vel {
namespace {

using testing::CodeBuffer;
using testing::Le32;

struct MyError : VelException {
    MyError() : VelException("mine") {}
};
struct EAbort : VelException {
    EAbort() : VelException("abort") {}
};

TEST(VelExceptState, ResetClearsTheSavedException) {
    TThreadExceptState& st = ThreadExceptState();
    int object = 0;
    st.Object = &object;
    st.Address = 0x1234;
    st.Record.Code = 0x0EEDFADE;
    st.Record.SigInfo.si_signo = SIGSEGV;
    st.Context.Gregs[REG_RIP] = 0x1234;
    st.HasContext = true;
    st.Inner.push_back({u"inner", u"text"});
    std::thread([] { EXPECT_EQ(ThreadExceptState().Object, nullptr); }).join();  // per thread
    ResetThreadExceptState();
    EXPECT_EQ(st.Object, nullptr);
    EXPECT_EQ(st.Address, 0u);
    EXPECT_EQ(st.Record.Code, 0u);
    EXPECT_EQ(st.Record.SigInfo.si_signo, 0);
    EXPECT_EQ(st.Context.Gregs[REG_RIP], 0);
    EXPECT_FALSE(st.HasContext);
    EXPECT_TRUE(st.Inner.empty());
}

TEST(VelExceptState, CompletionTakesTheExceptionBeingHandled) {
    ResetThreadExceptState();
    void* object = nullptr;
    std::uintptr_t address = 0;
    const TCpuContext* context = nullptr;
    CompleteExceptObjectAddr(object, address, context);  // nothing is being handled
    EXPECT_EQ(object, nullptr);

    try {
        throw MyError();
    } catch (const MyError& caught) {
        CompleteExceptObjectAddr(object, address, context);
        EXPECT_EQ(object, &caught);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(context, nullptr);

        // What the raise hook saved for this very object completes address and context.
        TThreadExceptState& st = ThreadExceptState();
        st.Object = object;
        st.Address = 0x401000;
        st.HasContext = true;
        object = nullptr;
        CompleteExceptObjectAddr(object, address, context);
        EXPECT_EQ(address, 0x401000u);
        EXPECT_EQ(context, &st.Context);

        // Another address: the saved registers belong to another raise.
        object = nullptr;
        address = 0x999;
        context = nullptr;
        CompleteExceptObjectAddr(object, address, context);
        EXPECT_EQ(address, 0x999u);
        EXPECT_EQ(context, nullptr);
    }
    ResetThreadExceptState();

    try {
        throw 42;
    } catch (...) {
        object = nullptr;
        CompleteExceptObjectAddr(object, address, context);
        EXPECT_EQ(object, nullptr);  // an int is no object
    }
    long notAnObject = 5;
    object = &notAnObject;
    CompleteExceptObjectAddr(object, address, context);
    EXPECT_EQ(object, nullptr);
}

// The function hand-assembled below, as the debug information would give it.
std::uintptr_t functionStart = 0;
std::size_t functionSize = 0;
bool TestPublicOfAddr(std::uintptr_t, std::uintptr_t& start, std::size_t& size) {
    start = functionStart;
    size = functionSize;
    return true;
}

TEST(VelExceptState, AnAddressInsideAnInstructionMovesByFourWhenThatLandsRight) {
    CodeBuffer b(1);
    // 0 push rbp; 1 mov rbp, rsp; 4 call +200; 9 mov eax, imm32; 14 mov rcx, imm64; 24 pop rbp; 25 ret
    b.Put(0, {0x55, 0x48, 0x89, 0xE5, 0xE8});
    b.Put(5, Le32(200 - 9));
    b.Put(9, {0xB8, 0x78, 0x56, 0x34, 0x12, 0x48, 0xB9, 1, 2, 3, 4, 5, 6, 7, 8, 0x5D, 0xC3});
    b.Put(200, {0xC3});
    functionStart = b.addr();
    functionSize = 26;
    PublicOfAddrHook = TestPublicOfAddr;
    const EAbort abort;
    const MyError mine;
    const struct {
        std::size_t offset;
        const void* object;
        std::size_t expected;
    } cases[] = {
        {9, nullptr, 9},      // a call's return position
        {14, nullptr, 14},    // an instruction start
        {10, nullptr, 14},    // inside mov eax: + 4 starts the next instruction
        {10, &mine, 14},
        {5, nullptr, 9},      // inside the call: + 4 is its return position
        {20, nullptr, 24},
        {15, nullptr, 15},    // + 4 is inside mov rcx too
        {10, &abort, 10},     // an EAbort's address is left alone
        {26, nullptr, 26},    // outside the function
    };
    for (const auto& c : cases) {
        std::uintptr_t address = b.addr(c.offset);
        AdjustExceptAddr(c.object, address);
        EXPECT_EQ(address, b.addr(c.expected)) << c.offset;
    }
    std::uintptr_t zero = 0;
    AdjustExceptAddr(nullptr, zero);
    EXPECT_EQ(zero, 0u);

    PublicOfAddrHook = nullptr;  // without debug information nothing moves
    std::uintptr_t address = b.addr(10);
    AdjustExceptAddr(nullptr, address);
    EXPECT_EQ(address, b.addr(10));
}

TEST(VelExceptState, FpuHook) {
    EXPECT_EQ(CallFpuInitHook(0x1372), 0x1372u);
    FpuInitHook = [](std::uint32_t v) { return v | 0x3F; };
    EXPECT_EQ(CallFpuInitHook(0x1300), 0x133Fu);
    FpuInitHook = nullptr;
}

} // namespace
} // namespace txdv::vel
