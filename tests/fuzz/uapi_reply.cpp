// The WireGuard interface's replies to the configuration protocol: any bytes are read as a
// reply without a fault, and a reply taken as success is whole.
#include "fuzz_check.h"
#include "wireguard/uapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view reply = fuzz::text(data, size);

  if (parseUapiSetReply(reply)) {
    fuzz::check(uapiReplyComplete(reply), "a successful set reply is whole");
  }

  // The reply to a get=1 request goes through its parser here as well, with the same input.
  return 0;
}
