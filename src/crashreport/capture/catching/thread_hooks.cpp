#include "crashreport/capture/catching/thread_hooks.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "crashreport/capture/catching/patch.h"
#include "crashreport/capture/catching/signals.h"
#include "crashreport/foundation/modules/got.h"
#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {
namespace {

using TCreateProc = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using TSetNameProc = int (*)(pthread_t, const char*);

// Per hooked module: the range of its segments and what its slots held, for chaining each call to
// the routine the calling module would have reached.
struct TModuleRec {
    std::uintptr_t Low = 0, High = 0;
    std::uintptr_t PreviousCreate = 0, PreviousSetName = 0;
};

// The records are never destroyed: threads start and end through the hooks while exit() runs
// the static destructors.
std::mutex hooksLock;  // guards the records below against install and removal
std::vector<TModuleRec>& modules = *new std::vector<TModuleRec>;
std::vector<std::uintptr_t>& slots = *new std::vector<std::uintptr_t>;
std::atomic<bool> installed{false};
std::atomic<std::uintptr_t> fallbackCreate{0}, fallbackSetName{0};

// The threads started through our frame, to find a thread id by its pthread_t. A pthread_t is
// handed out again for a later thread: the later one replaces the entry.
std::mutex framesLock;
std::unordered_map<pthread_t, std::uint32_t>& frames = *new std::unordered_map<pthread_t, std::uint32_t>;

struct TStartRecord {
    void* (*Start)(void*) = nullptr;
    void* Arg = nullptr;
    std::uintptr_t Creator = 0;
    std::uint32_t CreatorThreadId = 0;
    WideString Text;
    // The boot clock's tick before the thread was made, and after (once pthread_create returned):
    // the kernel stamps the thread's start between them.
    std::uint64_t TicksBefore = 0;
    std::atomic<std::uint64_t> TicksAfter{0};
    std::atomic<int> Holders{2};  // the creator and the new thread: the last one deletes it
};

void DropRecord(TStartRecord* record) {
    if (record->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

std::uintptr_t PreviousFor(std::uintptr_t caller, bool create) {
    {
        std::lock_guard<std::mutex> lock(hooksLock);
        for (const TModuleRec& m : modules) {
            if (caller < m.Low || caller >= m.High) continue;
            const std::uintptr_t p = create ? m.PreviousCreate : m.PreviousSetName;
            if (p != 0) return p;
        }
    }
    return create ? fallbackCreate.load() : fallbackSetName.load();
}

void FrameCleanup(void*) {
    const std::uint32_t tid = CurrentThreadId();
    SetFramedThreadInfo(tid, nullptr, {}, 0, 0);
    {
        std::lock_guard<std::mutex> lock(framesLock);
        const auto frame = frames.find(::pthread_self());
        if (frame != frames.end() && frame->second == tid) frames.erase(frame);
    }
    ReleaseThreadAltStack();
}

void* ThreadFrame(void* parameter) {
    auto* record = static_cast<TStartRecord*>(parameter);
    void* (*start)(void*) = record->Start;
    void* arg = record->Arg;
    const std::uint32_t tid = CurrentThreadId();
    SetThreadAltStack();
    {
        std::lock_guard<std::mutex> lock(framesLock);
        frames[::pthread_self()] = tid;
    }
    // Mostly without reading the thread's stat file, which would cost more than making the thread.
    const TThreadHandle handle =
        CurrentThreadHandleMadeBetween(tid, record->TicksBefore, record->TicksAfter.load(std::memory_order_acquire));
    // FrameCleanup removes the node, however the thread ends.
    SetFramedThreadInfo(tid, &handle, record->Text, record->CreatorThreadId, record->Creator);
    DropRecord(record);
    void* result = nullptr;
    pthread_cleanup_push(&FrameCleanup, nullptr);
    result = start(arg);
    pthread_cleanup_pop(1);
    return result;
}

// Code of the C and C++ runtime libraries (and the sanitizers' runtimes): std::thread and the
// like call pthread_create from there on behalf of the program. The module comes from the
// loader's lock-free lookup, not dladdr: a thread made while a report is under way must not wait
// for the loader's lock, which a thread faulting inside dlopen holds. The program, which the
// loader leaves unnamed, is none of them.
bool InRuntimeLibrary(std::uintptr_t address) {
    static const char* const runtimes[] = {"libc.so",   "libstdc++.so", "libgcc_s.so", "libm.so",   "libpthread.so",
                                           "ld-linux",  "libc++.so",    "libc++abi.so", "libasan.so", "libubsan.so"};
    dl_find_object found{};
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0 || found.dlfo_link_map == nullptr ||
        found.dlfo_link_map->l_name == nullptr)
        return false;
    const char* name = found.dlfo_link_map->l_name;
    const char* slash = std::strrchr(name, '/');
    const char* file = slash != nullptr ? slash + 1 : name;
    return std::any_of(std::begin(runtimes), std::end(runtimes),
                       [&](const char* r) { return std::strncmp(file, r, std::strlen(r)) == 0; });
}

// The frames of runtime functions that call pthread_create, learnt from the walks: per return
// address, how far the caller's frame reaches above its callee's (the difference of their CFAs).
// Such a frame has one size at its call, so the next thread made from there finds its creator
// with a read or two from the hook's own frame; an unwind costs more than making the thread.
class TRuntimeFrames {
public:
    std::uintptr_t SizeAt(std::uintptr_t returnAddress) {
        std::lock_guard<std::mutex> lock(lock_);
        for (std::size_t i = 0; i < count_; ++i)
            if (known_[i].first == returnAddress) return known_[i].second;
        return 0;
    }
    void Learn(std::uintptr_t returnAddress, std::uintptr_t size) {
        std::lock_guard<std::mutex> lock(lock_);
        for (std::size_t i = 0; i < count_; ++i)
            if (known_[i].first == returnAddress) return;
        if (count_ < known_.size()) known_[count_++] = {returnAddress, size};
    }

private:
    std::mutex lock_;
    std::array<std::pair<std::uintptr_t, std::uintptr_t>, 64> known_{};
    std::size_t count_ = 0;
};
TRuntimeFrames& runtimeFrames = *new TRuntimeFrames;

// The walk up from the hook, which stops as soon as the creator is known. The unwinder gives, for
// a frame, the CFA of the frame it called: the stack pointer of that frame at its call.
struct TCreatorSearch {
    std::uintptr_t ReturnAddress = 0;
    std::uintptr_t HookCfa = 0;     // the hook's frame as the hook itself sees it
    bool ClassThread = false;
    int Walked = 0;
    bool Reached = false;           // the hook's return address is passed
    bool Learning = false;          // the hook's frame is where the walk says: sizes can be learnt
    std::uintptr_t RuntimeIp = 0;   // the frame before, when it is a runtime function's
    std::uintptr_t RuntimeSp = 0;   // and its stack pointer at its call
    std::uintptr_t Candidate = 0;   // the first frame from there outside the runtime libraries
    std::uintptr_t Found = 0;
};

_Unwind_Reason_Code SearchCreator(_Unwind_Context* context, void* data) {
    auto& s = *static_cast<TCreatorSearch*>(data);
    if (++s.Walked > 48) return _URC_END_OF_STACK;
    const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    const auto sp = static_cast<std::uintptr_t>(_Unwind_GetCFA(context));
    if (!s.Reached && ip != s.ReturnAddress) return _URC_NO_REASON;
    if (!s.Reached) s.Learning = s.HookCfa != 0 && sp == s.HookCfa;
    s.Reached = true;
    if (s.Learning && s.RuntimeIp != 0 && sp > s.RuntimeSp) runtimeFrames.Learn(s.RuntimeIp, sp - s.RuntimeSp);
    s.RuntimeIp = 0;
    if (s.Candidate == 0) {
        if (InRuntimeLibrary(ip)) {
            s.RuntimeIp = ip;
            s.RuntimeSp = sp;
            return _URC_NO_REASON;
        }
        s.Candidate = ip;
        if (s.ClassThread) return _URC_NO_REASON;
    }
    s.Found = ip;
    return _URC_END_OF_STACK;
}

// The creator from the frame sizes learnt before: up from the hook's frame through the runtime
// functions (returnAddress lies in one) to the first return address outside them; 0 where a size
// is not known yet.
std::uintptr_t CreatorFromKnownFrames(std::uintptr_t returnAddress, std::uintptr_t hookCfa) {
    std::uintptr_t ip = returnAddress, cfa = hookCfa;
    for (int depth = 0; depth < 8; ++depth) {
        const std::uintptr_t size = runtimeFrames.SizeAt(ip);
        if (size == 0) return 0;
        cfa += size;
        if (!SafeRead(cfa - sizeof ip, &ip, sizeof ip, nullptr)) return 0;
        if (!InRuntimeLibrary(ip)) return ip;
    }
    return 0;
}

// The call that made the thread: the first return address at or above returnAddress (the
// hook's own) outside the runtime libraries. For a QThread the frame of QThread::start, which
// calls pthread_create, gives way to its caller. The return address itself when the stack
// cannot be walked that far.
__attribute__((noinline)) std::uintptr_t CreatorOf(std::uintptr_t returnAddress, std::uintptr_t hookCfa,
                                                   bool classThread) {
    // Without a QThread the hook's caller is a runtime function.
    if (!classThread) {
        if (const std::uintptr_t known = CreatorFromKnownFrames(returnAddress, hookCfa)) return known;
    }
    TCreatorSearch search;
    search.ReturnAddress = returnAddress;
    search.HookCfa = hookCfa;
    search.ClassThread = classThread;
    _Unwind_Backtrace(&SearchCreator, &search);
    if (search.Found != 0) return search.Found;
    return search.Candidate != 0 ? search.Candidate : returnAddress;
}

int CreateHook(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    const auto returnAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto previous = reinterpret_cast<TCreateProc>(PreviousFor(returnAddress, true));
    if (previous == nullptr) return EAGAIN;
    if (!installed.load(std::memory_order_relaxed) || start == nullptr) return previous(thread, attr, start, arg);
    auto* record = new (std::nothrow) TStartRecord;
    if (record == nullptr) return previous(thread, attr, start, arg);
    record->Start = start;
    record->Arg = arg;
    record->CreatorThreadId = CurrentThreadId();
    // The runtime libraries start their threads (std::thread) with a state object of their own,
    // never a QThread; a routine of the program's that starts one is its creator itself.
    const bool runtimeCaller = InRuntimeLibrary(returnAddress);
    std::string className;
    const bool classThread = !runtimeCaller && CheckObjectEx(arg, &className, nullptr, "QThread");
    if (classThread) record->Text = Utf8ToWide(className);
    const auto hookCfa = reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
    record->Creator = runtimeCaller || classThread ? CreatorOf(returnAddress, hookCfa, classThread) : returnAddress;
    record->TicksBefore = BootClockTicks();
    const int result = previous(thread, attr, &ThreadFrame, record);
    if (result != 0) {
        delete record;
        return result;
    }
    record->TicksAfter.store(BootClockTicks(), std::memory_order_release);
    DropRecord(record);
    return result;
}

int SetNameHook(pthread_t thread, const char* name) {
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto previous = reinterpret_cast<TSetNameProc>(PreviousFor(caller, false));
    if (previous == nullptr) return ENOENT;
    const int result = previous(thread, name);
    if (result != 0 || !installed.load(std::memory_order_relaxed) || name == nullptr) return result;
    std::uint32_t tid = 0;
    if (::pthread_equal(thread, ::pthread_self())) {
        tid = CurrentThreadId();
    } else {
        std::lock_guard<std::mutex> lock(framesLock);
        const auto frame = frames.find(thread);
        if (frame != frames.end()) tid = frame->second;
    }
    if (tid != 0) SetThreadInfo(tid, nullptr, Utf8ToWide(name), 0, 0, {});
    return result;
}

struct TModuleSpan {
    std::uintptr_t Handle = 0, Low = 0, High = 0;
};

std::vector<TModuleSpan> LoadedModules() {
    std::vector<TModuleSpan> spans;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        TModuleSpan s{m.Handle, ~std::uintptr_t{0}, 0};
        const auto* phdr = static_cast<const ElfW(Phdr)*>(m.Phdrs);
        for (int i = 0; i < m.PhdrCount; ++i) {
            if (phdr[i].p_type != PT_LOAD) continue;
            s.Low = std::min<std::uintptr_t>(s.Low, m.Bias + phdr[i].p_vaddr);
            s.High = std::max<std::uintptr_t>(s.High, m.Bias + phdr[i].p_vaddr + phdr[i].p_memsz);
        }
        if (s.Handle != 0 && s.High > s.Low) spans.push_back(s);
        return false;
    });
    return spans;
}

} // namespace

