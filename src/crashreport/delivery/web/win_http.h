#pragma once
// TWinHttp: the crash reporter's HTTP(S) client, on libcurl. It carries the plain upload of a bug
// report and the three bug trackers: one request at a time, the body pushed in pieces
// (BeginRequest, AddRequestHeader, SendRequestBody, WriteBodyData, StreamFile, ReadResponse) and
// streamed as it comes: texts as handed, files read at their offset as libcurl takes them, so a
// file is never held whole. A request libcurl must send again (a kept-alive connection closed
// under it) reads its body again from the start; where the client did not keep it (large texts
// a caller pushed itself) ReadResponse asks the caller to send the request again, once.
//
// What it guarantees: TLS always checks the chain and the host name (a CA file can be named, no
// switch turns the check off); redirects are never followed, only reported, and only http and
// https targets reach the browser; a 401 or 407 gets exactly one more send with the chosen
// scheme; every reply has a deadline and a size cap; a body never differs from the length sent
// ahead; texts going into headers lose CR, LF and NUL. Failures leave a number and a text, also
// in the module state the send driver reads.
//
// One thread uses one client; several clients may run in several threads. While it waits for a
// server it pumps its progress alert every 50 ms, so a send on the GUI thread keeps the alert
// painted.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crashreport/delivery/progress/progress_alert.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Named fields of a form: (name, value) in order.
using TFieldList = std::vector<std::pair<WideString, WideString>>;

struct THttpLimits {
    int ConnectTimeoutMs = 30000;
    // Sending the body fails when no byte moves for this long.
    int StallTimeoutMs = 60000;
    // From the end of the body to the end of the reply.
    int ReplyDeadlineMs = 60000;
    std::size_t MaxReplyBytes = 16u << 20;
};

// Reads one environment variable (null when unset); the proxy comes from the environment.
using TEnvironmentReader = const char* (*)(const char* name);

// What a client is made with. The send driver fills it from the settings: Server = HttpServer,
// Ssl = HttpSsl, Port = HttpPort, HttpUser/HttpPassword = HttpAccount/HttpPassword,
// BugTrackerUser/BugTrackerPassword = BugTrAccount/BugTrPassword, Progress = its progress alert.
struct TWinHttpOptions {
    // "[scheme://]host[:port][/base/path]": the scheme is dropped, the path starts at the first "/".
    AnsiString Server;
    bool Ssl = false;
    // 0: a port written after the host, else 443 with SSL and 80 without.
    std::uint16_t Port = 0;
    // Redirect targets are kept but not opened in the browser.
    bool IgnoreRedirect = false;
    WideString HttpUser, HttpPassword;
    WideString BugTrackerUser, BugTrackerPassword;
    WideString ProxyUser, ProxyPassword;
    // A proxy ("host:port" or "http://host:port") and its bypass list (";" or "," between names).
    // Empty: the environment's http_proxy (https_proxy for SSL), else all_proxy, and no_proxy.
    AnsiString Proxy, ProxyBypass;
    // None: the client makes an alert of its own (no window) with one phase of weight 1000.
    ProgressAlertPtr Progress;
    // A CA file trusted besides the system's store; empty: the delivery setup's (net_setup.h), else
    // $TXDV_CA_FILE when set.
    AnsiString CaFile;
    THttpLimits Limits;
    // Null: getenv.
    TEnvironmentReader Environment = nullptr;
};

// One file of a multipart upload, opened for reading; exactly Size bytes of it are sent.
struct TUploadFile {
    WideString FieldName;
    WideString FileName;
    int Fd = -1;
    std::uint64_t Size = 0;
};

struct TMultipartOptions {
    // The plain upload: "MailFrom" and "MailAddr" are reduced to the bare address.
    bool ReduceAddresses = false;
    // The bug-tracker form: a Content-Transfer-Encoding line in each field part, and values that
    // do not fit ISO-8859-1 in base64.
    bool TrackerStyle = false;
    // Files in base64 (with their own Content-Transfer-Encoding line).
    bool FilesAsBase64 = false;
};

// A name of a tracker's list, with its id and the project it belongs to (empty when none).
struct TTrackerItem {
    WideString Name;
    WideString Id;
    WideString Project;
};
using TTrackerList = std::vector<TTrackerItem>;

struct TTrackerState {
    bool ServerOk = false;
    bool LogonOk = false;
    AnsiString ScriptPath;
    WideString Version;
    TTrackerList Projects, Areas, Versions, Categories, Priorities, Severities, OperatingSystems, Platforms,
        Users;
};

// Authentication schemes, by the bit the offered set uses.
enum THttpAuthScheme : std::uint32_t {
    AuthNone = 0,
    AuthBasic = 1,
    AuthNtlm = 2,
    AuthPassport = 4,
    AuthDigest = 8,
    AuthNegotiate = 16,
};
// The schemes named in WWW-Authenticate or Proxy-Authenticate values.
std::uint32_t OfferedAuthSchemes(const std::vector<AnsiString>& challengeValues);
// Negotiate, then NTLM, Passport, Digest, Basic; Passport is skipped (libcurl has none). AuthNone
// when nothing usable is offered.
THttpAuthScheme ChooseAuthScheme(std::uint32_t offered);

class TWinHttp {
public:
    explicit TWinHttp(TWinHttpOptions options);
    ~TWinHttp();
    TWinHttp(const TWinHttp&) = delete;
    TWinHttp& operator=(const TWinHttp&) = delete;

    const AnsiString& ServerHost() const { return Host; }
    const AnsiString& BasePath() const { return Path; }
    bool Secure() const { return Options.Ssl; }
    std::uint16_t Port() const { return ServerPort; }
    const TWinHttpOptions& Settings() const { return Options; }
    IProgressAlert& Progress() { return *Options.Progress; }

