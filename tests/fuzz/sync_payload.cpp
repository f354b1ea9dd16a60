// The stream's sync message: any bytes decode or are dropped without a fault, and the exit nodes
// of a decoded message, written as the local API answers them, decode back to the same list.
#include <optional>
#include <vector>

#include "agent/sync_payload.h"
#include "fuzz_check.h"
#include "json/writer.h"

namespace norvane {
namespace {

bool sameNodes(const std::optional<std::vector<ExitNode>>& a,
               const std::optional<std::vector<ExitNode>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const ExitNode& x = (*a)[i];
    const ExitNode& y = (*b)[i];
    if (x.NodeID != y.NodeID || x.Name != y.Name || x.PublicKey != y.PublicKey ||
        x.VirtualIP != y.VirtualIP) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace norvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  std::optional<SyncPayload> payload = decodeSyncPayload(fuzz::text(data, size));
  if (!payload) return 0;

  json::Writer w;
  w.beginObject();
  w.key("exit_nodes");
  writeExitNodes(w, payload->ExitNodes);
  w.endObject();
  std::optional<SyncPayload> again = decodeSyncPayload(w.text());
  fuzz::check(again.has_value(), "written exit nodes decode");
  fuzz::check(sameNodes(payload->ExitNodes, again->ExitNodes), "exit nodes survive a round trip");
  return 0;
}
