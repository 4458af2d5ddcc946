#include "crashreport/foundation/debuginfo/stacktrace.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "crashreport/foundation/x86/analyser.h"
#include "crashreport/foundation/x86/disasm.h"
#include "crashreport/foundation/modules/module_ranges.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/threads.h"
#include "crashreport/foundation/codecs/zip.h"

namespace txdv::vel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddressDigits = 16;

WideString Hex(std::uintptr_t v, int digits) {
    WideString s = Utf8ToWide(Int64ToHexPadA(static_cast<std::int64_t>(v), digits, '0'));
    return s.substr(1);  // without the "$"
}

WideString Decimal(std::int64_t v) { return Utf8ToWide(std::to_string(v)); }

// --- process-wide caches, touched only under the stack-trace lock

// How one frame of code at an address keeps its caller's state (from the unwind table).
struct FrameRule {
    static constexpr std::int64_t kSame = INT64_MIN, kUnknown = INT64_MIN + 1;
    int CfaRegister = 7;  // 7 RSP, 6 RBP
    std::int64_t CfaOffset = 0;
    bool ReturnKept = false, FramePointerKept = false;
    std::int64_t ReturnAt = kUnknown, FramePointerAt = kSame;  // CFA-relative when kept
    bool Signal = false;  // a signal trampoline: its caller is the interrupted state
};

// The unwind table of a module's file, read through libdw.
class UnwindTable {
public:
    explicit UnwindTable(const std::string& path) {
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        elf_version(EV_CURRENT);
        elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
        if (elf_ != nullptr) cfi_ = dwarf_getcfi_elf(elf_);
    }
    ~UnwindTable() {
        if (cfi_ != nullptr) dwarf_cfi_end(cfi_);
        if (elf_ != nullptr) elf_end(elf_);
        if (fd_ >= 0) ::close(fd_);
    }
    UnwindTable(const UnwindTable&) = delete;
    UnwindTable& operator=(const UnwindTable&) = delete;

    // The rules at fileAddress: the canonical frame address as RSP or RBP + offset, where the
    // return address and the caller's RBP are kept; false when the frame address has another form.
    bool Rules(std::uintptr_t fileAddress, FrameRule& rule) const {
        if (cfi_ == nullptr) return false;
        Dwarf_Frame* frame = nullptr;
        if (dwarf_cfi_addrframe(cfi_, fileAddress, &frame) != 0 || frame == nullptr) return false;
        Dwarf_Op* ops = nullptr;
        std::size_t count = 0;
        const bool ok = dwarf_frame_cfa(frame, &ops, &count) == 0 && count == 1 && ops[0].atom == DW_OP_bregx &&
                        (ops[0].number == 7 || ops[0].number == 6);
        if (ok) {
            rule.CfaRegister = static_cast<int>(ops[0].number);
            rule.CfaOffset = static_cast<std::int64_t>(ops[0].number2);
            rule.ReturnAt = SavedAt(frame, 16, rule.ReturnKept);
            rule.FramePointerAt = SavedAt(frame, 6, rule.FramePointerKept);
            bool signal = false;
            rule.Signal = dwarf_frame_info(frame, nullptr, nullptr, &signal) >= 0 && signal;
        }
        std::free(frame);
        return ok;
    }

private:
    // A register kept in memory at CFA + offset: kept is set and the offset returned. A register
    // the frame leaves alone gives kept false and FrameRule::kSame; anything else kFrameUnknown.
    static std::int64_t SavedAt(Dwarf_Frame* frame, int reg, bool& kept) {
        kept = false;
        Dwarf_Op mem[3];
        Dwarf_Op* ops = nullptr;
        std::size_t count = 0;
        if (dwarf_frame_register(frame, reg, mem, &ops, &count) != 0) return FrameRule::kUnknown;
        if (count == 0) return ops == nullptr ? FrameRule::kSame : FrameRule::kUnknown;
        if (ops[0].atom != DW_OP_call_frame_cfa) return FrameRule::kUnknown;
        std::int64_t offset = 0;
        if (count == 2 && ops[1].atom == DW_OP_plus_uconst) offset = static_cast<std::int64_t>(ops[1].number);
        else if (count == 3 && ops[1].atom == DW_OP_consts && ops[2].atom == DW_OP_plus) offset = static_cast<std::int64_t>(ops[1].number);
        else if (count != 1) return FrameRule::kUnknown;
        kept = true;
        return offset;
    }

    int fd_ = -1;
    Elf* elf_ = nullptr;
    Dwarf_CFI* cfi_ = nullptr;
};

struct ModuleEntry {
    TModuleRanges Module;
    WideString Name;  // file name without folder
    std::shared_ptr<const TMapFile> Map;  // null without valid debug information
    std::shared_ptr<UnwindTable> Unwind;
};

struct FunctionEntry {
    int Module = -1;
    WideString Name;
    std::uintptr_t Entry = 0;
    TFunctionInfo Info;
    bool Approved = false;
    bool Invalid = false;
    // Return position -> (call instruction, target or 0).
    std::unordered_map<std::uintptr_t, std::pair<std::uintptr_t, std::uintptr_t>> Calls;
    std::vector<std::uintptr_t> Parts;  // the entry and the parts its jumps leave to (.cold)
};

struct Caches {
    std::vector<ModuleEntry> Modules;
    std::unordered_map<std::uintptr_t, int> ModuleOfHandle;
    std::vector<FunctionEntry> Functions;
    std::unordered_map<std::uintptr_t, int> FunctionOfEntry;
    // Address -> (function entry, its name): the same return addresses come back trace after trace.
    std::unordered_map<std::uintptr_t, std::pair<std::uintptr_t, WideString>> StartOfAddress;
    // Code address -> its frame rule; absent from both: not looked up yet.
    std::unordered_map<std::uintptr_t, FrameRule> RuleOfAddress;
    std::unordered_set<std::uintptr_t> NoRule;
    std::vector<TModuleRanges> Loaded;  // the modules of the current trace, by code start
    std::chrono::steady_clock::duration Loading{};  // spent reading modules' debug information
};

std::mutex& StackTraceLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

Caches& TraceCaches() {
    static auto* caches = new Caches;
    return *caches;
}

// Takes the list of loaded modules for this trace and drops the cached ones that are gone or
// were replaced (and every function with them).
void ValidateModules(Caches& c) {
    std::vector<TModuleRanges> loaded = AllModuleRanges();
    for (const ModuleEntry& m : c.Modules) {
        const bool present = std::any_of(loaded.begin(), loaded.end(), [&](const TModuleRanges& l) {
            return l.Handle == m.Module.Handle && l.Path == m.Module.Path && l.CodeTop == m.Module.CodeTop;
        });
        if (!present) {
            c = Caches{};
            break;
        }
    }
    c.Loaded = std::move(loaded);
}

// The module whose code holds address, or -1.
int ModuleOf(Caches& c, std::uintptr_t address) {
    auto it = std::upper_bound(c.Loaded.begin(), c.Loaded.end(), address,
                               [](std::uintptr_t a, const TModuleRanges& m) { return a < m.CodeBase; });
    if (it == c.Loaded.begin()) return -1;
    --it;
    if (address >= it->CodeTop) return -1;
    const auto known = c.ModuleOfHandle.find(it->Handle);
    if (known != c.ModuleOfHandle.end()) return known->second;
    ModuleEntry e;
    e.Module = *it;
    e.Name = PathFileNameW(Utf8ToWide(e.Module.Path.empty() ? std::string("[vdso]") : e.Module.Path));
    const auto loadStart = std::chrono::steady_clock::now();
    auto map = GetMapFileOfAddr(address);
    if (map->Valid) e.Map = std::move(map);
    e.Unwind = std::make_shared<UnwindTable>(e.Module.Path);
    c.Loading += std::chrono::steady_clock::now() - loadStart;
    c.Modules.push_back(std::move(e));
    const int index = static_cast<int>(c.Modules.size() - 1);
    c.ModuleOfHandle[it->Handle] = index;
    return index;
}

// The entry of the function holding address: its unwind entry, else its public.
std::uintptr_t FunctionStartUncached(Caches& c, int module, std::uintptr_t address, WideString* name) {
    std::uintptr_t start = 0, end = 0;
    const auto& map = c.Modules[static_cast<std::size_t>(module)].Map;
    const bool unwind = FindUnwindRange(address, start, end);
    if (map != nullptr) {
        const TMfPublic p = map->PublicOfAddr(unwind ? start : address);
        if (p.Valid && (!unwind || p.Address == start)) {
            if (name != nullptr) *name = p.Name;
            return unwind ? start : p.Address;
        }
    }
    return unwind ? start : 0;
}

