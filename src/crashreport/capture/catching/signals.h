#pragma once
// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) led to one handler that runs on an
// alternate stack, so a thread that overflowed its stack can still be reported. The handler does
// only async-signal-safe work; after the report the signal takes the action it had before.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "crashreport/foundation/process/except_state.h"

namespace txdv::vel {

// Sets the handlers, keeping the previous actions; the calling thread gets an alternate stack.
// False when no handler could be set.
bool InstallSignalHandlers();
// Puts the previous actions back and takes the calling thread's alternate stack away again.
void RemoveSignalHandlers();
// In a child made by fork(): the previous actions come back without a lock taken (the copy of a
// lock another thread held stays locked), so a fault there takes the action it had before us.
void ForgetSignalHandlersInChild();
bool SignalHandlersInstalled();

// Gives the calling thread an alternate signal stack of ours (with a guard page) and notes its
// stack bounds for the overflow test; a thread that has an alternate stack already keeps it.
// True when the thread has one afterwards.
bool SetThreadAltStack();
// Takes away the alternate stack SetThreadAltStack made for the calling thread.
void ReleaseThreadAltStack();

// The exception code of a signal: the NT code of its meaning (0xC0000005 access violation,
// 0xC00000FD stack overflow, 0xC0000094 integer division by zero, ...).
std::uint32_t SignalExceptCode(int signal, const siginfo_t& info, bool stackOverflow);

// The message of an exception code as the runtime words it. For an access violation, address is
// the faulting instruction, target the address it tried, write whether it wrote, module the file
// name of the module holding address. Writes at most size - 1 characters and a zero; the length.
// Async-signal-safe.
std::size_t ExceptCodeText(std::uint32_t code, std::uintptr_t address, const char* module, bool write,
                           std::uintptr_t target, char* buffer, std::size_t size);
std::string ExceptCodeText(std::uint32_t code, std::uintptr_t address, const char* module, bool write,
                           std::uintptr_t target);

// The message of a fault's record as ExceptCodeText words it: the faulting instruction from the
// record, the target from its signal information, read or write from the registers' error code
// (when context is given). Async-signal-safe; writes at most size - 1 characters and a zero.
std::size_t FaultRecordText(const TExceptRecord& record, const TCpuContext* context, char* buffer, std::size_t size);
// Whether the record is one of an operating-system exception (a signal), not a C++ throw.
bool IsOsExceptionRecord(const TExceptRecord& record);

// True when a fault at faultAddress is a stack overflow of a thread whose stack is [low, high)
// with guardSize bytes of guard below it.
bool IsStackOverflowFault(std::uintptr_t faultAddress, std::uintptr_t low, std::uintptr_t high, std::size_t guardSize);

} // namespace txdv::vel
