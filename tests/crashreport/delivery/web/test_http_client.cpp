// The HTTP client against real servers on loopback: Python's http.server (plain and TLS with
// trustme certificates), a keep-alive server that drops kept-alive connections, and tinyproxy with
// Basic authentication.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "crashreport/delivery/web/win_http.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/http_test_support.h"

namespace txdv::vel {
namespace {

using test::TChildServer;
using test::TTempFolder;

// Guards Opened, which RecordOpen fills from inside the client and the tests read and clear.
std::mutex OpenedLock;
// Each URL the client handed to the redirect opener, in the order given. SetUp empties it before
// each test or case.
std::vector<AnsiString> Opened;
// Installed as the redirect opener for the whole suite. A test can then see which redirect targets
// would have reached the browser, without any browser being started.
void RecordOpen(const AnsiString& url) {
    std::lock_guard<std::mutex> lock(OpenedLock);
    Opened.push_back(url);
}

// One temp folder and three stub servers are shared by all tests of the suite. Plain speaks plain
// HTTP. Tls has a certificate for localhost and 127.0.0.1. WrongName has a certificate for
// other.example only.
class HttpClientTest : public ::testing::Test {
protected:
    // Certificates are made first because both TLS servers load a server.pem at start. An ASSERT
    // failing in this static void function returns from it, so later steps are skipped and the
    // servers after it stay unstarted.
    static void SetUpTestSuite() {
        Temp = new TTempFolder;
        Plain = new TChildServer;
        Tls = new TChildServer;
        WrongName = new TChildServer;
        std::string out;
        // make_certs.py writes a CA and a server certificate for the names given into the folder
        // given. Its output is kept in certs.out and printed if it fails.
        ASSERT_EQ(test::RunProgram({test::Python, (test::ServersDir / "make_certs.py").string(), Temp->Path.string(),
                                    "localhost", "127.0.0.1"},
                                   out, Temp->File("certs.out")),
                  0)
            << out;
        // The second certificate set gets its own folder so its ca.pem and server.pem do not
        // overwrite the first set.
        std::filesystem::create_directory(Temp->Path / "other");
        ASSERT_EQ(test::RunProgram({test::Python, (test::ServersDir / "make_certs.py").string(),
                                    Temp->File("other"), "other.example"},
                                   out, Temp->File("certs2.out")),
                  0)
            << out;
        const std::string stub = (test::ServersDir / "http_stub.py").string();
        // Only Plain and Tls write request logs. For WrongName the tests only check that the
        // handshake is refused.
        ASSERT_TRUE(Plain->Start({test::Python, stub, "--log", Temp->File("plain.log")}, Temp->File("plain.out")))
            << Plain->Output();
        ASSERT_TRUE(Tls->Start({test::Python, stub, "--log", Temp->File("tls.log"), "--cert", Temp->File("server.pem")},
                               Temp->File("tls.out")))
            << Tls->Output();
        ASSERT_TRUE(WrongName->Start({test::Python, stub, "--cert", Temp->File("other/server.pem")},
                                     Temp->File("wrong.out")))
            << WrongName->Output();
        SetRedirectOpener(&RecordOpen);
    }
    static void TearDownTestSuite() {
        // The opener is cleared before the servers and folder go away, so no client made later in
        // the process calls RecordOpen.
        SetRedirectOpener(nullptr);
        delete Plain;
        delete Tls;
        delete WrongName;
        delete Temp;
    }
    // Every test starts with an empty plain.log and no recorded opens, so log counts belong to
    // that test alone. Tests that loop over cases call SetUp again for each case.
    void SetUp() override {
        test::WriteFileText(Temp->File("plain.log"), "");
        std::lock_guard<std::mutex> lock(OpenedLock);
        Opened.clear();
    }

    static TWinHttpOptions PlainOptions() {
        TWinHttpOptions o;
        o.Server = "127.0.0.1";
        o.Port = static_cast<std::uint16_t>(Plain->Port());
        return o;
    }
    // One entry per request the plain stub logged, in arrival order.
    static std::vector<std::string> PlainLog() { return test::LogLines(Temp->File("plain.log")); }

