/*
 * An HTTP client over libcurl's multi interface that sends one request at a time, with a body the
 * caller streams in as texts and open files (raw or base64), and reads the reply under stall,
 * deadline and size limits. TCurl holds the handles and the state its callbacks share: Read takes
 * bytes from the queued pieces and pauses when the caller has not handed enough yet, Seek rewinds
 * for libcurl's own resends, Write caps the reply, Header keeps the latest reply's headers, and
 * OpenSocket checks each address before connecting. A request runs BeginRequest, then any
 * AddRequestHeader, then SendRequestBody, then WriteBodyData and StreamFile up to the announced
 * length, then ReadResponse. When ReadResponse sets Retry, the caller starts the request over: an
 * authentication scheme was chosen, or the body could not be rewound. The last error, redirect
 * target and upload response are process-wide, guarded by StateLock and read through
 * HttpModuleState.
 */
#include "crashreport/delivery/web/win_http.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "crashreport/delivery/web/http_destination.h"
#include "crashreport/delivery/mail/net_setup.h"
#include "crashreport/delivery/web/xml_reader.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

// The process environment, passed to xdg-open so the browser starts with the same variables.
extern char** environ;

namespace txdv::vel {

namespace {

using Clock = std::chrono::steady_clock;

// Sent as the User-Agent of every request made by BeginRequest.
constexpr char kUserAgent[] = "velExcept/4.0";
// The body goes to libcurl in pieces of about this size, whatever size the caller writes.
constexpr std::size_t kFlushBytes = 256u << 10;
// The texts of a body kept for a resend, at most.
constexpr std::uint64_t kKeepTextBytes = 1u << 20;
// A base64 file is read in blocks of 1,536 bytes, 2,048 as text: no padding inside the stream.
constexpr std::size_t kBase64Block = 1536;
constexpr std::size_t kBase64Text = 2048;
// The longest wait for libcurl's sockets; the progress alert is pumped between waits, so a send
// on the GUI thread keeps its alert painted while a server is slow.
constexpr int kWaitSliceMs = 50;

// Guards ModuleState, which any client in any thread writes through RecordError,
// SetLastUploadResponse and ReadResponse's redirect handling.
std::mutex StateLock;
// One record for the whole process, shared by every TWinHttp; the last writer wins.
THttpModuleState ModuleState;

// The default redirect opener: it starts xdg-open, found through PATH, with the URL as its only
// argument, and no shell parses it.
void SpawnXdgOpen(const AnsiString& url) {
    char arg0[] = "xdg-open";
    // argv needs writable char pointers, so the URL is copied into a local string that lives until
    // the spawn call returns.
    std::string arg1 = url;
    char* argv[] = {arg0, arg1.data(), nullptr};
    pid_t pid = 0;
    // If the spawn fails, nothing is opened and nothing is reported.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    // xdg-open may wait for the browser; reap it without holding up the send.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

// Atomic so that SetRedirectOpener can swap the opener while ReadResponse loads it in another
// thread.
std::atomic<TUrlOpener> Opener{&SpawnXdgOpen};

// Used when the options give no Environment callback; it reads the process environment.
const char* DefaultEnvironment(const char* name) { return std::getenv(name); }

// Leading spaces and tabs go, but a leading CR or LF stays; trailing CR and LF also go, because
// libcurl hands header lines over with their line end.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Maps the one chosen scheme to a single libcurl bit, so libcurl tries exactly that scheme;
// AuthPassport and AuthNone both give CURLAUTH_NONE.
long CurlAuthBits(THttpAuthScheme scheme) {
    switch (scheme) {
    case AuthBasic: return static_cast<long>(CURLAUTH_BASIC);
    case AuthNtlm: return static_cast<long>(CURLAUTH_NTLM);
    case AuthDigest: return static_cast<long>(CURLAUTH_DIGEST);
    case AuthNegotiate: return static_cast<long>(CURLAUTH_NEGOTIATE);
    default: return static_cast<long>(CURLAUTH_NONE);
    }
}

// Every constructor calls this, and call_once makes sure curl_global_init runs once per process,
// before the first multi handle is made.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

WideString Text(std::string_view ascii) { return Utf8ToWide(std::string(ascii)); }

// A piece of a request body: a text handed to the client, or a file read at its offset as libcurl
// takes it (raw, or as base64 of whole 1,536-byte blocks).
struct TBodyPiece {
    // A text piece's bytes; emptied once they are sent if the texts handed in total pass
    // kKeepTextBytes.
    std::string Text;
    // -1 for a text piece; otherwise the caller's descriptor, read with pread at absolute offsets.
    // Nothing in this file closes it.
    int Fd = -1;
    // The file's raw size; for base64, Length is the larger encoded size.
    std::uint64_t FileSize = 0;
    bool Base64 = false;
    // Used only in read error messages.
    WideString Name;
    std::uint64_t Length = 0;  // its bytes in the body
};

} // namespace

// The libcurl handles and everything the callbacks share; each callback gets this object through
// its matching *DATA option.
struct TWinHttp::TCurl {
    // Lives as long as the client, so connections and the DNS cache carry over from request to
    // request.
    CURLM* Multi = nullptr;
    CURL* Easy = nullptr;
    // Must outlive the transfer, because libcurl keeps the list pointer rather than a copy; freed
    // at the next BeginRequest or in the destructor.
    curl_slist* Headers = nullptr;
    // BeginRequest clears its first byte, so an empty buffer means libcurl left no detail for this
    // request.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // True while the easy handle is in the multi handle; the destructor and Abort remove it only
    // then.
    bool Added = false;
    // libcurl reported the transfer finished, or curl_multi_perform failed; Result holds the
    // outcome.
    bool Done = false;
    // OpenSocket turned down an address; ReadResponse reports this as a refused destination rather
    // than libcurl's connect error.
    bool Refused = false;
    // Write refused reply bytes beyond MaxBody.
    bool Capped = false;
    bool Post = false;
    // Set when Read returned CURL_READFUNC_PAUSE; Flush and ReadResponse clear it and unpause
    // before driving libcurl again.
    bool Paused = false;
    CURLcode Result = CURLE_OK;
    // Consumed is where libcurl reads the body: back at 0 when it sends the request again.
    std::uint64_t Declared = 0, Handed = 0, Consumed = 0;
    // The body in order; only pieces at or after Piece still have bytes to give.
    std::vector<TBodyPiece> Pieces;
    std::size_t Piece = 0;
    std::uint64_t PieceOffset = 0;
    // The text bytes handed for this request in total, freed or not; once past 1 MiB, each text
    // piece is freed as soon as it has been read.
    std::uint64_t KeptText = 0;
    // Some text is gone, so Seek can no longer start the body over.
    bool Released = false;
    // The base64 of one block of a file piece.
    std::string Encoded;
    std::size_t EncodedPiece = 0;
    // The highest value means nothing is cached, so the first base64 read always encodes.
    std::uint64_t EncodedBlock = std::numeric_limits<std::uint64_t>::max();
    // ReadFile sets these inside libcurl's read callback; ReadFailed turns them into the client's
    // error after libcurl aborts.
    std::int32_t ReadErrorNumber = 0;
    WideString ReadError;
    // When libcurl last took body bytes, or when the request was added or rewound; stalls are
    // measured from here.
    Clock::time_point LastMove;
    // The header lines of the latest reply only; Header clears them at each new status line.
    std::vector<std::string> HeaderLines;
    std::string StatusLine;
    std::string Body;
    std::size_t MaxBody = 0;

