#include "crashreport/capture/catching/signals.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "crashreport/capture/catching/intercept.h"

namespace txdv::vel {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAltStackSize = 256 * 1024;
// The handler formats its texts in buffers on this stack; a smaller one (the sanitizer's is four times
// the system's SIGSTKSZ, 54 KiB on an AVX-512 machine) gives way to ours while ours is set.
constexpr std::size_t kMinAltStackSize = 64 * 1024;
constexpr std::size_t kPage = 4096;

struct TThreadSignalState {
    char* AltBase = nullptr;  // our mapping: a guard page, then the stack
    stack_t Previous{};       // the stack ours replaced (SS_DISABLE when none)
    std::uintptr_t StackLow = 0, StackHigh = 0;
    std::size_t GuardSize = 0;
    int Depth = 0;            // inside our handler
    bool Reported = false;
};
thread_local TThreadSignalState threadState;

// Alternate stacks of ended threads, for the next threads: mapping one, protecting its guard page
// and unmapping it cost more than the thread itself, each taking the address space's lock against
// every other thread. Up to kPooledAltStacks are kept; the record is never destroyed, as threads
// end while exit() runs the static destructors.
constexpr std::size_t kPooledAltStacks = 64;
struct TAltStackPool {
    std::mutex Lock;
    char* Bases[kPooledAltStacks] = {};
    std::size_t Count = 0;
};
TAltStackPool& AltStackPool() {
    static TAltStackPool& pool = *new TAltStackPool;
    return pool;
}

char* TakeAltStack() {
    {
        TAltStackPool& pool = AltStackPool();
        std::lock_guard<std::mutex> lock(pool.Lock);
        if (pool.Count > 0) return pool.Bases[--pool.Count];
    }
    void* base = ::mmap(nullptr, kAltStackSize + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    ::mprotect(base, kPage, PROT_NONE);  // an overflow of the handler itself faults, never runs into other memory
    return static_cast<char*>(base);
}

void GiveAltStack(char* base) {
    {
        TAltStackPool& pool = AltStackPool();
        std::lock_guard<std::mutex> lock(pool.Lock);
        if (pool.Count < kPooledAltStacks) {
            pool.Bases[pool.Count++] = base;
            return;
        }
    }
    ::munmap(base, kAltStackSize + kPage);
}

std::mutex installLock;
std::atomic<bool> installed{false};
struct sigaction previousActions[std::size(kSignals)];

int SlotOf(int signal) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal) return static_cast<int>(i);
    return -1;
}

// --- async-signal-safe text assembly

struct TTextOut {
    char* Buffer;
    std::size_t Size;
    std::size_t Length = 0;
    void Put(const char* s) {
        for (; s != nullptr && *s != 0; ++s)
            if (Length + 1 < Size) Buffer[Length++] = *s;
        if (Size > 0) Buffer[std::min(Length, Size - 1)] = 0;
    }
    void Hex(std::uint64_t value, int digits) {
        char text[17];
        for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
        text[digits] = 0;
        Put(text);
    }
    void HexTrimmed(std::uint64_t value) {
        int digits = 1;
        while (digits < 16 && (value >> (digits * 4)) != 0) ++digits;
        Hex(value, digits);
    }
};

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// The file name of the module holding address; the executable's from /proc/self/exe; empty for
// an address in no module (the stack, the heap, a wild jump).
const char* ModuleNameOf(std::uintptr_t address, char* buffer, std::size_t size) {
    buffer[0] = 0;
    dl_find_object found{};
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0) return "";
    if (found.dlfo_link_map != nullptr && found.dlfo_link_map->l_name != nullptr && found.dlfo_link_map->l_name[0] != 0)
        return BaseName(found.dlfo_link_map->l_name);
    const ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0) return "";
    buffer[n] = 0;
    return BaseName(buffer);
}

void CopyContext(const ucontext_t* uc, TCpuContext& context) {
    for (int i = 0; i < 23; ++i) context.Gregs[i] = uc->uc_mcontext.gregs[i];
    if (uc->uc_mcontext.fpregs != nullptr) {
        std::memcpy(context.FxSave, uc->uc_mcontext.fpregs, sizeof context.FxSave);
        context.HasFxSave = true;
    }
}

