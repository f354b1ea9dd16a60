// The Windows socket table and process test, for real and against the system's own structures.
// Wine lists every socket with owner process id 0, so there the self-check must fail.
// winsock2.h comes first: iphlpapi.h needs the socket types it declares.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/windows_tcp_table.h"
#include "platform/socket_owner/socket_owner.h"
#include "support/socket_rows.h"

namespace norvane {
namespace {

bool runsUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0); }
  void TearDown() override { WSACleanup(); }

 private:
  WSADATA data_{};
};

class Socket {
 public:
  explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

uint16_t localPort(const Socket& socket) {
  sockaddr_in address{};
  int size = sizeof address;
  getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

Socket listenOnLoopback() {
  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in address = loopbackAddress(0);
  EXPECT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener.get(), 4), 0);
  return listener;
}

// Wine gives up on a table that keeps changing while it reads it (ERROR_OUTOFMEMORY after a few
// rounds), as on a busy machine whose network other tests share. Reads are repeated there, so
// that a verdict always comes from a table that was read.
template <typename Read, typename Unread>
auto readRepeatedUnderWine(Read read, Unread unread) {
  auto result = read();
  for (int attempt = 1; attempt < 5 && runsUnderWine() && unread(result); ++attempt) {
    result = read();
  }
  return result;
}

const auto tableUnread = [](const auto& result) {
  return !result && result.error().message().find("GetExtendedTcpTable") != std::string::npos;
};

// Our listener's row as the system's own structures describe it, read without our parser.
Result<std::optional<MIB_TCPROW_OWNER_PID>> systemListenerRow(uint16_t port) {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  DWORD status;
  do {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_ALL, 0);
  } while (status == ERROR_INSUFFICIENT_BUFFER);
  if (status != NO_ERROR) return fail("GetExtendedTcpTable: " + std::to_string(status));
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwState == MIB_TCP_STATE_LISTEN && row.dwLocalAddr == htonl(INADDR_LOOPBACK) &&
        ntohs(static_cast<u_short>(row.dwLocalPort)) == port) {
      return std::optional(row);
    }
  }
  return std::optional<MIB_TCPROW_OWNER_PID>();
}

TEST_F(Winsock, SelfCheckDecidesAsTheRealTableNamesOurListener) {
  Socket listener = listenOnLoopback();
  const uint16_t port = localPort(listener);
  const Result<std::optional<MIB_TCPROW_OWNER_PID>> table =
      readRepeatedUnderWine([port] { return systemListenerRow(port); }, tableUnread);
  ASSERT_TRUE(table) << table.error().message();
  const std::optional<MIB_TCPROW_OWNER_PID>& row = *table;
  ASSERT_TRUE(row) << "the system's table does not list our listener on port " << port;

  Result<std::unique_ptr<PeerOwnerCheck>> check = readRepeatedUnderWine(
      [port] { return startPeerOwnerCheck(systemSocketOwnerSource(), test::loopback(port)); },
      tableUnread);
  if (runsUnderWine()) {
    EXPECT_EQ(row->dwOwningPid, 0u) << "Wine now names socket owners; the check can be enforced";
  }
  if (row->dwOwningPid == GetCurrentProcessId()) {
    EXPECT_TRUE(check) << check.error().message();
  } else {
    ASSERT_FALSE(check) << "owner process id " << row->dwOwningPid;
    EXPECT_EQ(check.error().message(),
              row->dwOwningPid == 0
                  ? "the TCP socket table names no owner for our listening socket"
                  : "the TCP socket table names another account as owner of our listening socket");
  }
}

