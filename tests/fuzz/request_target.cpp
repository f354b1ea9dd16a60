// The local API's request targets. Any target splits or is refused without a fault; a clean
// path is clean (cleaning it again changes nothing); an escaped path comes back from the target
// parser as it was, as the router's redirects rely on; and a query value escaped as the
// single sign-on URLs escape it is read back unchanged.
#include <string>

#include "agent/sso_urls.h"
#include "api/request_target.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view input = fuzz::text(data, size);

  if (std::optional<RequestTarget> target = parseRequestTarget(input)) {
    fuzz::check(!target->path.empty() && target->path.front() == '/', "a path is rooted");
    fuzz::check(input.ends_with(target->rawQuery), "the raw query is the target's tail");
  }

  const std::string clean = cleanRequestPath(input);
  fuzz::check(clean.front() == '/', "a clean path is rooted");
  fuzz::check(cleanRequestPath(clean) == clean, "a clean path stays as it is");
  fuzz::check(clean.find("//") == std::string::npos, "no empty segment");
  fuzz::check(cleanPath(cleanPath(input)) == cleanPath(input), "cleanPath is idempotent");

  const std::string escaped = escapePath("/" + std::string(input));
  std::optional<RequestTarget> back = parseRequestTarget(escaped);
  if (!back) fuzz::fail("an escaped path parses");
  fuzz::check(back->path == "/" + std::string(input), "an escaped path decodes to itself");
  fuzz::check(back->rawQuery.empty(), "an escaped path has no query");

  std::optional<std::string> value = firstQueryValue("x=1&code=" + queryEscape(input), "code");
  fuzz::check(value == input, "an escaped query value reads back");
  (void)firstQueryValue(input, "code");
  return 0;
}