std::uintptr_t FunctionStart(Caches& c, int module, std::uintptr_t address, WideString* name) {
    const auto hit = c.StartOfAddress.find(address);
    if (hit != c.StartOfAddress.end()) {
        if (name != nullptr) *name = hit->second.second;
        return hit->second.first;
    }
    WideString found;
    const std::uintptr_t start = FunctionStartUncached(c, module, address, &found);
    if (name != nullptr) *name = found;
    c.StartOfAddress.emplace(address, std::make_pair(start, std::move(found)));
    return start;
}

int FunctionAt(Caches& c, int module, std::uintptr_t entry, const WideString& name, bool approved,
               const TDATryRead* snapshot) {
    if (entry == 0) return -1;
    const auto it = c.FunctionOfEntry.find(entry);
    if (it != c.FunctionOfEntry.end()) return it->second;
    FunctionEntry f;
    f.Module = module;
    f.Name = name;
    f.Entry = entry;
    f.Approved = approved;
    ParseFunctionCore(entry, snapshot, nullptr, f.Info);
    f.Invalid = !f.Info.Valid;
    f.Parts.push_back(entry);
    for (const TExternalBranch& b : f.Info.ExternalBranches) {
        if (b.IsCall)
            f.Calls[b.NextAddr] = {b.InstrAddr, b.Target};
        else if (b.Target != 0 && b.Target > entry && b.Target - entry < (std::uintptr_t{1} << 24))
            f.Parts.push_back(b.Target);  // a jump into a cold part or a tail call: both count as the function
    }
    for (const TUnresolvedBranch& b : f.Info.UnresolvedBranches)
        if (b.IsCall) f.Calls[b.NextAddr] = {b.InstrAddr, 0};
    c.Functions.push_back(std::move(f));
    const int index = static_cast<int>(c.Functions.size() - 1);
    c.FunctionOfEntry[entry] = index;
    return index;
}

// --- one trace

struct Link {
    int Item = -1;
    std::uintptr_t CodeAddr = 0;
    std::uintptr_t Target = 0;
    int Func = -1;
    std::uint64_t Score = 0;
};

struct Candidate {
    std::uintptr_t Value = 0;
    std::uintptr_t Slot = 0;        // where on the stack the value was found (0: given, not found)
    std::uintptr_t CallerSlot = 0;  // where the unwind table puts the caller's return address (0 unknown)
    bool Anchor = false;
    bool Real = false;
    bool Proven = false;   // the unwind tables put a return address at its slot
    bool Exact = false;    // a code address as it is, not a return address (a signal frame's)
    bool AtFrame = false;  // sits where an RBP frame keeps its return address
    int Module = -1;
    int Func = -1;               // the function holding the value (-1 unknown)
    std::uintptr_t FuncEntry = 0;  // its entry even when it could not be analysed
    bool Passed = false;
    std::uintptr_t CallAddr = 0;   // the call instruction in front of the value
    std::uintptr_t CallTarget = 0;
    bool CallKnown = false;
    std::vector<Link> Up, Down;
    int Chosen = -1;
    bool Removed = false;
    // final fields
    std::uintptr_t CodeAddr = 0;
    WideString ModuleName, Unit, Function;
    std::int32_t Line = 0, RelLine = 0;
    std::uintptr_t FunctionAddr = 0;
    std::uintptr_t ModuleRelative = 0;
};

struct StepFailure {
    const char16_t* Step;
};

class Tracer {
public:
    Tracer(const TTraceInput& in, TTraceOutput& out, Caches& caches)
        : in_(in), out_(out), c_(caches), started_(Clock::now()), loadingBefore_(caches.Loading) {}

    void Run() {
        snapshot_ = SnapshotAddressSpace();
        if (snapshot_ == nullptr) return;
        FindBottom();
        const std::uintptr_t high = movedTop_ != 0 ? movedTop_ : top_;
        if (high <= bottom_ || snapshot_->KindOf(bottom_, 8) != rkReadable) return;
        ranges_.push_back({bottom_, high});
        firstHigh_ = high;
        RunStep(u"CollectPossibleStackItems", [&] { Collect(); });
        Progress(25);
        RunStep(u"RemoveRecursiveStackAreas", [&] { RemoveRecursive(true); });
        RunStep(u"InDeepChecks", [&] { DeepChecks(); });
        Progress(650);
        if (!in_.PlainTrace && !OverBudget()) RunStep(u"RealizeOptimalLinkChains", [&] { RealizeChains(); });
        Progress(1000);
        RunStep(u"RemoveRecursiveAreas", [&] { RemoveRecursive(false); });
        if (in_.DontAddTopItem) AddInterruptedCallee();
        RunStep(u"FillFinalOutput", [&] { FillFinalOutput(); });
        RunStep(u"ComposeResult", [&] { Compose(); });
    }

    void SetRange(std::uintptr_t bottom, std::uintptr_t top, std::uintptr_t current) {
        bottom_ = bottom & ~std::uintptr_t{7};
        top_ = top;
        current_ = current;
    }

    bool Aborted() const { return in_.Abort != nullptr && in_.Abort->load(std::memory_order_relaxed); }

private:
    // A stack pointer moved into another writable mapping (a heap block, a coroutine's stack)
    // starts the walk there, up to that mapping's end; the walk finds its way back onto the stack.
    // One past the end of an overflowed stack (in its guard page or the gap below it, where
    // nothing can be read): the readable part above it is the stack. A stack pointer anywhere
    // else outside the stack (a wild value, one that is not canonical) tells nothing: the frame
    // pointer, where it lies in the stack, is the innermost frame left to read.
    void FindBottom() {
        if (top_ <= 8) return;
        const TDARegion* stack = snapshot_->RegionOf(top_ - 8);
        if (stack == nullptr || stack->Kind != rkReadable || (bottom_ >= stack->Start && bottom_ < top_)) return;
        TMapping moved;
        if (snapshot_->KindOf(bottom_, 8) == rkReadable && FindMapping(bottom_, moved) && moved.Read && moved.Write &&
            (top_ <= moved.Start || top_ > moved.End)) {
            movedTop_ = moved.End;
            return;
        }
        constexpr std::uintptr_t kGuardReach = (std::uintptr_t{256} + 16) * 4096;
        if (bottom_ < stack->Start && stack->Start - bottom_ <= kGuardReach) {
            bottom_ = stack->Start;
            return;
        }
        const std::uintptr_t frame = in_.FramePointer & ~std::uintptr_t{7};
        if (frame < stack->Start || frame >= top_) return;
        bottom_ = frame;
        stackPointerLost_ = true;
    }

    template <class F>
    void RunStep(const char16_t* step, F&& body) {
        if (failed_ || Aborted()) return;
        try {
            body();
        } catch (...) {
            failed_ = true;
            out_.Text = StepErrorText(step, 0, in_.IsException, current_);
        }
    }

    void Progress(int thousandths) {
        if (in_.Progress) in_.Progress(thousandths);
    }

    // The budget bounds the work on the stack; reading a module's debug information the first
    // time it is met is not counted (it happens once per module and process).
    bool OverBudget() {
        if (budgetOut_) return true;
        if (Clock::now() - started_ - (c_.Loading - loadingBefore_) > in_.TimeBudget) budgetOut_ = out_.BudgetExceeded = true;
        return budgetOut_;
    }

    // --- CollectPossibleStackItems

    void Collect() {
        if (in_.CreatorAddress != 0) {
            Candidate creator;
            creator.Value = in_.CreatorAddress;
            Test(creator);
            items_.push_back(std::move(creator));
        }
        currentReturns_ = in_.IsException && !in_.RegistersExact && current_ != 0 && FollowsCall(current_);
        WalkUnwindTables();
        if (in_.Prepared == nullptr) {
            FramePointerOntoStack();
            if (in_.FramePointer != 0) WalkFrames();
        }
        bool endedOnReal = false;
        if (in_.Prepared != nullptr) {
            const auto& list = *in_.Prepared;
            for (std::size_t i = 0; i < list.size() && !endedOnReal; ++i) {
                if ((i & 255) == 0) {
                    Progress(static_cast<int>(i * 25 / list.size()));
                    if (Aborted() || OverBudget()) break;
                }
                endedOnReal = Consider(list[i].Address, list[i].Certain, false);
            }
        } else {
            // The stacks the walk crossed onto hold the outer frames: they come first.
            for (std::size_t r = ranges_.size(); r-- > 0 && !endedOnReal;)
                if (!ScanRange(ranges_[r].Low, ranges_[r].High, endedOnReal)) break;
        }
        // A scan cut short by the time budget still has the current address as its first line.
        if (Aborted()) return;
        if (!in_.DontAddTopItem && !endedOnReal && current_ != 0 && !items_.empty() && items_.back().Value == current_) {
            // The caller's return address was the last slot: it is the current address.
            Candidate& last = items_.back();
            last.Anchor = last.Real = true;
            Test(last);
            PredictCaller(last);
        } else if (!in_.DontAddTopItem && !endedOnReal && (current_ != 0 || in_.IsException)) {
            Candidate top;
            top.Value = current_;
            top.Anchor = top.Real = true;
            Test(top);
            // With registers given the stack pointer is the bottom of the range.
            if (in_.StackBottom != 0) PredictCaller(top, in_.StackBottom);
            items_.push_back(std::move(top));
            FoldRepeat();
        }
    }

