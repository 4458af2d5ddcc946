// The web step read from real settings objects (streams of our choosing in fake modules): which
// transport runs, with which server, accounts, texts and fields.
#include <memory>

#include <gtest/gtest.h>

#include "crashreport/capture/settings_test_support.h"
#include "crashreport/delivery/web/web_transport.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/http_test_support.h"

namespace txdv::vel {
namespace {

using test::Json;
using test::TChildServer;
using test::TRecordingProgress;
using test::TTempFolder;

// Each test has its own temp folder, stub server and recording progress. SetUp writes one
// attachment and prepares it as field BugReport with the shared progress.
class WebTransportTest : public testkit::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        test::WriteFileText(Temp.File("bugreport.mbr"), "report <with> & markup\r\n");
        Prepared.Progress = Progress;
        Prepared.Files = {Utf8ToWide(Temp.File("bugreport.mbr"))};
        Prepared.SendAs = {u"bugreport.mbr"};
        Prepared.Fields = {u"BugReport"};
    }

    // Registers the built stream as a fake module, makes it the main module, and loads the
    // settings from it.
    TIntf<TIVESettings> Settings(const testkit::TStreamBuilder& stream) {
        const std::uintptr_t module = Modules.Add(stream.End());
        Modules.Main = module;
        return Load(module);
    }

    // Runs the named checker on this test's call log and manifest. It returns an empty string on
    // exit code 0, or else the checker's output.
    std::string Check(const char* script, const std::string& manifest) {
        test::WriteFileText(Temp.File("manifest.json"), manifest);
        std::string out;
        const int rc = test::RunProgram({test::Python, (test::ServersDir / script).string(), Temp.File("calls.log"),
                                         Temp.File("manifest.json")},
                                        out, Temp.File("check.out"));
        return rc == 0 ? std::string() : out;
    }

    TTempFolder Temp;
    TChildServer Server;
    std::shared_ptr<TRecordingProgress> Progress = std::make_shared<TRecordingProgress>();
    TPreparedAttachments Prepared;
    // The fourth text's second entry, 5678ef01 without its '$', is the alias the tracker test
    // expects.
    const TReportValues Values{u"BUILD-PC", u"Linux 6.1.0 build 1", u"1.2", u"$1234abcd, $5678ef01, $9abc0000"};
};

TEST_F(WebTransportTest, TheUploadTakesItsServerAccountTextsAndFieldsFromTheSettings) {
    std::filesystem::create_directory(Temp.Path / "store");
    // The store folder must exist before the stub starts, because the second request's body is
    // read from store/req-2.body.
    ASSERT_TRUE(Server.Start({test::Python, (test::ServersDir / "http_stub.py").string(), "--log", Temp.File("calls.log"),
                              "--store", Temp.File("store")},
                             Temp.File("server.out")))
        << Server.Output();
    testkit::TStreamBuilder stream;
    stream.Bool("UploadViaHttp", true)
        .Wide("HttpServer", u"127.0.0.1:" + Utf8ToWide(std::to_string(Server.Port())) + u"/auth/web")
        .Wide("HttpAccount", u"user")
        .Wide("HttpPassword", u"pass")
        .Wide("PrepAttMsg", u"Preparing")
        .Wide("ConnMsg", u"Connecting")
        .Wide("SendAttMsg", u"Sending")
        .Wide("SendFinalMsg", u"Done")
        .Wide("AddFields", u"Build=42|Tester=Anna <anna@example.org>");
    auto settings = Settings(stream);
    ASSERT_TRUE(SendViaWebTransport(*settings, Values, u"velExcept <crash@example.org>",
                                    settings->AdditionalFields().get(), Prepared, false))
        << WideToUtf8(HttpModuleState().LastErrorText);
    const auto log = test::LogLines(Temp.File("calls.log"));
    // Two requests, one without credentials and then one with Basic authorization; only the second
    // is checked.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("\"path\": \"/auth/web\""), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("\"authorization\": \"Basic "), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("\"from\": \"<crash@example.org>\""), std::string::npos) << log[1];
    std::vector<WideString> texts;
    for (const auto& phase : Progress->Model.Phases()) texts.push_back(phase.Text);
    // The phase texts come from the settings' message strings, in the order prepare, connect,
    // send, final.
    EXPECT_EQ(texts, (std::vector<WideString>{u"Preparing", u"Connecting", u"Sending", u"Done"}));
    // The settings' fields, in order, and the file, as Python's email package and werkzeug read them.
    test::WriteFileText(Temp.File("manifest.json"),
                        "{\"headers_file\": " + Json(Temp.File("store/req-2.json")) +
                            ", \"fields\": [{\"name\": \"Build\", \"value\": \"42\", \"charset\": \"iso-8859-1\"}, "
                            "{\"name\": \"Tester\", \"value\": \"Anna <anna@example.org>\", \"charset\": \"iso-8859-1\"}], "
                            "\"files\": [{\"field\": \"BugReport\", \"filename\": \"bugreport.mbr\", \"path\": " +
                            Json(Temp.File("bugreport.mbr")) + "}]}");
    std::string out;
    EXPECT_EQ(test::RunProgram({test::Python, (test::ServersDir / "check_multipart.py").string(),
                                Temp.File("store/req-2.body"), Temp.File("manifest.json")},
                               out, Temp.File("check.out")),
              0)
        << out;
}

