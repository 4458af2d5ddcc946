#pragma once
// The threads of the own process: the list from /proc/self/task, handles that survive the reuse
// of a thread id, another thread's registers taken with a real-time signal, stack bounds, the
// stopped state and nice value, and the loader-lock test.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace txdv::vel {

// Thread ids of this process in the order /proc/self/task lists them (the main thread first).
using TDACardinal = std::vector<std::uint32_t>;

// The thread ids of this process; empty when /proc/self/task cannot be read.
TDACardinal SnapshotThreads();
// The same for any task folder (/proc/<pid>/task); empty when it cannot be read.
TDACardinal SnapshotThreadsIn(const std::string& taskFolder);

// A thread "handle": its id and its start time (field 22 of its stat line, in clock ticks
// since boot). A tid that the kernel hands to a new thread later gets another start time, so a
// handle never names the new thread.
struct TThreadHandle {
    std::uint32_t Tid = 0;
    std::uint64_t StartTime = 0;
    explicit operator bool() const { return Tid != 0; }
    friend bool operator==(const TThreadHandle&, const TThreadHandle&) = default;
};

// What /proc/self/task/<tid>/stat says of a thread.
struct TThreadStat {
    char State = '?';            // R, S, D, T, t, Z, X, ...
    int Nice = 0;                // -20..19
    std::uint64_t StartTime = 0;  // clock ticks since boot
    bool Suspended() const { return State == 'T' || State == 't'; }
    bool Ended() const { return State == 'Z' || State == 'X'; }
};
// False when the thread does not exist (or its stat line cannot be parsed).
bool ReadThreadStat(std::uint32_t tid, TThreadStat& stat);
// The same for any task folder (/proc/<pid>/task).
bool ReadThreadStatIn(const std::string& taskFolder, std::uint32_t tid, TThreadStat& stat);
// Parses a stat line; false when it is cut short.
bool ParseThreadStat(const char* line, TThreadStat& stat);

// A handle of the running thread tid of this process; an empty handle when there is none.
TThreadHandle OpenThreadHandle(std::uint32_t tid);
// The handle of the calling thread.
TThreadHandle CurrentThreadHandle();
// The boot clock (CLOCK_BOOTTIME) in the clock ticks of a handle's start time; 0 when it cannot
// be read so.
std::uint64_t BootClockTicks();
// The handle of the calling thread tid, given BootClockTicks() as read before the thread was made
// and, when known (else 0), after. The kernel stamps a thread's start time from that clock while it
// makes the thread, so readings before and after in the same tick give the stamp without the
// thread's stat file; otherwise the file is read, as CurrentThreadHandle does.
TThreadHandle CurrentThreadHandleMadeBetween(std::uint32_t tid, std::uint64_t ticksBefore, std::uint64_t ticksAfter);
// True when the thread the handle names has ended (its tid is gone, is a zombie, or now names
// another thread). An empty handle counts as ended.
bool ThreadHandleEnded(const TThreadHandle& handle);

// The calling thread's id (gettid) and the main thread's (the process id).
std::uint32_t CurrentThreadId();
std::uint32_t MainThreadId();

// The registers of a thread as its signal frame holds them: the general registers of
// uc_mcontext (REG_RIP, REG_RSP, ... index them) and the 512-byte FXSAVE area. Never a pointer
// into the signal frame.
struct TCpuContext {
    std::int64_t Gregs[23]{};
    alignas(16) std::uint8_t FxSave[512]{};
    bool HasFxSave = false;
    std::uintptr_t Rip() const;
    std::uintptr_t Rsp() const;
    std::uintptr_t Rbp() const;
};

// The signal that asks a thread for its registers (SIGRTMIN + 4).
int CaptureSignal();
// The signal that asks a thread a tracer traces (SIGURG): debuggers pass it on unnoticed, where
// the real-time one would stop the whole program. SIGURGs that are not ours go to the program's
// own action for it.
int QuietCaptureSignal();
// How long a thread that can take the capture signal is waited for at the most: a loaded
// machine runs it when it can, and a traced thread's signal passes through its tracer.
inline constexpr int AnswerCapMs = 2000;
// Takes the registers of the thread the handle names, waiting waitMs for its answer, and on to
// AnswerCapMs while the thread can still take the signal. The calling thread
// may name itself. One capture runs at a time. A thread traced by a debugger is asked with the
// quiet signal. A stopped thread (by its tracer, or SIGSTOP), and one that does not answer (it
// blocks the signal), give what /proc shows of a thread that does not run: its stack and
// instruction pointer alone. False ("not accessible") when the thread has ended, or runs and
// does not answer. While the thread's own fault handler runs, the answer is the registers of
// the fault (TSignalHandlerScope).
bool CaptureThreadContext(const TThreadHandle& handle, TCpuContext& context, int waitMs = 100);

// Stack bounds [low, high) of a thread. For the calling thread the ones pthread gives; for
// another thread the single mapping of /proc/self/maps that holds its stack pointer. False
// when neither is known.
bool GetThreadStackBounds(std::uint32_t tid, std::uintptr_t stackPointer, std::uintptr_t& low,
                          std::uintptr_t& high);

// The loader-lock test: whether loading a module or showing a window could deadlock now. True
// at once when the calling thread runs our module's constructors or destructors, or our signal
// handler; while another thread runs our constructors or destructors, the test waits in 10 ms
// steps for up to waitMs and answers whether they still run.
bool IsLoaderLocked(int waitMs);

// Marks the calling thread as running our module's constructors or destructors while it lives.
class TInitFiniScope {
public:
    TInitFiniScope();
    ~TInitFiniScope();
    TInitFiniScope(const TInitFiniScope&) = delete;
    TInitFiniScope& operator=(const TInitFiniScope&) = delete;
};

// Marks the calling thread as running our signal handler while it lives. Given the registers of
// the code the signal interrupted (a fault's), a capture of this thread meanwhile answers with
// those: they must live as long as the scope. Async-signal-safe.
class TSignalHandlerScope {
public:
    explicit TSignalHandlerScope(const TCpuContext* interrupted = nullptr);
    ~TSignalHandlerScope();
    TSignalHandlerScope(const TSignalHandlerScope&) = delete;
    TSignalHandlerScope& operator=(const TSignalHandlerScope&) = delete;

private:
    const TCpuContext* outer_;
};

} // namespace txdv::vel
