/*
 * Provides a TCP byte stream with optional TLS for mail delivery, where every wait is bounded by a
 * per-call limit and an overall TNetDeadline. Sockets are non-blocking. Waits go through
 * PollWithPump, which calls the thread's active TNetWaitPump function before every 50 ms poll
 * slice. TLS runs OpenSSL over two memory BIOs: encrypted output collects in Out, FlushTls sends
 * it with SendPlain, and FeedTls moves received bytes into In. broken_ is sticky, so Write and
 * Read fail until Connect starts over. Calls run as Connect, optionally StartTls, Write and Read,
 * CloseTls, then Close.
 */
#include "crashreport/delivery/mail/net_stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace txdv::vel {

// Gives the remaining time capped at stepMs, or 0 once the deadline has passed. With 300 ms left
// and stepMs 7000 it gives 300; with 9 s left it gives 7000.
int TNetDeadline::WaitMs(int stepMs) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(At - TNetClock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, stepMs));
}

namespace {

// Points at the function of the innermost live TNetWaitPump on this thread, or is nullptr.
thread_local const std::function<void()>* tWaitPump = nullptr;
constexpr int PumpSliceMs = 50;

// Waits until fd is ready for events; false on time-out or error.
bool WaitFor(int fd, short events, int waitMs) {
    pollfd p{fd, events, 0};
    return PollWithPump(&p, 1, waitMs) > 0;
}

// Takes the oldest queued OpenSSL error and clears the rest, so they cannot surface in a later
// reason.
std::string OpenSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "TLS handshake failed";
    char buf[256] = {};
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

} // namespace

struct TNetStream::TTls {
    SSL_CTX* Context = nullptr;
    SSL* Session = nullptr;
    BIO* In = nullptr;  // network -> engine (owned by Session)
    BIO* Out = nullptr; // engine -> network (owned by Session)
    // After SSL_set_bio the BIOs belong to Session, so only Session and Context are freed, Session
    // first.
    ~TTls() {
        if (Session != nullptr) SSL_free(Session);
        if (Context != nullptr) SSL_CTX_free(Context);
    }
};

int PollWithPump(pollfd* fds, nfds_t count, int waitMs) {
    const TNetDeadline end = TNetDeadline::In(waitMs);
    const std::function<void()>* pump = tWaitPump;
    for (;;) {
        if (pump != nullptr) (*pump)();
        // With a pump, each poll lasts at most 50 ms so the pump runs that often. Without one, a
        // single poll covers the whole wait.
        const int rc = ::poll(fds, count, pump != nullptr ? end.WaitMs(PumpSliceMs) : end.WaitMs(waitMs));
        if (rc > 0) return rc;
        if (rc < 0 && errno != EINTR) return -1;
        // EINTR and empty slices loop until the overall wait has passed, then 0 reports a
        // time-out.
        if (end.Passed()) return 0;
    }
}

TNetWaitPump::TNetWaitPump(std::function<void()> pump) : pump_(std::move(pump)), previous_(tWaitPump) {
    // An empty function installs nothing, yet the destructor still restores previous_. Pumps must
    // therefore end in reverse order of creation on their thread.
    if (pump_) tWaitPump = &pump_;
}

TNetWaitPump::~TNetWaitPump() { tWaitPump = previous_; }

TNetStream::TNetStream() = default;

TNetStream::~TNetStream() { Close(); }

void TNetStream::Close() {
    // TLS state goes before the socket. fd_ then holds -1, so a second Close changes nothing.
    tls_.reset();
    tlsUp_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TNetStream::TConnect TNetStream::Connect(const AnsiString& host, std::uint16_t port, const TNetSetup& setup,
                                         std::string& error) {
    Close();
    broken_ = false;
    closeNotified_ = false;
    std::vector<TNetAddress> addresses;
    // NotFound means there is no address at all. NoConnection below means addresses existed but
    // none connected.
    if (!ResolveHost(setup, host, addresses, error)) return TConnect::NotFound;
    // "localhost" may give ::1 first while the server listens on 127.0.0.1 only: each address in
    // turn, all within the one time limit.
    const TNetDeadline deadline = TNetDeadline::In(setup.ConnectTimeoutMs);
    // Preset so that, if DestinationAllowed refuses every address, the reason reads as
    // unreachable.
    error = std::strerror(ENETUNREACH);
    for (TNetAddress target : addresses) {
        target.SetPort(port);
        if (!DestinationAllowed(target)) continue;
        if (ConnectTo(target, deadline, error)) return TConnect::Ok;
        // One deadline covers all addresses; once it passes, the rest are not tried.
        if (deadline.Passed()) break;
    }
    return TConnect::NoConnection;
}

bool TNetStream::ConnectTo(const TNetAddress& target, const TNetDeadline& deadline, std::string& error) {
    Close();
    fd_ = ::socket(target.Storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&target.Storage), target.Length) != 0 &&
        errno != EINPROGRESS) {
        error = std::strerror(errno);
        Close();
        return false;
    }
    // The huge step makes the wait simply the deadline's remaining time.
    const int wait = deadline.WaitMs(1 << 30);
    if (wait <= 0 || !WaitFor(fd_, POLLOUT, wait)) {
        error = std::strerror(ETIMEDOUT);
        Close();
        return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    // After POLLOUT, SO_ERROR holds the connect's real outcome, e.g. ECONNREFUSED.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        error = std::strerror(soError != 0 ? soError : errno);
        Close();
        return false;
    }
    return true;
}

