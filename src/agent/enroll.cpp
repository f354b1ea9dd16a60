#include "agent/enroll.h"

#include <shared_mutex>

#include "agent/registration_message.h"
#include "core/text.h"
#include "crypto/wireguard_key.h"

namespace norvane {

namespace {

constexpr std::string_view kFallbackHostName = "employee-laptop";

}  // namespace

Result<void> enroll(AgentState& state, const std::map<std::string, std::string>& extra) {
  std::string name = state.services().host.hostName().value_or("");
  if (name.empty()) name = kFallbackHostName;
  const auto fields = registrationFields(name, keyToBase64(state.pubKey), extra);

  HttpRequest request;
  request.method = "POST";
  {
    std::shared_lock lock(state.mu);
    request.url = state.serverURL + "/api/v1/nodes/register";
  }
  request.headers = {{"Content-Type", "application/json"}};
  request.body = encodeRegistrationRequest(fields);

  Result<HttpResponse> response = state.services().http.send(request);
  if (!response) return fail(Error::wrap("control plane unreachable", response.error()));
  if (response->status != 200)
    return fail("enrollment failed: " + std::string(trimSpace(response->body)));
  Result<std::string> token = decodeRegistrationReply(response->body);
  if (!token) return fail(token.error());

  state.saveToken(*token);
  (void)state.autostart()
      .Enable();  // start at login is a convenience; enrollment has succeeded either way
  return {};
}

}  // namespace norvane