    // The easy handle leaves the multi handle before either is cleaned up, then the header list,
    // the easy handle and the multi handle are freed in that order.
    ~TCurl() {
        if (Added) curl_multi_remove_handle(Multi, Easy);
        if (Headers) curl_slist_free_all(Headers);
        if (Easy) curl_easy_cleanup(Easy);
        if (Multi) curl_multi_cleanup(Multi);
    }

    // Drops the queued body and the read position. Declared, Handed and Consumed stay as they are;
    // BeginRequest resets those.
    void ClearBody() {
        Pieces.clear();
        Piece = 0;
        PieceOffset = 0;
        KeptText = 0;
        Released = false;
        Encoded.clear();
        EncodedBlock = std::numeric_limits<std::uint64_t>::max();
        ReadErrorNumber = 0;
        ReadError.clear();
    }

    void AddPiece(TBodyPiece piece) {
        // A zero-length piece would make ReadPiece return 0, which Read takes as a read failure
        // and turns into an abort, so such pieces are never queued.
        if (piece.Length == 0) return;
        KeptText += piece.Text.size();
        Handed += piece.Length;
        Pieces.push_back(std::move(piece));
    }

    // Succeeds only when exactly want bytes come back. A negative result becomes an errno message;
    // a short read means the file shrank after its size was taken.
    bool ReadFile(const TBodyPiece& p, char* out, std::size_t want, std::uint64_t offset) {
        const long got = ReadFileAt(p.Fd, out, want, offset);
        if (got < 0) {
            const int err = errno;
            ReadErrorNumber = err;
            ReadError = u"Cannot read " + p.Name + u": " + ErrorCodeTextW(static_cast<std::uint32_t>(err));
            return false;
        }
        if (static_cast<std::size_t>(got) < want) {
            // A short read sets no errno, so libcurl's read-error code stands in as the number.
            ReadErrorNumber = CURLE_READ_ERROR;
            ReadError = u"The file " + p.Name + u" became shorter while it was sent";
            return false;
        }
        return true;
    }