TEST_F(WebTransportTest, ABugTrackerGoesFirstInItsOrderWithoutTheServersTrailingSlash) {
    ASSERT_TRUE(Server.Start({test::Python, (test::ServersDir / "bugzilla_stub.py").string(), "--log",
                              Temp.File("calls.log")},
                             Temp.File("server.out")))
        << Server.Output();
    testkit::TStreamBuilder stream;
    // Mantis and BugZilla are both enabled, and the Bugzilla stub must receive the calls.
    stream.Bool("UploadViaHttp", true)
        .Bool("Mantis", true)
        .Bool("BugZilla", true)
        .Wide("HttpServer", u"http://127.0.0.1:" + Utf8ToWide(std::to_string(Server.Port())) + u"/")
        .Wide("BugTrAccount", u"reporter@example.org")
        .Wide("BugTrPassword", u"secret")
        .Wide("BugTrProject", u"tools")
        .Wide("BugTrArea", u"CONVERTER")
        .Wide("BugTrTitle", u"Crash in <Converter> & more")
        .Wide("BugTrDescr", u"details:\r\n]]> \u20ac");
    auto settings = Settings(stream);
    ASSERT_TRUE(SendViaWebTransport(*settings, Values, u"crash@example.org", nullptr, Prepared, true))
        << WideToUtf8(HttpModuleState().LastErrorText);
    // Expects product "tools" as "Tools" and component "CONVERTER" as "Converter". The title and
    // description must arrive unchanged, and the attachment data must equal the file.
    EXPECT_EQ(Check("check_calls.py",
                    "{\"expect\": [{\"call\": \"Bug.create\", \"params\": {\"product\": \"Tools\", \"component\": "
                    "\"Converter\", \"summary\": \"Crash in <Converter> & more\", \"description\": " +
                        Json("details:\r\n]]> \xE2\x82\xAC") +
                        ", \"alias\": \"5678ef01\"}}, {\"call\": \"Bug.add_attachment\", \"files\": {\"data.base64\": " +
                        Json(Temp.File("bugreport.mbr")) + "}}]}"),
              "");
}

TEST_F(WebTransportTest, NoWebTransportRunsWithoutItsSwitchOrAServer) {
    ASSERT_TRUE(Server.Start({test::Python, (test::ServersDir / "http_stub.py").string(), "--log", Temp.File("calls.log")},
                             Temp.File("server.out")))
        << Server.Output();
    const WideString server = u"127.0.0.1:" + Utf8ToWide(std::to_string(Server.Port())) + u"/upload";
    testkit::TStreamBuilder noSwitch, noServer;
    // noSwitch names a server but leaves UploadViaHttp unset, while noServer sets the switch but
    // names no server.
    noSwitch.Wide("HttpServer", server).Bool("MailAsSmtpClient", true);
    noServer.Bool("FogBugz", true).Bool("UploadViaHttp", true);
    for (const auto* stream : {&noSwitch, &noServer}) {
        auto settings = Settings(*stream);
        EXPECT_FALSE(SendViaWebTransport(*settings, Values, {}, nullptr, Prepared, false));
    }
    // Neither settings object may cause a request, so the stub's log stays empty.
    EXPECT_TRUE(test::LogLines(Temp.File("calls.log")).empty());
}

} // namespace
} // namespace txdv::vel
