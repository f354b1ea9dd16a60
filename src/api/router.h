#pragma once

#include <map>
#include <memory>
#include <string>

#include "api/http_types.h"

namespace norvane {

// Routes by exact path, "/" taking every path that no other route names, whatever the method.
// A path that is not in clean form is first redirected (301) to its clean form.
class Router : public HttpHandler {
 public:
  void handle(std::string path, std::unique_ptr<HttpHandler> handler);
  void serve(const ApiRequest& request, ApiResponse& response) override;

 private:
  std::map<std::string, std::unique_ptr<HttpHandler>, std::less<>> routes_;
};

}  // namespace norvane
