#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/error.h"
#include "net/tcp_endpoint.h"
#include "net/tcp_socket_row.h"

namespace norvane {

// Answers, for one accepted loopback connection, whether the account that owns the connecting
// socket is the account that runs this process. Safe to call from any thread.
class PeerOwnerCheck {
 public:
  virtual ~PeerOwnerCheck() = default;
  // ours: this side's end of the accepted connection; peer: the connecting side's end. False
  // whenever the owner of the peer's socket cannot be found.
  virtual bool peerIsOurs(const TcpEndpoint& ours, const TcpEndpoint& peer) = 0;
};

// What the system tells about its sockets.
struct SocketOwnerSource {
  // Rows that include every socket bound to `local` and connected to `remote`; other rows may
  // come along. A listening socket is asked for with the unspecified address and port 0 as
  // `remote`.
  std::function<Result<std::vector<TcpSocketRow>>(const TcpEndpoint& local,
                                                  const TcpEndpoint& remote)>
      rowsFor;
  // Whether an owner that the rows name is the account that runs this process.
  std::function<bool(uint32_t owner)> isOurs;
};

// The check over the source, once the source has named the account that runs this process as
// the owner of our own listening socket. Otherwise this system cannot tell who owns a socket,
// and the error says why.
Result<std::unique_ptr<PeerOwnerCheck>> startPeerOwnerCheck(SocketOwnerSource source,
                                                            const TcpEndpoint& listening);

}  // namespace norvane
