// The JSON bodies of the local API's requests: any bytes decode or give an error text for the
// 400 answer, and what follows the first JSON value never changes what was decoded.
#include <string>

#include "api/request_bodies.h"
#include "fuzz_check.h"

namespace norvane {
namespace {

template <typename Decode, typename Same>
void checkBody(std::string_view body, Decode decode, Same same) {
  auto first = decode(body);
  if (!first) {
    fuzz::check(!first.error().message().empty(), "an error has a text");
    return;
  }
  const std::string longer = std::string(body) + " ]\"{";
  auto again = decode(longer);
  if (!again) fuzz::fail("bytes after the first value are ignored");
  fuzz::check(same(*first, *again), "bytes after the first value change nothing");
}

}  // namespace
}  // namespace norvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view body = fuzz::text(data, size);
  checkBody(body, decodeConnectRequest, [](const ConnectRequest& a, const ConnectRequest& b) {
    return a.username == b.username && a.password == b.password && a.serverURL == b.serverURL;
  });
  checkBody(body, decodeExitNodeRequest, [](const ExitNodeRequest& a, const ExitNodeRequest& b) {
    return a.exitNodeID == b.exitNodeID;
  });
  checkBody(body, decodeAutostartRequest, [](const AutostartRequest& a, const AutostartRequest& b) {
    return a.enabled == b.enabled;
  });
  return 0;
}
