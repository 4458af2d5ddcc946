/*
 * Turns SIGTERM and SIGINT into bytes on a non-blocking pipe. Install runs once, through the
 * static in WatchEndSignals, and returns the read end; the handler writes the signal number to the
 * write end, and TakeEndSignal drains the pipe and reports the last number it read.
 */
#include "platform/end_signals.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace txdv::platform {
namespace {

int writeEnd = -1;

extern "C" void OnEndSignal(int signal) {
    // errno is saved and put back so the interrupted code never sees an error left by the
    // handler's write.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Only async-signal-safe work here; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

int Install() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery, and SA_RESTART keeps
    // interrupted system calls going.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
    return ends[0];
}

} // namespace

int WatchEndSignals() {
    static const int readEnd = Install();
    return readEnd;
}

int TakeEndSignal(int fd) {
    int last = 0;
    unsigned char buffer[16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            last = buffer[got - 1];
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return last;
    }
}

} // namespace txdv::platform