    static TTempFolder* Temp;
    static TChildServer* Plain;
    static TChildServer* Tls;
    static TChildServer* WrongName;
};
TTempFolder* HttpClientTest::Temp = nullptr;
TChildServer* HttpClientTest::Plain = nullptr;
TChildServer* HttpClientTest::Tls = nullptr;
TChildServer* HttpClientTest::WrongName = nullptr;

// The stub's reply is escaped twice. Get decodes it once, so "&amp;lt;" becomes "&lt;" and not
// "<". RawBody keeps the reply bytes as received.
TEST_F(HttpClientTest, GetDecodesTheFiveEntitiesOnceAndSendsTheUserAgent) {
    TWinHttp http(PlainOptions());
    AnsiString body;
    ASSERT_TRUE(http.Get("/upload", body)) << WideToUtf8(http.LastErrorText());
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(body, "Thanks &lt;you> \"ok\"");
    EXPECT_EQ(http.RawBody(), "Thanks &amp;lt;you&gt; &quot;ok&quot;");
    const auto log = PlainLog();
    ASSERT_EQ(log.size(), 1u);
    // The stub logs the User-Agent each request carried.
    EXPECT_NE(log[0].find("\"agent\": \"velExcept/4.0\""), std::string::npos) << log[0];
}

// A handle per request, one connection for all of them: the requests of a client, the resend of
// a 401 among them, reach the server over one connection.
TEST_F(HttpClientTest, TheRequestsOfOneClientShareItsConnection) {
    // Credentials let /auth's 401 be answered by a resend on the same client. That resend must
    // also travel on the shared connection.
    TWinHttpOptions o = PlainOptions();
    o.HttpUser = u"user";
    o.HttpPassword = u"pass";
    TWinHttp http(o);
    AnsiString body;
    ASSERT_TRUE(http.Get("/upload", body)) << WideToUtf8(http.LastErrorText());
    ASSERT_TRUE(http.Get("/auth", body)) << WideToUtf8(http.LastErrorText());
    // The second argument of SendRequestBody counts the bytes still to come through WriteBodyData
    // after the text. With 0, "abc" is the whole body.
    ASSERT_TRUE(http.BeginRequest("/upload", "POST"));
    ASSERT_TRUE(http.SendRequestBody("abc", 0));
    ASSERT_TRUE(http.ReadResponse(body)) << WideToUtf8(http.LastErrorText());
    const auto log = PlainLog();
    // Four requests: /upload, /auth without credentials, the /auth resend, and the POST.
    ASSERT_EQ(log.size(), 4u);
    // The stub logs the client's source port. One port on every line means one TCP connection
    // carried them all.
    const std::regex port("\"peer_port\": (\\d+)");
    std::smatch first, each;
    ASSERT_TRUE(std::regex_search(log[0], first, port)) << log[0];
    for (const auto& line : log) {
        ASSERT_TRUE(std::regex_search(line, each, port)) << line;
        EXPECT_EQ(each[1], first[1]) << line;
    }
}

// Right credentials: the 401, then one Basic resend that succeeds. No user: no resend at all, and
// the 401 is the error. Wrong password: one resend is refused, with no second one.
TEST_F(HttpClientTest, UnauthorisedGetsExactlyOneResendWithTheChosenScheme) {
    struct Case {
        const char16_t* User;
        const char16_t* Password;
        bool Ok;
        std::size_t Requests;
    };
    for (const Case& c : {Case{u"user", u"pass", true, 2}, Case{u"", u"", false, 1}, Case{u"user", u"wrong", false, 2}}) {
        SetUp();
        TWinHttpOptions o = PlainOptions();
        o.HttpUser = c.User;
        o.HttpPassword = c.Password;
        TWinHttp http(o);
        AnsiString body;
        EXPECT_EQ(http.Get("/auth", body), c.Ok) << WideToUtf8(c.User);
        const auto log = PlainLog();
        ASSERT_EQ(log.size(), c.Requests) << WideToUtf8(c.User);
        // No request carries credentials before the server asks for them.
        EXPECT_NE(log[0].find("\"authorization\": null"), std::string::npos);
        if (c.Requests == 2) {
            EXPECT_NE(log[1].find("\"authorization\": \"Basic "), std::string::npos) << log[1];
        }
        if (!c.Ok) {
            EXPECT_EQ(http.LastErrorNumber(), 401);
        }
        // /auth always answers 401 first, so authentication is requested in every case. It is
        // accepted only when the resend gets through.
        EXPECT_TRUE(http.AuthenticationRequested());
        EXPECT_EQ(http.AuthenticationAccepted(), c.Ok);
    }
}

// /early401 answers 401 before taking the 24 MiB body. The first attempt stops writing once
// RequestEnded reports the answer, and ReadResponse fails with RetryRequested. The loop then sends
// the whole body again, with credentials this time.
TEST_F(HttpClientTest, AnEarlyAnswerToALongBodyEndsTheSendAndTheResendCarriesTheBody) {
    TWinHttpOptions o = PlainOptions();
    o.HttpUser = u"user";
    o.HttpPassword = u"pass";
    TWinHttp http(o);
    // 24 blocks of 1 MiB make 24 << 20 = 25165824 bytes. That is the body_len the accepted resend
    // must log.
    const std::string block(1 << 20, 'b');
    const std::uint64_t total = 24ull << 20;
    bool ok = false;
    // At most two attempts: the first must end in a retry request, and the second must succeed.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        ASSERT_TRUE(http.BeginRequest("/early401", "POST"));
        // No text up front: all 24 MiB are announced as still to come through WriteBodyData.
        ASSERT_TRUE(http.SendRequestBody({}, total));
        for (std::uint64_t sent = 0; sent < total && !http.RequestEnded(); sent += block.size())
            ASSERT_TRUE(http.WriteBodyData(block));
        AnsiString body;
        ok = http.ReadResponse(body);
        if (!ok) {
            // Any failure here other than the client asking its caller to resend ends the test.
            ASSERT_TRUE(http.RetryRequested()) << WideToUtf8(http.LastErrorText());
        }
    }
    EXPECT_TRUE(ok) << WideToUtf8(http.LastErrorText());
    const auto log = PlainLog();
    // Two requests are logged: the answered 401 and the resend, whose body arrived whole.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("\"body_len\": 25165824"), std::string::npos) << log[1];
}

// A server whose keep-alive time runs out just as the next request arrives drops that connection
// without a word. libcurl sends the request again on a new connection, which needs the body again
// from its start: texts the client keeps and files read again (raw or base64; no caller loop
// here, so only libcurl's own resend can succeed), a multipart form, and a body larger than the
// client keeps, which its caller sends again. Each case sends the same request twice on one
// client; the server sees the second once on the dropped connection and once whole.
TEST_F(HttpClientTest, ARequestOnAConnectionTheServerDroppedIsSentAgainWithItsWholeBody) {
    // A fixed byte pattern with non-text bytes. A body that was cut short, or resent from the
    // wrong offset, then differs from the first one.
    std::string bytes(400000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::WriteFileText(Temp->File("drop.bin"), bytes);
    // The file and multipart cases share this descriptor, and it is read again for each resend.
    // O_CLOEXEC keeps it out of the child servers started later. It is closed when the test ends.
    const int fd = open(Temp->File("drop.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Field name, file name, open descriptor and size of the one uploaded file.
    const std::vector<TUploadFile> files = {{u"File", u"drop.bin", fd, bytes.size()}};
    std::string text;
    // At least 5000 bytes of numbered CRLF lines, kept by the client and sent as one text.
    for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
    // 3 MiB, which by the case name is more than the client keeps. Only the caller can send it
    // again.
    const std::string pushed(3u << 20, 'p');
    // The caller's own resend loop. It writes 64 KiB slices until the client reports the request
    // ended. If the read then fails with RetryRequested, it starts over from the first byte, at
    // most once more.
    const auto push = [&](TWinHttp& http) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!http.BeginRequest("/pushed", "POST") || !http.SendRequestBody({}, pushed.size())) return false;
            for (std::size_t at = 0; at < pushed.size() && !http.RequestEnded(); at += 65536) {
                if (!http.WriteBodyData(std::string_view(pushed).substr(at, 65536))) return false;
            }
            AnsiString reply;
            if (http.ReadResponse(reply)) return true;
            if (!http.RetryRequested()) return false;
        }
        return false;
    };
    // Builds a sender that posts "<head>", then the file raw or in base64, then "</head>". The
    // length still to come is StreamedLength of the file plus 7 for "</head>".
    const auto stream = [&](bool base64) {
        return [&, base64](TWinHttp& http) {
            AnsiString reply;
            return http.BeginRequest("/file", "POST") &&
                   http.SendRequestBody("<head>", StreamedLength(bytes.size(), base64) + 7) &&
                   http.StreamFile(files[0], base64) && http.WriteBodyData("</head>") && http.ReadResponse(reply);
        };
    };
    // Payload is what the resent body must contain. For the form it is the file bytes inside the
    // multipart body.
    struct Case {
        const char* Name;
        std::function<bool(TWinHttp&)> Send;
        std::string Payload;  // what the body holds
    };
    const Case cases[] = {
        {"a GET",
         [](TWinHttp& http) {
             AnsiString reply;
             return http.Get("/get", reply);
         },
         ""},
        {"a text",
         [&](TWinHttp& http) {
             AnsiString reply;
             return http.BeginRequest("/text", "POST") && http.SendRequestBody(text, 0) && http.ReadResponse(reply);
         },
         text},
        {"a file", stream(false), "<head>" + bytes + "</head>"},
        {"a file in base64", stream(true), "<head>" + Base64EncodeStr(bytes) + "</head>"},
        {"a multipart form",
         [&](TWinHttp& http) {
             AnsiString reply;
             return http.UploadMultipart("/form", {}, {{u"x", u"y"}}, files, {}, reply);
         },
         bytes},
        {"a pushed body larger than the client keeps", push, pushed},
    };
    // Each case gets a fresh dropping server and an empty store folder, so the req-N.body
    // numbering starts again at 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Temp->Path / "drop");
        std::filesystem::create_directory(Temp->Path / "drop");
        TChildServer server;
        // With --store the server writes the body of request N to drop/req-N.body.
        ASSERT_TRUE(test::StartDroppingServer(server, *Temp, {"--store", Temp->File("drop")})) << server.Output();
        TWinHttpOptions o;
        o.Server = "127.0.0.1";
        o.Port = static_cast<std::uint16_t>(server.Port());
        TWinHttp http(o);
        // The first send uses a fresh connection. The second goes out on the kept-alive one, which
        // the server drops, and it must still succeed through a resend.
        ASSERT_TRUE(c.Send(http)) << WideToUtf8(http.LastErrorText());
        ASSERT_TRUE(c.Send(http)) << WideToUtf8(http.LastErrorText());
        const auto log = test::DropLog(*Temp);
        // Three requests are logged. The first is whole. The second uses the same port and is
        // dropped. The third uses a new port and the same path.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_FALSE(log[0].Dropped);
        EXPECT_TRUE(log[1].Dropped);
        EXPECT_EQ(log[1].Port, log[0].Port);
        EXPECT_EQ(log[1].Path, log[0].Path);
        EXPECT_FALSE(log[2].Dropped);
        EXPECT_NE(log[2].Port, log[0].Port);
        EXPECT_EQ(log[2].Path, log[0].Path);
        // req-2 is the dropped request. The resend, req-3, must match the first body byte for
        // byte, match its Content-Length, and hold the payload.
        const std::string first = test::ReadFileText(Temp->File("drop/req-1.body"));
        const std::string again = test::ReadFileText(Temp->File("drop/req-3.body"));
        EXPECT_EQ(static_cast<long long>(again.size()), log[2].ContentLength);
        EXPECT_TRUE(again == first);
        EXPECT_NE(again.find(c.Payload), std::string::npos);
    }
    close(fd);
}

