#include "net/peer_owner_check.h"

#include <utility>

namespace norvane {
namespace {

enum class Ownership { notListed, unnamed, otherAccount, ours };

// A table may list one socket twice (a closing connection and a new one on the same ports, say),
// so a socket counts as ours only when every row that matches it names us.
template <typename Matches>
Ownership ownership(const std::vector<TcpSocketRow>& rows, Matches matches,
                    const std::function<bool(uint32_t)>& isOurs) {
  Ownership result = Ownership::notListed;
  for (const TcpSocketRow& row : rows) {
    if (!matches(row)) continue;
    if (!row.owner) return Ownership::unnamed;
    if (!isOurs(*row.owner)) return Ownership::otherAccount;
    result = Ownership::ours;
  }
  return result;
}

class TableOwnerCheck final : public PeerOwnerCheck {
 public:
  explicit TableOwnerCheck(SocketOwnerSource source) : source_(std::move(source)) {}

  bool peerIsOurs(const TcpEndpoint& ours, const TcpEndpoint& peer) override {
    Result<std::vector<TcpSocketRow>> rows = source_.rowsFor(peer, ours);
    if (!rows) return false;
    const auto peerSocket = [&](const TcpSocketRow& row) {
      return !row.listening && sameEndpoint(row.local, peer) && sameEndpoint(row.remote, ours);
    };
    return ownership(*rows, peerSocket, source_.isOurs) == Ownership::ours;
  }

 private:
  const SocketOwnerSource source_;
};

}  // namespace

Result<std::unique_ptr<PeerOwnerCheck>> startPeerOwnerCheck(SocketOwnerSource source,
                                                            const TcpEndpoint& listening) {
  const TcpEndpoint unspecified{{.isV6 = withoutIpv4Mapping(listening.address).isV6}, 0};
  Result<std::vector<TcpSocketRow>> rows = source.rowsFor(listening, unspecified);
  if (!rows) return fail(Error::wrap("cannot read the TCP socket table", rows.error()));
  const auto listeningSocket = [&](const TcpSocketRow& row) {
    return row.listening && sameEndpoint(row.local, listening);
  };
  switch (ownership(*rows, listeningSocket, source.isOurs)) {
    case Ownership::notListed:
      return fail("the TCP socket table does not list our listening socket");
    case Ownership::unnamed:
      return fail("the TCP socket table names no owner for our listening socket");
    case Ownership::otherAccount:
      return fail("the TCP socket table names another account as owner of our listening socket");
    case Ownership::ours:
      break;
  }
  return std::unique_ptr<PeerOwnerCheck>(std::make_unique<TableOwnerCheck>(std::move(source)));
}

}  // namespace norvane
