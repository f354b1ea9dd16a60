#pragma once

// Pieces shared by the WinHTTP implementations of the WebSocket and HTTP clients. Windows only.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/url/url_view.hpp>

#include "core/error.h"
#include "platform/start_thread.h"
#include "platform/websocket/websocket.h"
#include "platform/windows_text.h"

namespace norvane::winhttp {

using Clock = std::chrono::steady_clock;

// "<what>: <WinHTTP's or the system's text for code>".
Error winHttpError(std::string_view what, DWORD code);

// An HINTERNET closed exactly once, by whichever thread gets there first.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HINTERNET get() const { return h_.load(); }
  void reset(HINTERNET h) {
    close();
    h_.store(h);
  }
  // Returns true for the one call that actually closed the handle.
  bool close() {
    HINTERNET h = h_.exchange(nullptr);
    if (h == nullptr) return false;
    WinHttpCloseHandle(h);
    return true;
  }

 private:
  std::atomic<HINTERNET> h_{nullptr};
};

// Runs `work` on a thread of its own and waits for it until `deadline`. When the deadline passes
// first, it calls `abandon`, which closes the handle that `work` blocks on, and returns nothing.
// Closing the handle is how WinHTTP aborts a synchronous call, but not every WinHTTP version
// (Wine's, for one) honours it, so the caller does not wait for that: the thread finishes on its
// own time, and `work` must own (by value or shared pointer) everything it touches. T is a
// Result, which carries the error when no thread can be started.
template <typename T, typename Work, typename Abandon>
std::optional<T> runUntil(Clock::time_point deadline, Work work, Abandon abandon) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    startThread([shared, work = std::move(work)]() mutable {
      T result = work();
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return T(fail(std::string("starting a thread: ") + e.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
    lock.unlock();
    abandon();
    return std::nullopt;
  }
  return std::move(shared->result);
}

// Milliseconds left until `deadline` as WinHTTP's int timeouts take them, at least 1.
int millisecondsLeft(Clock::time_point deadline);

// What WinHttpConnect and WinHttpOpenRequest need of a URL.
struct Target {
  std::string scheme;  // lower case
  bool secure = false;
  std::wstring host;  // IPv6 literals keep their brackets, as WinHTTP's Host header needs
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// `secureScheme` and `plainScheme` are the two schemes accepted ("https"/"http", "wss"/"ws").
Result<Target> targetOf(const boost::urls::url_view& url, std::string_view plainScheme,
                        std::string_view secureScheme);

// A WinHTTP session for requests to the target, through the proxy that the environment chooses
// for it, and the connection handle to the target's host. An http proxy's credentials are kept
// to be set on each request; WinHTTP cannot speak SOCKS5, so a socks5 proxy is an error.
struct Session {
  Handle session;
  Handle connection;
  std::wstring proxyUsername;
  std::wstring proxyPassword;
};
Result<std::unique_ptr<Session>> openSession(const Target& target);

// Sets the proxy credentials (if any) and the extra headers on a request.
Result<void> prepareRequest(HINTERNET request, const Session& session, const HttpHeaders& headers);

// The numeric status code of a received response.
Result<int> statusCode(HINTERNET request);

}  // namespace norvane::winhttp