// Lets the signal take its previous action: a fault comes again when the instruction runs again;
// a sent signal (and abort's) is sent again and waits, blocked, until the handler returns.
void PassOn(int signal, const siginfo_t* info, const struct sigaction* action) {
    ::sigaction(signal, action, nullptr);
    const bool sent = info->si_code <= 0 || signal == SIGABRT;
    if (sent) ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    TThreadSignalState& t = threadState;
    const int slot = SlotOf(signal);
    if (t.Depth > 0 || slot < 0) {
        // A crash inside our own handling: the system's default action, nothing more.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        PassOn(signal, info, &fallback);
        errno = savedErrno;
        return;
    }
    ++t.Depth;
    {
        // Another thread's report made meanwhile shows this one where it faulted.
        TCpuContext context;
        CopyContext(static_cast<const ucontext_t*>(ucontext), context);
        TSignalHandlerScope scope(&context);
        const THookReportProc proc = HookReportProc();
        if (proc != nullptr && !(signal == SIGABRT && t.Reported)) {
            const auto target = reinterpret_cast<std::uintptr_t>(info->si_addr);
            const bool overflow = (signal == SIGSEGV || signal == SIGBUS) &&
                                  IsStackOverflowFault(target, t.StackLow, t.StackHigh, t.GuardSize);
            TExceptRecord record;
            record.Code = SignalExceptCode(signal, *info, overflow);
            record.Flags = 1;  // not continuable
            record.Address = context.Rip();
            record.SigInfo = *info;
            char text[512];
            FaultRecordText(record, &context, text, sizeof text);
            THookReport report;
            report.Source = signal == SIGABRT ? srcRuntimeErrorOutput : srcOsException;
            report.Address = context.Rip();
            report.CanContinue = false;
            report.ThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
            report.Context = &context;
            report.Record = &record;
            report.Text = text;
            report.InSignalHandler = true;
            report.StackOverflow = overflow;
            if (proc(report)) t.Reported = true;
        }
    }
    // A signal cannot be continued: returning would run the fault again. The action it had before
    // ours ends the process (or the sanitizer's handler reports it).
    PassOn(signal, info, &previousActions[slot]);
    errno = savedErrno;
}

} // namespace

void MarkThreadReported(bool reported) { threadState.Reported = reported; }
bool ThreadReported() { return threadState.Reported; }

bool IsStackOverflowFault(std::uintptr_t faultAddress, std::uintptr_t low, std::uintptr_t high, std::size_t guardSize) {
    if (low == 0 || high <= low) return false;
    // Below the stack, within its guard: the frame that did not fit touched it.
    const std::size_t window = std::max<std::size_t>(guardSize, 64 * 1024);
    return faultAddress < low && faultAddress + window >= low;
}

std::uint32_t SignalExceptCode(int signal, const siginfo_t& info, bool stackOverflow) {
    if (stackOverflow) return 0xC00000FD;
    switch (signal) {
    case SIGSEGV: return 0xC0000005;
    case SIGBUS: return info.si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL: return info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        switch (info.si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;
        }
    case SIGABRT: return 0x40000015;
    case SIGINT: return 0xC000013A;
    default: return 0xC0000000u | static_cast<std::uint32_t>(signal);
    }
}

std::size_t ExceptCodeText(std::uint32_t code, std::uintptr_t address, const char* module, bool write,
                           std::uintptr_t target, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    TTextOut out{buffer, size};
    buffer[0] = 0;
    switch (code) {
    case 0xC0000005:
        out.Put("Access violation at address ");
        out.Hex(address, 16);
        out.Put(" in module '");
        out.Put(module);
        out.Put("'. ");
        out.Put(write ? "Write" : "Read");
        out.Put(" of address ");
        out.Hex(target, 16);
        break;
    case 0xC000008C: out.Put("Range check error"); break;
    case 0xC000008D:
    case 0xC0000093: out.Put("Floating point underflow"); break;
    case 0xC000008E: out.Put("Floating point division by zero"); break;
    case 0xC000008F:
    case 0xC0000090:
    case 0xC0000092: out.Put("Invalid floating point operation"); break;
    case 0xC0000091: out.Put("Floating point overflow"); break;
    case 0xC0000094: out.Put("Division by zero"); break;
    case 0xC0000095: out.Put("Integer overflow"); break;
    case 0xC0000096: out.Put("Privileged instruction"); break;
    case 0xC00000FD: out.Put("Stack overflow"); break;
    case 0xC000013A: out.Put("Control-C hit"); break;
    case 0x40000015: out.Put("Abnormal program termination"); break;
    default:
        out.Put("External exception ");
        out.HexTrimmed(code);
        break;
    }
    return out.Length;
}

