#pragma once
// Where mail delivery may connect and the values that shape it: DNS servers, root servers, ports,
// time limits, the CA file and name resolution. One process-wide set, replaced as a whole (tests
// point it at their own servers); every connection takes a copy when it starts.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// One socket address (IPv4 or IPv6).
struct TNetAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // "a.b.c.d" or the IPv6 text, without the port.
    std::string Text() const;
    bool SameHost(const TNetAddress& other) const;
};

// Finds the addresses of a host (a name or an address literal). False with a reason otherwise.
using THostResolver = bool (*)(const AnsiString& host, std::vector<TNetAddress>& addresses, std::string& error);

struct TNetSetup {
    // DNS servers used instead of the system's (the "nameserver" lines of ResolvConf) when
    // DnsServersGiven is set; an empty given list means "none configured" (the root walk).
    bool DnsServersGiven = false;
    std::vector<AnsiString> DnsServers;
    std::string ResolvConf = "/etc/resolv.conf";
    // Two root servers as addresses (a and k of the root zone): on the path that needs them no
    // resolver is known, so no name could be looked up.
    std::vector<AnsiString> RootServers = {"198.41.0.4", "193.0.14.129"};
    std::uint16_t DnsPort = 53;
    // The port of direct delivery to a recipient's mail server.
    std::uint16_t DirectSmtpPort = 25;
    int ConnectTimeoutMs = 7000;
    // Longest wait for any received data.
    int ReadTimeoutMs = 7000;
    int DnsTimeoutMs = 5000;
    // Longest time one reply (or one TLS handshake) may take as a whole, however it trickles in.
    int ReplyDeadlineMs = 60000;
    // Largest SMTP reply accepted.
    std::size_t ReplyCap = 64 * 1024;
    // A CA file trusted besides the system's store (also taken from TXDV_CA_FILE when empty here).
    std::string CaFile;
    // Name resolution; nullptr is getaddrinfo.
    THostResolver Resolver = nullptr;
    // The name sent with EHLO/HELO; nullptr is the computer name (GetComputerNameText).
    AnsiString (*ComputerName)() = nullptr;
};

TNetSetup GetNetSetup();
void SetNetSetup(const TNetSetup& setup);

// From now on only loopback destinations (127.0.0.0/8, ::1) are reached and only address literals
// and "localhost" are resolved; every other destination fails as unreachable. Test programs call
// this before anything else; it cannot be undone.
void RestrictToLoopback();
bool LoopbackOnly();
bool DestinationAllowed(const TNetAddress& address);

// The addresses of host through the setup's resolver (literals are parsed here and never looked
// up). Under the loopback restriction other names are refused unless a resolver is given, and
// every address found must still pass DestinationAllowed when it is used.
bool ResolveHost(const TNetSetup& setup, const AnsiString& host, std::vector<TNetAddress>& addresses,
                 std::string& error);
// An address literal (IPv4 dotted or IPv6) with the port; false for anything else.
bool ParseAddressLiteral(const AnsiString& text, TNetAddress& address);

// The name for EHLO/HELO: the setup's computer name (or the host name), when it is a valid domain
// name; else the local address literal "[a.b.c.d]" of the connected socket.
AnsiString HelloName(const TNetSetup& setup, int connectedSocket);

} // namespace txdv::vel
