#include "crashreport/capture/catching/thread_hooks.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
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

// The threads started through our frame, to find a thread id by its pthread_t.
std::mutex framesLock;
std::vector<std::pair<pthread_t, std::uint32_t>>& frames = *new std::vector<std::pair<pthread_t, std::uint32_t>>;

struct TStartRecord {
    void* (*Start)(void*) = nullptr;
    void* Arg = nullptr;
    std::uintptr_t Creator = 0;
    std::uint32_t CreatorThreadId = 0;
    WideString Text;
};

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
    SetThreadInfo(tid, nullptr, {}, 0, 0, {});
    {
        std::lock_guard<std::mutex> lock(framesLock);
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [&](const auto& f) { return f.second == tid; }),
                     frames.end());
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
        frames.emplace_back(::pthread_self(), tid);
    }
    const TThreadHandle handle = CurrentThreadHandle();
    SetThreadInfo(tid, &handle, record->Text, record->CreatorThreadId, record->Creator, {});
    delete record;
    void* result = nullptr;
    pthread_cleanup_push(&FrameCleanup, nullptr);
    result = start(arg);
    pthread_cleanup_pop(1);
    return result;
}

// Code of the C and C++ runtime libraries (and the sanitizers' runtimes): std::thread and the
// like call pthread_create from there on behalf of the program. The module comes from our own
// walk of the loaded modules, not dladdr: a thread made while a report is under way must not wait
// for the loader's lock, which a thread faulting inside dlopen holds.
bool InRuntimeLibrary(std::uintptr_t address) {
    std::uintptr_t module = 0;
    std::string path;
    if (!FindModuleOfAddr(address, module, path)) return false;
    const char* slash = std::strrchr(path.c_str(), '/');
    const char* file = slash != nullptr ? slash + 1 : path.c_str();
    static const char* const runtimes[] = {"libc.so",   "libstdc++.so", "libgcc_s.so", "libm.so",   "libpthread.so",
                                           "ld-linux",  "libc++.so",    "libc++abi.so", "libasan.so", "libubsan.so"};
    return std::any_of(std::begin(runtimes), std::end(runtimes),
                       [&](const char* r) { return std::strncmp(file, r, std::strlen(r)) == 0; });
}

struct TCallerFrames {
    std::uintptr_t Addresses[48] = {};
    std::size_t Count = 0;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* data) {
    auto* frames = static_cast<TCallerFrames*>(data);
    if (frames->Count == std::size(frames->Addresses)) return _URC_END_OF_STACK;
    frames->Addresses[frames->Count++] = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

// The call that made the thread: the first return address at or above returnAddress (the
// hook's own) outside the runtime libraries. For a QThread the frame of QThread::start, which
// calls pthread_create, gives way to its caller. The return address itself when the stack
// cannot be walked that far.
__attribute__((noinline)) std::uintptr_t CreatorOf(std::uintptr_t returnAddress, bool classThread) {
    TCallerFrames frames;
    _Unwind_Backtrace(&CollectFrame, &frames);
    std::size_t i = 0;
    while (i < frames.Count && frames.Addresses[i] != returnAddress) ++i;
    while (i < frames.Count && InRuntimeLibrary(frames.Addresses[i])) ++i;
    if (classThread && i + 1 < frames.Count) ++i;
    return i < frames.Count ? frames.Addresses[i] : returnAddress;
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
    std::string className;
    const bool classThread = CheckObjectEx(arg, &className, nullptr, "QThread");
    if (classThread) record->Text = Utf8ToWide(className);
    record->Creator = CreatorOf(returnAddress, classThread);
    const int result = previous(thread, attr, &ThreadFrame, record);
    if (result != 0) delete record;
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
        for (const auto& f : frames)
            if (::pthread_equal(f.first, thread)) tid = f.second;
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
