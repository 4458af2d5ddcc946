#pragma once
// What the crash reporter keeps of the exception a thread raised last: its object, address,
// record and registers, the chain of inner exceptions; the completion of a missing object and
// address, the correction of an exception address, and the FPU-initialisation hook.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <typeinfo>
#include <vector>

#include "crashreport/foundation/text/strings.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// An exception as the operating system or the C++ runtime raised it. A signal carries the NT
// code of its meaning, a C++ throw 0x0EEDFADE.
struct TExceptRecord {
    std::uint32_t Code = 0;
    std::uint32_t Flags = 0;
    std::uintptr_t Address = 0;
    siginfo_t SigInfo{};
    const std::type_info* Type = nullptr;
    void* Object = nullptr;
};

struct TInnerExcept {
    WideString Text1, Text2;
};

// The calling thread's saved exception, filled where exceptions are caught.
struct TThreadExceptState {
    void* Object = nullptr;
    std::uintptr_t Address = 0;
    TExceptRecord Record;
    TCpuContext Context;
    bool HasContext = false;
    std::vector<TInnerExcept> Inner;
};
TThreadExceptState& ThreadExceptState();

// Clears the calling thread's saved object, address, record and registers and frees its chain
// of inner exceptions.
void ResetThreadExceptState();

// The object of the exception the calling thread is handling now (inside a catch), or null.
void* CurrentExceptionObject();

// A missing object is the exception being handled now; a missing address the one saved for
// that object. An object that is no live object becomes null. A missing context is the saved
// one when the saved exception has this object and address.
void CompleteExceptObjectAddr(void*& object, std::uintptr_t& address, const TCpuContext*& context);

// The function holding an address, from the debug information: its start and size. Null until
// the debug-information reader sets it.
using TPublicOfAddrHook = bool (*)(std::uintptr_t address, std::uintptr_t& start, std::size_t& size);
extern std::atomic<TPublicOfAddrHook> PublicOfAddrHook;

// Leaves the address alone when it is 0, the object is an EAbort, or the address is a position
// the analysis of its function knows (a call's return position, a block's start, or where
// decoding from the start of its block lands). Otherwise, when address + 4 is such a
// position, the address moves forward by 4. Needs PublicOfAddrHook; never raises.
void AdjustExceptAddr(const void* object, std::uintptr_t& address);

// The FPU-initialisation hook: null unless a caller installs one.
using TFpuInitHook = std::uint32_t (*)(std::uint32_t value);
extern std::atomic<TFpuInitHook> FpuInitHook;
// The hook's answer for value, or value without a hook.
std::uint32_t CallFpuInitHook(std::uint32_t value);

} // namespace txdv::vel
