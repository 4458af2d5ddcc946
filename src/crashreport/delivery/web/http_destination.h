#pragma once
// Where a request goes: the server text checked and split, the path made fit for a URL, the proxy
// chosen. Used by the HTTP client only.
#include <cstdint>
#include <string>
#include <string_view>

#include "crashreport/delivery/web/win_http.h"

namespace txdv::vel {

bool EqualAsciiNoCase(std::string_view a, std::string_view b);

// "localhost", 127.0.0.0/8 or ::1 (also in brackets or v4-mapped).
bool IsLoopbackHost(std::string_view host);

// The host of a proxy text: scheme, user information, port and path removed.
std::string ProxyHostOf(std::string_view proxy);
// A bypass list of the Windows form (";" between names, "<local>") in the form libcurl reads.
std::string CurlBypassList(std::string_view list);
// The proxy of a client and its bypass list: the given ones, else the environment's.
void ChooseProxy(const TWinHttpOptions& options, std::string& proxy, std::string& bypass);

// Checks a host text ("name", "name:port", "[v6]", "[v6]:port"); host keeps the name (v6 in
// brackets), port the number written after it (0 when none). False for anything else.
bool ParseHost(const AnsiString& text, AnsiString& host, std::uint16_t& port);
// A path as it may stand in a URL: bytes outside the characters a URL path and query carry are
// written as %XX, and so is a "%" that does not start an escape.
std::string EncodeUrlPath(std::string_view path);

} // namespace txdv::vel
