#include <optional>
#include <system_error>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/start_thread.h"
#include "platform/websocket/websocket.h"
#include "platform/winhttp/winhttp_support.h"

namespace norvane {
namespace {

using namespace winhttp;

constexpr DWORD kCloseAnswerSeconds = 1;
constexpr DWORD kReadChunk = 64 * 1024;

// "45 seconds" for the shipped limit; a test's shorter one in milliseconds.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

Error closedError() { return Error("websocket: use of closed connection"); }

// Answers the server's close frame with the same code and no reason, then names the code.
Error answerClose(HINTERNET socket) {
  USHORT code = 0;
  char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH + 1] = {};
  DWORD reasonLength = 0;
  DWORD rc =
      WinHttpWebSocketQueryCloseStatus(socket, &code, reason, sizeof reason - 1, &reasonLength);
  if (rc != NO_ERROR) return winHttpError("websocket: reading the close status", rc);
  // A close frame without a code reads as 1005 (some WinHTTP versions report 0); it is answered
  // with WinHTTP's "no status" value, so that the answer carries no code either.
  if (code == 0) code = WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS;
  DWORD seconds = kCloseAnswerSeconds;
  WinHttpSetOption(socket, WINHTTP_OPTION_WEB_SOCKET_CLOSE_TIMEOUT, &seconds, sizeof seconds);
  WinHttpWebSocketClose(socket, code, nullptr, 0);
  std::string text = "websocket: close " + std::to_string(code);
  if (reasonLength > 0) text += ": " + std::string(reason, reasonLength);
  return Error(text);
}

// What the connection and the thread running a blocking receive share. The thread holds it
// too, so that close() can leave a receive behind that WinHTTP has not yet given up.
struct StreamState {
  std::unique_ptr<Session> session;
  Handle socket;
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::optional<Result<std::string>> outcome;
};

// Receives fragments until a whole message (or the close frame) has arrived.
Result<std::string> receiveMessage(StreamState& state) {
  std::string message;
  for (;;) {
    HINTERNET socket = state.socket.get();
    if (socket == nullptr) return fail(closedError());
    size_t used = message.size();
    message.resize(used + kReadChunk);
    DWORD got = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    DWORD rc = WinHttpWebSocketReceive(socket, message.data() + used, kReadChunk, &got, &type);
    if (rc != NO_ERROR) {
      if (state.socket.get() == nullptr) return fail(closedError());
      return fail(winHttpError("websocket: read", rc));
    }
    message.resize(used + got);
    switch (type) {
      case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
      case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE:
        continue;
      case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
      case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
        return message;
      case WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE:
        return fail(answerClose(socket));
      default:
        return fail("websocket: unexpected frame type " + std::to_string(type));
    }
  }
}

class WinHttpStream final : public StreamConnection {
 public:
  WinHttpStream(std::unique_ptr<Session> session, HINTERNET socket)
      : state_(std::make_shared<StreamState>()) {
    state_->session = std::move(session);
    state_->socket.reset(socket);
  }
  ~WinHttpStream() override { close(); }

  // The receive runs on a thread of its own while this one waits for it or for close(): some
  // WinHTTP versions (Wine's among them) do not end a blocked receive when its handle closes.
  Result<std::string> readMessage() override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return fail(closedError());
      state_->outcome.reset();
    }
    try {
      startThread([state = state_] {
        Result<std::string> result = receiveMessage(*state);
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(result);
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("websocket: starting the reader: ") + e.what());
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->closed || state_->outcome.has_value(); });
    if (state_->closed) return fail(closedError());
    return std::move(*state_->outcome);
  }

  void close() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_all();
    state_->socket.close();
  }

 private:
  std::shared_ptr<StreamState> state_;
};

// The handshake on the calling thread; `request` receives the request handle so that another
// thread can abort the handshake by closing it.
Result<std::shared_ptr<StreamConnection>> handshake(const Target& target,
                                                    const HttpHeaders& headers,
                                                    Clock::time_point deadline, Handle& request) {
  auto session = openSession(target);
  if (!session) return fail(session.error());

  request.reset(WinHttpOpenRequest(
      (*session)->connection.get(), L"GET", target.pathAndQuery.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET r = request.get();
  if (r == nullptr) return fail(winHttpError("WinHttpOpenRequest", GetLastError()));
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(r, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
      !WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects)) {
    return fail(winHttpError("preparing the handshake", GetLastError()));
  }
  if (Result<void> prepared = prepareRequest(r, **session, headers); !prepared) {
    return fail(prepared.error());
  }
  // Each step may use what is left of the budget; runUntil holds their sum to it.
  int left = millisecondsLeft(deadline);
  WinHttpSetTimeouts(r, left, left, left, left);
  if (!WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail(winHttpError("sending the handshake", GetLastError()));
  }
  if (!WinHttpReceiveResponse(r, nullptr)) {
    return fail(winHttpError("receiving the handshake answer", GetLastError()));
  }
  auto status = statusCode(r);
  if (!status) return fail(status.error());
  if (*status != 101) return fail("bad handshake: status " + std::to_string(*status));
  HINTERNET socket = WinHttpWebSocketCompleteUpgrade(r, 0);
  if (socket == nullptr) return fail(winHttpError("bad handshake", GetLastError()));
  return std::shared_ptr<StreamConnection>(
      std::make_shared<WinHttpStream>(std::move(*session), socket));
}

}  // namespace

Result<std::shared_ptr<StreamConnection>> dialWebSocketWithin(const std::string& url,
                                                              const HttpHeaders& headers,
                                                              std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("parse \"" + url + "\": " + parsed.error().message());
  boost::urls::url u = *parsed;
  // Credentials in the URL would otherwise go to the server in the clear or be ignored.
  if (u.has_userinfo()) return fail("websocket: URL must not carry user information");
  auto target = targetOf(u, "ws", "wss");
  if (!target) return fail(Error::wrap("websocket", target.error()));

  auto request = std::make_shared<Handle>();
  auto conn = runUntil<Result<std::shared_ptr<StreamConnection>>>(
      deadline, [=, t = *target] { return handshake(t, headers, deadline, *request); },
      [request] { request->close(); });
  if (!conn) return fail("websocket: dial timed out after " + durationText(limit));
  if (!*conn) return fail(Error::wrap("websocket: dial", conn->error()));
  return std::move(*conn);
}

Result<std::shared_ptr<StreamConnection>> dialWebSocket(const std::string& url,
                                                        const HttpHeaders& headers) {
  return dialWebSocketWithin(url, headers, std::chrono::seconds(45));
}

}  // namespace norvane