// Replies that fold their first header line. libcurl joins a folded line to the header stored
// before it; on a handle used again that is a header of the previous reply, freed by then. Each
// request has a handle of its own, so such a reply fails its request with a message, a folded
// line after a header of the same transfer is read, and nothing reads freed memory (the
// sanitizer build stops the test where something does).
TEST_F(HttpClientTest, AFoldedFirstHeaderLineNeverReachesAPreviousReply) {
    const std::string basic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nConnection: close\r\n"
                              "Content-Length: 0\r\n\r\n";
    const std::string digest = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", qop=\"auth\", "
                               "nonce=\"n0\", algorithm=MD5\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    const std::string good = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
    const std::string folded = "HTTP/1.1 200 OK\r\n x: y\r\nContent-Length: 2\r\n\r\nok";
    // Script holds one reply per request the server receives. Gets can be shorter than Script,
    // because one Get may make two requests when it answers a challenge.
    struct Case {
        const char* Name;
        std::vector<std::string> Script;  // one reply per request, in order
        std::vector<bool> Gets;           // the outcome of each Get of one client
    };
    // A good reply on the handle after a folded reply must still succeed. A broken or folded reply
    // to the Basic resend fails the Get. A folded line after a header of the same reply is joined
    // to it and read normally.
    const Case cases[] = {
        {"a good reply, then a folded one", {good, folded, good}, {true, false, true}},
        {"Basic, then a broken reply to the resend", {basic, "HTTP/\"\n :\n"}, {false}},
        {"Basic, then a folded reply to the resend", {basic, folded}, {false}},
        {"Basic, then a folded line after a header", {basic, "HTTP/1.1 200 OK\r\nA: b\r\n c\r\nContent-Length: 2\r\n\r\nok"},
         {true}},
        // The probe's reply and the one after it are one transfer of one handle: the folded line
        // joins the probe's last header, which is still there.
        {"Digest: libcurl's probe, then a folded reply", {digest, digest, folded}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Builds a JSON array of the replies, putting ", " before every one after the first ("["
        // alone has size 1).
        std::string script = "[";
        for (const auto& reply : c.Script) script += (script.size() > 1 ? ", " : "") + test::Json(reply);
        test::WriteFileText(Temp->File("script.json"), script + "]");
        test::WriteFileText(Temp->File("scripted.log"), "");
        TChildServer server;
        ASSERT_TRUE(server.Start({test::Python, (test::ServersDir / "scripted_http.py").string(), "--script",
                                  Temp->File("script.json"), "--log", Temp->File("scripted.log")},
                                 Temp->File("scripted.out")))
            << server.Output();
        TWinHttpOptions o;
        o.Server = "127.0.0.1";
        o.Port = static_cast<std::uint16_t>(server.Port());
        o.HttpUser = u"user";
        o.HttpPassword = u"pass";
        TWinHttp http(o);
        for (bool ok : c.Gets) {
            AnsiString body;
            EXPECT_EQ(http.Get("/x", body), ok) << WideToUtf8(http.LastErrorText());
            if (ok) {
                EXPECT_EQ(body, "ok");
            } else {
                // Every failing Get here fails the same way: number 43 with the malformed-header
                // text.
                EXPECT_EQ(http.LastErrorNumber(), 43);
                EXPECT_EQ(WideToUtf8(http.LastErrorText()), "The server's reply has a malformed header");
            }
        }
        // Each scripted reply is served exactly once, so no request was made beyond those
        // expected.
        EXPECT_EQ(test::LogLines(Temp->File("scripted.log")).size(), c.Script.size());
    }
}

// Get succeeds on a 302 without following it. RedirectTarget and the module state keep the
// Location exactly as sent. The opener gets only web targets, with a relative one joined to the
// server. A file: or other scheme, or IgnoreRedirect, keeps the browser uncalled.
TEST_F(HttpClientTest, RedirectsSucceedKeepTheirTargetAndOnlyWebTargetsReachTheBrowser) {
    const std::string self = "http://127.0.0.1:" + std::to_string(Plain->Port());
    struct Case {
        std::string Location;
        bool Ignore;
        std::string Opened;  // empty: the browser is not called
    };
    const Case cases[] = {
        {"https://bugs.example/thanks?id=1", false, "https://bugs.example/thanks?id=1"},
        {"/done", false, self + "/done"},
        {"file:///etc/passwd", false, ""},
        {"vnd.evil:run", false, ""},
        {"https://bugs.example/thanks", true, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        TWinHttpOptions o = PlainOptions();
        o.IgnoreRedirect = c.Ignore;
        TWinHttp http(o);
        AnsiString body;
        std::string query;
        // Percent-encodes every byte of the Location, so the stub reads it back unchanged from its
        // query; for example, '/' becomes "%2F". buf holds "%XX" and its NUL.
        for (unsigned char ch : c.Location) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            query += buf;
        }
        EXPECT_TRUE(http.Get("/redirect?to=" + query, body)) << c.Location;
        EXPECT_EQ(http.StatusCode(), 302);
        EXPECT_EQ(http.RedirectTarget(), c.Location);
        EXPECT_EQ(HttpModuleState().LastRedirectTarget, c.Location);
        std::lock_guard<std::mutex> lock(OpenedLock);
        if (c.Opened.empty()) {
            EXPECT_TRUE(Opened.empty()) << c.Location;
        } else {
            ASSERT_EQ(Opened.size(), 1u) << c.Location;
            EXPECT_EQ(Opened[0], c.Opened);
        }
    }
}

// 500 and even 201 fail, with the status code as the number and the status line as the text. /huge
// fails at the 16777216-byte limit. For the trickle, the 1500 ms deadline shows as "1 seconds".
TEST_F(HttpClientTest, BadRepliesFailWithinTheirLimits) {
    // Only the trickle is ended by the reply deadline; the other replies keep the default one, so a
    // loaded machine cannot make them run into it. The trickle never ends on its own.
    struct Case {
        const char* Path;
        std::int32_t Number;
        const char* Text;
        int ReplyDeadlineMs;
    };
    const Case cases[] = {
        {"/status/500", 500, "HTTP/1.1 500 Internal Server Error", THttpLimits{}.ReplyDeadlineMs},
        {"/status/201", 201, "HTTP/1.1 201 Created", THttpLimits{}.ReplyDeadlineMs},
        {"/huge", 63, "The reply is larger than 16777216 bytes", THttpLimits{}.ReplyDeadlineMs},
        {"/trickle", 28, "No complete reply within 1 seconds", 1500},
    };
    for (const auto& c : cases) {
        TWinHttpOptions o = PlainOptions();
        o.Limits.ReplyDeadlineMs = c.ReplyDeadlineMs;
        TWinHttp http(o);
        AnsiString body;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(http.Get(c.Path, body)) << c.Path;
        // The 30-second bound catches a limit that never fires.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.Path;
        EXPECT_EQ(http.LastErrorNumber(), c.Number) << c.Path;
        EXPECT_EQ(WideToUtf8(http.LastErrorText()), c.Text) << c.Path;
        EXPECT_EQ(HttpModuleState().LastErrorNumber, c.Number);
    }
}

// Announcing 10 more bytes after "abc" and writing none fails as too short. Announcing 2 and
// writing 3 fails as too long. Announcing 2 and writing "de" gives a body of 5 bytes.
TEST_F(HttpClientTest, TheBodyNeverDiffersFromTheAnnouncedLength) {
    TWinHttp http(PlainOptions());
    AnsiString body;
    ASSERT_TRUE(http.BeginRequest("/upload", "POST"));
    ASSERT_TRUE(http.SendRequestBody("abc", 10));
    EXPECT_FALSE(http.ReadResponse(body));
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "The request body is shorter than the length announced");

    ASSERT_TRUE(http.BeginRequest("/upload", "POST"));
    ASSERT_TRUE(http.SendRequestBody("abc", 2));
    EXPECT_FALSE(http.WriteBodyData("xyz"));
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "More request body than the length announced");

    // The client still works for the next request.
    ASSERT_TRUE(http.BeginRequest("/upload", "POST"));
    ASSERT_TRUE(http.SendRequestBody("abc", 2));
    ASSERT_TRUE(http.WriteBodyData("de"));
    EXPECT_TRUE(http.ReadResponse(body)) << WideToUtf8(http.LastErrorText());
    const auto log = PlainLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("\"body_len\": 5"), std::string::npos) << log.back();
}

