#include "crashreport/capture/catching/patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {
namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::int64_t kReach = 0x7FFF0000;  // a little short of 2 GiB, for the code after the jump

struct TPatchEntry {
    std::uintptr_t Address = 0;
    std::vector<std::uint8_t> Previous;
    std::vector<std::uint8_t> Written;
    void* Block = nullptr;
};

std::mutex& PatchLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TPatchEntry>& Journal() {
    static std::vector<TPatchEntry> journal;
    return journal;
}

bool FitsRel32(std::uintptr_t from, std::uintptr_t to) {
    const auto distance = static_cast<std::int64_t>(to - from);
    return distance >= -kReach && distance <= kReach;
}

// The protection each page of [address, address + count) has now, in page order.
bool ReadProtections(std::uintptr_t address, std::size_t count, std::vector<int>& protections) {
    protections.clear();
    for (std::uintptr_t page = address & ~(kPage - 1); page < address + count; page += kPage) {
        TMapping m;
        if (!FindMapping(page, m)) return false;
        protections.push_back((m.Read ? PROT_READ : 0) | (m.Write ? PROT_WRITE : 0) | (m.Exec ? PROT_EXEC : 0));
    }
    return true;
}

// Copies the bytes in with the pages made writable, then gives the pages their protection back.
// Called under the patch lock.
bool StoreBytes(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count) {
    std::vector<int> protections;
    if (!ReadProtections(address, count, protections)) return false;
    const std::uintptr_t first = address & ~(kPage - 1);
    std::size_t changed = 0;
    bool ok = true;
    for (; changed < protections.size(); ++changed) {
        if ((protections[changed] & PROT_WRITE) != 0) continue;
        // Execute stays on: the page may hold the code running this very write.
        if (::mprotect(reinterpret_cast<void*>(first + changed * kPage), kPage,
                       protections[changed] | PROT_READ | PROT_WRITE) != 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        if ((address & 7) + count <= 8) {
            // One aligned word: a thread running through it meets the old or the new bytes, never half.
            auto* word = reinterpret_cast<std::uint64_t*>(address & ~std::uintptr_t{7});
            std::uint64_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            std::memcpy(reinterpret_cast<std::uint8_t*>(&value) + (address & 7), bytes, count);
            __atomic_store_n(word, value, __ATOMIC_RELEASE);
        } else {
            std::memcpy(reinterpret_cast<void*>(address), bytes, count);
        }
    }
    for (std::size_t i = 0; i < changed; ++i)
        if ((protections[i] & PROT_WRITE) == 0)
            ::mprotect(reinterpret_cast<void*>(first + i * kPage), kPage, protections[i]);
    FlushInstructionCache(address, count);
    return ok;
}

bool RestoreEntry(const TPatchEntry& e) {
    std::vector<std::uint8_t> now(e.Written.size());
    if (!SafeRead(e.Address, now.data(), now.size(), nullptr) || now != e.Written) return false;
    return StoreBytes(e.Address, e.Previous.data(), e.Previous.size());
}

// Free gaps of the address space from /proc/self/maps, as [start, end) pairs.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> AddressGaps() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> gaps;
    std::vector<TMapping> maps;
    if (!ListMappings(maps)) return gaps;
    std::uintptr_t previousEnd = 0x10000;
    for (const TMapping& m : maps) {
        if (m.Start > previousEnd) gaps.emplace_back(previousEnd, m.Start);
        if (m.End > previousEnd) previousEnd = m.End;
    }
    gaps.emplace_back(previousEnd, std::uintptr_t{0x7FFFFFFFF000});
    return gaps;
}

// The length of a plain prologue instruction at code (one that runs the same anywhere, or a load
// of a RIP-relative address or value, whose displacement field offset goes to ripField), else 0.
std::size_t PlainInstructionLength(const std::uint8_t* code, std::size_t& ripField) {
    ripField = 0;
    if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) return 4;  // endbr64
    std::size_t i = 0;
    const bool rex = (code[0] & 0xF0) == 0x40;
    if (rex) ++i;
    const std::uint8_t op = code[i];
    if ((op == 0x8B || op == 0x8D) && (code[i + 1] & 0xC7) == 0x05) {                  // mov/lea reg, [rip+d]
        ripField = i + 2;
        return i + 6;
    }
    if (op >= 0x50 && op <= 0x5F) return i + 1;                                          // push, pop
    if ((op == 0x89 || op == 0x8B) && (code[i + 1] & 0xC0) == 0xC0) return i + 2;        // mov reg, reg
    if ((op == 0x31 || op == 0x33 || op == 0x29 || op == 0x2B || op == 0x01 || op == 0x03) &&
        (code[i + 1] & 0xC0) == 0xC0)
        return i + 2;                                                                    // xor/sub/add reg, reg
    if (op == 0x83 && (code[i + 1] & 0xC0) == 0xC0) return i + 3;                        // add/sub/.. reg, imm8
    if (op == 0x81 && (code[i + 1] & 0xC0) == 0xC0) return i + 6;                        // add/sub/.. reg, imm32
    if (!rex && op == 0x90) return 1;                                                    // nop
    return 0;
}

} // namespace

