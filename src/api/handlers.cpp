#include "api/handlers.h"

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "agent/enroll.h"
#include "agent/sso_urls.h"
#include "api/replies.h"
#include "api/request_bodies.h"
#include "api/request_target.h"
#include "core/shared_run.h"
#include "crypto/wireguard_key.h"
#include "json/writer.h"

namespace norvane {
namespace {

class FunctionHandler : public HttpHandler {
 public:
  using Serve = std::function<void(const ApiRequest&, ApiResponse&)>;
  explicit FunctionHandler(Serve serve) : serve_(std::move(serve)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    serve_(request, response);
  }

 private:
  Serve serve_;
};

std::unique_ptr<HttpHandler> handler(FunctionHandler::Serve serve) {
  return std::make_unique<FunctionHandler>(std::move(serve));
}

void writeStatusWord(ApiResponse& response, std::string_view word) {
  json::Writer w;
  w.beginObject();
  w.key("status");
  w.string(word);
  w.endObject();
  writeJSON(response, w.text());
}

// The status answer's JSON from the state; the caller holds the state's lock.
std::string encodeStatus(const AgentState& state, bool autostart) {
  json::Writer w;
  w.beginObject();
  w.key("autostart");
  w.boolean(autostart);
  w.key("connected");
  w.boolean(state.connected);
  w.key("dns_domains");
  w.stringList(state.dnsDomains);
  w.key("dns_servers");
  w.stringList(state.dnsServers);
  w.key("enrolled");
  w.boolean(!state.deviceToken.empty());
  w.key("exit_nodes");
  writeExitNodes(w, state.exitNodes);
  w.key("peers_count");
  w.integer(state.peersCount);
  w.key("public_key");
  w.string(keyToBase64(state.pubKey));
  w.key("selected_exit_id");
  w.integer(state.selectedExitID);
  w.key("server_url");
  w.string(state.serverURL);
  w.key("virtual_ip");
  w.string(state.virtualIP);
  // Only while the last application failed, so that the usual answer keeps its form.
  if (state.wireguardError) {
    w.key("wireguard_error");
    w.string(*state.wireguardError);
  }
  w.endObject();
  return w.take();
}

}  // namespace

std::unique_ptr<HttpHandler> statusHandler(AgentState& state) {
  // The start-at-login query is a child process: polls that come while one runs share the next
  // run instead of starting one each, and no poll holds the state's lock while it waits. Each run
  // waits a moment for the polls answered by the run before, which come back a moment apart.
  constexpr std::chrono::milliseconds kGather(10);
  auto autostart = std::make_shared<SharedRun<bool>>(
      [&state] { return state.autostart().IsEnabled(); }, kGather);
  return handler([&state, autostart](const ApiRequest&, ApiResponse& response) {
    auto answer = [&state](ApiResponse& r, bool enabled) {
      // One consistent snapshot: the lock is held until the answer is complete.
      std::shared_lock lock(state.mu);
      writeJSON(r, encodeStatus(state, enabled));
    };
    ApiResponse::Sender send = response.takeSender();
    if (!send) return answer(response, autostart->fresh());
    autostart->whenFresh([answer, head = response, send = std::move(send)](bool enabled) mutable {
      ApiResponse r = head;
      answer(r, enabled);
      send(std::move(r));
    });
  });
}

std::unique_ptr<HttpHandler> healthHandler(AgentState& state) {
  return handler([&state](const ApiRequest&, ApiResponse& response) {
    std::shared_lock lock(state.mu);
    json::Writer w;
    w.beginObject();
    w.key("dns_domains");
    w.stringList(state.dnsDomains);
    w.key("virtual_ip");
    w.string(state.virtualIP);
    w.key("vpn_connected");
    w.boolean(state.connected);
    w.endObject();
    writeJSON(response, w.text());
  });
}

std::unique_ptr<HttpHandler> autostartHandler(AgentState& state) {
  return handler([&state](const ApiRequest& request, ApiResponse& response) {
    if (request.method == "POST") {
      // A body that does not decode changes nothing and is not reported.
      if (Result<AutostartRequest> body = decodeAutostartRequest(request.body)) {
        body->enabled ? state.autostart().Enable() : state.autostart().Disable();
      }
    }
    json::Writer w;
    w.beginObject();
    w.key("enabled");
    w.boolean(state.autostart().IsEnabled());
    w.endObject();
    writeJSON(response, w.text());
  });
}

std::unique_ptr<HttpHandler> ssoStartHandler(AgentState& state, int64_t port,
                                             PendingSignIn& pending) {
  return handler([&state, port, &pending](const ApiRequest& request, ApiResponse& response) {
    const std::string callback = ssoCallbackURL(static_cast<int>(port));
    std::string serverURL;
    {
      std::shared_lock lock(state.mu);
      serverURL = state.serverURL;
    }
    pending.begin();
    writeRedirect(request, response, ssoLoginURL(serverURL, callback), 302);
  });
}

std::unique_ptr<HttpHandler> ssoCompleteHandler(AgentState& state, PendingSignIn& pending) {
  return handler([&state, &pending](const ApiRequest& request, ApiResponse& response) {
    std::optional<std::string> code = firstQueryValue(request.rawQuery, "code");
    if (!code || code->empty()) return writeError(response, 400, "Missing SSO code");
    // Any web page could send the browser here with a code of its own choosing; only the
    // answer to a sign-in begun from the dashboard is taken.
    std::optional<Result<void>> enrolled = pending.complete([&] {
      return enroll(state, {{"device_auth_code", *code}});
    });
    if (!enrolled) {
      return writeError(
          response, 403,
          "403 Forbidden: no single sign-on is in progress; start it again from the dashboard");
    }
    if (!*enrolled) return writeError(response, 401, enrolled->error().message());
    state.startTunnel();
    writeRedirect(request, response, "/", 302);
  });
}

std::unique_ptr<HttpHandler> connectHandler(AgentState& state) {
  return handler([&state](const ApiRequest& request, ApiResponse& response) {
    Result<ConnectRequest> body = decodeConnectRequest(request.body);
    if (!body) return writeError(response, 400, body.error().message());
    if (!body->serverURL.empty()) {
      std::string url = body->serverURL;
      if (url.back() == '/') url.pop_back();
      std::unique_lock lock(state.mu);
      state.serverURL = std::move(url);
    }
    if (!body->username.empty()) {
      Result<void> enrolled =
          enroll(state, {{"username", body->username}, {"password", body->password}});
      if (!enrolled) return writeError(response, 401, enrolled.error().message());
    }
    state.startTunnel();
    writeStatusWord(response, "connecting");
  });
}

std::unique_ptr<HttpHandler> disconnectHandler(AgentState& state) {
  return handler([&state](const ApiRequest&, ApiResponse& response) {
    state.stopTunnel();
    writeStatusWord(response, "disconnected");
  });
}

std::unique_ptr<HttpHandler> logoutHandler(AgentState& state) {
  return handler([&state](const ApiRequest&, ApiResponse& response) {
    state.stopTunnel();
    state.clearToken();
    writeStatusWord(response, "logged_out");
  });
}

std::unique_ptr<HttpHandler> exitNodeHandler(AgentState& state) {
  return handler([&state](const ApiRequest& request, ApiResponse& response) {
    Result<ExitNodeRequest> body = decodeExitNodeRequest(request.body);
    if (!body) return writeError(response, 400, body.error().message());
    std::shared_ptr<const KeptSync> last;
    {
      std::unique_lock lock(state.mu);
      state.selectedExitID = body->exitNodeID;
      last = state.lastPayload;
    }
    if (last) state.applySync(last);
    json::Writer w;
    w.beginObject();
    w.key("selected_exit_id");
    w.integer(body->exitNodeID);
    w.endObject();
    writeJSON(response, w.text());
  });
}

}  // namespace norvane