    // Up to room bytes of the current piece; 0 when its file cannot be read (ReadError says why).
    std::size_t ReadPiece(char* out, std::size_t room) {
        TBodyPiece& p = Pieces[Piece];
        // At most what is left of the current piece.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, p.Length - PieceOffset));
        if (p.Fd < 0) {
            std::memcpy(out, p.Text.data() + PieceOffset, n);
        } else if (!p.Base64) {
            if (!ReadFile(p, out, n, PieceOffset)) return 0;
        } else {
            // Maps the offset in the encoded stream to a block. For example, PieceOffset 5000
            // gives block 2 (5000 / 2048), raw bytes from 3072, and a read that starts 904
            // characters into that block's text.
            const std::uint64_t block = PieceOffset / kBase64Text;
            // Only a change of piece or block re-encodes; reads within one block reuse Encoded.
            if (EncodedPiece != Piece || EncodedBlock != block) {
                char raw[kBase64Block];
                const std::uint64_t at = block * kBase64Block;
                // Only the last block is shorter. A 4000-byte file ends with a 928-byte block that
                // encodes to 1240 characters, so 2048 + 2048 + 1240 = 5336, which matches
                // StreamedLength.
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBase64Block, p.FileSize - at));
                if (!ReadFile(p, raw, want, at)) return 0;
                Encoded = Base64EncodeBuf(raw, static_cast<int>(want));
                EncodedPiece = Piece;
                EncodedBlock = block;
            }
            const std::size_t in = static_cast<std::size_t>(PieceOffset - block * kBase64Text);
            // Keeps one read inside one block; Read's loop asks again for the next block.
            n = std::min(n, Encoded.size() - in);
            std::memcpy(out, Encoded.data() + in, n);
        }
        PieceOffset += n;
        Consumed += n;
        // When the piece is finished, the position moves to the start of the next piece.
        if (PieceOffset == p.Length) {
            // Texts are kept for a resend while they stay small; past that a caller pushing a
            // large body itself sends it again (ReadResponse asks for that).
            if (p.Fd < 0 && KeptText > kKeepTextBytes) {
                std::string().swap(p.Text);
                Released = true;
            }
            ++Piece;
            PieceOffset = 0;
        }
        return n;
    }

    // Fills libcurl's buffer across piece boundaries. If every handed byte is consumed but
    // Declared is not reached, it pauses until the caller hands more. For example, with Declared
    // 10 and Handed 6 all consumed, it pauses. It returns 0, the end of the body, only when
    // Consumed reaches Declared.
    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* c = static_cast<TCurl*>(user);
        const std::size_t room = size * count;
        std::size_t n = 0;
        while (n < room && c->Piece < c->Pieces.size()) {
            const std::size_t got = c->ReadPiece(buffer + n, room - n);
            // A file read failed; ReadError says why, and ReadFailed reports it once libcurl has
            // stopped.
            if (got == 0) return CURL_READFUNC_ABORT;
            n += got;
        }
        if (n > 0) {
            c->LastMove = Clock::now();
            return n;
        }
        if (c->Consumed >= c->Declared) return 0;
        // Flush or ReadResponse unpauses once more bytes are queued or the reply is awaited.
        c->Paused = true;
        return CURL_READFUNC_PAUSE;
    }

    // libcurl sends a request again (a kept-alive connection closed under it, an authentication
    // it answers itself): the body starts over.
    static int Seek(void* user, curl_off_t offset, int origin) {
        auto* c = static_cast<TCurl*>(user);
        // Only a rewind to the start is supported. Once a text is freed its bytes are gone, so the
        // rewind is refused and libcurl ends with CURLE_SEND_FAIL_REWIND, which ReadResponse turns
        // into one Retry.
        if (offset != 0 || origin != SEEK_SET || c->Released) return CURL_SEEKFUNC_CANTSEEK;
        c->Piece = 0;
        c->PieceOffset = 0;
        c->Consumed = 0;
        // Restarts the stall clock for the resent body.
        c->LastMove = Clock::now();
        return CURL_SEEKFUNC_OK;
    }

    // A chunk that would take Body past MaxBody is refused whole. For example, with MaxBody 100,
    // Body 90 and a chunk of 20, only 10 bytes fit, so the chunk is capped. Returning 0 makes
    // libcurl stop with a write error, and Capped lets ReadResponse report the size instead.
    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* c = static_cast<TCurl*>(user);
        const std::size_t n = size * count;
        // The min keeps the subtraction from wrapping when Body already fills MaxBody.
        if (n > c->MaxBody - std::min(c->MaxBody, c->Body.size())) {
            c->Capped = true;
            return 0;
        }
        c->Body.append(data, n);
        return n;
    }

    // libcurl calls this once per header line, including each status line and the blank line that
    // ends a header block; blank lines are skipped.
    static std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* c = static_cast<TCurl*>(user);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            // A new reply (after a 100, a probe or a proxy's CONNECT answer).
            c->HeaderLines.clear();
            c->StatusLine = std::string(TrimView(line));
        } else if (!TrimView(line).empty()) {
            c->HeaderLines.emplace_back(TrimView(line));
        }
        return n;
    }

    // Each resolved address is checked with DestinationAllowed before a socket exists, so a
    // refused address never gets a connection attempt.
    static curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* c = static_cast<TCurl*>(user);
        TNetAddress a;
        // The copy is clamped to the size of Storage; Length keeps libcurl's own length.
        std::memcpy(&a.Storage, &address->addr, std::min<std::size_t>(address->addrlen, sizeof a.Storage));
        a.Length = address->addrlen;
        if (!DestinationAllowed(a)) {
            c->Refused = true;
            return CURL_SOCKET_BAD;
        }
        // SOCK_CLOEXEC keeps the socket from being inherited by processes spawned here, such as
        // xdg-open.
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Matches names without regard to case and returns every matching value in order, trimmed;
    // lines without a colon are ignored.
    std::vector<AnsiString> HeaderValues(std::string_view name) const {
        std::vector<AnsiString> out;
        for (const auto& line : HeaderLines) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && EqualAsciiNoCase(TrimView(std::string_view(line).substr(0, colon)), name))
                out.emplace_back(TrimView(std::string_view(line).substr(colon + 1)));
        }
        return out;
    }
};

