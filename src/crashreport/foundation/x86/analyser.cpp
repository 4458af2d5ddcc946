#include "crashreport/foundation/x86/analyser.h"

#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "crashreport/foundation/modules/elf_exports.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/x86/disasm_detail.h"

namespace txdv::vel {

namespace {

constexpr std::size_t kMaxBlocks = 16384;
constexpr std::size_t kMaxInstructions = std::size_t{1} << 20;
constexpr std::uint64_t kMaxTableEntries = 4096;
constexpr std::uintptr_t kGapLimit = 1024;
constexpr std::uint32_t kMaxHandlers = 256;

// What a block carries from the code before it on the same path besides registers: a compare
// that may bound a case table, and the parts of a position-independent table address computed
// so far. A bound belongs to the register it compared and lasts until that register changes or
// a call is made.
struct Carried {
    int boundReg = -1;      // the register compared with a constant, -1 for none
    bool armed = false;     // the compare was directly followed by JA or JG
    bool justCompared = false;
    std::uint64_t bound = 0;
    int picReg = -1;
    std::uintptr_t picTable = 0;
    bool picAdded = false;
    bool picBounded = false;  // the table's index was the bounded register
    std::uint64_t picBound = 0;

    bool operator==(const Carried&) const = default;
};

// The definition the loader binds name to: the first loaded module that exports it, read from
// the modules' own symbol tables. dlsym would take the loader's lock, which a thread faulting
// inside dlopen (a library's constructor) holds while its report is made.
std::uintptr_t Lookup(const char* name) {
    std::uintptr_t found = 0;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        found = FindExportByName(m.Handle, name, false);
        return found != 0;
    });
    return found;
}

class Analyser {
public:
    Analyser(const TDATryRead* snapshot, const TSpecialTargets& special, TCpuMode mode, TFunctionInfo& info)
        : snap_(snapshot), special_(special), x64_(mode == TCpuMode::X64), info_(info) {}

    void Run(std::uintptr_t entry);

private:
    bool InRange(std::uintptr_t a) const { return a >= rangeStart_ && a < rangeEnd_; }
    std::uintptr_t PointerMask() const { return x64_ ? ~std::uintptr_t{0} : 0xFFFFFFFFu; }

    void Fail(std::uint32_t code, std::uintptr_t addr, const char* text) {
        if (failed_) return;
        failed_ = true;
        info_.ErrorCode = code;
        info_.ErrorAddr = addr;
        info_.ErrorText = text;
    }

    bool ReadCell(std::uintptr_t a, std::size_t size, std::uint64_t& v) const {
        v = 0;
        return SafeRead(a, &v, size, snap_);
    }

    bool IsNoReturn(std::uintptr_t t) const {
        if (t == 0) return false;
        if (t == special_.ProgramEnd) return true;
        for (std::uintptr_t n : special_.NoReturn)
            if (n == t) return true;
        return false;
    }

    std::size_t AddBlock(std::uintptr_t target, std::uintptr_t from, const TRegisterState& regs, bool jump,
                         const Carried& carried);
    void AddDataBlock(std::uintptr_t first, std::uintptr_t last, std::uint8_t kind, std::uintptr_t from);
    bool DecodeBlock(std::size_t index);
    void External(const TInstructionRec& rec, std::uintptr_t target);
    void Unresolved(const TInstructionRec& rec);
    std::uintptr_t ResolveThunk(std::uintptr_t target);
    std::uintptr_t ResolveThunkOnce(std::uintptr_t target) const;
    bool CaseTable(const detail::TDecoded& d, const TRegisterState& regs, Carried& carried, std::uintptr_t addr);
    void TrackCaseBound(const detail::TDecoded& d, const TInstructionRec& rec, const TRegisterState& before,
                        Carried& c) const;
    void HandlerTable(std::uintptr_t table, std::uintptr_t from, const TRegisterState& regs);
    void HandlerRecord(std::uintptr_t record, std::uintptr_t from, const TRegisterState& regs);
    void Drain();
    bool RetryUnresolved();
    void Finish();

