// The decisions of the owner check over rows that a test gives it: which row is the peer's
// socket, what is refused, and when the self-check lets the check run at all.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "net/peer_owner_check.h"
#include "support/socket_rows.h"

namespace norvane {
namespace {

using test::connectedRow;
using test::ipv4;
using test::ipv6Loopback;
using test::listeningRow;
using test::loopback;
using test::mappedLoopback;

constexpr uint32_t us = 1000;
constexpr uint32_t someoneElse = 1001;

SocketOwnerSource tableSource(std::vector<TcpSocketRow> rows, std::set<uint32_t> ours = {us}) {
  return {
      .rowsFor = [rows](const TcpEndpoint&,
                        const TcpEndpoint&) -> Result<std::vector<TcpSocketRow>> { return rows; },
      .isOurs = [ours](uint32_t owner) { return ours.contains(owner); }};
}

TEST(PeerOwnerCheck, SelfCheckNeedsTheTableToNameUsAsOwnerOfOurListeningSocket) {
  const TcpEndpoint listening = loopback(8081);
  struct Case {
    std::string name;
    std::vector<TcpSocketRow> rows;
    std::string error;  // empty: the check starts
  };
  const std::vector<Case> cases = {
      {"listed as ours", {listeningRow(listening, us)}, ""},
      {"ours, among other sockets",
       {listeningRow(loopback(8082), someoneElse), connectedRow(listening, loopback(5000), 7),
        listeningRow(listening, us)},
       ""},
      {"ours, with an undefined remote end", {{listening, ipv4(1, 2, 3, 4, 999), true, us}}, ""},
      {"only an IPv6 listener on our port",
       {listeningRow(ipv6Loopback(8081), us)},
       "the TCP socket table does not list our listening socket"},
      {"owner not named (Wine's process id 0)",
       {listeningRow(listening, std::nullopt)},
       "the TCP socket table names no owner for our listening socket"},
      {"another account's",
       {listeningRow(listening, someoneElse)},
       "the TCP socket table names another account as owner of our listening socket"},
      {"only connections on our port",
       {connectedRow(listening, loopback(5000), us)},
       "the TCP socket table does not list our listening socket"},
      {"an empty table", {}, "the TCP socket table does not list our listening socket"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<PeerOwnerCheck>> check =
        startPeerOwnerCheck(tableSource(c.rows), listening);
    if (c.error.empty()) {
      EXPECT_TRUE(check) << c.name << ": " << check.error().message();
    } else {
      ASSERT_FALSE(check) << c.name;
      EXPECT_NE(check.error().message().find(c.error), std::string::npos)
          << c.name << ": " << check.error().message();
    }
  }
}

TEST(PeerOwnerCheck, SelfCheckReportsATableThatCannotBeRead) {
  SocketOwnerSource source = tableSource({});
  source.rowsFor = [](const TcpEndpoint&, const TcpEndpoint&) -> Result<std::vector<TcpSocketRow>> {
    return fail("sock_diag socket: Protocol not supported");
  };
  Result<std::unique_ptr<PeerOwnerCheck>> check = startPeerOwnerCheck(source, loopback(8081));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(),
            "cannot read the TCP socket table: sock_diag socket: Protocol not supported");
}

TEST(PeerOwnerCheck, SelfCheckAsksForTheListeningSocketItself) {
  std::vector<std::pair<TcpEndpoint, TcpEndpoint>> asked;
  SocketOwnerSource source = tableSource({listeningRow(ipv6Loopback(8081), us)});
  source.rowsFor = [&asked, rows = source.rowsFor](const TcpEndpoint& local,
                                                   const TcpEndpoint& remote) {
    asked.emplace_back(local, remote);
    return rows(local, remote);
  };
  ASSERT_TRUE(startPeerOwnerCheck(source, ipv6Loopback(8081)));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(sameEndpoint(asked[0].first, ipv6Loopback(8081)));
  // A kernel lookup by exact endpoints finds a listener only with the unspecified remote end of
  // its own family.
  EXPECT_TRUE(asked[0].second.address.isV6);
  EXPECT_EQ(asked[0].second.address.bytes, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(asked[0].second.port, 0);
}

// The rows every case starts from: our listener and the server side of the accepted connection,
// which a full table also lists and which must never be taken for the peer's socket.
std::vector<TcpSocketRow> withOurSide(const TcpEndpoint& ours, const TcpEndpoint& peer,
                                      std::vector<TcpSocketRow> rows) {
  rows.push_back(listeningRow(loopback(8081), us));
  rows.push_back(connectedRow(ours, peer, us));
  return rows;
}

TEST(PeerOwnerCheck, ServesOnlyAPeerSocketThatEveryMatchingRowNamesAsOurs) {
  const TcpEndpoint ours = loopback(8081);
  const TcpEndpoint peer = loopback(50000);
  struct Case {
    std::string name;
    std::vector<TcpSocketRow> rows;
    bool served;
  };
  const std::vector<Case> cases = {
      {"own user", {connectedRow(peer, ours, us)}, true},
      {"another user", {connectedRow(peer, ours, someoneElse)}, false},
      {"owner not named", {connectedRow(peer, ours, std::nullopt)}, false},
      {"no row for the peer", {}, false},
      {"same peer port on another loopback address",
       {connectedRow(ipv4(127, 0, 0, 2, 50000), ours, us)},
       false},
      {"the peer's port connected elsewhere", {connectedRow(peer, loopback(8082), us)}, false},
      {"a listener on the peer's endpoint", {listeningRow(peer, us)}, false},
      {"listed twice, both ours",
       {connectedRow(peer, ours, us), connectedRow(peer, ours, us)},
       true},
      {"listed twice, once another user's",
       {connectedRow(peer, ours, us), connectedRow(peer, ours, someoneElse)},
       false},
      {"listed twice, once without owner",
       {connectedRow(peer, ours, std::nullopt), connectedRow(peer, ours, us)},
       false},
      {"dual-stack peer socket, listed in IPv4-mapped form",
       {connectedRow(mappedLoopback(50000), mappedLoopback(8081), us)},
       true},
      {"dual-stack peer socket of another user",
       {connectedRow(mappedLoopback(50000), mappedLoopback(8081), someoneElse)},
       false},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<PeerOwnerCheck>> check =
        startPeerOwnerCheck(tableSource(withOurSide(ours, peer, c.rows)), loopback(8081));
    ASSERT_TRUE(check) << c.name << ": " << check.error().message();
    EXPECT_EQ((*check)->peerIsOurs(ours, peer), c.served) << c.name;
  }
}

TEST(PeerOwnerCheck, ServesIpv6LoopbackPeersByTheSameRules) {
  const TcpEndpoint ours = ipv6Loopback(8081);
  const TcpEndpoint peer = ipv6Loopback(50000);
  const std::vector<TcpSocketRow> rows = {listeningRow(ours, us), connectedRow(ours, peer, us),
                                          connectedRow(peer, ours, us),
                                          connectedRow(ipv6Loopback(50001), ours, someoneElse),
                                          connectedRow(loopback(50002), loopback(8081), us)};
  Result<std::unique_ptr<PeerOwnerCheck>> check = startPeerOwnerCheck(tableSource(rows), ours);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE((*check)->peerIsOurs(ours, peer));
  EXPECT_FALSE((*check)->peerIsOurs(ours, ipv6Loopback(50001)));
  // An IPv4 row is no answer for an IPv6 connection on the same ports.
  EXPECT_FALSE((*check)->peerIsOurs(ours, ipv6Loopback(50002)));
}

TEST(PeerOwnerCheck, EndpointsGivenInIpv4MappedFormMatchIpv4Rows) {
  const std::vector<TcpSocketRow> rows = {listeningRow(loopback(8081), us),
                                          connectedRow(loopback(50000), loopback(8081), us)};
  Result<std::unique_ptr<PeerOwnerCheck>> check =
      startPeerOwnerCheck(tableSource(rows), mappedLoopback(8081));
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE((*check)->peerIsOurs(mappedLoopback(8081), mappedLoopback(50000)));
  EXPECT_FALSE((*check)->peerIsOurs(mappedLoopback(8081), mappedLoopback(50001)));
}

TEST(PeerOwnerCheck, RefusesWhenTheTableCannotBeReadForAConnection) {
  bool failing = false;
  SocketOwnerSource source = tableSource(withOurSide(
      loopback(8081), loopback(50000), {connectedRow(loopback(50000), loopback(8081), us)}));
  source.rowsFor = [&failing, rows = source.rowsFor](
                       const TcpEndpoint& local,
                       const TcpEndpoint& remote) -> Result<std::vector<TcpSocketRow>> {
    if (failing) return fail("GetExtendedTcpTable: out of memory");
    return rows(local, remote);
  };
  Result<std::unique_ptr<PeerOwnerCheck>> check = startPeerOwnerCheck(source, loopback(8081));
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE((*check)->peerIsOurs(loopback(8081), loopback(50000)));
  failing = true;
  EXPECT_FALSE((*check)->peerIsOurs(loopback(8081), loopback(50000)));
}

TEST(TcpEndpoint, SameEndpointTreatsIpv4MappedAddressesAsIpv4) {
  struct Case {
    TcpEndpoint a, b;
    bool same;
  };
  TcpEndpoint ipv4WithStrayBytes = loopback(80);
  ipv4WithStrayBytes.address.bytes[15] = 9;
  TcpEndpoint otherPrefix = mappedLoopback(80);
  otherPrefix.address.bytes[10] = 0;  // ::127.0.0.1, the old compatible form, is not IPv4
  const std::vector<Case> cases = {
      {loopback(80), loopback(80), true},
      {loopback(80), loopback(81), false},
      {loopback(80), ipv4(127, 0, 0, 2, 80), false},
      {loopback(80), mappedLoopback(80), true},
      {mappedLoopback(80), loopback(80), true},
      {mappedLoopback(80), mappedLoopback(81), false},
      {loopback(80), ipv4WithStrayBytes, true},
      {loopback(80), otherPrefix, false},
      {ipv6Loopback(80), ipv6Loopback(80), true},
      {{{.isV6 = true}, 80}, ipv4(0, 0, 0, 0, 80), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sameEndpoint(cases[i].a, cases[i].b), cases[i].same) << "case " << i;
  }
}

}  // namespace
}  // namespace norvane
