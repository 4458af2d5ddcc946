// The multipart upload against Python's http.server; each body is checked by Python's email
// package and by werkzeug (check_multipart.py) against what was sent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/delivery/web/multipart_upload.h"
#include "crashreport/delivery/web/win_http.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/http_test_support.h"

namespace txdv::vel {
namespace {

using test::TChildServer;
using test::TRecordingProgress;
using test::TTempFolder;

// One form field as check_multipart.py is expected to read it back: the name and value as UTF-8
// bytes, and the charset the part must declare.
struct TExpectedField {
    std::string Name, Value, Charset;
};

// Each test adds its files with AddFile, uploads them through TWinHttp, and then calls Check,
// which compares the request the stub server stored with what was sent; the server and temp folder
// are shared by the whole suite.
class HttpUploadTest : public ::testing::Test {
protected:
    // Starts http_stub.py once for every test. It writes one log line per request to "log" and
    // keeps each request's headers and body under "store", so that folder is created before the
    // server starts.
    static void SetUpTestSuite() {
        Temp = new TTempFolder;
        Server = new TChildServer;
        std::filesystem::create_directory(Temp->Path / "store");
        ASSERT_TRUE(Server->Start({test::Python, (test::ServersDir / "http_stub.py").string(), "--log",
                                   Temp->File("log"), "--store", Temp->File("store")},
                                  Temp->File("server.out")))
            << Server->Output();
    }
    static void TearDownTestSuite() {
        delete Server;
        delete Temp;
    }
    // Closes the descriptors AddFile opened and empties the lists that Check reads from.
    void TearDown() override {
        for (auto& f : Files) close(f.Fd);
        Files.clear();
        ReadAs.clear();
    }

    // The path is appended after the stub's port as given, and is empty by default. The user/pass
    // credentials let tests reach the stub's authenticated routes.
    static TWinHttpOptions Options(const std::string& path = {}) {
        TWinHttpOptions o;
        o.Server = "http://127.0.0.1:" + std::to_string(Server->Port()) + path;
        o.HttpUser = u"user";
        o.HttpPassword = u"pass";
        return o;
    }

    // A file of the test's folder, opened for the upload; readAs: the field and file names a form
    // parser gives for it (empty: the names as given).
    void AddFile(const std::string& name, const std::string& bytes, const WideString& field, const WideString& sendAs,
                 std::pair<std::string, std::string> readAs = {}) {
        // The file is written first and then opened read-only. Size comes from the string, not the
        // file, so a test can later make the counted size differ from the real one.
        const std::string path = Temp->File(name);
        test::WriteFileText(path, bytes);
        TUploadFile f;
        f.FieldName = field;
        f.FileName = sendAs;
        f.Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        f.Size = bytes.size();
        Files.push_back(f);
        Paths.push_back(path);
        // Without a readAs, the parser is expected to report the field and file names exactly as
        // sent, converted to UTF-8.
        if (readAs.first.empty()) readAs = {WideToUtf8(field), WideToUtf8(sendAs)};
        ReadAs.push_back(readAs);
    }

    // The newest stored body and its headers.
    static std::string LastStored(std::string& headers) {
        // The store numbers files by request and the log has one line per request, so the line
        // count n names the newest pair, req-n.json and req-n.body.
        const auto lines = test::LogLines(Temp->File("log"));
        const std::string n = std::to_string(lines.size());
        headers = test::ReadFileText(Temp->File("store/req-" + n + ".json"));
        // Returns the body's path, not its contents; the headers come back through the argument as
        // the JSON text.
        return Temp->File("store/req-" + n + ".body");
    }