// Turns WWW-Authenticate or Proxy-Authenticate values into scheme bits. For example, Negotiate,
// NTLM, Basic realm="a,b" splits into three pieces and sets the Negotiate, NTLM and Basic bits.
std::uint32_t OfferedAuthSchemes(const std::vector<AnsiString>& values) {
    std::uint32_t offered = 0;
    for (const auto& value : values) {
        // Challenges are separated by commas, as are their parameters; quoted texts hide commas.
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        bool quoted = false;
        // The pass at i equal to the size closes the last piece.
        for (std::size_t i = 0; i <= value.size(); ++i) {
            if (i < value.size() && value[i] == '"') quoted = !quoted;
            if (i == value.size() || (value[i] == ',' && !quoted)) {
                pieces.push_back(TrimView(std::string_view(value).substr(start, i - start)));
                start = i + 1;
            }
        }
        for (std::string_view piece : pieces) {
            const std::size_t end = piece.find_first_of(" \t=");
            // A piece whose first separator is '=' is a parameter of the challenge before it, such
            // as charset=UTF-8; "Basic realm=x" stops at the space, so it still counts as a
            // scheme.
            if (end != std::string_view::npos && piece[end] == '=') continue;  // a parameter
            const std::string_view token = piece.substr(0, end);
            if (EqualAsciiNoCase(token, "Basic")) offered |= AuthBasic;
            else if (EqualAsciiNoCase(token, "NTLM")) offered |= AuthNtlm;
            else if (EqualAsciiNoCase(token, "Digest")) offered |= AuthDigest;
            else if (EqualAsciiNoCase(token, "Negotiate")) offered |= AuthNegotiate;
            else if (token.size() >= 8 && EqualAsciiNoCase(token.substr(0, 8), "Passport")) offered |= AuthPassport;
        }
    }
    return offered;
}

// Picks from the offered bits in a fixed order: Negotiate, NTLM, Digest, Basic. For example, Basic
// with Digest gives Digest, and Passport alone gives AuthNone.
THttpAuthScheme ChooseAuthScheme(std::uint32_t offered) {
    for (THttpAuthScheme s : {AuthNegotiate, AuthNtlm, AuthDigest, AuthBasic}) {
        if (offered & s) return s;
    }
    return AuthNone;
}

// Returns a copy taken under the lock, so the caller never reads the record while it is being
// written.
THttpModuleState HttpModuleState() {
    std::lock_guard<std::mutex> lock(StateLock);
    return ModuleState;
}

void SetLastUploadResponse(const AnsiString& text) {
    std::lock_guard<std::mutex> lock(StateLock);
    ModuleState.LastUploadResponse = text;
}

// The base64 length with padding. A size of 4 gives (1 + 1) * 4 = 8, and a size of 0 gives 0.
std::uint64_t StreamedLength(std::uint64_t size, bool base64) { return base64 ? (size / 3 + (size % 3 != 0)) * 4 : size; }

