// The control stream's URL built from a server URL as typed: any text gives a URL or the parse
// error without a fault, and a URL given is a stream URL: "wss" exactly for "https", the stream's
// path and no fragment.
#include <boost/url/parse.hpp>
#include <string>

#include "agent/stream_url.h"
#include "fuzz_check.h"

namespace {

bool isHttps(std::string_view url) {
  if (url.size() < 6) return false;
  for (size_t i = 0; i < 5; ++i) {
    if ((url[i] | 0x20) != "https"[i]) return false;
  }
  return url[5] == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string serverURL(fuzz::text(data, size));
  Result<std::string> stream = streamURL(serverURL);
  if (!stream) {
    fuzz::check(stream.error().message().starts_with("invalid server URL: "), "the parse error");
    return 0;
  }
  auto parsed = boost::urls::parse_uri(*stream);
  if (!parsed) fuzz::fail("a stream URL parses");
  fuzz::check(parsed->scheme() == (isHttps(serverURL) ? "wss" : "ws"), "wss for https only");
  fuzz::check(parsed->encoded_path() == "/ws/agent", "the stream's path");
  fuzz::check(!parsed->has_fragment(), "no fragment");
  return 0;
}
