// The crash reporter's web transports: a 100 MB file uploaded as a multipart form to a sink in this
// process (plain and TLS, over loopback), and the XML reader on a 5 MB Mantis project list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "crashreport/delivery/web/tracker_common.h"
#include "crashreport/delivery/web/win_http.h"
#include "crashreport/delivery/web/xml_reader.h"

namespace {

using namespace txdv::vel;

// 100 MiB: the size of the upload file and the size announced for it in each upload.
constexpr std::uint64_t kFileSize = 100ull << 20;

// A private folder for the 100 MB file and the certificates, removed at exit.
struct TBenchFolder {
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "txdv-bench-http-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place. On failure Path stays empty, and the destructor
        // then removes nothing.
        if (mkdtemp(pattern.data())) Path = pattern;
    }
    ~TBenchFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal at exit from throwing.
        if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
    std::string Path;
};

std::string TempFolder() {
    // A function-local static, so the folder is made on first use and removed when the program
    // exits.
    static TBenchFolder folder;
    return folder.Path;
}

const std::string& BigFile() {
    static std::string path = [] {
        std::string p = TempFolder() + "/upload.bin";
        std::ofstream out(p, std::ios::binary);
        std::string block(1 << 20, '\0');
        // Each byte is derived from its index, giving a repeating non-zero pattern; for example,
        // index 1 gives 38.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        // The 1 MiB block is written 100 times to reach kFileSize.
        for (std::uint64_t i = 0; i < kFileSize; i += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return p;
    }();
    return path;
}

// A keep-alive HTTP sink on 127.0.0.1: reads each request's body by its Content-Length, answers 200.
class TSink {
public:
    // A null tls context gives a plain HTTP sink; otherwise each connection first does a TLS
    // handshake.
    explicit TSink(SSL_CTX* tls) : Tls(tls) {
        Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address has port 0, so the system picks a free port; getsockname then reads
        // it back into Port.
        bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(Listener, 8);
        socklen_t len = sizeof a;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        // The accept thread starts only after Port is set, so the client can connect as soon as
        // the constructor returns.
        Thread = std::thread([this] { Run(); });
    }
    ~TSink() {
        Stop = true;
        // Shutting the listener down makes the blocked accept4 fail, so Run returns and join can
        // finish. Stop is set first so the loop does not wait again.
        shutdown(Listener, SHUT_RDWR);
        close(Listener);
        Thread.join();
    }
    std::uint16_t Port = 0;

private:
    void Run() {
        while (!Stop) {
            const int fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Each connection gets its own detached thread, so a keep-alive connection does not
            // hold up accepting the next one.
            std::thread([this, fd] { Serve(fd); }).detach();
        }
    }
    void Serve(int fd) {
        SSL* ssl = nullptr;
        if (Tls) {
            ssl = SSL_new(Tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        // The recv and send lambdas hide whether the connection is plain or TLS from the request
        // loop below.
        auto recv = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(read(fd, buf, n)); };
        auto send = [&](const std::string& s) {
            if (ssl) SSL_write(ssl, s.data(), static_cast<int>(s.size()));
            else (void)!write(fd, s.data(), s.size());
        };
        std::string pending;
        std::vector<char> buf(1 << 20);
        for (;;) {
            std::size_t end;
            // Reads until the blank line ending the headers. pending can also hold body bytes, or
            // the start of the next request, from earlier reads.
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                const int n = recv(buf.data(), static_cast<int>(buf.size()));
                if (n <= 0) goto done;
                pending.append(buf.data(), static_cast<std::size_t>(n));
            }
            std::uint64_t length = 0;
            const std::size_t cl = pending.find("Content-Length: ");
            // Only a Content-Length inside the header block counts, and a missing one means an
            // empty body. Sixteen is the length of "Content-Length: ", so "Content-Length: 2048"
            // gives 2048.
            if (cl != std::string::npos && cl < end) length = std::strtoull(pending.c_str() + cl + 16, nullptr, 10);
            pending.erase(0, end + 4);
            // Body bytes already in pending are consumed first. The rest is read and thrown away,
            // never stored.
            std::uint64_t have = std::min<std::uint64_t>(pending.size(), length);
            pending.erase(0, have);
            while (have < length) {
                // Each read is capped at the bytes still owed, so the next request's bytes stay
                // unread for the next round.
                const int n = recv(buf.data(), static_cast<int>(std::min<std::uint64_t>(buf.size(), length - have)));
                if (n <= 0) goto done;
                have += static_cast<std::uint64_t>(n);
            }
            // A fixed two-byte reply per request keeps the keep-alive connection usable for the
            // next upload.
            send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    done:
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }

    SSL_CTX* Tls;
    int Listener = -1;
    // Atomic because the destructor writes it while the accept thread reads it.
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// A certificate for 127.0.0.1 from python3-trustme, made once.
SSL_CTX* TlsContext(std::string& caFile) {
    // The context is built once per process. caFile is still set on every call, before the early
    // return, so every caller gets the path.
    static SSL_CTX* ctx = nullptr;
    const std::string folder = TempFolder();
    caFile = folder + "/ca.pem";
    if (ctx) return ctx;
    const std::string script = std::filesystem::path(__FILE__).parent_path().parent_path() /
                               "tests/crashreport/delivery/servers/make_certs.py";
    const std::string command = "/usr/bin/python3 " + script + " " + folder + " 127.0.0.1";
    // If the certificate script fails, nullptr is returned and Upload reports the benchmark as
    // skipped.
    if (std::system(command.c_str()) != 0) return nullptr;
    ctx = SSL_CTX_new(TLS_server_method());
    // server.pem holds both the certificate chain and the private key.
    SSL_CTX_use_certificate_chain_file(ctx, (folder + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (folder + "/server.pem").c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

void Upload(benchmark::State& state, bool tls) {
    std::string caFile;
    SSL_CTX* ctx = tls ? TlsContext(caFile) : nullptr;
    if (tls && !ctx) {
        state.SkipWithError("no certificate");
        return;
    }
    // Each benchmark gets its own sink, stopped by its destructor when Upload returns.
    TSink sink(ctx);
    TWinHttpOptions o;
    o.Server = "127.0.0.1";
    o.Port = sink.Port;
    o.Ssl = tls;
    o.CaFile = caFile;
    TWinHttp http(o);
    const int fd = open(BigFile().c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor is opened once, outside the loop, and the size given is kFileSize, the number
    // of bytes BigFile() wrote.
    std::vector<TUploadFile> files = {{u"BugReport", u"upload.bin", fd, kFileSize}};
    const TFieldList fields = {{u"MailFrom", u"crash@example.org"}, {u"MailSubject", u"bench"}};
    for (auto _ : state) {
        AnsiString reply;
        if (!http.UploadMultipart("/upload", {}, fields, files, {}, reply)) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    close(fd);
    // Only the file's bytes are counted; the multipart framing and form fields are not.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_UploadPlain(benchmark::State& state) { Upload(state, false); }
void BM_UploadTls(benchmark::State& state) { Upload(state, true); }
BENCHMARK(BM_UploadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadTls)->Unit(benchmark::kMillisecond)->UseRealTime();

// A MantisConnect project list as PHP's SoapServer writes it, of about 5 MB: projects with
// subprojects.
std::string MantisProjectList() {
    std::string items;
    // The loop runs until the text reaches 5 MiB. Each round adds one project with one subproject,
    // with ids 2i and 2i + 1, so all ids are distinct.
    for (int i = 0; items.size() < (5u << 20); ++i) {
        auto project = [&](int id, const std::string& name, const std::string& subs) {
            return "<item xsi:type=\"ns1:ProjectData\"><id xsi:type=\"xsd:integer\">" + std::to_string(id) +
                   "</id><name xsi:type=\"xsd:string\">" + name +
                   "</name><status xsi:type=\"ns1:ObjectRef\"><id xsi:type=\"xsd:integer\">10</id><name "
                   "xsi:type=\"xsd:string\">development</name></status><enabled xsi:type=\"xsd:boolean\">true</enabled>"
                   "<description xsi:type=\"xsd:string\">Project &amp; its &lt;parts&gt;</description><subprojects "
                   "SOAP-ENC:arrayType=\"ns1:ProjectData[1]\" xsi:type=\"ns1:ProjectDataArray\">" +
                   subs + "</subprojects></item>";
        };
        items += project(i * 2, "Project " + std::to_string(i), project(i * 2 + 1, "Plug-ins " + std::to_string(i), ""));
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"http://futureware.biz/mantisconnect\">"
           "<SOAP-ENV:Body><ns1:mc_projects_get_user_accessibleResponse><return xsi:type=\"ns1:ProjectDataArray\">" +
           items + "</return></ns1:mc_projects_get_user_accessibleResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Counts every item under array and recurses into each item's subprojects, so both levels are
// counted.
void CollectProjects(const TXmlDocument& doc, int array, std::size_t& count) {
    for (int item : SoapItems(doc, array)) {
        benchmark::DoNotOptimize(SoapField(doc, item, "name"));
        ++count;
        const int sub = doc.Child(item, "subprojects");
        if (sub != TXmlDocument::None) CollectProjects(doc, sub, count);
    }
}

void BM_XmlMantisProjectList(benchmark::State& state) {
    const std::string text = MantisProjectList();
    std::size_t count = 0;
    for (auto _ : state) {
        TXmlDocument doc;
        if (!doc.Parse(text)) {
            state.SkipWithError(doc.Error().c_str());
            break;
        }
        count = 0;
        // The walk starts from the first element found by "<return", the array that holds the
        // top-level projects.
        CollectProjects(doc, doc.Find(TXmlDocument::Root, "<return"), count);
    }
    // The count comes from the last parse. Every parse reads the same text, so every iteration
    // gives the same count.
    state.counters["projects"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XmlMantisProjectList)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
