// Mail delivery speed: a 20 MB attachment over loopback STARTTLS into an in-process OpenSSL sink,
// sent in pieces of 1,024 bytes (what the client uses) and of 16 KB (to show what small pieces
// cost); and the MX lookup against a local dnsmasq.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "crashreport/delivery/mail/dns_mx.h"
#include "crashreport/delivery/mail/smtp_client.h"

extern char** environ;

namespace {

using namespace txdv::vel;
namespace fs = std::filesystem;

// 20 << 20 is 20,971,520 bytes.
constexpr std::size_t AttachmentBytes = 20u << 20;

// A self-signed certificate for "localhost" that is its own CA, written as PEM files.
struct TestCertificate {
    std::string Folder;
    std::string CertFile, KeyFile;
    // Makes a P-256 key and a certificate valid from one hour ago to one day ahead. Version value
    // 2 is X.509 v3, as the field counts from zero.
    TestCertificate() {
        char pattern[] = "/tmp/bench_mail.XXXXXX";
        Folder = ::mkdtemp(pattern);
        CertFile = Folder + "/cert.pem";
        KeyFile = Folder + "/key.pem";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // The issuer is set to the subject name and the certificate is signed with its own key,
        // making it self-signed. CA:TRUE and keyCertSign let the client trust it when it is given
        // as CaFile.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // Each "name=value" is split at the first '=', e.g. "subjectAltName=DNS:localhost" becomes
        // the name "subjectAltName" and the value "DNS:localhost".
        for (const char* ext : {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:localhost",
                                "keyUsage=critical,digitalSignature,keyCertSign"}) {
            const std::string text = ext;
            const std::size_t eq = text.find('=');
            X509_EXTENSION* e =
                X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
            X509_add_ext(cert, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(cert, key, EVP_sha256());
        FILE* f = std::fopen(CertFile.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(KeyFile.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // Removes the folder together with the PEM files and the attachment written into it.
    ~TestCertificate() {
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
};

// One SMTP session with STARTTLS that throws the message away. Returns the bytes of data seen.
class SinkServer {
public:
    // Binds loopback port 0 so the kernel picks a free port, then reads it back with getsockname
    // into Port for the client.
    explicit SinkServer(const TestCertificate& cert) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, cert.CertFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, cert.KeyFile.c_str(), SSL_FILETYPE_PEM);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~SinkServer() {
        ::close(listen_);
        SSL_CTX_free(ctx_);
    }
    // Serves one session (on its own thread).
    void ServeOne() {
        // Accepts one connection and speaks plain text until STARTTLS, then TLS on the same fd.
        // The send and recv lambdas choose the path by whether ssl is set yet.
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        SSL* ssl = nullptr;
        auto send = [&](const std::string& s) {
            if (ssl != nullptr) SSL_write(ssl, s.data(), static_cast<int>(s.size()));
            else ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        };
        auto recv = [&](char* buf, int n) -> int {
            return ssl != nullptr ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, static_cast<std::size_t>(n), 0));
        };
        send("220 sink\r\n");
        std::string line;
        bool inData = false;
        std::string tail;
        char buf[65536];
        for (;;) {
            const int n = recv(buf, sizeof buf);
            if (n <= 0) break;
            // In data mode only the end marker "\r\n.\r\n" is searched for. Between reads, tail
            // keeps its last 4 bytes, so a marker split across reads is still found: "x\r\n."
            // kept, then "\r\nQUIT" arrives, and the joined text holds the marker.
            if (inData) {
                tail.append(buf, static_cast<std::size_t>(n));
                const std::size_t end = tail.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    if (tail.size() > 4) tail.erase(0, tail.size() - 4);
                    continue;
                }
                inData = false;
                // Bytes after the marker become the command buffer, so a QUIT sent in the same
                // read is still handled.
                line = tail.substr(end + 5);
                tail.clear();
                send("250 ok\r\n");
            } else {
                line.append(buf, static_cast<std::size_t>(n));
            }
            std::size_t nl;
            // Handles every complete line in the buffer, and stops as soon as DATA switches to
            // data mode.
            while (!inData && (nl = line.find("\r\n")) != std::string::npos) {
                const std::string cmd = line.substr(0, nl);
                line.erase(0, nl + 2);
                if (cmd.rfind("EHLO", 0) == 0) {
                    // Before TLS, EHLO advertises STARTTLS; after the handshake it answers with
                    // the greeting alone.
                    send(ssl == nullptr ? "250-sink\r\n250 STARTTLS\r\n" : "250 sink\r\n");
                } else if (cmd == "STARTTLS") {
                    send("220 go\r\n");
                    ssl = SSL_new(ctx_);
                    SSL_set_fd(ssl, fd);
                    // The handshake runs on the same socket, and a failed handshake ends the
                    // session.
                    if (SSL_accept(ssl) != 1) goto done;
                } else if (cmd == "DATA") {
                    send("354 go\r\n");
                    inData = true;
                    // Whatever followed DATA in the same read is the start of the message body.
                    tail = line;
                    line.clear();
                } else if (cmd == "QUIT") {
                    send("221 bye\r\n");
                    goto done;
                } else {
                    // Every other command, such as MAIL FROM or RCPT TO, is accepted with 250.
                    send("250 ok\r\n");
                }
            }
        }
    done:
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
    }
    std::uint16_t Port = 0;

private:
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
};

void BM_AttachmentOverStartTls(benchmark::State& state) {
    TestCertificate cert;
    SinkServer sink(cert);
    const std::string file = cert.Folder + "/attachment.bin";
    {
        std::string bytes(AttachmentBytes, '\0');
        // Fills the attachment with a computed, non-constant byte pattern, written once before
        // timing.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    TNetSetup setup;
    // The client trusts the self-signed certificate through CaFile, so STARTTLS can verify
    // "localhost".
    setup.CaFile = cert.CertFile;
    for (auto _ : state) {
        // ServeOne serves a single session, so every iteration starts a new server thread. The
        // inner block destroys smtp before join waits for the session to end.
        std::thread server([&] { sink.ServeOne(); });
        bool ok = false;
        {
            TSmtp smtp("localhost", u"", u"", false, true, sink.Port, setup);
            // The piece size comes from the benchmark argument, 1,024 or 16,384 bytes.
            smtp.SetPieceSize(static_cast<std::size_t>(state.range(0)));
            // The && chain stops at the first step that fails, and TlsActive must already be true
            // before the message head is sent.
            ok = smtp.TlsActive() && smtp.SendMessageHead(u"a@b.test", u"c@d.test", u"s", u"b", u"") &&
                 smtp.SendAttachment(fd, AttachmentBytes, nullptr, u"attachment.bin") && smtp.FinishMessage();
        }
        server.join();
        // One failed send reports the error and leaves the loop.
        if (!ok) {
            state.SkipWithError("the send failed");
            break;
        }
    }
    ::close(fd);
    // Counting 20 MiB per iteration turns the time into a throughput figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(AttachmentBytes));
}
// Real time is used because much of the work happens on the server thread and inside TLS.
BENCHMARK(BM_AttachmentOverStartTls)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

// dnsmasq on a free loopback port, answering the MX of one domain with "localhost".
struct DnsmasqProcess {
    pid_t Pid = -1;
    std::uint16_t Port = 0;
    // Binds a UDP probe to loopback port 0, reads the port the kernel chose, closes the probe and
    // gives that port to dnsmasq.
    DnsmasqProcess() {
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(probe);
        Port = ntohs(a.sin_port);
        const std::string port = "--port=" + std::to_string(Port);
        // No upstream resolver, hosts file or config file, so the only answer dnsmasq gives is the
        // MX for bench.test: localhost with preference 10. --keep-in-foreground keeps Pid as
        // dnsmasq itself, so SIGTERM reaches it.
        const char* argv[] = {"dnsmasq", "--keep-in-foreground", port.c_str(), "--listen-address=127.0.0.1",
                              "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=",
                              "--user=root", "--mx-host=bench.test,localhost,10", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH, and a failed spawn leaves Pid at -1.
        if (posix_spawnp(&Pid, "dnsmasq", &actions, nullptr, const_cast<char**>(argv), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Gives dnsmasq 300 ms to start listening before the first query.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~DnsmasqProcess() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

void BM_MxLookupDnsmasq(benchmark::State& state) {
    DnsmasqProcess dnsmasq;
    TNetSetup setup;
    setup.DnsServersGiven = true;
    setup.DnsServers = {"127.0.0.1"};
    setup.DnsPort = dnsmasq.Port;
    // One lookup must return "localhost" before any timing. A missing dnsmasq short-circuits
    // before that lookup is tried.
    if (dnsmasq.Pid < 0 || LookupMailServers("a@bench.test", setup) != "localhost") {
        state.SkipWithError("dnsmasq did not answer");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(LookupMailServers("someone@bench.test", setup));
}
// Five repetitions, reported only as their aggregates.
BENCHMARK(BM_MxLookupDnsmasq)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // Like the tests: nothing here may leave the machine.
    RestrictToLoopback();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
