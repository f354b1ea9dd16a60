#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network.h"

namespace devcp {

// One request as it arrived on the public port, kept for the tests to inspect.
struct RecordedRequest {
  std::string kind;  // "register", "sso", "stream" or "other"
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  unsigned status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::string location;  // set for redirects
};

// A plain-text reply; the body gets its closing newline here.
HttpReply textReply(unsigned status, std::string body);

// The control plane's bookkeeping: the network, the accepted credentials, the devices with their
// tokens, the sign-in codes it has issued and the requests it has seen. It does no I/O and is used
// from one thread only.
class ControlPlane {
 public:
  ControlPlane(Network network, std::map<std::string, std::string> extra_users);

  // Replaces the network after its file changed. Tokens seeded by the old file are dropped and
  // those of the new file added; registered devices stay.
  void replaceNetwork(Network network);
  const Network& network() const { return network_; }

  // POST /api/v1/nodes/register with its body.
  HttpReply registerNode(std::string_view body);

  // Makes every registration get `reply` instead, until it is set to nothing: tests of the
  // client's error handling need answers that this control plane would never give.
  void setRegisterReply(std::optional<HttpReply> reply) { register_reply_ = std::move(reply); }

  // A fresh single-use code for the sign-in page's return to its callback.
  std::string issueSignInCode();

  // The device that owns `token`, or null when the token was never issued or seeded.
  const Device* deviceForToken(std::string_view token) const;

  // Adds a token for a device (a new one, or the device with `node_id` when it exists). Returns
  // the device, or nothing with `error` set when no address is left.
  const Device* seedToken(const SeededDevice& seed, std::string& error);

  std::string syncMessageFor(const Device& device) const { return syncMessage(network_, device); }

  void record(RecordedRequest request) { requests_.push_back(std::move(request)); }
  const std::vector<RecordedRequest>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }

 private:
  bool passwordMatches(const std::string& user, const std::string& password) const;
  std::optional<std::string> freeAddress() const;
  int64_t freeNodeId() const;
  Device& deviceWithId(int64_t node_id);
  void addFileDevices();

  Network network_;
  std::map<std::string, std::string> extra_users_;
  std::map<int64_t, Device> devices_;      // by node id
  std::map<std::string, int64_t> tokens_;  // token -> node id
  std::set<std::string> file_tokens_;      // tokens that came from the network file
  std::set<std::string> sign_in_codes_;    // issued and not yet used
  std::vector<RecordedRequest> requests_;
  std::optional<HttpReply> register_reply_;
};

// Random bytes as lower-case hexadecimal, from OpenSSL's generator.
std::string randomHex(size_t bytes);

}  // namespace devcp
