#pragma once
// The patch journal: every write the crash reporter makes into loaded code or import slots goes
// through here, so that shut-down can put the previous bytes back. A journalled write is undone
// only while the place still holds exactly what we wrote: a later patch by someone else stays.
// Blocks of code we allocate (trampolines) are never freed, since a thread may still run in one.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace txdv::vel {

// Writes count bytes at address and journals the previous ones, under the patch lock. The pages
// get write access for the copy and then the protection /proc/self/maps gave them; a write that
// fits one aligned 8-byte word is made as one store, so a thread running through it sees either
// the old or the new bytes. ownedBlock (may be null) is code of ours that the patch leads to.
// True when the bytes are in place afterwards (also when they were there already: then nothing
// is journalled); false when the place cannot be read or made writable.
bool WriteCodePatch(std::uintptr_t address, const void* bytes, std::size_t count, void* ownedBlock = nullptr);

// The routine a call of address ends up in: a leading endbr64 and a bnd prefix are passed over,
// and an indirect jump through a RIP-relative slot (a PLT entry, FF 25) is followed to the slot's
// value, up to four times. The address itself when it is no such jump.
std::uintptr_t FollowJumpThunks(std::uintptr_t address);

// Makes routine (after FollowJumpThunks) jump to target: E9 with a 32-bit displacement when the
// target is in reach, else a jump to a near trampoline that jumps on to the target. The address
// patched, 0 on failure.
std::uintptr_t PatchJumpAt(std::uintptr_t routine, std::uintptr_t target);

// Like PatchJumpAt, and gives a trampoline that runs the routine's overwritten first
// instructions and goes on in the routine, so that the hook can call the original. Only plain
// prologue instructions are moved (endbr64, push, pop, register moves, stack adjustments, and
// RIP-relative mov/lea loads, whose displacement is adjusted); anything else refuses the patch.
// original receives the trampoline before the jump goes in, so a thread that enters the hook at
// once finds it. The address patched, or 0 on failure
// (nothing written, original untouched).
std::uintptr_t PatchJumpWithOriginal(std::uintptr_t routine, std::uintptr_t target,
                                     std::atomic<std::uintptr_t>& original);

// Writes a new 32-bit displacement at the displacement field of a call or jump.
bool PatchCallDisplacement(std::uintptr_t fieldAddress, std::int32_t displacement);
// The displacement field of the first five-byte call (E8) to target in the code of routine,
// walked with the instruction decoder up to its first near return (at most maxInstructions); 0
// when there is none.
std::uintptr_t FindCallTo(std::uintptr_t routine, std::uintptr_t target, int maxInstructions = 200);
// Writes a pointer (an import slot, a method-table entry) through the journal.
bool PatchPointer(std::uintptr_t address, std::uintptr_t pointer, void* ownedBlock = nullptr);

// Puts back the previous bytes of the newest journal entry at address, when the place still
// holds what we wrote, and drops the entry. False when no entry is at address or the bytes
// there are no longer ours (the entry is dropped all the same).
bool RestoreCodePatch(std::uintptr_t address);
// Puts back every journalled previous content that is still ours, newest first, and flushes the
// instruction cache. With release, the journal is emptied as well; trampolines stay mapped.
void RestoreCodePatches(bool release = true);
// The number of entries in the journal.
std::size_t CodePatchCount();

// A page of executable memory holding a copy of count bytes of code, within reach of a 32-bit
// displacement from near; null when no page can be mapped there. Never freed.
void* MakeNearBlock(std::uintptr_t near, const void* code, std::size_t count);

// Makes written code visible to the instruction fetch.
void FlushInstructionCache(std::uintptr_t address, std::size_t count);

} // namespace txdv::vel
