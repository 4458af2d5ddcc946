#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/delivery/mail/dns_mx.h"
#include "crashreport/delivery/mail_test_support.h"

namespace txdv::vel {
namespace {

using mailtest::DnsServers;
using Bytes = std::vector<std::uint8_t>;

Bytes Header(std::uint16_t answers) { return {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<std::uint8_t>(answers), 0, 0, 0, 0}; }

TEST(DnsPackets, QueriesRefuseNamesThatDoNotFit) {
    const Bytes q = BuildDnsQuery("mail.example.com.", DnsTypeMx, 0xBEEF);
    const Bytes expected = {0xBE, 0xEF, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'm', 'a', 'i', 'l', 7, 'e', 'x', 'a', 'm',
                            'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 15, 0, 1};
    EXPECT_EQ(q, expected);
    EXPECT_EQ(q.size(), std::string("mail.example.com").size() + 18);

    const std::string label63(63, 'a');
    std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_FALSE(BuildDnsQuery(name253, DnsTypeMx, 1).empty());
    const std::string refused[] = {
        "", ".", "a..b", std::string(64, 'a') + ".com", name253 + "c", std::string(300, 'a'),
        "bad name.com", "tab\t.com", "caf\xc3\xa9.com",
    };
    for (const std::string& name : refused) EXPECT_TRUE(BuildDnsQuery(name, DnsTypeMx, 1).empty()) << name;
}

TEST(DnsPackets, NamesAreReadWithinTheMessage) {
    // "mx.test" at 12, then a name "a" + pointer to it at 21.
    Bytes m = Header(0);
    m.insert(m.end(), {2, 'm', 'x', 4, 't', 'e', 's', 't', 0, 1, 'a', 0xC0, 12});
    std::size_t pos = 21;
    AnsiString name;
    ASSERT_TRUE(ReadDnsName(m.data(), m.size(), pos, name));
    EXPECT_EQ(name, "a.mx.test");
    EXPECT_EQ(pos, 25u);

    struct Bad {
        const char* What;
        Bytes Tail; // after the 12-byte header; the name starts at 12
    };
    const Bad bad[] = {
        {"pointer to itself", {0xC0, 12}},
        {"pointer forward past the end", {0xC0, 0xFF}},
        {"pointer forward inside", {0xC0, 14, 1, 'a', 0}},
        {"two pointers in a loop", {1, 'a', 0xC0, 16, 0xC0, 12}},
        {"label length 0x40", {0x40, 'a', 0}},
        {"label length 0xBF", {0xBF, 'a', 0}},
        {"label past the end", {5, 'a', 'b'}},
        {"no end", {1, 'a'}},
        {"half a pointer", {1, 'a', 0xC0}},
        {"dot inside a label", {3, 'a', '.', 'b', 0}},
        {"control character", {2, 'a', '\n', 0}},
    };
    for (const Bad& b : bad) {
        Bytes msg = Header(0);
        msg.insert(msg.end(), b.Tail.begin(), b.Tail.end());
        std::size_t start = 12;
        if (std::string(b.What) == "two pointers in a loop") start = 16;
        EXPECT_FALSE(ReadDnsName(msg.data(), msg.size(), start, name)) << b.What;
    }

    // A name of more than 255 bytes on the wire, built from backward pointers.
    Bytes chain = Header(0);
    chain.push_back(0);
    std::size_t previous = 12;
    for (int i = 0; i < 6; ++i) {
        const std::size_t here = chain.size();
        chain.push_back(60);
        chain.insert(chain.end(), 60, 'x');
        chain.push_back(static_cast<std::uint8_t>(0xC0 | (previous >> 8)));
        chain.push_back(static_cast<std::uint8_t>(previous));
        previous = here;
    }
    pos = previous;
    EXPECT_FALSE(ReadDnsName(chain.data(), chain.size(), pos, name));
}

TEST(DnsPackets, RecordsOfOtherTypesAreSkipped) {
    // Question "d.test" MX; answers: a CNAME, an MX 20 "b.test", an MX 10 pointing back at the question.
    Bytes m = {0xAB, 0xCD, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0, 1, 'd', 4, 't', 'e', 's', 't', 0, 0, 15, 0, 1};
    auto record = [&](std::uint16_t type, const Bytes& data) {
        m.insert(m.end(), {0xC0, 12, 0, static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 60, 0,
                           static_cast<std::uint8_t>(data.size())});
        m.insert(m.end(), data.begin(), data.end());
    };
    record(DnsTypeCname, {1, 'c', 0xC0, 14});
    record(DnsTypeMx, {0, 20, 1, 'b', 0xC0, 14});
    record(DnsTypeMx, {0, 10, 0xC0, 12});
    TDnsReply reply;
    ASSERT_TRUE(ParseDnsReply(m.data(), m.size(), 0xABCD, "d.test", DnsTypeMx, reply));
    EXPECT_EQ(reply.Answers, (std::vector<AnsiString>{"b.test", "d.test"}));

    // Answer count larger than the records: the records there are read, nothing beyond.
    m[7] = 9;
    ASSERT_TRUE(ParseDnsReply(m.data(), m.size(), 0xABCD, "d.test", DnsTypeMx, reply));
    EXPECT_EQ(reply.Answers.size(), 2u);
    // Another id or question is no reply to this query.
    EXPECT_FALSE(ParseDnsReply(m.data(), m.size(), 0xABCE, "d.test", DnsTypeMx, reply));
    EXPECT_FALSE(ParseDnsReply(m.data(), m.size(), 0xABCD, "e.test", DnsTypeMx, reply));
    EXPECT_FALSE(ParseDnsReply(m.data(), m.size(), 0xABCD, "d.test", DnsTypeNs, reply));
    // Every cut of the reply is read without a read past its end.
    for (std::size_t n = 0; n < m.size(); ++n) ParseDnsReply(m.data(), n, 0xABCD, "d.test", DnsTypeMx, reply);
}

TEST(DnsPackets, ServersFromResolvConf) {
    mailtest::TempDir dir;
    mailtest::WriteFile(dir / "resolv.conf", "# comment\nnameserver 10.0.0.1\nsearch x\nnameserver ::1\n"
                                            "nameserver fe80::1%eth0\nnameserver 10.0.0.1\noptions ndots:1\n");
    TNetSetup setup;
    setup.ResolvConf = (dir / "resolv.conf").string();
    EXPECT_EQ(GetDnsServers(setup), (std::vector<AnsiString>{"10.0.0.1", "::1"}));
    setup.DnsServersGiven = true;
    setup.DnsServers = {"127.0.0.9"};
    EXPECT_EQ(GetDnsServers(setup), setup.DnsServers);
}

// A lookup's time limit where it is waited out in full (no reply that counts ever comes); where a
// reply does come the test setup's net stays, far above what a loaded machine takes.
constexpr int SilenceMs = 700;

TNetSetup DnsSetup(const DnsServers& servers, std::vector<AnsiString> list, int timeoutMs = 0) {
    TNetSetup setup = mailtest::TestSetup();
    setup.DnsPort = servers.Port;
    setup.DnsServers = std::move(list);
    if (timeoutMs != 0) setup.DnsTimeoutMs = timeoutMs;
    return setup;
}

// The server's log once it holds count lines: a server that never answers writes its line at its
// own pace, after the answer of another has ended the lookup.
std::vector<std::string> LogOf(const DnsServers& dns, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dns.Log().size() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dns.Log();
}

TEST(DnsLookup, EveryServerIsAskedAndTheFirstAnswerWinsInReplyOrder) {
    DnsServers dns(R"({"127.0.0.1": {"*": {"silent": true}}, "127.0.0.2": {"*": {"refused": true}},
                       "127.0.0.3": {"MX": {"delay_ms": 100, "answer": [[20, "mx20.three.test"], [10, "mx10.three.test"]]}}})");
    ASSERT_TRUE(dns.Ready);
    const TNetSetup setup = DnsSetup(dns, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    const TDnsReply reply = SendDnsQuery("three.test", setup.DnsServers, DnsTypeMx, setup);
    EXPECT_EQ(reply.Answers, (std::vector<AnsiString>{"mx20.three.test", "mx10.three.test"}));
    EXPECT_EQ(LookupMailServers("someone@three.test", setup), "mx20.three.test");

    // dnslib reads every query we sent as one standard query with recursion desired.
    const std::vector<std::string> log = LogOf(dns, 6);
    ASSERT_EQ(log.size(), 6u);
    for (const std::string& line : log) {
        EXPECT_NE(line.find("rd=1 qr=0 opcode=0 qd=1 an=0 ns=0 ar=0 name=three.test. type=MX"), std::string::npos)
            << line;
    }
}

TEST(DnsLookup, LongDomainsFallBackToTheirLastThreeLabels) {
    DnsServers dns(R"({"127.0.0.1": {"MX": {"refused": true}}, "127.0.0.2": {"MX": {"answer": [[10, "mx.c.d.test"]]}}})");
    ASSERT_TRUE(dns.Ready);
    // Only the second server knows the short domain; the first refuses everything.
    TNetSetup setup = DnsSetup(dns, {"127.0.0.1"});
    EXPECT_EQ(LookupMailServers("Someone <x@a.b.c.test>", setup), "");
    std::vector<std::string> log = dns.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("name=a.b.c.test."), std::string::npos);
    EXPECT_NE(log[1].find("name=b.c.test."), std::string::npos);

    setup.DnsServers = {"127.0.0.2"};
    EXPECT_EQ(LookupMailServers("x@a.b.c.test>", setup), "mx.c.d.test");
    // A domain of two labels is asked once.
    EXPECT_EQ(LookupMailServers("x@c.test", setup), "mx.c.d.test");
    log = dns.Log();
    EXPECT_EQ(log.size(), 4u);
}

TEST(DnsLookup, BadRepliesGiveNoServer) {
    const char* kinds[] = {"self-pointer", "forward-pointer", "bad-label", "cname", "wrong-id", "other-port",
                           "truncated"};
    std::string config = "{";
    for (int i = 0; i < 7; ++i) {
        config += std::string(i ? "," : "") + "\"127.0.0." + std::to_string(i + 1) + "\": {\"*\": {\"bad\": \"" +
                  kinds[i] + "\"}}";
    }
    config += R"(, "127.0.0.8": {"*": {"bad": "count-too-large"}}, "127.0.0.9": {"*": {"silent": true}}})";
    DnsServers dns(config);
    ASSERT_TRUE(dns.Ready);
    // A reply from another id or port is no reply: those lookups wait out their time limit.
    for (int i = 0; i < 7; ++i) {
        const TNetSetup setup = DnsSetup(dns, {"127.0.0." + std::to_string(i + 1)}, SilenceMs);
        EXPECT_EQ(LookupMailServers("x@bad.test", setup), "") << kinds[i];
    }
    // The records a too-large count does hold are read.
    EXPECT_EQ(LookupMailServers("x@bad.test", DnsSetup(dns, {"127.0.0.8"})), "mx.good.test");

    // Silence from every server ends at the time limit (it would last for ever), with a generous
    // margin and no speed claim.
    const TNetSetup silent = DnsSetup(dns, {"127.0.0.9", "127.0.0.9"}, SilenceMs);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SendDnsQuery("bad.test", silent.DnsServers, DnsTypeMx, silent).Answers.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(DnsLookup, WithoutServersTheRootsAreWalkedThroughGlue) {
    DnsServers dns(R"({"127.0.0.1": {"NS": {"referral": [["a.tld-servers.test", "127.0.0.2"]]}},
                       "127.0.0.2": {"NS": {"answer": [[0, "ns1.walk.test"]], "glue": [["ns1.walk.test", "127.0.0.3"]]}},
                       "127.0.0.3": {"MX": {"answer": [[10, "localhost"]]}}})");
    ASSERT_TRUE(dns.Ready);
    TNetSetup setup = DnsSetup(dns, {});
    setup.RootServers = {"127.0.0.1"};
    EXPECT_EQ(LookupMailServers("someone@walk.test", setup), "localhost");
    const std::vector<std::string> log = dns.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("127.0.0.1 ", 0), 0u);
    EXPECT_NE(log[0].find("type=NS"), std::string::npos);
    EXPECT_EQ(log[2].rfind("127.0.0.3 ", 0), 0u);
    EXPECT_NE(log[2].find("name=walk.test. type=MX"), std::string::npos);
}

TEST(DnsLookup, DnsmasqAnswersTheMailServersOfTwoDomains) {
    mailtest::Dnsmasq dnsmasq({"one.test", "two.test"});
    ASSERT_TRUE(dnsmasq.Ready);
    TNetSetup setup = mailtest::TestSetup();
    setup.DnsServers = {"127.0.0.1"};
    setup.DnsPort = dnsmasq.Port;
    EXPECT_EQ(LookupMailServers("a@one.test", setup), "localhost");
    EXPECT_EQ(LookupMailServers("b@sub.two.test", setup), "");
    EXPECT_EQ(LookupMailServers("b@two.test", setup), "localhost");
}

TEST(DnsLookup, OtherDestinationsAreRefusedInTests) {
    TNetSetup setup = mailtest::TestSetup();
    setup.DnsServers = {"10.255.255.53", "192.0.2.1", "a.root-servers.net"};
    setup.DnsTimeoutMs = 100;
    EXPECT_TRUE(SendDnsQuery("example.com", setup.DnsServers, DnsTypeMx, setup).Answers.empty());
    TNetAddress a;
    ASSERT_TRUE(ParseAddressLiteral("10.255.255.53", a));
    EXPECT_FALSE(DestinationAllowed(a));
    ASSERT_TRUE(ParseAddressLiteral("127.0.0.5", a));
    EXPECT_TRUE(DestinationAllowed(a));
    std::vector<TNetAddress> found;
    std::string error;
    EXPECT_FALSE(ResolveHost(setup, "example.com", found, error));
}

} // namespace
} // namespace txdv::vel
