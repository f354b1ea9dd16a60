// The tables of GetExtendedTcpTable as bytes: their layout and byte orders, and the owner check
// over them with a process test that the test gives.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "net/peer_owner_check.h"
#include "net/windows_tcp_table.h"
#include "support/socket_rows.h"

namespace norvane {
namespace {

using test::ipv6Loopback;
using test::loopback;

bool sameRow(const TcpSocketRow& a, const TcpSocketRow& b) {
  return sameEndpoint(a.local, b.local) && a.local.address.isV6 == b.local.address.isV6 &&
         sameEndpoint(a.remote, b.remote) && a.remote.address.isV6 == b.remote.address.isV6 &&
         a.listening == b.listening && a.owner == b.owner;
}

TEST(WindowsTcpTable, ReadsIpv4RowsWithPortsInNetworkOrderInTheLowHalf) {
  const std::vector<uint8_t> table = {
      2,    0,    0,    0,     // dwNumEntries
      2,    0,    0,    0,     // dwState: listening
      127,  0,    0,    1,     // dwLocalAddr
      0x1f, 0x91, 0xab, 0xcd,  // dwLocalPort 8081; the upper half is left undefined
      0,    0,    0,    0,     // dwRemoteAddr
      0x12, 0x34, 0,    0,     // dwRemotePort: undefined for a listener
      0x34, 0x12, 0,    0,     // dwOwningPid 0x1234
      5,    0,    0,    0,     // dwState: established
      127,  1,    2,    3,     // dwLocalAddr
      0xc3, 0x50, 0,    0,     // dwLocalPort 50000
      127,  0,    0,    1,     // dwRemoteAddr
      0x1f, 0x91, 0xff, 0xff,  // dwRemotePort 8081
      0x01, 0x02, 0x03, 0x84,  // dwOwningPid 0x84030201
  };
  Result<std::vector<TcpSocketRow>> rows = parseWindowsTcpTable(table, TcpTableFamily::ipv4);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE(sameRow((*rows)[0], {loopback(8081), test::ipv4(0, 0, 0, 0, 0x1234), true, 0x1234}));
  EXPECT_TRUE(
      sameRow((*rows)[1], {test::ipv4(127, 1, 2, 3, 50000), loopback(8081), false, 0x84030201u}));
}

TEST(WindowsTcpTable, ReadsIpv6RowsAndIgnoresScopeIds) {
  std::vector<uint8_t> table = {1, 0, 0, 0};
  const std::vector<uint8_t> loopbackAddress = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  auto append = [&table](std::vector<uint8_t> bytes) {
    table.insert(table.end(), bytes.begin(), bytes.end());
  };
  append(loopbackAddress);        // ucLocalAddr
  append({7, 0, 0, 0});           // dwLocalScopeId
  append({0xc3, 0x51, 0x55, 0});  // dwLocalPort 50001
  append(loopbackAddress);        // ucRemoteAddr
  append({7, 0, 0, 0});           // dwRemoteScopeId
  append({0x1f, 0x91, 0, 0});     // dwRemotePort 8081
  append({5, 0, 0, 0});           // dwState: established
  append({0x10, 0x27, 0, 0});     // dwOwningPid 10000
  Result<std::vector<TcpSocketRow>> rows = parseWindowsTcpTable(table, TcpTableFamily::ipv6);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(sameRow((*rows)[0], {ipv6Loopback(50001), ipv6Loopback(8081), false, 10000}));
}

// Builds a table row by row, the way the tests below describe a system.
class TableBuilder {
 public:
  TableBuilder& row(uint32_t state, const TcpEndpoint& local, const TcpEndpoint& remote,
                    uint32_t pid) {
    dword(state);
    bytes(local);
    port(local.port);
    bytes(remote);
    port(remote.port);
    dword(pid);
    ++count_;
    return *this;
  }
  std::vector<uint8_t> table() const {
    std::vector<uint8_t> result = {static_cast<uint8_t>(count_), 0, 0, 0};
    result.insert(result.end(), rows_.begin(), rows_.end());
    return result;
  }

 private:
  void dword(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      rows_.push_back(static_cast<uint8_t>(value >> shift));
  }
  void bytes(const TcpEndpoint& endpoint) {
    rows_.insert(rows_.end(), endpoint.address.bytes.begin(), endpoint.address.bytes.begin() + 4);
  }
  void port(uint16_t value) { dword(static_cast<uint32_t>(value >> 8 | (value & 0xff) << 8)); }