    const TDATryRead* snap_;
    const TSpecialTargets& special_;
    bool x64_;
    TFunctionInfo& info_;
    std::uintptr_t rangeStart_ = 0, rangeEnd_ = 0;
    bool functionRange_ = false;  // the range is the function's own (its unwind entry)
    std::vector<std::size_t> open_;
    std::vector<Carried> carried_;
    std::vector<bool> openFlag_;  // per block: still to be decoded
    std::map<std::uintptr_t, std::size_t> starts_;
    std::set<std::uintptr_t> recorded_;
    std::set<std::uintptr_t> loopBranches_;  // LOOP/JECXZ instructions met
    std::map<std::uintptr_t, std::uintptr_t> thunks_;  // call targets and what they lead to
    std::size_t instructions_ = 0;
    std::size_t current_ = SIZE_MAX;  // the block being decoded
    std::uintptr_t lastPushImm_ = 0;
    bool failed_ = false;
};

std::size_t Analyser::AddBlock(std::uintptr_t target, std::uintptr_t from, const TRegisterState& regs, bool jump,
                               const Carried& carried) {
    auto& blocks = info_.CodeBlocks;
    auto it = starts_.find(target);
    if (it != starts_.end()) {
        TCodeBlock& b = blocks[it->second];
        if (b.DataKind != bkCode) return SIZE_MAX;
        for (std::size_t r = 0; r < b.Regs.size(); ++r)
            if (b.Regs[r] != regs[r]) b.Regs[r] = 0;
        // A case bound holds only where every path into the block brings it.
        if (openFlag_[it->second] && !(carried_[it->second] == carried)) carried_[it->second] = {};
        b.JumpTarget = b.JumpTarget || jump;
        return it->second;
    }
    if (blocks.size() >= kMaxBlocks) {
        Fail(kErrorTooLarge, target, "Function too large!");
        return SIZE_MAX;
    }
    TCodeBlock nb;
    nb.FirstAddr = target;
    nb.FromAddr = from;
    nb.Regs = regs;
    nb.JumpTarget = jump;
    bool decodeIt = true;
    auto after = starts_.upper_bound(target);
    if (after != starts_.begin()) {
        TCodeBlock& b = blocks[std::prev(after)->second];
        const bool decoded = !openFlag_[std::prev(after)->second];
        if (decoded && target <= b.LastAddr) {
            if (b.DataKind != bkCode) return SIZE_MAX;
            // A jump into a decoded block splits it when it lands on one of its instructions.
            std::uintptr_t a = b.FirstAddr;
            while (a < target) {
                detail::TDecoded d;
                detail::DecodeAt(a, snap_, x64_, d);
                if (!d.valid) break;
                a = d.Next();
            }
            if (a == target) {
                nb.LastAddr = b.LastAddr;
                b.LastAddr = target - 1;
                decodeIt = false;
                // A jump back into the block being decoded: decoding goes on in its tail.
                if (std::prev(after)->second == current_) current_ = blocks.size();
            }
        }
    }
    blocks.push_back(nb);
    carried_.push_back(carried);
    openFlag_.push_back(decodeIt);
    const std::size_t index = blocks.size() - 1;
    starts_[target] = index;
    if (decodeIt) open_.push_back(index);
    return index;
}

void Analyser::AddDataBlock(std::uintptr_t first, std::uintptr_t last, std::uint8_t kind, std::uintptr_t from) {
    if (!InRange(first) || !InRange(last) || starts_.count(first) != 0) return;
    TCodeBlock b;
    b.FirstAddr = first;
    b.LastAddr = last;
    b.DataKind = kind;
    b.FromAddr = from;
    info_.CodeBlocks.push_back(b);
    carried_.push_back({});
    openFlag_.push_back(false);
    starts_[first] = info_.CodeBlocks.size() - 1;
}

void Analyser::External(const TInstructionRec& rec, std::uintptr_t target) {
    if (!recorded_.insert(rec.InstrAddr).second) return;
    TExternalBranch e;
    e.IsCall = rec.IsCallInstr;
    e.InstrAddr = rec.InstrAddr;
    e.NextAddr = rec.NextAddr;
    e.Target = target;
    e.Relative = rec.RelativeTarget;
    e.TargetFieldAddr = rec.TargetFieldAddr;
    e.TargetCellAddr = rec.TargetCellAddr;
    info_.ExternalBranches.push_back(e);
}

