#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

// The JSON bodies of the local API's requests. Only the first JSON value of a body is read and
// what follows it is ignored; an empty body is an error. The error's text is the decoder's
// message, fit for a 400 answer.

struct ConnectRequest {
  std::string username;
  std::string password;
  std::string serverURL;
};

struct ExitNodeRequest {
  int64_t exitNodeID = 0;
};

struct AutostartRequest {
  bool enabled = false;
};

Result<ConnectRequest> decodeConnectRequest(std::string_view body);
Result<ExitNodeRequest> decodeExitNodeRequest(std::string_view body);
Result<AutostartRequest> decodeAutostartRequest(std::string_view body);

}  // namespace norvane