bool TNetStream::SendPlain(const char* data, std::size_t length, int waitMs, const TNetDeadline& deadline) {
    while (length > 0 && !broken_) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int wait = deadline.WaitMs(waitMs);
        // Only EAGAIN with time left waits for room. Zero bytes sent, a time-out or any other
        // error marks the stream broken.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait > 0 && WaitFor(fd_, POLLOUT, wait)) continue;
        broken_ = true;
    }
    return !broken_;
}

long TNetStream::ReceivePlain(char* buffer, std::size_t size, int waitMs, const TNetDeadline& deadline) {
    for (;;) {
        if (broken_) return -1;
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0) {
            // Zero means the peer closed. This call returns 0, and later reads fail.
            if (n == 0) broken_ = true;
            return static_cast<long>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        const int wait = deadline.WaitMs(waitMs);
        if (wait <= 0 || !WaitFor(fd_, POLLIN, wait)) break;
    }
    // A read time-out ends here too, so it leaves the stream unusable.
    broken_ = true;
    return -1;
}

bool TNetStream::FlushTls(int waitMs, const TNetDeadline& deadline) {
    char buf[16384];
    for (;;) {
        const int n = BIO_read(tls_->Out, buf, sizeof buf);
        // An empty Out BIO ends the flush, while the result still reports an earlier send failure.
        if (n <= 0) return !broken_;
        if (!SendPlain(buf, static_cast<std::size_t>(n), waitMs, deadline)) return false;
    }
}

bool TNetStream::FeedTls(int waitMs, const TNetDeadline& deadline) {
    char buf[16384];
    const long n = ReceivePlain(buf, sizeof buf, waitMs, deadline);
    if (n <= 0) return false;
    return BIO_write(tls_->In, buf, static_cast<int>(n)) == n;
}

bool TNetStream::StartTls(const AnsiString& host, const TNetSetup& setup, std::string& error) {
    // The peer is in the middle of a handshake whatever failed: nothing more can be said to it.
    const bool ok = Handshake(host, setup, error);
    if (!ok) broken_ = true;
    return ok;
}