    // From the outermost slot down to the innermost, in blocks read at once; false when the
    // trace was aborted or ran out of time.
    bool ScanRange(std::uintptr_t low, std::uintptr_t high, bool& endedOnReal) {
        constexpr std::size_t kBlock = 8192;
        std::vector<std::uintptr_t> block(kBlock / 8);
        std::uintptr_t end = high & ~std::uintptr_t{7};
        while (end > low && !endedOnReal) {
            const std::uintptr_t start = end - low > kBlock ? end - kBlock : low;
            const std::size_t slots = (end - start) / 8;
            if (!SafeRead(start, block.data(), slots * 8, snapshot_.get())) {
                // Part of the range is unreadable: slot by slot, skipping what fails.
                for (std::size_t i = 0; i < slots; ++i)
                    if (!SafeRead(start + i * 8, &block[i], 8, snapshot_.get())) block[i] = 0;
            }
            for (std::size_t i = slots; i-- > 0 && !endedOnReal;) {
                const std::uintptr_t at = start + i * 8;
                endedOnReal = Consider(block[i], false, framePositions_.count(at) != 0, at);
                if (skipNext_.count(at) != 0 && i > 0) --i;  // the saved frame pointer below it
            }
            end = start;
            Progress(static_cast<int>((high - end) * 25 / (high - low)));
            if (Aborted() || OverBudget()) return false;
        }
        return true;
    }

    // The stack range holding the 8 bytes at address, or nullptr.
    struct StackRange {
        std::uintptr_t Low = 0, High = 0;
        std::uintptr_t ProvenLow = 0, ProvenHigh = 0;  // its innermost and outermost proven slots
    };
    StackRange* RangeOf(std::uintptr_t address) {
        const int at = RangeIndex(address);
        return at >= 0 ? &ranges_[static_cast<std::size_t>(at)] : nullptr;
    }
    int RangeIndex(std::uintptr_t address) const {
        for (std::size_t i = 0; i < ranges_.size(); ++i)
            if (address >= ranges_[i].Low && address + 8 <= ranges_[i].High) return static_cast<int>(i);
        return -1;
    }

    // A stack the walk goes on to: the readable, writable mapping holding address, from there to
    // its end (the given stack's top in the given stack), when it holds no range yet.
    bool NewRange(std::uintptr_t address, std::uintptr_t& high) {
        TMapping m;
        if (snapshot_->KindOf(address, 8) != rkReadable || !FindMapping(address, m) || !m.Read || !m.Write) return false;
        if (std::any_of(ranges_.begin(), ranges_.end(), [&](const StackRange& r) { return r.Low >= m.Start && r.Low < m.End; }))
            return false;
        high = top_ > m.Start && top_ <= m.End ? top_ : m.End;
        return address + 8 <= high;
    }

    // The walk leaves a range by an unwind rule: what lies there above the frames it proved (the
    // rest of a heap block, other data) is no frame of this thread; without a proven frame in it,
    // nothing there is.
    void LeaveRange(int index, std::uintptr_t innermost) {
        if (index < 0) return;
        StackRange& r = ranges_[static_cast<std::size_t>(index)];
        const bool inside = innermost >= r.Low && innermost + 8 <= r.High;
        r.High = inside ? innermost + 8 : r.Low;
    }

    // The stack pointer was moved off the given stack and the unwind tables did not lead back to
    // it: as for a lost stack pointer, the frame pointer heads the frames left there, reached
    // through the chain of the frames kept where the stack pointer was moved to.
    void FramePointerOntoStack() {
        if (movedTop_ == 0 || top_ < 8 || RangeIndex(top_ - 8) >= 0) return;
        std::uintptr_t frame = in_.FramePointer & ~std::uintptr_t{7};
        for (int n = 0; n < 65536 && RangeIndex(frame + 8) == 0; ++n) {
            std::uintptr_t saved = 0;
            if (!SafeRead(frame, &saved, sizeof saved, snapshot_.get()) || (saved & 7) != 0 ||
                (saved <= frame && RangeIndex(saved + 8) == 0))
                return;
            frame = saved;
        }
        std::uintptr_t high = 0;
        if (frame != 0 && NewRange(frame, high) && high == top_) ranges_.push_back({frame, top_});
    }

    // The RBP chain: each saved frame pointer above the previous one in its stack range; where the
    // stack pointer had been moved, the chain goes on in the range the next one lies in.
    void WalkFrames() {
        std::uintptr_t frame = in_.FramePointer;
        std::vector<std::uintptr_t> last(ranges_.size(), 0);  // the outermost frame met in each range
        for (int n = 0; n < 65536; ++n) {
            const int at = RangeIndex(frame + 8);
            if (at < 0 || (frame & 7) != 0 || frame <= last[static_cast<std::size_t>(at)]) break;
            std::uintptr_t saved[2];
            if (!SafeRead(frame, saved, sizeof saved, snapshot_.get())) break;
            framePositions_.insert(frame + 8);
            skipNext_.insert(frame + 8);
            last[static_cast<std::size_t>(at)] = frame;
            frame = saved[0];
        }
    }

    // Tests a stack value; true when the scan ends here (a real address).
    bool Consider(std::uintptr_t value, bool certain, bool atFrame, std::uintptr_t slot = 0) {
        const auto proven = slot != 0 ? provenValue_.find(slot) : provenValue_.end();
        const bool isProven = proven != provenValue_.end() && proven->second == value;
        // Between the frames the unwind tables prove lies nothing but their data.
        const StackRange* range = slot != 0 ? RangeOf(slot) : nullptr;
        if (!isProven && range != nullptr && slot > range->ProvenLow && slot < range->ProvenHigh) return false;
        if (!isProven && !items_.empty() && items_.back().Value == value) return false;
        Candidate cand;
        cand.Value = value;
        cand.Slot = slot;
        cand.Anchor = certain || isProven;
        cand.Proven = isProven;
        cand.Exact = isProven && exactSlots_.count(slot) != 0;
        cand.AtFrame = atFrame;
        // In an exception the stack value equal to the exception address ends the scan; a plain
        // trace scans to the bottom (an old copy of its return address may lie above it).
        cand.Real = in_.IsException && current_ != 0 && value == current_ && (realSlot_ == 0 || slot == realSlot_);
        if (cand.Real) cand.Anchor = true;
        Test(cand);
        if (!cand.Passed && !cand.Anchor && !cand.AtFrame) return false;
        PredictCaller(cand);
        if (items_.size() >= in_.MaxCandidates) {
            out_.BudgetExceeded = true;
            items_.erase(items_.begin() + (in_.CreatorAddress != 0 ? 1 : 0));  // the outermost give way
        }
        items_.push_back(std::move(cand));
        if (items_.back().Real) return true;
        FoldRepeat();
        return false;
    }

