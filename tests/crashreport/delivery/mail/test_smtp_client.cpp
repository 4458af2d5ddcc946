/*
 * Runs the SMTP client against local test servers started once for the suite. A mode name sets
 * each server's behaviour: plain, STARTTLS, implicit TLS, broken TLS, or replies that are missing,
 * slow, endless or malformed. The servers save delivered messages, which a Python helper checks
 * against expected JSON, and an authentication log records whether each AUTH came over TLS.
 * SendMailViaSmtp drives whole sends, and TSmtp is used directly to inspect port choice, TLS,
 * login, error texts and the commands sent when a session ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "crashreport/delivery/mail/smtp_client.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/mail_test_support.h"

namespace txdv::vel {
namespace {

using mailtest::Json;
using mailtest::RecordingProgress;
using mailtest::SmtpServers;

const std::string User = "mailer";
const std::string Password = "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac"; // UTF-8 "pässwörd€"

// The trickling server sends "220" at once, then one byte of the rest of its greeting in this
// many milliseconds: nearly a minute for the whole line.
constexpr int TrickleMs = 3000;

class SmtpClient : public testing::Test {
protected:
    // One server set serves every test and is deleted in TearDownTestSuite. User and Password are
    // the accepted login, and TrickleMs paces the trickling greeting.
    static void SetUpTestSuite() {
        servers_ = new SmtpServers({"plain", "starttls", "smtps", "auth-no-tls", "starttls-auth-listed", "wrong-name",
                                    "unknown-ca", "starttls-wrong-name", "garbage-tls", "no-greeting", "ehlo-500",
                                    "endless-250", "huge-line", "trickle", "close-mid-reply", "bare-codes"},
                                   User, Password, TrickleMs);
    }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(servers_->Ready);
        // Counting the messages that already exist lets NewMessages return only this test's mail.
        before_ = servers_->Messages().size();
    }

    static TNetSetup NetSetup() {
        TNetSetup setup = mailtest::TestSetup();
        // The servers' CA file makes the well-behaved TLS servers' certificates verify.
        setup.CaFile = servers_->CaFile();
        return setup;
    }
    // Messages that arrived during this test.
    std::vector<mailtest::fs::path> NewMessages() const {
        std::vector<mailtest::fs::path> all = servers_->Messages();
        // This slice assumes Messages() lists older messages first.
        return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
    }

    static SmtpServers* servers_;
    std::size_t before_ = 0;
    mailtest::TempDir files_;
};

SmtpServers* SmtpClient::servers_ = nullptr;

TEST_F(SmtpClient, EachModeDeliversAMessagePythonReadsWithoutDefects) {
    const std::size_t authLogBefore = servers_->AuthLog().size();
    const std::string sizes[] = {"", std::string(255, 'x'), std::string(256, 'y')};
    std::vector<WideString> files;
    for (int i = 0; i < 3; ++i) {
        std::string bytes;
        // Each byte is (k*7+i) & 0xFF, a pattern that differs per file, so parts swapped between
        // attachments would show.
        for (std::size_t k = 0; k < sizes[i].size(); ++k) bytes += static_cast<char>((k * 7 + i) & 0xFF);
        mailtest::WriteFile(files_ / ("f" + std::to_string(i)), bytes);
        files.push_back(Utf8ToWide((files_ / ("f" + std::to_string(i))).string()));
    }
    const std::vector<WideString> names = {u"empty.txt", u"block255.bin", u"r\u00e9sum\u00e9 \"256\".png"};
    // The checker compares each part with the file named here. The first entry gives text/plain,
    // the second gives no type, and the third has a non-ASCII name with quotes.
    const std::string attachments = "[{\"name\": \"empty.txt\", \"type\": \"text/plain\", \"file\": " +
                                    Json(WideToUtf8(files[0])) + "}, {\"name\": \"block255.bin\", \"file\": " +
                                    Json(WideToUtf8(files[1])) + "}, {\"name\": " +
                                    Json("r\xc3\xa9sum\xc3\xa9 \"256\".png") + ", \"type\": \"image/png\", \"file\": " +
                                    Json(WideToUtf8(files[2])) + "}]";
    struct Mode {
        const char* Name;
        bool ImplicitSsl, UseTls, Login;
        WideString Body;
        const char* Charset;
    };
    // plain sends with neither TLS nor login, starttls upgrades and logs in, and smtps uses
    // implicit TLS and logs in. The body with '€' goes as UTF-8; the others fit ISO-8859-1.
    const Mode modes[] = {
        {"plain", false, false, false, u"first line\n.\n.x\nl\u00e4st", "iso-8859-1"},
        {"starttls", false, true, true, u"Fehler \u20ac\n.\n.x", "utf-8"},
        {"smtps", true, false, true, u"first line\n.\n.x\nl\u00e4st", "iso-8859-1"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.Name);
        TSmtpSend send;
        // The addresses cover a non-ASCII name, a bare address and a name with a comma, which the
        // header must quote.
        send.Recipients = u"First R\u00e9cipient <first@example.test>; second@example.test";
        send.Server = "localhost";
        send.Port = servers_->Port(m.Name);
        send.From = u"J\u00fcrgen \u041f\u0451\u0442\u0440 <sender@example.test>";
        send.ReplyTo = u"Help, Desk <help@example.test>";
        send.Subject = u"Absturz in \u00c4rger \u20ac " + WideString(60, u'w');
        send.Body = m.Body;
        send.Files = files;
        send.Names = names;
        send.ImplicitSsl = m.ImplicitSsl;
        send.UseTls = m.UseTls;
        if (m.Login) {
            send.Account = Utf8ToWide(User);
            send.Password = Utf8ToWide(Password);
        }
        RecordingProgress progress;
        ASSERT_TRUE(SendMailViaSmtp(&progress, TSendTexts{}, send, NetSetup()));
        const auto messages = NewMessages();
        ASSERT_EQ(messages.size(), 1u);
        // Counting this mode's message keeps it out of the next mode's NewMessages.
        before_ += 1;
        // In 8bit the line "." arrives as ". " (a lone dot would end the data); base64 keeps it.
        const std::string text = m.Body[0] == u'f' ? "first line\n. \n.x\nl\xc3\xa4st" : "Fehler \xe2\x82\xac\n.\n.x";
        const std::string expect =
            "{\"from_name\": " + Json("J\xc3\xbcrgen \xd0\x9f\xd1\x91\xd1\x82\xd1\x80") +
            ", \"from_addr\": \"sender@example.test\", \"to_name\": " + Json("First R\xc3\xa9" "cipient") +
            ", \"to_addr\": \"first@example.test\", \"reply_to_name\": \"Help, Desk\", \"reply_to_addr\": "
            "\"help@example.test\", \"subject\": " +
            Json("Absturz in \xc3\x84rger \xe2\x82\xac " + std::string(60, 'w')) + ", \"text\": " + Json(text) +
            ", \"charset\": \"" + m.Charset + "\", \"attachments\": " + attachments +
            ", \"first_line_lengths\": {\"empty.txt\": [], \"block255.bin\": [340]}" +
            ", \"mail_from\": \"sender@example.test\", \"rcpt_tos\": [\"first@example.test\", \"second@example.test\"]}";
        const mailtest::PythonResult check = mailtest::CheckMail(messages[0], expect);
        EXPECT_EQ(check.Status, 0) << check.Output;
        // Progress went through each attachment and ended at 1000 for the non-empty ones.
        EXPECT_EQ(std::count(progress.Values.begin(), progress.Values.end(), 1000), 2);
    }
    // AUTH LOGIN only ever went over TLS.
    const std::string log = servers_->AuthLog().substr(authLogBefore);
    EXPECT_NE(log.find("AUTH tls=1 LOGIN"), std::string::npos) << log;
    EXPECT_EQ(log.find("tls=0"), std::string::npos) << log;
}

TEST_F(SmtpClient, PortIsChosenFromTheSecurityAsked) {
    struct Case {
        bool ImplicitSsl, UseTls;
        WideString Account, Password;
        std::uint16_t Port;
    };
    // With port 0 the class chooses: 465 for implicit TLS, 587 when TLS is asked with an account
    // or a password, otherwise 25. A login without TLS asked stays on 25.
    const Case cases[] = {
        {true, false, u"", u"", 465},   {false, true, u"", u"", 25},      {false, true, u"", u"pw", 587},
        {false, true, u"me", u"", 587}, {false, false, u"me", u"pw", 25},
    };
    TNetSetup setup = NetSetup();
    // A short connect timeout keeps each refused attempt brief.
    setup.ConnectTimeoutMs = 500;
    for (const Case& c : cases) {
        // Nothing listens there on loopback (or the test build refuses it): only the choice counts.
        TSmtp smtp("127.0.0.1", c.Account, c.Password, c.ImplicitSsl, c.UseTls, 0, setup);
        EXPECT_EQ(smtp.Port(), c.Port);
        EXPECT_FALSE(smtp.MaySend());
    }
    // Names under the reserved .test domain do not resolve, which gives the 'Server not found'
    // error.
    TSmtp nowhere("no.such.host.test", u"", u"", false, false, 25, setup);
    EXPECT_EQ(WideToUtf8(nowhere.ErrorText()).rfind("Server not found (", 0), 0u) << WideToUtf8(nowhere.ErrorText());
}

TEST_F(SmtpClient, StartTlsOnlyWhenAskedOrNeededForTheLogin) {
    const TNetSetup setup = NetSetup();
    {
        // TLS not asked, no account: no STARTTLS although offered.
        TSmtp smtp("localhost", u"", u"", false, false, servers_->Port("starttls-auth-listed"), setup);
        EXPECT_TRUE(smtp.MaySend());
        EXPECT_FALSE(smtp.TlsActive());
    }
    {
        // The server lists AUTH already: the login goes without TLS, as asked.
        TSmtp smtp("localhost", Utf8ToWide(User), Utf8ToWide(Password), false, false,
                   servers_->Port("starttls-auth-listed"), setup);
        EXPECT_TRUE(smtp.MaySend());
        EXPECT_FALSE(smtp.TlsActive());
        EXPECT_TRUE(smtp.LoggedIn());
    }
    {
        // With TLS asked, STARTTLS comes up before the login on the same server.
        TSmtp smtp("localhost", Utf8ToWide(User), Utf8ToWide(Password), false, true,
                   servers_->Port("starttls-auth-listed"), setup);
        EXPECT_TRUE(smtp.TlsActive());
        EXPECT_TRUE(smtp.LoggedIn());
    }
    {
        // The error text starts with the server's 535 reply to the wrong password.
        TSmtp smtp("localhost", Utf8ToWide(User), u"wrong", false, true, servers_->Port("starttls"), setup);
        EXPECT_FALSE(smtp.MaySend());
        EXPECT_EQ(WideToUtf8(smtp.ErrorText()).rfind("Authentication failed (535", 0), 0u)
            << WideToUtf8(smtp.ErrorText());
    }
}

TEST_F(SmtpClient, MisbehavingServersFailWithinTheirBounds) {
    // Each server's misdeed ends the session: the silent one at the read timeout, the trickling one
    // at the reply deadline, the endless and huge replies at the reply cap, the rest at what they
    // say or fail to say. Limits a case does not show stay at the test setup's nets, so a loaded
    // machine cannot make an answer late; a session one of our bounds ends would last a minute or
    // more without it.
    struct Case {
        const char* Mode;
        bool ImplicitSsl, UseTls;
        const char* Error; // the start of the error text
        int ReadTimeoutMs = 0, ReplyDeadlineMs = 0;  // 0: the test setup's
    };
    // The silent server is cut by a 600 ms read timeout. The trickling greeting would take about a
    // minute at 3000 ms a byte, so a 2000 ms reply deadline ends it. The implicit-TLS cases fail
    // at the handshake or the certificate check. auth-no-tls, with STARTTLS asked, fails with a
    // TLS error rather than logging in.
    const Case cases[] = {
        {"no-greeting", false, false, "HELO failed ()", 600},
        {"ehlo-500", false, false, "HELO failed (500 go away)"},
        {"endless-250", false, false, "HELO failed (250-feature 0)"},
        {"huge-line", false, false, "HELO failed (2222"},
        {"trickle", false, false, "HELO failed (220", 0, 2000},
        {"close-mid-reply", false, false, "HELO failed (220-mail.test is starting)"},
        {"garbage-tls", true, false, "SSL failed"},
        {"wrong-name", true, false, "SSL failed"},
        {"unknown-ca", true, false, "SSL failed"},
        {"starttls-wrong-name", false, true, "TLS failed"},
        {"auth-no-tls", false, true, "TLS failed"},
    };
    const std::size_t authLogBefore = servers_->AuthLog().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        TNetSetup setup = NetSetup();
        // Zero keeps the test setup's own limits.
        if (c.ReadTimeoutMs != 0) setup.ReadTimeoutMs = c.ReadTimeoutMs;
        if (c.ReplyDeadlineMs != 0) setup.ReplyDeadlineMs = c.ReplyDeadlineMs;
        const auto start = std::chrono::steady_clock::now();
        {
            TSmtp smtp("localhost", Utf8ToWide(User), Utf8ToWide(Password), c.ImplicitSsl, c.UseTls,
                       servers_->Port(c.Mode), setup);
            EXPECT_FALSE(smtp.MaySend());
            EXPECT_EQ(WideToUtf8(smtp.ErrorText()).rfind(c.Error, 0), 0u) << WideToUtf8(smtp.ErrorText());
            // No message can start on a session that failed.
            EXPECT_FALSE(smtp.SendMessageHead(u"a@b.test", u"c@d.test", u"s", u"b", u""));
        }
        // A generous margin over the case's own bound, no speed claim.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    // No credential went out where TLS was asked for and did not come up.
    EXPECT_EQ(servers_->AuthLog().find("tls=0", authLogBefore), std::string::npos) << servers_->AuthLog();
}

TEST_F(SmtpClient, BareReplyCodesAndAnEmptySender) {
    // "250" CR LF with no text is a whole reply; an empty sender becomes the first recipient.
    TSmtpSend send;
    send.Recipients = u"first@example.test, second@example.test";
    send.Server = "127.0.0.1";
    send.Port = servers_->Port("bare-codes");
    send.Subject = u"s";
    send.Body = u"b";
    // A null progress pointer is accepted for a whole send.
    ASSERT_TRUE(SendMailViaSmtp(nullptr, TSendTexts{}, send, NetSetup()));
    const auto messages = NewMessages();
    ASSERT_EQ(messages.size(), 1u);
    // With no From, the first recipient becomes envelope sender, header sender and reply-to
    // address.
    const mailtest::PythonResult check =
        mailtest::CheckMail(messages[0], R"({"from_addr": "first@example.test", "to_addr": "first@example.test",
                                           "reply_to_addr": "first@example.test", "text": "b", "attachments": []})");
    EXPECT_EQ(check.Status, 0) << check.Output;
}

TEST_F(SmtpClient, AnUnfinishedMessageIsEndedThenResetAndQuit) {
    {
        // Only the head goes out; leaving the block ends the session with its message unfinished.
        TSmtp smtp("127.0.0.1", u"", u"", false, false, servers_->Port("bare-codes"), NetSetup());
        ASSERT_TRUE(smtp.SendMessageHead(u"a@example.test", u"b@example.test", u"s", u"b", u""));
    }
    const std::string log = mailtest::ReadFile(servers_->Dir / "commands.log");
    // The last DATA in the shared log belongs to this session; after it the session sends '.',
    // then RSET and QUIT.
    const std::size_t data = log.rfind("DATA\n");
    ASSERT_NE(data, std::string::npos) << log;
    EXPECT_EQ(log.substr(data), "DATA\n.\nRSET\nQUIT\n");
}

TEST_F(SmtpClient, AttachmentFilesThatVanishOrShrink) {
    mailtest::WriteFile(files_ / "keep.txt", "kept");
    mailtest::WriteFile(files_ / "shrinks.bin", std::string(1000, 'z'));
    const WideString keep = Utf8ToWide((files_ / "keep.txt").string());
    const WideString gone = Utf8ToWide((files_ / "gone.txt").string());
    TSmtpSend send;
    send.Recipients = u"first@example.test";
    send.Server = "localhost";
    send.Port = servers_->Port("plain");
    send.From = u"a@example.test";
    send.Files = {gone, keep};
    send.Names = {u"gone.txt", u"keep.txt"};
    // A file gone before sending is left out; the rest goes.
    ASSERT_TRUE(SendMailViaSmtp(nullptr, TSendTexts{}, send, NetSetup()));
    auto messages = NewMessages();
    ASSERT_EQ(messages.size(), 1u);
    // Only keep.txt is expected; gone.txt has no part at all.
    const std::string expect = "{\"attachments\": [{\"name\": \"keep.txt\", \"file\": " +
                               Json((files_ / "keep.txt").string()) + "}]}";
    mailtest::PythonResult check = mailtest::CheckMail(messages[0], expect);
    EXPECT_EQ(check.Status, 0) << check.Output;
    // Only missing files: nothing is sent.
    send.Files = {gone};
    EXPECT_FALSE(SendMailViaSmtp(nullptr, TSendTexts{}, send, NetSetup()));

    // A file that shrinks after it was opened fails its attachment, and the send fails.
    const int fd = ::open((files_ / "shrinks.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::truncate((files_ / "shrinks.bin").c_str(), 300), 0);
    TSmtp smtp("localhost", u"", u"", false, false, servers_->Port("plain"), NetSetup());
    ASSERT_TRUE(smtp.SendMessageHead(u"a@example.test", u"b@example.test", u"s", u"b", u""));
    EXPECT_FALSE(smtp.SendAttachment(fd, 1000, nullptr, u"shrinks.bin"));
    ::close(fd);
}

TEST_F(SmtpClient, DirectDeliveryReachesEachRecipientsServerOnItsOwnConnection) {
    // A local DNS server answers for both recipient domains, and DirectSmtpPort points direct
    // delivery at the plain server.
    mailtest::Dnsmasq dnsmasq({"one.test", "two.test"});
    ASSERT_TRUE(dnsmasq.Ready);
    TNetSetup setup = NetSetup();
    setup.DnsServers = {"127.0.0.1"};
    setup.DnsPort = dnsmasq.Port;
    setup.DirectSmtpPort = servers_->Port("plain");
    mailtest::WriteFile(files_ / "report.mbr", "report");
    TSmtpSend send;
    send.Recipients = u"a@one.test; Bee <b@two.test>";
    send.From = u"velExcept <a@one.test>";
    send.Subject = u"bug report";
    send.Body = u"please find the bug report attached";
    send.Files = {Utf8ToWide((files_ / "report.mbr").string())};
    send.Names = {u"bugreport.mbr"};
    RecordingProgress progress;
    ASSERT_TRUE(SendMailViaSmtp(&progress, TSendTexts{}, send, setup));
    const auto messages = NewMessages();
    ASSERT_EQ(messages.size(), 2u);
    // Each message has a JSON record under the same stem; the last four characters of its path are
    // replaced by '.json'.
    const std::string json1 = mailtest::ReadFile(messages[0].string().substr(0, messages[0].string().size() - 4) + ".json");
    const std::string json2 = mailtest::ReadFile(messages[1].string().substr(0, messages[1].string().size() - 4) + ".json");
    EXPECT_NE(json1.find("\"rcpt_tos\": [\"a@one.test\"]"), std::string::npos) << json1;
    EXPECT_NE(json2.find("\"rcpt_tos\": [\"b@two.test\"]"), std::string::npos) << json2;
    // The first 20 characters from the peer_port key differ, showing two separate client
    // connections.
    const auto port = [](const std::string& json) { return json.substr(json.find("\"peer_port\"")); };
    EXPECT_NE(port(json1).substr(0, 20), port(json2).substr(0, 20));
    // The second recipient got a set of phases of its own: MX, connect, mail, one attachment, final.
    EXPECT_EQ(progress.Phases.size(), 6u + 5u);
    EXPECT_EQ(progress.Current, 10);
    for (const auto& m : messages) {
        const mailtest::PythonResult check = mailtest::CheckMail(
            m, "{\"subject\": \"bug report\", \"attachments\": [{\"name\": \"bugreport.mbr\", \"type\": "
               "\"text/plain\", \"file\": " + Json((files_ / "report.mbr").string()) + "}]}");
        EXPECT_EQ(check.Status, 0) << check.Output;
    }
}

} // namespace
} // namespace txdv::vel
