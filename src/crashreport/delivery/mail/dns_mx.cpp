/*
 * Finds a mail server for an address's domain over plain UDP DNS. Queries are built and replies
 * parsed by hand. A reply counts only when its id, flags, question name, type and class match the
 * query, and names are read through bounded, backward-only compression pointers. LookupMailServers
 * asks the configured resolvers, or those listed in the resolv.conf file, for MX records. With no
 * resolvers, it walks referrals down from the root servers with NS queries, following each
 * referral's glue addresses, and then asks the name servers it found. SendDnsQuery sends one query
 * to every server at once and takes the first useful reply within the timeout.
 */
#include "crashreport/delivery/mail/dns_mx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "crashreport/delivery/mail/net_stream.h"

namespace txdv::vel {

namespace {

// A name on the wire, with its length bytes and closing zero, takes at most 255 bytes.
constexpr std::size_t MaxNameWire = 255;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Printable ASCII other than space and dot; names with other bytes are refused both when built and
// when read, so a name read back joins cleanly with dots.
bool LabelCharAllowed(std::uint8_t c) { return c > 0x20 && c < 0x7F && c != '.'; }

std::uint16_t RandomId() {
    std::uint16_t id = 0;
    // A reply is matched to its query by this id; when getrandom does not fill both bytes, the
    // clock mixed with the process id supplies one.
    if (getrandom(&id, sizeof id, 0) != sizeof id) {
        id = static_cast<std::uint16_t>(TNetClock::now().time_since_epoch().count() ^ getpid());
    }
    return id;
}

// A UDP socket of one address family, closed with the object.
struct TUdpSocket {
    int Fd = -1;
    ~TUdpSocket() {
        if (Fd >= 0) ::close(Fd);
    }
};

AnsiString LowerAscii(AnsiString s) {
    for (char& c : s) {
        // ASCII only; DNS names compare without regard to case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

AnsiString StripTrailingDot(const AnsiString& name) {
    return !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

} // namespace

std::vector<std::uint8_t> BuildDnsQuery(const AnsiString& name, std::uint16_t type, std::uint16_t id) {
    const AnsiString n = StripTrailingDot(name);
    // 253 characters is the longest name in text form, which gives 255 bytes on the wire.
    if (n.empty() || n.size() > 253) return {};
    // Header: the id, flags byte 0x01 (recursion desired), one question and no other records.
    std::vector<std::uint8_t> q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0,
                                   0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    // The "<=" lets the label after the last dot be read. An empty label (leading dot or two dots)
    // gives an empty query. Example: "mx.example.org" becomes 2 "mx" 7 "example" 3 "org".
    while (start <= n.size()) {
        std::size_t end = n.find('.', start);
        if (end == AnsiString::npos) end = n.size();
        const std::size_t len = end - start;
        if (len == 0 || len > 63) return {};
        q.push_back(static_cast<std::uint8_t>(len));
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<std::uint8_t>(n[i]);
            if (!LabelCharAllowed(c)) return {};
            q.push_back(c);
        }
        start = end + 1;
    }
    // Root label, then the type and class IN (1).
    q.push_back(0);
    q.push_back(static_cast<std::uint8_t>(type >> 8));
    q.push_back(static_cast<std::uint8_t>(type));
    q.push_back(0);
    q.push_back(1);
    return q;
}

bool ReadDnsName(const std::uint8_t* message, std::size_t length, std::size_t& pos, AnsiString& name) {
    name.clear();
    std::size_t p = pos;
    std::size_t wire = 0;
    bool jumped = false;
    // Every pointer must point before the label run it ends, so each jump goes strictly backwards
    // and the walk ends.
    std::size_t runStart = p;
    for (;;) {
        if (p >= length) return false;
        const std::uint8_t b = message[p];
        // Top two bits set: a 14-bit compression pointer.
        if (b >= 0xC0) {
            if (p + 1 >= length) return false;
            const std::size_t target = static_cast<std::size_t>(((b & 0x3F) << 8) | message[p + 1]);
            // The target must lie before the current label run, so every jump goes strictly
            // backwards and the walk ends. Example: from a name at offset 40, a pointer to 12 is
            // taken; from there, a further pointer must go below 12.
            if (target >= runStart) return false;
            // The caller's position moves past the first pointer only; bytes reached by jumping
            // belong elsewhere in the message.
            if (!jumped) pos = p + 2;
            jumped = true;
            p = target;
            runStart = target;
            continue;
        }
        // Label types with the bits 01 or 10 are refused.
        if (b >= 0x40) return false;
        if (b == 0) {
            if (!jumped) pos = p + 1;
            // The closing zero also counts toward the 255-byte limit.
            return wire + 1 <= MaxNameWire;
        }
        // The whole label must lie inside the message.
        if (p + 1 + b > length) return false;
        wire += 1u + b;
        if (wire + 1 > MaxNameWire) return false;
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < b; ++i) {
            const std::uint8_t c = message[p + 1 + i];
            if (!LabelCharAllowed(c)) return false;
            name += static_cast<char>(c);
        }
        p += 1u + b;
    }
}

bool ParseDnsAnswers(const std::uint8_t* message, std::size_t length, std::size_t& pos, int count,
                     std::uint16_t wanted, std::vector<AnsiString>& names, std::vector<TDnsGlue>* glue) {
    for (int i = 0; i < count; ++i) {
        AnsiString owner;
        if (!ReadDnsName(message, length, pos, owner)) return false;
        // Type, class, TTL and data length take 10 bytes after the owner name.
        if (length - pos < 10) return false;
        const std::uint16_t type = Get16(message + pos);
        const std::uint16_t dataLength = Get16(message + pos + 8);
        const std::size_t data = pos + 10;
        if (length - data < dataLength) return false;
        // The position moves past the record before its data is read, so a record whose name
        // cannot be read does not stop the count.
        pos = data + dataLength;
        // MX, NS and CNAME give host names only when the record is of the type asked; with wanted
        // 0, no record gives a name, and A and AAAA records are still taken as glue.
        if (type == wanted && (type == DnsTypeMx || type == DnsTypeNs || type == DnsTypeCname)) {
            // An MX record's data starts with a two-byte preference, which is skipped; the names
            // keep the order of the reply.
            std::size_t target = type == DnsTypeMx ? data + 2 : data;
            // Data too short to hold a name is skipped.
            if (target >= data + dataLength) continue;
            AnsiString host;
            if (ReadDnsName(message, length, target, host) && !host.empty()) names.push_back(host);
        } else if (glue != nullptr && type == DnsTypeA && dataLength == 4) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, message + data, text, sizeof text);
            glue->push_back({owner, text});
        } else if (glue != nullptr && type == DnsTypeAaaa && dataLength == 16) {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, message + data, text, sizeof text);
            glue->push_back({owner, text});
        }
    }
    return true;
}