    // A block of frames that repeats the block just before it is a recursion: the
    // newer block goes at once, so that a stack overflow's hundreds of thousands of frames never
    // pile up. When the newer block holds the current address the older one goes instead.
    void FoldRepeat() {
        const std::size_t n = items_.size(), first = in_.CreatorAddress != 0 ? 1 : 0;
        // Proven frames compare by function (a recursion's innermost frame is in the middle of
        // one); stale values among guessed ones must not stand for a frame of the same function.
        const auto key = [&](std::size_t i) {
            const Candidate& c = items_[i];
            return (c.Proven || c.Real) && c.FuncEntry != 0 ? c.FuncEntry : c.Value;
        };
        for (std::size_t p = 1; p <= kMaxFoldPeriod && first + 2 * p <= n; ++p) {
            bool same = true;
            for (std::size_t i = 0; i < p && same; ++i) same = key(n - 1 - i) == key(n - 1 - p - i);
            if (!same) continue;
            if (items_.back().Real)
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(n - 2 * p), items_.begin() + static_cast<std::ptrdiff_t>(n - p));
            else
                items_.resize(n - p);
            return;
        }
    }

    // The call instruction ending at value, decoded from up to 7 bytes in front.
    bool CallEndingAt(std::uintptr_t value, std::uintptr_t& callAddr, std::uintptr_t& target) {
        for (std::uintptr_t k : {5u, 6u, 2u, 3u, 4u, 7u}) {
            TInstructionRec rec;
            DecodeInstructionEx(value - k, rec, snapshot_.get());
            if (rec.Valid && rec.IsCallInstr && rec.NextAddr == value) {
                callAddr = value - k;
                target = rec.BranchTarget;
                return true;
            }
        }
        return false;
    }

    // The 8 bytes in front of value look like the end of a call instruction: E8 rel32, FF /2
    // with its ModRM 2 to 7 bytes back, or 9A.
    bool FollowsCall(std::uintptr_t value) {
        std::uint8_t b[8];
        if (value <= 8 || !SafeRead(value - 8, b, 8, snapshot_.get())) return false;
        auto at = [&](int back) { return b[8 - back]; };
        bool looks = at(5) == 0xE8 || at(7) == 0x9A;
        for (int back : {2, 3, 4, 6, 7})
            if (!looks && at(back) == 0xFF && ((at(back - 1) >> 4) & 3) == 1) looks = true;
        return looks;
    }

    // A value that is a code address as it is: the current address of a fault, a signal
    // frame's. Every other one is a return address, looked up at its call.
    bool IsExact(const Candidate& cand) const { return cand.Exact || (cand.Real && !currentReturns_); }

    void Test(Candidate& cand) {
        const std::uintptr_t v = cand.Value;
        if (v <= 7) return;
        const bool exact = IsExact(cand);
        const std::uintptr_t probe = exact ? v : v - 1;
        cand.Module = ModuleOf(c_, probe);
        if (cand.Module < 0) return;
        if (!exact && !FollowsCall(v)) return;
        WideString name;
        cand.FuncEntry = FunctionStart(c_, cand.Module, probe, &name);
        if (cand.FuncEntry != 0) {
            const bool approved = !name.empty() || c_.Modules[static_cast<std::size_t>(cand.Module)].Map != nullptr;
            cand.Func = FunctionAt(c_, cand.Module, cand.FuncEntry, name, approved, snapshot_.get());
        }
        if (exact) {
            cand.CallAddr = v;
            cand.Passed = true;
            return;
        }
        const FunctionEntry* f = cand.Func >= 0 ? &c_.Functions[static_cast<std::size_t>(cand.Func)] : nullptr;
        if (f != nullptr && !f->Invalid) {
            const auto it = f->Calls.find(v);
            if (it != f->Calls.end()) {
                cand.Passed = cand.CallKnown = true;
                cand.CallAddr = it->second.first;
                cand.CallTarget = it->second.second;
                return;
            }
            // Code that only the unwinder enters (a landing pad) is out of the analysis' reach;
            // a frame the unwind tables prove returns there all the same.
            if (!cand.Proven && !cand.Real) return;
        }
        // No analysis to ask: a call that decodes to end exactly at the value will do.
        std::uintptr_t callAddr = 0, target = 0;
        if (CallEndingAt(v, callAddr, target)) {
            cand.Passed = true;
            cand.CallKnown = false;
            cand.CallAddr = callAddr;
            cand.CallTarget = target;
        }
    }

    // The frame rule of the code at pc from its module's unwind table, or nullptr.
    const FrameRule* RuleAt(std::uintptr_t pc) {
        const auto known = c_.RuleOfAddress.find(pc);
        if (known != c_.RuleOfAddress.end()) return &known->second;
        if (c_.NoRule.count(pc) != 0) return nullptr;
        const int module = ModuleOf(c_, pc);
        FrameRule rule;
        if (module < 0) return nullptr;
        const ModuleEntry& m = c_.Modules[static_cast<std::size_t>(module)];
        if (m.Unwind == nullptr || !m.Unwind->Rules(pc - m.Module.Bias, rule)) {
            c_.NoRule.insert(pc);
            return nullptr;
        }
        return &c_.RuleOfAddress.emplace(pc, rule).first->second;
    }

    // The frames the unwind tables prove, walked outward as a debugger does: each return
    // address's slot, its value and its caller's slot. With one moment's registers the walk
    // starts at the current address. Without them (a raise reported by the thread itself) it
    // starts at the frame the frame pointer heads, the reporter's own, and counts only when it
    // reaches a return address equal to the current address: the frames from there on are the
    // raise's callers, the ones inside are the reporter's and are never scanned. A signal frame
    // is crossed to the context it interrupted, also onto another stack (a handler on the
    // alternate signal stack). A frame whose rule puts its caller's frame into another mapping
    // (the stack pointer was moved into a heap block and back) is followed there as well; the
    // mapping left keeps only the frames proven in it. Within one stack the walk goes outward
    // only. The walk ends at the first frame without a usable rule; the scan fills in from there.
    void WalkUnwindTables() {
        if (in_.Prepared != nullptr || in_.StackBottom == 0) return;
        std::uintptr_t pc = current_, sp = stackPointerLost_ ? 0 : in_.StackBottom, bp = in_.FramePointer;
        std::uintptr_t inner = 0;  // the slot of the frame below (0: the current address)
        bool exactPc = true;       // pc is where the code was, not a return address
        const bool fromFrame = !in_.RegistersExact;
        std::uintptr_t first = 0;  // the first slot the walk proved
        int walkRange = 0;         // the range the stack pointer lies in
        if (fromFrame) {
            std::uintptr_t saved[2];
            if (!currentReturns_ || RangeOf(bp) == nullptr || (bp & 7) != 0 ||
                !SafeRead(bp, saved, sizeof saved, snapshot_.get()) || !FollowsCall(saved[1]))
                return;
            inner = first = bp + 8;
            walkRange = RangeIndex(inner);
            Prove(0, inner, saved[1]);
            provenCaller_.erase(0);
            pc = saved[1];
            sp = bp + 16;
            bp = saved[0];
            exactPc = false;
        }
        bool bpKnown = true;
        for (std::size_t n = 0; n < kMaxWalk; ++n) {
            const FrameRule* rule = RuleAt(exactPc ? pc : pc - 1);
            // A call through a bad pointer (null, into data) faults where no code is: nothing
            // but the return address the call pushed lies on the stack yet.
            static const FrameRule kJustCalled{7, 8, true, false, -8, FrameRule::kSame, false};
            if (rule == nullptr && n == 0 && !fromFrame && in_.IsException && ModuleOf(c_, pc) < 0) rule = &kJustCalled;
            if (rule == nullptr || !rule->ReturnKept || rule->Signal || (rule->CfaRegister == 6 && !bpKnown)) break;
            // Without a stack pointer only a frame address kept relative to RBP can be worked out.
            if (rule->CfaRegister == 7 && sp == 0) break;
            const std::uintptr_t cfa = (rule->CfaRegister == 7 ? sp : bp) + static_cast<std::uintptr_t>(rule->CfaOffset);
            const std::uintptr_t slot = cfa + static_cast<std::uintptr_t>(rule->ReturnAt);
            if ((slot & 7) != 0) break;
            int at = RangeIndex(slot);
            std::uintptr_t newHigh = 0;
            if (at < 0 && !NewRange(slot, newHigh)) break;
            if (at == walkRange ? sp != 0 && (cfa <= sp || slot < sp) : at >= 0 && slot <= ranges_[static_cast<std::size_t>(at)].ProvenHigh)
                break;
            std::uintptr_t ret = 0;
            if (!SafeRead(slot, &ret, sizeof ret, snapshot_.get())) break;
            const bool signal = IsSignalReturn(ret);
            if (!signal && !FollowsCall(ret)) break;
            if (at != walkRange) {
                LeaveRange(walkRange, inner);
                if (at < 0) {
                    ranges_.push_back({slot, newHigh});
                    at = static_cast<int>(ranges_.size() - 1);
                }
            }
            walkRange = at;
            if (signal) {
                if (!CrossSignalFrame(inner, slot, ret, pc, sp, bp)) break;
                walkRange = RangeIndex(sp);
                bpKnown = exactPc = true;
                continue;
            }
            if (rule->FramePointerKept) {
                bpKnown = SafeRead(cfa + static_cast<std::uintptr_t>(rule->FramePointerAt), &bp, sizeof bp, snapshot_.get());
            } else if (rule->FramePointerAt != FrameRule::kSame) {
                bpKnown = false;
            }
            Prove(inner, slot, ret);
            inner = slot;
            pc = ret;
            sp = cfa;
            exactPc = false;
        }
        if (!fromFrame) {
            // Below the current function's return address lies its own frame: nothing there is
            // a frame either.
            const auto firstProven = provenCaller_.find(0);
            if (firstProven != provenCaller_.end() && RangeOf(firstProven->second) == &ranges_[0])
                ranges_[0].ProvenLow = ranges_[0].Low - 8;
            return;
        }
        // The innermost frame that returns to the current address is the raise's own; a copy of
        // the address anywhere else (the thread's exception state at the top of its stack) is not.
        std::uintptr_t slot = first;
        for (std::size_t n = 0; n < kMaxWalk && slot != 0 && realSlot_ == 0; ++n) {
            if (provenValue_[slot] == current_) realSlot_ = slot;
            const auto next = provenCaller_.find(slot);
            slot = next != provenCaller_.end() ? next->second : 0;
        }
        if (realSlot_ != 0) return;
        provenValue_.clear();
        provenCaller_.clear();
        exactSlots_.clear();
        ranges_.resize(1);
        ranges_[0].ProvenLow = ranges_[0].ProvenHigh = 0;
        ranges_[0].High = firstHigh_;
    }

    // Records a proven frame: its return address (or code address) at slot, and the slot of the
    // frame inside it.
    void Prove(std::uintptr_t inner, std::uintptr_t slot, std::uintptr_t value) {
        provenCaller_[inner] = slot;
        provenValue_[slot] = value;
        StackRange* range = RangeOf(slot);
        if (range == nullptr) return;
        if (range->ProvenLow == 0 || slot < range->ProvenLow) range->ProvenLow = slot;
        range->ProvenHigh = std::max(range->ProvenHigh, slot);
    }

    // The signal return trampoline a handler returns into: mov $15, %rax; syscall (rt_sigreturn).
    bool IsSignalReturn(std::uintptr_t address) {
        static constexpr std::uint8_t kCode[9] = {0x48, 0xC7, 0xC0, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x05};
        std::uint8_t bytes[sizeof kCode];
        return address > 8 && ModuleOf(c_, address) >= 0 && SafeRead(address, bytes, sizeof bytes, snapshot_.get()) &&
               std::equal(std::begin(kCode), std::end(kCode), bytes);
    }

    // The kernel's signal frame: the handler's return address (the trampoline) at slot, then the
    // ucontext with the interrupted registers. The trampoline and the interrupted address become
    // proven frames of their own (the latter at its register's slot); the walk goes on from the
    // interrupted registers, onto their stack when it is another one.
    bool CrossSignalFrame(std::uintptr_t& inner, std::uintptr_t slot, std::uintptr_t trampoline, std::uintptr_t& pc,
                          std::uintptr_t& sp, std::uintptr_t& bp) {
        constexpr std::uintptr_t kGregs = 8 + offsetof(ucontext_t, uc_mcontext.gregs);
        const std::uintptr_t gregs = slot + kGregs;
        greg_t regs[NGREG];
        if (!SafeRead(gregs, regs, sizeof regs, snapshot_.get())) return false;
        const auto rip = static_cast<std::uintptr_t>(regs[REG_RIP]), rsp = static_cast<std::uintptr_t>(regs[REG_RSP]);
        if (ModuleOf(c_, rip) < 0 || (rsp & 7) != 0) return false;
        if (RangeOf(rsp) == nullptr) {
            std::uintptr_t high = 0;
            if (!NewRange(rsp, high)) return false;
            ranges_.push_back({rsp, high});
        }
        const std::uintptr_t ripSlot = gregs + 8 * REG_RIP;
        Prove(inner, slot, trampoline);
        Prove(slot, ripSlot, rip);
        exactSlots_.insert(slot);
        exactSlots_.insert(ripSlot);
        inner = ripSlot;
        pc = rip;
        sp = rsp;
        bp = static_cast<std::uintptr_t>(regs[REG_RBP]);
        return true;
    }

    // The slot of the caller's return address from the unwind table: for a return address at
    // slot s the stack pointer before the call was s + 8, for the exception address it is given.
    // Code with a frame pointer has its frame address relative to RBP: its value is what the
    // callee saved just below the return address (or, at an exception, the given frame pointer);
    // a wrong guess finds no candidate at the slot it names and is forgotten.
    void PredictCaller(Candidate& cand, std::uintptr_t stackPointer = 0) {
        if (cand.Module < 0 || (cand.Slot == 0 && stackPointer == 0)) return;
        const auto proven = provenCaller_.find(stackPointer != 0 ? 0 : cand.Slot);
        if (proven != provenCaller_.end() && (stackPointer != 0 || cand.Proven)) {
            cand.CallerSlot = proven->second;
            return;
        }
        const std::uintptr_t pc = stackPointer != 0 ? cand.Value : cand.Value - 1;
        const std::uintptr_t sp = stackPointer != 0 ? stackPointer : cand.Slot + 8;
        const FrameRule* rule = RuleAt(pc);
        if (rule == nullptr) return;
        std::uintptr_t base = sp;
        if (rule->CfaRegister == 6) {
            base = stackPointer != 0 ? in_.FramePointer : 0;
            if (stackPointer == 0 && !SafeRead(cand.Slot - 8, &base, sizeof base, snapshot_.get())) return;
            if (base <= cand.Slot || RangeOf(base) == nullptr || (base & 7) != 0) return;
        }
        if (rule->CfaOffset < 8 || rule->CfaOffset > (std::int64_t{1} << 24)) return;
        cand.CallerSlot = base + static_cast<std::uintptr_t>(rule->CfaOffset) - 8;
    }

    // --- recursion

    void RemoveRecursive(bool dropLinks) {
        std::vector<std::uintptr_t> values(items_.size());
        std::vector<bool> removed(items_.size()), keep(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            values[i] = items_[i].Value;
            removed[i] = items_[i].Removed;
            keep[i] = items_[i].Real;
        }
        trace_detail::RemoveRecursion(values, removed, keep, [&] { return Aborted() || OverBudget(); });
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (!removed[i] || items_[i].Removed) continue;
            items_[i].Removed = true;
            if (dropLinks) {
                items_[i].Anchor = false;
                items_[i].Up.clear();
                items_[i].Down.clear();
            }
        }
    }

    // --- InDeepChecks

    bool InsideFunction(const Candidate& y, std::uintptr_t target) {
        if (target == 0 || y.Func < 0) return false;
        const FunctionEntry& t = c_.Functions[static_cast<std::size_t>(y.Func)];
        if (t.Entry == target) return true;
        const auto it = c_.FunctionOfEntry.find(target);
        if (it != c_.FunctionOfEntry.end()) {
            const auto& parts = c_.Functions[static_cast<std::size_t>(it->second)].Parts;
            if (std::find(parts.begin(), parts.end(), y.FuncEntry) != parts.end()) return true;
        }
        const auto& reached = Destinations(target);
        return std::find(reached.begin(), reached.end(), y.FuncEntry) != reached.end();
    }

    // Where a call to target ends up through jumps: a PLT entry's jump through its GOT cell, a
    // function that only sets an argument and jumps on (qsort into __qsort_r), a tail call. A
    // few hops deep; the entries of the functions reached.
    const std::vector<std::uintptr_t>& Destinations(std::uintptr_t target) {
        const auto known = destinations_.find(target);
        if (known != destinations_.end()) return known->second;
        std::vector<std::uintptr_t> reached, frontier{target};
        std::unordered_set<std::uintptr_t> seen;
        for (int hop = 0; hop <= kMaxJumpHops && !frontier.empty(); ++hop) {
            std::vector<std::uintptr_t> next;
            for (const std::uintptr_t at : frontier) {
                if (!seen.insert(at).second || reached.size() >= kMaxDestinations) continue;
                const int module = ModuleOf(c_, at);
                if (module < 0) continue;
                WideString name;
                const std::uintptr_t entry = FunctionStart(c_, module, at, &name);
                if (entry != 0 && entry != at) reached.push_back(entry);
                reached.push_back(at);
                // A stub or a short function ending in a jump: its first instructions.
                std::uintptr_t ip = at;
                for (int i = 0; i < 4; ++i) {
                    TInstructionRec rec;
                    DecodeInstructionEx(ip, rec, snapshot_.get());
                    if (!rec.Valid) break;
                    if (rec.IsJumpInstr) {
                        if (rec.BranchTarget != 0) next.push_back(rec.BranchTarget);
                        break;
                    }
                    if (rec.IsCallInstr) break;
                    ip = rec.NextAddr;
                }
                // The jumps that leave an analysed function (tail calls).
                if (entry == at) {
                    const int f = FunctionAt(c_, module, entry, name, !name.empty(), snapshot_.get());
                    if (f >= 0)
                        for (const TExternalBranch& b : c_.Functions[static_cast<std::size_t>(f)].Info.ExternalBranches)
                            if (!b.IsCall && b.Target != 0) next.push_back(b.Target);
                }
            }
            frontier = std::move(next);
        }
        return destinations_.emplace(target, std::move(reached)).first->second;
    }

    // A frame whose caller's slot the unwind table names is linked to the candidate found there
    // (the stack itself shows the call, also a tail call's); no other caller is linked to it.
    void LinkByUnwindTable() {
        std::unordered_map<std::uintptr_t, std::size_t> atSlot;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].Slot != 0 && !items_[i].Removed) atSlot[items_[i].Slot] = i;
        for (std::size_t y = 0; y < items_.size(); ++y) {
            Candidate& cy = items_[y];
            if (cy.Removed || cy.CallerSlot == 0) continue;
            auto it = atSlot.find(cy.CallerSlot);
            // A proven caller folded away as a repeat: its own proven caller stands for it.
            for (std::uintptr_t slot = cy.CallerSlot; it == atSlot.end() && cy.Proven;) {
                const auto next = provenCaller_.find(slot);
                if (next == provenCaller_.end()) break;
                slot = next->second;
                it = atSlot.find(slot);
            }
            if (it == atSlot.end() || it->second >= y) {
                cy.CallerSlot = 0;  // nothing there that passed: the usual rules decide
                continue;
            }
            const std::size_t x = it->second;
            Candidate& cx = items_[x];
            const int func = cy.Func;
            cx.Down.push_back({static_cast<int>(y), cx.CallAddr, cx.CallTarget, func, 0});
            cy.Up.push_back({static_cast<int>(x), cx.CallAddr, cx.CallTarget, func, 0});
        }
    }

    void DeepChecks() {
        LinkByUnwindTable();
        const std::size_t first = in_.CreatorAddress != 0 ? 1 : 0;
        for (std::size_t x = first; x < items_.size(); ++x) {
            if ((x & 63) == 0) Progress(static_cast<int>(x * 625 / items_.size() + 25));
            if (Aborted() || OverBudget()) return;
            Candidate& cx = items_[x];
            if (cx.Removed || cx.Real || !cx.Passed) continue;
            // The function the call at x reaches; unknown for calls through registers.
            if (cx.CallTarget != 0 && c_.FunctionOfEntry.find(cx.CallTarget) == c_.FunctionOfEntry.end()) {
                const int module = ModuleOf(c_, cx.CallTarget);
                if (module >= 0) {
                    WideString name;
                    const std::uintptr_t entry = FunctionStart(c_, module, cx.CallTarget, &name);
                    if (entry == cx.CallTarget) FunctionAt(c_, module, entry, name, true, snapshot_.get());
                }
            }
            FillLinks(x);
        }
    }

    // Links x to the later candidates that lie in the function its call reaches; a link carries
    // that function. A call through a register may reach any later frame: those links carry no
    // function, so they count for little against a chain of known calls.
    void FillLinks(std::size_t x) {
        Candidate& cx = items_[x];
        int callee = -1;
        if (cx.CallTarget != 0) {
            const auto it = c_.FunctionOfEntry.find(cx.CallTarget);
            if (it != c_.FunctionOfEntry.end()) callee = it->second;
        }
        const bool approving = callee >= 0 && c_.Functions[static_cast<std::size_t>(callee)].Approved;
        if (cx.CallTarget == 0 && std::any_of(cx.Down.begin(), cx.Down.end(), [](const Link& l) { return l.Func < 0; }))
            return;
        int unknownLinks = 0;
        for (std::size_t y = x + 1; y < items_.size(); ++y) {
            Candidate& cy = items_[y];
            if (cy.Removed) continue;
            if (cy.CallerSlot != 0) {
                if (cy.Anchor) break;
                continue;  // linked by the unwind table
            }
            bool qualifies;
            if (cx.CallTarget != 0) {
                qualifies = InsideFunction(cy, cx.CallTarget);
            } else {
                qualifies = (cy.Passed || cy.Anchor) && unknownLinks < 64;
                if (qualifies) ++unknownLinks;
            }
            if (qualifies && !approving && std::any_of(cy.Up.begin(), cy.Up.end(), [&](const Link& l) {
                    return l.Func >= 0 && c_.Functions[static_cast<std::size_t>(l.Func)].Approved && l.CodeAddr != cx.CallAddr;
                }))
                qualifies = false;
            if (qualifies) {
                cx.Down.push_back({static_cast<int>(y), cx.CallAddr, cx.CallTarget, callee, 0});
                cy.Up.push_back({static_cast<int>(x), cx.CallAddr, cx.CallTarget, callee, 0});
            }
            if (cy.Anchor) break;
        }
    }

    // --- RealizeOptimalLinkChains

    static constexpr std::uint64_t High(std::uint32_t h) { return std::uint64_t{h} << 32; }

    bool HasLine(const Candidate& cand) const {
        if (cand.Module < 0) return false;
        const auto& map = c_.Modules[static_cast<std::size_t>(cand.Module)].Map;
        return map != nullptr && map->LineOfAddr(IsExact(cand) ? cand.Value : cand.Value - 1) > 0;
    }

    std::uint64_t Bonus(const Link& link, const Candidate& self, const Candidate& other, std::uint64_t score) const {
        int e = 0;
        if (link.Func >= 0) {
            e = (score & High(0x20000000)) != 0 ? 28 : 14;
            if (c_.Functions[static_cast<std::size_t>(link.Func)].Approved) e += 14;
        }
        if (self.Module >= 0 && other.Module >= 0 && c_.Modules[static_cast<std::size_t>(self.Module)].Map != nullptr) {
            const bool mine = HasLine(self), theirs = HasLine(other);
            e += mine && theirs ? 9 : mine ? 6 : 3;
        }
        return std::uint64_t{1} << e;
    }

    static std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

    // Scores the links of one chain, best first, and returns the best score of its start.
    // Backward (up-links) the start is b and the end a, a = -1 being the open outer end that any
    // candidate without a caller reaches; forward (down-links) the start is a and the end b.
    std::uint64_t Score(int a, int b, bool forward, std::vector<std::uint64_t>& best, std::vector<int>& chosen) {
        constexpr std::uint64_t kFloor = High(0x10000000);
        const int end = forward ? b : a;
        const int first = forward ? b - 1 : a + 1, last = forward ? a : b, step = forward ? -1 : 1;
        for (int i = first; forward ? i >= last : i <= last; i += step) {
            Candidate& self = items_[static_cast<std::size_t>(i)];
            best[static_cast<std::size_t>(i)] = kFloor;
            chosen[static_cast<std::size_t>(i)] = -1;
            std::vector<Link>& links = forward ? self.Down : self.Up;
            for (std::size_t li = 0; li < links.size(); ++li) {
                Link& l = links[li];
                const int other = l.Item;
                if (forward ? (other <= i || other > b) : (other < a || other >= i)) continue;
                const Candidate& next = items_[static_cast<std::size_t>(other)];
                std::uint64_t score;
                if (other == end || (a < 0 && !forward && !HasUpWithin(next, a))) {
                    score = High(l.Func >= 0 ? 0x70000000 : 0x50000000);
                } else {
                    score = best[static_cast<std::size_t>(other)];
                    if (score <= kFloor) continue;
                }
                if (l.Func < 0) score &= ~High(0x20000000);
                score = SaturatingAdd(score, Bonus(l, self, next, score));
                l.Score = score;
                if (score > best[static_cast<std::size_t>(i)]) {
                    best[static_cast<std::size_t>(i)] = score;
                    chosen[static_cast<std::size_t>(i)] = static_cast<int>(li);
                }
            }
            if ((i & 255) == 0 && (Aborted() || OverBudget())) return kFloor;
        }
        return best[static_cast<std::size_t>(forward ? a : b)];
    }

    bool HasUpWithin(const Candidate& c, int a) const {
        return std::any_of(c.Up.begin(), c.Up.end(), [&](const Link& l) { return l.Item > a; });
    }

    void Realize(int a, int b) {
        if (b - a < 2 && a >= 0) return;
        for (int i = a + 1; i < b; ++i) items_[static_cast<std::size_t>(i)].Removed = true;
        std::vector<std::uint64_t> bestF(items_.size()), bestB(items_.size());
        std::vector<int> chosenF(items_.size(), -1), chosenB(items_.size(), -1);
        std::uint64_t forward = 0;
        if (a >= 0) forward = Score(a, b, true, bestF, chosenF);
        if (a >= 0 && (forward & High(0x40000000)) != 0) {
            for (int x = a; x != b && x >= 0;) {
                const int li = chosenF[static_cast<std::size_t>(x)];
                if (li < 0) break;
                Candidate& cx = items_[static_cast<std::size_t>(x)];
                cx.Chosen = li;
                x = cx.Down[static_cast<std::size_t>(li)].Item;
                items_[static_cast<std::size_t>(x)].Removed = false;
            }
            return;
        }
        Score(a, b, false, bestB, chosenB);
        for (int y = b; y > a;) {
            const int li = chosenB[static_cast<std::size_t>(y)];
            if (li < 0) break;
            Candidate& cy = items_[static_cast<std::size_t>(y)];
            cy.Chosen = li;
            y = cy.Up[static_cast<std::size_t>(li)].Item;
            if (y > a || a < 0) items_[static_cast<std::size_t>(y)].Removed = false;
            if (y == a) break;
        }
    }

    void RealizeChains() {
        const int high = static_cast<int>(items_.size()) - 1;
        int b = -1;
        for (int i = high; i >= 0; --i) {
            if (!items_[static_cast<std::size_t>(i)].Anchor) continue;
            if (b >= 0) Realize(i, b);
            b = i;
            Progress(static_cast<int>((high - i) * 350 / std::max(1, high)) + 650);
            if (Aborted() || OverBudget()) return;
        }
        if (b >= 0) Realize(-1, b);
    }

    // A debugger that calls into the program keeps the instruction it interrupted to itself. The
    // thread was in the function the innermost frame's call leads to (through a PLT entry or a
    // stub's jump): its own frame, or a leaf without one, such as a system call's wrapper. It
    // is named at its entry; a call through a register names nothing.
    void AddInterruptedCallee() {
        auto inner = std::find_if(items_.rbegin(), items_.rend(), [](const Candidate& c) { return !c.Removed; });
        if (inner == items_.rend() || !inner->Passed || inner->Exact || inner->CallTarget == 0) return;
        std::uintptr_t target = inner->CallTarget;
        for (int hop = 0; hop < kMaxJumpHops; ++hop) {
            std::uintptr_t ip = target, next = 0;
            for (int i = 0; i < 3 && next == 0; ++i) {
                TInstructionRec rec;
                DecodeInstructionEx(ip, rec, snapshot_.get());
                if (!rec.Valid || rec.IsCallInstr) break;
                const std::uint16_t op = rec.OpcodeWord;
                if (rec.IsJumpInstr) {
                    const bool conditional = (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) ||
                                             (op >= 0x0F80 && op <= 0x0F8F);
                    if (!conditional) next = rec.BranchTarget;
                    break;
                }
                // A stub's jump comes after an endbr64 or no-ops only.
                if (op != 0x0F1E && op != 0x90 && op != 0x0F1F) break;
                ip = rec.NextAddr;
            }
            if (next == 0) break;
            target = next;
        }
        Candidate top;
        top.Value = target;
        top.Exact = top.Anchor = true;
        Test(top);
        if (!top.Passed || top.FuncEntry != target) return;
        items_.push_back(std::move(top));
    }

    // --- FillFinalOutput

    void FillFinalOutput() {
        bool first = true;
        for (std::size_t k = items_.size(); k-- > 0;) {
            Candidate& cand = items_[k];
            if (cand.Removed) continue;
            cand.CodeAddr = cand.Passed ? cand.CallAddr : cand.Value;
            if (first) {
                out_.ExceptCodeAddress = cand.CodeAddr;
                first = false;
            }
            const int module = cand.Module >= 0 ? cand.Module : ModuleOf(c_, cand.CodeAddr);
            if (module < 0) {
                cand.ModuleName = u"???";
                continue;
            }
            const ModuleEntry& m = c_.Modules[static_cast<std::size_t>(module)];
            cand.ModuleName = m.Name;
            cand.ModuleRelative = cand.CodeAddr - m.Module.Handle;
            if (cand.Func >= 0) {
                const FunctionEntry& f = c_.Functions[static_cast<std::size_t>(cand.Func)];
                cand.Function = f.Name;
                cand.FunctionAddr = f.Entry;
            }
            if (m.Map == nullptr) continue;
            // A signal trampoline's unwind entry starts a byte early (for unwinders that look up
            // return addresses less one); its name starts at the address itself.
            if (cand.Exact) {
                const TMfPublic p = m.Map->PublicOfAddr(cand.CodeAddr);
                if (p.Valid && p.Address == cand.CodeAddr) {
                    cand.Function = p.Name;
                    cand.FunctionAddr = p.Address;
                }
            }
            if (cand.Function.empty()) {
                const TMfPublic p = m.Map->PublicOfAddr(cand.CodeAddr);
                if (p.Valid) {
                    cand.Function = p.Name;
                    cand.FunctionAddr = p.Address;
                }
            }
            cand.Unit = m.Map->SegmentOfAddr(mcCode, cand.CodeAddr).Unit;
            const std::int32_t line = std::max(0, m.Map->LineOfAddr(cand.CodeAddr));
            cand.RelLine = line;
            if (in_.ShowRelativeLines && line > 0 && cand.FunctionAddr != 0) {
                const std::int32_t firstLine = std::max(0, m.Map->LineOfAddr(cand.FunctionAddr));
                cand.Line = line;
                cand.RelLine = line - firstLine;
            }
            if (!m.Map->MinDebugInfo.empty()) {
                const WideString entry = m.Name + u"|" + Utf8ToWide(m.Map->MinDebugInfo);
                if (std::none_of(out_.MinDebugInfo.begin(), out_.MinDebugInfo.end(),
                                 [&](const WideString& e) { return EqualTextW(e, entry); }))
                    out_.MinDebugInfo.push_back(entry);
            }
        }
    }

    // --- ComposeResult

    void Compose() {
        std::vector<trace_detail::TComposeLine> lines;
        std::vector<std::uintptr_t> relatives, functions;
        std::uintptr_t previous = 0;
        bool any = false;
        for (std::size_t k = items_.size(); k-- > 0;) {
            const Candidate& cand = items_[k];
            if (cand.Removed) continue;
            const bool creator = k == 0 && in_.CreatorAddress != 0;
            const bool ugly = cand.RelLine <= 0 && cand.Line <= 0;
            const bool print = cand.Real || cand.Exact || creator ||
                               (!cand.Function.empty() && (!ugly || !in_.HideUglyItems) && (!any || cand.CodeAddr != previous));
            if (!print) continue;
            trace_detail::TComposeLine line;
            line.Item.Address = cand.CodeAddr;
            line.OffsetKnown = cand.FunctionAddr != 0 && cand.FunctionAddr <= cand.CodeAddr;
            line.Item.Offset = line.OffsetKnown ? cand.CodeAddr - cand.FunctionAddr : 0;
            line.Item.Module = cand.ModuleName;
            line.Item.Unit = cand.Unit;
            line.Item.Line = cand.Line;
            line.Item.RelLine = cand.RelLine;
            line.Item.Function = cand.Function;
            lines.push_back(line);
            relatives.push_back(cand.Module >= 0 || cand.ModuleName != u"???" ? cand.ModuleRelative : cand.CodeAddr);
            functions.push_back(cand.FunctionAddr);
            previous = cand.CodeAddr;
            any = true;
        }
        out_.Text = trace_detail::ComposeColumns(lines, in_.ShowRelativeAddresses, in_.ShowRelativeLines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out_.Trace.push_back(lines[i].Item);
            const std::uint32_t value = trace_detail::FrameValue(lines[i].Item, functions[i], relatives[i]);
            const bool positive = lines[i].Item.RelLine > 0;
            if (i == 0) {
                out_.CallStackTop = out_.CallStackRunning = value;
                out_.HasLineInfo = positive;
            } else {
                out_.CallStackRunning = Crc32Update(out_.CallStackRunning, &value, 4);
                out_.HasLineInfo = out_.HasLineInfo || positive;
            }
            if (out_.FunctionAddress == 0 && functions[i] != 0) {
                out_.FunctionAddress = functions[i];
                out_.Function = lines[i].Item.Function;
            }
        }
    }

    const TTraceInput& in_;
    TTraceOutput& out_;
    Caches& c_;
    Clock::time_point started_;
    Clock::duration loadingBefore_;
    TSnapshot snapshot_;
    std::uintptr_t bottom_ = 0, top_ = 0, current_ = 0;
    std::vector<Candidate> items_;
    std::unordered_set<std::uintptr_t> framePositions_, skipNext_;
    // The unwind tables' walk: a return address's slot -> its value, and a frame's slot (0 for
    // the current address) -> its caller's slot.
    std::unordered_map<std::uintptr_t, std::uintptr_t> provenValue_, provenCaller_;
    std::vector<StackRange> ranges_;  // the given stack, then those the walk crossed onto (outer)
    std::unordered_set<std::uintptr_t> exactSlots_;  // proven slots that hold code addresses as they are
    bool stackPointerLost_ = false;  // the stack pointer lies outside the stack
    std::uintptr_t movedTop_ = 0;    // the end of the other mapping the stack pointer was moved into
    std::uintptr_t firstHigh_ = 0;   // the first range's end as it was given
    bool currentReturns_ = false;    // the current address is a return address (a raise's)
    std::uintptr_t realSlot_ = 0;    // where the walk found the current address as a return address
    static constexpr std::size_t kMaxWalk = 1 << 20;
    static constexpr std::size_t kMaxFoldPeriod = 64;
    std::unordered_map<std::uintptr_t, std::vector<std::uintptr_t>> destinations_;
    static constexpr int kMaxJumpHops = 3;
    static constexpr std::size_t kMaxDestinations = 64;
    bool failed_ = false;
    bool budgetOut_ = false;
};

