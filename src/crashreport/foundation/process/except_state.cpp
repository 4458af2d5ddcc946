/*
 * Keeps each thread's last exception in a thread-local slot and uses it to fill in the object,
 * address and registers a caller lacks. AdjustExceptAddr asks PublicOfAddrHook for the function
 * around an address, analyses that function over a snapshot of the address space, and moves an
 * address that is no known instruction position forward by 4 when that lands on one. Both hooks
 * are atomics loaded once per call, so another thread may install them while calls run.
 */
#include "crashreport/foundation/process/except_state.h"

#include <cstring>
#include <exception>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/process/thread_slot.h"

namespace txdv::vel {

std::atomic<TPublicOfAddrHook> PublicOfAddrHook{nullptr};
std::atomic<TFpuInitHook> FpuInitHook{nullptr};

namespace {

thread_local TThreadSlot<TThreadExceptState> threadState;

// Whether decoding from the start of the code block holding address lands exactly on it.
bool DecodesOnto(const TCodeBlock& block, std::uintptr_t address, const TDATryRead* snapshot) {
    // Decoding walks instruction by instruction from the block start; an invalid decode or one
    // that does not advance ends the walk with false, so a bad byte cannot loop forever.
    std::uintptr_t p = block.FirstAddr;
    while (p < address) {
        TInstructionRec rec;
        DecodeInstructionEx(p, rec, snapshot);
        if (!rec.Valid || rec.NextAddr <= p) return false;
        p = rec.NextAddr;
    }
    return p == address;
}

bool IsKnownPosition(const TFunctionInfo& info, std::uintptr_t address, const TDATryRead* snapshot) {
    for (const TExternalBranch& b : info.ExternalBranches)
        if (b.IsCall && b.NextAddr == address) return true;
    for (const TUnresolvedBranch& b : info.UnresolvedBranches)
        if (b.IsCall && b.NextAddr == address) return true;
    for (const TCodeBlock& block : info.CodeBlocks) {
        // A block start counts even for data blocks; only code blocks are decoded further, and
        // only for addresses past their first and up to their last.
        if (block.FirstAddr == address) return true;
        if (block.DataKind == bkCode && address > block.FirstAddr && address <= block.LastAddr &&
            DecodesOnto(block, address, snapshot))
            return true;
    }
    return false;
}

} // namespace

TThreadExceptState& ThreadExceptState() { return threadState.Get(); }

void ResetThreadExceptState() {
    threadState->Object = nullptr;
    threadState->Address = 0;
    threadState->Record = TExceptRecord{};
    threadState->Context = TCpuContext{};
    threadState->HasContext = false;
    // Swapping with an empty vector releases the chain's storage, which clear would keep.
    std::vector<TInnerExcept>().swap(threadState->Inner);
}

void* CurrentExceptionObject() {
    // libstdc++'s exception_ptr is the pointer to the thrown object and nothing else.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const std::exception_ptr current = std::current_exception();
    void* object = nullptr;
    // The static_assert above guarantees the copy fills exactly one pointer.
    std::memcpy(&object, &current, sizeof object);
    return object;
}

void CompleteExceptObjectAddr(void*& object, std::uintptr_t& address, const TCpuContext*& context) {
    const TThreadExceptState& saved = threadState.Get();
    if (object == nullptr) object = CurrentExceptionObject();
    // The saved address is borrowed only when the saved object is the very same object, so another
    // exception's address is never mixed in.
    if (address == 0 && object != nullptr && saved.Object == object) address = saved.Address;
    // The liveness test comes after the address lookup, so a dead object may still supply its
    // saved address before it becomes null.
    if (object != nullptr && !IsLiveObject(object)) object = nullptr;
    if (context == nullptr && saved.HasContext && saved.Object == object && saved.Address == address)
        context = &saved.Context;
}

void AdjustExceptAddr(const void* object, std::uintptr_t& address) {
    if (address == 0 || (object != nullptr && IsObjectOfClass(object, "EAbort"))) return;
    const TPublicOfAddrHook hook = PublicOfAddrHook.load();
    std::uintptr_t start = 0;
    std::size_t size = 0;
    // The address must lie in the half-open range from start to start + size.
    if (hook == nullptr || !hook(address, start, size) || address < start || address - start >= size) return;
    try {
        TSnapshot snapshot = SnapshotAddressSpace();
        TFunctionInfo info;
        ParseFunctionCore(start, snapshot.get(), nullptr, info);
        // An address already at a known position is left as it is, and so is everything when the
        // analysis fails.
        if (!info.Valid || IsKnownPosition(info, address, snapshot.get())) return;
        // Only a shift of exactly 4 is tried; any other offset leaves the address unchanged.
        if (IsKnownPosition(info, address + 4, snapshot.get())) address += 4;
    } catch (...) {
    }
}

std::uint32_t CallFpuInitHook(std::uint32_t value) {
    const TFpuInitHook hook = FpuInitHook.load();
    return hook != nullptr ? hook(value) : value;
}

} // namespace txdv::vel
