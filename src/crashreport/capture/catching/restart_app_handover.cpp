/*
 * Passes a restart record from an old instance to the new one through a POSIX shared memory object
 * named after the new process id. The old side creates it exclusively and writes one record. The
 * new side reads it once at start-up, unlinks the name, takes over its exception history and waits
 * on a pidfd for the old process to end.
 */
#include "crashreport/capture/catching/restart_app_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace txdv::vel {

namespace {

int OpenNew(const std::string& name) {
    return ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

} // namespace

std::string RestartHandOverName(pid_t newProcess) {
    char text[40];
    // For process 255 the name is "/velExceptRestart$ff".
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
    // The size is set before writing so the object holds exactly one record; a failed write
    // unlinks the name so the new side finds none.
    const bool ok = ::ftruncate(fd, sizeof rec) == 0 && ::pwrite(fd, &rec, sizeof rec, 0) == sizeof rec;
    ::close(fd);
    if (!ok) ::shm_unlink(name.c_str());
    return ok;
}

bool RestartHandOverExists(pid_t process) {
    const int fd = ::shm_open(RestartHandOverName(process).c_str(), O_RDONLY | O_CLOEXEC, 0);
    // Any error other than a missing name counts as existing, not as taken.
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

void RemoveRestartHandOver(pid_t process) { ::shm_unlink(RestartHandOverName(process).c_str()); }

bool ReadRestartHandOver(TRestartMapRec& rec) {
    const std::string name = RestartHandOverName(::getpid());
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    // Anyone may make a name in /dev/shm: a record another user made, or could have changed, is
    // no hand-over of ours, and neither is one too small to hold a record.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // The name is removed once the record is accepted, before reading, so a second call finds
    // nothing.
    if (ok) {
        ::shm_unlink(name.c_str());
        ok = st.st_size >= static_cast<off_t>(sizeof rec) && ::pread(fd, &rec, sizeof rec, 0) == sizeof rec;
    }
    ::close(fd);
    return ok;
}

bool WaitForProcessEnd(pid_t process, int waitMs) {
    if (process <= 0 || process == ::getpid()) return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    // ESRCH means the process has already ended, which counts as a successful wait.
    if (pidfd < 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int n;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        // The pidfd becomes readable when the process exits; after EINTR, poll retries with the
        // time still left, never below 0.
        n = ::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left));
    } while (n < 0 && errno == EINTR);
    ::close(pidfd);
    return n > 0;
}

bool TakeOverRestart(int waitMs, TRestartMapRec* rec) {
    TRestartMapRec read;
    if (!ReadRestartHandOver(read)) return false;
    SetExceptHistory(read.History);
    // The wait's result is ignored, so a restart still counts when the old instance outlives
    // waitMs.
    WaitForProcessEnd(static_cast<pid_t>(read.OldProcessId), waitMs);
    if (rec != nullptr) *rec = read;
    return true;
}

} // namespace txdv::vel