void Analyser::Unresolved(const TInstructionRec& rec) {
    for (const TUnresolvedBranch& u : info_.UnresolvedBranches)
        if (u.InstrAddr == rec.InstrAddr) return;
    info_.UnresolvedBranches.push_back({rec.IsCallInstr, rec.InstrAddr, rec.NextAddr});
}

// A call or jump to a stub that only jumps on to an export (an import thunk, a PLT entry) is
// recorded with the export's address.
std::uintptr_t Analyser::ResolveThunk(std::uintptr_t target) {
    auto cached = thunks_.find(target);
    if (cached != thunks_.end()) return cached->second;
    const std::uintptr_t resolved = ResolveThunkOnce(target);
    thunks_[target] = resolved;
    return resolved;
}

std::uintptr_t Analyser::ResolveThunkOnce(std::uintptr_t target) const {
    if (!ExportNameOfAddr(0, target, false).empty()) return target;
    detail::TDecoded d;
    detail::DecodeAt(target, snap_, x64_, d);
    if (d.valid && d.map == 1 && d.op == 0x1E && d.name != nullptr && std::strncmp(d.name, "endbr", 5) == 0)
        detail::DecodeAt(d.Next(), snap_, x64_, d);
    if (!d.valid || d.map != 0 || d.vex != 0) return target;
    TInstructionRec rec;
    detail::FillRecord(d, nullptr, snap_, rec);
    const bool jump = d.op == 0xE9 || d.op == 0xEB || (d.op == 0xFF && (d.reg & 7) == 4);
    if (!jump || rec.BranchTarget == 0) return target;
    if (!ExportNameOfAddr(0, rec.BranchTarget, false).empty()) return rec.BranchTarget;
    if (rec.TargetFieldAddr != 0 && !rec.RelativeTarget) {
        // A lazily bound import slot still points into the loader's stub: ask by the symbol's name.
        const std::string name = ImportNameOfCell(rec.TargetFieldAddr);
        if (!name.empty()) {
            const std::uintptr_t bound = Lookup(name.c_str());
            if (bound != 0) return bound;
        }
    }
    return target;
}

void Analyser::HandlerTable(std::uintptr_t table, std::uintptr_t from, const TRegisterState& regs) {
    std::uint64_t count;
    if (!ReadCell(table, 4, count) || count >= kMaxHandlers) return;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t handler;
        if (!ReadCell(table + 4 + i * 8 + 4, 4, handler)) return;
        if (InRange(static_cast<std::uintptr_t>(handler))) AddBlock(static_cast<std::uintptr_t>(handler), from, regs, true, {});
    }
    AddDataBlock(table, table + 4 + static_cast<std::uintptr_t>(count) * 8 - 1, bkHandlerTable, from);
}

void Analyser::HandlerRecord(std::uintptr_t record, std::uintptr_t from, const TRegisterState& regs) {
    std::uint64_t kind;
    if (record == 0 || !ReadCell(record, 4, kind)) return;
    auto add = [&](std::uint64_t h) {
        if (InRange(static_cast<std::uintptr_t>(h))) AddBlock(static_cast<std::uintptr_t>(h), from, regs, true, {});
    };
    std::uint64_t h;
    if (kind <= 2) {
        if (ReadCell(record + 4, 4, h)) add(h);
    } else if (kind == 3) {
        for (std::uint32_t i = 0; i < kMaxHandlers; ++i) {
            if (!ReadCell(record + 4 + i * 20, 4, h) || h == 0) break;
            add(h);
        }
    }
}