// Loops over pread, retrying on EINTR and stopping early at end of file. It returns the bytes
// read, or -1 with errno set. pread leaves the descriptor's own offset untouched.
long ReadFileAt(int fd, char* buffer, std::size_t want, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

// A null opener restores the xdg-open default.
void SetRedirectOpener(TUrlOpener opener) { Opener.store(opener ? opener : &SpawnXdgOpen); }

TWinHttp::TWinHttp(TWinHttpOptions options) : Options(std::move(options)), Curl(std::make_unique<TCurl>()) {
    // Missing options get defaults: environment lookup, then a CA file from the network setup or
    // from TXDV_CA_FILE.
    if (!Options.Environment) Options.Environment = &DefaultEnvironment;
    if (Options.CaFile.empty()) Options.CaFile = GetNetSetup().CaFile;
    if (Options.CaFile.empty()) {
        if (const char* ca = Options.Environment("TXDV_CA_FILE")) Options.CaFile = ca;
    }
    if (!Options.Progress) {
        // A private alert with one phase of 1000 steps, so Wait always has something to pump and
        // StreamFile's per-mille values fit it.
        Options.Progress = CreateProgressAlert(WideString(), 0, WideString());
        Options.Progress->AddPhase(WideString(), 1000);
    }
    AnsiString hostText;
    SplitServerAddress(Options.Server, hostText, Path);
    std::uint16_t writtenPort = 0;
    HostValid = ParseHost(hostText, Host, writtenPort);
    // Order of precedence: the option, then a port written in the server address, then 443 or 80.
    // For example, "host:8080" with Port 0 gives 8080, and a bare host with Ssl gives 443.
    ServerPort = Options.Port ? Options.Port : writtenPort ? writtenPort : Options.Ssl ? 443 : 80;

    GlobalInit();
    // May be null; BeginRequest then fails with "could not be started".
    Curl->Multi = curl_multi_init();
}

TWinHttp::~TWinHttp() = default;

// The error is kept both on this client and in the process-wide record.
void TWinHttp::RecordError(std::int32_t number, const WideString& text) {
    ErrorNumber = number;
    ErrorText = text;
    std::lock_guard<std::mutex> lock(StateLock);
    ModuleState.LastErrorNumber = number;
    ModuleState.LastErrorText = text;
}

// Always returns false, so callers can return its result directly.
bool TWinHttp::Fail(std::int32_t number, const WideString& text) {
    RecordError(number, text);
    return false;
}

// An empty text clears the error to number 0; any other text records -1.
void TWinHttp::SetServiceError(const WideString& text) { RecordError(text.empty() ? 0 : -1, text); }

// The reply body as received, unlike the body ReadResponse gives back, which is passed through
// DecodeBasicEntities.
const AnsiString& TWinHttp::RawBody() const { return Curl->Body; }

bool TWinHttp::RequestEnded() const { return Curl->Done; }

AnsiString TWinHttp::Url(const AnsiString& path) const {
    AnsiString url = Options.Ssl ? "https://" : "http://";
    url += Host;
    url += ':';
    url += std::to_string(ServerPort);
    if (path.empty() || path.front() != '/') url += '/';
    url += EncodeUrlPath(path);
    return url;
}

// Taking the handle out of the multi handle stops the transfer; Easy stays, but later body and
// reply calls fail because Added is false.
void TWinHttp::Abort() {
    if (Curl->Added) {
        curl_multi_remove_handle(Curl->Multi, Curl->Easy);
        Curl->Added = false;
    }
    Curl->ClearBody();
}

// Ends any earlier request first and clears Status, Retry and Redirect, so nothing from the last
// reply carries over.
bool TWinHttp::BeginRequest(const AnsiString& path, const AnsiString& verb) {
    Abort();
    Status = 0;
    Retry = false;
    Redirect.clear();
    auto& c = *Curl;
    if (!c.Multi) return Fail(CURLE_FAILED_INIT, u"The HTTP library could not be started");
    if (!HostValid) return Fail(CURLE_URL_MALFORMAT, u"Invalid server name \"" + AnsiToWide(Options.Server) + u"\"");
    const bool post = verb == "POST";
    if (!post && verb != "GET") return Fail(CURLE_UNSUPPORTED_PROTOCOL, u"Unsupported request " + AnsiToWide(verb));

    // The proxy is always set, so libcurl never reads the environment by itself.
    std::string proxy, bypass;
    ChooseProxy(Options, proxy, bypass);
    // Both the server and any proxy must be loopback by name here; OpenSocket checks the resolved
    // addresses as well.
    if (LoopbackOnly()) {
        if (!IsLoopbackHost(Host) || (!proxy.empty() && !IsLoopbackHost(ProxyHostOf(proxy))))
            return Fail(CURLE_COULDNT_CONNECT, u"Destination refused: only loopback addresses may be reached");
    }

    // A new handle for every request: libcurl 7.88 keeps a pointer to the last header it stored
    // across the requests of one handle, and a reply that starts with a folded line is joined to
    // that header of the previous reply, freed by then. Connections, the DNS cache and the
    // authentication (chosen here, per request) are the multi handle's and this client's.
    if (c.Easy) curl_easy_cleanup(c.Easy);
    c.Easy = curl_easy_init();
    if (!c.Easy) return Fail(CURLE_FAILED_INIT, u"The HTTP library could not be started");
    CURL* e = c.Easy;
    if (c.Headers) {
        curl_slist_free_all(c.Headers);
        c.Headers = nullptr;
    }
    // The callbacks' flags and counters start fresh for this request.
    c.Done = c.Refused = c.Capped = c.Paused = false;
    c.Result = CURLE_OK;
    c.Declared = c.Handed = c.Consumed = 0;
    c.ClearBody();
    c.HeaderLines.clear();
    c.StatusLine.clear();
    c.Body.clear();
    c.MaxBody = Options.Limits.MaxReplyBytes;
    c.ErrorBuffer[0] = 0;
    c.Post = post;

    const AnsiString url = Url(path);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects come back to ReadResponse, which records the target and may open it in a browser
    // instead of following it.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl then uses no signals, as a threaded program needs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // TLS peers and host names are verified for both the server and the proxy.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!Options.CaFile.empty()) {
        // Besides the system's store, as mail does: OpenSSL reads both the file and the folder.
        curl_easy_setopt(e, CURLOPT_CAINFO, Options.CaFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, Options.CaFile.c_str());
        curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, "/etc/ssl/certs");
    }
    // Limits only the connection step; the body and the reply have their own limits in Flush and
    // ReadResponse.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Options.Limits.ConnectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str());
    // libcurl refuses a reply whose announced length is too large; Write catches replies that
    // announce no length.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Options.Limits.MaxReplyBytes));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.ErrorBuffer);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &TCurl::Read);
    curl_easy_setopt(e, CURLOPT_READDATA, &c);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &TCurl::Seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &c);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TCurl::Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TCurl::Header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &TCurl::OpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &c);
    // Matches kFlushBytes, the amount WriteBodyData gathers before it flushes.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kFlushBytes));
    if (post) curl_easy_setopt(e, CURLOPT_POST, 1L);
    else curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // ServerScheme is set by a 401 in ReadResponse and stays for this client's later requests.
    // libcurl copies string options, so the temporary UTF-8 strings may end after each call.
    if (ServerScheme != AuthNone) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CurlAuthBits(ServerScheme));
        curl_easy_setopt(e, CURLOPT_USERNAME, WideToUtf8(Options.HttpUser).c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, WideToUtf8(Options.HttpPassword).c_str());
    }
    // WinHTTP sends no "Expect: 100-continue"; a server that does not answer it would cost a wait.
    if (post) c.Headers = curl_slist_append(c.Headers, "Expect:");
    return true;
}

