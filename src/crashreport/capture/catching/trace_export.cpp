#include "crashreport/capture/catching/trace_export.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "crashreport/capture/catching/catching.h"
#include "crashreport/capture/report/exception.h"
#include "crashreport/capture/report/report_text.h"
#include "crashreport/capture/settings/settings.h"
#include "crashreport/foundation/text/textvars.h"
#include "crashreport/foundation/process/thread_info.h"
#include "crashreport/foundation/process/threads.h"

namespace txdv::vel {

namespace {

bool HasThreadEntry(std::uint32_t tid) {
    TThreadNameMapRec* map = ThreadNameMap();
    if (map == nullptr) return false;
    std::lock_guard guard(map->ListMutex);
    for (const TThreadInfoNode* node = map->Head.get(); node != nullptr; node = node->Next.get())
        if (node->ThreadId == tid) return true;
    return false;
}

// Names the calling thread for the trace while it runs. A debugger calls in from a thread of the
// program (mostly the main thread), not from a thread of its own: a thread the list knows keeps
// its entry, so the report still says which thread it is.
class TTraceThreadName {
public:
    TTraceThreadName() : tid_(CurrentThreadId()), named_(!HasThreadEntry(tid_)) {
        if (named_) SetThreadInfo(tid_, nullptr, u"velExcept - TraceProcessThread", 0, 0, {});
    }
    ~TTraceThreadName() {
        if (named_) SetThreadInfo(tid_, nullptr, {}, 0, 0, {});
    }
    TTraceThreadName(const TTraceThreadName&) = delete;
    TTraceThreadName& operator=(const TTraceThreadName&) = delete;

private:
    std::uint32_t tid_;
    bool named_;
};

std::mutex traceLock;
std::mutex originLock;
TTraceOrigin origin;

void SetTraceOrigin(const TTraceOrigin& value) {
    std::lock_guard guard(originLock);
    origin = value;
}

} // namespace

TTraceOrigin TraceOrigin() {
    std::lock_guard guard(originLock);
    return origin;
}

WideString BuildProcessReport() {
    TCreateParams params;
    if (const TIntf<IVESettings> main = MainSettings()) params.Settings = main.As<IVEModuleSettings>();
    params.Exception.Kind = ekFreeze;
    params.Exception.CanContinue = true;
    const TIntf<TIVEException> e = CreateExceptionObject(params);
    e->SetPlWaitBox(false);
    e->SetListThreads(true);
    return e->CompleteReportText();
}

long WriteTraceText(const char* name, const std::string& text, std::int64_t limit) {
    const int fd = ::shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st {};
    long written = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The object may be smaller than the caller says: writing past its end would fault.
        const std::int64_t room = std::min<std::int64_t>(limit, st.st_size);
        written = 0;
        if (room >= 1) {
            void* view = ::mmap(nullptr, static_cast<std::size_t>(room), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) {
                const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(room - 1));
                auto* bytes = static_cast<char*>(view);
                std::memcpy(bytes, text.data(), n);
                bytes[n] = '\0';
                ::munmap(view, static_cast<std::size_t>(room));
                written = static_cast<long>(n + 1);
            } else {
                written = -1;
            }
        }
    }
    ::close(fd);
    return written;
}

void SendCallstackLineToIde(const WideString& line) { (void)line; }

} // namespace txdv::vel

extern "C" __attribute__((visibility("default"), used, noinline)) int velTraceProcess(std::int32_t size) {
    using namespace txdv::vel;
    // Taking the frame address gives this function a frame pointer: the saved one below it, the
    // return address above, the caller's stack after the return above that.
    const auto* frame = static_cast<const std::uintptr_t*>(__builtin_frame_address(0));
    TTraceOrigin caller{CurrentThreadId(), reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
                        reinterpret_cast<std::uintptr_t>(frame + 2), frame[0]};
    // A debugger's call returns to a breakpoint it put on the stack just below the 128 bytes it
    // leaves to the code it interrupted (the red zone, where that code may keep data but no
    // frame): the interrupted frames begin above them, the stale values below are no frames.
    if (caller.Address > caller.StackPointer && caller.Address - caller.StackPointer < 256)
        caller.StackPointer = (caller.Address + 129 + 7) & ~std::uintptr_t{7};
    std::lock_guard guard(traceLock);
    std::string text;
    {
        const TTraceThreadName named;
        SetTraceOrigin(caller);
        SetTracingProcess(true);
        text = WideToUtf8(BuildProcessReport());
        SetTracingProcess(false);
        SetTraceOrigin({});
    }
    if (text.empty()) return 0;
    if (size < 1)
        CopyTextToClipboard(Utf8ToWide(text));
    else
        WriteTraceText(TraceProcessMapName, text, size);
    return 0;
}
