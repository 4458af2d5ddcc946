#pragma once
// The mail-server lookup of direct delivery: its own DNS queries over UDP to every configured
// server at once (or a walk down from the root servers), and a reader that trusts nothing in a
// reply: every name, pointer, count and length is checked against the received bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crashreport/delivery/mail/net_setup.h"

namespace txdv::vel {

inline constexpr std::uint16_t DnsTypeA = 1;
inline constexpr std::uint16_t DnsTypeNs = 2;
inline constexpr std::uint16_t DnsTypeCname = 5;
inline constexpr std::uint16_t DnsTypeMx = 15;
inline constexpr std::uint16_t DnsTypeAaaa = 28;
// A reply is read up to this many bytes (no extension asks for more).
inline constexpr std::size_t DnsMessageSize = 512;

// An address record of a reply's additional section (a name server's glue).
struct TDnsGlue {
    AnsiString Name;
    AnsiString Address;
};

struct TDnsReply {
    std::vector<AnsiString> Answers;     // target names of the answer records of the asked type
    std::vector<AnsiString> Authorities; // name servers of the authority section (NS queries)
    std::vector<TDnsGlue> Glue;
};

// A standard query with recursion desired for name (one trailing "." allowed) and type, class IN.
// Empty when the name is empty, longer than 253 characters, has an empty label or one of more than
// 63 characters, or holds a blank, a control or a non-ASCII character.
std::vector<std::uint8_t> BuildDnsQuery(const AnsiString& name, std::uint16_t type, std::uint16_t id);

// Reads a possibly compressed name at pos (advanced past it). False for a read past length, a
// label length of 64..191, a pointer that does not point back before itself (loops), a name over
// 255 bytes, or a label holding ".", a blank or a control character.
bool ReadDnsName(const std::uint8_t* message, std::size_t length, std::size_t& pos, AnsiString& name);

// Reads count resource records from pos (advanced past them). The target names of the records of
// type wanted (MX: after the preference; NS, CNAME: the data) are added to names, A and AAAA
// records to glue; records of other types are skipped by their data length. Stops with false at
// the first record that does not fit the message; what was read before it is kept.
bool ParseDnsAnswers(const std::uint8_t* message, std::size_t length, std::size_t& pos, int count,
                     std::uint16_t wanted, std::vector<AnsiString>& names, std::vector<TDnsGlue>* glue);

// Reads a reply to the query (id, name, type): it must be a response with that id, response code
// 0 and that one question; then the answers of the asked type and, for NS queries, the authority
// names and the glue. False when it is no such reply.
bool ParseDnsReply(const std::uint8_t* message, std::size_t length, std::uint16_t id, const AnsiString& name,
                   std::uint16_t type, TDnsReply& reply);

// The configured DNS servers: setup.DnsServers when given, else the "nameserver" lines of
// setup.ResolvConf (IPv4 and IPv6), in order.
std::vector<AnsiString> GetDnsServers(const TNetSetup& setup);

// An address literal, or the first address of a host name; false when none.
bool ParseIpAddress(const AnsiString& text, const TNetSetup& setup, TNetAddress& address);

// Sends one query (a random id) to setup.DnsPort of every server whose address is known and
// waits, at most setup.DnsTimeoutMs in all, for the first reply that yields names. Only packets
// from a queried server's address and port that answer this query count. Empty on failure.
TDnsReply SendDnsQuery(const AnsiString& name, const std::vector<AnsiString>& servers, std::uint16_t type,
                       const TNetSetup& setup);

// The first mail server of the domain of address (after the first "@", without a trailing ">"):
// asked of the configured DNS servers, or, when there are none, of the domain's name servers
// found by a walk from the root servers (through the glue addresses of the referrals). When the
// domain gives none, its last three labels are asked. Empty when nothing was found.
AnsiString LookupMailServers(const AnsiString& address, const TNetSetup& setup);

} // namespace txdv::vel