bool InstallThreadCreationHooks() {
    std::lock_guard<std::mutex> install(hooksLock);
    if (installed.load()) return false;
    const auto createHook = reinterpret_cast<std::uintptr_t>(&CreateHook);
    const auto setNameHook = reinterpret_cast<std::uintptr_t>(&SetNameHook);
    modules.clear();
    slots.clear();
    for (const TModuleSpan& span : LoadedModules()) {
        std::vector<TImportSlot> imports;
        if (!GetImportSlots(span.Handle, imports, {"pthread_create", "pthread_setname_np"})) continue;
        TModuleRec rec{span.Low, span.High, 0, 0};
        for (const TImportSlot& s : imports) {
            const bool create = s.Name == "pthread_create";
            if (!create && s.Name != "pthread_setname_np") continue;
            const std::uintptr_t hook = create ? createHook : setNameHook;
            if (s.Target == hook || s.Target == 0) continue;
            // The previous routine is known before the slot leads to us.
            std::uintptr_t& previous = create ? rec.PreviousCreate : rec.PreviousSetName;
            if (previous == 0) previous = s.Target;
            auto& fallback = create ? fallbackCreate : fallbackSetName;
            if (fallback.load() == 0) fallback = s.Target;
            if (std::find_if(modules.begin(), modules.end(), [&](const TModuleRec& m) { return m.Low == rec.Low; }) ==
                modules.end())
                modules.push_back(rec);
            else
                modules.back() = rec;
            if (PatchPointer(s.Address, hook)) slots.push_back(s.Address);
        }
    }
    installed = !slots.empty();
    return installed.load();
}

void RemoveThreadCreationHooks() {
    std::lock_guard<std::mutex> lock(hooksLock);
    if (!installed.load()) return;
    installed = false;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) RestoreCodePatch(*it);
    slots.clear();
    // The module records stay: a call that read our hook from a slot just before may still arrive.
}

bool ThreadCreationHooksInstalled() { return installed.load(); }

int ThreadHookSlotCount() {
    std::lock_guard<std::mutex> lock(hooksLock);
    return static_cast<int>(slots.size());
}

} // namespace txdv::vel