// Case tables: jmp [reg*4 + table] (IA-32), jmp [reg*8 + table] and the position-independent
// table of 32-bit offsets from its own address (x86-64), after "cmp reg, imm" and JA or JG.
bool Analyser::CaseTable(const detail::TDecoded& d, const TRegisterState& regs, Carried& c, std::uintptr_t addr) {
    if (d.map != 0 || d.vex != 0 || d.op != 0xFF || (d.reg & 7) != 4) return false;
    std::uintptr_t table = 0;
    std::size_t entrySize = 0;
    bool relative = false;
    std::uint64_t bound = 0;
    // The bound counts only for a jump through the register it compared.
    if (c.armed && d.IsMem() && d.base < 0 && d.index >= 0 && d.index == c.boundReg && d.dispSize == 4 &&
        d.scale == (x64_ ? 8 : 4)) {
        table = static_cast<std::uintptr_t>(d.disp) & PointerMask();
        entrySize = x64_ ? 8 : 4;
        bound = c.bound;
    } else if (x64_ && d.mod == 3 && d.rm == c.picReg && c.picAdded && c.picBounded) {
        table = c.picTable;
        entrySize = 4;
        relative = true;
        bound = c.picBound;
    } else {
        return false;
    }
    const std::uint64_t count = bound + 1;
    c = {};
    if (count == 0 || count > kMaxTableEntries) return false;
    std::uint64_t n = 0;
    for (; n < count; ++n) {
        std::uint64_t v;
        if (!ReadCell(table + n * entrySize, entrySize, v)) break;
        const std::uintptr_t target =
            relative ? table + static_cast<std::uintptr_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)))
                     : static_cast<std::uintptr_t>(v);
        if (!InRange(target)) break;
        AddBlock(target, addr, regs, true, {});
    }
    if (n == 0) return false;
    if (!relative) AddDataBlock(table, table + n * entrySize - 1, bkCaseTable, addr);
    return true;
}

// Follows what may bound a case table: "cmp reg, imm" directly followed by JA or JG arms a bound
// for that register; the pieces "movsxd reg, [base + index*4]" and "add reg, base" of a
// position-independent table take the bound along when their index is the bounded register.
// Anything that writes a register these pieces rely on, and every call, ends them.
void Analyser::TrackCaseBound(const detail::TDecoded& d, const TInstructionRec& rec, const TRegisterState& before,
                              Carried& c) const {
    const bool legacy = d.vex == 0;
    const std::uint8_t op = d.op;
    const bool jaOrJg = legacy && ((d.map == 0 && (op == 0x77 || op == 0x7F)) || (d.map == 1 && (op == 0x87 || op == 0x8F)));
    // Only a compare of the whole register bounds it: after "cmp al, n" the rest of EAX is unknown.
    const bool wide = d.opsize >= 32;
    const bool compare = legacy && d.map == 0 && d.mod == 3 && (op == 0x81 || op == 0x83) && (d.reg & 7) == 7 && wide;
    const bool compareAcc = legacy && d.map == 0 && op == 0x3D && wide;
    const bool justCompared = c.justCompared;
    c.justCompared = false;
    if (compare || compareAcc) {
        c.boundReg = compare ? d.rm : 0;
        c.armed = false;
        c.justCompared = true;
        c.bound = d.imm;
        if (op == 0x83) {  // a sign-extended byte: a negative bound becomes too large for a table
            const auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(d.imm)));
            c.bound = d.opsize == 64 ? v : v & 0xFFFFFFFFu;
        }
        return;
    }
    if (justCompared && jaOrJg) {
        c.armed = true;
        return;
    }
    if (!c.armed) c.boundReg = -1;

    bool picPiece = false;
    if (x64_ && legacy && d.map == 0) {
        if (op == 0x63 && d.IsMem() && d.scale == 4 && d.dispSize == 0 && d.base >= 0 && d.index >= 0 &&
            before[static_cast<std::size_t>(d.base)] != 0) {
            c.picReg = d.reg;
            c.picTable = before[static_cast<std::size_t>(d.base)];
            c.picAdded = false;
            c.picBounded = c.armed && d.index == c.boundReg;
            c.picBound = c.bound;
            picPiece = true;
        } else if ((op == 0x01 || op == 0x03) && d.mod == 3 && c.picReg >= 0) {
            const int dst = op == 0x01 ? d.rm : d.reg;
            const int src = op == 0x01 ? d.reg : d.rm;
            if (dst == c.picReg && before[static_cast<std::size_t>(src)] == c.picTable) {
                c.picAdded = true;
                picPiece = true;
            }
        }
    }

    const std::uint32_t written = detail::WrittenRegisters(d, rec);
    // "mov r32, r32" of one register only clears its upper half: a bounded value stays as it is.
    const bool sameRegisterMove = legacy && d.map == 0 && (op == 0x89 || op == 0x8B) && d.mod == 3 && d.reg == d.rm &&
                                  d.opsize == 32;
    const bool call = rec.IsCallInstr || (legacy && d.map == 0 && op == 0x9A);
    if (call || (c.boundReg >= 0 && (written >> c.boundReg & 1u) && !sameRegisterMove)) {
        c.boundReg = -1;
        c.armed = false;
    }
    if (call || (c.picReg >= 0 && (written >> c.picReg & 1u) && !picPiece)) {
        c.picReg = -1;
        c.picAdded = false;
        c.picBounded = false;
    }
}

