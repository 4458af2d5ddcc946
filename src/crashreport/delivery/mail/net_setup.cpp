/*
 * Holds mail delivery's process-wide connection settings and its name handling. One TNetSetup sits
 * behind a mutex. GetNetSetup hands out a copy and SetNetSetup replaces it whole, so a connection
 * works on a consistent snapshot. A separate atomic flag, once set, confines DestinationAllowed to
 * loopback addresses. It also confines ResolveHost to literals, a custom resolver or "localhost".
 * TNetAddress reads the port and address of a sockaddr_storage by family, and HelloName picks the
 * EHLO name, falling back to the socket's local address.
 */
#include "crashreport/delivery/mail/net_setup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/text/textvars.h"

namespace txdv::vel {

namespace {

std::mutex& SetupLock() {
    static std::mutex lock;
    return lock;
}

// A function-local static is built on first use, so it exists even when another static initializer
// calls GetNetSetup.
TNetSetup& SharedSetup() {
    static TNetSetup setup;
    return setup;
}

// Never reset: once true, it stays true for the rest of the process.
std::atomic<bool> loopbackOnly{false};

bool IsLetterDigitHyphen(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A host name as RFC 1035 preferred syntax: labels of 1..63 letters, digits and hyphens, not
// starting or ending with a hyphen, 253 characters at most.
bool IsDomainName(const AnsiString& name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    // After the last label, start becomes size + 1 and the loop ends. A trailing dot leaves start
    // at size and yields an empty label, so "mail.example." fails while "mail.example" passes.
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == AnsiString::npos) end = name.size();
        const std::size_t len = end - start;
        if (len == 0 || len > 63 || name[start] == '-' || name[end - 1] == '-') return false;
        for (std::size_t i = start; i < end; ++i) {
            if (!IsLetterDigitHyphen(name[i])) return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::uint16_t TNetAddress::Port() const {
    // Families other than IPv4 and IPv6 give port 0. SetPort leaves them unchanged and Text gives
    // an empty string for them.
    if (Storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Storage).sin_port);
    if (Storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Storage).sin6_port);
    return 0;
}

void TNetAddress::SetPort(std::uint16_t port) {
    if (Storage.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(Storage).sin_port = htons(port);
    if (Storage.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(Storage).sin6_port = htons(port);
}

std::string TNetAddress::Text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (Storage.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Storage).sin_addr, buf, sizeof buf);
    } else if (Storage.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr, buf, sizeof buf);
    }
    return buf;
}

bool TNetAddress::SameHost(const TNetAddress& other) const {
    if (Storage.ss_family != other.Storage.ss_family) return false;
    if (Storage.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(Storage).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(other.Storage).sin_addr.s_addr;
    }
    if (Storage.ss_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(other.Storage).sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

TNetSetup GetNetSetup() {
    std::lock_guard<std::mutex> guard(SetupLock());
    // The copy is taken under the lock, so a later SetNetSetup cannot change what the caller
    // holds.
    return SharedSetup();
}

void SetNetSetup(const TNetSetup& setup) {
    std::lock_guard<std::mutex> guard(SetupLock());
    SharedSetup() = setup;
}

void RestrictToLoopback() { loopbackOnly = true; }

bool LoopbackOnly() { return loopbackOnly; }

bool DestinationAllowed(const TNetAddress& address) {
    // Non-IP families are refused even without the restriction.
    if (address.Storage.ss_family != AF_INET && address.Storage.ss_family != AF_INET6) return false;
    if (!loopbackOnly) return true;
    if (address.Storage.ss_family == AF_INET) {
        const std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in&>(address.Storage).sin_addr.s_addr);
        // Any 127.x.y.z passes, e.g. 127.5.0.1. For IPv6, only ::1 passes.
        return (ip >> 24) == 127;
    }
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address.Storage).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a6) != 0;
}

bool ParseAddressLiteral(const AnsiString& text, TNetAddress& address) {
    // Reset first, so on false the address is empty. On success the port stays 0 for the caller to
    // set.
    address = TNetAddress{};
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        std::memcpy(&address.Storage, &v4, sizeof v4);
        address.Length = sizeof v4;
        return true;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        std::memcpy(&address.Storage, &v6, sizeof v6);
        address.Length = sizeof v6;
        return true;
    }
    return false;
}

bool ResolveHost(const TNetSetup& setup, const AnsiString& host, std::vector<TNetAddress>& addresses,
                 std::string& error) {
    addresses.clear();
    // An embedded NUL would cut the name short in c_str, so it is refused like an empty name.
    if (host.empty() || host.find('\0') != AnsiString::npos) {
        error = "no host name";
        return false;
    }
    TNetAddress literal;
    // Literals skip every lookup, even under the restriction. Whether they may be reached is
    // decided at use by DestinationAllowed.
    if (ParseAddressLiteral(host, literal)) {
        addresses.push_back(literal);
        return true;
    }
    // A custom resolver gets any name before the loopback check, so tests can map their own names
    // while restricted.
    if (setup.Resolver != nullptr) return setup.Resolver(host, addresses, error);
    // Under the loopback restriction no query may leave the machine, and glibc would ask the
    // system's DNS server for anything that /etc/hosts lacks.
    if (loopbackOnly && !EqualTextA(host, "localhost")) {
        error = "name resolution is restricted to localhost";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno.
        error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return false;
    }
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        if ((p->ai_family != AF_INET && p->ai_family != AF_INET6) || p->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        TNetAddress a;
        std::memcpy(&a.Storage, p->ai_addr, p->ai_addrlen);
        a.Length = p->ai_addrlen;
        addresses.push_back(a);
    }
    freeaddrinfo(list);
    // A name that resolves only to skipped entries fails here.
    if (addresses.empty()) {
        error = "no address";
        return false;
    }
    return true;
}

AnsiString HelloName(const TNetSetup& setup, int connectedSocket) {
    AnsiString name;
    if (setup.ComputerName != nullptr) {
        name = setup.ComputerName();
    } else {
        name = WideToUtf8(GetComputerNameText());
    }
    if (IsDomainName(name)) return name;
    TNetAddress local;
    // getsockname reads Length as the room available and writes back the size used.
    local.Length = sizeof local.Storage;
    if (getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local.Storage), &local.Length) != 0) {
        return "[127.0.0.1]";
    }
    AnsiString literal = local.Storage.ss_family == AF_INET6 ? "[IPv6:" : "[";
    literal += local.Text();
    return literal + "]";
}

} // namespace txdv::vel
