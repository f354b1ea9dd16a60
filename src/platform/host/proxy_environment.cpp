#include "platform/host/host.h"

namespace norvane {
namespace {

// The first of the two spellings that is set and not empty.
std::string environmentValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value = environmentVariable(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

ProxyEnvironment processProxyEnvironment() {
  return {environmentValue("HTTP_PROXY", "http_proxy"),
          environmentValue("HTTPS_PROXY", "https_proxy"), environmentValue("NO_PROXY", "no_proxy")};
}

}  // namespace norvane