bool Analyser::DecodeBlock(std::size_t index) {
    const std::uintptr_t first = info_.CodeBlocks[index].FirstAddr;
    TRegisterState regs = info_.CodeBlocks[index].Regs;
    Carried carried = carried_[index];
    std::uintptr_t addr = first;
    bool previousWasPushImm = false;
    current_ = index;
    auto endAt = [&](std::uintptr_t last) { info_.CodeBlocks[current_].LastAddr = last; };
    for (;;) {
        if (++instructions_ > kMaxInstructions) {
            Fail(kErrorTooLarge, addr, "Function too large!");
            return false;
        }
        if (addr != first) {
            auto it = starts_.find(addr);
            if (it != starts_.end()) {
                endAt(addr - 1);
                if (info_.CodeBlocks[it->second].DataKind == bkCode) AddBlock(addr, addr, regs, false, carried);
                return true;
            }
            // A function's unwind range ends it; the end of a module's code or of a region does not
            // (reading on fails as invalid code).
            if (functionRange_ && !InRange(addr)) {
                endAt(addr - 1);
                return true;
            }
        }
        detail::TDecoded d;
        detail::DecodeAt(addr, snap_, x64_, d);
        const TRegisterState before = regs;
        TInstructionRec rec;
        detail::FillRecord(d, &regs, snap_, rec);
        if (!rec.Valid) {
            // ud2 is the compiler's trap (__builtin_trap, the end of a .cold part): like a call
            // of a routine that does not return, it ends the block, and the path ends with it.
            if (d.vex == 0 && d.map == 1 && d.op == 0x0B && d.len > 0) {
                endAt(addr + d.len - 1);
                return true;
            }
            Fail(kErrorInvalidCode, addr, "Invalid code!");
            return false;
        }
        const std::uintptr_t next = rec.NextAddr;
        endAt(next - 1);
        const bool legacy = d.vex == 0;
        const std::uint8_t op = d.op;
        const int r = d.reg & 7;
        bool ended = false;
        if (rec.RelativeTarget && !rec.NotLoopBranch) loopBranches_.insert(addr);

        TrackCaseBound(d, rec, before, carried);

        const bool ret = legacy && d.map == 0 && (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCF);
        if (ret) {
            ended = true;
        } else if (!x64_ && previousWasPushImm && legacy && d.map == 0 && op == 0xFF && r == 6 && d.IsMem() &&
                   d.seg == 0x64) {
            // An exception frame: push offset handler; push dword ptr fs:[...]
            if (InRange(lastPushImm_)) AddBlock(lastPushImm_, addr, {}, true, {});
        } else if (CaseTable(d, regs, carried, addr)) {
            ended = true;
        } else if (rec.IsCallInstr || rec.IsJumpInstr) {
            const bool unconditional =
                legacy && d.map == 0 && (op == 0xE9 || op == 0xEB || op == 0xEA || (op == 0xFF && (r == 4 || r == 5)));
            const bool throughMemory = legacy && d.map == 0 && op == 0xFF && d.IsMem();
            const std::uintptr_t target = rec.BranchTarget;
            if (target == 0) {
                Unresolved(rec);
                ended = unconditional;
            } else if (rec.IsCallInstr) {
                if (target == special_.TryFinallyHandler) {
                } else if (target == special_.ExceptHandlerEntry) {
                    HandlerRecord(lastPushImm_, addr, regs);
                } else {
                    const std::uintptr_t resolved = ResolveThunk(target);
                    External(rec, resolved);
                    ended = IsNoReturn(resolved) || IsNoReturn(target);
                }
            } else if (target == special_.TryFinallyHandler) {
                if (InRange(lastPushImm_)) AddBlock(lastPushImm_, addr, regs, true, {});
            } else if (target == special_.ExceptHandlerEntry) {
                HandlerRecord(lastPushImm_, addr, regs);
            } else if (target == special_.OnExceptHandler) {
                HandlerTable(next, addr, regs);
                ended = true;
            } else if (throughMemory || !InRange(target)) {
                External(rec, ResolveThunk(target));
                ended = unconditional;
            } else {
                AddBlock(target, addr, regs, true, {});
                ended = unconditional;
            }
        }
        previousWasPushImm = legacy && d.map == 0 && op == 0x68 && d.opsize == 32;
        if (previousWasPushImm) lastPushImm_ = static_cast<std::uintptr_t>(d.imm);
        if (failed_) return false;
        if (ended) {
            endAt(next - 1);
            return true;
        }
        if (regs != before && (InRange(next) || !functionRange_)) {
            // A new block carries the changed register state.
            endAt(next - 1);
            AddBlock(next, addr, regs, false, carried);
            return true;
        }
        addr = next;
    }
}

