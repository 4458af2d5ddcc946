#include "crashreport/foundation/process/thread_info.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "crashreport/foundation/modules/memory.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/process/thread_slot.h"

// Every copy of the crash reporter in the process finds the one record through this object:
// with default visibility the dynamic linker binds all copies to the first definition.
struct TThreadNameRendezvous {
    std::mutex Lock;
    txdv::vel::TThreadNameMapRec* Map = nullptr;
    bool Shared = false;
};
extern "C" __attribute__((visibility("default"))) TThreadNameRendezvous velExceptThreadNameBuf;
TThreadNameRendezvous velExceptThreadNameBuf;

namespace txdv::vel {

std::atomic<bool> NoThreadInfoCleanup{false};
std::atomic<TLeakCheckHook> LeakCheckHook{nullptr};

namespace {

void HideFromLeakCheck(const void* block) {
    if (block == nullptr) return;
    if (const TLeakCheckHook hook = LeakCheckHook.load()) hook(block);
}

PLocalBlock NewBlock(std::size_t size) {
    auto block = std::make_unique<TLocalBlock>();
    block->Bytes.assign(size, 0);
    HideFromLeakCheck(block.get());
    HideFromLeakCheck(block->Bytes.data());
    return block;
}

std::size_t AnsiLength(const TLocalBlock& block) {
    const auto zero = std::find(block.Bytes.begin(), block.Bytes.end(), std::uint8_t{0});
    return static_cast<std::size_t>(zero - block.Bytes.begin());
}

void FreeChain(std::unique_ptr<TThreadInfoNode> node) {
    // One node at a time: a long list must not recurse through the destructors.
    while (node) node = std::move(node->Next);
}

// Unlinks and returns the first node the test picks, or null; the sweep goes on past it.
template <class Pick>
std::unique_ptr<TThreadInfoNode> Unlink(TThreadNameMapRec& map, Pick pick) {
    for (std::unique_ptr<TThreadInfoNode>* link = &map.Head; *link; link = &(*link)->Next) {
        if (!pick(**link)) continue;
        std::unique_ptr<TThreadInfoNode> node = std::move(*link);
        *link = std::move(node->Next);
        if (map.SweepNext == node.get()) map.SweepNext = link->get();
        return node;
    }
    return nullptr;
}

std::unique_ptr<TThreadInfoNode> Unlink(TThreadNameMapRec& map, std::uint32_t threadId) {
    return Unlink(map, [&](const TThreadInfoNode& n) { return n.ThreadId == threadId; });
}

// Whether the thread a handle names still runs, reading its stat file only where its id may name
// another thread by now. An id this process no longer has answers ESRCH to a signal 0, without
// any file. An id still in use names the node's own thread when the node is guarded in this
// process: its thread removes it before it ends, so its id is not handed out again meanwhile.
bool HandleLive(const TThreadHandle& handle, pid_t guardedIn, pid_t pid) {
    if (!handle) return false;
    if (::syscall(SYS_tgkill, pid, static_cast<pid_t>(handle.Tid), 0) != 0 && errno == ESRCH) return false;
    return guardedIn == pid || !ThreadHandleEnded(handle);
}

// Removes the calling thread's node when the thread ends, however it ends.
struct OwnNodeGuard {
    std::uint32_t ThreadId = 0;
    ~OwnNodeGuard() {
        if (ThreadId != 0) SetThreadInfo(ThreadId, nullptr, {}, 0, 0, {});
    }
};
thread_local TThreadSlot<OwnNodeGuard> ownNode;

// Who calls: another thread, the thread itself, or the frame that starts the thread and removes
// its node itself however the thread ends (no guard is armed for it).
enum class TCaller { Unknown, Framed };

void SetThreadInfoLocked(TThreadNameMapRec& map, pid_t pid, std::uint32_t threadId, const TThreadHandle* handle,
                         const WideString& name, std::uint32_t creatorThreadId, std::uintptr_t creatorAddr,
                         const WideString& secondText, TCaller caller = TCaller::Unknown) {
    const bool keep = !name.empty() || creatorAddr != 0;
    const bool framed = caller == TCaller::Framed;
    const bool own = framed || threadId == CurrentThreadId();
    pid_t guardedIn = own ? pid : 0;
    WideString newName = name, newSecond = secondText;
    TThreadHandle taken;
    if (std::unique_ptr<TThreadInfoNode> old = Unlink(map, threadId)) {
        // A node whose thread has ended belongs to an earlier thread with the same id: Linux
        // hands ids out again quickly, and the new thread must not inherit its name.
        const bool sameThread = keep && (handle == nullptr || *handle == old->Handle) &&
                                HandleLive(old->Handle, old->GuardedIn, pid);
        if (sameThread) {
            if (newName.empty()) newName = ReadDualLocalStr(old->Name.get());
            if (newSecond.empty()) newSecond = ReadDualLocalStr(old->SecondText.get());
            if (creatorAddr == 0) creatorAddr = old->CreatorAddr;
            if (creatorThreadId == 0) creatorThreadId = old->CreatorThreadId;
            taken = old->Handle;
            if (old->GuardedIn == pid) guardedIn = pid;  // its thread's guard still holds its id
        }
    }
    if (!keep) {
        if (own) {
            if (OwnNodeGuard* guard = ownNode.Existing()) guard->ThreadId = 0;
        }
        return;
    }
    // The calling thread's own handle names a running thread: no file needs to say so.
    if (!taken && handle != nullptr && (own ? handle->Tid == threadId : HandleLive(*handle, 0, pid))) taken = *handle;
    if (!taken) taken = OpenThreadHandle(threadId);
    if (!taken) return;
    auto node = std::make_unique<TThreadInfoNode>();
    HideFromLeakCheck(node.get());
    node->ThreadId = threadId;
    node->Name = NewDualLocalStr(newName);
    node->SecondText = NewDualLocalStr(newSecond);
    node->CreatorAddr = creatorAddr;
    node->CreatorThreadId = creatorThreadId;
    node->Handle = taken;
    node->GuardedIn = guardedIn;
    node->Next = std::move(map.Head);
    map.Head = std::move(node);
    if (own && !framed) ownNode->ThreadId = threadId;
}

// Looks at the next SweepPerCall nodes, round the list call by call, and removes those of
// ended threads: the work of a call does not grow with the threads alive.
void SweepEndedThreads(TThreadNameMapRec& map, pid_t pid) {
    for (int i = 0; i < SweepPerCall; ++i) {
        TThreadInfoNode* node = map.SweepNext != nullptr ? map.SweepNext : map.Head.get();
        if (node == nullptr) return;
        map.SweepNext = node->Next.get();
        if (!HandleLive(node->Handle, node->GuardedIn, pid))
            Unlink(map, [&](const TThreadInfoNode& n) { return &n == node; });
    }
}

WideString HexId(std::uint32_t threadId) { return UIntToHexPadW(threadId, 1, u'0'); }

const char16_t* const kHiddenNames[] = {u"-", u"velExcept - AntiFreezeThread", u"velExcept - HandleExceptionThread",
                                        u"velExcept - TraceProcessThread"};

bool IsHiddenName(const WideString& name) {
    return std::any_of(std::begin(kHiddenNames), std::end(kHiddenNames), [&](const char16_t* h) { return name == h; });
}

// The UTF-8 name cut to the 15 bytes comm holds, never inside a character.
std::string CommName(const WideString& name) {
    std::string utf8 = WideToUtf8(name);
    if (utf8.size() > 15) {
        std::size_t cut = 15;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        utf8.resize(cut);
    }
    return utf8;
}

// The name the system holds for a thread: its comm, set by whoever named it (prctl,
// pthread_setname_np, ours). A thread nobody named carries the program's name, as the main
// thread does; that names nothing.
WideString CommNameOf(std::uint32_t threadId) {
    const auto read = [](const char* path) {
        char buffer[64] = {};
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string();
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
        return text;
    };
    if (threadId == 0 || threadId == MainThreadId()) return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    const std::string comm = read(path);
    if (comm.empty() || comm == read("/proc/self/comm")) return {};
    return Utf8ToWide(comm);
}

// Our own threads' names as their comm holds them, cut to 15 bytes.
bool IsHiddenCommName(const WideString& comm) {
    const std::string utf8 = WideToUtf8(comm);
    return std::any_of(std::begin(kHiddenNames), std::end(kHiddenNames),
                       [&](const char16_t* h) { return CommName(h) == utf8; });
}

} // namespace

mode_t InitSharedSecurity() { return 0600; }

PLocalBlock NewDualLocalStr(const WideString& text) {
    if (text.empty()) return nullptr;
    const AnsiString ansi = WideToAnsi(text);
    const bool needsWide =
        AnsiToWide(ansi) != text || std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 255; });
    const std::size_t ansiSize = ansi.size() + 1;
    PLocalBlock block = NewBlock(ansiSize + (needsWide ? 2 * (text.size() + 1) : 0));
    std::memcpy(block->Bytes.data(), ansi.data(), ansi.size());
    if (needsWide) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            block->Bytes[ansiSize + 2 * i] = static_cast<std::uint8_t>(text[i]);
            block->Bytes[ansiSize + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
        }
    }
    return block;
}