bool TNetStream::Handshake(const AnsiString& host, const TNetSetup& setup, std::string& error) {
    if (fd_ < 0 || broken_) {
        error = "no connection";
        return false;
    }
    tls_ = std::make_unique<TTls>();
    ERR_clear_error();
    tls_->Context = SSL_CTX_new(TLS_client_method());
    if (tls_->Context == nullptr) {
        error = OpenSslReason();
        return false;
    }
    SSL_CTX_set_min_proto_version(tls_->Context, TLS1_2_VERSION);
    SSL_CTX_set_verify(tls_->Context, SSL_VERIFY_PEER, nullptr);
    // A missing system store is tolerated because a CA file may supply trust. Clearing keeps its
    // error out of later reasons.
    if (SSL_CTX_set_default_verify_paths(tls_->Context) != 1) ERR_clear_error();
    std::string caFile = setup.CaFile;
    if (caFile.empty()) {
        const char* env = std::getenv("TXDV_CA_FILE");
        if (env != nullptr) caFile = env;
    }
    if (!caFile.empty() && SSL_CTX_load_verify_locations(tls_->Context, caFile.c_str(), nullptr) != 1) {
        error = "cannot read the CA file " + caFile;
        return false;
    }
    tls_->Session = SSL_new(tls_->Context);
    tls_->In = BIO_new(BIO_s_mem());
    tls_->Out = BIO_new(BIO_s_mem());
    if (tls_->Session == nullptr || tls_->In == nullptr || tls_->Out == nullptr) {
        // Before SSL_set_bio no session owns the BIOs, and ~TTls would not free them.
        if (tls_->In != nullptr) BIO_free(tls_->In);
        if (tls_->Out != nullptr) BIO_free(tls_->Out);
        error = OpenSslReason();
        return false;
    }
    SSL_set_bio(tls_->Session, tls_->In, tls_->Out);
    TNetAddress literal;
    if (ParseAddressLiteral(host, literal)) {
        // An IP host is matched against the certificate's IP entries and gets no SNI, which
        // carries only names.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_->Session), host.c_str());
    } else {
        SSL_set_tlsext_host_name(tls_->Session, host.c_str());
        // A wildcard must be a whole label: "*.example.org" can match, "w*.example.org" cannot.
        SSL_set_hostflags(tls_->Session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(tls_->Session, host.c_str()) != 1) {
            error = "bad server name";
            return false;
        }
    }
    SSL_set_connect_state(tls_->Session);
    // One deadline bounds the whole handshake, while each single wait is capped at ReadTimeoutMs.
    const TNetDeadline deadline = TNetDeadline::In(setup.ReplyDeadlineMs);
    for (;;) {
        const int rc = SSL_do_handshake(tls_->Session);
        // Output is flushed every round. The first round sends the ClientHello that
        // SSL_do_handshake just produced while returning WANT_READ.
        if (!FlushTls(setup.ReadTimeoutMs, deadline)) {
            error = "connection lost during the TLS handshake";
            return false;
        }
        if (rc == 1) break;
        const int why = SSL_get_error(tls_->Session, rc);
        if (why != SSL_ERROR_WANT_READ) {
            const long verify = SSL_get_verify_result(tls_->Session);
            // A failed certificate check reports its verify reason; any other failure reports
            // OpenSSL's queued error.
            error = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslReason();
            broken_ = true;
            return false;
        }
        if (!FeedTls(setup.ReadTimeoutMs, deadline)) {
            error = "no answer during the TLS handshake";
            return false;
        }
    }
    if (SSL_get_verify_result(tls_->Session) != X509_V_OK || SSL_get0_peer_certificate(tls_->Session) == nullptr) {
        error = "server certificate not verified";
        broken_ = true;
        return false;
    }
    tlsUp_ = true;
    return true;
}

bool TNetStream::Write(const char* data, std::size_t length, int waitMs, const TNetDeadline& deadline) {
    if (fd_ < 0 || broken_) return false;
    if (!TlsActive()) return SendPlain(data, length, waitMs, deadline);
    if (length == 0) return true;
    std::size_t written = 0;
    // With memory BIOs the write completes into Out without waiting. Anything short of the full
    // length counts as a broken stream.
    if (SSL_write_ex(tls_->Session, data, length, &written) != 1 || written != length) {
        ERR_clear_error();
        broken_ = true;
        return false;
    }
    return FlushTls(waitMs, deadline);
}

long TNetStream::Read(char* buffer, std::size_t size, int waitMs, const TNetDeadline& deadline) {
    if (fd_ < 0 || broken_) return -1;
    if (!TlsActive()) return ReceivePlain(buffer, size, waitMs, deadline);
    for (;;) {
        std::size_t got = 0;
        const int rc = SSL_read_ex(tls_->Session, buffer, size, &got);
        // A session ticket or key update read along the way may want an answer.
        if (!FlushTls(waitMs, deadline)) return -1;
        if (rc == 1) return static_cast<long>(got);
        const int why = SSL_get_error(tls_->Session, rc);
        ERR_clear_error();
        // ZERO_RETURN is the peer's close_notify and returns 0, like a plain end of stream.
        if (why == SSL_ERROR_ZERO_RETURN) {
            broken_ = true;
            return 0;
        }
        if (why != SSL_ERROR_WANT_READ) {
            broken_ = true;
            return -1;
        }
        // WANT_READ means a whole record is not buffered yet, so more bytes are fed and the read
        // is retried.
        if (!FeedTls(waitMs, deadline)) return -1;
    }
}

void TNetStream::CloseTls() {
    // close_notify goes out at most once per connection and never on a broken stream.
    if (!TlsActive() || closeNotified_) return;
    closeNotified_ = true;
    if (!broken_) {
        SSL_shutdown(tls_->Session);
        ERR_clear_error();
        // It gets at most one second, failure is ignored, and the peer's reply is not awaited.
        FlushTls(1000, TNetDeadline::In(1000));
    }
}

} // namespace txdv::vel