// /noread never reads the body. With 256 MiB announced, 1 MiB writes go on until the transport
// buffers fill. Then 1000 ms without progress ends the send, and the loop stops at the first
// failed write.
TEST_F(HttpClientTest, AServerThatTakesNoBodyStallsTheSendUntilItsLimit) {
    TWinHttpOptions o = PlainOptions();
    o.Limits.StallTimeoutMs = 1000;
    TWinHttp http(o);
    ASSERT_TRUE(http.BeginRequest("/noread", "POST"));
    const std::string block(1 << 20, 'n');
    ASSERT_TRUE(http.SendRequestBody({}, 256u << 20));
    bool ok = true;
    for (int i = 0; i < 256 && ok; ++i) ok = http.WriteBodyData(block);
    EXPECT_FALSE(ok);
    EXPECT_EQ(http.LastErrorNumber(), 28);
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "The server took no data for 1 seconds");
}

TEST_F(HttpClientTest, TlsChecksTheChainAndTheHostName) {
    struct Case {
        const char* Host;
        TChildServer* Server;
        bool WithCa;
        bool Ok;
    };
    // The chain must end in the CA given, and the certificate must name the host asked for, by
    // address or by name.
    const Case cases[] = {
        {"127.0.0.1", Tls, true, true},
        {"localhost", Tls, true, true},
        {"127.0.0.1", Tls, false, false},      // our CA is not in the system's store
        {"127.0.0.1", WrongName, true, false}, // a certificate for other.example
    };
    // Static, so the capture-free Environment callback below can return a pointer into it after
    // this scope.
    static std::string caFile;
    caFile = Temp->File("ca.pem");
    for (const auto& c : cases) {
        TWinHttpOptions o;
        // The server is given as a URL. Host and scheme are taken from it, "/base" becomes
        // BasePath, and the port comes from Port.
        o.Server = std::string("https://") + c.Host + "/base";
        o.Ssl = true;
        o.Port = static_cast<std::uint16_t>(c.Server->Port());
        // WrongName is checked against its own CA, so the chain verifies and only the name check
        // can fail.
        if (c.WithCa) o.CaFile = c.Server == Tls ? Temp->File("ca.pem") : Temp->File("other/ca.pem");
        TWinHttp http(o);
        EXPECT_EQ(http.BasePath(), "/base");
        AnsiString body;
        EXPECT_EQ(http.Get("/upload", body), c.Ok) << c.Host << " " << WideToUtf8(http.LastErrorText());
        if (!c.Ok) {
            // CURLE_PEER_FAILED_VERIFICATION
            EXPECT_EQ(http.LastErrorNumber(), 60) << WideToUtf8(http.LastErrorText());
        }
    }
    // The CA file named by the environment.
    TWinHttpOptions o;
    o.Server = "127.0.0.1";
    o.Ssl = true;
    o.Port = static_cast<std::uint16_t>(Tls->Port());
    // CaFile is left empty and only TXDV_CA_FILE is answered. Success therefore shows the CA was
    // taken from the environment.
    o.Environment = [](const char* name) -> const char* {
        return std::string(name) == "TXDV_CA_FILE" ? caFile.c_str() : nullptr;
    };
    TWinHttp http(o);
    AnsiString body;
    EXPECT_TRUE(http.Get("/upload", body)) << WideToUtf8(http.LastErrorText());
}

