#pragma once
// Method thunks: a few bytes of machine code that turn an object and a routine into a plain
// procedure pointer. A call through the thunk reaches the routine with the object put in front
// of the caller's parameters, and the routine's result goes back to the caller unchanged.
#include <array>
#include <cstddef>
#include <cstdint>

namespace txdv::vel {

// The 32-bit x86 thunk: pop eax; push object; push eax; jmp [thunk+13]; dd target. The target is
// a stdcall routine whose first parameter is the object.
inline constexpr std::size_t StdcallThunkSize32 = 17;
// The bytes of a 32-bit thunk that will live at thunkAddress (the jump reads the target from
// thunkAddress + 13).
std::array<std::uint8_t, StdcallThunkSize32> StdcallThunkBytes32(std::uint32_t object, std::uint32_t target,
                                                                 std::uint32_t thunkAddress);

// The x86-64 thunk for the System V calling convention: the five integer parameters of the caller
// move up by one register (rdi..r8 to rsi..r9), the object goes into rdi, and a jump through the
// quadword behind it reaches the target. Procedures with more than five integer parameters, or
// with parameters on the stack, cannot go through it.
inline constexpr std::size_t StdcallThunkSize64 = 39;
std::array<std::uint8_t, StdcallThunkSize64> StdcallThunkBytes64(std::uintptr_t object, std::uintptr_t target);

// Writes the x86-64 thunk of (object, target) into memory of its own that is executable and not
// writable, and returns its address; null when no such memory can be had.
void* MakeStdcallThunk(void* object, void* target);
// Gives back the memory of a thunk made by MakeStdcallThunk; null is ignored.
void FreeStdcallThunk(void* thunk);

} // namespace txdv::vel