    // Runs check_multipart.py on the newest stored body with the Content-Type it came with (from
    // its stored headers); its report, empty when all agrees.
    std::string Check(const std::vector<TExpectedField>& fields, bool werkzeug) {
        std::string headers;
        const std::string body = LastStored(headers);
        // The ".body" path loses its last four characters and gains "json": ".../req-3.body"
        // becomes ".../req-3.json", the stored headers holding the Content-Type.
        std::string m = "{\"headers_file\": " + test::Json(body.substr(0, body.size() - 4) + "json") +
                        ", \"werkzeug\": " + (werkzeug ? "true" : "false") + ", \"fields\": [";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            m += (i ? ", " : "") + std::string("{\"name\": ") + test::Json(fields[i].Name) +
                 ", \"value\": " + test::Json(fields[i].Value) + ", \"charset\": " + test::Json(fields[i].Charset) + "}";
        }
        m += "], \"files\": [";
        // Files and Paths must line up index for index. ReadAs may be shorter, for example when a
        // test fills Files directly, and such files are then expected under the names they were
        // sent with.
        for (std::size_t i = 0; i < Files.size(); ++i) {
            const auto readAs = i < ReadAs.size() ? ReadAs[i]
                                                  : std::pair(WideToUtf8(Files[i].FieldName), WideToUtf8(Files[i].FileName));
            m += (i ? ", " : "") + std::string("{\"field\": ") + test::Json(readAs.first) +
                 ", \"filename\": " + test::Json(readAs.second) + ", \"path\": " + test::Json(Paths[i]) + "}";
        }
        m += "]}";
        test::WriteFileText(Temp->File("manifest.json"), m);
        std::string out;
        const int rc = test::RunProgram({test::Python, (test::ServersDir / "check_multipart.py").string(), body,
                                         Temp->File("manifest.json")},
                                        out, Temp->File("check.out"));
        // A nonzero exit means a mismatch, and the script's output becomes the report.
        return rc == 0 ? std::string() : out;
    }

    static TTempFolder* Temp;
    static TChildServer* Server;
    std::vector<TUploadFile> Files;
    std::vector<std::string> Paths;
    std::vector<std::pair<std::string, std::string>> ReadAs;
};
// Set in SetUpTestSuite and deleted in TearDownTestSuite.
TTempFolder* HttpUploadTest::Temp = nullptr;
TChildServer* HttpUploadTest::Server = nullptr;

// Texts of every kind a report carries: markup, quotes, CR LF, Windows-1252's own characters
// and other scripts, in names and values.
const TFieldList kFields = {
    {u"MailFrom", u"velExcept <crash@example.org>"},
    {u"MailAddr", u"dev@example.org"},
    {u"Title", u"Crash in <admin> & \"friends\" ]]> 'x'"},
    {u"Caf\u00e9", u"na\u00efve caf\u00e9"},
    {u"Euro", u"costs 5 \u20ac"},
    {u"\u041e\u043f\u0438\u0441\u0430\u043d\u0438\u0435", u"\u041e\u0442\u0447\u0451\u0442\r\n--line 2\r\n"},
};

// Lists kFields as it should be read back, in the same order. With reduced set, MailFrom is cut to
// its bare address. As the charsets show, a field whose texts fit ISO-8859-1 expects that charset,
// while the euro sign or Cyrillic text makes it utf-8.
std::vector<TExpectedField> Expected(bool reduced) {
    return {
        {"MailFrom", reduced ? "crash@example.org" : "velExcept <crash@example.org>", "iso-8859-1"},
        {"MailAddr", "dev@example.org", "iso-8859-1"},
        {"Title", "Crash in <admin> & \"friends\" ]]> 'x'", "iso-8859-1"},
        {"Caf\xc3\xa9", "na\xc3\xafve caf\xc3\xa9", "iso-8859-1"},
        {"Euro", "costs 5 \xe2\x82\xac", "utf-8"},
        {"\xd0\x9e\xd0\xbf\xd0\xb8\xd1\x81\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5",
         "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82\r\n--line 2\r\n", "utf-8"},
    };
}

// Repeatable test data. Bytes 0 to 255 equal their index, so every byte value appears once; later
// bytes are the top byte of a linear congruential step. The step advances on every index, so the
// same size always yields the same bytes.
std::string Binary(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(i < 256 ? i : x >> 24);
    }
    return s;
}

TEST_F(HttpUploadTest, ThePlainUploadParsesByteForByteInEmailAndWerkzeug) {
    // The report contains "--", the mail boundary and one more character on its own line. If that
    // boundary were reused unchanged, it would appear inside the data.
    AddFile("report.txt", "date/time: now\r\n--" + std::string(MailBoundary) + "x\r\n\r\nend", u"BugReport",
            u"bugreport.txt");
    // The 70001-byte screenshot's name is expected back with its quotes as %22 and its backslash
    // kept.
    AddFile("shot.png", Binary(70001), u"ScreenShot", u"\u0421\u043d\u0438\u043c\u043e\u043a \"1\\2\".png",
            {"ScreenShot", "\xd0\xa1\xd0\xbd\xd0\xb8\xd0\xbc\xd0\xbe\xd0\xba %221\\2%22.png"});
    // A zero-byte file still has to produce a part that parses.
    AddFile("empty.ini", "", u"Empty", u"empty.ini");
    TWinHttp http(Options());
    TMultipartOptions how;
    how.ReduceAddresses = true;
    AnsiString response;
    ASSERT_TRUE(http.UploadMultipart("/upload", u"Someone <someone@example.org>", kFields, Files, how, response))
        << WideToUtf8(http.LastErrorText());
    // The reply is expected byte for byte, with its entity left undecoded.
    EXPECT_EQ(response, "Thanks &lt;you> \"ok\"");
    std::string headers;
    const std::string body = LastStored(headers);
    const auto size = std::filesystem::file_size(body);
    // The length computed before sending must equal the stored body's size, and it must also match
    // the Content-Length header.
    EXPECT_EQ(size, TWinHttp::MultipartLength(kFields, Files, how));
    EXPECT_NE(headers.find("\"Content-Length\": \"" + std::to_string(size) + "\""), std::string::npos) << headers;
    EXPECT_NE(headers.find("\"From\": \"<someone@example.org>\""), std::string::npos) << headers;
    EXPECT_EQ(Check(Expected(true), true), "");
}

