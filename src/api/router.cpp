#include "api/router.h"

#include "api/replies.h"
#include "api/request_target.h"

namespace norvane {

void Router::handle(std::string path, std::unique_ptr<HttpHandler> handler) {
  routes_[std::move(path)] = std::move(handler);
}

void Router::serve(const ApiRequest& request, ApiResponse& response) {
  std::optional<RequestTarget> target = parseRequestTarget(request.target);
  if (!target) return writeError(response, 400, "400 Bad Request");
  const std::string clean = cleanRequestPath(target->path);
  if (clean != target->path) {
    std::string location = escapePath(clean);
    if (!target->rawQuery.empty()) location += "?" + target->rawQuery;
    return writeRedirect(request, response, location, 301);
  }
  auto route = routes_.find(clean);
  if (route == routes_.end()) route = routes_.find("/");
  if (route == routes_.end()) return writeError(response, 404, "404 page not found");
  ApiRequest routed = request;
  routed.path = std::move(target->path);
  routed.rawQuery = std::move(target->rawQuery);
  route->second->serve(routed, response);
}

}  // namespace norvane