TEST_F(HttpClientTest, OnlyLoopbackDestinationsAreReachedInTests) {
    struct Case {
        const char* Server;
        const char* Proxy;
    };
    // The check covers a public name and a private address as the server, and a private address
    // and a named host, with credentials in its URL, as the proxy.
    for (const Case& c : {Case{"example.com", ""}, Case{"10.255.255.53", ""}, Case{"127.0.0.1", "10.1.2.3:8080"},
                          Case{"127.0.0.1", "http://user:pw@proxy.example:3128/"}}) {
        TWinHttpOptions o = PlainOptions();
        o.Server = c.Server;
        o.Proxy = c.Proxy;
        TWinHttp http(o);
        AnsiString body;
        EXPECT_FALSE(http.Get("/upload", body)) << c.Server;
        EXPECT_EQ(WideToUtf8(http.LastErrorText()), "Destination refused: only loopback addresses may be reached");
    }
    // Refused before connecting, so not even the loopback stub saw a request.
    EXPECT_TRUE(PlainLog().empty());
}

TEST_F(HttpClientTest, BadServerNamesAreRefusedBeforeAnyRequest) {
    // Names with '#' before '@', a space, a port above 65535, an unclosed bracket, nothing at all,
    // or an '@'. Each fails with number 3 before anything is sent.
    for (const char* server : {"evil.example#@127.0.0.1", "127.0.0.1 x", "127.0.0.1:99999", "[::1", "", "a@b"}) {
        TWinHttpOptions o;
        o.Server = server;
        TWinHttp http(o);
        AnsiString body;
        EXPECT_FALSE(http.Get("/upload", body)) << server;
        EXPECT_EQ(http.LastErrorNumber(), 3) << server;
    }
}

