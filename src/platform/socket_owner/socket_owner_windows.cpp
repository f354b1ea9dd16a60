// winsock2.h comes first: iphlpapi.h needs the socket types it declares.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <memory>
#include <optional>
#include <vector>

#include "net/windows_tcp_table.h"
#include "platform/socket_owner/socket_owner.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The table may grow between the call that sizes the buffer and the one that fills it.
Result<std::vector<TcpSocketRow>> tcpTable(ULONG family, TcpTableFamily layout) {
  std::vector<uint8_t> buffer;
  DWORD size = 0;
  for (;;) {
    const DWORD status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (status == NO_ERROR) return parseWindowsTcpTable(buffer, layout);
    if (status != ERROR_INSUFFICIENT_BUFFER) {
      return fail(windowsError("GetExtendedTcpTable", status));
    }
    buffer.resize(size);
  }
}

// Both tables, since a dual-stack socket may be listed under either family.
Result<std::vector<TcpSocketRow>> allTcpSockets(const TcpEndpoint&, const TcpEndpoint&) {
  Result<std::vector<TcpSocketRow>> rows = tcpTable(AF_INET, TcpTableFamily::ipv4);
  if (!rows) return rows;
  Result<std::vector<TcpSocketRow>> ipv6Rows = tcpTable(AF_INET6, TcpTableFamily::ipv6);
  if (!ipv6Rows) return ipv6Rows;
  rows->insert(rows->end(), ipv6Rows->begin(), ipv6Rows->end());
  return rows;
}

// The TOKEN_USER of a process's token, in a buffer that also holds the SID it points to.
std::optional<std::vector<unsigned char>> tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  const UniqueHandle tokenCloser(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  if (!IsValidSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)) return std::nullopt;
  return buffer;
}

bool processRunsAsOurUser(uint32_t pid) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  std::optional<std::vector<unsigned char>> theirs = tokenUser(process.get());
  std::optional<std::vector<unsigned char>> ours = tokenUser(GetCurrentProcess());
  if (!theirs || !ours) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs->data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours->data())->User.Sid);
}

}  // namespace

SocketOwnerSource systemSocketOwnerSource() {
  return {.rowsFor = allTcpSockets, .isOurs = processRunsAsOurUser};
}

}  // namespace norvane
