#pragma once
// One TCP connection, plain or under TLS, with time limits on every wait. The socket is never
// blocking: each read and write waits with poll, so a silent or slow peer costs at most the time
// given. TLS runs OpenSSL over memory buffers, and this class moves the bytes itself (send with
// MSG_NOSIGNAL: a peer that hangs up never raises SIGPIPE in the host program).
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crashreport/delivery/mail/net_setup.h"

namespace txdv::vel {

using TNetClock = std::chrono::steady_clock;

// A point in time after which waiting stops.
struct TNetDeadline {
    TNetClock::time_point At;
    static TNetDeadline In(int milliseconds) { return {TNetClock::now() + std::chrono::milliseconds(milliseconds)}; }
    // The wait allowed now: at most stepMs, never past the deadline (0 when it has passed).
    int WaitMs(int stepMs) const;
    bool Passed() const { return TNetClock::now() >= At; }
};

// While one lives on a thread, that thread's socket waits are cut into slices of at most 50 ms
// with pump run between them: a send on the GUI thread lets its progress alert paint while a
// server takes its time. Nested ones stack; the innermost pumps.
class TNetWaitPump {
public:
    explicit TNetWaitPump(std::function<void()> pump);
    ~TNetWaitPump();
    TNetWaitPump(const TNetWaitPump&) = delete;
    TNetWaitPump& operator=(const TNetWaitPump&) = delete;

private:
    std::function<void()> pump_;
    const std::function<void()>* previous_;
};

// poll() within waitMs, interrupted calls taken up again; with a TNetWaitPump on the thread in
// slices with its pump between them. > 0 ready, 0 time-out, -1 failure.
int PollWithPump(pollfd* fds, nfds_t count, int waitMs);

class TNetStream {
public:
    enum class TConnect { Ok, NotFound, NoConnection };

    TNetStream();
    ~TNetStream();
    TNetStream(const TNetStream&) = delete;
    TNetStream& operator=(const TNetStream&) = delete;

    // Resolves host and connects to its addresses in turn (skipping those DestinationAllowed
    // rejects), all within setup.ConnectTimeoutMs. error gets the resolver's or the system's reason.
    TConnect Connect(const AnsiString& host, std::uint16_t port, const TNetSetup& setup, std::string& error);
    // TLS client handshake: server name indication for a host name, the certificate chain checked
    // against the system's CA store (and the setup's CA file), the name or address checked against
    // the certificate. Each wait is limited to ReadTimeoutMs, the whole to ReplyDeadlineMs. error
    // tells why it failed.
    bool StartTls(const AnsiString& host, const TNetSetup& setup, std::string& error);
    bool TlsActive() const { return tls_ != nullptr && tlsUp_; }

    // Writes all bytes (one TLS record under TLS); every wait for the socket to take data is
    // limited to waitMs and all of them end at deadline. False on a failure or a time-out, after
    // which the stream is broken.
    bool Write(const char* data, std::size_t length, int waitMs, const TNetDeadline& deadline);
    // Reads what arrives first, into buffer: > 0 bytes read, 0 when the peer closed, -1 on a
    // time-out (waitMs per wait, never past deadline) or a failure.
    long Read(char* buffer, std::size_t size, int waitMs, const TNetDeadline& deadline);
    // Sends the TLS close notification (not waiting for the peer's), once.
    void CloseTls();
    void Close();

    bool Broken() const { return broken_; }
    // Gives the connection up (a reply was abandoned half-read): nothing more is sent or read.
    void Abandon() { broken_ = true; }
    int Socket() const { return fd_; }

private:
    struct TTls;
    bool ConnectTo(const TNetAddress& target, const TNetDeadline& deadline, std::string& error);
    bool Handshake(const AnsiString& host, const TNetSetup& setup, std::string& error);
    bool SendPlain(const char* data, std::size_t length, int waitMs, const TNetDeadline& deadline);
    long ReceivePlain(char* buffer, std::size_t size, int waitMs, const TNetDeadline& deadline);
    bool FlushTls(int waitMs, const TNetDeadline& deadline);
    // Moves received bytes into the TLS engine; false on time-out, close or failure.
    bool FeedTls(int waitMs, const TNetDeadline& deadline);

    int fd_ = -1;
    bool broken_ = false;
    bool tlsUp_ = false;
    bool closeNotified_ = false;
    std::unique_ptr<TTls> tls_;
};

} // namespace txdv::vel