TEST_F(HttpUploadTest, HostileNamesAndValuesArriveAsSentWithoutMakingParts) {
    const std::string stated(MailBoundary);
    // A complete part start using the default boundary. Inside a value or a file it has to stay
    // plain text and not become a form field.
    const std::string inject = "\r\n--" + stated + "\r\nContent-Disposition: form-data; name=\"injected\"\r\n\r\nevil";
    // The first variant too, so that the chosen boundary is the second one.
    const std::string variant = stated.substr(0, stated.size() - 8) + "EC8E3C5A";
    struct Row {
        WideString Name, Value;
        std::string ReadName, Charset;
    };
    // ReadName is what the parser should report: CR LF and NUL removed, quotes as %22, backslashes
    // kept, and other scripts as UTF-8.
    const Row rows[] = {
        {u"Title", u"x" + Utf8ToWide(inject), "Title", "iso-8859-1"},
        {u"Euro", u"\u20ac" + Utf8ToWide(inject + "\r\n--" + variant + "--\r\n"), "Euro", "utf-8"},
        {u"name\r\nX-Injected: fieldname", u"v1", "nameX-Injected: fieldname", "iso-8859-1"},
        {WideString(u"nul\0led", 8), u"v2", "nulled", "iso-8859-1"},
        {u"quote\"d \\ back\\", u"v3", "quote%22d \\ back\\", "iso-8859-1"},
        {u"caf\u00e9", u"v4", "caf\xc3\xa9", "iso-8859-1"},
        {u"\u041e\u043f\u0438\u0441\u0430\u043d\u0438\u0435 \U0001F600", u"\u041e\u0442\u0447\u0451\u0442",
         "\xd0\x9e\xd0\xbf\xd0\xb8\xd1\x81\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 \xf0\x9f\x98\x80", "utf-8"},
    };
    TFieldList fields;
    std::vector<TExpectedField> expected;
    for (const auto& r : rows) {
        fields.emplace_back(r.Name, r.Value);
        expected.push_back({r.ReadName, WideToUtf8(r.Value), r.Charset});
    }
    // The field name's CR LF and the file name's trailing LF are expected to be gone after
    // parsing.
    AddFile("hostile.txt", "head" + inject + "\r\n" + variant + "\r\n", u"Field\r\n\"F\"", u"\u043e\u0442\u0447\u0451\u0442 \"1\".mbr\n",
            {"Field%22F%22", "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82 %221%22.mbr"});
    AddFile("plain.bin", Binary(3000), u"Shot", u"caf\u00e9.png", {"Shot", "caf\xc3\xa9.png"});
    TWinHttp http(Options());
    AnsiString response;
    // No sender and default options are used here, so neither address reduction nor base64 is
    // involved.
    ASSERT_TRUE(http.UploadMultipart("/upload", {}, fields, Files, {}, response)) << WideToUtf8(http.LastErrorText());
    std::string headers;
    const std::string body = LastStored(headers);
    EXPECT_EQ(std::filesystem::file_size(body), TWinHttp::MultipartLength(fields, Files, {}));
    // Neither the stated boundary nor its first variant: both are inside.
    EXPECT_EQ(headers.find(stated), std::string::npos) << headers;
    EXPECT_EQ(headers.find(variant), std::string::npos) << headers;
    EXPECT_EQ(Check(expected, true), "");
}