void FlushInstructionCache(std::uintptr_t address, std::size_t count) {
    __builtin___clear_cache(reinterpret_cast<char*>(address), reinterpret_cast<char*>(address + count));
}

bool WriteCodePatch(std::uintptr_t address, const void* bytes, std::size_t count, void* ownedBlock) {
    if (address == 0 || bytes == nullptr || count == 0) return false;
    std::lock_guard<std::mutex> lock(PatchLock());
    try {
        TPatchEntry e;
        e.Address = address;
        e.Previous.resize(count);
        if (!SafeRead(address, e.Previous.data(), count, nullptr)) return false;
        const auto* in = static_cast<const std::uint8_t*>(bytes);
        if (std::memcmp(e.Previous.data(), in, count) == 0) return true;
        if (!StoreBytes(address, in, count)) return false;
        e.Written.assign(in, in + count);
        e.Block = ownedBlock;
        Journal().push_back(std::move(e));
        return true;
    } catch (...) {
        return false;
    }
}

std::uintptr_t FollowJumpThunks(std::uintptr_t address) {
    for (int hop = 0; hop < 4 && address != 0; ++hop) {
        std::uint8_t code[16];
        if (SafeFetch(address, code, sizeof code) < sizeof code) break;
        std::size_t i = 0;
        if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) i = 4;
        if (code[i] == 0xF2) ++i;  // bnd
        if (code[i] != 0xFF || code[i + 1] != 0x25) break;
        std::int32_t displacement;
        std::memcpy(&displacement, code + i + 2, 4);
        const std::uintptr_t cell = address + i + 6 + static_cast<std::intptr_t>(displacement);
        std::uintptr_t target = 0;
        if (!SafeRead(cell, &target, sizeof target, nullptr) || target == 0) break;
        // A slot not bound yet leads back to its lazy stub (push index; jmp): stay at the PLT entry.
        std::uint8_t stub[8];
        if (SafeFetch(target, stub, sizeof stub) < sizeof stub) break;
        const std::size_t s = (stub[0] == 0xF3 && stub[1] == 0x0F && stub[2] == 0x1E && stub[3] == 0xFA) ? 4 : 0;
        if (stub[s] == 0x68) break;
        address = target;
    }
    return address;
}

namespace {

// A page near near, filled by fill(page, its address) before it becomes executable; null when no
// page can be mapped within reach or fill refuses.
template <class Fill>
void* MapNearPage(std::uintptr_t near, Fill fill) {
    // The gap nearest to near first, from its end that faces near.
    auto gaps = AddressGaps();
    std::vector<std::uintptr_t> candidates;
    for (const auto& [start, end] : gaps) {
        if (end - start < kPage) continue;
        candidates.push_back(end <= near ? end - kPage : start);
    }
    std::sort(candidates.begin(), candidates.end(), [near](std::uintptr_t a, std::uintptr_t b) {
        const auto da = a > near ? a - near : near - a;
        const auto db = b > near ? b - near : near - b;
        return da < db;
    });
    for (std::uintptr_t at : candidates) {
        if (!FitsRel32(near, at) || !FitsRel32(near, at + kPage)) break;
        void* block = ::mmap(reinterpret_cast<void*>(at), kPage, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (block == MAP_FAILED) continue;
        if (block != reinterpret_cast<void*>(at)) {
            ::munmap(block, kPage);
            continue;
        }
        if (!fill(static_cast<std::uint8_t*>(block), at) || ::mprotect(block, kPage, PROT_READ | PROT_EXEC) != 0) {
            ::munmap(block, kPage);
            return nullptr;
        }
        FlushInstructionCache(at, kPage);
        return block;
    }
    return nullptr;
}

} // namespace

void* MakeNearBlock(std::uintptr_t near, const void* code, std::size_t count) {
    if (code == nullptr || count == 0 || count > kPage) return nullptr;
    return MapNearPage(near, [&](std::uint8_t* block, std::uintptr_t) {
        std::memcpy(block, code, count);
        return true;
    });
}

namespace {

void PutAbsoluteJump(std::uint8_t* at, std::uintptr_t target) {
    at[0] = 0xFF;
    at[1] = 0x25;
    std::memset(at + 2, 0, 4);  // jmp [rip + 0]: the address follows
    std::memcpy(at + 6, &target, 8);
}

// E9 from entry to target, through a near block of ours when the target is out of reach.
std::uintptr_t WriteJump(std::uintptr_t entry, std::uintptr_t target, void* block, std::uintptr_t blockJump) {
    std::uintptr_t to = target;
    if (!FitsRel32(entry + 5, target)) {
        if (blockJump == 0) {
            std::uint8_t stub[14];
            PutAbsoluteJump(stub, target);
            block = MakeNearBlock(entry, stub, sizeof stub);
            if (block == nullptr) return 0;
            blockJump = reinterpret_cast<std::uintptr_t>(block);
        }
        to = blockJump;
    }
    std::uint8_t jump[5] = {0xE9};
    const auto displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(to - (entry + 5)));
    std::memcpy(jump + 1, &displacement, 4);
    return WriteCodePatch(entry, jump, sizeof jump, block) ? entry : 0;
}

} // namespace