// CR, LF and NUL are removed, so one call adds exactly one header line. It must come after
// BeginRequest, which frees the list, and before SendRequestBody, which hands the list to libcurl.
bool TWinHttp::AddRequestHeader(const AnsiString& line) {
    AnsiString clean;
    for (char ch : line) {
        if (ch != '\r' && ch != '\n' && ch != '\0') clean += ch;
    }
    if (clean.find(':') == std::string::npos) return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"Bad header line");
    // On failure curl_slist_append returns null and leaves the old list intact, so Headers is
    // replaced only on success.
    curl_slist* next = curl_slist_append(Curl->Headers, clean.c_str());
    if (!next) return Fail(CURLE_OUT_OF_MEMORY, u"Out of memory");
    Curl->Headers = next;
    return true;
}

// Announces the body length, attaches the headers and any proxy authentication, and starts the
// transfer. firstData then goes through WriteBodyData like any later write.
bool TWinHttp::SendRequestBody(std::string_view firstData, std::uint64_t extraLength) {
    auto& c = *Curl;
    if (!c.Easy || c.Added) return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"No request to send");
    // Keeps Declared within curl_off_t, the type the announced length is handed to libcurl in.
    if (extraLength > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()) - firstData.size())
        return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"Body too large");
    c.Declared = extraLength + firstData.size();
    if (c.Post) {
        curl_easy_setopt(c.Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.Declared));
    } else if (c.Declared != 0) {
        return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"A GET request carries no body");
    }
    curl_easy_setopt(c.Easy, CURLOPT_HTTPHEADER, c.Headers);
    // ProxyScheme is set by a 407 in ReadResponse, so proxy credentials go out only after a proxy
    // has asked for them.
    if (ProxyScheme != AuthNone) {
        curl_easy_setopt(c.Easy, CURLOPT_PROXYAUTH, CurlAuthBits(ProxyScheme));
        curl_easy_setopt(c.Easy, CURLOPT_PROXYUSERNAME, WideToUtf8(Options.ProxyUser).c_str());
        curl_easy_setopt(c.Easy, CURLOPT_PROXYPASSWORD, WideToUtf8(Options.ProxyPassword).c_str());
    }
    if (curl_multi_add_handle(c.Multi, c.Easy) != CURLM_OK) return Fail(CURLE_FAILED_INIT, u"The request could not start");
    c.Added = true;
    c.LastMove = Clock::now();
    if (firstData.empty()) return true;
    return WriteBodyData(firstData);
}

// One step of libcurl's work, then a check for this handle's completion message. It waits only
// when the transfer is still running and a wait was asked for.
bool TWinHttp::Perform(int waitMs) {
    auto& c = *Curl;
    int running = 0;
    // A failing multi call ends the request as if libcurl had reported CURLE_FAILED_INIT.
    if (curl_multi_perform(c.Multi, &running) != CURLM_OK) {
        c.Done = true;
        c.Result = CURLE_FAILED_INIT;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(c.Multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == c.Easy) {
            c.Done = true;
            c.Result = m->data.result;
        }
    }
    if (!c.Done && waitMs > 0) Wait(waitMs);
    return c.Done;
}

// The progress alert is pumped before each wait, and the wait is capped. For example, waitMs 200
// still waits at most 50 ms.
void TWinHttp::Wait(int waitMs) {
    Options.Progress->PumpMessages();
    curl_multi_poll(Curl->Multi, nullptr, 0, std::min(waitMs, kWaitSliceMs), nullptr);
}

// Returns true when Read hit a file error. The request is then aborted and that error, not
// libcurl's abort code, is recorded.
bool TWinHttp::ReadFailed() {
    auto& c = *Curl;
    if (c.ReadError.empty()) return false;
    const std::int32_t number = c.ReadErrorNumber;
    const WideString text = c.ReadError;
    Abort();
    return !Fail(number, text);
}

