#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

// Header fields in the order they are sent; names compare without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// The value of a Basic Authorization or Proxy-Authorization header.
std::string basicCredentials(std::string_view username, std::string_view password);

}  // namespace norvane