  std::vector<uint8_t> rows_;
  int count_ = 0;
};

constexpr uint32_t listening = 2, established = 5, timeWait = 11;

TEST(WindowsTcpTable, OwnerCheckServesOurProcessesAndRefusesTheRest) {
  const uint32_t ourPid = 4242, ourOtherPid = 4300, foreignPid = 777;
  const TcpEndpoint ours = loopback(8081);
  const std::vector<uint8_t> table = TableBuilder()
                                         .row(listening, ours, test::ipv4(0, 0, 0, 0, 0), ourPid)
                                         .row(established, loopback(50000), ours, ourOtherPid)
                                         .row(established, ours, loopback(50000), ourPid)
                                         .row(established, loopback(50001), ours, foreignPid)
                                         .row(established, ours, loopback(50001), ourPid)
                                         .row(established, loopback(50002), ours, 0)
                                         .row(established, ours, loopback(50002), ourPid)
                                         .row(timeWait, loopback(50003), ours, 0)
                                         .row(established, ours, loopback(50004), ourPid)
                                         .table();
  const std::set<uint32_t> processesOfOurUser = {ourPid, ourOtherPid};
  std::vector<uint32_t> asked;
  SocketOwnerSource source{.rowsFor =
                               [&table](const TcpEndpoint&, const TcpEndpoint&) {
                                 return parseWindowsTcpTable(table, TcpTableFamily::ipv4);
                               },
                           .isOurs =
                               [&](uint32_t pid) {
                                 asked.push_back(pid);
                                 return processesOfOurUser.contains(pid);
                               }};

  Result<std::unique_ptr<PeerOwnerCheck>> check = startPeerOwnerCheck(source, ours);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE((*check)->peerIsOurs(ours, loopback(50000))) << "another process of our user";
  EXPECT_FALSE((*check)->peerIsOurs(ours, loopback(50001))) << "another user's process";
  EXPECT_FALSE((*check)->peerIsOurs(ours, loopback(50002))) << "process id 0";
  EXPECT_FALSE((*check)->peerIsOurs(ours, loopback(50003))) << "time-wait row, process id 0";
  EXPECT_FALSE((*check)->peerIsOurs(ours, loopback(50004))) << "only our side is listed";
  // Process id 0 names nobody and never reaches the process test.
  EXPECT_EQ(asked, (std::vector<uint32_t>{ourPid, ourOtherPid, foreignPid}));
}

TEST(WindowsTcpTable, SelfCheckFailsWhereEveryOwnerIsProcessZero) {
  // What Wine 8 reports: the owner of every row, our own listener's too, is process id 0.
  const std::vector<uint8_t> table = TableBuilder()
                                         .row(listening, loopback(8081), {}, 0)
                                         .row(established, loopback(50000), loopback(8081), 0)
                                         .table();
  SocketOwnerSource source{.rowsFor =
                               [&table](const TcpEndpoint&, const TcpEndpoint&) {
                                 return parseWindowsTcpTable(table, TcpTableFamily::ipv4);
                               },
                           .isOurs = [](uint32_t) { return true; }};
  Result<std::unique_ptr<PeerOwnerCheck>> check = startPeerOwnerCheck(source, loopback(8081));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(),
            "the TCP socket table names no owner for our listening socket");
}

TEST(WindowsTcpTable, RefusesTablesShorterThanTheirRowCount) {
  const std::vector<uint8_t> oneRow = TableBuilder().row(listening, loopback(1), {}, 9).table();
  struct Case {
    std::vector<uint8_t> table;
    TcpTableFamily family;
    std::optional<size_t> rows;  // empty: refused
  };
  std::vector<uint8_t> countTwo = oneRow;
  countTwo[0] = 2;
  std::vector<uint8_t> countHuge = oneRow;
  countHuge[0] = countHuge[1] = countHuge[2] = countHuge[3] = 0xff;
  const std::vector<uint8_t> oneByteShort(oneRow.begin(), oneRow.end() - 1);
  std::vector<uint8_t> withSlack = oneRow;
  withSlack.resize(withSlack.size() + 100, 0xee);
  const std::vector<Case> cases = {
      {{}, TcpTableFamily::ipv4, std::nullopt},
      {{0, 0, 0}, TcpTableFamily::ipv4, std::nullopt},
      {{0, 0, 0, 0}, TcpTableFamily::ipv4, 0},
      {{0, 0, 0, 0}, TcpTableFamily::ipv6, 0},
      {oneRow, TcpTableFamily::ipv4, 1},
      {withSlack, TcpTableFamily::ipv4, 1},
      {oneRow, TcpTableFamily::ipv6, std::nullopt},  // an IPv6 row is 56 bytes
      {oneByteShort, TcpTableFamily::ipv4, std::nullopt},
      {countTwo, TcpTableFamily::ipv4, std::nullopt},
      {countHuge, TcpTableFamily::ipv4, std::nullopt},
      {countHuge, TcpTableFamily::ipv6, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Result<std::vector<TcpSocketRow>> rows = parseWindowsTcpTable(cases[i].table, cases[i].family);
    if (cases[i].rows) {
      ASSERT_TRUE(rows) << "case " << i << ": " << rows.error().message();
      EXPECT_EQ(rows->size(), *cases[i].rows) << "case " << i;
    } else {
      EXPECT_FALSE(rows) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace norvane