std::uintptr_t PatchJumpAt(std::uintptr_t routine, std::uintptr_t target) {
    const std::uintptr_t entry = FollowJumpThunks(routine);
    if (entry == 0 || target == 0) return 0;
    return WriteJump(entry, target, nullptr, 0);
}

std::uintptr_t PatchJumpWithOriginal(std::uintptr_t routine, std::uintptr_t target,
                                     std::atomic<std::uintptr_t>& original) {
    const std::uintptr_t entry = FollowJumpThunks(routine);
    if (entry == 0 || target == 0) return 0;
    std::uint8_t code[32];
    if (SafeFetch(entry, code, sizeof code) < sizeof code) return 0;
    std::size_t moved = 0;
    std::vector<std::pair<std::size_t, std::size_t>> ripFields;  // (instruction end, field) of moved loads
    while (moved < 5) {
        std::size_t field = 0;
        const std::size_t n = PlainInstructionLength(code + moved, field);
        if (n == 0 || moved + n > 16) return 0;
        if (field != 0) ripFields.emplace_back(moved + n, moved + field);
        moved += n;
    }
    // The block: the moved instructions and a jump back behind them; at 32 a jump on to the hook.
    void* mapped = MapNearPage(entry, [&](std::uint8_t* block, std::uintptr_t at) {
        std::memset(block, 0xCC, 48);
        std::memcpy(block, code, moved);
        for (const auto& [end, field] : ripFields) {
            // The same address seen from the new place of the instruction.
            std::int32_t displacement;
            std::memcpy(&displacement, code + field, 4);
            const std::uintptr_t address = entry + end + static_cast<std::intptr_t>(displacement);
            if (!FitsRel32(at + end, address)) return false;
            displacement = static_cast<std::int32_t>(static_cast<std::int64_t>(address - (at + end)));
            std::memcpy(block + field, &displacement, 4);
        }
        PutAbsoluteJump(block + moved, entry + moved);
        PutAbsoluteJump(block + 32, target);
        return true;
    });
    if (mapped == nullptr) return 0;
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t before = original.exchange(base);
    if (WriteJump(entry, target, mapped, base + 32) != 0) return entry;
    original = before;
    return 0;
}

bool PatchCallDisplacement(std::uintptr_t fieldAddress, std::int32_t displacement) {
    return WriteCodePatch(fieldAddress, &displacement, sizeof displacement);
}

std::uintptr_t FindCallTo(std::uintptr_t routine, std::uintptr_t target, int maxInstructions) {
    std::uintptr_t at = routine;
    for (int i = 0; i < maxInstructions; ++i) {
        TInstructionRec rec;
        DecodeInstruction(at, rec);
        if (!rec.Valid) return 0;
        if (rec.IsCallInstr && rec.RelativeTarget && rec.OpcodeWord == 0xE8 && rec.BranchTarget == target)
            return rec.TargetFieldAddr;
        if (rec.OpcodeWord == 0xC3 || rec.OpcodeWord == 0xC2) return 0;
        at = rec.NextAddr;
    }
    return 0;
}

bool PatchPointer(std::uintptr_t address, std::uintptr_t pointer, void* ownedBlock) {
    return WriteCodePatch(address, &pointer, sizeof pointer, ownedBlock);
}

bool RestoreCodePatch(std::uintptr_t address) {
    std::lock_guard<std::mutex> lock(PatchLock());
    auto& journal = Journal();
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        if (it->Address != address) continue;
        const bool restored = RestoreEntry(*it);
        journal.erase(std::next(it).base());
        return restored;
    }
    return false;
}

void RestoreCodePatches(bool release) {
    std::lock_guard<std::mutex> lock(PatchLock());
    auto& journal = Journal();
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) RestoreEntry(*it);
    // The owned blocks stay mapped: a thread may still be on its way through one.
    if (release) journal.clear();
}

std::size_t CodePatchCount() {
    std::lock_guard<std::mutex> lock(PatchLock());
    return Journal().size();
}

} // namespace txdv::vel
