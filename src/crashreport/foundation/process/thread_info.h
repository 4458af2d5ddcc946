#pragma once
// The process-wide thread-information list: per thread a name, a second text, the creator's
// address and thread id, and a handle that tells when the thread has ended. Thread names also
// go to /proc/self/task/<tid>/comm, so debuggers and ps show them.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "crashreport/foundation/text/strings.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

// A block holding a text so that any thread can read it without the string manager: the ANSI
// (Windows-1252) text and its zero; when the text does not survive the trip through ANSI and
// back, or holds a character above 255, the wide text and its zero follow.
struct TLocalBlock {
    std::vector<std::uint8_t> Bytes;  // zero-filled, its size the block's size
};
using PLocalBlock = std::unique_ptr<TLocalBlock>;

// The block of a text; null for an empty text.
PLocalBlock NewDualLocalStr(const WideString& text);
// A block with the ANSI text and its zero; null for an empty text.
PLocalBlock NewLocalStrA(const AnsiString& text);
// The text of a block: the wide part when the block is larger than 3 x the ANSI length, else
// the ANSI part converted. Empty for null.
WideString ReadDualLocalStr(const TLocalBlock* block);

struct TThreadInfoNode {
    std::uint32_t ThreadId = 0;
    PLocalBlock Name;
    std::unique_ptr<TThreadInfoNode> Next;
    PLocalBlock SecondText;
    std::uintptr_t CreatorAddr = 0;
    std::uint32_t CreatorThreadId = 0;
    TThreadHandle Handle;
    pid_t GuardedIn = 0;  // the process whose thread set it itself: that thread's end removes it
};

// The shared thread-name record: one per process, whatever number of copies of the crash
// reporter the process holds.
struct TThreadNameMapRec {
    std::timed_mutex FreezeMutex;  // held by the freeze watch while it runs
    std::timed_mutex ListMutex;    // guards the list
    std::unique_ptr<TThreadInfoNode> Head;
    TThreadInfoNode* SweepNext = nullptr;  // where the sweep for ended threads goes on; null: at the head
    int RefCount = 0;              // changed under the rendezvous lock only
};

// Creates the record, or joins it when it exists (its reference count goes up).
TThreadNameMapRec* AcquireThreadNameMap();
// Drops one reference; the last one empties the list and the record stops being shared.
void ReleaseThreadNameMap();
// The record while any reference is held, else null.
TThreadNameMapRec* ThreadNameMap();

// The permission bits of the crash reporter's named objects that another process opens (the
// restart hand-over's shared memory): read and write for the owner alone.
mode_t InitSharedSecurity();

// Set: ended threads' nodes stay in the list (shut-down sets it while threads still end).
extern std::atomic<bool> NoThreadInfoCleanup;
// The nodes one call of SetThreadInfo looks at for ended threads.
inline constexpr int SweepPerCall = 1;
// Called with every block and node the list allocates (the leak checker's hide call).
using TLeakCheckHook = void (*)(const void* block);
extern std::atomic<TLeakCheckHook> LeakCheckHook;

// Sets a thread's information. Empty values are filled from the thread's present node; a node
// is kept when the name or the creator address is given and the thread (handle, else its id)
// can be opened, else the thread's node is removed. A thread that set its own node has it removed
// when it ends, also by pthread_exit or cancellation. Afterwards (unless NoThreadInfoCleanup) the
// sweep looks at the next SweepPerCall nodes of the list, going round it call by call, and removes
// those of ended threads: every node is looked at within twice as many calls as the list has
// nodes, and a call's work does not grow with the threads alive. Nothing without the shared record.
void SetThreadInfo(std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                   std::uint32_t creatorThreadId, std::uintptr_t creatorAddr, const WideString& secondText);

// SetThreadInfo for the calling thread (threadId and handle its own) from the frame that starts
// it, which also removes the node itself (empty values) however the thread ends: no clean-up of
// its own is armed.
void SetFramedThreadInfo(std::uint32_t threadId, const TThreadHandle* handle, const WideString& name,
                         std::uint32_t creatorThreadId, std::uintptr_t creatorAddr);

// SetThreadInfo with the name; a non-empty name of a thread other than the main thread also
// becomes its comm (15 bytes of UTF-8, cut before a partial character). The main thread's comm
// is the process name and is never changed.
void SetThreadName(std::uint32_t threadId, const WideString& name);

// The text that names a thread in reports: "name ($id)"; "thread $id" without a name or for
// "-", then " (second text)" when the node has one. The crash reporter's own threads and "-"
// give an empty text unless showAll. A node whose thread has ended (its id may name a new thread)
// counts as none. Without the record, or when its lock cannot be had within 50 ms: "thread $id"
// and no creator.
WideString GetThreadDisplayText(std::uint32_t threadId, bool showAll, std::uintptr_t& creatorAddr,
                                std::uint32_t& creatorThreadId);

} // namespace txdv::vel