// The end of the calling thread's stack; asked once per thread (for the main thread glibc reads
// /proc/self/maps to answer).
bool CurrentStackTop(std::uintptr_t& top) {
    thread_local std::uintptr_t known = 0;
    std::uintptr_t low = 0;
    if (known == 0 &&
        !GetThreadStackBounds(CurrentThreadId(), reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), low, known))
        return false;
    top = known;
    return true;
}

} // namespace

void TraceStack(const TTraceInput& input, TTraceOutput& output) {
    std::lock_guard<std::mutex> hold(StackTraceLock());
    output = TTraceOutput{};
    std::uintptr_t bottom = input.StackBottom, top = input.StackTop, current = input.CurrentAddress;
    // Our own frame's slots hold nothing of the caller: the scan starts at our return address.
    if (bottom == 0) bottom = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) + sizeof(void*);
    if (top == 0 && !CurrentStackTop(top)) return;
    if (current == 0 && !input.IsException) current = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    Caches& caches = TraceCaches();
    ValidateModules(caches);
    Tracer tracer(input, output, caches);
    tracer.SetRange(bottom, top, current);
    tracer.Run();
    if (tracer.Aborted()) return;
}

void ClearStackTraceCaches() {
    std::lock_guard<std::mutex> hold(StackTraceLock());
    TraceCaches() = Caches{};
}