std::size_t FaultRecordText(const TExceptRecord& record, const TCpuContext* context, char* buffer, std::size_t size) {
    char modulePath[256];
    const char* module = ModuleNameOf(record.Address, modulePath, sizeof modulePath);
    const bool write = context != nullptr && (context->Gregs[REG_ERR] & 2) != 0;
    const auto target = reinterpret_cast<std::uintptr_t>(record.SigInfo.si_addr);
    return ExceptCodeText(record.Code, record.Address, module, write, target, buffer, size);
}

bool IsOsExceptionRecord(const TExceptRecord& record) { return record.Code != 0 && record.Code != 0x0EEDFADE; }

std::string ExceptCodeText(std::uint32_t code, std::uintptr_t address, const char* module, bool write,
                           std::uintptr_t target) {
    char text[512];
    const std::size_t n = ExceptCodeText(code, address, module, write, target, text, sizeof text);
    return std::string(text, n);
}

bool SetThreadAltStack() {
    TThreadSignalState& t = threadState;
    pthread_attr_t attr;
    if (t.StackLow == 0 && ::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        void* stack = nullptr;
        std::size_t size = 0, guard = 0;
        if (::pthread_attr_getstack(&attr, &stack, &size) == 0) {
            t.StackLow = reinterpret_cast<std::uintptr_t>(stack);
            t.StackHigh = t.StackLow + size;
        }
        if (::pthread_attr_getguardsize(&attr, &guard) == 0) t.GuardSize = std::max(guard, kPage);
        ::pthread_attr_destroy(&attr);
    }
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return false;
    if (t.AltBase != nullptr) return true;
    // Someone's stack that is large enough is kept; a small one is put back when ours goes.
    if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kMinAltStackSize) return true;
    char* base = TakeAltStack();
    if (base == nullptr) return false;
    stack_t ours{};
    ours.ss_sp = base + kPage;
    ours.ss_size = kAltStackSize;
    if (::sigaltstack(&ours, nullptr) != 0) {
        GiveAltStack(base);
        return false;
    }
    t.AltBase = base;
    t.Previous = current;
    return true;
}

void ReleaseThreadAltStack() {
    TThreadSignalState& t = threadState;
    if (t.AltBase == nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) return;
    if (current.ss_sp == t.AltBase + kPage) {
        stack_t back = t.Previous;
        if ((back.ss_flags & SS_DISABLE) != 0) back = stack_t{nullptr, SS_DISABLE, 0};
        if (::sigaltstack(&back, nullptr) != 0) return;
    }
    GiveAltStack(t.AltBase);
    t.AltBase = nullptr;
}

bool InstallSignalHandlers() {
    std::lock_guard<std::mutex> lock(installLock);
    if (installed.load()) return true;
    SetThreadAltStack();
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool any = false;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (::sigaction(kSignals[i], &action, &previousActions[i]) == 0) {
            any = true;
        } else {
            previousActions[i] = {};
            previousActions[i].sa_handler = SIG_DFL;
        }
    }
    installed = any;
    if (!any) ReleaseThreadAltStack();
    return any;
}

namespace {

// Only where ours is still set: a handler someone put in after us stays.
void PutBackPreviousActions() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction now {};
        if (::sigaction(kSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
            now.sa_sigaction == &OnFatalSignal)
            ::sigaction(kSignals[i], &previousActions[i], nullptr);
    }
}

} // namespace

void RemoveSignalHandlers() {
    std::lock_guard<std::mutex> lock(installLock);
    if (!installed.load()) return;
    PutBackPreviousActions();
    ReleaseThreadAltStack();
    installed = false;
}

void ForgetSignalHandlersInChild() {
    if (!installed.load()) return;
    PutBackPreviousActions();
    installed = false;
}

bool SignalHandlersInstalled() { return installed.load(); }

} // namespace txdv::vel