    // Closes the request before and opens a new one for path (base path included by the caller),
    // "GET" or "POST". False when the client cannot work (bad server name, no libcurl).
    bool BeginRequest(const AnsiString& path, const AnsiString& verb);
    // One header line "Name: value"; CR, LF and NUL are dropped from it.
    bool AddRequestHeader(const AnsiString& line);
    // Starts sending: the body will be firstData followed by extraLength more bytes, sent with
    // WriteBodyData; that total goes ahead as Content-Length.
    bool SendRequestBody(std::string_view firstData, std::uint64_t extraLength);
    // More of the body. More than announced fails. True also when the request has ended before
    // the body was complete (RequestEnded: the server answered early, or the connection failed):
    // the rest is not needed then, and ReadResponse tells the outcome.
    bool WriteBodyData(std::string_view data);
    bool RequestEnded() const;
    // Waits for the reply. 200 succeeds; 301, 302 and 303 succeed and keep their Location (opened
    // in the browser unless redirects are ignored, and only an http or https one); a first 401
    // (407) with a user (proxy user) chooses a scheme and asks for a retry; anything else fails.
    // On success body is the reply with the five predefined entities decoded once.
    bool ReadResponse(AnsiString& body);
    // BeginRequest(path, "GET"), send, ReadResponse; sent again when a retry is asked.
    bool Get(const AnsiString& path, AnsiString& body);

    // The last reply: its status (0 without one) and its body as received.
    int StatusCode() const { return Status; }
    const AnsiString& RawBody() const;
    const AnsiString& RedirectTarget() const { return Redirect; }
    // The last ReadResponse chose an authentication scheme: send the request again.
    bool RetryRequested() const { return Retry; }
    bool AuthenticationRequested() const { return AuthRequested; }
    bool AuthenticationAccepted() const { return AuthAccepted; }

    // The form POST: fields, then the files streamed, with a Content-Length counted ahead to the
    // byte. sender (when not empty) goes into a From header. The send is repeated while the reply
    // asks for a retry, from the progress phase and position it started at. response is the
    // reply text.
    bool UploadMultipart(const AnsiString& path, const WideString& sender, const TFieldList& fields,
                         const std::vector<TUploadFile>& files, const TMultipartOptions& how, AnsiString& response);
    // The length UploadMultipart sends ahead for these fields and files.
    static std::uint64_t MultipartLength(const TFieldList& fields, const std::vector<TUploadFile>& files,
                                         const TMultipartOptions& how);
    // Hands the file's Size bytes on as body data, raw or as base64 of 1,536-byte blocks (whose
    // length is StreamedLength), read as libcurl takes them; the file stays open until the reply
    // is read. The progress inside the current phase follows. Fails when the file is shorter than
    // Size or cannot be read.
    bool StreamFile(const TUploadFile& file, bool base64);

    std::int32_t LastErrorNumber() const { return ErrorNumber; }
    const WideString& LastErrorText() const { return ErrorText; }
    // A service's own error: number -1 (0 for an empty text).
    void SetServiceError(const WideString& text);

    TTrackerState& Tracker() { return TrackerData; }

private:
    struct TCurl;
    friend struct TCurl;

    void RecordError(std::int32_t number, const WideString& text);
    bool Fail(std::int32_t number, const WideString& text);
    // Lets libcurl read the body handed so far; moved runs after each step.
    bool Flush(const std::function<void()>& moved = {});
    // A file piece could not be read: the request ends with its error (true).
    bool ReadFailed();
    bool StallFailure();
    bool Perform(int waitMs);
    // Pumps the progress alert, then waits for libcurl's sockets, at most a short slice of waitMs.
    void Wait(int waitMs);
    void Abort();
    AnsiString Url(const AnsiString& path) const;

    TWinHttpOptions Options;
    AnsiString Host;
    AnsiString Path;
    std::uint16_t ServerPort = 0;
    bool HostValid = false;
    std::unique_ptr<TCurl> Curl;

    THttpAuthScheme ServerScheme = AuthNone;
    THttpAuthScheme ProxyScheme = AuthNone;
    bool ServerAuthTried = false;
    bool ProxyAuthTried = false;
    bool AuthRequested = false;
    bool AuthAccepted = false;
    bool Retry = false;
    // The last request ended for a body libcurl could not read again, and was asked to be sent again.
    bool ResendAsked = false;

    int Status = 0;
    AnsiString Redirect;
    std::int32_t ErrorNumber = 0;
    WideString ErrorText;
    TTrackerState TrackerData;
};

// The module state the send driver reads for its failure message and that tests look at: the
// last error of any client, the last redirect target and the last upload reply.
struct THttpModuleState {
    std::int32_t LastErrorNumber = 0;
    WideString LastErrorText;
    AnsiString LastRedirectTarget;
    AnsiString LastUploadResponse;
};
THttpModuleState HttpModuleState();
void SetLastUploadResponse(const AnsiString& text);

// Opens a redirect target in the browser. The default starts xdg-open with the URL as its one
// argument (no shell); the window layer or a test may put another in.
using TUrlOpener = void (*)(const AnsiString& url);
void SetRedirectOpener(TUrlOpener opener);

// The bytes a file of size bytes takes in a body: size, or 4 * ceil(size / 3) in base64.
std::uint64_t StreamedLength(std::uint64_t size, bool base64);
// Reads want bytes of fd from offset with pread; fewer only at the end of the file, -1 on an error
// (errno tells it).
long ReadFileAt(int fd, char* buffer, std::size_t want, std::uint64_t offset);

// Splits a server address: the scheme prefix (up to "://") goes, the path starts at the first "/".
void SplitServerAddress(const AnsiString& address, AnsiString& host, AnsiString& path);

} // namespace txdv::vel
