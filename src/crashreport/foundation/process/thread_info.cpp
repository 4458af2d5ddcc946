#include "crashreport/foundation/process/thread_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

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

// Unlinks and returns the node of threadId, or null.
std::unique_ptr<TThreadInfoNode> Unlink(TThreadNameMapRec& map, std::uint32_t threadId) {
    for (std::unique_ptr<TThreadInfoNode>* link = &map.Head; *link; link = &(*link)->Next) {
        if ((*link)->ThreadId != threadId) continue;
        std::unique_ptr<TThreadInfoNode> node = std::move(*link);
        *link = std::move(node->Next);
        return node;
    }
    return nullptr;
}

void SetThreadInfoLocked(TThreadNameMapRec& map, std::uint32_t threadId, const TThreadHandle* handle,
                         const WideString& name, std::uint32_t creatorThreadId, std::uintptr_t creatorAddr,
                         const WideString& secondText);

// Removes the calling thread's node when the thread ends, however it ends.
struct OwnNodeGuard {
    std::uint32_t ThreadId = 0;
    ~OwnNodeGuard() {
        if (ThreadId != 0) SetThreadInfo(ThreadId, nullptr, {}, 0, 0, {});
    }
};
thread_local TThreadSlot<OwnNodeGuard> ownNode;

void SetThreadInfoLocked(TThreadNameMapRec& map, std::uint32_t threadId, const TThreadHandle* handle,
                         const WideString& name, std::uint32_t creatorThreadId, std::uintptr_t creatorAddr,
                         const WideString& secondText) {
    const bool keep = !name.empty() || creatorAddr != 0;
    WideString newName = name, newSecond = secondText;
    TThreadHandle taken;
    if (std::unique_ptr<TThreadInfoNode> old = Unlink(map, threadId)) {
        // A node whose thread has ended belongs to an earlier thread with the same id: Linux
        // hands ids out again quickly, and the new thread must not inherit its name.
        const bool sameThread = !ThreadHandleEnded(old->Handle) && (handle == nullptr || *handle == old->Handle);
        if (keep && sameThread) {
            if (newName.empty()) newName = ReadDualLocalStr(old->Name.get());
            if (newSecond.empty()) newSecond = ReadDualLocalStr(old->SecondText.get());
            if (creatorAddr == 0) creatorAddr = old->CreatorAddr;
            if (creatorThreadId == 0) creatorThreadId = old->CreatorThreadId;
            taken = old->Handle;
        }
    }
    if (!keep) return;
    if (!taken) taken = handle != nullptr && !ThreadHandleEnded(*handle) ? *handle : OpenThreadHandle(threadId);
    if (!taken) return;
    auto node = std::make_unique<TThreadInfoNode>();
    HideFromLeakCheck(node.get());
    node->ThreadId = threadId;
    node->Name = NewDualLocalStr(newName);
    node->SecondText = NewDualLocalStr(newSecond);
    node->CreatorAddr = creatorAddr;
    node->CreatorThreadId = creatorThreadId;
    node->Handle = taken;
    node->Next = std::move(map.Head);
    map.Head = std::move(node);
    if (threadId == CurrentThreadId()) ownNode->ThreadId = threadId;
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
    FreeChain(std::move(map->Head));
}

TThreadNameMapRec* ThreadNameMap() {
    std::lock_guard<std::mutex> lock(velExceptThreadNameBuf.Lock);
    return velExceptThreadNameBuf.Shared ? velExceptThreadNameBuf.Map : nullptr;
}

void SetThreadInfo(std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                   std::uint32_t creatorThreadId, std::uintptr_t creatorAddr, const WideString& secondText) {
    TThreadNameMapRec* map = ThreadNameMap();
    if (map == nullptr) return;
    std::lock_guard<std::timed_mutex> lock(map->ListMutex);
    SetThreadInfoLocked(*map, threadId, handle, name, creatorThreadId, creatorAddr, secondText);
    if (NoThreadInfoCleanup.load()) return;
    for (const TThreadInfoNode* node = map->Head.get(); node != nullptr; node = node->Next.get()) {
        if (!ThreadHandleEnded(node->Handle)) continue;
        SetThreadInfoLocked(*map, node->ThreadId, nullptr, {}, 0, 0, {});
        break;
    }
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
    for (const TThreadInfoNode* node = listed ? map->Head.get() : nullptr; node != nullptr; node = node->Next.get()) {
        if (node->ThreadId != threadId) continue;
        name = ReadDualLocalStr(node->Name.get());
        second = ReadDualLocalStr(node->SecondText.get());
        creatorAddr = node->CreatorAddr;
        creatorThreadId = node->CreatorThreadId;
        break;
    }
    if (listed) map->ListMutex.unlock();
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
