/*
 * Builds method thunks as byte arrays with the object and target stored little-endian at fixed
 * offsets. MakeStdcallThunk copies the 64-bit form into a fresh page, turns it read-and-execute,
 * and flushes the instruction cache. FreeStdcallThunk unmaps that same page size.
 */
#include "crashreport/foundation/x86/thunks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace txdv::vel {

namespace {

// Lowest byte first. For example, 0x12345678 put at 2 fills bytes 2..5 with 78 56 34 12.
template <class T, std::size_t N>
void PutLE(std::array<std::uint8_t, N>& bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t PageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf fails or reports no positive size.
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

} // namespace

std::array<std::uint8_t, StdcallThunkSize32> StdcallThunkBytes32(std::uint32_t object, std::uint32_t target,
                                                                 std::uint32_t thunkAddress) {
    std::array<std::uint8_t, StdcallThunkSize32> bytes{};
    bytes[0] = 0x58;  // pop eax
    bytes[1] = 0x68;  // push imm32
    PutLE(bytes, 2, object);
    bytes[6] = 0x50;  // push eax
    bytes[7] = 0xFF;  // jmp dword ptr [imm32]
    bytes[8] = 0x25;
    // The absolute address of the thunk's own bytes 13..16, where the target is stored. That is
    // why the 32-bit bytes depend on where they will live.
    PutLE(bytes, 9, static_cast<std::uint32_t>(thunkAddress + 13));
    PutLE(bytes, 13, target);
    return bytes;
}

std::array<std::uint8_t, StdcallThunkSize64> StdcallThunkBytes64(std::uintptr_t object, std::uintptr_t target) {
    std::array<std::uint8_t, StdcallThunkSize64> bytes{
        0x4D, 0x89, 0xC1,              // mov r9, r8
        0x49, 0x89, 0xC8,              // mov r8, rcx
        0x48, 0x89, 0xD1,              // mov rcx, rdx
        0x48, 0x89, 0xF2,              // mov rdx, rsi
        0x48, 0x89, 0xFE,              // mov rsi, rdi
        0x48, 0xBF,                    // movabs rdi, imm64
        0, 0, 0, 0, 0, 0, 0, 0,
        0xFF, 0x25, 0, 0, 0, 0,        // jmp qword ptr [rip + 0]
        0, 0, 0, 0, 0, 0, 0, 0,        // the target
    };
    // The imm64 follows the five 3-byte moves and 48 BF, at offset 17. The target sits at 31, just
    // after the 6-byte jump, which is where rip+0 points.
    PutLE(bytes, 17, static_cast<std::uint64_t>(object));
    PutLE(bytes, 31, static_cast<std::uint64_t>(target));
    return bytes;
}

void* MakeStdcallThunk(void* object, void* target) {
    const std::size_t size = PageSize();
    // A whole page of its own, so the protection change touches nothing else.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    const auto bytes =
        StdcallThunkBytes64(reinterpret_cast<std::uintptr_t>(object), reinterpret_cast<std::uintptr_t>(target));
    std::memcpy(memory, bytes.data(), bytes.size());
    // Written once, then never writable again while it can run.
    if (mprotect(memory, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return nullptr;
    }
    __builtin___clear_cache(static_cast<char*>(memory), static_cast<char*>(memory) + bytes.size());
    return memory;
}

void FreeStdcallThunk(void* thunk) {
    // Unmaps the same page size MakeStdcallThunk mapped, so only its pointers may come here.
    if (thunk != nullptr) munmap(thunk, PageSize());
}

} // namespace txdv::vel
