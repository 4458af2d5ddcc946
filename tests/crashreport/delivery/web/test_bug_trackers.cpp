// The three bug trackers against stubs with real decoders: Bugzilla against Python's XML-RPC
// server, Mantis against PHP's SoapServer over a MantisConnect WSDL (also behind a keep-alive
// server that drops kept-alive connections), FogBugz against an http.server stub that reads the
// case with Python's email package. check_calls.py compares what each stub decoded with what was
// sent.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "crashreport/delivery/web/bug_trackers.h"
#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/foundation/modules/os.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/http_test_support.h"

namespace txdv::vel {
namespace {

using test::Json;
using test::TChildServer;
using test::TRecordingProgress;
using test::TTempFolder;

// The title mixes XML markup characters, quotes, a CDATA terminator and a non-ASCII letter, so
// every tracker's encoding of it is checked when the manifests compare what a stub decoded with
// this exact text after UTF-8 conversion.
const WideString kTitle = u"Crash in <admin> & \"friends\" ]]> \u00e9";
// The description adds CRLF line breaks, single quotes and characters outside Latin-1; each
// tracker's manifest expects it back byte for byte, so any lost escape, changed line break or
// wrong charset shows up as a difference.
const WideString kDescription = u"date/time: now\r\n<suspended> & 'quoted' ]]> \u20ac \u4e2d\r\nend";

// Each test gets a fresh temporary folder, one child server process, a report filled in SetUp and
// a progress recorder that every client made by Client() reports into.
class BugTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The report file's text holds markup characters, so an attachment body that travels
        // inside XML or SOAP only arrives intact if it is escaped or encoded.
        test::WriteFileText(Temp.File("bugreport.mbr"), "report <with> & markup\r\n");
        // A 5000-byte binary screenshot: byte i is the low byte of i*7+3, so byte 0 is 3 and byte
        // 1 is 10. Because 7 is odd, every byte value, zero included, appears within each run of
        // 256 bytes.
        std::string shot(5000, '\0');
        for (std::size_t i = 0; i < shot.size(); ++i) shot[i] = static_cast<char>(i * 7 + 3);
        test::WriteFileText(Temp.File("shot.png"), shot);
        Report.Title = kTitle;
        Report.Description = kDescription;
        Report.Project = u"editor";
        Report.Area = u"viewer";
        Report.AssignTo = u"anna adams";
        Report.CallStack = u"$1234abcd, $5678ef01, $9abc0000";
        Report.Sender = u"crash@example.org";
        Report.ComputerName = u"BUILD-PC";
        Report.Version = u"1.2";
        Report.OperatingSystem = u"Linux 6.1.0 build 1234";
        // The middle attachment names a file that is never written. The manifests expect only two
        // uploads, so a submitter must skip the absent file and go on rather than fail.
        Report.Attachments.Files = {Utf8ToWide(Temp.File("bugreport.mbr")), Utf8ToWide(Temp.File("missing")),
                                    Utf8ToWide(Temp.File("shot.png"))};
        // SendAs holds, index by index with Files, the name each file is uploaded under. The third
        // has a space, a non-ASCII letter and angle brackets, to test how each tracker escapes
        // file names.
        Report.Attachments.SendAs = {u"bugreport.mbr", u"gone.txt", u"shot \u00e9<1>.png"};
        // Fields pairs each attachment with a field name, in the same order as Files and SendAs.
        Report.Attachments.Fields = {u"BugReport", u"Gone", u"ScreenShot"};
    }

