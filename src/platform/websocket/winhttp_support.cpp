// Winsock comes before <windows.h> for the keepalive settings structure of <mstcpip.h>.
#include <winsock2.h>

#include <mstcpip.h>

#include "platform/websocket/winhttp_support.h"

#include <algorithm>
#include <cstdio>

namespace norvane::winhttp {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Error systemError(std::string_view what, DWORD code) {
  // WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
  bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(flags, own ? GetModuleHandleW(L"winhttp.dll") : nullptr, code, 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "error %lu", static_cast<unsigned long>(code));
  text = text.empty() ? std::string(suffix) : text + " (" + suffix + ")";
  return Error(std::string(what) + ": " + text);
}

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
}

Result<Target> targetOf(const boost::urls::url_view& url, std::string_view plainScheme,
                        std::string_view secureScheme) {
  std::string scheme(url.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Target t;
  if (scheme == secureScheme) {
    t.secure = true;
  } else if (scheme != plainScheme) {
    return Error("unsupported protocol scheme \"" + scheme + "\"");
  }
  if (url.encoded_host().empty()) return Error("no host in URL");
  t.host = widen(url.host_type() == boost::urls::host_type::ipv6 ||
                         url.host_type() == boost::urls::host_type::ipvfuture
                     ? std::string(url.encoded_host())
                     : url.host());
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) return Error("invalid port \"" + std::string(url.port()) + "\"");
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
  t.pathAndQuery = widen(path);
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

Result<std::unique_ptr<Session>> openSession(const boost::urls::url_view& url,
                                             const Target& target) {
  (void)url;
  auto out = std::make_unique<Session>();
  out->session.reset(WinHttpOpen(L"NorvaneVPN", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (out->session.get() == nullptr) return systemError("WinHttpOpen", GetLastError());
  enableTcpKeepalive(out->session.get());
  out->connection.reset(WinHttpConnect(out->session.get(), target.host.c_str(), target.port, 0));
  if (out->connection.get() == nullptr) return systemError("WinHttpConnect", GetLastError());
  return out;
}

Status prepareRequest(HINTERNET request, const Session& session, const HttpHeaders& headers) {
  const ProxyCredentials& credentials = session.proxyCredentials;
  if (!credentials.username.empty()) {
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME,
                          const_cast<wchar_t*>(credentials.username.c_str()),
                          static_cast<DWORD>(credentials.username.size())) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD,
                          const_cast<wchar_t*>(credentials.password.c_str()),
                          static_cast<DWORD>(credentials.password.size()))) {
      return systemError("setting the proxy credentials", GetLastError());
    }
  }
  if (headers.empty()) return ok;
  std::wstring block;
  for (const auto& [name, value] : headers) {
    // A line break in a header would let a value smuggle further headers into the request.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error("invalid header field \"" + name + "\"");
    }
    block += widen(name) + L": " + widen(value) + L"\r\n";
  }
  if (!WinHttpAddRequestHeaders(request, block.c_str(), static_cast<DWORD>(block.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return systemError("WinHttpAddRequestHeaders", GetLastError());
  }
  return ok;
}

Result<int> statusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return systemError("reading the status code", GetLastError());
  }
  return static_cast<int>(status);
}

}  // namespace norvane::winhttp