bool ParseDnsReply(const std::uint8_t* message, std::size_t length, std::uint16_t id, const AnsiString& name,
                   std::uint16_t type, TDnsReply& reply) {
    reply = TDnsReply{};
    if (length < 12 || Get16(message) != id) return false;
    // The reply must be a response, use the standard query opcode and carry response code 0.
    if ((message[2] & 0x80) == 0 || (message[2] & 0x78) != 0 || (message[3] & 0x0F) != 0) return false;
    // Exactly one question, as was sent.
    if (Get16(message + 4) != 1) return false;
    std::size_t pos = 12;
    AnsiString asked;
    if (!ReadDnsName(message, length, pos, asked) || length - pos < 4) return false;
    // The question must echo the name asked, compared without case and without a trailing dot,
    // with the same type and class IN.
    if (LowerAscii(asked) != LowerAscii(StripTrailingDot(name)) || Get16(message + pos) != type ||
        Get16(message + pos + 2) != 1) {
        return false;
    }
    pos += 4;
    const int answers = Get16(message + 6);
    const int authorities = Get16(message + 8);
    const int additional = Get16(message + 10);
    // A malformed section still returns true with what was read up to there, so the answers parsed
    // so far stay usable.
    if (!ParseDnsAnswers(message, length, pos, answers, type, reply.Answers, &reply.Glue)) return true;
    // Authorities and additional records matter only to the NS walk, as referrals and their glue.
    if (type != DnsTypeNs) return true;
    if (!ParseDnsAnswers(message, length, pos, authorities, DnsTypeNs, reply.Authorities, nullptr)) return true;
    std::vector<AnsiString> ignored;
    // Wanted 0 takes only glue from the additional section.
    ParseDnsAnswers(message, length, pos, additional, 0, ignored, &reply.Glue);
    return true;
}