// tinyproxy with Basic authentication, on a free port.
class HttpProxyTest : public HttpClientTest {
protected:
    // A port from FreePort may be taken before tinyproxy binds it, so up to five ports are tried.
    // The loop ends once Port() is non-zero.
    static void SetUpTestSuite() {
        HttpClientTest::SetUpTestSuite();
        Proxy = new TChildServer;
        for (int attempt = 0; attempt < 5 && Proxy->Port() == 0; ++attempt) {
            const int port = TChildServer::FreePort();
            // Listens on loopback, requires proxyuser/proxypass, and allows only 127.0.0.1. With
            // the Via header left on, requests that came through the proxy name tinyproxy in the
            // stub's log.
            test::WriteFileText(Temp->File("tinyproxy.conf"), "Port " + std::to_string(port) +
                                                                  "\nListen 127.0.0.1\nTimeout 20\nMaxClients 20\n"
                                                                  "BasicAuth proxyuser proxypass\nAllow 127.0.0.1\n"
                                                                  "LogLevel Info\nDisableViaHeader No\n");
            Proxy->Start({"/usr/bin/tinyproxy", "-d", "-c", Temp->File("tinyproxy.conf")}, Temp->File("tinyproxy.out"),
                         {}, "", port);
        }
        ASSERT_NE(Proxy->Port(), 0) << Proxy->Output();
    }
    // The proxy is deleted before the base teardown removes the folder holding its config.
    static void TearDownTestSuite() {
        delete Proxy;
        HttpClientTest::TearDownTestSuite();
    }
    static std::string ProxyText() { return "127.0.0.1:" + std::to_string(Proxy->Port()); }
    static TChildServer* Proxy;
};
TChildServer* HttpProxyTest::Proxy = nullptr;