void Analyser::Drain() {
    while (!open_.empty() && !failed_) {
        const std::size_t index = open_.back();
        open_.pop_back();
        openFlag_[index] = false;
        DecodeBlock(index);
    }
}

// Unresolved jumps are decoded again with the state their block has now (paths merged since);
// those that now have a target are followed. True when something new was found.
bool Analyser::RetryUnresolved() {
    bool found = false;
    for (std::size_t i = 0; i < info_.UnresolvedBranches.size();) {
        const TUnresolvedBranch u = info_.UnresolvedBranches[i];
        auto it = starts_.upper_bound(u.InstrAddr);
        if (u.IsCall || it == starts_.begin()) {
            ++i;
            continue;
        }
        const TCodeBlock& b = info_.CodeBlocks[std::prev(it)->second];
        TRegisterState regs = b.Regs;
        TInstructionRec rec;
        std::uintptr_t a = b.FirstAddr;
        while (a < u.InstrAddr) {
            DecodeInstructionTracked(a, &regs, rec, snap_, x64_ ? TCpuMode::X64 : TCpuMode::Ia32);
            if (!rec.Valid) break;
            a = rec.NextAddr;
        }
        DecodeInstructionTracked(u.InstrAddr, &regs, rec, snap_, x64_ ? TCpuMode::X64 : TCpuMode::Ia32);
        if (a == u.InstrAddr && rec.Valid && rec.BranchTarget != 0) {
            info_.UnresolvedBranches.erase(info_.UnresolvedBranches.begin() + static_cast<std::ptrdiff_t>(i));
            if (InRange(rec.BranchTarget)) AddBlock(rec.BranchTarget, u.InstrAddr, regs, true, {});
            else External(rec, rec.BranchTarget);
            found = true;
            continue;
        }
        ++i;
    }
    return found;
}

void Analyser::Finish() {
    auto& blocks = info_.CodeBlocks;
    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    for (const TCodeBlock& b : blocks) {
        lowest = std::min(lowest, b.FirstAddr);
        highest = std::max(highest, b.LastAddr);
    }
    info_.LowestAddr = lowest;
    info_.ByteSpan = static_cast<std::uint32_t>(highest - lowest + 1);
    info_.Valid = true;

    // The entry can take the patch jump when the blocks that run on from it without a gap cover
    // the jump, and no LOOP-type branch (no long form to relocate) starts under it.
    const std::uintptr_t entry = info_.EntryAddr;
    const std::uintptr_t patchSize = x64_ ? 5 : 6;
    std::uintptr_t end = blocks.front().LastAddr;
    for (;;) {
        auto it = starts_.find(end + 1);
        if (it == starts_.end()) break;
        const TCodeBlock& b = blocks[it->second];
        if (b.DataKind != bkCode || b.JumpTarget) break;
        end = b.LastAddr;
    }
    bool loop = false;
    for (std::uintptr_t a : loopBranches_)
        loop = loop || (a >= entry && a < entry + patchSize);
    info_.PatchSafe = end + 1 - entry >= patchSize && !loop;
    std::uint32_t copy = info_.ByteSpan + 4;
    for (const TExternalBranch& e : info_.ExternalBranches)
        if (e.TargetCellAddr != 0) copy += x64_ ? 8 : 4;
    info_.CopySize = copy;
}