TEST_F(HttpUploadTest, TheTrackerFormAndBase64FilesParseInEmailWithTheCountedLength) {
    // Every remainder of 3, and around the 1,536-byte blocks.
    for (std::size_t size : {0u, 1u, 2u, 3u, 1535u, 1536u, 1537u, 4097u}) {
        // Each size gets its own names, for example size 1535 gives file "b1535", field "File1535"
        // and name "part 1535.bin".
        const std::string n = std::to_string(size);
        AddFile(std::string("b").append(n), Binary(size), WideString(u"File").append(Utf8ToWide(n)),
                WideString(u"part ").append(Utf8ToWide(n)).append(u".bin"));
    }
    TWinHttp http(Options());
    TMultipartOptions how;
    how.TrackerStyle = true;
    how.FilesAsBase64 = true;
    AnsiString response;
    ASSERT_TRUE(http.UploadMultipart("/upload", {}, kFields, Files, how, response)) << WideToUtf8(http.LastErrorText());
    std::string headers;
    const std::string body = LastStored(headers);
    EXPECT_EQ(std::filesystem::file_size(body), TWinHttp::MultipartLength(kFields, Files, how));
    // With an empty sender, no From header is sent at all.
    EXPECT_EQ(headers.find("\"From\""), std::string::npos);
    // Only Python's email package checks this body; werkzeug is turned off for the base64-encoded
    // parts.
    EXPECT_EQ(Check(Expected(false), false), "");
}

TEST_F(HttpUploadTest, TheResendAfter401StartsAgainFromTheSameProgress) {
    AddFile("one.txt", Binary(10000), u"A", u"a.bin");
    AddFile("two.txt", Binary(5000), u"B", u"b.bin");
    auto progress = std::make_shared<TRecordingProgress>();
    // Four phases of weight 100, with the upload starting inside phase 1 at position 7, so the
    // test can see whether the resend rewinds to that point.
    for (const char16_t* phase : {u"conn", u"att1", u"att2", u"final"}) progress->AddPhase(phase, 100);
    progress->SetCurrentPhase(1);
    progress->SetProgress(7);
    TWinHttpOptions o = Options();
    o.Progress = progress;
    TWinHttp http(o);
    AnsiString response;
    ASSERT_TRUE(http.UploadMultipart("/auth", {}, {{u"x", u"y"}}, Files, {}, response)) << WideToUtf8(http.LastErrorText());
    // After success, the progress has reached the last phase, "final".
    EXPECT_EQ(progress->CurrentPhase(), 3);
    // Both sends start at phase 1, position 7, and count each file up to 1000.
    const auto& seen = progress->Seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(1, 7)), 3);  // set here, then once per send
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(2, 1000)), 2);
    EXPECT_EQ(seen.back(), std::make_pair(2, 1000));
    const auto log = test::LogLines(Temp->File("log"));
    ASSERT_GE(log.size(), 2u);
    // The request before the last one carried no credentials; the last one is the resend.
    EXPECT_NE(log[log.size() - 2].find("\"authorization\": null"), std::string::npos);
    EXPECT_EQ(Check({{"x", "y", "iso-8859-1"}}, true), "");
}

TEST_F(HttpUploadTest, DigestAuthenticationSendsThePushedBodyAfterLibcurlsProbe) {
    // A body of 300000 bytes, so the content is pushed to the server and not sent in one piece.
    AddFile("d.bin", Binary(300000), u"A", u"a.bin");
    // Counting the log lines first means only this test's requests are examined, since the server
    // is shared by the suite.
    const std::size_t before = test::LogLines(Temp->File("log")).size();
    TWinHttp http(Options());
    AnsiString response;
    ASSERT_TRUE(http.UploadMultipart("/digest", {}, {{u"x", u"y"}}, Files, {}, response))
        << WideToUtf8(http.LastErrorText());
    const auto log = test::LogLines(Temp->File("log"));
    // Ours, libcurl's empty probe for the challenge, and the authenticated one with the body.
    ASSERT_EQ(log.size() - before, 3u);
    // The middle request is libcurl's probe and carries no body.
    EXPECT_NE(log[before + 1].find("\"content_length\": \"0\""), std::string::npos) << log[before + 1];
    EXPECT_NE(log[before + 2].find("\"authorization\": \"Digest "), std::string::npos) << log[before + 2];
    EXPECT_EQ(Check({{"x", "y", "iso-8859-1"}}, true), "");
}