PLocalBlock NewLocalStrA(const AnsiString& text) {
    if (text.empty()) return nullptr;
    PLocalBlock block = NewBlock(text.size() + 1);
    std::memcpy(block->Bytes.data(), text.data(), text.size());
    return block;
}

WideString ReadDualLocalStr(const TLocalBlock* block) {
    if (block == nullptr) return {};
    const std::size_t ansiLength = AnsiLength(*block);
    if (block->Bytes.size() <= 3 * ansiLength)
        return AnsiToWide(AnsiString(reinterpret_cast<const char*>(block->Bytes.data()), ansiLength));
    WideString text;
    for (std::size_t i = ansiLength + 1; i + 1 < block->Bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(block->Bytes[i] | (block->Bytes[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return text;
}

TThreadNameMapRec* AcquireThreadNameMap() {
    std::lock_guard<std::mutex> lock(velExceptThreadNameBuf.Lock);
    // The record is never freed: a thread may still be inside it when the last user leaves.
    if (velExceptThreadNameBuf.Map == nullptr) velExceptThreadNameBuf.Map = new TThreadNameMapRec;
    ++velExceptThreadNameBuf.Map->RefCount;
    velExceptThreadNameBuf.Shared = true;
    return velExceptThreadNameBuf.Map;
}

void ReleaseThreadNameMap() {
    std::lock_guard<std::mutex> lock(velExceptThreadNameBuf.Lock);
    TThreadNameMapRec* map = velExceptThreadNameBuf.Map;
    if (map == nullptr || map->RefCount == 0 || --map->RefCount > 0) return;
    velExceptThreadNameBuf.Shared = false;
    std::lock_guard<std::timed_mutex> listLock(map->ListMutex);
    map->SweepNext = nullptr;
    FreeChain(std::move(map->Head));
}

TThreadNameMapRec* ThreadNameMap() {
    std::lock_guard<std::mutex> lock(velExceptThreadNameBuf.Lock);
    return velExceptThreadNameBuf.Shared ? velExceptThreadNameBuf.Map : nullptr;
}

namespace {

void SetThreadInfoAs(TCaller caller, std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                     std::uint32_t creatorThreadId, std::uintptr_t creatorAddr, const WideString& secondText) {
    TThreadNameMapRec* map = ThreadNameMap();
    if (map == nullptr) return;
    std::lock_guard<std::timed_mutex> lock(map->ListMutex);
    const pid_t pid = OwnPid();
    SetThreadInfoLocked(*map, pid, threadId, handle, name, creatorThreadId, creatorAddr, secondText, caller);
    if (!NoThreadInfoCleanup.load()) SweepEndedThreads(*map, pid);
}

} // namespace

void SetThreadInfo(std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                   std::uint32_t creatorThreadId, std::uintptr_t creatorAddr, const WideString& secondText) {
    SetThreadInfoAs(TCaller::Unknown, threadId, handle, name, creatorThreadId, creatorAddr, secondText);
}

void SetFramedThreadInfo(std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                         std::uint32_t creatorThreadId, std::uintptr_t creatorAddr) {
    SetThreadInfoAs(TCaller::Framed, threadId, handle, name, creatorThreadId, creatorAddr, {});
}

void SetThreadName(std::uint32_t threadId, const WideString& name) {
    SetThreadInfo(threadId, nullptr, name, 0, 0, {});
    if (name.empty() || threadId == MainThreadId()) return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string comm = CommName(name);
    [[maybe_unused]] const ssize_t written = ::write(fd, comm.data(), comm.size());
    ::close(fd);
}

WideString GetThreadDisplayText(std::uint32_t threadId, bool showAll, std::uintptr_t& creatorAddr,
                                std::uint32_t& creatorThreadId) {
    creatorAddr = 0;
    creatorThreadId = 0;
    WideString name, second;
    TThreadNameMapRec* map = ThreadNameMap();
    bool listed = false;
    if (map == nullptr || !map->ListMutex.try_lock_for(std::chrono::milliseconds(50))) {
        map = nullptr;
    } else {
        listed = true;
    }
    TThreadHandle handle;
    for (const TThreadInfoNode* node = listed ? map->Head.get() : nullptr; node != nullptr; node = node->Next.get()) {
        if (node->ThreadId != threadId) continue;
        name = ReadDualLocalStr(node->Name.get());
        second = ReadDualLocalStr(node->SecondText.get());
        creatorAddr = node->CreatorAddr;
        creatorThreadId = node->CreatorThreadId;
        handle = node->Handle;
        break;
    }
    if (listed) map->ListMutex.unlock();
    // A node the sweep has not reached yet may be an earlier thread's with the same id.
    if (handle && ThreadHandleEnded(handle)) {
        name.clear();
        second.clear();
        creatorAddr = 0;
        creatorThreadId = 0;
    }
    // Most threads are named after they start (by themselves or by their creator, as Qt does):
    // the list then has no name, the system has.
    if (name.empty()) {
        name = CommNameOf(threadId);
        if (!showAll && IsHiddenCommName(name)) return {};
    }
    if (!showAll && IsHiddenName(name)) return {};
    if (!name.empty() && name != u"-") return name + u" (" + HexId(threadId) + u")";
    WideString text = u"thread " + HexId(threadId);
    if (!second.empty()) text += u" (" + second + u")";
    return text;
}

} // namespace txdv::vel