TEST_F(Winsock, SourceListsBothEndsOfALoopbackConnection) {
  Socket listener = listenOnLoopback();
  Socket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in server = loopbackAddress(localPort(listener));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
  Socket accepted(accept(listener.get(), nullptr, nullptr));
  const TcpEndpoint serverEnd = test::loopback(localPort(listener));
  const TcpEndpoint clientEnd = test::loopback(localPort(client));

  Result<std::vector<TcpSocketRow>> rows = readRepeatedUnderWine(
      [&] { return systemSocketOwnerSource().rowsFor(clientEnd, serverEnd); }, tableUnread);
  ASSERT_TRUE(rows) << rows.error().message();
  int clientRows = 0, serverRows = 0, listenerRows = 0;
  for (const TcpSocketRow& row : *rows) {
    clientRows +=
        !row.listening && sameEndpoint(row.local, clientEnd) && sameEndpoint(row.remote, serverEnd);
    serverRows +=
        !row.listening && sameEndpoint(row.local, serverEnd) && sameEndpoint(row.remote, clientEnd);
    listenerRows += row.listening && sameEndpoint(row.local, serverEnd);
  }
  EXPECT_EQ(clientRows, 1);
  EXPECT_EQ(serverRows, 1);
  EXPECT_EQ(listenerRows, 1);
}

TEST(SocketOwnerWindows, ProcessTestNamesOnlyProcessesOfOurUser) {
  const SocketOwnerSource source = systemSocketOwnerSource();
  EXPECT_TRUE(source.isOurs(GetCurrentProcessId()));
  EXPECT_FALSE(source.isOurs(0));
  EXPECT_FALSE(source.isOurs(0xfffffff0u)) << "no such process";
}

// Our parser reads the bytes that the system's own structures lay out.
TEST(SocketOwnerWindows, ParserAgreesWithTheSystemStructures) {
  struct {
    DWORD dwNumEntries = 2;
    MIB_TCPROW_OWNER_PID table[2];
  } ipv4{};
  ipv4.table[0].dwState = MIB_TCP_STATE_LISTEN;
  ipv4.table[0].dwLocalAddr = htonl(INADDR_LOOPBACK);
  ipv4.table[0].dwLocalPort = htons(8081) | 0xabcd0000u;
  ipv4.table[0].dwOwningPid = 1234;
  ipv4.table[1].dwState = MIB_TCP_STATE_ESTAB;
  ipv4.table[1].dwLocalAddr = htonl(0x7f000002);
  ipv4.table[1].dwLocalPort = htons(50000);
  ipv4.table[1].dwRemoteAddr = htonl(INADDR_LOOPBACK);
  ipv4.table[1].dwRemotePort = htons(8081);
  ipv4.table[1].dwOwningPid = 0;
  Result<std::vector<TcpSocketRow>> rows = parseWindowsTcpTable(
      {reinterpret_cast<const uint8_t*>(&ipv4), sizeof ipv4}, TcpTableFamily::ipv4);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0].listening);
  EXPECT_TRUE(sameEndpoint((*rows)[0].local, test::loopback(8081)));
  EXPECT_EQ((*rows)[0].owner, 1234u);
  EXPECT_FALSE((*rows)[1].listening);
  EXPECT_TRUE(sameEndpoint((*rows)[1].local, test::ipv4(127, 0, 0, 2, 50000)));
  EXPECT_TRUE(sameEndpoint((*rows)[1].remote, test::loopback(8081)));
  EXPECT_EQ((*rows)[1].owner, std::nullopt);

  struct {
    DWORD dwNumEntries = 1;
    MIB_TCP6ROW_OWNER_PID table[1];
  } ipv6{};
  std::memcpy(ipv6.table[0].ucLocalAddr, &in6addr_loopback, 16);
  std::memcpy(ipv6.table[0].ucRemoteAddr, &in6addr_loopback, 16);
  ipv6.table[0].dwLocalScopeId = 3;
  ipv6.table[0].dwLocalPort = htons(50001);
  ipv6.table[0].dwRemotePort = htons(8081);
  ipv6.table[0].dwState = MIB_TCP_STATE_ESTAB;
  ipv6.table[0].dwOwningPid = 5678;
  rows = parseWindowsTcpTable({reinterpret_cast<const uint8_t*>(&ipv6), sizeof ipv6},
                              TcpTableFamily::ipv6);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_FALSE((*rows)[0].listening);
  EXPECT_TRUE(sameEndpoint((*rows)[0].local, test::ipv6Loopback(50001)));
  EXPECT_TRUE(sameEndpoint((*rows)[0].remote, test::ipv6Loopback(8081)));
  EXPECT_EQ((*rows)[0].owner, 5678u);
}

}  // namespace
}  // namespace norvane