    // Starts a Python stub with the scenario (JSON object text, "{}" for the defaults).
    bool StartPython(const char* script, const std::string& scenario, std::vector<std::string> extra = {}) {
        // Each start rewrites the scenario and empties the call log, so a loop that restarts the
        // stub for every case never sees the calls of an earlier case.
        test::WriteFileText(Temp.File("scenario.json"), scenario);
        test::WriteFileText(Temp.File("calls.log"), "");
        // The stub gets the scenario and log paths as command-line options. extra appends further
        // options, such as the HTTP credentials the authentication test passes.
        std::vector<std::string> args = {test::Python, (test::ServersDir / script).string(), "--scenario",
                                         Temp.File("scenario.json"), "--log", Temp.File("calls.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        // Returns false when the child does not come up. Callers then print Server.Output() to
        // show why.
        return Server.Start(args, Temp.File("server.out"));
    }

    bool StartMantis(const std::string& scenario) {
        test::WriteFileText(Temp.File("scenario.json"), scenario);
        test::WriteFileText(Temp.File("calls.log"), "");
        // PHP's built-in server listens on port 0 and so picks its own port. The regular
        // expression captures that port from the banner PHP prints. The router learns the log and
        // scenario paths from environment variables rather than from arguments.
        return Server.Start({"/usr/bin/php", "-S", "127.0.0.1:0", (test::ServersDir / "mantis_router.php").string()},
                            Temp.File("server.out"),
                            {"MANTIS_STUB_LOG=" + Temp.File("calls.log"), "MANTIS_STUB_SCENARIO=" + Temp.File("scenario.json")},
                            "Development Server \\(http://127\\.0\\.0\\.1:(\\d+)\\)");
    }

    // Builds a client aimed at the running stub, or at an explicit port such as a relay in front
    // of it. basePath is appended after host:port, so a tracker installed below a path can be
    // tested.
    std::unique_ptr<TWinHttp> Client(const char16_t* user = u"reporter@example.org", const char16_t* password = u"secret",
                                     const std::string& basePath = {}, int port = 0) {
        TWinHttpOptions o;
        // A port of 0 means the stub's own port.
        o.Server = "127.0.0.1:" + std::to_string(port ? port : Server.Port()) + basePath;
        o.BugTrackerUser = user;
        o.BugTrackerPassword = password;
        // Every client shares the fixture's recorder, so ProgressValues() sees what the latest
        // submission reported.
        o.Progress = Progress;
        return std::make_unique<TWinHttp>(o);
    }

    // check_calls.py's report on the manifest; empty when all agrees.
    std::string Check(const std::string& manifest) {
        // Each call writes its manifest over the previous one, beside the call log that the stub
        // wrote.
        test::WriteFileText(Temp.File("manifest.json"), manifest);
        std::string out;
        // check_calls.py exits with 0 when the log agrees with the manifest. Its output is kept
        // only on a mismatch, so EXPECT_EQ against an empty string prints exactly the differences.
        const int rc = test::RunProgram({test::Python, (test::ServersDir / "check_calls.py").string(),
                                         Temp.File("calls.log"), Temp.File("manifest.json")},
                                        out, Temp.File("check.out"));
        return rc == 0 ? std::string() : out;
    }

    // Builds a JSON array of the names. For example {"a", "b"} gives ["a", "b"]. A separator is
    // added only once out holds more than the opening bracket.
    static std::string Calls(std::initializer_list<const char*> names) {
        std::string out = "[";
        for (const char* n : names) out += (out.size() > 1 ? ", " : "") + Json(n);
        return out + "]";
    }

    // The calls of a Mantis submission with two attachments, and the start of a list of
    // expectations: the project lists asked for the project of that id.
    static std::string MantisCalls(const std::string& projectId) {
        // Returns only the start of a manifest: the eleven-call list, then an open expect array
        // holding two entries and a trailing comma. The caller must append further entries and
        // close both the array and the object, as FiledManifest and the 5,000-project test do.
        return Calls({"mc_version", "mc_projects_get_user_accessible", "mc_enum_access_levels", "mc_project_get_categories",
                      "mc_project_get_versions", "mc_project_get_users", "mc_enum_priorities", "mc_enum_severities",
                      "mc_issue_add", "mc_issue_attachment_add", "mc_issue_attachment_add"}) +
               ", \"expect\": [{\"call\": \"mc_project_get_categories\", \"params\": {\"project_id\": " + projectId +
               "}}, {\"call\": \"mc_project_get_versions\", \"params\": {\"project_id\": " + projectId + "}},";
    }

    // What the Mantis stub decodes of the report filed with Area "crash" and AssignTo "ANNA".
    std::string FiledManifest() const {
        // The expected issue carries the username "reporter" exactly as Client was given it, and
        // an os field cut to "Linux 6.1.0" from the report's longer text. It names issue 42 for
        // the first attachment, and nth 1 for the second one. The absent file has no entry. Each
        // "files" entry pairs a decoded field with the local file that was sent.
        return "{\"calls\": " +
               MantisCalls("1") +
               "{\"call\": \"mc_project_get_users\", \"params\": {\"project_id\": 1, \"access\": 55}},"
               "{\"call\": \"mc_issue_add\", \"params\": {\"username\": \"reporter\", \"password\": \"secret\", "
               "\"issue\": {\"project\": {\"id\": 1}, \"category\": \"Crash\", \"priority\": {\"id\": 30}, "
               "\"severity\": {\"id\": 70}, \"version\": \"1.2\", \"handler\": {\"id\": 5}, \"os\": \"Linux 6.1.0\", "
               "\"summary\": " + Json(WideToUtf8(kTitle)) + ", \"description\": " + Json(WideToUtf8(kDescription)) + "}}},"
               "{\"call\": \"mc_issue_attachment_add\", \"params\": {\"issue_id\": 42, \"name\": \"bugreport.mbr\", "
               "\"file_type\": \"text/plain\"}, \"files\": {\"content_base64\": " + Json(Temp.File("bugreport.mbr")) + "}},"
               "{\"call\": \"mc_issue_attachment_add\", \"nth\": 1, \"params\": {\"name\": " +
               Json(WideToUtf8(u"shot \u00e9<1>.png")) + ", \"file_type\": \"image/png\"}, \"files\": {\"content_base64\": " +
               Json(Temp.File("shot.png")) + "}}]}";
    }

    // The progress values of the current phase in the order they came.
    std::vector<int> ProgressValues() const {
        // Takes the value of every recorded (phase, value) pair in recording order, whatever its
        // phase, so values from all phases end up in one list.
        std::vector<int> values;
        for (const auto& [phase, value] : Progress->Seen) values.push_back(value);
        return values;
    }
    // True when wanted appears in seen as a subsequence. The search goes on from the element just
    // matched and does not pass it, so {100, 100} is found in a seen list holding a single 100.
    // For seen {50, 100, 150}, wanted {100, 150} gives true and {150, 100} gives false. An empty
    // wanted list gives true.
    static bool InOrder(const std::vector<int>& seen, const std::vector<int>& wanted) {
        auto it = seen.begin();
        for (int w : wanted) {
            it = std::find(it, seen.end(), w);
            if (it == seen.end()) return false;
        }
        return true;
    }

    // Holds every file a test writes: the scenario, the call log, the manifest, the attachments
    // and the server output.
    TTempFolder Temp;
    TChildServer Server;
    TTrackerReport Report;
    // Held by shared pointer because the client options keep their own reference to the same
    // recorder.
    std::shared_ptr<TRecordingProgress> Progress = std::make_shared<TRecordingProgress>();
};

// A tracker whose second reply starts its header with a folded line: the call fails with a
// message and no call reads what the first reply left behind (the sanitizer build stops the
// test where one does).
TEST_F(BugTrackerTest, AFoldedFirstHeaderLineFailsTheCallThatGetsIt) {
    // Builds a complete reply with Connection: close and a Content-Length that matches the body
    // exactly, so the first reply is valid and ends cleanly.
    const auto reply = [](const std::string& xml) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
               std::to_string(xml.size()) + "\r\n\r\n" + xml;
    };
    // The second reply's first header line begins with a space, which makes it a continuation with
    // no earlier header to continue. Every tracker's second call must fail on it.
    const std::string folded = "HTTP/1.1 200 OK\r\n x: y\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* Name;
        bool (*Submit)(TWinHttp&, const TTrackerReport&);
        std::string First;
        const char* FirstCall;   // in the first request's line or body
        const char* SecondCall;  // in the second's
    };
    // For each tracker, First is a valid answer to its first call, just enough to reach a second
    // call. FirstCall and SecondCall are substrings that the scripted server's two log lines must
    // contain.
    const Case cases[] = {
        {"FogBugz", &SubmitToFogBugz,
         reply("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><version>8</version><minversion>1</minversion>"
               "<url>api.asp?</url></response>"),
         "/api.xml", "cmd=logon"},
        {"Bugzilla", &SubmitToBugzilla,
         reply("<?xml version=\"1.0\"?><methodResponse><params><param><value><struct><member><name>version</name>"
               "<value><string>5.0.4</string></value></member></struct></value></param></params></methodResponse>"),
         "Bugzilla.version", "Bugzilla_login"},
        {"Mantis", &SubmitToMantis,
         reply("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><ns1:mc_versionResponse "
               "xmlns:ns1=\"ns1\"><return>1.2.15</return></ns1:mc_versionResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         "mc_version", "mc_projects_get_user_accessible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // scripted_http.py answers each request in turn with the raw replies listed in this JSON
        // array.
        test::WriteFileText(Temp.File("script.json"), "[" + Json(c.First) + ", " + Json(folded) + "]");
        test::WriteFileText(Temp.File("calls.log"), "");
        ASSERT_TRUE(Server.Start({test::Python, (test::ServersDir / "scripted_http.py").string(), "--script",
                                  Temp.File("script.json"), "--log", Temp.File("calls.log")},
                                 Temp.File("server.out")))
            << Server.Output();
        auto http = Client();
        EXPECT_FALSE(c.Submit(*http, Report));
        // ServerOk stays true because the first reply was accepted; only the call that received
        // the folded header failed.
        EXPECT_TRUE(http->Tracker().ServerOk);
        EXPECT_EQ(WideToUtf8(http->LastErrorText()), "The server's reply has a malformed header");
        const auto calls = test::LogLines(Temp.File("calls.log"));
        // Exactly two requests are logged, so after the malformed reply the client neither retries
        // nor sends anything further.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].find(c.FirstCall), std::string::npos) << calls[0];
        EXPECT_NE(calls[1].find(c.SecondCall), std::string::npos) << calls[1];
        // The server is stopped at the end of each case, so the next case starts its own server
        // and writes a fresh script.
        Server.Stop();
    }
}

TEST_F(BugTrackerTest, BugzillaFilesTheBugWithEveryTextIntactAndAttachesTheFiles) {
    ASSERT_TRUE(StartPython("bugzilla_stub.py", "{}")) << Server.Output();
    auto http = Client();
    // The report's "editor" and "viewer" must come back as the server's "Editor" and "Viewer", as
    // the Bug.create expectation below shows.
    ASSERT_TRUE(SubmitToBugzilla(*http, Report)) << WideToUtf8(http->LastErrorText());
    EXPECT_TRUE(http->Tracker().ServerOk);
    EXPECT_TRUE(http->Tracker().LogonOk);
    EXPECT_EQ(http->Tracker().Version, u"5.0.4");
    // Five progress steps in sixths of 1000: for example 1000*2/6 = 333.3 gives 333 and 1000*5/6 =
    // 833.3 gives 833.
    EXPECT_TRUE(InOrder(ProgressValues(), {167, 333, 500, 667, 833}));
    // Every call after the first must carry the credentials as the first two keys of its
    // parameters.
    const std::string login = "\"first_keys\": [\"Bugzilla_login\", \"Bugzilla_password\"]";
    // The first Bugzilla.version call goes out without credentials and the second with them.
    // Product.get asks for ids 1 and 2 as the stub answers. The alias is the call stack's second
    // address without its "$". Attachments go to bug 321 and are matched against the files sent.
    EXPECT_EQ(Check("{\"calls\": " +
                    Calls({"Bugzilla.version", "Bugzilla.version", "Product.get_enterable_products", "Product.get",
                           "Bug.fields", "Bug.create", "Bug.add_attachment", "Bug.add_attachment"}) +
                    ", \"expect\": ["
                    "{\"call\": \"Bugzilla.version\", \"absent\": [\"Bugzilla_login\"]},"
                    "{\"call\": \"Bugzilla.version\", \"nth\": 1, " + login + "},"
                    "{\"call\": \"Product.get\", \"params\": {\"ids\": [1, 2]}, " + login + "},"
                    "{\"call\": \"Bug.create\", " + login + ", \"params\": {\"product\": \"Editor\", \"component\": \"Viewer\", "
                    "\"summary\": " + Json(WideToUtf8(kTitle)) + ", \"version\": \"1.2\", \"description\": " +
                    Json(WideToUtf8(kDescription)) + ", \"op_sys\": \"Other\", \"alias\": \"5678ef01\", \"priority\": \"P2\", "
                    "\"severity\": \"normal\", \"platform\": \"PC\", \"assigned_to\": \"anna adams\"}},"
                    "{\"call\": \"Bug.add_attachment\", " + login + ", \"params\": {\"ids\": [321], \"file_name\": \"bugreport.mbr\", "
                    "\"summary\": \"bugreport.mbr\", \"content_type\": \"text/plain\"}, \"files\": {\"data.base64\": " +
                    Json(Temp.File("bugreport.mbr")) + "}},"
                    "{\"call\": \"Bug.add_attachment\", \"nth\": 1, \"params\": {\"file_name\": " +
                    Json(WideToUtf8(u"shot \u00e9<1>.png")) + ", \"content_type\": \"image/png\"}, \"files\": {\"data.base64\": " +
                    Json(Temp.File("shot.png")) + "}}]}"),
              "");
}

TEST_F(BugTrackerTest, BugzillaEdgeCases) {
    struct Case {
        const char* Name;
        std::string Scenario;
        const char16_t* Password;
        const char16_t* Area;
        bool Ok;
        const char* Error;
        std::string Manifest;
    };
    // In order, these cases check that an area unknown to the product still leaves component
    // "Viewer"; that chosen values follow the server's own spelling, with priority left out; that
    // a bad password stops after the second version call; that an empty product list fails; and
    // that a fault text is passed on verbatim.
    const Case cases[] = {
        {"area of another product", "{}", u"secret", u"Converter", true, "",
         "{\"expect\": [{\"call\": \"Bug.create\", \"params\": {\"product\": \"Editor\", \"component\": \"Viewer\"}}]}"},
        {"fields under their other names",
         "{\"fields\": {\"severity\": [\"blocker\", \"Normal\"], \"platform\": [\"All\", \"pc\"], \"op_sys\": [\"linux 6.1.0 build 1234\"]}}",
         u"secret", u"viewer", true, "",
         "{\"expect\": [{\"call\": \"Bug.create\", \"params\": {\"severity\": \"Normal\", \"platform\": \"pc\", "
         "\"op_sys\": \"linux 6.1.0 build 1234\"}, \"absent\": [\"priority\"]}]}"},
        {"wrong password", "{}", u"guess", u"viewer", false, "The username or password you entered is not valid.",
         "{\"calls\": [\"Bugzilla.version\", \"Bugzilla.version\"]}"},
        {"no product", "{\"enterable\": []}", u"secret", u"viewer", false, "Bugzilla offers no product to file the bug in",
         "{\"calls\": [\"Bugzilla.version\", \"Bugzilla.version\", \"Product.get_enterable_products\"]}"},
        {"fault", "{\"fault\": {\"Bug.create\": \"Alias <5678ef01> is already taken & used\"}}", u"secret", u"viewer", false,
         "Alias <5678ef01> is already taken & used", "{}"},
    };
    // Report is not reset between cases. Area is the only report field this table varies, and each
    // case sets it.
    for (const auto& c : cases) {
        ASSERT_TRUE(StartPython("bugzilla_stub.py", c.Scenario)) << Server.Output();
        Report.Area = c.Area;
        auto http = Client(u"reporter@example.org", c.Password);
        EXPECT_EQ(SubmitToBugzilla(*http, Report), c.Ok) << c.Name << ": " << WideToUtf8(http->LastErrorText());
        if (!c.Ok) {
            EXPECT_EQ(WideToUtf8(http->LastErrorText()), c.Error) << c.Name;
            // Every failure in this table reports error number -1.
            EXPECT_EQ(http->LastErrorNumber(), -1) << c.Name;
        }
        EXPECT_EQ(Check(c.Manifest), "") << c.Name;
        Server.Stop();
    }
}

TEST_F(BugTrackerTest, BugzillaBehindHttpAuthenticationResendsOnceAndGoesOn) {
    // The stub is started with extra options that require HTTP credentials, so every request must
    // authenticate as well as log on to Bugzilla.
    ASSERT_TRUE(StartPython("bugzilla_stub.py", "{}", {"--http-user", "web", "--http-password", "pw"})) << Server.Output();
    // The options are built by hand because Client() takes no HTTP credentials.
    TWinHttpOptions o;
    o.Server = "127.0.0.1:" + std::to_string(Server.Port());
    o.HttpUser = u"web";
    o.HttpPassword = u"pw";
    o.BugTrackerUser = u"reporter@example.org";
    o.BugTrackerPassword = u"secret";
    TWinHttp http(o);
    ASSERT_TRUE(SubmitToBugzilla(http, Report)) << WideToUtf8(http.LastErrorText());
    // The log must hold each call once, and the second attachment must equal the screenshot. So a
    // request that is sent again after the authentication challenge still carries its whole body.
    EXPECT_EQ(Check("{\"calls\": " +
                    Calls({"Bugzilla.version", "Bugzilla.version", "Product.get_enterable_products", "Product.get",
                           "Bug.fields", "Bug.create", "Bug.add_attachment", "Bug.add_attachment"}) +
                    ", \"expect\": [{\"call\": \"Bug.add_attachment\", \"nth\": 1, \"files\": {\"data.base64\": " +
                    Json(Temp.File("shot.png")) + "}}]}"),
              "");
}

TEST_F(BugTrackerTest, MantisFilesTheIssueThroughPhpsSoapServer) {
    ASSERT_TRUE(StartMantis("{}")) << Server.Output();
    // With these two values the manifest expects category "Crash" and handler id 5, which differ
    // in case from what the report holds.
    Report.Area = u"crash";
    Report.AssignTo = u"ANNA";
    // Mantis is given a plain username; the manifest expects "reporter" in mc_issue_add.
    auto http = Client(u"reporter", u"secret");
    ASSERT_TRUE(SubmitToMantis(*http, Report)) << WideToUtf8(http->LastErrorText());
    EXPECT_EQ(http->Tracker().Version, u"1.2.15");
    EXPECT_EQ(http->Tracker().Projects.size(), 3u);
    // Three steps of 50, then three of about 233 (383, 616, 850), then 900 and 950.
    EXPECT_TRUE(InOrder(ProgressValues(), {50, 100, 150, 383, 616, 850, 900, 950}));
    EXPECT_EQ(Check(FiledManifest()), "");
}

// Mantis behind a server whose keep-alive time runs out as each next request arrives: every call
// after the first goes out on a connection that is then dropped without a word, and is sent again
// on a new one, the attachments' bodies included (the screenshot 400 KB, streamed). The issue is
// filed with every call and attachment intact, and each attachment's progress ends full in its
// own phase.
TEST_F(BugTrackerTest, MantisBehindAServerThatDropsKeptAliveConnectionsFilesTheIssue) {
    // A 400,000-byte screenshot takes the place of SetUp's. Each byte comes from a
    // multiply-and-shift of its index, so the body varies throughout and a resent body that is cut
    // short or shifted fails the comparison.
    std::string shot(400000, '\0');
    for (std::size_t i = 0; i < shot.size(); ++i) shot[i] = static_cast<char>((i * 2654435761u) >> 11);
    test::WriteFileText(Temp.File("shot.png"), shot);
    ASSERT_TRUE(StartMantis("{}")) << Server.Output();
    TChildServer relay;
    // The relay forwards to the Mantis port passed as --upstream and logs every attempt in the
    // drop log.
    ASSERT_TRUE(test::StartDroppingServer(relay, Temp, {"--upstream", std::to_string(Server.Port())})) << relay.Output();
    Report.Area = u"crash";
    Report.AssignTo = u"ANNA";
    // The client is aimed at the relay's port, not at PHP's.
    auto http = Client(u"reporter", u"secret", {}, relay.Port());
    ASSERT_TRUE(SubmitToMantis(*http, Report)) << WideToUtf8(http->LastErrorText());
    EXPECT_EQ(Check(FiledManifest()), "");
    const auto log = test::DropLog(Temp);
    // Eleven calls: the first goes through once and each of the other ten twice, first dropped and
    // then resent, so 1 + 10*2 = 21 entries.
    ASSERT_EQ(log.size(), 21u);
    EXPECT_FALSE(log[0].Dropped);
    for (std::size_t i = 1; i < log.size(); ++i) {
        // Odd entries are the dropped attempts and even entries their resends.
        EXPECT_EQ(log[i].Dropped, i % 2 == 1) << i;
        if (log[i].Dropped) {
            // A dropped attempt reused the previous connection, so the client port is the same. A
            // resend opens a new connection, with a different port, and must deliver the whole
            // declared body.
            EXPECT_EQ(log[i].Port, log[i - 1].Port) << i;
        } else {
            EXPECT_NE(log[i].Port, log[i - 1].Port) << i;
            EXPECT_EQ(log[i].BodyLength, log[i].ContentLength) << i;
        }
    }
    // The last request is the screenshot upload. Base64 of 400,000 bytes alone is 533,336
    // characters, so the body passes 500,000.
    EXPECT_GT(log.back().ContentLength, 500000);
    // The phases only move on, to the last one; each attachment's phase ends full.
    const auto& seen = Progress->Seen;
    // Compares phases only, so the recorded phases must never go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_EQ(Progress->CurrentPhase(), static_cast<int>(Progress->Model.Phases().size()) - 1);
    // The phases checked as the two attachments' phases must each end at 1000 despite the resent
    // bodies.
    for (int phase : {2, 3}) {
        const auto last = std::find_if(seen.rbegin(), seen.rend(), [&](const auto& p) { return p.first == phase; });
        ASSERT_NE(last, seen.rend()) << phase;
        EXPECT_EQ(last->second, 1000) << phase;
    }
}

TEST_F(BugTrackerTest, MantisEdgeCases) {
    struct Case {
        const char* Name;
        std::string Scenario;
        const char16_t* Password;
        const char16_t* Version;
        const char16_t* AssignTo;
        const char16_t* Os;
        bool Ok;
        const char* Error;
        std::string Manifest;
    };
    // The local system's description cut to 31 characters is what the case without a system text
    // expects in the os field.
    TOS os;
    GetOsText(os);
    const std::string systemOs = WideToUtf8(os.Description.substr(0, 31));
    // Replies in a server's own words: a list of projects given by reference (as PHP's SoapServer
    // writes arrays of structs).
    const auto projectsReply = [](const std::string& multiRefs) {
        return "{\"raw\": {\"mc_projects_get_user_accessible\": " +
               Json("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                    "<ns1:r xmlns:ns1=\"ns1\"><return href=\"#a\"/></ns1:r>" + multiRefs +
                    "</SOAP-ENV:Body></SOAP-ENV:Envelope>") +
               "}}";
    };
    // A project item whose subprojects are a reference to the multiRef named sub.
    const auto project = [](int id, const std::string& sub) {
        return "<item><id>" + std::to_string(id) + "</id><name>P" + std::to_string(id) + "</name><subprojects href=\"#" +
               sub + "\"/></item>";
    };
    // Every project of a list holds the same list of subprojects.
    const std::string shared = "<multiRef id=\"a\">" + project(1, "s") + project(2, "s") + "</multiRef><multiRef id=\"s\">" +
                               project(3, "none") + "<item href=\"#p3\"/></multiRef><multiRef id=\"p3\"><id>3</id>"
                               "<name>again</name></multiRef>";
    // A chain of 40 multiRefs: "a" holds project 1 referring to "l1", "l1" holds project 2
    // referring to "l2", and so on. The 40 levels must exceed the nesting limit.
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        const std::string id = i == 0 ? std::string("a") : std::string("l").append(std::to_string(i));
        deep.append("<multiRef id=\"").append(id).append("\">");
        deep.append(project(i + 1, std::string("l").append(std::to_string(i + 1)))).append("</multiRef>");
    }
    // Even with shared subproject lists, each per-project list is asked for only once, giving the
    // same eleven calls.
    const char* perProject[] = {"mc_project_get_categories", "mc_project_get_versions", "mc_project_get_users"};
    std::string sharedCalls = "[\"mc_version\", \"mc_projects_get_user_accessible\", \"mc_enum_access_levels\"";
    for (const char* call : perProject) sharedCalls += ", " + Json(call);
    sharedCalls += ", \"mc_enum_priorities\", \"mc_enum_severities\", \"mc_issue_add\", \"mc_issue_attachment_add\", "
                   "\"mc_issue_attachment_add\"]";
    // Every refused project list stops the submission right after the list is read.
    const std::string listed = "{\"calls\": [\"mc_version\", \"mc_projects_get_user_accessible\"]}";
    // The first case gives a version and a handler that the server does not know, so both must be
    // left out. It also gives an os text that must be sent as an empty string.
    const Case cases[] = {
        {"version and handler only when found", "{}", u"secret", u"9.9", u"carl", u"build 77", true, "",
         "{\"expect\": [{\"call\": \"mc_issue_add\", \"params\": {\"issue\": {\"project\": {\"id\": 1}, \"os\": \"\"}}}]}"},
        {"a report without a system text", "{}", u"secret", u"", u"", u"", true, "",
         "{\"expect\": [{\"call\": \"mc_issue_add\", \"params\": {\"issue\": {\"os\": " + Json(systemOs) + "}}}]}"},
        {"wrong password", "{}", u"guess", u"1.2", u"anna", u"Linux", false, "Access denied",
         "{\"calls\": [\"mc_version\", \"mc_projects_get_user_accessible\"]}"},
        {"no project", "{\"projects\": []}", u"secret", u"1.2", u"anna", u"Linux", false,
         "Mantis offers no project to file the issue in", "{\"calls\": [\"mc_version\", \"mc_projects_get_user_accessible\"]}"},
        {"fault", "{\"fault\": {\"mc_issue_add\": \"Category <x> & y not found\"}}", u"secret", u"1.2", u"anna", u"Linux",
         false, "Category <x> & y not found", "{}"},
        {"a list that holds itself", projectsReply("<multiRef id=\"a\">" + project(1, "a") + "</multiRef>"), u"secret",
         u"9.9", u"carl", u"Linux", false, "The Mantis reply refers to itself", listed},
        {"an item that is its own subproject", projectsReply("<multiRef id=\"a\"><item href=\"#p\"/></multiRef>" +
                                                             std::string("<multiRef id=\"p\"><id>1</id><subprojects>"
                                                                         "<item href=\"#p\"/></subprojects></multiRef>")),
         u"secret", u"9.9", u"carl", u"Linux", false, "The Mantis reply refers to itself", listed},
        {"projects nested too deep", projectsReply(deep), u"secret", u"9.9", u"carl", u"Linux", false,
         "The Mantis reply nests its projects too deep", listed},
        {"one list of subprojects under every project", projectsReply(shared), u"secret", u"9.9", u"carl", u"Linux", true,
         "", "{\"calls\": " + sharedCalls + "}"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(StartMantis(c.Scenario)) << Server.Output();
        Report.Version = c.Version;
        Report.AssignTo = c.AssignTo;
        Report.OperatingSystem = c.Os;
        auto http = Client(u"reporter", c.Password);
        EXPECT_EQ(SubmitToMantis(*http, Report), c.Ok) << c.Name << ": " << WideToUtf8(http->LastErrorText());
        if (!c.Ok) {
            EXPECT_EQ(WideToUtf8(http->LastErrorText()), c.Error) << c.Name;
        }
        EXPECT_EQ(Check(c.Manifest), "") << c.Name;
        if (c.Ok) {
            // The stub logs one JSON object per line. The mc_issue_add line runs up to the next
            // newline, or to the end of the log when there is none.
            const std::string log = test::ReadFileText(Temp.File("calls.log"));
            const auto issue = log.find("\"call\":\"mc_issue_add\"");
            ASSERT_NE(issue, std::string::npos);
            const std::string line = log.substr(issue, log.find('\n', issue) - issue);
            // Every successful case here gives a version or handler the server lacks, or none at
            // all, so neither key may be sent.
            EXPECT_EQ(line.find("\"version\""), std::string::npos) << line;
            EXPECT_EQ(line.find("\"handler\""), std::string::npos) << line;
        }
        Server.Stop();
    }
}

// A server that lists 5,000 projects: the lists are asked for the project the issue goes to
// alone, so the submission costs the same eleven calls as with one project.
TEST_F(BugTrackerTest, MantisAsksTheListsOfTheChosenProjectOnly) {
    // 5,000 projects, each without subprojects. Categories, versions and users are given only for
    // project 4321.
    std::string projects = "[";
    for (int id = 1; id <= 5000; ++id) {
        projects += (id > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(id) + ", \"name\": \"Project " +
                    std::to_string(id) + "\", \"subprojects\": []}";
    }
    ASSERT_TRUE(StartMantis("{\"projects\": " + projects + "], \"categories\": {\"4321\": [\"Crash\"]}, "
                            "\"versions\": {\"4321\": [[7, \"1.2\"]]}, \"users\": {\"4321\": [[5, \"anna\", \"A\"]]}}"))
        << Server.Output();
    // Differs only in case from the stub's "Project 4321".
    Report.Project = u"project 4321";
    Report.Area = u"crash";
    Report.AssignTo = u"anna";
    auto http = Client(u"reporter", u"secret");
    ASSERT_TRUE(SubmitToMantis(*http, Report)) << WideToUtf8(http->LastErrorText());
    EXPECT_EQ(http->Tracker().Projects.size(), 5000u);
    EXPECT_TRUE(InOrder(ProgressValues(), {50, 100, 150, 383, 616, 850, 900, 950}));
    // Every per-project list must name project_id 4321.
    EXPECT_EQ(Check("{\"calls\": " +
                    MantisCalls("4321") +
                    "{\"call\": \"mc_project_get_users\", \"params\": {\"project_id\": 4321}},"
                    "{\"call\": \"mc_issue_add\", \"params\": {\"issue\": {\"project\": {\"id\": 4321}, "
                    "\"category\": \"Crash\", \"version\": \"1.2\", \"handler\": {\"id\": 5}}}}]}"),
              "");
}

TEST_F(BugTrackerTest, FogBugzFilesTheCaseAsAMultipartFormBelowTheBasePath) {
    ASSERT_TRUE(StartPython("fogbugz_stub.py", "{}")) << Server.Output();
    // "/fogbugz" is put before every path, as the log checks at the end confirm.
    auto http = Client(u"reporter@example.org", u"secret", "/fogbugz");
    ASSERT_TRUE(SubmitToFogBugz(*http, Report)) << WideToUtf8(http->LastErrorText());
    // api.xml answers with url "api.asp?", stored without the query mark and relative to the base
    // path.
    EXPECT_EQ(http->Tracker().ScriptPath, "/api.asp");
    // Eight steps in ninths of 1000: for example 1000*4/9 = 444.4 gives 444.
    EXPECT_TRUE(InOrder(ProgressValues(), {111, 222, 333, 444, 555, 666, 777, 888}));
    // The lists are read in one logon session and the case is filed in a second one. Fields must
    // come in this order, and nFileCount is 2 because the absent file is skipped.
    EXPECT_EQ(Check("{\"calls\": " +
                    Calls({"api.xml", "logon", "listProjects", "listAreas", "listCategories", "listPriorities",
                           "listPeople", "logoff", "logon", "new", "logoff"}) +
                    ", \"expect\": ["
                    "{\"call\": \"listProjects\", \"params\": {\"fWrite\": \"1\", \"token\": \"tok123\"}},"
                    "{\"call\": \"new\", \"params\": {\"order\": [\"cmd\", \"token\", \"sTitle\", \"sEvent\", \"sProject\", "
                    "\"sArea\", \"sCategory\", \"sPersonAssignedTo\", \"sVersion\", \"sComputer\", \"sCustomerEmail\", "
                    "\"ixMailbox\", \"sScoutDescription\", \"nFileCount\"], \"defects\": [], \"fields\": {\"cmd\": \"new\", "
                    "\"sTitle\": " + Json(WideToUtf8(kTitle)) + ", \"sEvent\": " + Json(WideToUtf8(kDescription)) +
                    ", \"sProject\": \"Editor\", \"sArea\": \"Not Spam\", \"sCategory\": \"Bug\", \"sPersonAssignedTo\": "
                    "\"Anna Adams\", \"sVersion\": \"1.2\", \"sComputer\": \"BUILD-PC\", \"sCustomerEmail\": "
                    "\"crash@example.org\", \"ixMailbox\": \"crash@example.org\", \"sScoutDescription\": "
                    "\"$1234abcd, $5678ef01, $9abc0000\", \"nFileCount\": \"2\"}, \"files\": [{\"field\": \"File1\", "
                    "\"filename\": \"bugreport.mbr\"}, {\"field\": \"File2\", \"filename\": " +
                    Json(WideToUtf8(u"shot \u00e9<1>.png")) + "}]}, \"files\": {\"files.0.base64\": " +
                    Json(Temp.File("bugreport.mbr")) + ", \"files.1.base64\": " + Json(Temp.File("shot.png")) + "}}]}"),
              "");
    const std::string log = test::ReadFileText(Temp.File("calls.log"));
    // The discovery request keeps the base path.
    EXPECT_NE(log.find("\"path\": \"/fogbugz/api.xml\""), std::string::npos);
    // The email is percent-encoded in the query, its dot included.
    EXPECT_NE(log.find("\"path\": \"/fogbugz/api.asp?cmd=logon&email=reporter%40example%2Eorg&password=secret\""),
              std::string::npos);
}

TEST_F(BugTrackerTest, AFogBugzDescriptionHoldingTheBoundaryStaysOneField) {
    ASSERT_TRUE(StartPython("fogbugz_stub.py", "{}")) << Server.Output();
    // Latin-1, so it goes unencoded.
    Report.Description = u"line 1\r\n--" + Utf8ToWide(std::string(MailBoundary)) +
                         u"\r\nContent-Disposition: form-data; name=\"sProject\"\r\n\r\nInbox\r\n\u00e9";
    // The double quotes in this file name must arrive as %22.
    Report.Attachments.SendAs[2] = u"shot \"1\".png";
    auto http = Client();
    ASSERT_TRUE(SubmitToFogBugz(*http, Report)) << WideToUtf8(http->LastErrorText());
    EXPECT_EQ(Check("{\"expect\": [{\"call\": \"new\", \"params\": {\"order\": [\"cmd\", \"token\", \"sTitle\", "
                    "\"sEvent\", \"sProject\", \"sArea\", \"sCategory\", \"sPersonAssignedTo\", \"sVersion\", "
                    "\"sComputer\", \"sCustomerEmail\", \"ixMailbox\", \"sScoutDescription\", \"nFileCount\"], "
                    "\"defects\": [], \"fields\": {\"sEvent\": " + Json(WideToUtf8(Report.Description)) +
                    ", \"sProject\": \"Editor\"}, \"files\": [{\"field\": \"File1\"}, {\"field\": \"File2\", "
                    "\"filename\": \"shot %221%22.png\"}]}}]}"),
              "");
}

TEST_F(BugTrackerTest, FogBugzEdgeCases) {
    struct Case {
        const char* Name;
        std::string Scenario;
        bool Ok;
        const char* Error;
        std::string Calls;
    };
    std::string deep;
    // 1000 nested opening tags inside the response, to exceed the XML reader's depth limit.
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    // Failures in the discovery reply stop after api.xml, and failures after logon still end with
    // logoff. In the last case, the area falls back to "First", the project's first area, and the
    // assignee "nobody" falls back to the person the manifest names.
    const Case cases[] = {
        {"minversion 9", "{\"minversion\": 9}", false, "The FogBugz server needs a newer client (minversion 9)",
         Calls({"api.xml"})},
        {"malformed reply", "{\"api_xml\": \"<response><url>api.asp?</url>\"}", false,
         "Malformed XML reply: element <response> is not closed (line 1)", Calls({"api.xml"})},
        {"deep reply", "{\"api_xml\": \"<response>" + deep + "\"}", false,
         "Malformed XML reply: elements nested too deep (line 1)", Calls({"api.xml"})},
        {"entities", "{\"api_xml\": \"<!DOCTYPE r [<!ENTITY a 'x'>]><response><url>&a;</url></response>\"}", false,
         "Malformed XML reply: document type declarations are refused (line 1)", Calls({"api.xml"})},
        {"not FogBugz", "{\"api_xml\": \"<html><body>hello</body></html>\"}", false,
         "The server does not answer as FogBugz does", Calls({"api.xml"})},
        {"no project", "{\"projects\": []}", false, "FogBugz offers no project to file the case in",
         Calls({"api.xml", "logon", "listProjects", "logoff"})},
        {"error in a list", "{\"error\": {\"listAreas\": \"Areas <gone>\"}}", false, "Areas <gone>",
         Calls({"api.xml", "logon", "listProjects", "listAreas", "logoff"})},
        {"case refused", "{\"error\": {\"new\": \"No <case> today\"}}", false, "No <case> today",
         Calls({"api.xml", "logon", "listProjects", "listAreas", "listCategories", "listPriorities", "listPeople",
                "logoff", "logon", "new", "logoff"})},
        {"area and assignee not found", "{\"areas\": [[\"Inbox\", \"x\"], [\"Editor\", \"First\"], [\"Editor\", \"Second\"]]}",
         true, "", Calls({"api.xml", "logon", "listProjects", "listAreas", "listCategories", "listPriorities",
                          "listPeople", "logoff", "logon", "new", "logoff"})},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(StartPython("fogbugz_stub.py", c.Scenario)) << Server.Output();
        // Every case assigns to a name the stub does not list.
        Report.AssignTo = u"nobody";
        auto http = Client();
        EXPECT_EQ(SubmitToFogBugz(*http, Report), c.Ok) << c.Name << ": " << WideToUtf8(http->LastErrorText());
        if (!c.Ok) {
            EXPECT_EQ(WideToUtf8(http->LastErrorText()), c.Error) << c.Name;
        }
        // Only the successful case adds an expectation on the new call's fields; every other case
        // checks the call sequence alone.
        std::string manifest = "{\"calls\": " + c.Calls;
        if (c.Ok) {
            manifest += ", \"expect\": [{\"call\": \"new\", \"params\": {\"fields\": {\"sArea\": \"First\", "
                        "\"sPersonAssignedTo\": \"Anna Adams\"}}}]";
        }
        EXPECT_EQ(Check(manifest + "}"), "") << c.Name;
        Server.Stop();
    }
}

} // namespace
} // namespace txdv::vel