TEST_F(HttpProxyTest, ProxyAuthenticationGetsOneResendWithTheProxyUser) {
    struct Case {
        const char16_t* User;
        bool Ok;
    };
    // With the proxy user, exactly one request reaches the stub, marked by tinyproxy. Without one,
    // the proxy's 407 is the error and the stub sees nothing.
    for (const Case& c : {Case{u"proxyuser", true}, Case{u"", false}}) {
        SetUp();
        TWinHttpOptions o = PlainOptions();
        o.Proxy = ProxyText();
        o.ProxyUser = c.User;
        o.ProxyPassword = u"proxypass";
        TWinHttp http(o);
        AnsiString body;
        EXPECT_EQ(http.Get("/upload", body), c.Ok) << WideToUtf8(http.LastErrorText());
        if (c.Ok) {
            const auto log = PlainLog();
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find("tinyproxy"), std::string::npos) << log[0];
        } else {
            EXPECT_EQ(http.LastErrorNumber(), 407);
            EXPECT_TRUE(PlainLog().empty());
        }
    }
}

TEST_F(HttpProxyTest, TheEnvironmentNamesTheProxyAndItsBypassList) {
    // Static, so the capture-free Environment callback can return pointers into them.
    static std::string proxyUrl;
    static std::string bypass;
    proxyUrl = "http://proxyuser:proxypass@" + ProxyText();
    auto environment = [](const char* name) -> const char* {
        if (std::string(name) == "http_proxy" || std::string(name) == "https_proxy") return proxyUrl.c_str();
        if (std::string(name) == "no_proxy") return bypass.c_str();
        return nullptr;
    };
    for (const std::string& list : {std::string(), std::string("example.org, 127.0.0.1")}) {
        SetUp();
        bypass = list;
        TWinHttpOptions o = PlainOptions();
        o.Environment = environment;
        TWinHttp http(o);
        AnsiString body;
        ASSERT_TRUE(http.Get("/upload", body)) << WideToUtf8(http.LastErrorText());
        const auto log = PlainLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].find("tinyproxy") != std::string::npos, list.empty()) << log[0];
    }
    // TLS through the proxy's tunnel, with the proxy's 407 answered by the proxy user.
    bypass.clear();
    // This proxy URL carries no credentials. The proxy's 407 inside the TLS tunnel setup must be
    // answered from ProxyUser and ProxyPassword, and AuthenticationRequested reports that it was
    // asked.
    proxyUrl = "http://" + ProxyText();
    TWinHttpOptions o;
    o.Server = "127.0.0.1";
    o.Ssl = true;
    o.Port = static_cast<std::uint16_t>(Tls->Port());
    o.CaFile = Temp->File("ca.pem");
    o.Environment = environment;
    o.ProxyUser = u"proxyuser";
    o.ProxyPassword = u"proxypass";
    TWinHttp http(o);
    AnsiString body;
    EXPECT_TRUE(http.Get("/upload", body)) << WideToUtf8(http.LastErrorText());
    EXPECT_TRUE(http.AuthenticationRequested());
}

} // namespace
} // namespace txdv::vel