// Drives libcurl until every handed byte is consumed or the transfer ends, calling moved after
// each step. If libcurl takes nothing for StallTimeoutMs, it fails.
bool TWinHttp::Flush(const std::function<void()>& moved) {
    auto& c = *Curl;
    while (c.Consumed < c.Handed && !c.Done) {
        // Read paused on an empty queue; bytes handed since then let it continue.
        if (c.Paused) {
            c.Paused = false;
            curl_easy_pause(c.Easy, CURLPAUSE_CONT);
        }
        Perform(0);
        if (moved) moved();
        if (c.Consumed >= c.Handed || c.Done) break;
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.LastMove).count();
        if (idle > Options.Limits.StallTimeoutMs) return StallFailure();
        // A fresh pause skips the wait, so the next pass unpauses at once.
        if (!c.Paused) Wait(kWaitSliceMs);
    }
    return !ReadFailed();
}

// The message gives whole seconds; for example, 30000 ms reads "30 seconds".
bool TWinHttp::StallFailure() {
    Abort();
    return Fail(CURLE_OPERATION_TIMEDOUT, u"The server took no data for " +
                                              Utf8ToWide(std::to_string(Options.Limits.StallTimeoutMs / 1000)) +
                                              u" seconds");
}

// Queues a copy of the data. It flushes once 256 KiB are waiting or the last announced byte is
// handed; otherwise it returns at once, so small writes gather.
bool TWinHttp::WriteBodyData(std::string_view data) {
    auto& c = *Curl;
    if (!c.Added) return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"No request to write to");
    // The reply already ended the transfer, and ReadResponse reports the outcome, so further
    // writes are dropped quietly.
    if (c.Done) return true;
    // For example, with Declared 100 and Handed 60, a write of 50 aborts the request.
    if (data.size() > c.Declared - c.Handed) {
        Abort();
        return Fail(CURLE_SEND_ERROR, u"More request body than the length announced");
    }
    TBodyPiece piece;
    piece.Text = data;
    piece.Length = data.size();
    c.AddPiece(std::move(piece));
    if (c.Handed - c.Consumed >= kFlushBytes || c.Handed == c.Declared) return Flush();
    return true;
}

// Queues the descriptor and flushes until libcurl has read the whole file, so progress follows the
// upload. For example, 2668 of 5336 bytes shows 500.
bool TWinHttp::StreamFile(const TUploadFile& file, bool base64) {
    auto& c = *Curl;
    if (!c.Added) return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"No request to write to");
    if (c.Done) return true;
    const std::uint64_t length = StreamedLength(file.Size, base64);
    if (length > c.Declared - c.Handed) {
        Abort();
        return Fail(CURLE_SEND_ERROR, u"More request body than the length announced");
    }
    // An empty file adds nothing, and the progress division below never sees a zero length.
    if (length == 0) return true;
    const std::uint64_t start = c.Handed;
    TBodyPiece piece;
    piece.Fd = file.Fd;
    piece.FileSize = file.Size;
    piece.Base64 = base64;
    piece.Name = file.FileName;
    piece.Length = length;
    c.AddPiece(std::move(piece));
    // The progress is where libcurl reads in the file: it goes back when the request starts over.
    int shown = -1;
    auto& progress = Progress();
    return Flush([&] {
        // After a rewind Consumed can fall below start, and the clamp then shows 0 rather than a
        // negative value.
        const std::uint64_t done = std::clamp(c.Consumed, start, start + length) - start;
        const int value = static_cast<int>(done * 1000 / length);
        if (value != shown) {
            progress.SetProgress(value);
            shown = value;
        }
    });
}

