// Winsock comes before <windows.h> for the keepalive settings structure of <mstcpip.h>.
#include <winsock2.h>

#include <mstcpip.h>

#include "platform/winhttp/winhttp_support.h"

#include "core/text.h"
#include "net/ip_address.h"
#include "platform/host/host.h"
#include "platform/system_error/system_error.h"

#include <algorithm>

namespace norvane::winhttp {

namespace {

// Texts for the WinHTTP codes a client meets most, for WinHTTP builds whose winhttp.dll carries
// no message table (Wine's).
const char* commonWinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name cannot be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred (certificate not trusted or invalid)";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "A security error occurred in the secure channel";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    default:
      return nullptr;
  }
}

}  // namespace

Error winHttpError(std::string_view what, DWORD code) {
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
  const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  std::string text = windowsErrorText(code, own ? GetModuleHandleW(L"winhttp.dll") : nullptr);
  if (const char* common = commonWinHttpText(code); common && text == systemErrorText("", code)) {
    text = systemErrorText(common, code);
  }
  return Error(std::string(what) + ": " + text);
}

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
}

Result<Target> targetOf(const boost::urls::url_view& url, std::string_view plainScheme,
                        std::string_view secureScheme) {
  std::string scheme = asciiLowercase(url.scheme());
  Target t;
  t.scheme = scheme;
  if (scheme == secureScheme) {
    t.secure = true;
  } else if (scheme != plainScheme) {
    return fail("unsupported protocol scheme \"" + scheme + "\"");
  }
  if (url.encoded_host().empty()) return fail("no host in URL");
  t.host = toUtf16(url.host_type() == boost::urls::host_type::ipv6 ||
                           url.host_type() == boost::urls::host_type::ipvfuture
                       ? std::string(url.encoded_host())
                       : url.host());
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) return fail("invalid port \"" + std::string(url.port()) + "\"");
    t.port = url.port_number();
  } else {
    t.port = t.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  }
  std::string path =
      url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) {
    path += '?';
    path += url.encoded_query();
  }
  t.pathAndQuery = toUtf16(path);
  return t;
}

namespace {

// WINHTTP_OPTION_TCP_KEEPALIVE arrived with Windows 10 2004; older headers lack the constant.
#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
constexpr DWORD WINHTTP_OPTION_TCP_KEEPALIVE = 152;
#endif

// Keeps a quiet connection alive through middleboxes and notices a dead peer; older WinHTTP
// versions reject the option, which costs nothing but the probes.
void enableTcpKeepalive(HINTERNET session) {
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 30 * 1000;
  settings.keepaliveinterval = 10 * 1000;
  WinHttpSetOption(session, WINHTTP_OPTION_TCP_KEEPALIVE, &settings, sizeof settings);
}

}  // namespace

Result<std::unique_ptr<Session>> openSession(const Target& target) {
  auto proxy =
      selectProxy(processProxyEnvironment(), target.scheme, toUtf8(target.host), target.port);
  if (!proxy) return fail(Error::wrap("choosing a proxy", proxy.error()));
  auto out = std::make_unique<Session>();
  if (!*proxy) {
    out->session.reset(WinHttpOpen(L"NorvaneVPN", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  } else {
    const ProxyServer& p = **proxy;
    const std::string address = joinHostPort(p.host, p.port);
    if (p.kind == ProxyServer::Kind::socks5) {
      return fail("socks5 proxy " + address + " cannot be used: WinHTTP has no SOCKS5 support");
    }
    out->session.reset(WinHttpOpen(L"NorvaneVPN", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                   toUtf16(address).c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (p.credentials) {
      out->proxyUsername = toUtf16(p.credentials->username);
      out->proxyPassword = toUtf16(p.credentials->password);
    }
  }
  if (out->session.get() == nullptr) return fail(winHttpError("WinHttpOpen", GetLastError()));
  enableTcpKeepalive(out->session.get());
  out->connection.reset(WinHttpConnect(out->session.get(), target.host.c_str(), target.port, 0));
  if (out->connection.get() == nullptr) return fail(winHttpError("WinHttpConnect", GetLastError()));
  return out;
}

Result<void> prepareRequest(HINTERNET request, const Session& session, const HttpHeaders& headers) {
  if (!session.proxyUsername.empty()) {
    // The options answer the proxy's challenge, whatever its scheme. Basic credentials set
    // up front also go with the first request, where the WinHTTP version allows it.
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME,
                          const_cast<wchar_t*>(session.proxyUsername.c_str()),
                          static_cast<DWORD>(session.proxyUsername.size())) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD,
                          const_cast<wchar_t*>(session.proxyPassword.c_str()),
                          static_cast<DWORD>(session.proxyPassword.size()))) {
      return fail(winHttpError("setting the proxy credentials", GetLastError()));
    }
    WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                          session.proxyUsername.c_str(), session.proxyPassword.c_str(), nullptr);
  }
  if (headers.empty()) return {};
  std::wstring block;
  for (const auto& [name, value] : headers) {
    // A line break in a header would let a value smuggle further headers into the request.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid header field \"" + name + "\"");
    }
    block += toUtf16(name) + L": " + toUtf16(value) + L"\r\n";
  }
  if (!WinHttpAddRequestHeaders(request, block.c_str(), static_cast<DWORD>(block.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(winHttpError("WinHttpAddRequestHeaders", GetLastError()));
  }
  return {};
}

Result<int> statusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(winHttpError("reading the status code", GetLastError()));
  }
  return static_cast<int>(status);
}

}  // namespace norvane::winhttp
