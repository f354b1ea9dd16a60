// The client's own share of one sync application: decoding the message, building the wanted
// configuration, reading the interface's reply to get=1, working out the difference and writing
// the set request. The message and the get reply come from files (bench/client_share.py writes
// them, the reply as a real wireguard-go gave it), so that only the client's work is timed.
//
//   bench_wireguard_client_share <message.json> <get-reply> [rounds]
//
// Prints "seconds <median> peers_written <count> request_bytes <bytes>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/sync_payload.h"
#include "agent/wireguard_from_sync.h"
#include "wireguard/difference.h"
#include "wireguard/uapi.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  size_t peersWritten = 0, requestBytes = 0;
};

// One application as the client does it, less the two exchanges with the interface.
norvane::Result<Outcome> applyOnce(const std::string& message, const std::string& reply) {
  std::optional<norvane::SyncPayload> payload = norvane::decodeSyncPayload(message);
  if (!payload) return norvane::fail("the message does not decode");
  norvane::WireGuardKey privateKey{};
  privateKey.fill(0x42);
  // The endpoints are addresses, so nothing is looked up.
  norvane::SystemNameResolver names;
  norvane::WireGuardInterfaceConfig wanted =
      norvane::wireGuardConfigFromSync(norvane::keepSync(*payload), privateKey, 0, names);
  norvane::Result<norvane::WireGuardDeviceState> current = norvane::parseUapiGetReply(reply);
  if (!current) return norvane::fail(current.error());
  norvane::WireGuardSetRequest request = norvane::planDifference(*current, wanted);
  std::string text = norvane::uapiSetRequest(request);
  return Outcome{request.peers.size(), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_wireguard_client_share <message.json> <get-reply> [rounds]\n");
    return 2;
  }
  const std::string message = readFile(argv[1]), reply = readFile(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<double> times;
  Outcome outcome;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    norvane::Result<Outcome> result = applyOnce(message, reply);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    outcome = *result;
  }
  std::sort(times.begin(), times.end());
  std::printf("seconds %.6f peers_written %zu request_bytes %zu\n", times[times.size() / 2],
              outcome.peersWritten, outcome.requestBytes);
  return 0;
}