std::vector<AnsiString> GetDnsServers(const TNetSetup& setup) {
    // Configured servers are used as given.
    if (setup.DnsServersGiven) return setup.DnsServers;
    std::vector<AnsiString> servers;
    std::ifstream in(setup.ResolvConf);
    std::string line;
    // At most 16 servers are read, each once.
    while (servers.size() < 16 && std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != "nameserver") continue;
        TNetAddress address;
        // A scoped IPv6 address ("fe80::1%eth0") is left out: the scope cannot be given here.
        if (ParseAddressLiteral(value, address) &&
            std::find(servers.begin(), servers.end(), value) == servers.end()) {
            servers.push_back(value);
        }
    }
    return servers;
}

bool ParseIpAddress(const AnsiString& text, const TNetSetup& setup, TNetAddress& address) {
    std::vector<TNetAddress> found;
    std::string error;
    if (!ResolveHost(setup, text, found, error)) return false;
    address = found.front();
    return true;
}

TDnsReply SendDnsQuery(const AnsiString& name, const std::vector<AnsiString>& servers, std::uint16_t type,
                       const TNetSetup& setup) {
    const std::uint16_t id = RandomId();
    const std::vector<std::uint8_t> query = BuildDnsQuery(name, type, id);
    if (query.empty()) return {};
    TUdpSocket v4, v6;
    std::vector<TNetAddress> asked;
    for (const AnsiString& server : servers) {
        TNetAddress address;
        if (!ParseIpAddress(server, setup, address)) continue;
        address.SetPort(setup.DnsPort);
        // Servers that DestinationAllowed refuses are skipped.
        if (!DestinationAllowed(address)) continue;
        // One socket per address family, opened on first use, shared by every server of that
        // family and closed on return by TUdpSocket.
        TUdpSocket& s = address.Storage.ss_family == AF_INET6 ? v6 : v4;
        if (s.Fd < 0) s.Fd = ::socket(address.Storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.Fd < 0) continue;
        if (::sendto(s.Fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address.Storage),
                     address.Length) == static_cast<ssize_t>(query.size())) {
            asked.push_back(address);
        }
    }
    std::size_t outstanding = asked.size();
    const TNetDeadline deadline = TNetDeadline::In(setup.DnsTimeoutMs);
    std::vector<bool> answered(asked.size(), false);
    while (outstanding > 0) {
        // A socket that was never opened has fd -1, which poll ignores.
        pollfd fds[2] = {{v4.Fd, POLLIN, 0}, {v6.Fd, POLLIN, 0}};
        // Each wait uses what is left of one overall timeout, not a fresh timeout per reply.
        const int wait = deadline.WaitMs(setup.DnsTimeoutMs);
        if (wait <= 0) break;
        if (PollWithPump(fds, 2, wait) <= 0) break;
        for (const pollfd& f : fds) {
            if (f.fd < 0 || (f.revents & POLLIN) == 0) continue;
            std::uint8_t buffer[DnsMessageSize];
            TNetAddress from;
            from.Length = sizeof from.Storage;
            const ssize_t n = ::recvfrom(f.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from.Storage),
                                         &from.Length);
            if (n <= 0) continue;
            // Only the servers asked, from the port asked, may answer.
            std::size_t who = asked.size();
            // Matched by host and by the DNS port; if a host appears twice, the last match wins.
            for (std::size_t i = 0; i < asked.size(); ++i) {
                if (asked[i].SameHost(from) && from.Port() == setup.DnsPort) who = i;
            }
            // Replies from senders not asked and second replies from the same server are dropped.
            if (who == asked.size() || answered[who]) continue;
            TDnsReply reply;
            if (!ParseDnsReply(buffer, static_cast<std::size_t>(n), id, name, type, reply)) {
                // A refusal or error from that server: it has answered.
                if (n >= 4 && Get16(buffer) == id && (buffer[2] & 0x80) != 0) {
                    answered[who] = true;
                    --outstanding;
                }
                continue;
            }
            // The first useful reply wins. An empty reply marks its server as answered while the
            // others are still awaited.
            if (!reply.Answers.empty() || (type == DnsTypeNs && !reply.Authorities.empty())) return reply;
            answered[who] = true;
            --outstanding;
        }
    }
    // No server gave a useful answer within the time, so the reply is empty.
    return {};
}