WideString FormatStackLine(std::uintptr_t address, bool showRelativeAddress, bool showRelativeLine) {
    WideString text = Hex(address, kAddressDigits);
    WideString module, unit, name;
    std::int32_t line = 0;
    std::uintptr_t publicAddr = 0;
    const bool known = GetAddrInfo(address, module, unit, line, publicAddr, name) && publicAddr != 0;
    if (showRelativeAddress)
        text += u" +" + (known && publicAddr <= address ? Hex(address - publicAddr, 1) : WideString(u"0"));
    if (!known) return text + u" ???";
    text += u" " + PathFileNameW(module) + u" " + unit + u" ";
    if (line > 0) {
        text += Decimal(line) + u" ";
        if (showRelativeLine) {
            std::int32_t first = 0;
            std::uintptr_t last = 0, next = 0;
            CachedLineOfAddr.load()(publicAddr, first, last, next);
            text += first < 0 ? WideString(u"+0 ") : u"+" + Decimal(line - first) + u" ";
        }
    }
    return text + name;
}

WideString InternalErrorText(const WideString& step, std::uintptr_t exceptionAddress) {
    WideString text = u">> internal error in " + step;
    if (exceptionAddress != 0) text += u":\r\n" + FormatStackLine(exceptionAddress, false, false);
    return text;
}

