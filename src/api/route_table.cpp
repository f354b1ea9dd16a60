#include "api/route_table.h"

#include <set>
#include <string_view>

#include "api/browser_guard.h"
#include "api/handlers.h"
#include "api/replies.h"
#include "api/request_target.h"
#include "api/router.h"
#include "api/sso_sign_in.h"
#include "api/static_files.h"

namespace norvane {
namespace {

// Owns the pending sign-in that the two single-sign-on endpoints share.
class RouteTable : public HttpHandler {
 public:
  RouteTable(AgentState& state, const std::vector<EmbeddedFile>& staticFolder, int64_t port)
      : pending_(state.services().clock) {
    auto router = std::make_unique<Router>();
    // Read-only and open to any origin, and to links from outside the browser.
    router->handle("/api/status", withCORS(statusHandler(state)));
    router->handle("/api/v1/health", withCORS(healthHandler(state)));
    // Endpoints that change something, or begin a sign-in, answer the dashboard's own page only.
    router->handle("/api/autostart", requireSameOrigin(autostartHandler(state)));
    router->handle("/api/sso/start", requireSameOrigin(ssoStartHandler(state, port, pending_)));
    router->handle("/api/connect", requireSameOrigin(connectHandler(state)));
    router->handle("/api/disconnect", requireSameOrigin(disconnectHandler(state)));
    router->handle("/api/logout", requireSameOrigin(logoutHandler(state)));
    router->handle("/api/exit-node", requireSameOrigin(exitNodeHandler(state)));
    // The control plane's page sends the browser here, so it comes from another site by
    // design; the pending sign-in guards it instead, and only the whole window may come.
    router->handle("/sso-complete", requireTopLevelNavigation(ssoCompleteHandler(state, pending_)));
    // The dashboard, also from a bookmark or a typed address.
    router->handle("/", std::make_unique<StaticFiles>(staticFolder));
    root_ = requireLocalHost(std::move(router));
  }

  void serve(const ApiRequest& request, ApiResponse& response) override {
    root_->serve(request, response);
  }

 private:
  PendingSignIn pending_;
  std::unique_ptr<HttpHandler> root_;
};

}  // namespace

std::unique_ptr<HttpHandler> buildRouteTable(AgentState& state,
                                             const std::vector<EmbeddedFile>& staticFolder,
                                             int64_t port) {
  return std::make_unique<RouteTable>(state, staticFolder, port);
}

bool isSlowRequest(const ApiRequest& request) {
  static const std::set<std::string_view> slow = {"/api/autostart",  "/api/connect",
                                                  "/api/disconnect", "/api/logout",
                                                  "/api/exit-node",  "/sso-complete"};
  // A path that is not in clean form is only redirected.
  std::optional<RequestTarget> target = parseRequestTarget(request.target);
  return target && slow.contains(target->path);
}

}  // namespace norvane