bool TWinHttp::ReadResponse(AnsiString& body) {
    body.clear();
    Retry = false;
    Status = 0;
    auto& c = *Curl;
    if (!c.Added) return Fail(CURLE_BAD_FUNCTION_ARGUMENT, u"No request to read the reply of");
    // The caller handed less than it announced, unless the reply already ended the transfer.
    if (!c.Done && c.Handed < c.Declared) {
        Abort();
        return Fail(CURLE_SEND_ERROR, u"The request body is shorter than the length announced");
    }
    if (!Flush()) return false;
    // The reply deadline counts from when the whole body has been taken.
    const auto replyTime = std::chrono::milliseconds(Options.Limits.ReplyDeadlineMs);
    auto deadline = Clock::now() + replyTime;
    while (!c.Done) {
        const auto now = Clock::now();
        if (c.Consumed < c.Declared) {
            // libcurl sends the request again: the body's limit holds until it is out again, and
            // the reply's time counts from there.
            if (now - c.LastMove > std::chrono::milliseconds(Options.Limits.StallTimeoutMs)) return StallFailure();
            deadline = now + replyTime;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0) {
            Abort();
            return Fail(CURLE_OPERATION_TIMEDOUT, u"No complete reply within " +
                                                      Utf8ToWide(std::to_string(Options.Limits.ReplyDeadlineMs / 1000)) +
                                                      u" seconds");
        }
        // Read may have paused at the end of handed data during a resend; this unpauses it.
        if (c.Paused) {
            c.Paused = false;
            curl_easy_pause(c.Easy, CURLPAUSE_CONT);
        }
        Perform(static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    }
    if (ReadFailed()) return false;
    long code = 0, connectCode = 0;
    curl_easy_getinfo(c.Easy, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(c.Easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // The handle leaves the multi handle, but Easy stays for the redirect lookup below.
    curl_multi_remove_handle(c.Multi, c.Easy);
    c.Added = false;

    // A request libcurl had to send again but whose body it could not read again (a caller's
    // large body the client did not keep) is sent again by the caller, once.
    const bool resent = ResendAsked;
    ResendAsked = false;
    // Only the first rewind failure in a row asks the caller to resend. The next ReadResponse
    // clears ResendAsked, so a second one fails without Retry.
    if (c.Result == CURLE_SEND_FAIL_REWIND && !resent) {
        ResendAsked = true;
        Retry = true;
    }
    if (c.Result != CURLE_OK) {
        // A proxy refusing CONNECT with 407 is handled as a proxy challenge even though the
        // transfer failed.
        if (connectCode == 407) {
            code = 407;
        } else if (!((c.Result == CURLE_SEND_ERROR || c.Result == CURLE_RECV_ERROR) && (code == 401 || code == 407))) {
            if (c.Capped || c.Result == CURLE_FILESIZE_EXCEEDED)
                return Fail(CURLE_FILESIZE_EXCEEDED, u"The reply is larger than " +
                                                         Utf8ToWide(std::to_string(Options.Limits.MaxReplyBytes)) +
                                                         u" bytes");
            if (c.Refused)
                return Fail(CURLE_COULDNT_CONNECT, u"Destination refused: only loopback addresses may be reached");
            // Once the request is under way, libcurl's "bad argument" comes from a header line it
            // cannot store (a folded line with no header before it).
            if (c.Result == CURLE_BAD_FUNCTION_ARGUMENT && !c.ErrorBuffer[0])
                return Fail(c.Result, u"The server's reply has a malformed header");
            // libcurl's detailed message when it left one, otherwise its generic text for the
            // code.
            const std::string detail = c.ErrorBuffer[0] ? c.ErrorBuffer : curl_easy_strerror(c.Result);
            return Fail(c.Result, Text(detail));
        }
    }
    Status = static_cast<int>(code);
    // Without a status line the text is built from the code, such as "HTTP 404".
    const WideString statusText = Text(c.StatusLine.empty() ? "HTTP " + std::to_string(code) : c.StatusLine);

    switch (Status) {
    // AuthAccepted records whether authentication was needed on the way to this success.
    case 200:
        AuthAccepted = AuthRequested;
        body = DecodeBasicEntities(c.Body);
        return true;
    case 301:
    case 302:
    case 303: {
        const auto locations = c.HeaderValues("Location");
        // Only the first Location header is used; none gives an empty target.
        Redirect = locations.empty() ? AnsiString() : locations.front();
        {
            std::lock_guard<std::mutex> lock(StateLock);
            ModuleState.LastRedirectTarget = Redirect;
        }
        if (!Options.IgnoreRedirect) {
            // The target as libcurl resolves it against this request; only the web's schemes.
            char* resolved = nullptr;
            curl_easy_getinfo(c.Easy, CURLINFO_REDIRECT_URL, &resolved);
            const std::string target = resolved ? resolved : "";
            // Only http or https targets with something after the scheme count, and the check
            // below rules out spaces and control characters.
            const bool web = (target.size() > 7 && EqualAsciiNoCase(std::string_view(target).substr(0, 7), "http://")) ||
                             (target.size() > 8 && EqualAsciiNoCase(std::string_view(target).substr(0, 8), "https://"));
            const bool clean = std::none_of(target.begin(), target.end(), [](char ch) {
                return static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F;
            });
            if (web && clean) Opener.load()(target);
        }
        body = DecodeBasicEntities(c.Body);
        return true;
    }
    case 401:
    case 407: {
        // The first challenge of each kind chooses a scheme and sets Retry, so the next attempt
        // sends credentials. After that one try, a further challenge of the same kind is reported
        // as refused credentials.
        const bool proxy = Status == 407;
        AuthRequested = true;
        bool& tried = proxy ? ProxyAuthTried : ServerAuthTried;
        const WideString& user = proxy ? Options.ProxyUser : Options.HttpUser;
        if (tried) {
            AuthAccepted = false;
            return Fail(Status, statusText + u" (the credentials were refused)");
        }
        tried = true;
        // Without a user name there is nothing to send, so the failure has no Retry.
        if (user.empty()) return Fail(Status, statusText);
        const THttpAuthScheme scheme =
            ChooseAuthScheme(OfferedAuthSchemes(c.HeaderValues(proxy ? "Proxy-Authenticate" : "WWW-Authenticate")));
        if (scheme == AuthNone) return Fail(Status, statusText + u" (no usable authentication scheme offered)");
        (proxy ? ProxyScheme : ServerScheme) = scheme;
        Retry = true;
        return Fail(Status, statusText);
    }
    default:
        return Fail(Status, statusText);
    }
}

// Up to three attempts, so one proxy challenge and one server challenge can each get one retry.
// For example: a 407, then a 401, then a 200.
bool TWinHttp::Get(const AnsiString& path, AnsiString& body) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!BeginRequest(path, "GET") || !SendRequestBody({}, 0)) return false;
        if (ReadResponse(body)) return true;
        if (!Retry) return false;
    }
    return false;
}

} // namespace txdv::vel