WideString StepErrorText(const WideString& step, std::uintptr_t exceptionAddress, bool isException,
                         std::uintptr_t currentAddress) {
    WideString text = InternalErrorText(step, exceptionAddress);
    if (isException) text += u"\r\n>> original exception location: \r\n" + FormatStackLine(currentAddress, false, false);
    return text;
}

namespace trace_detail {

void RemoveRecursion(const std::vector<std::uintptr_t>& values, std::vector<bool>& removed,
                     const std::vector<bool>& keep, const std::function<bool()>& stop) {
    const std::size_t n = values.size();
    removed.resize(n, false);
    auto previousKept = [&](std::size_t i) -> long {
        for (long j = static_cast<long>(i) - 1; j >= 0; --j)
            if (!removed[static_cast<std::size_t>(j)]) return j;
        return -1;
    };
    for (bool changed = true; changed;) {
        changed = false;
        // The nearest earlier entry of each value, rebuilt per pass.
        std::unordered_map<std::uintptr_t, std::vector<std::size_t>> at;
        for (std::size_t i = 0; i < n; ++i)
            if (!removed[i]) at[values[i]].push_back(i);
        for (std::size_t k = n; k-- > 1;) {
            if (removed[k]) continue;
            if (stop && (k & 1023) == 0 && stop()) return;
            const auto& same = at[values[k]];
            const auto pos = std::lower_bound(same.begin(), same.end(), k);
            long e = -1;
            for (auto it = pos; it != same.begin();) {
                --it;
                if (!removed[*it]) {
                    e = static_cast<long>(*it);
                    break;
                }
            }
            if (e < 0) continue;
            std::size_t between = 0;
            for (std::size_t j = static_cast<std::size_t>(e) + 1; j < k; ++j)
                if (!removed[j]) ++between;
            if (static_cast<std::size_t>(e) < between) continue;
            long a = static_cast<long>(k), b = e;
            bool equal = true;
            for (std::size_t s = 0; s < between && equal; ++s) {
                a = previousKept(static_cast<std::size_t>(a));
                b = previousKept(static_cast<std::size_t>(b));
                equal = a >= 0 && b >= 0 && values[static_cast<std::size_t>(a)] == values[static_cast<std::size_t>(b)];
            }
            if (!equal) continue;
            bool kept = false;
            for (std::size_t j = static_cast<std::size_t>(e) + 1; j <= k && !kept; ++j) kept = j < keep.size() && keep[j];
            if (kept) continue;
            for (std::size_t j = static_cast<std::size_t>(e) + 1; j <= k; ++j) removed[j] = true;
            changed = true;
        }
    }
}

std::uint32_t FrameValue(const TStackItem& item, std::uintptr_t functionAddress, std::uintptr_t moduleRelative) {
    if (functionAddress == 0 || item.Module.empty() || item.Module == u"???" || item.Function.empty())
        return static_cast<std::uint32_t>(moduleRelative);
    auto add = [](std::uint32_t crc, const WideString& text) {
        const WideString lower = LowerW(text);
        std::string bytes;
        for (char16_t ch : lower) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        }
        return Crc32Update(crc, bytes.data(), bytes.size());
    };
    std::uint32_t crc = add(static_cast<std::uint32_t>(item.Offset), item.Module);
    if (!item.Unit.empty()) crc = add(crc, item.Unit);
    return add(crc, item.Function);
}

