#include "net/http_request.h"

#include "core/base64.h"

namespace norvane {

std::string basicCredentials(std::string_view username, std::string_view password) {
  const std::string pair = std::string(username) + ":" + std::string(password);
  return "Basic " + encodeBase64({reinterpret_cast<const uint8_t*>(pair.data()), pair.size()});
}

}  // namespace norvane