void Analyser::Run(std::uintptr_t entry) {
    info_ = TFunctionInfo{};
    info_.EntryAddr = entry;
    if (!IsCommittedMem(entry, snap_)) {
        info_.ErrorCode = kErrorNotCommitted;
        info_.ErrorAddr = entry;
        info_.ErrorText = std::strerror(EINVAL);
        return;
    }
    functionRange_ = x64_ && FindUnwindRange(entry, rangeStart_, rangeEnd_);
    if (!functionRange_ && !FindCodeRange(entry, rangeStart_, rangeEnd_, snap_)) {
        rangeStart_ = entry;
        rangeEnd_ = entry + 1;
    }
    AddBlock(entry, 0, TRegisterState{}, false, {});
    Drain();
    const std::uintptr_t gapBase = [&] {
        std::uintptr_t h = 0;
        for (const TCodeBlock& b : info_.CodeBlocks) h = std::max(h, b.LastAddr);
        return h;
    }();
    while (!failed_) {
        if (RetryUnresolved()) {
            Drain();
            continue;
        }
        const bool jumpsLeft = std::any_of(info_.UnresolvedBranches.begin(), info_.UnresolvedBranches.end(),
                                           [](const TUnresolvedBranch& u) { return !u.IsCall; });
        if (!jumpsLeft) break;
        // The code an unknown jump reaches may follow the highest block: try that gap as a block,
        // and keep it only when it decodes.
        std::uintptr_t highest = 0;
        for (const TCodeBlock& b : info_.CodeBlocks) highest = std::max(highest, b.LastAddr);
        const std::uintptr_t gap = highest + 1;
        if (!InRange(gap) || gap - gapBase > kGapLimit || starts_.count(gap) != 0) break;
        const TFunctionInfo saved = info_;
        const auto savedStarts = starts_;
        const auto savedCarried = carried_;
        const auto savedOpen = openFlag_;
        const auto savedRecorded = recorded_;
        const auto savedLoops = loopBranches_;
        AddBlock(gap, 0, TRegisterState{}, false, {});
        Drain();
        if (failed_) {
            info_ = saved;
            starts_ = savedStarts;
            carried_ = savedCarried;
            openFlag_ = savedOpen;
            recorded_ = savedRecorded;
            loopBranches_ = savedLoops;
            open_.clear();
            failed_ = info_.ErrorCode == kErrorTooLarge;
            break;
        }
    }
    if (failed_) {
        info_.Valid = false;
        return;
    }
    Finish();
}

} // namespace

const TSpecialTargets& RuntimeSpecialTargets() {
    static const TSpecialTargets targets = [] {
        TSpecialTargets t;
        for (const char* name : {"__cxa_throw", "_Unwind_Resume", "_ZSt9terminatev", "abort", "exit"}) {
            const std::uintptr_t a = Lookup(name);
            if (a != 0) t.NoReturn.push_back(a);
        }
        return t;
    }();
    return targets;
}

void ParseFunctionCore(std::uintptr_t address, const TDATryRead* snapshot, const TSpecialTargets* special,
                       TFunctionInfo& info, TCpuMode mode) {
    const TSpecialTargets& runtime = RuntimeSpecialTargets();
    TSpecialTargets targets = special != nullptr ? *special : TSpecialTargets{};
    if (targets.TryFinallyHandler == 0) targets.TryFinallyHandler = runtime.TryFinallyHandler;
    if (targets.ExceptHandlerEntry == 0) targets.ExceptHandlerEntry = runtime.ExceptHandlerEntry;
    if (targets.OnExceptHandler == 0) targets.OnExceptHandler = runtime.OnExceptHandler;
    if (targets.ProgramEnd == 0) targets.ProgramEnd = runtime.ProgramEnd;
    targets.NoReturn.insert(targets.NoReturn.end(), runtime.NoReturn.begin(), runtime.NoReturn.end());
    TSnapshot own;
    if (snapshot == nullptr) {
        own = SnapshotAddressSpace();
        snapshot = own.get();
    }
    Analyser(snapshot, targets, mode, info).Run(address);
}

void ParseFunction(std::uintptr_t address, TFunctionInfo& info, TCpuMode mode) {
    ParseFunctionCore(address, nullptr, nullptr, info, mode);
}

} // namespace txdv::vel