TEST_F(HttpUploadTest, AFileShorterThanCountedFailsTheUpload) {
    AddFile("short.txt", Binary(5000), u"A", u"a.bin");
    // The counted size is 100 bytes more than the file holds, so the read runs out before the
    // promised length.
    Files[0].Size += 100;
    const std::size_t before = test::LogLines(Temp->File("log")).size();
    TWinHttp http(Options());
    AnsiString response;
    EXPECT_FALSE(http.UploadMultipart("/upload", {}, {}, Files, {}, response));
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "The file a.bin became shorter while it was sent");
    // The server saw no complete request.
    const auto log = test::LogLines(Temp->File("log"));
    // No logged request may have a body as long as the inflated count, which the MultipartLength
    // call here includes.
    for (std::size_t i = before; i < log.size(); ++i)
        EXPECT_EQ(log[i].find("\"body_len\": " + std::to_string(TWinHttp::MultipartLength({}, Files, {}))),
                  std::string::npos);
}

TEST_F(HttpUploadTest, TheBugReportUploadSkipsMissingFilesAndWeighsThePhases) {
    // Attachments of 3200 and 1600 bytes, in the ratio of their expected phase weights, 200 and
    // 100.
    test::WriteFileText(Temp->File("r.mbr"), Binary(3200));
    test::WriteFileText(Temp->File("s.png"), Binary(1600));
    TPreparedAttachments prepared;
    // A missing file and a folder are listed among the attachments. Only r.mbr and s.png should be
    // sent, so only they get phases.
    prepared.Files = {Utf8ToWide(Temp->File("missing.txt")), Utf8ToWide(Temp->File("r.mbr")),
                      Utf8ToWide(Temp->File("s.png")), Utf8ToWide(Temp->Path.string())};
    prepared.SendAs = {u"missing.txt", u"bugreport.mbr", u"screenShot.png", u"folder"};
    prepared.Fields = {u"Missing", u"BugReport", u"ScreenShot", u"Folder"};
    TSendTexts texts;
    texts.PrepAttMsg = u"prep";
    texts.ConnMsg = u"conn";
    texts.SendAttMsg = u"att";
    texts.SendFinalMsg = u"final";
    auto progress = std::make_shared<TRecordingProgress>();
    TWinHttpOptions o = Options("/upload/reports");
    o.Progress = progress;
    TWinHttp http(o);
    ASSERT_TRUE(UploadBugReportViaHttp(http, u"velExcept <crash@example.org>", {{u"MailFrom", u"a <b@c.d>"}}, prepared, texts))
        << WideToUtf8(http.LastErrorText());
    const auto& phases = progress->Model.Phases();
    // Five phases: prep, conn, one per opened attachment, and final.
    ASSERT_EQ(phases.size(), 5u);
    const std::pair<const char16_t*, std::uint64_t> want[] = {
        {u"prep", 500}, {u"conn", 5000}, {u"att", 200}, {u"att", 100}, {u"final", 1000}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(phases[i].Text, want[i].first);
        EXPECT_EQ(phases[i].Weight, want[i].second);
    }
    EXPECT_EQ(progress->CurrentPhase(), 4);
    // The module state keeps the server's last reply undecoded.
    EXPECT_EQ(HttpModuleState().LastUploadResponse, "Thanks &lt;you> \"ok\"");
    const auto log = test::LogLines(Temp->File("log"));
    EXPECT_NE(log.back().find("\"path\": \"/upload/reports\""), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("\"from\": \"<crash@example.org>\""), std::string::npos) << log.back();
    // Check needs the sent files in order. Paths and Files are rebuilt for the two opened
    // attachments with Fd -1, because Check reads only names and paths.
    Paths = {Temp->File("r.mbr"), Temp->File("s.png")};
    Files = {{u"BugReport", u"bugreport.mbr", -1, 3200}, {u"ScreenShot", u"screenShot.png", -1, 1600}};
    const std::string result = Check({{"MailFrom", "b@c.d", "iso-8859-1"}}, true);
    // Cleared before the result is tested, so TearDown never gets these -1 descriptors.
    Files.clear();
    EXPECT_EQ(result, "");

    // Nothing that opens: no request at all.
    prepared.Files = {Utf8ToWide(Temp->File("missing.txt"))};
    // The log count from the first upload, so a request by the second call would show as a new
    // line.
    const std::size_t before = log.size();
    EXPECT_FALSE(UploadBugReportViaHttp(http, {}, {}, prepared, texts));
    EXPECT_EQ(WideToUtf8(http.LastErrorText()), "None of the attachments could be opened");
    EXPECT_EQ(test::LogLines(Temp->File("log")).size(), before);
}

}  // namespace
}  // namespace txdv::vel
