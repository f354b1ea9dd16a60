#include "agent/agent_state.h"

#include <string_view>

#include "core/text.h"
#include "platform/files/files.h"
#include "platform/files/temporary_files.h"

namespace norvane {

namespace {

const char kKeyFile[] = "wg.key";
const char kTokenFile[] = "device.token";

// The stored private key, or all zeros when the file is missing or does not hold exactly 32
// bytes of standard Base64.
WireGuardKey loadPrivateKey(const std::string& path) {
  std::optional<std::string> text = readWholeFile(path);
  if (!text) return {};
  return keyFromBase64(trimSpace(*text)).value_or(WireGuardKey{});
}

Result<WireGuardKey> createPrivateKey(const std::string& path) {
  Result<WireGuardKey> random = randomKeyBytes();
  if (!random) return fail(random.error());
  WireGuardKey key = clampPrivateKey(*random);
  // A key that cannot be stored still serves this run; the next start makes another.
  (void)writePrivateFile(path, keyToBase64(key) + "\n");
  return key;
}

}  // namespace

AgentState::AgentState(std::string serverURL, std::string stateDir, WireGuardKey privKey,
                       std::string deviceToken, AgentServices services)
    : serverURL(std::move(serverURL)),
      stateDir(std::move(stateDir)),
      privKey(privKey),
      pubKey(x25519PublicKey(privKey)),
      deviceToken(std::move(deviceToken)),
      services_(std::move(services)),
      autostart_(services_.tools, services_.host),
      splitDns_(services_.tools) {}

Result<std::unique_ptr<AgentState>> newAgentState(const std::string& serverURL,
                                                  const std::string& stateDir,
                                                  AgentServices services) {
  if (Result<void> created = createPrivateDirectory(stateDir); !created) {
    return fail(created.error());
  }
  // A run killed in the middle of replacing wg.key or device.token left the new content behind
  // in a temporary file, for ever: a copy of a secret that sign-out would not remove.
  removeTemporaryFiles(stateDir);

  const std::string keyPath = joinPath(stateDir, kKeyFile);
  WireGuardKey privKey = loadPrivateKey(keyPath);
  if (privKey == WireGuardKey{}) {
    Result<WireGuardKey> created = createPrivateKey(keyPath);
    if (!created) return fail(created.error());
    privKey = *created;
  }

  std::string token;
  if (std::optional<std::string> text = readWholeFile(joinPath(stateDir, kTokenFile))) {
    token = std::string(trimSpace(*text));
  }

  std::string url = serverURL;
  if (!url.empty() && url.back() == '/') url.pop_back();

  return std::make_unique<AgentState>(std::move(url), stateDir, privKey, std::move(token),
                                      std::move(services));
}

void AgentState::saveToken(const std::string& token) {
  {
    std::unique_lock lock(mu);
    deviceToken = token;
  }
  // Without the file the token lasts for this run only; nothing to report.
  (void)writePrivateFile(joinPath(stateDir, kTokenFile), token + "\n");
}

void AgentState::clearToken() {
  {
    std::unique_lock lock(mu);
    deviceToken.clear();
  }
  (void)removeFile(joinPath(stateDir, kTokenFile));
}

}  // namespace norvane
