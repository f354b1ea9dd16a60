#include "agent/enroll.h"

#include <shared_mutex>

#include "agent/registration_message.h"
#include "autostart/autostart.h"
#include "crypto/wireguard_key.h"
#include "platform/host/host.h"
#include "platform/http_client/http_client.h"

namespace norvane {

namespace {

constexpr std::string_view kFallbackHostName = "employee-laptop";

// The length of the Unicode white-space character (as Go's strings.TrimSpace knows them) that
// starts at text[pos], or 0.
std::size_t spaceAt(std::string_view text, std::size_t pos) {
  static constexpr std::string_view wide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  const char c = text[pos];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : wide)
    if (text.substr(pos, w.size()) == w) return w.size();
  return 0;
}

std::size_t spaceEndingAt(std::string_view text, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n)
    if (spaceAt(text, end - n) == n) return n;
  return 0;
}

std::string trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = spaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = spaceEndingAt(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

Status enroll(AgentState& state, const std::map<std::string, std::string>& extra) {
  std::string name = hostName().value_or("");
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

  Result<HttpResponse> response = sendHttpRequest(request);
  if (!response) return Error::wrap("control plane unreachable", response.error());
  if (response->status != 200) return Error("enrollment failed: " + trimWhiteSpace(response->body));
  Result<std::string> token = decodeRegistrationReply(response->body);
  if (!token) return token.error();

  state.saveToken(*token);
  (void)Enable();  // start at login is a convenience; enrollment has succeeded either way
  return ok;
}

}  // namespace norvane