namespace {

// The addresses of the name servers named, from the glue collected so far.
std::vector<AnsiString> GlueAddresses(const std::vector<AnsiString>& names, const std::vector<TDnsGlue>& glue) {
    // Addresses come in the order of the names, then of the glue, each address once.
    std::vector<AnsiString> out;
    for (const AnsiString& n : names) {
        for (const TDnsGlue& g : glue) {
            if (LowerAscii(g.Name) == LowerAscii(n) &&
                std::find(out.begin(), out.end(), g.Address) == out.end()) {
                out.push_back(g.Address);
            }
        }
    }
    return out;
}

AnsiString FirstMx(const AnsiString& domain, const AnsiString& shortDomain, const std::vector<AnsiString>& servers,
                   const TNetSetup& setup) {
    if (servers.empty()) return {};
    TDnsReply reply = SendDnsQuery(domain, servers, DnsTypeMx, setup);
    // When the full domain has no MX answer, the shortened domain is asked.
    if (reply.Answers.empty() && shortDomain != domain) reply = SendDnsQuery(shortDomain, servers, DnsTypeMx, setup);
    return reply.Answers.empty() ? AnsiString() : reply.Answers.front();
}

} // namespace

AnsiString LookupMailServers(const AnsiString& address, const TNetSetup& setup) {
    const std::size_t at = address.find('@');
    AnsiString domain = at == AnsiString::npos ? address : address.substr(at + 1);
    // A closing '>', as in an address written inside angle brackets, is dropped.
    if (!domain.empty() && domain.back() == '>') domain.pop_back();
    AnsiString shortDomain = domain;
    std::size_t dots = 0;
    // The shortened domain keeps the last three labels. Example: "a.b.mx.example.org" gives
    // "mx.example.org"; a domain with fewer than three dots stays whole.
    for (std::size_t i = domain.size(); i-- > 0;) {
        if (domain[i] == '.' && ++dots == 3) {
            shortDomain = domain.substr(i + 1);
            break;
        }
    }
    const std::vector<AnsiString> servers = GetDnsServers(setup);
    if (!servers.empty()) return FirstMx(domain, shortDomain, servers, setup);

    // No resolver: walk down from the root servers. Name servers are reached through the glue of
    // the referrals, since no resolver is there to look their names up.
    std::vector<TDnsGlue> glue;
    // Without a resolver, the walk asks the root servers for the short domain's NS records.
    TDnsReply reply = SendDnsQuery(shortDomain, setup.RootServers, DnsTypeNs, setup);
    glue.insert(glue.end(), reply.Glue.begin(), reply.Glue.end());
    // At most 11 referral rounds; each round needs glue for the servers it names, otherwise the
    // walk stops.
    for (int round = 0; round <= 10 && reply.Answers.empty() && !reply.Authorities.empty(); ++round) {
        const std::vector<AnsiString> next = GlueAddresses(reply.Authorities, glue);
        if (next.empty()) break;
        TDnsReply deeper = SendDnsQuery(shortDomain, next, DnsTypeNs, setup);
        glue.insert(glue.end(), deeper.Glue.begin(), deeper.Glue.end());
        // A round that gives neither answers nor referrals keeps the previous reply.
        if (deeper.Answers.empty() && deeper.Authorities.empty()) break;
        reply = std::move(deeper);
    }
    // NS answers name the domain's own name servers; without them, the last referral's servers are
    // asked instead.
    const std::vector<AnsiString>& nameServers = reply.Answers.empty() ? reply.Authorities : reply.Answers;
    return FirstMx(domain, shortDomain, GlueAddresses(nameServers, glue), setup);
}

} // namespace txdv::vel