// The relative-line column of a line: "+12", or "-317" for a line before the function's first.
static WideString RelativeLineText(const TStackItem& item, bool showRelativeLines) {
    if (item.RelLine == 0 && item.Line <= 0) return {};
    return (showRelativeLines && item.RelLine >= 0 ? u"+" : u"") + Decimal(item.RelLine);
}

WideString ComposeColumns(const std::vector<TComposeLine>& lines, bool showRelativeAddresses, bool showRelativeLines) {
    std::size_t relW = 0, modW = 0, unitW = 0, lineW = 0, relLineW = 0;
    for (const TComposeLine& l : lines) {
        relW = std::max(relW, Hex(l.Item.Offset, 1).size() + 1 + 1);
        modW = std::max(modW, l.Item.Module.size() + 1);
        unitW = std::max(unitW, l.Item.Unit.size() + 1);
        lineW = std::max(lineW, (l.Item.Line > 0 ? Decimal(l.Item.Line).size() : 0) + 1);
        relLineW = std::max(relLineW, RelativeLineText(l.Item, showRelativeLines).size() + 1);
    }
    auto padRight = [](WideString s, std::size_t w) {
        if (s.size() < w) s.append(w - s.size(), u' ');
        return s;
    };
    auto padLeft = [](WideString s, std::size_t w) {
        if (s.size() < w) s.insert(0, w - s.size(), u' ');
        return s;
    };
    WideString text;
    for (const TComposeLine& l : lines) {
        text += u"\r\n" + Hex(l.Item.Address, kAddressDigits) + u" ";
        if (showRelativeAddresses) {
            const std::size_t digits = relW - 2;
            text += u"+" + (l.OffsetKnown ? Hex(l.Item.Offset, static_cast<int>(digits)) : WideString(digits, u'0')) + u" ";
        }
        text += padRight(l.Item.Module, modW) + padRight(l.Item.Unit, unitW);
        text += padLeft(l.Item.Line > 0 ? Decimal(l.Item.Line) : WideString(), lineW);
        text += padLeft(RelativeLineText(l.Item, showRelativeLines), relLineW) + u" " + l.Item.Function;
    }
    if (!text.empty()) text.erase(0, 2);
    return text;
}

} // namespace trace_detail

} // namespace txdv::vel
