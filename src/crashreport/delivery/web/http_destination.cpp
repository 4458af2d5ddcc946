/*
 * Checks and splits the texts that say where an HTTP request goes, and picks its proxy. Server
 * addresses are split into host and path, host texts are checked with an optional port, paths are
 * escaped for a URL, and loopback hosts are recognised. The proxy comes from the client's options
 * when one is given, else from the usual proxy environment variables. A Windows-style bypass list
 * is turned into the comma-separated form libcurl reads. The functions share no state and can be
 * called in any order.
 */
#include "crashreport/delivery/web/http_destination.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace txdv::vel {

namespace {

// Only ASCII letters, digits, '-', '.' and '_' are allowed in an unbracketed host, so names with
// other characters are refused by ParseHost.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsLoopbackHost(std::string_view host) {
    // Brackets are stripped first so that "[::1]" is tested like "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (EqualAsciiNoCase(host, "localhost") || EqualAsciiNoCase(host, "localhost.")) return true;
    const std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}


std::string ProxyHostOf(std::string_view proxy) {
    const std::size_t scheme = proxy.find("://");
    if (scheme != std::string_view::npos) proxy.remove_prefix(scheme + 3);
    const std::size_t slash = proxy.find('/');
    if (slash != std::string_view::npos) proxy = proxy.substr(0, slash);
    const std::size_t at = proxy.rfind('@');
    if (at != std::string_view::npos) proxy.remove_prefix(at + 1);
    if (!proxy.empty() && proxy.front() == '[') {
        const std::size_t close = proxy.find(']');
        return std::string(proxy.substr(0, close == std::string_view::npos ? proxy.size() : close + 1));
    }
    const std::size_t colon = proxy.find(':');
    return std::string(proxy.substr(0, colon));
}

// Any of ';', ',', space, tab, CR and LF ends an item. Empty items and "<local>" are dropped, so
// "a.com; <local>;b.com" gives "a.com,b.com".
std::string CurlBypassList(std::string_view list) {
    std::string out, item;
    auto flush = [&] {
        if (!item.empty() && item != "<local>") {
            if (!out.empty()) out += ',';
            out += item;
        }
        item.clear();
    };
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') flush();
        else item += c;
    }
    flush();
    return out;
}

bool ParseHost(const AnsiString& text, AnsiString& host, std::uint16_t& port) {
    port = 0;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // close < 2 refuses "[]", which has no address between its brackets.
        if (close == std::string::npos || close < 2) return false;
        host = text.substr(0, close + 1);
        for (char c : std::string_view(host).substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        rest = std::string_view(text).substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar)) return false;
        // The first colon is taken, so "a:b:c" leaves ":b:c" as the rest, which fails the digit
        // check below.
        rest = colon == std::string::npos ? std::string_view() : std::string_view(text).substr(colon);
    }
    if (rest.empty()) return true;
    // The rest must be ':' followed by one to five characters, all of them digits. For example,
    // ":8080" gives port 8080, while ":0" and ":70000" are refused.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Bytes are escaped as %XX with uppercase hex. A '%' is kept only when two hex digits follow it,
// so "a b%2Fc%" becomes "a%20b%2Fc%25".
std::string EncodeUrlPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr;
        // The c != 0 test is needed because strchr finds the string's terminating NUL, which would
        // otherwise let a NUL byte through unescaped.
        if (c != 0 && plain) {
            out += static_cast<char>(c);
        } else if (c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2])) {
            out += '%';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void SplitServerAddress(const AnsiString& address, AnsiString& host, AnsiString& path) {
    AnsiString rest = address;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest.erase(0, scheme + 3);
    const std::size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string::npos ? AnsiString() : rest.substr(slash);
}

// A proxy given in the options wins, together with its own bypass list. Otherwise, for SSL the
// order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. For plain HTTP it is http_proxy,
// all_proxy, ALL_PROXY. An empty variable counts as unset until the last one tried.
void ChooseProxy(const TWinHttpOptions& o, std::string& proxy, std::string& bypass) {
    proxy.clear();
    bypass.clear();
    if (!o.Proxy.empty()) {
        proxy = o.Proxy;
        bypass = CurlBypassList(o.ProxyBypass);
        return;
    }
    const char* p = o.Ssl ? o.Environment("https_proxy") : o.Environment("http_proxy");
    if ((!p || !*p) && o.Ssl) p = o.Environment("HTTPS_PROXY");
    if (!p || !*p) p = o.Environment("all_proxy");
    if (!p || !*p) p = o.Environment("ALL_PROXY");
    if (p) proxy = p;
    // no_proxy is read whether or not a proxy was found; the uppercase name is used only when the
    // lowercase one is unset or empty.
    const char* n = o.Environment("no_proxy");
    if (!n || !*n) n = o.Environment("NO_PROXY");
    if (n) bypass = CurlBypassList(n);
}


} // namespace txdv::vel
