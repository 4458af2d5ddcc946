/*
 * Passes a TRestartMapRec from a process to the process it starts, through a POSIX shared-memory
 * object whose name is derived from the new process's id. The starting side calls
 * WriteRestartHandOver with the new process's id once it knows it. The started process calls
 * TakeOverRestart: it reads the object named after its own id, removes the name, takes the
 * exception history, and waits for the old process to end. A hand-over can be read only once,
 * because reading unlinks the name.
 */
#include "crashreport/capture/restart_app_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace txdv::vel {

namespace {

// Owns one descriptor and closes it when it leaves scope, on every return path. Copying is
// deleted, so the descriptor is closed exactly once.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// O_EXCL makes the call fail with EEXIST when the name is already taken. Mode 0600 makes the
// object writable only by its owner, which is what the reader's permission check requires.
int OpenNew(const std::string& name) {
    return ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

} // namespace

// The process id is written in hex, so id 4660 gives "/velExceptRestart$1234".
std::string RestartHandOverName(pid_t newProcess) {
    char text[40];
    std::snprintf(text, sizeof text, "/velExceptRestart$%x", static_cast<unsigned>(newProcess));
    return text;
}

bool WriteRestartHandOver(pid_t newProcess, const TRestartMapRec& rec) {
    const std::string name = RestartHandOverName(newProcess);
    int fd = OpenNew(name);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process of the same id that never started: only ours can go.
        ::shm_unlink(name.c_str());
        fd = OpenNew(name);
    }
    if (fd < 0) return false;
    TFd guard(fd);
    // The object is sized to exactly one record; the reader rejects anything smaller.
    bool ok = ::ftruncate(fd, sizeof rec) == 0;
    if (ok) {
        void* view = ::mmap(nullptr, sizeof rec, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            std::memcpy(view, &rec, sizeof rec);
            ::munmap(view, sizeof rec);
        }
    }
    // On any failure after creation the name is removed, so the new process never finds a
    // half-written record.
    if (!ok) ::shm_unlink(name.c_str());
    return ok;
}

// Open errors other than ENOENT, such as EACCES, still count as an object being there.
bool RestartHandOverExists(pid_t process) {
    const int fd = ::shm_open(RestartHandOverName(process).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

void RemoveRestartHandOver(pid_t process) { ::shm_unlink(RestartHandOverName(process).c_str()); }

bool ReadRestartHandOver(TRestartMapRec& rec) {
    const std::string name = RestartHandOverName(::getpid());
    TFd fd(::shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    struct stat st {};
    // Anyone may make a name in /dev/shm: a record another user made, or could have changed, is
    // no hand-over of ours, and neither is one too small to hold a record.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    ::shm_unlink(name.c_str());
    // The name is already unlinked at this point, so a record that is too small is still removed.
    if (st.st_size < static_cast<off_t>(sizeof rec)) return false;
    void* view = ::mmap(nullptr, sizeof rec, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (view == MAP_FAILED) return false;
    std::memcpy(&rec, view, sizeof rec);
    ::munmap(view, sizeof rec);
    return true;
}

// Returns true at once for an id of 0 or less and for the own process. An id that pidfd_open no
// longer finds (ESRCH) counts as ended.
bool WaitForProcessEnd(pid_t process, int waitMs) {
    if (process <= 0 || process == ::getpid()) return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (pidfd < 0) return errno == ESRCH;
    TFd guard(pidfd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        // The time left is recomputed on each pass, so retries after EINTR do not stretch the
        // total wait. A pidfd becomes readable once the process has exited.
        const int n = ::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left));
        if (n > 0) return true;
        // A timeout, or any poll error other than EINTR, gives false.
        if (n == 0 || errno != EINTR) return false;
    }
}

bool TakeOverRestart(int waitMs, TRestartMapRec* rec) {
    TRestartMapRec read;
    if (!ReadRestartHandOver(read)) return false;
    SetExceptHistory(read.History);
    // The result of the wait is ignored. The hand-over counts as taken even if the old process is
    // still running when waitMs runs out.
    WaitForProcessEnd(static_cast<pid_t>(read.OldProcessId), waitMs);
    // The caller receives the record only when it passes a pointer; the history has been applied
    // either way.
    if (rec != nullptr) *rec = read;
    return true;
}

} // namespace txdv::vel
